// The part preparation: what the next part of a bot is (shape type, dimensions, rotation and
// position), made either as the plain built-in form or from the user's part records, picked,
// blended, mirrored for symmetric copies, morphed between two records and scaled by the
// growth; the probe of the level range; and the small operations it uses.

#include "bots/part_preparation.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/float_convert.h"
#include "core/matrix4.h"
#include "core/rotation.h"
#include "geometry/part_block.h"
#include "geometry/part_placement.h"
#include "geometry/part_record.h"
#include "geometry/shape_library.h"
#include "geometry/shape_type.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Levels run 0..23; in thousandths the growth fraction falls from 1 at level 0 to 0 at 23.
constexpr double PrepLevelTop = 23000.0;
constexpr double GrowthPerThousandth = -4.347826e-5;
constexpr double PrepGrowthFloor = 0.001;

// Curves whose element 0 is the value in force.
constexpr std::uint32_t PrepCurveScale = 0;
constexpr std::uint32_t PrepCurveObj = 1;
constexpr std::uint32_t PrepCurveCurlA = 2;
constexpr std::uint32_t PrepCurveCurlB = 3;
constexpr std::uint32_t PrepCurveTaper = 4;
constexpr std::uint32_t PrepCurveBranch = 5;
constexpr std::uint32_t PrepCurveSix = 6;
constexpr std::uint32_t PrepCurveOrient = 7;

// Bits of the mode word.
constexpr std::int32_t PrepModeFixedForm = 0x04;  // sizes from the growth fraction, no morph
constexpr std::int32_t PrepModeKeepMinCount = 0x10;
constexpr std::int32_t PrepModeUserRecords = 0x80;

double PrepGrowthAt(double thousandths) {
    return std::clamp((thousandths - PrepLevelTop) * GrowthPerThousandth, PrepGrowthFloor, 1.0);
}

// The taper exponent: 1 + 10 taper for a taper of 0 or more, else 1 + taper, not below 0.02.
double TaperExponent(double taper) {
    return taper >= 0.0 ? 1.0 + 10.0 * taper : std::max(1.0 + taper, 0.02);
}

// num / den, or 1.0 when den is 0.
double PrepRatio(double num, double den) { return den != 0.0 ? num / den : 1.0; }

std::int32_t PrepRecordType(const std::uint8_t* record) {
    return LoadI32LE(record + PartRecordShapeTypeOffset);
}

// Records the preparation copies into its 200-byte buffers: at most EnginePartDimCapacity
// parameters.
bool RecordFitsDims(const std::uint8_t* record) {
    if (record == nullptr) return false;
    const std::int32_t count = PartRecordParamCount(record);
    return count >= 0 && count <= static_cast<std::int32_t>(EnginePartDimCapacity);
}

// Writes source's fixed 80 bytes into out with params as its parameters and no extension.
// out holds EngineRecordBufferBytes; params has at most EnginePartDimCapacity entries.
void WriteWorkRecord(std::uint8_t* out, const std::uint8_t* source, std::span<const float> params) {
    std::memcpy(out, source, PartRecordFixedBytes);
    StoreU32LE(out + PartRecordExtensionBytesOffset, 0);
    StoreI32LE(out + PartRecordParamCountOffset, static_cast<std::int32_t>(params.size()));
    for (std::size_t k = 0; k < params.size(); ++k) {
        PartRecordSetParam(out, static_cast<std::int32_t>(k), params[k]);
    }
}

// Copies the whole record (extension included) into out, which holds
// EngineRecordBufferBytes; false, nothing written, when it does not fit.
bool CopyWholeRecord(std::uint8_t* out, const std::uint8_t* record) {
    if (!RecordFitsDims(record)) return false;
    const std::uint64_t bytes = PartRecordBytes(record);
    if (bytes > EngineRecordBufferBytes) return false;
    std::memcpy(out, record, static_cast<std::size_t>(bytes));
    return true;
}

// The heading matrices: X(b) rows (1, 0, 0), (0, cos b, sin b), (0, -sin b, cos b) and Y(a)
// rows (cos a, 0, -sin a), (0, 1, 0), (sin a, 0, cos a).
Matrix3 HeadingX(double b) {
    const double c = std::cos(b);
    const double s = std::sin(b);
    return Matrix3{{1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c}};
}

Matrix3 HeadingY(double a) {
    const double c = std::cos(a);
    const double s = std::sin(a);
    return Matrix3{{c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c}};
}

Vec3 TimesSigns(const Vec3& v, const std::array<float, 3>& signs) {
    return Vec3{v.x * signs[0], v.y * signs[1], v.z * signs[2]};
}

// Multiplies parameter k by factor when the record has it.
void PrepScaleParam(std::uint8_t* part, std::int32_t count, std::int32_t k, double factor) {
    if (k < count)
        PartRecordSetParam(part, k, static_cast<float>(PartRecordParam(part, k) * factor));
}

