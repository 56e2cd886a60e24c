// SproutlingEngine::UpdateBot: the next part of a bot. One call sizes the bot's counters on its
// first call, draws the random phase, runs one growth step, starts a morph transition when one
// is due, places mirror copies, works out the transition fractions, the shape and variant
// codes and the gradient column, prepares the part, colours it and fills the caller's record;
// a morphing bot's point is then moved by morph_motion.cpp.

#include "bots/breeding.h"
#include "bots/morph_columns.h"
#include "bots/part_steps.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The most steps a bot grows per copy; hit counts and point tables are sized from it.
constexpr std::int32_t StepsPerCopyMax = 65533;

// Doubles of spring state per point: 22 columns of 8.
constexpr std::uint32_t SpringSlotsPerPoint = 22 * 8;

// The "kvfUGrad" switch is element 0 of curve 8.
constexpr std::uint32_t CurveGradientSwitch = 8;
// Curve 6 carries no kvf key; its value in force says whether a transition stores records.
constexpr std::uint32_t CurveStoreSwitch = 6;

// When this bit of the mode word is set and gradient colouring is off, PartStepColour copies all
// four colour bytes from one record instead of blending two.
constexpr std::int32_t ModeBitOwnColour = 0x04;
// When this bit is set, FillPartStepRecord writes PartSerial() + 0x8000 as the part id; otherwise
// the id is 0.
constexpr std::int32_t ModeBitSerialId = 0x20;

// The mode bits come from element 0 of row 0 of table Bt, truncated to an integer;
// StartMorphTransition can overwrite that element for a kind-2 morph.
std::int32_t ModeWord(SproutlingEngine& e) { return TruncToInt32(e.Param(TableBt, 0, 0)); }

// Tests bit 7 of the low byte through the sign of a signed byte. For example, 0x80 becomes -128
// and gives true, while 0x7F gives false. The result picks the user-record path in UpdateBot,
// skips parameter blending in FillMorphRecord and skips storing state records in
// StartMorphTransition.
bool ModeBit7(SproutlingEngine& e) { return static_cast<std::int8_t>(ModeWord(e) & 0xFF) < 0; }

// A parameter row the loader accepts for a morph: 1 to 12; anything else is none (0).
std::uint32_t MorphRow(const SproutlingEngine& e, std::int32_t m) {
    // Row 0 and rows at or past EngineParamRowCount both map to 0. Callers therefore test for 0 to
    // find the end of the chain, as the morph-counting loop in UpdateBot does.
    const std::int32_t row = MorphEntry(e.morphRows, e, m);
    return row >= 1 && row < static_cast<std::int32_t>(EngineParamRowCount)
               ? static_cast<std::uint32_t>(row)
               : 0;
}

// Makes hitCounts hold n + 2 zeroed counters (n limited to StepsPerCopyMax per copy), growing
// it only when it is too small.
void SizeHitCounts(SproutlingEngine& e, double wanted) {
    // For example, with copyCount 3 the cap is 3 × 65533 = 196599 counters; a copy count of 0 or
    // less counts as 1.
    const double most =
        static_cast<double>(StepsPerCopyMax) * std::max<std::int32_t>(e.copyCount, 1);
    // A size that is not a number counts as none.
    const std::int32_t n = wanted > 0.0 ? TruncToInt32(std::min(wanted, most)) : 0;
    // When the old block is large enough it is kept, so a smaller size only clears the first n + 2
    // entries.
    if (n + 2 > e.hitCountCapacity || !e.hitCounts) {
        e.hitCounts = PrivateAllocBlock<std::int32_t>(static_cast<std::uint32_t>(n + 2));
        e.hitCountCapacity = n + 2;
    } else {
        std::fill_n(e.hitCounts.get(), n + 2, 0);
    }
    // hitCountSize holds n, not n + 2. UpdateBot clamps its hit index to hitCountSize, so that
    // index still lies inside the capacity.
    e.hitCountSize = n;
}

double HitCountWanted(SproutlingEngine& e) {
    // Column 1 of row 0 of FreqVa is read in thousandths per copy. For example, 12000 × 0.001 × 2
    // copies gives 24 counters.
    return std::trunc(e.Param(TableFreqVa, 0, 1) * 0.001 * e.copyCount);
}

// Entry i of a per-point table; (0, 0, 0) outside it.
Vec3 PointAt(const PrivateBlockPtr<Vec3>& table, const SproutlingEngine& e, std::int32_t i) {
    // The check is against pointCapacity rather than pointCount. PlaceCopy can pass i - copyCount
    // below zero on the first steps, and those reads give the zero vector.
    if (!table || i < 0 || i >= e.pointCapacity) return Vec3{};
    return table.get()[i];
}

// The spring state from row `row` of the parameter tables, for every point.
void ResetSpringState(SproutlingEngine& e, std::uint32_t row) {
    // There are two more points than pointCount, and a negative count is taken as 0. The number of
    // doubles touched is capped by springCount, so both spring tables are written only within
    // their length.
    const auto points = static_cast<std::uint32_t>(std::max(e.pointCount, 0) + 2);
    const std::uint32_t doubles = std::min(points * SpringSlotsPerPoint, e.springCount);
    if (!e.springVel || !e.springPos) return;
    std::fill_n(e.springVel.get(), doubles, 0.0);
    for (std::uint32_t point = 0; point < points; ++point) {
        for (std::uint32_t j = 0; j < EngineParamColumnCount; ++j) {
            // Point `point`, column j starts 8 doubles per column into the point's run of columns.
            const std::uint32_t at = (point * EngineParamColumnCount + j) * 8;
            // The first slot that would not fit ends the whole reset, so later points keep their
            // previous spring state.
            if (at + 8 > doubles) return;
            double* slot = e.springPos.get() + at;
            // Only columns 0, 1 and 21 take the Vt and Yt values, and column 1 takes no Ft value.
            // Columns 0 and 1 take no FreqVb value, and slot 7 is not written by this loop.
            if (j == 0 || j == 1 || j == 21) {
                slot[0] = e.Param(TableVt, row, j);
                slot[1] = e.Param(TableYt, row, j);
                if (j != 1) slot[2] = e.Param(TableFt, row, j);
            }
            slot[3] = e.Param(TableDeltaVa, row, j);
            slot[4] = e.Param(TableDeltaVb, row, j);
            slot[5] = e.Param(TableFreqVa, row, j);
            if (j >= 2) slot[6] = e.Param(TableFreqVb, row, j);
        }
    }
}

