// The engine's seed points: the point of a scene object's part, and the point every grown
// part leaves behind. PrepareSeedPoint runs before a part is made and chooses the earlier
// point it hangs on (its anchor) and the end of the span it closes; RecordSeedPoint appends
// the point once the part is made.

#include "bots/sproutling_engine.h"
#include "core/float_convert.h"
#include "core/scalar_maths.h"
#include "geometry/part_record.h"

#include <algorithm>

namespace {

// The level and codes of a point made from a scene object's part: variant 11 of shape 13.
constexpr std::uint16_t ObjectVariantCode = 11;
constexpr std::uint16_t ObjectShapeCode = 13;
constexpr double ObjectVariantLevel = 11000.0;

// An index field of a seed point; a negative index (a span before the first point) is 0.
std::uint32_t IndexField(std::int64_t value) {
    // Clamps into 0..UINT32_MAX before narrowing, so -3 becomes 0 and a value past 32 bits becomes
    // UINT32_MAX instead of wrapping.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, UINT32_MAX));
}

}  // namespace

std::uint16_t SproutlingEngine::CurrentShapeCode() const {
    // With shapeCodeCount 0 the upper bound stays 0 rather than -1, which keeps clamp's low bound
    // at or below its high bound. Example with 14 codes: shapeLevel 4600 rounds to 5, and 20000
    // gives 20, clamped to 13.
    const std::int32_t last = std::max<std::int32_t>(shapeCodeCount - 1, 0);
    return static_cast<std::uint16_t>(std::clamp(RoundToInt(shapeLevel / 1000.0), 0, last));
}

std::uint16_t SproutlingEngine::CurrentVariantCode() const {
    // Rounds to the nearest variant. At 0 or below, the code is 0 and the shape is not looked at.
    const std::int32_t nearest = RoundToInt(variantLevel / 1000.0);
    if (nearest <= 0) return 0;
    // The shape is truncated here, not rounded as in CurrentShapeCode, and clamped to 0..18 so it
    // always indexes variantCounts. Example: variantLevel 30400 gives 30, and shapeLevel 4600
    // gives shape 4, which has 12 variants, so the code is min(30, 11) = 11.
    const auto code = static_cast<std::size_t>(std::clamp(
        TruncToInt32(shapeLevel / 1000.0), 0, static_cast<std::int32_t>(EngineShapeCodeLimit) - 1));
    const std::int32_t last = std::max<std::int32_t>(variantCounts[code] - 1, 0);
    return static_cast<std::uint16_t>(std::min(nearest, last));
}

std::uint8_t SproutlingEngine::CurrentRegisterTenCode() const {
    // Truncates toward zero: register 10 at 12500 gives code 12.
    return static_cast<std::uint8_t>(TruncToInt32(registers[10] / 1000.0));
}

// Sets the same values MakeSeedPoint writes into its record, so the engine's registers and the
// point agree. shapeLevel and register 10 are left as they are.
void SproutlingEngine::TakeObjectSeedState(const std::uint8_t* part) {
    registers[1] = 0.0;
    registers[3] = 0.0;
    registers[5] = 0.0;
    registers[6] = 0.0;
    headingA = 0.0;
    headingB = 0.0;
    variantCode = ObjectVariantCode;
    variantLevel = ObjectVariantLevel;
    seedPos = PartRecordPosition(part);
}

SeedPoint& SproutlingEngine::MakeSeedPoint(SeedPoint& out, const std::uint8_t* part) {
    TakeObjectSeedState(part);

    // Resetting out leaves partParamCount, state, both indices, the register-ten code and flags at
    // zero. The zero state matches the registers TakeObjectSeedState has just cleared.
    out = SeedPoint{};
    out.x = static_cast<float>(seedPos.x);
    out.y = static_cast<float>(seedPos.y);
    out.z = static_cast<float>(seedPos.z);
    out.variantCode = ObjectVariantCode;
    out.shapeCode = ObjectShapeCode;
    out.variantLevel = static_cast<std::uint16_t>(ObjectVariantLevel);
    return out;
}