void SetParamIfPresent(std::uint8_t* part, std::int32_t count, std::int32_t k, double value) {
    if (k < count) PartRecordSetParam(part, k, static_cast<float>(value));
}

// The rows 20, 21, 22 and 25 of the fit: every dimension (all but the last for type 25) by
// b when b is not 1; then the listed dimensions follow the first one's change, which becomes
// a times its old value.
void FitRevolvedSolid(std::uint8_t* part, std::int32_t count, std::int32_t shapeType, double a,
                      double b) {
    const double old0 = count > 0 ? PartRecordParam(part, 0) : 0.0;
    if (b != 1.0) {
        const std::int32_t loop = shapeType == 25 ? count - 1 : count;
        for (std::int32_t k = 0; k < loop; ++k) PrepScaleParam(part, count, k, b);
    }
    const double new0 = count > 0 ? PartRecordParam(part, 0) : 0.0;
    const double r = PrepRatio(a * old0, new0);
    switch (static_cast<ShapeType>(shapeType)) {
        case ShapeType::Bowl:
            PrepScaleParam(part, count, 2, r);
            PrepScaleParam(part, count, 4, r);
            PrepScaleParam(part, count, 5, r);
            break;
        case ShapeType::RevolvedPair:
            PrepScaleParam(part, count, 3, r);
            break;
        case ShapeType::CoredSolid:
            PrepScaleParam(part, count, 5, r);
            break;
        default:
            PrepScaleParam(part, count, 4, r);
            break;
    }
    SetParamIfPresent(part, count, 0, a * old0);
}

// The record that starts at byte offset `offset` of the block, or null when no record of the
// block starts there.
const std::uint8_t* RecordAtOffset(const std::uint8_t* block, std::int32_t offset) {
    if (block == nullptr || offset < static_cast<std::int32_t>(PartBlockHeaderBytes))
        return nullptr;
    const std::uint32_t count = LoadU32LE(block + PartBlockPartCountOffset);
    const std::uint64_t end =
        PartBlockHeaderBytes +
        static_cast<std::uint64_t>(LoadU32LE(block + PartBlockRecordBytesOffset));
    std::uint64_t at = PartBlockHeaderBytes;
    for (std::uint32_t i = 0; i < count && at < static_cast<std::uint64_t>(offset); ++i) {
        if (at + PartRecordFixedBytes > end || PartRecordParamCount(block + at) < 0) return nullptr;
        at += PartRecordBytes(block + at);
    }
    if (at != static_cast<std::uint64_t>(offset) || at + PartRecordFixedBytes > end) return nullptr;
    const std::uint8_t* record = block + at;
    if (PartRecordParamCount(record) < 0 || at + PartRecordBytes(record) > end) return nullptr;
    return record;
}

// The record's parameters (at most EnginePartDimCapacity) into out.
std::span<const float> PrepRecordParams(const std::uint8_t* record,
                                        std::array<float, EnginePartDimCapacity>& out) {
    const std::int32_t count = PartRecordParamCount(record);
    for (std::int32_t k = 0; k < count; ++k)
        out[static_cast<std::size_t>(k)] = PartRecordParam(record, k);
    return std::span<const float>(out.data(), static_cast<std::size_t>(count));
}

// The ratio r bent toward 1 by the weight c (0 keeps it at 1, 1 leaves it as it is).
double BendRatio(double r, double c) {
    if (r >= 1.0) return (r - 1.0) * c + 1.0;
    if (r == 0.0) return c == 0.0 ? 1.0 : 0.0;
    return PrepRatio(1.0, (1.0 / r - 1.0) * c + 1.0);
}