// The record after `record` in the engine's copy of the part block; null past its records.
std::uint8_t* RecordAfter(const SproutlingEngine& e, const std::uint8_t* record) {
    // The end offset is the header size plus the record-byte count stored in the block header. It
    // is summed in 64 bits so that a large stored count cannot wrap.
    const std::uint64_t end = PartBlockHeaderBytes +
                              std::uint64_t{LoadU32LE(e.altPartBlock + PartBlockRecordBytesOffset)};
    // The next record starts right after this one, at its offset plus its full size.
    const std::uint64_t at =
        static_cast<std::uint64_t>(record - e.altPartBlock) + PartRecordBytes(record);
    // The fixed part of the next record must fit before its parameter count can be read.
    if (at + PartRecordFixedBytes > end) return nullptr;
    std::uint8_t* next = e.altPartBlock + at;
    // A negative parameter count, or a record running past the end, also ends the walk.
    if (PartRecordParamCount(next) < 0 || at + PartRecordBytes(next) > end) return nullptr;
    return next;
}

// Copies the positions of the copied block's bot records (from record `firstIndex` on) into
// morphPoints, one per point, going back to the first after `restart` points (0: never) or
// past the last record.
void LoadMorphPoints(SproutlingEngine& e, std::int32_t firstIndex, std::int32_t restart) {
    const std::uint8_t* first = e.PartRecordAt(firstIndex, 1);
    // Nothing is loaded when the block has no record at firstIndex, and morphPoints keeps its
    // earlier contents.
    if (first == nullptr) return;
    // The count is capped by pointCapacity so that writes stay inside morphPoints.
    const std::int32_t points = std::min(e.pointCount, e.pointCapacity);
    const std::uint8_t* r = first;
    std::int32_t sinceRestart = 0;
    for (std::int32_t i = 0; i < points; ++i) {
        // For example, with restart 3 and five records, points 0 to 2 take records 0 to 2 and
        // point 3 takes record 0 again.
        if (r == nullptr || (restart > 0 && sinceRestart >= restart)) {
            r = first;
            sinceRestart = 0;
        }
        e.morphPoints.get()[i] = PartRecordPosition(r);
        r = RecordAfter(e, r);
        ++sinceRestart;
    }
}

// Copies the document's part block into the engine's own copy, which altPartBlock then walks.
void CopyPartBlock(SproutlingEngine& e) {
    // partBlockRef refers to the document's block pointer. When that reference or the block is
    // null, the copy gets just a freshly written header.
    const std::uint8_t* block = e.partBlockRef != nullptr ? *e.partBlockRef : nullptr;
    std::uint32_t bytes = PartBlockHeaderBytes;
    if (block != nullptr) bytes += LoadU32LE(block + PartBlockRecordBytesOffset);
    // The copy keeps 20 spare bytes and is reallocated only when it is too small.
    if (!e.altPartBlockCopy || e.altPartBlockBytes < bytes + 20) {
        e.altPartBlockCopy = PrivateAllocBlock<std::uint8_t>(bytes + 20);
        e.altPartBlockBytes = bytes + 20;
    }
    if (block != nullptr) {
        std::memcpy(e.altPartBlockCopy.get(), block, bytes);
    } else {
        PartBlockWriteHeader(e.altPartBlockCopy.get());
    }
    e.altPartBlock = e.altPartBlockCopy.get();
    // Resetting the source offset makes the next NextTransitionSource call start again from the
    // first bot record of the new copy.
    e.transitionSource = 0;
}

// The gradient of the next morph into previewPixels; a missing or differently sized entry of
// auxList, or a picture that cannot be held, turns gradient colouring off.
void TakeMorphGradient(SproutlingEngine& e, std::int32_t morph) {
    const std::int32_t w = e.previewWidth;
    const std::int32_t h = e.previewHeight;
    // The entry must exist, match the preview size exactly, be non-empty and hold exactly w × h
    // pixels before it is copied.
    const bool fits = morph >= 0 && static_cast<std::size_t>(morph) < e.auxList.size() &&
                      e.auxList[static_cast<std::size_t>(morph)].width == w &&
                      e.auxList[static_cast<std::size_t>(morph)].height == h && w > 0 && h > 0 &&
                      e.auxList[static_cast<std::size_t>(morph)].pixels.size() ==
                          static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (!fits) {
        // Element 0 of curve 8 is the value TakeShapeCodes and PartStepColour compare with 1.0, so
        // storing 0 there turns off gradient colouring for both.
        e.curves[CurveGradientSwitch].get()[0] = 0.0f;
        return;
    }
    try {
        // The preview buffer is allocated on first use only; later calls copy into the existing
        // buffer.
        if (!e.previewPixels) {
            e.previewPixels = PrivateAllocBlock<std::uint32_t>(static_cast<std::uint32_t>(w * h));
        }
    } catch (const KVOutOfMemoryException&) {
        e.curves[CurveGradientSwitch].get()[0] = 0.0f;
        return;
    }
    const auto& pixels = e.auxList[static_cast<std::size_t>(morph)].pixels;
    std::copy(pixels.begin(), pixels.end(), e.previewPixels.get());
}

// Reflects v about the mirror planes copy copyIndex of the mask applies, as the position is.
// Returns which of x (bit 0), z (bit 1) and y (bit 2) were reflected.
std::uint32_t ReflectForCopy(const SproutlingEngine& e, Vec3& v) {
    std::uint32_t done = 0;
    const std::uint32_t mask = e.symmetryMask;
    const std::uint16_t c = e.copyIndex;
    // Mask bits 0x55 reflect x for copies 1, 3, 5 and 7; bits 0x22 reflect z for copies 2 and 6;
    // bit 0x08 reflects y for copy 4. For example, copy 6 under mask 0x77 reflects z only.
    if ((mask & 0x55u) != 0 && (c == 1 || c == 3 || c == 5 || c == 7)) {
        // This is a reflection about the plane through mirrorCentre. For example, with centre x
        // 10, an x of 4 becomes 16.
        v.x = 2.0 * e.mirrorCentre.x - v.x;
        done |= 1u;
    }
    if ((mask & 0x22u) != 0 && (c == 2 || c == 6)) {
        v.z = 2.0 * e.mirrorCentre.z - v.z;
        done |= 2u;
    }
    if ((mask & 0x08u) != 0 && c == 4) {
        v.y = 2.0 * e.mirrorCentre.y - v.y;
        done |= 4u;
    }
    return done;
}

}  // namespace

