// The motion of a morphing bot's points: each part the update step makes belongs to one point,
// which travels from its place in the previous morph toward the growth position by the current
// morph's law (rigid, blend, two springs, or the point laws), and is then turned by the mirror
// handedness of its copy.

#include "bots/morph_columns.h"
#include "bots/part_preparation.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/float_convert.h"
#include "core/matrix4.h"
#include "core/rotation.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <cmath>

namespace {

// Selector values of the laws.
constexpr std::int32_t LawRigid = -1;
constexpr std::int32_t LawBlend = 0;
constexpr std::int32_t LawSpringA = 1;
constexpr std::int32_t LawSpringB = 2;
constexpr std::int32_t LawPoints = -11;

constexpr double LeastDistance = 1e-6;

Vec3 Lerp(const Vec3& from, const Vec3& to, double u) {
    return Vec3Add(from, Vec3Scale(Vec3Sub(to, from), u));
}

// (column 4 of morph 0 x 10 + 1) / the first transition's length: the laws' rate.
double LawRate(const SproutlingEngine& e) {
    const double length = MorphEntry(e.morphLengths, e, 0);
    return length != 0.0 ? (MorphColumn(e, 0, 4) * 10.0 + 1.0) / length : 0.0;
}

// The rotation vector the spring's axis column chooses: 0 the record's, 1 and 2 the transition
// source's as stored and with its components turned round (y, z, x), 3 the engine's current
// part rotation. Other values give none.
bool SpringAxis(const SproutlingEngine& e, const std::uint8_t* record, const std::uint8_t* source,
                std::int32_t choice, Vec3& axis) {
    switch (choice) {
        case 0:
            axis = PartRecordRotation(record);
            return true;
        case 1:
        case 2: {
            if (source == nullptr) return false;
            const Vec3 r = PartRecordRotation(source);
            axis = choice == 1 ? r : Vec3{r.y, r.z, r.x};
            return true;
        }
        case 3:
            axis = Vec3{e.partRotation.x, e.partRotation.y, e.partRotation.z};
            return true;
        default:
            return false;
    }
}

// Laws 1 and 2: a spring from the seed-frame point q toward the growth position.
Vec3 SpringLaw(SproutlingEngine& e, const std::uint8_t* record, const std::uint8_t* source,
               std::int32_t law, const Vec3& q, Vec3& v) {
    const std::int32_t m = e.morphIndex;
    Vec3 d = Vec3Sub(e.growthPos, q);
    const double pe = e.pointEase;
    const double mixed = law == LawSpringA ? e.morphValue2 * pe + e.morphValue1 * (1.0 - pe)
                                           : e.morphValue1 * pe + e.morphValue2 * (1.0 - pe);
    const double force = 0.0002 * e.morphValue6 * mixed;
    const double damping = e.morphValue3 * 0.001;
    const double speed = std::min(e.easeSpeed, 10.0);
    const double column8 = MorphColumn(e, m, 8);
    Vec3 axis;
    if (column8 > 0.0 && SpringAxis(e, record, source, TruncToInt32(MorphColumn(e, m, 7)), axis)) {
        // d turns by the chosen rotation, and keeps less of its own direction as the
        // transition speeds up.
        const Vec3 turned = Matrix3TransformXYZ(RotationFromVector(axis), d.x, d.y, d.z);
        double c = std::min(0.5 * speed, 1.0);
        if (speed > 1.0) {
            const double phi = std::sqrt(25.0 / (column8 * 0.01)) *
                               ((1.0 - std::abs(MorphColumn(e, m, 10)) * 0.01) * 0.8 + 0.2);
            c = std::max(c - (speed - 1.0) * phi, 0.0);
        }
        const double c3 = (1.0 - c) * (1.0 - c) * (1.0 - c);
        d = Vec3Add(Vec3Scale(turned, 1.0 - c3), Vec3Scale(d, c3));
    }
    const double n = Vec3Length(d);
    const double scale = e.curves[0].get()[0];
    const double g = scale != 0.0 ? 0.2 * n / (scale * 100.0) * 0.1 : 0.0;
    const double r = LawRate(e);
    // A negative damping column would take the root of a negative number: none.
    const double held = std::clamp(r * damping, 0.0, 0.999);
    double term = 0.0;
    double loss = 0.0;
    if (law == LawSpringA) {
        term = std::min(r * r * force * speed, 50.0);
        loss = std::sqrt(held / (g * g + 1.0));
    } else {
        const double h = 1.0 / (g * g + 1.0);
        term = r * r * force * speed * h;
        loss = held * h;
    }
    if (n > LeastDistance) {
        v = Vec3Add(v, Vec3Scale(d, 0.01 * term));
        v = Vec3Sub(v, Vec3Scale(v, loss));
    } else {
        v = Vec3{};
    }
    return Vec3Add(q, v);
}

// The point laws of selector -11, by column 0 of the current morph. Returns the damping value:
// negative when the point simply moves by its velocity.
double PointLaw(SproutlingEngine& e, std::int32_t p, const Vec3& q, Vec3& v) {
    const std::int32_t m = e.morphIndex;
    const std::int32_t law = TruncToInt32(MorphColumn(e, m, 0));
    const Vec3 toTarget = Vec3Sub(e.growthPos, q);
    const double length = std::max(MorphEntry(e.morphLengths, e, m), 1);
    if (law == 999) {
        v = Vec3Scale(toTarget, MorphColumn(e, m, 1) * 0.01);
        return -1.0;
    }
    if (law == 1) {
        // Eases in over the end of the transition: from 0.75 - value 11 x 0.005 of its length,
        // with the square of the progress, and at full strength once it is over.
        const double progress = e.morphFrame / length;
        const double start = std::clamp(0.75 - e.morphValue11 * 0.005, 0.0, 0.999);
        const double within =
            progress >= 1.0 ? 1.0 : std::clamp((progress - start) / (1.0 - start), 0.0, 1.0);
        double spring = (200.0 - e.morphValue3) + 1.0;
        if (spring > 100.0) spring += (spring - 100.0) * (spring - 100.0);
        v = Vec3Add(v, Vec3Scale(toTarget, 1.0 / std::max(spring, 1.0)));
        return std::clamp(e.morphValue11 * 0.01 * within * within, 0.0, 0.99);
    }
    if (law < 2 || law > 4) return -1.0;
    // Laws 2 to 4: a spring toward the target, its pull fading with the growth offset, its
    // damping changing with the point's age.
    const double scale = e.curves[0].get()[0];
    const double reach = (law == 4 ? 200000.0 : 400000.0 * scale) * e.reachValue;
    const double pull = reach > 0.0 ? std::pow(std::max(0.0, reach - std::abs(e.growthOffset)) /
                                                   (reach * (law == 2 ? 1.2 : 1.01)),
                                               3.0)
                                    : 0.0;
    v = Vec3Add(v, Vec3Scale(toTarget, 0.01 * (1.0 + pull)));
    const std::int32_t ageIndex = e.gradientColumn + 1;
    const double age =
        e.hitCounts && ageIndex < e.hitCountSize + 2 ? e.hitCounts.get()[ageIndex] : 0.0;
    const double column8 = MorphColumn(e, m, 8);
    const double base = e.morphValue3 * 0.001;
    double damping = 0.0;
    if (law == 2) {
        const double extra = column8 > 0.0 ? std::max(0.0, column8 - age) / column8 : 0.0;
        damping = std::clamp(base + extra, 0.0, 0.99) / 1.1;
    } else {
        const double limit = 100.0 - column8;
        const double ratio = limit != 0.0 ? std::clamp(age / limit, 0.0001, 0.9999) : 0.9999;
        if (law == 3) {
            const double factor = limit != 0.0 ? 1.0 - std::max(0.0, limit - age) / limit : 1.0;
            damping = std::clamp(base * factor, 0.0, 0.999) / (ratio * 0.3 + 1.1);
        } else {
            damping = std::clamp(base, 0.0, 0.9999);
        }
        // The velocity follows the point one copy earlier's, the more the younger the point.
        const std::int32_t copies = std::max<std::int32_t>(e.copyCount, 1);
        std::int32_t earlier = (e.lastHitValue - e.seedCount) / copies;
        if (earlier < 1) earlier = 0;
        if (earlier < e.pointCapacity && earlier != p) {
            const double k = (ratio + 1.0) / 2.0;
            v = Vec3Add(Vec3Scale(v, k), Vec3Scale(e.velocities.get()[earlier], 1.0 - k));
        }
    }
    if (e.pullValue > 990.0f) {
        // A pull value over 990 draws the velocity toward the target; the weight stays within
        // [0, 0.8] so that the velocity is never thrown away from it.
        const double c = std::clamp(1.0 - e.pullValue, 0.0, 0.8);
        v = Vec3Add(Vec3Scale(v, 1.0 - c), Vec3Scale(toTarget, c));
    }
    return damping;
}

// The handedness sign of the part's turn: -1 for an unmirrored part; for a mirror copy, by the
// mask's negations and flips of that copy and the part's shape type.
double Handedness(const SproutlingEngine& e, std::int32_t shapeType) {
    const std::uint16_t c = e.copyIndex;
    if (c < 1 || e.mirrorOn == 0) return -1.0;
    bool negate = false;
    bool flip = false;
    switch (e.symmetryMask) {
        case 2:
            negate = c == 2;
            break;
        case 7:
            negate = c == 2 || c == 3;
            break;
        case 8:
            flip = c == 4;
            break;
        case 25:
            negate = c == 4 || c == 5;
            flip = c == 4 || c == 5;
            break;
        case 42:
            negate = c == 2 || c == 6;
            flip = c == 4 || c == 6;
            break;
        case 127:
            negate = c == 2 || c == 3 || c == 6 || c == 7;
            flip = c >= 4;
            break;
        default:
            break;
    }
    // Parts turned by half a turn in the copy: most take -1; type 24 takes its sign from the
    // negation instead of the flip.
    if (MirrorCopyIsTurned(shapeType, e.symmetryMask, c)) {
        return shapeType == 24 && negate ? 1.0 : -1.0;
    }
    return flip ? 1.0 : -1.0;
}

Vec3 StoredVec3(const std::uint8_t* table, std::int32_t i) {
    const std::uint8_t* at = table + 12 * static_cast<std::size_t>(i);
    return Vec3{LoadF32LE(at), LoadF32LE(at + 4), LoadF32LE(at + 8)};
}

void StoreVec3(std::uint8_t* table, std::int32_t i, const Vec3& v) {
    std::uint8_t* at = table + 12 * static_cast<std::size_t>(i);
    StoreF32LE(at, static_cast<float>(v.x));
    StoreF32LE(at + 4, static_cast<float>(v.y));
    StoreF32LE(at + 8, static_cast<float>(v.z));
}

}  // namespace