// The morph between records A and B of equal parameter counts (both within the buffers),
// into the engine's partDims, with the growth value s and q = 1 - s.
void MorphRecordDims(SproutlingEngine& e, double s, double q) {
    const std::uint8_t* recordA = e.partRecordA;
    const std::uint8_t* recordB = e.partRecordB;
    const std::int32_t count = PartRecordParamCount(recordA);
    const auto k0 = [](std::int32_t k) { return static_cast<std::size_t>(k); };
    const double curlB = e.curves[PrepCurveCurlB].get()[0];
    double c = e.curves[PrepCurveCurlA].get()[0];
    std::array<float, EnginePartDimCapacity> params{};
    if ((e.orientFlags & 1u) == 0) {
        if (e.modeBits >= 2) c = 0.0;
        // W: record B scaled by the second curl.
        std::array<std::uint8_t, EngineRecordBufferBytes> scaled{};
        WriteWorkRecord(scaled.data(), recordB, PrepRecordParams(recordB, params));
        ScalePartInPlace(scaled.data(), static_cast<float>(curlB), 0.2, e.sceneScale);
        const double cw = c < 0.0 ? c * curlB : c;
        for (std::int32_t k = 0; k < count; ++k) {
            const double a = PartRecordParam(recordA, k);
            const double w = PartRecordParam(scaled.data(), k);
            const double r = cw < 0.0 ? PrepRatio(a, w) : PrepRatio(w, a);
            const double f = BendRatio(r, std::abs(cw)) * r;
            e.partDims[k0(k)] =
                static_cast<float>(cw < 0.0 ? w * q + w * f * s : a * s + a * f * q);
        }
        return;
    }

    // With orientation bit 0 the zoom weighs the ratios of B to A.
    if (e.zoom < 0.0f) c = -c;
    // The shift's factor stays within [0, 1], so the weight never turns negative.
    const double weight = (e.partFlags & 0x80u) != 0
                              ? std::abs(c) * std::clamp(1.0 - e.zoomShift * 0.04347826, 0.0, 1.0)
                              : std::abs(c) * std::abs(static_cast<double>(e.zoom));
    std::array<double, EnginePartDimCapacity> bent{};
    for (std::int32_t k = 0; k < count; ++k) {
        const double a = PartRecordParam(recordA, k);
        const double b = PartRecordParam(recordB, k);
        const double r = c < 0.0 ? PrepRatio(a, b) : PrepRatio(b, a);
        bent[k0(k)] = r >= 1.0 ? (r - 1.0) * weight + 1.0 : std::max(1.0 - (1.0 - r) * weight, 0.1);
    }
    if ((e.partFlags & 0x02u) == 0) {
        for (std::int32_t k = 0; k < count; ++k) e.partDims[k0(k)] = PartRecordParam(recordB, k);
        return;
    }
    const std::int32_t modeA = TruncToInt32(e.curves[PrepCurveTaper].get()[0]);
    const std::int32_t modeB = TruncToInt32(e.curves[PrepCurveBranch].get()[0]);
    if (e.fitShapeType == PrepRecordType(recordA) && modeA == 1 && modeB == 1 &&
        (e.orientFlags & 8u) == 0) {
        for (std::int32_t k = 0; k < count; ++k) {
            e.partDims[k0(k)] = static_cast<float>(e.fixedDims[k0(k)] * bent[k0(k)] * 100.0);
        }
        return;
    }
    std::uint8_t* work = e.partWorkRecord.get();
    WriteWorkRecord(work, recordA, PrepRecordParams(recordA, params));
    // The cached reference, or the record that starts at refPartOffset in the document's
    // block; an offset where no record starts leaves the working record unfitted.
    const std::uint8_t* reference =
        e.refPartOffset == e.refPartOffsetPrev && e.growthStep != 1 && (e.orientFlags & 8u) == 0
            ? e.refPartRecord.get()
            : RecordAtOffset(e.partBlockRef != nullptr ? *e.partBlockRef : nullptr,
                             e.refPartOffset);
    if (reference != nullptr) FitPartToPart(modeA, modeB, reference, work, 0.01f, e.sceneScale);
    for (std::int32_t k = 0; k < count; ++k) {
        e.partDims[k0(k)] = static_cast<float>(PartRecordParam(work, k) * bent[k0(k)]);
    }
}

}  // namespace

std::array<float, 3> MirrorSignsForCopy(std::uint32_t mask, std::uint32_t copyIndex) {
    if (copyIndex < 1 || copyIndex > 7 || (mask & (1u << (copyIndex - 1))) == 0) {
        return {1.0f, 1.0f, 1.0f};
    }
    // The reflections are diagonal, so M is diag(mx, my, mz) and det(M) times its diagonal is
    // (my mz, mx mz, mx my).
    int mx = 1;
    int my = 1;
    int mz = 1;
    for (std::uint32_t c = 1; c <= copyIndex; ++c) {
        if ((mask & (1u << (c - 1))) == 0) continue;
        if (c % 2 == 1) {
            mx = -mx;
        } else if (c == 4) {
            my = -my;
        } else {
            mz = -mz;
        }
    }
    return {static_cast<float>(my * mz), static_cast<float>(mx * mz), static_cast<float>(mx * my)};
}

bool MirrorCopyIsTurned(std::int32_t shapeType, std::uint32_t mask, std::uint32_t copy) {
    // A part without a type (0) is turned as the frustum is.
    switch (shapeType == 0 ? ShapeType::Frustum : static_cast<ShapeType>(shapeType)) {
        case ShapeType::Frustum:
        case ShapeType::SphereZone:
        case ShapeType::RoundedFrustum:
        case ShapeType::FacetedCylinder:
        case ShapeType::Bowl:
        case ShapeType::RevolvedPair:
        case ShapeType::CoredSolid:
        case ShapeType::HoledSolid:
            return copy >= 4 && copy <= 7;
        case ShapeType::Ring:
            if (copy == 2 || copy == 3) return true;
            if (mask == 42) return copy == 4;
            if (mask == 127) return copy == 4 || copy == 5;
            return false;
        default:
            return false;
    }
}