void MirrorStepCopy(SproutlingEngine& e, MirrorTurnY turnY) {
    // The turns are reduced modulo 360000, and fmod keeps their sign.
    e.turnA = std::fmod(e.turnA, 360000.0);
    e.turnB = std::fmod(e.turnB, 360000.0);
    // Copy 0 resets the signs and records the reference position. Each later copy then reflects
    // that same stored reference in place, so the reflections add up across copies: copy 2
    // reflects z on a reference that copy 1 already reflected in x.
    if (e.copyIndex == 0 && e.mirrorOn != 0) {
        e.mirrorSigns = {1.0f, 1.0f, 1.0f};
        // The copies of this step are reflections of the original's position.
        e.mirrorRef = e.growthPos;
    } else if (e.copyIndex > 0 && e.mirrorOn != 0) {
        // PlaceCopy sets this countdown to copyCount - 1 at copy 0, and each later copy lowers it
        // by one. With four copies it runs 3, 2, 1, 0.
        e.copyCountdown = static_cast<std::int16_t>(e.copyCountdown - 1);
        const std::uint32_t done = ReflectForCopy(e, e.mirrorRef);
        if ((done & 1u) != 0) {
            // A reflection in x negates turnA, a reflection in z negates both turns, and a
            // reflection in y either negates turnB or reflects it about 90000.
            e.turnA = -e.turnA;
            e.mirrorSigns[0] = -e.mirrorSigns[0];
        }
        if ((done & 2u) != 0) {
            e.turnA = -e.turnA;
            e.turnB = -e.turnB;
            e.mirrorSigns[2] = -e.mirrorSigns[2];
        }
        if ((done & 4u) != 0) {
            // For example, turnB 30000 gives fmod(-60000, 360000) = -60000, and 90000 + 60000 =
            // 150000, which equals 180000 - 30000.
            e.turnB = turnY == MirrorTurnY::Negate
                          ? -e.turnB
                          : std::fmod(90000.0 - std::fmod(e.turnB - 90000.0, 360000.0), 360000.0);
            e.mirrorSigns[1] = -e.mirrorSigns[1];
        }
        // When no plane applied, growthPos keeps the seed position that PlaceCopy gave it.
        if (done != 0) e.growthPos = e.mirrorRef;
    }
}

namespace {

void PlaceCopy(SproutlingEngine& e, std::int32_t localSeed) {
    // The countdown is loaded only at copy 0 of a step and only for a non-negative update mode.
    if (e.updateMode >= 0 && e.copyIndex == 0 && e.mirrorOn != 0) {
        e.copyCountdown = static_cast<std::int16_t>(std::max(e.copyCount - 1, 0));
    }
    e.growthPos = e.seedPos;
    // When seedArg was -1, localSeed is 2 and no mirroring is done for the call.
    if (localSeed == 0) MirrorStepCopy(e, MirrorTurnY::Negate);
    // This offset applies only to kind-2 morphs during a transition after the first step, when
    // mirroring is on.
    if (e.morphStage != 0 && e.growthStep > 1 && e.growthCounter > 0 &&
        MorphEntry(e.morphKinds, e, e.morphIndex) == 2 && e.mirrorOn != 0) {
        // For example, with copyCount 4, growthStep 5 and countdown 3, i is 20 - 3 - 1 = 16. i -
        // copyCount is then 12, which is the same copy's point one step earlier.
        std::int32_t i =
            (e.copyCount > 1 ? e.growthStep * e.copyCount - e.copyCountdown : e.growthStep) - 1;
        if (e.copyIndex < 1) {
            if (e.pointShift != 0) i = e.copyCount + e.pointShiftBase;
            // Copy 0 takes its earlier point as the reference for the later copies of this step.
            e.mirrorRef2 = PointAt(e.morphPoints, e, i - e.copyCount);
        } else {
            // Each later copy reflects the reference in place and moves growthPos by its own
            // earlier point minus that reflected reference.
            ReflectForCopy(e, e.mirrorRef2);
            if (e.pointShift != 0) i = e.pointShiftBase + 2 * e.copyCount - e.copyCountdown - 1;
            const Vec3 earlier = PointAt(e.morphPoints, e, i - e.copyCount);
            e.growthPos = Vec3Add(e.growthPos, Vec3Sub(earlier, e.mirrorRef2));
        }
    }
}

// The point index p of the part being made.
std::int32_t PointOfPart(const SproutlingEngine& e) {
    // For example, with copyCount 2, growthStep 3 and countdown 0, p is 6 - 0 - 1 = 5; a single
    // copy at step 3 gives p = 2. The value wraps modulo pointCount.
    std::int32_t p =
        e.copyCount > 1 ? e.growthStep * e.copyCount - e.copyCountdown - 1 : e.growthStep - 1;
    if (e.pointCount > 0 && p >= e.pointCount) p %= e.pointCount;
    return p;
}

void TransitionFractions(SproutlingEngine& e, std::int32_t p) {
    const std::int32_t m = e.morphIndex;
    const double column0 = MorphColumn(e, m, 0);
    const double column5 = MorphColumn(e, m, 5);
    // For example, p 5 with a limit of 20 gives 0.25. The first point, or a limit of 0, gives 0.
    e.transitionFraction =
        p <= 0 || e.growthStepLimit == 0 ? 0.0 : static_cast<double>(p) / e.growthStepLimit;
    // This is the morph length scaled by column 5 read as a percentage. For example, length 200
    // and column 5 = 50 give 100.
    const double v = e.MorphLength(m) * column5 * 0.01;
    const auto easeMode = static_cast<std::uint16_t>(TruncToInt32(MorphColumn(e, m, 9)));
    const double bias = MorphColumn(e, m, 10);
    double speed = 0.0;
    double profile = 0.0;
    // The first ease uses the shortened length v and returns the speed and the profile.
    const double e1 = e.TransitionEase(e.growthStepLimit, e.growthStep - 1, e.morphFrame,
                                       TruncToInt32(v), speed, easeMode, bias, profile);
    double unusedSpeed = 0.0;
    double unusedProfile = 0.0;
    // The second ease uses the full morph length; only its return value is kept.
    const double e2 = e.TransitionEase(e.growthStepLimit, e.growthStep - 1, e.morphFrame,
                                       MorphEntry(e.morphLengths, e, m), unusedSpeed, easeMode,
                                       bias, unusedProfile);
    e.easeSpeed = speed;
    if (TruncToInt32(column0) == 0) {
        const double d = column5 * 0.01;
        // The exponent follows column 5 read as a fraction d. For example, d 0.3 gives 0.6, d 0.7
        // gives (0.7 - 0.45) × 20 = 5, d at or below 0.01 gives 0.02, and d at or above 0.99 gives
        // 10.8.
        const double x = d <= 0.01 ? 0.02 : d < 0.5 ? 2.0 * d : d < 0.99 ? (d - 0.45) * 20.0 : 10.8;
        e.easeA = e.BlendCurve(std::pow(e2, x), 1, 0.0);
        e.pointEase = e.easeA;
    } else {
        // A nonzero column 0 eases by the shortened curve and drives the point ease from the
        // returned profile instead.
        e.easeA = e.BlendCurve(e1, e.frameState, 0.0);
        e.pointEase = e.BlendCurve(profile, e.frameState, 0.0);
    }
    e.easeRest = 1.0 - e.easeA;
    e.paramBlend = e.BlendCurve(e2, 1, 3.0);
    e.paramBlendRest = 1.0 - e.paramBlend;
    // Because 1 - easeRest equals easeA, this is easeA held within 0 to 1.
    e.pointWeight = std::clamp(1.0 - e.easeRest, 0.0, 1.0);
    e.pointWeightRest = 1.0 - e.pointWeight;
}

// Byte k (0..3) of a record's colour word.
std::uint8_t ColourByte(const std::uint8_t* record, int k) {
    // A null record reads as 0 for every byte.
    return record != nullptr ? record[PartRecordColourOffset + k] : 0;
}

// Byte k of pixel i of the preview.
std::uint8_t PixelByte(const SproutlingEngine& e, std::int32_t i, int k) {
    // Bytes are read in the memory order of the 32-bit pixel, and i must lie below w × h.
    return reinterpret_cast<const std::uint8_t*>(e.previewPixels.get())[4 * i + k];
}

// One sampled pixel of column c: a random row, drawn again unless the first candidate is the
// last pixel.
std::int32_t SamplePixel(std::int32_t c, std::int32_t w, std::int32_t h) {
    const std::int32_t last = w * h - 1;
    // The index is (random % h) × w + c. Because gradientColumn is clamped to w - 2, c + 1 is at
    // most w - 1, so every index stays at or below w × h - 1. For example, with w 4, h 3 and c 3,
    // row 2 gives 11, the last pixel.
    const std::int32_t q = CrtRand() % h * w + c;
    if (q >= last) return last;
    return CrtRand() % h * w + c;
}

}  // namespace