void SproutlingEngine::MoveMorphPoint(std::uint8_t* record, std::int32_t p, std::int32_t kind) {
    const std::int32_t m = morphIndex;
    const double column0 = MorphColumn(*this, m, 0);
    std::int32_t law = TruncToInt32(column0);
    if (kind == 2) {
        law = -2;
        if (m > 0) {
            const std::int32_t before = MorphEntry(morphKinds, *this, m - 1);
            if (before == 1 ||
                (before == 2 && column0 == 0.0 && TruncToInt32(MorphColumn(*this, m - 1, 0)) > 0)) {
                law = LawRigid;
            }
        }
        if (column0 != 0.0) law = LawPoints;
    }
    // Parts of no morph kind do not move.
    if (kind < 1) return;
    const bool hold = law == LawPoints && MorphEntry(morphFlags, *this, m) % 10 == 4;
    const std::int32_t ageIndex = gradientColumn + 1;
    // The age counter is one of the hit counts; a column past them counts nothing.
    if (hitCounts && ageIndex >= 0 && ageIndex < hitCountSize + 2 && ageIndex < hitCountCapacity) {
        hitCounts.get()[ageIndex] += 1;
    }
    const bool known = law == LawRigid || law == LawBlend || law == LawSpringA ||
                       law == LawSpringB || law == LawPoints;
    if (!known || p < 0 || p >= pointCapacity) return;

    Vec3& point = morphPoints.get()[p];
    Vec3& v = velocities.get()[p];
    const Vec3 q = TransformPoint(GetInverse(CopyMatrix(seedMatrix)), point.x, point.y, point.z);
    const std::uint8_t* source = transitionSource != 0 && altPartBlock != nullptr
                                     ? altPartBlock + transitionSource
                                     : nullptr;
    const double length = MorphEntry(morphLengths, *this, m);
    Vec3 position = growthPos;
    switch (law) {
        case LawRigid: {
            const double u = length > 0.0 ? std::min(morphFrame / (length * 0.25), 1.0) : 1.0;
            const double b = length > 0.0 ? std::min(50.0 / length, 0.5) : 0.5;
            if (kind == 2 && column0 == 0.0) {
                v = Vec3Scale(v, 1.0 - u);
                point = Lerp(Vec3Add(point, v), growthPos, u);
                seedPos = point;
            } else {
                const Vec3 d = Vec3Sub(growthPos, point);
                if (Vec3Length(d) > LeastDistance) {
                    const double r = LawRate(*this);
                    v = Vec3Add(v, Vec3Scale(d, 0.01 * r * r * 0.5));
                    v = Vec3Sub(v, Vec3Scale(v, b));
                } else {
                    v = Vec3{};
                }
                point = Lerp(Vec3Add(point, v), growthPos, u);
            }
            position = point;
            break;
        }
        case LawBlend: {
            const Vec3 from = source != nullptr ? PartRecordPosition(source) : growthPos;
            const Vec3 blended =
                Vec3Add(Vec3Scale(from, pointWeightRest), Vec3Scale(growthPos, pointWeight));
            if (m > 0 && TruncToInt32(MorphColumn(*this, m - 1, 0)) > 0 && length > 0.0) {
                v = Vec3Sub(v, Vec3Scale(v, std::min(5.0 / length, 0.5)));
                point = Lerp(Vec3Add(point, v), blended, std::min(morphFrame * 4.0 / length, 1.0));
            } else {
                v = Vec3{};
                point = blended;
            }
            position = point;
            break;
        }
        case LawSpringA:
        case LawSpringB:
            point = SpringLaw(*this, record, source, law, q, v);
            position = point;
            break;
        default: {
            const double damping = PointLaw(*this, p, q, v);
            if (damping < 0.0) {
                point = Vec3Add(q, v);
                growthPos = point;
            } else if (p > 0) {
                point = Lerp(Vec3Add(q, v), growthPos, damping);
                growthPos = point;
                if (TruncToInt32(column0) >= 2) v = Vec3Scale(v, 1.0 - damping);
            }
            position = point;
            if (copyIndex == 0 || mirrorOn == 0) seedPos = position;
            if (seedPoints.Count() > 0) {
                SeedPoint& last = seedPoints[seedPoints.Count() - 1];
                last.x = static_cast<float>(growthPos.x);
                last.y = static_cast<float>(growthPos.y);
                last.z = static_cast<float>(growthPos.z);
            }
            break;
        }
    }
    PartRecordSetPosition(record, position);

    // The orientation: the turn of the point's rotation from its source toward the record's, by
    // the point's weight, then turned onto the handedness direction (or, holding, onto the
    // direction from the point one copy earlier).
    const auto index = static_cast<std::uint32_t>(p);
    if (index >= partTableCount) return;
    Vec3 direction{0.0, Handedness(*this, LoadI32LE(record + PartRecordShapeTypeOffset)), 0.0};
    if (hold && copyIndex > 0 && mirrorOn != 0 && p >= 1) {
        PartRecordSetRotation(record, StoredVec3(workBufferA.get(), p - 1));
        direction = Vec3Sub(position, StoredVec3(workBufferB.get(), p - 1));
        if (Vec3Normalize(direction) == 0.0) direction = Vec3{0.0, 0.0, 1.0};
    }
    if (source != nullptr) {
        const Vec3 from = PartRecordRotation(source);
        const Vec3 to = PartRecordRotation(record);
        if (std::abs(from.x - to.x) > 1e-5 || std::abs(from.y - to.y) > 1e-5 ||
            std::abs(from.z - to.z) > 1e-5) {
            const Matrix3 start = RotationFromVector(from);
            const Matrix3 turn =
                Matrix3Product(RotationFromVector(to), Matrix3InvertUnchecked(start));
            const Vec3 part = Vec3Scale(RotationToVector(turn), pointWeight);
            partOrientations.get()[index] = Matrix3Product(RotationFromVector(part), start);
        }
    }
    TurnPartToward(direction.x, direction.y, direction.z, record, index);
    StoreVec3(workBufferA.get(), p, PartRecordRotation(record));
    StoreVec3(workBufferB.get(), p, PartRecordPosition(record));
}