void ClampPartDimensions(std::span<float> d, std::int32_t shapeType, double sceneScale) {
    if (d.size() < 7) return;
    if (shapeType == 22) {
        for (std::size_t k = 1; k <= 5; k += 2) {
            const float m = d[k + 1] - 0.01f;
            d[k] = std::min(d[k], m);
            if (d[k] <= 0.0f) d[k] = 0.0f;
        }
    } else if (shapeType == 24) {
        const auto u = static_cast<float>(1.0 / sceneScale);
        d[4] = std::max(d[4], 0.0f);
        d[4] = std::min(d[4], d[1] + d[0] - u);
        d[1] = std::max(d[1], std::abs(d[4]) - d[0] + u);
        d[0] = std::max(d[0], std::abs(d[4]) - d[1] + u);
    }
}

bool ScalePartInPlace(std::uint8_t* part, float scale, double minSize, double sceneScale) {
    const double least = minSize / sceneScale;
    const double s = scale < least ? least : std::min(static_cast<double>(scale), 10.0);
    const Vec3 p = PartRecordPosition(part);
    const Matrix4 m =
        MultiplyMatrix(MakeTranslation(p.x, p.y, p.z),
                       MultiplyMatrix(MakeUniformScale(s), MakeTranslation(-p.x, -p.y, -p.z)));
    SetPartPlacement(part, ToWFirstMatrix(m));
    return true;
}

void FitPartToPart(std::int32_t modeA, std::int32_t modeB, const std::uint8_t* reference,
                   std::uint8_t* part, float divisor, double sceneScale) {
    Vec3f c;
    Vec3f d;
    ShapeHalfExtents(c, reference, 1);
    ShapeHalfExtents(d, part, 1);
    const double f = divisor;
    const double x = PrepRatio(c.x, d.x * f);
    const double y = PrepRatio(c.y, d.y * f);
    const double z = PrepRatio(c.z, d.z * f);

    double a = y;
    switch (modeA) {
        case 0:
            a = 1.0;
            break;
        case 2:
            a = PrepRatio(c.x, d.y * f);
            break;
        case 3:
            a = PrepRatio(c.z, d.y * f);
            break;
        default:
            break;
    }
    double b = x;
    double t = z;
    switch (modeB) {
        case 0:
            b = t = 1.0;
            break;
        case 1:
            b = t = x;
            break;
        case 2:
            b = t = PrepRatio(c.y, d.x * f);
            break;
        case 3:
            b = t = PrepRatio(c.z, d.x * f);
            break;
        case 4:
            b = a;
            break;
        default:
            break;
    }
    if (modeA == 4) {
        a = b;
        if (modeB == 4) a = b = t = (x + y) / 2.0;
    }

    const std::int32_t n = std::max(PartRecordParamCount(part), 0);
    const std::int32_t shapeType = PrepRecordType(part);
    switch (static_cast<ShapeType>(shapeType)) {
        case ShapeType::Sphere:
            PrepScaleParam(part, n, 0, b);
            break;
        case ShapeType::Cylinder:
        case ShapeType::FlatSidedCylinder:
        case ShapeType::RoundedCylinder:
        case ShapeType::RoundedOctagon:
            PrepScaleParam(part, n, 0, a);
            PrepScaleParam(part, n, 1, b);
            break;
        case ShapeType::Box:
        case ShapeType::Ellipsoid:
        case ShapeType::RoundedBox:
            PrepScaleParam(part, n, 0, b);
            PrepScaleParam(part, n, 1, a);
            PrepScaleParam(part, n, 2, t);
            break;
        case ShapeType::Frustum:
        case ShapeType::RoundedFrustum:
            PrepScaleParam(part, n, 0, a);
            PrepScaleParam(part, n, 1, b);
            PrepScaleParam(part, n, 2, t);
            break;
        case ShapeType::Torus:
            PrepScaleParam(part, n, 0, b);
            PrepScaleParam(part, n, 1, a);
            break;
        case ShapeType::SphereZone:
            PrepScaleParam(part, n, 1, b);
            PrepScaleParam(part, n, 0, a);
            PrepScaleParam(part, n, 0, a);
            PrepScaleParam(part, n, 1, b);
            break;
        case ShapeType::Bowl:
        case ShapeType::RevolvedPair:
        case ShapeType::CoredSolid:
        case ShapeType::HoledSolid:
            FitRevolvedSolid(part, n, shapeType, a, b);
            break;
        case ShapeType::Ring: {
            const double old2 = n > 2 ? PartRecordParam(part, 2) : 0.0;
            if (b != 1.0) ScalePartInPlace(part, static_cast<float>(b), 0.2, sceneScale);
            SetParamIfPresent(part, n, 2, a * old2);
            break;
        }
        default:
            PrepScaleParam(part, n, 0, a * a * a);
            break;
    }
}