double TakeShapeCodes(SproutlingEngine& e) {
    // The shape code is the level in thousandths, rounded and clamped to the shape count. For
    // example, a level of 2600 gives code 3.
    e.shapeCode = static_cast<std::int16_t>(
        std::clamp(RoundToInt(0.001 * e.shapeLevel), 0, std::max(e.shapeCodeCount - 1, 0)));
    // The variant table is chosen by the truncated level, held within 0 to 18. A level of 2600
    // picks table 2.
    const auto table =
        static_cast<std::size_t>(std::clamp(TruncToInt32(0.001 * e.shapeLevel), 0, 18));
    const std::int32_t variants = e.variantCounts[table];
    e.variantIndex =
        static_cast<std::int16_t>(std::clamp(RoundToInt(0.001 * e.variantLevel), 0, variants - 1));
    // The growth value is register 10, the turns the rules drive, in thousandths: its whole
    // range 0..32 spreads over the gradient's columns, gradientStep thousandths a column.
    const double growthValue = e.Register(10);
    // For example, growth 7500 with a gradientStep of 2000 gives g 3.75 and, with gradient
    // colouring on, a fraction of 0.75. A step of 0 gives g 0.
    const double g = e.gradientStep != 0.0 ? growthValue / e.gradientStep : 0.0;
    double fraction = 0.0;
    if (e.curves[CurveGradientSwitch].get()[0] == 1.0f) fraction = g - std::trunc(g);
    // The growth range is tracked in whole units across the bot; mode 0 resets it to ±999999.
    e.minGrowth = std::min(e.minGrowth, TruncToInt32(0.001 * growthValue));
    e.maxGrowth = std::max(e.maxGrowth, TruncToInt32(0.001 * growthValue));
    // The column is clamped to w - 2, so that PartStepColour can also sample column c + 1.
    e.gradientColumn = static_cast<std::int16_t>(std::clamp(
        TruncToInt32((g + e.rangeOffset) * e.rangeScale), 0, std::max(e.previewWidth - 2, 0)));
    // A level outside the valid range snaps to its chosen code times 1000, so that the next step
    // starts from a valid level.
    if (e.shapeLevel < 1.0 || e.shapeLevel > (e.shapeCodeCount - 1) * 1000.0)
        e.shapeLevel = 1000.0 * e.shapeCode;
    if (e.variantLevel < 1.0 || e.variantLevel > (variants - 1) * 1000.0)
        e.variantLevel = 1000.0 * e.variantIndex;
    return fraction;
}

// The colour comes, in order of preference, from the gradient, from a blend of records A and B
// along the column, or from one whole record. Serial colouring may then replace it.
std::uint32_t PartStepColour(SproutlingEngine& e, double fraction) {
    std::array<std::uint8_t, 4> colour{};
    const std::int32_t w = e.previewWidth;
    const std::int32_t h = e.previewHeight;
    // A picture under two pixels wide or without rows has no column pair to sample.
    const bool gradient = e.previewPixels && w >= 2 && h >= 1;
    if (e.curves[CurveGradientSwitch].get()[0] == 1.0f && gradient) {
        const std::int32_t c = e.gradientColumn;
        const std::int32_t p1 = SamplePixel(c, w, h);
        const std::int32_t p2 = SamplePixel(c + 1, w, h);
        for (int k = 0; k < 3; ++k) {
            // The three channel bytes are reversed between pixel and record. fraction weights the
            // sample from column c + 1, so a fraction of 0.75 gives a three-quarter share to p2.
            colour[2 - k] = static_cast<std::uint8_t>(TruncToInt32(
                PixelByte(e, p2, k) * fraction + PixelByte(e, p1, k) * (1.0 - fraction)));
        }
    } else if ((ModeWord(e) & ModeBitOwnColour) == 0) {
        // For example, column 3 in a preview 8 pixels wide gives r = 0.5, the midpoint of A and B.
        // Byte 3 stays 0 on this path.
        const double r =
            w > 2 ? std::min(static_cast<double>(e.gradientColumn) / (w - 2), 1.0) : 0.0;
        for (int k = 0; k < 3; ++k) {
            colour[k] = static_cast<std::uint8_t>(TruncToInt32(
                ColourByte(e.partRecordA, k) * (1.0 - r) + ColourByte(e.partRecordB, k) * r));
        }
    } else {
        // A positive shape level picks record B and any other level picks record A, with all four
        // bytes copied.
        const std::uint8_t* from = 0.001 * e.shapeLevel > 0.0 ? e.partRecordB : e.partRecordA;
        for (int k = 0; k < 4; ++k) colour[k] = ColourByte(from, k);
    }
    if (e.serialColours != 0 && e.previewPixels) {
        // Serial colouring takes one of the first 36 preview pixels by seed serial. It applies
        // only when the preview holds that pixel, reverses the bytes and clears byte 3.
        const std::int32_t i = std::clamp(e.SeedSerial() % 36, 0, 35);
        if (i < w * h) {
            for (int k = 0; k < 3; ++k) colour[k] = PixelByte(e, i, 2 - k);
            colour[3] = 0;
        }
    }
    // The bytes are packed little-endian, so colour[0] becomes the low byte of the word.
    return LoadU32LE(colour.data());
}