void SproutlingEngine::PrepareSeedPoint(std::uint32_t /*ignored*/, std::uint8_t closeNow,
                                        const std::uint8_t* part, std::uint32_t flagsIn,
                                        std::int32_t stepOffset) {
    // n is the number of points held, q the number added since the growth started, and k the
    // number of mirror copies.
    const std::int64_t n = seedPoints.Count();
    const std::int64_t q = n - pointCountAtStart;
    const std::int64_t k = copyCount;

    // Step and copy number: stepOffset 1 stands for the last mirror copy.
    const std::int64_t step = static_cast<std::int64_t>(growthStep) + stepOffset;
    const std::int64_t c = stepOffset == 1 ? k - 1 : copyCountdown;

    // These codes and flags are set before the seedMode test, so variantCode is refreshed on every
    // call.
    prepFlagB = 0;
    prepFlagA = 1;
    variantCode = CurrentVariantCode();
    std::uint16_t shape = CurrentShapeCode();
    std::uint8_t registerTen = CurrentRegisterTenCode();
    std::uint8_t markFlag = anchorMarkFlag != 0 ? SeedFlagAnchored : 0;
    // Any other mode returns with pendingSeed unchanged from the previous preparation.
    if (seedMode != 1) return;

    // Placement flags and the link candidate from the clock.
    std::uint8_t flags = static_cast<std::uint8_t>(placementFlagsDefault);
    if (headerCode == 2) flags |= 2;
    // The clock counts in thousandths from 1000: clockValue 6000 gives link 5. Values below 1000
    // give 0 or less, and a negative link is clamped to 0 further down.
    const std::int64_t clockLink = TruncToInt32((clockValue - 1000.0) / 1000.0);
    std::int64_t link = clockLink;

    // Anchor candidate.
    if (replayMode != 0) {
        // During a replay, the first new point links to pointCountAtStart and later ones to
        // replayFrame - 1.
        link = q == 0 ? pointCountAtStart : static_cast<std::int64_t>(replayFrame) - 1;
        if (q > k && !(symmetryBase > 0 && closeSpan == 0)) link = symmetryBase;
    }
    // modeBits 0 overrides the replay choice, and useAltClock then overrides both.
    if (modeBits == 0) link = clockLink;
    if (useAltClock != 0) link = TruncToInt32((altClock - 1000.0) / 1000.0);
    const bool mirrored = mirrorOn != 0 && symmetryMask != 0;
    if (!(replayMode != 0 && step <= 1)) {
        if ((symmetryBase * 1000.0 < clockValue || replayMode == 0) && mirrored) {
            // Stretches the link's distance from symmetryBase by the copy count, since each step
            // leaves k points. Example: symmetryBase 10, link 13, k 2 gives 3 * 2 + 10 = 16,
            // clamped to 0..n.
            link = ClampToRange((link - symmetryBase) * k + symmetryBase, 0, n);
        }
    }
    if (mirrored && shapeMode == 3) {
        // Applies to a copy other than the last, once a full round of copies exists. A closing
        // step after the first shifts the link by k - c - 1 and reuses the flags saved earlier;
        // any other step saves its flags for those copies.
        if (c < k - 1 && q > k - 1) {
            if (closeSpan != 0 && step > 1) {
                link = link + (k - c) - 1;
                flags = static_cast<std::uint8_t>(savedFlags);
            } else {
                if (closeSpan != 0) flags |= SeedFlagClosesSpan;
                savedFlags = flags;
            }
        }
    } else if (closeSpan != 0) {
        flags |= SeedFlagClosesSpan;
    }

    // Span state.
    if (q < k - 1 || q == 0) {
        flags |= SeedFlagClosesSpan;
        closeSpan = 1;
    }
    // Until k points exist, the point links to n, the index it takes when appended, with no flags.
    // This overrides everything chosen above.
    if (q < k) {
        link = n;
        flags = 0;
        closeSpan = 0;
    }
    // Without mirroring, the first point of the growth is marked anchored and sets closeSpan,
    // which the next line turns into the closes-span flag.
    if (q < 1 && !mirrored) {
        markFlag = SeedFlagAnchored;
        closeSpan = 1;
    }
    if (closeSpan != 0) flags |= SeedFlagClosesSpan;
    link = ClampToRange(link, 0, n);
    // A forced close also records the current point count in closeCount.
    if (closeNow != 0 || forceClose != 0) {
        flags |= SeedFlagClosesSpan;
        closeCount = static_cast<std::int32_t>(n);
        closeSpan = 1;
    }

    // A point that starts from a scene object's part takes the object's level and position.
    if (part != nullptr) {
        // A point started from a scene object's part is a root: link 0, no flags, and the part's
        // parameter count.
        pendingSeed.partParamCount = static_cast<std::uint16_t>(PartRecordParamCount(part));
        TakeObjectSeedState(part);
        shape = ObjectShapeCode;
        registerTen = 0;
        flags = 0;
        link = 0;
        // Without bit 7 of flagsIn, y and z of the position TakeObjectSeedState just took from the
        // part are negated.
        if ((flagsIn & 0x80u) == 0) {
            seedPos.y = -seedPos.y;
            seedPos.z = -seedPos.z;
        }
    } else {
        pendingSeed.partParamCount = 0;
    }

    // Anchor choice, by counting or by anchoring on an earlier point.
    if (step == 1) anchorCount = 0;
    anchorState = 0;
    // Offset of copy c from the round's base. Example with k 3: copy 0 gives 2, and the last copy,
    // c 2, gives 0.
    const std::int64_t copyShift = k > 1 ? k - c - 1 : 0;
    const bool lastCopy = k == 1 || c == k - 1;
    const bool closes = (flags & SeedFlagClosesSpan) != 0;
    std::int64_t linkIndex = 0;
    // Anchors by counting in two cases: before step 2 in modes below 2, or in modes 2 and above
    // while fewer than k points exist.
    if ((step < 2 && modeBits < 2) || (modeBits >= 2 && q < k)) {
        if (k == 1) {
            linkIndex = anchorBase;
        } else {
            // Copy c takes anchorBase + k - 1 - c, so the copies of one step get consecutive
            // indices. With anchorBase 20 and k 3, copies 0, 1 and 2 get 22, 21 and 20.
            linkIndex = static_cast<std::int64_t>(anchorBase) - c + k - 1;
            anchorCount += 1;
        }
        // A closing step moves anchorBase on by k for the next round and raises the count by 10.
        if (closes && step > 0) {
            anchorCount += 10;
            anchorBase += static_cast<std::uint32_t>(k);
            linkIndex = static_cast<std::int64_t>(anchorBase) + copyShift;
        }
        if (modeBits > 1 && step == 0) linkIndex = anchorBase;
    } else if (n == 0) {
        // No points to anchor on: no anchor is taken and no last point is marked, where the
        // anchor and the last point would otherwise be read and written before the array.
        anchorState = 1;
        anchorIndex = 0;
        linkIndex = static_cast<std::int64_t>(anchorBase) + copyShift;
        flags |= markFlag;
    } else {
        anchorState = 1;
        // The link is clamped to an existing point, at most n - 1, before seedPoints is indexed,
        // because operator[] rejects anything from count on.
        const auto a = static_cast<std::uint32_t>(ClampToRange(link, 0, n - 1));
        anchorIndex = a;
        SeedPoint& anchor = seedPoints[a];
        // Only the last copy of a closing step, with anchorLock 0, marks its anchor before the
        // test. The test then holds for that copy, so anchorBase moves by k once per round.
        if (anchorLock == 0 && closes && step > 0 && lastCopy) anchor.flags |= SeedFlagAnchored;
        const bool taken = (anchor.flags & SeedFlagAnchored) != 0;
        if (taken && closes && step > 0) {
            if (lastCopy) anchorBase += static_cast<std::uint32_t>(k);
            linkIndex = static_cast<std::int64_t>(anchorBase) + copyShift;
        } else if (closes) {
            linkIndex = anchor.linkIndex;
        } else {
            // A point that does not close marks the newest point instead and makes it the anchor.
            // anchorState 3 tells this case apart from 1.
            const auto last = static_cast<std::uint32_t>(n - 1);
            seedPoints[last].flags |= SeedFlagAnchored;
            anchorState += 2;
            anchorIndex = last;
            linkIndex = static_cast<std::int64_t>(anchorBase) + copyShift;
        }
        flags |= markFlag;
        anchor.flags |= SeedFlagAnchored;
    }

    // Span index.
    std::int64_t span = 0;
    // Mirrored: an open point's span starts k points back (n - k, or n - k + 1 while n is 0 or 1),
    // and a closing point's span is its link, or 2 - k when n is 1. Without mirroring, an open
    // point's span is n - 1. IndexField raises any negative result to 0.
    if (mirrorOn != 0) {
        if ((flags & SeedFlagClosesSpan) == 0) {
            span = n > 1 ? n - k : n - k + 1;
        } else {
            span = n == 1 ? 2 - k : link;
        }
    } else {
        span = (flags & SeedFlagClosesSpan) == 0 ? n - 1 : link;
    }

    linkWord = IndexField(linkIndex);
    pendingSeed.variantCode = variantCode;
    // Registers 1, 5, 3 and 6 with the two headings, in the order of the record's state field.
    pendingSeed.state = {static_cast<float>(registers[1]), static_cast<float>(headingA),
                         static_cast<float>(registers[5]), static_cast<float>(registers[3]),
                         static_cast<float>(headingB),     static_cast<float>(registers[6])};
    pendingSeed.linkIndex = linkWord;
    pendingSeed.spanIndex = IndexField(span);
    pendingSeed.variantLevel = static_cast<std::uint16_t>(TruncToInt32(variantLevel));
    pendingSeed.shapeCode = shape;
    pendingSeed.registerTenCode = registerTen;
    pendingSeed.flags = flags;
}

void SproutlingEngine::RecordSeedPoint() {
    // The codes, state and level are read afresh from the registers as they stand once the part is
    // made. From pendingSeed only partParamCount, flags and the two indices are kept, and the
    // position comes from growthPos, not seedPos.
    variantCode = CurrentVariantCode();
    seedPoints.Append(static_cast<float>(growthPos.x), static_cast<float>(growthPos.y),
                      static_cast<float>(growthPos.z), pendingSeed.partParamCount, variantCode,
                      CurrentShapeCode(), CurrentRegisterTenCode(), pendingSeed.flags,
                      static_cast<float>(registers[1]), static_cast<float>(headingA),
                      static_cast<float>(registers[5]), static_cast<float>(registers[3]),
                      static_cast<float>(headingB), static_cast<float>(registers[6]),
                      pendingSeed.linkIndex, pendingSeed.spanIndex,
                      static_cast<std::uint16_t>(TruncToInt32(variantLevel)));
}