Vec3 RotationVectorFromYAxis(Vec3 v, float* outFloats, bool flip) {
    const double s = flip ? -1.0 : 1.0;
    const double d = std::clamp(s * v.y, -1.0, 1.0);
    Vec3 result;
    if (1.0 - std::abs(d) >= 5e-6) {
        Vec3 axis{s * v.z, 0.0, -s * v.x};
        Vec3Normalize(axis);
        result = Vec3Scale(axis, std::acos(d));
    } else if (d < 0.0) {
        result = Vec3{std::numbers::pi_v<float>, 0.0, 0.0};
    }
    if (outFloats != nullptr) {
        outFloats[3] = static_cast<float>(result.x);
        outFloats[4] = static_cast<float>(result.y);
        outFloats[5] = static_cast<float>(result.z);
    }
    return result;
}

namespace {

// What the steps of one part preparation hand on to each other.
struct PartPrep {
    std::int16_t requestedShape = 0;
    float level = 0.0f;
    std::int32_t code = 0;
    std::int32_t mode = 0;
    double curlA = 0.0;
    double curlB = 0.0;
    double exponent = 1.0;
    std::array<float, 3> signs{1.0f, 1.0f, 1.0f};
    std::size_t n = 0;
    bool userPath = false;
    bool bothComplex = false;
    double workLevel = 0.0;
    double pickGrowth = 0.0;  // P of the user-record path
    double blendWeight = 0.0;
    bool fromB = false;
    const std::uint8_t* source = nullptr;
    bool turned = false;
    float kept5 = 0.0f;
    float kept2 = 0.0f;
    float kept3 = 0.0f;
    double t = 1.0;
    double s = 1.0;
};

double PrepCurve(const SproutlingEngine& e, std::uint32_t i) {
    return static_cast<double>(e.curves[i].get()[0]);
}

// Steps 1 to 3: the state records are the part's source unless user records take over.
void TakeStateRecords(SproutlingEngine& e, PartPrep& p) {
    p.n = e.userPartRecords.size();
    e.partRecordB = e.stateRecordB.get();
    e.partRecordA = e.stateRecordA.get();
    e.growthFraction = 1.0;
    if (e.copyIndex >= 1 && e.mirrorOn != 0)
        p.signs = MirrorSignsForCopy(e.symmetryMask, e.copyIndex);
    // With morphStage the two record lists are recordListIndex and the one after it; a list
    // missing from recordLists counts as empty.
    const bool haveLists = e.recordListIndex >= 0 &&
                           static_cast<std::size_t>(e.recordListIndex) + 1 < e.recordLists.size();
    if ((p.mode & PrepModeUserRecords) != 0 && e.morphStage != 0) {
        p.n = haveLists ? e.recordLists[static_cast<std::size_t>(e.recordListIndex)].size() : 0;
    }
    p.userPath = (p.mode & PrepModeUserRecords) != 0 && p.n >= 1;
}

// Step 4 off the user-record path: the working level, held to the probed level range.
void HoldWorkLevel(SproutlingEngine& e, PartPrep& p) {
    p.bothComplex = PrepRecordType(e.partRecordA) >= 20 && PrepRecordType(e.partRecordB) >= 20;
    if (e.growthStep == 1 && p.code != -1 && p.code != -2) {
        e.levelScanCount = 0;
        e.levelMin = 0.0;
        e.levelMax = 23.0;
    }
    if (e.levelScanCount > 10) e.levelScanCount = 0;
    if ((p.mode & PrepModeFixedForm) == 0 && p.bothComplex && p.code != -1) {
        p.workLevel = std::max(std::min(p.workLevel, e.levelMax), e.levelMin);
    }
}

// The index of the user record the pick rule chooses among count records.
std::size_t PickedRecordIndex(const SproutlingEngine& e, const PartPrep& p, std::int32_t count) {
    const std::int32_t rule = e.recordPickMode % 8;
    std::int32_t i = 0;
    switch (rule) {
        case 0:
            i = TruncToInt32(e.recordCounter * p.curlA);
            break;
        case 1:
            i = RoundToInt((p.curlA * 10.0 + 1.0) * (1.0 - p.pickGrowth) * (count - 1));
            break;
        case 2:
            i = RoundToInt((count - 1) * static_cast<double>(e.recordPickFraction));
            break;
        case 3:
            i = p.requestedShape;
            break;
        default:
            break;
    }
    if (e.wrapRecordIndex != 0 && rule >= 0 && rule != 2) i %= count;
    i = std::clamp(i, 0, count - 1);
    return static_cast<std::size_t>(i);
}

// Step 5 on the user-record path: the picked records, blended between two lists while a morph
// runs. False when a picked record is missing or does not fit the buffers.
bool PickUserRecords(SproutlingEngine& e, PartPrep& p) {
    p.pickGrowth = static_cast<float>(std::pow(PrepGrowthAt(p.level * 1000.0), p.exponent));
    if (e.growthStep >= 1 && e.blendOn != 0 && e.growthCounter >= 1) p.blendWeight = e.recordBlend;
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(p.n, INT32_MAX));
    const std::size_t at = PickedRecordIndex(e, p, count);
    if (e.morphStage == 0) {
        e.partRecordA = e.partRecordB = e.userPartRecords[at].get();
        return e.partRecordA != nullptr;
    }
    const auto& listA = e.recordLists[static_cast<std::size_t>(e.recordListIndex)];
    const auto& listB = e.recordLists[static_cast<std::size_t>(e.recordListIndex) + 1];
    // List B may be shorter than list A: its last record stands in, or record A.
    const std::uint8_t* recordA = listA[at];
    const std::uint8_t* recordB = listB.empty() ? recordA : listB[std::min(at, listB.size() - 1)];
    std::uint8_t* blend = e.blendRecord.get();
    if (recordA == nullptr || !CopyWholeRecord(blend, recordB) || !RecordFitsDims(recordA)) {
        return false;
    }
    // Only the parameters both records have are blended.
    const std::int32_t common =
        std::min(PartRecordParamCount(recordA), PartRecordParamCount(recordB));
    for (std::int32_t k = 0; k < common; ++k) {
        PartRecordSetParam(blend, k,
                           static_cast<float>(PartRecordParam(recordA, k) * (1.0 - p.blendWeight) +
                                              PartRecordParam(recordB, k) * p.blendWeight));
    }
    e.partRecordA = e.partRecordB = blend;
    return true;
}