void FillPartStepRecord(SproutlingEngine& e, std::uint8_t* record, std::uint32_t colour) {
    // The parameter count is capped at the part-dimension capacity, so partDims is read only
    // within it.
    const std::int32_t count = std::min<std::int32_t>(e.partDimCount, EnginePartDimCapacity);
    // Only the extension length field is taken from record A, when keepExtension is set; the
    // extension bytes themselves are not written here.
    const std::uint32_t extension = e.keepExtension != 0 && e.partRecordA != nullptr
                                        ? LoadU32LE(e.partRecordA + PartRecordExtensionBytesOffset)
                                        : 0;
    StoreU32LE(record + PartRecordShapeTypeOffset, e.partShapeType);
    StoreU32LE(record + PartRecordExtensionBytesOffset, extension);
    StoreI32LE(record + PartRecordParamCountOffset, count);
    const bool serialId = (ModeWord(e) & ModeBitSerialId) != 0;
    // StartBranches and PartSerial cap serials at INT32_MAX - 0x8000, so adding 0x8000 still fits.
    StoreU32LE(record + PartRecordPartIdOffset,
               serialId ? static_cast<std::uint32_t>(e.PartSerial()) + 0x8000u : 0u);
    StoreU32LE(record + PartRecordColourOffset, colour);
    StoreU32LE(record + PartRecordTextureRefOffset, 0);
    for (std::int32_t k = 0; k < count; ++k) PartRecordSetParam(record, k, e.partDims[k]);
    PartRecordSetPosition(record, Vec3{e.partPosition.x, e.partPosition.y, e.partPosition.z});
    PartRecordSetRotation(record, Vec3{e.partRotation.x, e.partRotation.y, e.partRotation.z});
}

namespace {

// The transition source for point p: the first bot record of the copied block for the first
// point of a pass, else the record after the previous source.
std::uint8_t* NextTransitionSource(SproutlingEngine& e, std::int32_t p) {
    if (e.altPartBlock == nullptr) return nullptr;
    std::uint8_t* record = nullptr;
    // The first point of a pass, or a source offset of 0, starts from the record at seedCount,
    // which is the first record after the seed parts.
    if (p <= 0 || e.transitionSource == 0) {
        record = e.PartRecordAt(std::max(e.seedCount, 0), 1);
    } else {
        // The record after the previous source, or past the copied records the first again.
        record = RecordAfter(e, e.altPartBlock + e.transitionSource);
        if (record == nullptr) record = e.PartRecordAt(std::max(e.seedCount, 0), 1);
    }
    // The source is kept as an offset into the copied block, and 0 marks that none is held yet.
    e.transitionSource =
        record != nullptr ? static_cast<std::uint32_t>(record - e.altPartBlock) : 0;
    return record;
}

void FillMorphRecord(SproutlingEngine& e, std::uint8_t* record, std::int32_t p, std::int32_t kind) {
    // The source advances on every call, even when no blend follows, so it stays in step with p.
    std::uint8_t* source = NextTransitionSource(e, p);
    // Blending applies only during a transition (counter at least 1), after StartMorphTransition
    // has loaded the points, and for morph kinds of 1 or more.
    const bool applies = e.growthCounter >= 1 && e.pointsReady != 0 && kind >= 1;
    if (!applies) {
        // Otherwise, for steps past the previous limit, the record is refilled from the stored
        // record at seedCount + p.
        if (e.growthStep > 0 && e.growthCounter > 0 && e.prevGrowthStepLimit < e.growthStep) {
            const std::uint8_t* old = e.PartRecordAt(e.seedCount + p, 0);
            // A missing record, or one with more parameters than the part-dimension capacity,
            // leaves the record as FillPartStepRecord wrote it.
            if (old == nullptr ||
                PartRecordParamCount(old) > static_cast<std::int32_t>(EnginePartDimCapacity)) {
                return;
            }
            const Vec3 rotation = PartRecordRotation(old);
            e.partRotation = Vec3f{static_cast<float>(rotation.x), static_cast<float>(rotation.y),
                                   static_cast<float>(rotation.z)};
            PartRecordSetPosition(record, PartRecordPosition(old));
            PartRecordSetRotation(record, rotation);
            for (const std::uint32_t offset :
                 {PartRecordShapeTypeOffset, PartRecordParamCountOffset, PartRecordPartIdOffset,
                  PartRecordColourOffset}) {
                // The four 4-byte fields are copied raw; the extension and texture fields keep the
                // values FillPartStepRecord set.
                std::memcpy(record + offset, old + offset, 4);
            }
            for (std::int32_t k = 0; k < PartRecordParamCount(old); ++k) {
                PartRecordSetParam(record, k, PartRecordParam(old, k));
            }
        }
        return;
    }
    if (source == nullptr) return;
    const std::int32_t length = MorphEntry(e.morphLengths, e, e.morphIndex);
    // The new colour's share is 8 / length, capped at 1. For example, length 40 gives 0.2, so 20%
    // new and 80% source. A length of 8 or less, or of 0 or below, keeps the new colour entirely.
    const double a = length > 0 ? std::min(8.0 / length, 1.0) : 1.0;
    for (int k = 0; k < 3; ++k) {
        const double blended = std::min(255.0, record[PartRecordColourOffset + k] * a +
                                                   source[PartRecordColourOffset + k] * (1.0 - a));
        const auto byte = static_cast<std::uint8_t>(TruncToInt32(blended));
        record[PartRecordColourOffset + k] = byte;
        // The blended byte is written back into the source as well, so the next pass blends from
        // it.
        source[PartRecordColourOffset + k] = byte;
    }
    // For example, a first colour byte of 128 gives 0.5.
    e.pullValue = record[PartRecordColourOffset] / 256.0f;
    if (!ModeBit7(e)) {
        // Parameters are blended only over the shorter of the two parameter lists.
        const std::int32_t common =
            std::min(PartRecordParamCount(record), PartRecordParamCount(source));
        for (std::int32_t k = 0; k < common; ++k) {
            PartRecordSetParam(record, k,
                               static_cast<float>(PartRecordParam(record, k) * e.paramBlend +
                                                  PartRecordParam(source, k) * e.paramBlendRest));
        }
    }
}

}  // namespace

std::int32_t SproutlingEngine::SeedSerial() const {
    // The number of seed points is capped at INT32_MAX.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(seedPoints.Count(), INT32_MAX));
}