// Step 6: the record the part's shape comes from, its position and turned copies. False when
// a record is too large to make a part from.
bool TakeShapeSource(SproutlingEngine& e, PartPrep& p) {
    p.source = e.partRecordA;
    if (e.useUserParts != 0) {
        // The dimensions, the working record and the morph's copy hold at most
        // EnginePartDimCapacity parameters; a larger record makes no part.
        if (!RecordFitsDims(e.partRecordA) || !RecordFitsDims(e.partRecordB)) return false;
        if (p.requestedShape > 0 && (p.mode & PrepModeFixedForm) != 0) {
            p.source = e.partRecordB;
            p.fromB = true;
        }
    }
    e.partPosition = Vec3f{static_cast<float>(e.growthPos.x), static_cast<float>(e.growthPos.y),
                           static_cast<float>(e.growthPos.z)};
    const std::int32_t sourceType = e.useUserParts != 0 ? PrepRecordType(p.source) : 1;
    p.turned = e.mirrorOn != 0 && e.symmetryMask != 0 &&
               MirrorCopyIsTurned(sourceType, e.symmetryMask, e.copyIndex);
    return true;
}

// Step 7: the dimensions, with those types 25 and 24 keep aside.
void TakeDimensions(SproutlingEngine& e, PartPrep& p) {
    e.partShapeType = 1;
    e.partDimCount = 1;
    if (e.useUserParts != 0) {
        const std::uint8_t* dimsFrom =
            p.userPath && e.recordPickMode > 0 ? e.partRecordA : p.source;
        e.partShapeType = static_cast<std::uint16_t>(PrepRecordType(dimsFrom));
        e.partDimCount = static_cast<std::uint16_t>(PartRecordParamCount(dimsFrom));
        for (std::uint16_t k = 0; k < e.partDimCount; ++k)
            e.partDims[k] = PartRecordParam(dimsFrom, k);
    }
    p.kept5 = e.partDims[5];
    p.kept2 = e.partDims[2];
    p.kept3 = e.partDims[3];
}

// Step 8: the growth value s.
void TakeGrowthValue(SproutlingEngine& e, PartPrep& p) {
    if (e.useUserParts == 0) return;
    p.t = PrepGrowthAt(p.workLevel * 1000.0);
    e.growthFraction = p.t;
    if (p.t <= PrepGrowthFloor && (p.mode & PrepModeKeepMinCount) == 0) {
        ++e.minGrowthCount;
    } else {
        e.minGrowthCount = 0;
    }
    p.s = (e.orientFlags & 1u) != 0 ? p.t : std::pow(p.t, p.exponent);
    if (e.growthSteps >= 1.0f) p.s = std::trunc(p.s * e.growthSteps) / e.growthSteps;
    const double q = 1.0 - p.s;

    // Step 9: the morph between the two records.
    const std::int32_t countA = PartRecordParamCount(e.partRecordA);
    if ((p.mode & PrepModeFixedForm) == 0 && !p.userPath &&
        countA == PartRecordParamCount(e.partRecordB)) {
        MorphRecordDims(e, p.s, q);
        if (PrepCurve(e, PrepCurveSix) != 2.0) p.s = 1.0;
    }
}