std::int32_t SproutlingEngine::PartSerial() const {
    // The copy index is held within the copy range, so every copy gets its own serial starting at
    // branchSerial.
    const std::int32_t copy = std::clamp<std::int32_t>(copyIndex, 0, std::max(copyCount - 1, 0));
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{branchSerial} + copy, INT32_MAX - 0x8000));
}

void SproutlingEngine::StartBranches() {
    // This reserves one serial per copy. For example, idCounter 10 with three copies gives
    // branchSerial 11 and leaves idCounter at 13, for copies 11, 12 and 13.
    const std::int64_t copies = std::max<std::int32_t>(copyCount, 1);
    const std::int64_t first = std::int64_t{idCounter} + 1;
    // The counter stops where a serial + 32768 would leave 32 bits.
    const std::int64_t most = INT32_MAX - 0x8000;
    branchSerial = static_cast<std::int32_t>(std::min(first, most));
    idCounter = static_cast<std::int32_t>(std::min(first + copies - 1, most));
}

void SproutlingEngine::SizePointTables(std::int32_t points) {
    // The tables only grow. Old contents are copied up to the old capacity, and entries past it
    // are not set here.
    if (points <= pointCapacity) return;
    const auto n = static_cast<std::uint32_t>(points);
    const auto had = static_cast<std::size_t>(pointCapacity);
    const auto grow = [had, n](auto& table) {
        using T = std::remove_reference_t<decltype(*table.get())>;
        auto bigger = PrivateAllocBlock<T>(n);
        if (table) std::copy_n(table.get(), had, bigger.get());
        table = std::move(bigger);
    };
    grow(morphPoints);
    grow(velocities);
    grow(anchors);
    // The spring tables are always reallocated on growth, copying the smaller of springCount and
    // the old points' share.
    auto springsVel = PrivateAllocBlock<double>(n * SpringSlotsPerPoint);
    auto springsPos = PrivateAllocBlock<double>(n * SpringSlotsPerPoint);
    if (springVel)
        std::copy_n(springVel.get(), std::min<std::size_t>(springCount, had * SpringSlotsPerPoint),
                    springsVel.get());
    if (springPos)
        std::copy_n(springPos.get(), std::min<std::size_t>(springCount, had * SpringSlotsPerPoint),
                    springsPos.get());
    springVel = std::move(springsVel);
    springPos = std::move(springsPos);
    springCount = n * SpringSlotsPerPoint;
    // The direction, orientation and last rotation and position tables start at their fixed
    // size and grow with a longer chain.
    if (n > partTableCount) {
        auto directions = PrivateAllocBlock<Vec3>(n);
        auto orientations = PrivateAllocBlock<Matrix3>(n);
        auto rotations = PrivateAllocBlock<std::uint8_t>(n * 12);
        auto positions = PrivateAllocBlock<std::uint8_t>(n * 12);
        std::copy_n(partDirections.get(), partTableCount, directions.get());
        std::copy_n(partOrientations.get(), partTableCount, orientations.get());
        std::copy_n(workBufferA.get(), partTableCount * 12, rotations.get());
        std::copy_n(workBufferB.get(), partTableCount * 12, positions.get());
        partDirections = std::move(directions);
        partOrientations = std::move(orientations);
        workBufferA = std::move(rotations);
        workBufferB = std::move(positions);
        partTableCount = n;
    }
    // The capacity is recorded last, since the copies above use the old value.
    pointCapacity = points;
}

void SproutlingEngine::StartMorphTransition() {
    SproutlingEngine& e = *this;
    // The morph rate and values are refreshed on every call; the switch to the next morph happens
    // only once the frame check below passes.
    e.requestedStartStep = e.startStep;
    // The very first transition (counter 0) does not advance the morph index.
    const std::int32_t advance = e.growthCounter != 0 ? 1 : 0;
    const std::int32_t m = e.morphIndex;
    const std::int32_t kind = MorphEntry(e.morphKinds, e, m);
    // heldPoints is 1 when a kind-2 morph is followed by a kind-1 morph, which extends the wait by
    // one frame.
    const std::int32_t heldPoints = kind == 2 && MorphEntry(e.morphKinds, e, m + advance) == 1;
    if (kind > 0 && e.hitCounts) {
        // The hit counts are cleared for copies × steps + 2 counters, capped at the capacity.
        const std::int32_t n = std::min(e.copyCount * e.stepsPerCopy + 2, e.hitCountCapacity);
        std::fill_n(e.hitCounts.get(), std::max(n, 0), 0);
    }
    // The blend of the morph values into the previous morph's over the first tenth.
    const double lengthNow = MorphEntry(e.morphLengths, e, 0);
    // For example, column 4 = 2 and a length of 42 give (20 + 1) / 42 = 0.5. A zero length gives
    // 0.
    const double f = lengthNow != 0.0 ? (MorphColumn(e, m, 4) * 10.0 + 1.0) / lengthNow : 0.0;
    e.morphRate = static_cast<float>(f);
    std::array<double, 5> values{MorphColumn(e, m, 1), MorphColumn(e, m, 2), MorphColumn(e, m, 3),
                                 MorphColumn(e, m, 6), MorphColumn(e, m, 11)};
    if (m > 0) {
        const double length = MorphEntry(e.morphLengths, e, m);
        // w ramps from 0 to 1 over the first tenth of the morph. For example, length 100 at frame
        // 5 gives 0.5.
        const double w = length != 0.0 ? std::clamp(e.morphFrame / (length * 0.1), 0.0, 1.0) : 1.0;
        const double lengthBefore = MorphEntry(e.morphLengths, e, m - 1);
        const double before =
            lengthBefore != 0.0 ? (MorphColumn(e, m - 1, 4) * 10.0 + 1.0) / lengthBefore : 0.0;
        e.morphRate = static_cast<float>(before * (1.0 - w) + w * f);
        const std::array<std::int32_t, 5> columns{1, 2, 3, 6, 11};
        for (std::size_t k = 0; k < values.size(); ++k) {
            values[k] = values[k] * w + MorphColumn(e, m - 1, columns[k]) * (1.0 - w);
        }
    }
    e.morphValue1 = static_cast<float>(values[0]);
    e.morphValue2 = static_cast<float>(values[1]);
    e.morphValue3 = static_cast<float>(values[2]);
    e.morphValue6 = static_cast<float>(values[3]);
    e.morphValue11 = static_cast<float>(values[4]);

    // Until the frame reaches the morph length plus any held frame, the call ends here. The first
    // transition proceeds at once.
    if (e.morphFrame != MorphEntry(e.morphLengths, e, m) + heldPoints && e.growthCounter != 0) {
        return;
    }
    const std::int32_t next = m + advance;
    // morphColumn is pointed at the 12 columns of the next morph.
    for (std::int32_t c = 0; c < 12; ++c) e.morphColumn[c] = 12 * next + c;
    // The point tables are resized for the full chain and the part block is copied, before the
    // points are loaded from it below.
    e.pointCount = e.copyCount * e.stepsPerCopy;
    e.SizePointTables(e.pointCount + 2);
    CopyPartBlock(e);
    const std::uint32_t nextRow = MorphRow(e, next + 1);
    // A next row of 0 copies element 0 of each curve onto itself, leaving it unchanged.
    for (std::uint32_t i = 0; i < EngineCurveCount; ++i) {
        e.curves[i].get()[0] = e.curves[i].get()[nextRow];
    }
    TakeMorphGradient(e, next + 1);
    e.refreshStep = 32;
    const std::uint32_t rowNow = MorphRow(e, next);
    // Records are stored only when curve 6 is nonzero and the current morph has a valid row.
    if (TruncToInt32(e.curves[CurveStoreSwitch].get()[0]) != 0 && rowNow != 0) {
        e.lastRowValue = static_cast<std::int32_t>(rowNow) - 1;
        if (!ModeBit7(e)) {
            // The pair of source records, copied so that their stored form is kept apart.
            std::uint8_t* copies[2] = {e.bufC1000.get(), e.bufD1000.get()};
            const std::uint8_t* sources[2] = {e.stateRecordA.get(), e.stateRecordB.get()};
            for (std::int32_t which = 0; which < 2; ++which) {
                const std::int32_t n = std::max(PartRecordParamCount(sources[which]), 0);
                const std::uint64_t bytes =
                    PartRecordFixedBytes + 4ull * static_cast<std::uint64_t>(n) +
                    LoadU32LE(sources[which] + PartRecordExtensionBytesOffset);
                // A record larger than the state buffer is skipped.
                if (bytes > EngineStateRecordBytes) continue;
                std::memcpy(copies[which], sources[which], static_cast<std::size_t>(bytes));
                e.StoreStateRecord(copies[which], which);
            }
        }
    }
    // pointsReady lets TransitionFractions, FillMorphRecord and MoveMorphPoint act on later calls.
    e.pointsReady = 1;

    const std::int32_t firstBot = std::max(e.seedCount, 0);
    if (kind == 1) {
        // A kind-1 morph restarts the point list after copyCount × limit - 1 points and copies the
        // next row into row 0 of every parameter table.
        LoadMorphPoints(e, firstBot, e.copyCount * e.growthStepLimit - 1);
        e.morphFrame = 0;
        e.morphIndex += advance;
        const std::uint32_t row = MorphRow(e, e.morphIndex + 1);
        if (row != 0) {
            for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
                std::memcpy(&e.Param(t, 0, 0), &e.Param(t, row, 0),
                            EngineParamColumnCount * sizeof(float));
            }
        }
        e.frameState = 4;
    } else if (kind == 2) {
        LoadMorphPoints(e, firstBot, 0);
        e.morphFrame = 0;
        e.morphIndex += advance;
        // Row starts are 22 entries per row; element 0 of row 0 of Bt takes the next row's first
        // value.
        e.rowStartCurrent = static_cast<std::int32_t>(22 * MorphRow(e, e.morphIndex));
        e.rowStartNext = static_cast<std::int32_t>(22 * MorphRow(e, e.morphIndex + 1));
        e.Param(TableBt, 0, 0) = e.paramTables[TableBt].get()[e.rowStartNext];
        e.frameState = 4;
        const double now = MorphColumn(e, e.morphIndex, 0);
        // The springs are reset when a point is held, when column 0 changes from the previous
        // morph, or when column 0 is positive.
        if (heldPoints != 0 || now != MorphColumn(e, e.morphIndex - 1, 0) || now > 0.0) {
            ResetSpringState(e, static_cast<std::uint32_t>(e.rowStartCurrent / 22));
        }
    }
}