// The turn the part's orientation starts from: the headings, or the aim or stored rotation
// when the headings are off, or the record's own rotation when the orientation curve asks.
Matrix3 BaseTurn(const SproutlingEngine& e, const PartPrep& p, bool headingsOn) {
    const double a = headingsOn ? e.headingA * 0.001 : 0.0;
    const double b = (p.turned ? 180.0 : 0.0) - (headingsOn ? e.headingB * 0.001 : 0.0);
    constexpr double Radians = std::numbers::pi / 180.0;
    const Matrix3 headingTurn = Matrix3Product(HeadingX(b * Radians), HeadingY(a * Radians));
    Matrix3 base = headingTurn;
    if (!headingsOn) {
        Vec3 w;
        if ((e.growthStep == 1 && e.growthStepLimit > 1) || (e.orientFlags & 8u) != 0 ||
            (e.growthStep == 1 && (e.orientFlags & 2u) != 0)) {
            const Vec3 aim{e.orientDirection.x, e.orientDirection.y, e.orientDirection.z};
            w = TimesSigns(RotationVectorFromYAxis(aim, nullptr, false), p.signs);
        } else {
            w = TimesSigns(Vec3{e.orientRotation.x, e.orientRotation.y, e.orientRotation.z},
                           p.signs);
        }
        base = Matrix3Product(RotationFromVector(w), headingTurn);
    } else if ((TruncToInt32(PrepCurve(e, PrepCurveOrient)) & 0x10) != 0) {
        base = RotationFromVector(PartRecordRotation(p.fromB ? e.partRecordB : e.partRecordA));
    }
    return base;
}

// The part's own turn: the records' rotations blended (code 92 takes the stored per-copy
// ones), or the fixed rotation about x, then y, then z.
Matrix3 OwnTurn(SproutlingEngine& e, const PartPrep& p) {
    Matrix3 own = Matrix3SetDiagonal(1.0);
    if (e.fixedRotation.x == 0.0 && e.fixedRotation.y == 0.0 && e.useUserParts != 0) {
        Vec3 rotationA = PartRecordRotation(e.partRecordA);
        Vec3 rotationB = PartRecordRotation(e.partRecordB);
        if (p.code == 92 && e.growthCounter >= 1 && e.copyIndex < e.copyRotationA.size()) {
            if (e.growthStep == 1) {
                e.copyRotationA[e.copyIndex] =
                    Vec3Scale(PartRecordRotation(e.stateRecordA.get()), e.rotationScale);
                e.copyRotationB[e.copyIndex] =
                    Vec3Scale(PartRecordRotation(e.stateRecordB.get()), e.rotationScale);
            }
            rotationA = e.copyRotationA[e.copyIndex];
            rotationB = e.copyRotationB[e.copyIndex];
        }
        const Matrix3 ownA = RotationFromVector(TimesSigns(rotationA, p.signs));
        const Matrix3 ownB = RotationFromVector(TimesSigns(rotationB, p.signs));
        Vec3 axis;
        double angle = 0.0;
        Matrix3ToAxisAngle(Matrix3TransposeProduct(ownA, ownB), axis, angle);
        own = Matrix3Product(ownA, Matrix3FromAxisAngle(axis, angle * p.blendWeight));
    } else if (e.fixedRotation.x != 0.0 || e.fixedRotation.y != 0.0 || e.fixedRotation.z != 0.0) {
        own = RotationFromVector(Vec3{e.fixedRotation.x, 0.0, 0.0});
        if (e.fixedRotation.y != 0.0) {
            own = Matrix3Product(RotationFromVector(Vec3{0.0, e.fixedRotation.y, 0.0}), own);
        }
        if (e.fixedRotation.z != 0.0) {
            own = Matrix3Product(RotationFromVector(Vec3{0.0, 0.0, e.fixedRotation.z}), own);
        }
    }
    return own;
}

// Step 10: the orientation.
void OrientPart(SproutlingEngine& e, const PartPrep& p) {
    if (p.code == -1) return;
    const bool headingsOn = (e.orientFlags & 1u) == 0 || (e.partFlags & 1u) == 0;
    const Matrix3 base = BaseTurn(e, p, headingsOn);
    const Matrix3 own = OwnTurn(e, p);
    const Vec3 v = RotationToVector(Matrix3Product(base, own));
    if (headingsOn) {
        e.partRotation =
            Vec3f{static_cast<float>(-v.x), static_cast<float>(-v.y), static_cast<float>(-v.z)};
    } else {
        const double twist = (e.partFlags & 0x20u) != 0 ? e.orientTwist * 0.0055555557 : 0.0;
        e.partRotation = Vec3f{static_cast<float>(v.x + twist), static_cast<float>(v.y + twist),
                               static_cast<float>(v.z + twist)};
    }
}