// Returns -3 when growth reports -3000, -1 when the step is past the limit, and otherwise
// growthStep.
std::int32_t SproutlingEngine::UpdateBot(std::uint8_t* record, std::int16_t mode,
                                         std::uint8_t flagA, std::uint8_t flagB,
                                         std::int32_t seedArg, std::int32_t argF, std::int32_t argG,
                                         std::int32_t argH) {
    // Entry.
    if (pendingShapeCount > 0) shapeCodeCount = static_cast<std::uint16_t>(pendingShapeCount);
    // The draw state is cleared on every call.
    drawStateWords = {};
    drawStateFlag = 0;
    drawCountdown = 0;
    seedLimit = 0;
    updateMode = mode;
    std::int32_t localSeed = 0;
    // A seedArg of -1 sets the seed limit one past the current serial and sets localSeed, which
    // skips mirroring and clears the countdown after placement.
    if (seedArg == -1) {
        seedLimit = SeedSerial() + 1;
        localSeed = 2;
    }
    // Mode 0 starts a bot: copy 0, a reset growth range and fresh serials.
    if (mode == 0) {
        copyIndex = 0;
        copyCountdown = 0;
        minGrowth = 999999;
        maxGrowth = -999999;
        StartBranches();
        // Without a chain a bot's hit counts start at the parts made before it.
        if (morphStage == 0) requestedStartStep = SeedSerial();
        if (morphStage == 0 || requestedStartStep < 0) startStep = requestedStartStep;
    }
    if (morphStage == 0) stepsPerCopy = 0;

    // The first call of a bot sizes its counters.
    if (growthCounter == 0 && growthStep == 0) {
        pointsReady = 0;
        stepsPerCopy = 0;
        morphTotal = 0;
        morphCount = 0;
        morphStartIndex = 0;
        if (morphStage == 0) {
            // Without a chain, the hit counts are sized from FreqVa.
            SizeHitCounts(*this, HitCountWanted(*this));
        } else {
            startStep = requestedStartStep;
            // This counts the morphs until the first invalid row. stepsPerCopy is the largest
            // FreqVa column 1 value in thousandths; rows of 5000 and 8000 give 8. morphTotal sums
            // the lengths of every morph but the last.
            for (std::int32_t m = 0; m < morphCapacity && MorphRow(*this, m) != 0; ++m) {
                ++morphCount;
                const double steps = std::trunc(0.001 * Param(TableFreqVa, MorphRow(*this, m), 1));
                stepsPerCopy = std::max(
                    stepsPerCopy, TruncToInt32(std::clamp(steps, 0.0, double{StepsPerCopyMax})));
                if (MorphRow(*this, m + 1) != 0) morphTotal += MorphEntry(morphLengths, *this, m);
            }
            pointCount = copyCount * stepsPerCopy;
            SizePointTables(pointCount + 2);
            // morphColumn starts at morph 0's columns 0 to 11.
            for (std::int32_t c = 0; c < 12; ++c) morphColumn[c] = c;
            const double length = MorphEntry(morphLengths, *this, 0);
            morphRate = static_cast<float>(
                length != 0.0 ? (MorphColumn(*this, 0, 4) * 10.0 + 1.0) / length : 0.0);
            morphValue1 = static_cast<float>(MorphColumn(*this, 0, 1));
            morphValue2 = static_cast<float>(MorphColumn(*this, 0, 2));
            morphValue3 = static_cast<float>(MorphColumn(*this, 0, 3));
            morphValue6 = static_cast<float>(MorphColumn(*this, 0, 6));
            morphValue11 = static_cast<float>(MorphColumn(*this, 0, 11));
            // Within a chain there is one hit counter per point.
            SizeHitCounts(*this, pointCount);
        }
    }

    // The random phase, once per step (not per copy).
    if (updateMode == 0) drawPending = 0;
    // The phase lies in [0, 1) and is drawn only when the countdown left by the previous call is
    // 0.
    if (copyCountdown == 0) randomPhase = static_cast<float>(CrtRand() % 32768) / 32768.0f;

    if (updateMode == 0) {
        if (morphStage == 0) stepsPerCopy = 0;
        // For example, serial 4 gives 5000 and a seedCount of 4.
        const std::int32_t s = std::max(1000 * (SeedSerial() + 1), 1000);
        seedSizeWord = s;
        seedSizeValue = s;
        seedCount = s / 1000 - 1;
        const bool userRecords = ModeBit7(*this) && !userPartRecords.empty();
        if (userRecords && (copyIndex < 1 || mirrorOn == 0) && morphStage == 0) lastHitValue = 0;
        // growthStepLimit only grows; the previous value is kept for FillMorphRecord.
        if (stepsPerCopy > 0) {
            prevGrowthStepLimit = growthStepLimit;
            growthStepLimit = std::max(growthStepLimit, stepsPerCopy);
        }
        if (morphStage == 0 && userRecords) SizeHitCounts(*this, HitCountWanted(*this));
    }

    GrowBot(mode == 0 ? 0 : 1, flagA, argF, argG, static_cast<std::uint32_t>(argH), flagB);
    // The -3000 result ends the call before any placement.
    if (generationResult == -3000.0) return -3;
    // The comparison is made in single precision.
    if (static_cast<float>(generationResult) == 0.0f) firstGrowth = 0;

    if (growthStepLimit < growthStep && growthStepLimit > 0 && morphStage != 0 &&
        growthCounter < morphTotal - 1) {
        StartMorphTransition();
    }
    // Copies are placed only while the step is within the limit.
    if (growthStepLimit >= growthStep) PlaceCopy(*this, localSeed);
    if (localSeed != 0) copyCountdown = 0;

    // On the first step of a chain with a positive column 0, velocities and anchors are zeroed and
    // the springs are reset.
    if (morphStage != 0 && growthCounter == 0 && growthStep == 1 &&
        MorphColumn(*this, morphIndex, 0) > 0.0) {
        pointCount = copyCount * stepsPerCopy;
        SizePointTables(pointCount + 2);
        std::fill_n(velocities.get(), pointCapacity, Vec3{});
        std::fill_n(anchors.get(), pointCapacity, Vec3{});
        ResetSpringState(*this, static_cast<std::uint32_t>(rowStartCurrent / 22));
    }

    std::int32_t p = 0;
    if (morphStage != 0) {
        p = PointOfPart(*this);
        pointIndex = p;
        // The fractions are computed only during a transition, after the points have been loaded.
        if (growthCounter > 0 && pointsReady != 0) TransitionFractions(*this, p);
    }

    // Past the limit no part is made and the record is left untouched.
    if (growthStep > growthStepLimit) return -1;

    // Shape and variant codes, the gradient column and the growth range.
    const double fraction = TakeShapeCodes(*this);
    const std::int32_t kind = morphStage != 0 ? MorphEntry(morphKinds, *this, morphIndex) : 0;

    // Part creation.
    if (copyIndex > 0 && mirrorOn != 0 && modeBits != 1)
        PrepareSeedPoint(flagA, flagB, nullptr, 0, 0);
    // The hit index is the parts made since startStep, clamped to 0 through hitCountSize. For
    // example, serial 30 with startStep 25 gives 5.
    std::int32_t h = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{SeedSerial()} - startStep, 0, std::max(hitCountSize, 0)));
    // The comparison is unsigned: a negative budget is never below h.
    const std::int64_t budget = std::int64_t{copyCount} * growthStepLimit;
    // An index beyond copies × limit is recorded as an overflow and falls back to slot 0.
    if (budget >= 0 && budget < h) {
        overflowState = 2;
        overflowValue = h;
        h = 0;
    }
    // The level is passed as a truncated code k and the variant level as a value in thousandths.
    const auto k = static_cast<std::int16_t>(TruncToInt32(0.001 * shapeLevel));
    const auto x = static_cast<float>(0.001 * variantLevel);
    const std::array<float, 3> signs = mirrorSigns;
    if ((userPartRecords.empty() && (recordLists.empty() || morphStage == 0)) || !ModeBit7(*this)) {
        // When preparation fails, the level range is scanned and preparation is tried once more
        // with kind -2.
        if (!PreparePart(k, x, signs, kind)) {
            ScanLevelRange(k, signs);
            PreparePart(k, x, signs, -2);
        }
    } else {
        if (hitCounts && h < hitCountCapacity) {
            // The count is read before any increment, only for copy 0 or without mirroring; it is
            // increased only outside a chain.
            if (copyIndex < 1 || mirrorOn == 0) lastHitValue = hitCounts.get()[h];
            if (morphStage == 0) hitCounts.get()[h] += 1;
        }
        PreparePart(k, x, signs, kind);
    }
    // A mode of -10 or below ends after preparation without filling the record.
    if (mode <= -10) return growthStep;
    if (modeBits != 1) RecordSeedPoint();

    // Colour and the record.
    FillPartStepRecord(*this, record, PartStepColour(*this, fraction));
    // Inside a chain the record is then blended with its transition source, and the point is moved
    // during a transition.
    if (morphStage != 0) {
        FillMorphRecord(*this, record, p, kind);
        if (growthCounter > 0 && pointsReady != 0) MoveMorphPoint(record, p, kind);
    }
    // The kept copy of the record is cut off at the buffer size.
    const std::uint64_t bytes = PartRecordBytes(record);
    std::memcpy(lastRecord.get(), record,
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes, EngineRecordBufferBytes)));
    return growthStep;
}