// Step 11: the size.
void SizePart(SproutlingEngine& e, const PartPrep& p) {
    if (e.useUserParts == 0) {
        const double z = p.s * 20.0;
        e.partDims[0] = static_cast<float>(0.625 * z);
        e.partDims[1] = e.partDims[2] = e.partDims[3] = 0.0f;
        return;
    }
    double g = p.s;
    if ((p.mode & PrepModeFixedForm) != 0) {
        g = p.t + (1.0 - p.t) * 0.001;
        if (p.fromB) g *= p.curlB;
    } else if (p.userPath) {
        g = p.s * p.pickGrowth + (1.0 - p.pickGrowth) * p.curlB;
        e.growthFraction = g;
    }
    const double z = g * PrepCurve(e, PrepCurveObj) * PrepCurve(e, PrepCurveScale);
    if ((p.mode & PrepModeFixedForm) == 0) {
        std::uint8_t* work = e.partWorkRecord.get();
        WriteWorkRecord(work, e.partRecordA,
                        std::span<const float>(e.partDims.data(), e.partDimCount));
        ScalePartInPlace(work, static_cast<float>(z), 0.01, e.sceneScale);
        for (std::uint16_t k = 0; k < e.partDimCount; ++k) e.partDims[k] = PartRecordParam(work, k);
    } else {
        for (std::uint16_t k = 0; k < e.partDimCount; ++k) {
            e.partDims[k] = static_cast<float>(e.partDims[k] * z);
        }
    }
}

// Step 12: the kept dimensions back, and the consistency clamps.
void RestoreKeptDimensions(SproutlingEngine& e, const PartPrep& p) {
    if (e.partShapeType == 25) {
        e.partDims[5] = p.kept5;
        e.partDims[2] = p.kept2;
    } else if (e.partShapeType == 24) {
        e.partDims[3] = p.kept3;
    }
    if (e.partShapeType == 22 || e.partShapeType == 24) {
        ClampPartDimensions(e.partDims, e.partShapeType, e.sceneScale);
    }
}

}  // namespace

bool SproutlingEngine::PreparePart(std::int16_t requestedShape, float level,
                                   std::array<float, 3> /*ignored*/, std::int32_t code) {
    PartPrep p;
    p.requestedShape = requestedShape;
    p.level = level;
    p.code = code;
    p.mode = TruncToInt32(Param(0, 0, 0));
    p.curlA = PrepCurve(*this, PrepCurveCurlA);
    p.curlB = PrepCurve(*this, PrepCurveCurlB);
    p.exponent = TaperExponent(PrepCurve(*this, PrepCurveTaper));
    p.workLevel = level;

    TakeStateRecords(*this, p);
    // Steps 4 and 5: the working level, and on the user-record path the picked records.
    if (!p.userPath) {
        HoldWorkLevel(*this, p);
    } else if (!PickUserRecords(*this, p)) {
        return false;
    }
    if (!TakeShapeSource(*this, p)) return false;
    TakeDimensions(*this, p);
    TakeGrowthValue(*this, p);
    OrientPart(*this, p);
    SizePart(*this, p);
    RestoreKeptDimensions(*this, p);

    // Step 13: complex parts go through the preset shape library.
    if ((p.mode & PrepModeFixedForm) == 0 && p.bothComplex) {
        std::uint8_t* work = partWorkRecord.get();
        WriteWorkRecord(work, partRecordA, std::span<const float>(partDims.data(), partDimCount));
        if (!shapeLibrary) shapeLibrary = std::make_unique<ShapeLibrary>(shapeFolder);
        return shapeLibrary->UpdatePart(work);
    }
    partReady = 1;
    return true;
}

void SproutlingEngine::ScanLevelRange(std::int32_t requestedShape, std::array<float, 3> passed) {
    levelMin = 23.0;
    levelScanCount += 1;
    levelMax = 0.0;
    bool any = false;
    for (std::int32_t i = 0; i <= 2300; i += 23) {
        const double probe = i * 0.01;
        if (PreparePart(static_cast<std::int16_t>(requestedShape), static_cast<float>(probe),
                        passed, -1)) {
            any = true;
            levelMin = std::min(levelMin, probe);
            levelMax = std::max(levelMax, probe);
        }
    }
    if (!any) levelMin = levelMax = 0.0;
    levelMin = std::clamp(levelMin, 0.0, 23.0);
    levelMax = std::clamp(levelMax, 0.0, 23.0);
    if (levelMax < levelMin) levelMin = levelMax = 0.0;
}
