// SproutlingEngine::BotDrawStep: one step of a bot drawn with the mouse. Each call keeps the
// hit table at its fixed size, restarts the growth when the stroke's seed changes, draws the
// random phase, runs one growth step in drawing mode, places mirror copies, works out the
// codes and the gradient column, prepares and records the part, colours it (with the tool's
// paint when asked) and fills the caller's record. Unlike the update step it animates no morph
// chain.

#include "bots/breeding.h"
#include "bots/part_steps.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr std::int32_t DrawModeBitUserParts = 0x80;  // bit 7 of the mode word's low byte
constexpr std::int32_t DrawModeBitNoSeed = 0x08;     // strokes may start without a seed

constexpr std::uint32_t DrawOptionStroke = 0x01;
constexpr std::uint32_t StrokeColumnFollows = 0x08;
constexpr std::uint32_t StrokePaint = 0x10;
constexpr std::uint32_t StrokeJitter = 0x40;

// The "kvfUGrad" switch is element 0 of curve 8.
constexpr std::uint32_t DrawCurveGradient = 8;

std::int32_t DrawModeWord(SproutlingEngine& e) { return TruncToInt32(e.Param(TableBt, 0, 0)); }

bool StrokeOption(const SproutlingEngine& e, std::uint32_t bit) {
    return (e.drawOptions & DrawOptionStroke) != 0 && (e.strokeOptions & bit) != 0;
}

// The hit table at its fixed size, every counter 0, when it is missing, smaller than that or
// asked for afresh (mode 1). A table that is already large enough is cleared in place.
void SizeDrawHitTable(SproutlingEngine& e, std::int16_t mode) {
    const std::int32_t n = SproutlingEngine::DrawHitCount;
    if (e.hitCounts && mode != 1 && e.hitCountSize >= n && e.hitCountCapacity >= n) return;
    if (!e.hitCounts || e.hitCountCapacity < n) {
        e.hitCounts = PrivateAllocBlock<std::int32_t>(static_cast<std::uint32_t>(n));
        e.hitCountCapacity = n;
    } else {
        std::fill_n(e.hitCounts.get(), e.hitCountCapacity, 0);
    }
    e.hitCountSize = n;
}

// The gradient column the stroke options give: the tool's level across the gradient, or the
// stroke's progress through its steps (bit 3), moved by the random phase as far as the paint
// jitter reaches (bit 6 as well). Levels outside 0..1 are held at its ends.
std::int16_t StrokeGradientColumn(const SproutlingEngine& e) {
    double level = e.strokeGradientLevel;
    if ((e.strokeOptions & StrokeColumnFollows) != 0) {
        level = e.growthStepLimit > 0 ? static_cast<double>(e.growthStep) / e.growthStepLimit : 0.0;
        if ((e.strokeOptions & StrokeJitter) != 0) {
            level += (e.randomPhase - 0.5) * 2.0 * (e.paintJitter / 255.0);
        }
    }
    level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    const std::int32_t last = std::max(e.previewWidth - 2, 0);
    return static_cast<std::int16_t>(std::clamp(TruncToInt32(level * last), 0, last));
}

// The tool's paint colour word: its three bytes (blue, green, red), each jittered with one
// draw under bit 6, blended with base (a colour word) when the paint mix is below 1.
std::uint32_t PaintColour(const SproutlingEngine& e, std::uint32_t base) {
    std::array<std::uint8_t, 4> paint{e.paintBytes[0], e.paintBytes[1], e.paintBytes[2], 0};
    if ((e.strokeOptions & StrokeJitter) != 0) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double r = CrtRand() % 32768;
            const double c = paint[k] + (r - 16384.0) / 16384.0 * e.paintJitter;
            paint[k] = static_cast<std::uint8_t>(
                TruncToInt32(std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 255.0)));
        }
    }
    if (e.paintMix < 1.0f) {
        const double a = e.paintMix * 0.125;
        for (std::size_t k = 0; k < 3; ++k) {
            const double baseByte = (base >> (8 * k)) & 0xFFu;
            const double c = std::min(255.0, baseByte * a + paint[k] * (1.0 - a));
            paint[k] = static_cast<std::uint8_t>(TruncToInt32(std::max(c, 0.0)));
        }
    }
    return LoadU32LE(paint.data());
}

}  // namespace

std::int32_t SproutlingEngine::BotDrawStep(std::uint8_t* record, std::int16_t mode,
                                           std::uint8_t flagA, std::uint8_t flagB,
                                           std::int32_t seedArg, std::int32_t argF,
                                           std::int32_t argG, std::int32_t argH) {
    // Entry.
    seedLimit = seedArg;
    bool noSeed = seedArg == 0;
    drawCountdown -= 1;
    drawFlagWord = 0;
    const bool allSeeds = seedArg == -1;
    if (allSeeds) {
        seedLimit = 0;
        drawCountdown = 2;
    }

    SizeDrawHitTable(*this, mode);

    // A stroke's first call runs as a start call that restarts the growth.
    const bool restart = mode == -1;
    if (restart) {
        mode = 0;
        noSeed = false;
    }
    if (mode == 2 || seedArg == 0) copyCountdown = 0;
    const std::int32_t modeWord = DrawModeWord(*this);
    if ((modeWord & DrawModeBitNoSeed) == 0 && noSeed) return -2;

    // A change of the stroke's seed restarts the growth.
    const double v = seedLimit;
    const auto restartAtZero = [this] {
        growthStep = 0;
        updateMode = 0;
        drawStartStep = 0;
    };
    const auto restartBlock = [this, flagA, flagB, modeWord] {
        if (copyCountdown != 0) return;
        updateMode = 2;
        copyIndex = 0;
        if (drawCountdown == 1) growthStep = 1;
        if (drawCountdown < 1 || (modeWord & DrawModeBitNoSeed) != 0) growthStep = 0;
        if (flagA != 0 && flagB != 0) drawStartStep = growthStep;
    };
    if (flagA == 0) {
        restartAtZero();
    } else if (v != lastSeedLimit && modeBits != 2) {
        restartBlock();
    } else if (flagB != 0) {
        restartBlock();
    }
    if (seedLimit != 0 && flagA != 0 && copyCountdown == 0) strokeSeedValue = v;
    if (copyCountdown == 0) lastSeedLimit = v;

    generationResult = 1000.0;
    highModeFlag = modeBits >= 2 ? 1 : 0;
    updateMode = mode;
    if (mode == 0) {
        drawStateWords[0] = 0;
        copyIndex = 0;
        copyCountdown = 0;
        drawFailures = 0;
        // The start's copies turn from the unmirrored signs, not from those the last stroke
        // left: a start call places no copy, so nothing else sets them back.
        mirrorSigns = {1.0f, 1.0f, 1.0f};
        minGrowth = 999999;
        maxGrowth = -999999;
        StartBranches();
    }
    const std::uint8_t seedGiven = restart && seedArg >= 0 ? 1 : 0;

    // The seed block.
    if (mode == 0) {
        const std::int32_t s = std::max(1000 * (SeedSerial() + 1), 1000);
        seedSizeWord = s;
        seedSizeValue = s;
        seedCount = s / 1000 - 1;
        drawPending = 0;
    }
    if (restart) seedSizeValue = 1000.0 * seedLimit;

    // The random phase, once per step (not per copy), and the growth step.
    strokeWords[0] = 0;
    if (copyCountdown == 0) randomPhase = static_cast<float>(CrtRand() % 32768) / 32768.0f;
    GrowBot(9, flagA, argF, argG, static_cast<std::uint32_t>(argH), flagB);
    if (drawCountdown == 1) strokeWords[0] = 1;
    if ((drawOptions & DrawOptionStroke) != 0 && (lockMasks[0] & lockMasks[1]) != 0 &&
        updateMode > 0) {
        return -2;
    }
    if (drawAllowed == 0 && mode > 0) return -2;

    // Mirror copies.
    pointShift |= seedGiven;
    if ((updateMode > 0 && copyIndex == 0 && mirrorOn != 0) || updateMode == 2) {
        copyCountdown = static_cast<std::int16_t>(std::max(copyCount - 1, 0));
    }
    growthPos = seedPos;
    if (updateMode > 0 && !allSeeds) MirrorStepCopy(*this, MirrorTurnY::AboutQuarterTurn);
    if (copyCountdown < 0 || allSeeds) copyCountdown = 0;

    // Codes, levels and the gradient column.
    const double fraction = TakeShapeCodes(*this);
    if (StrokeOption(*this, StrokePaint)) gradientColumn = StrokeGradientColumn(*this);
    if (growthStep > growthStepLimit) return -1;
    if (drawFailures > 1) return -2;
    if (copyIndex > 0 && mirrorOn != 0 && modeBits != 1) {
        PrepareSeedPoint(flagA, flagB, nullptr, 0, 0);
    }

    // Part creation.
    const std::int32_t h = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{SeedSerial()} - drawStartStep, 0, DrawHitCount - 1));
    const auto k = static_cast<std::int16_t>(TruncToInt32(0.001 * shapeLevel));
    const auto x = static_cast<float>(0.001 * variantLevel);
    const std::array<float, 3> signs = mirrorSigns;
    const bool userParts = (modeWord & DrawModeBitUserParts) != 0;
    if (!userPartRecords.empty() && userParts && mode > 0) {
        if (copyIndex < 1 || mirrorOn == 0) lastHitValue = hitCounts.get()[h];
        hitCounts.get()[h] += 1;
        PreparePart(k, x, signs, 0);
    } else if (!PreparePart(k, x, signs, 0)) {
        ScanLevelRange(k, signs);
        PreparePart(k, x, signs, -2);
    }
    if (mode > 0 || (allSeeds && !restart)) {
        RecordSeedPoint();
    } else if (!restart) {
        return strokeWords[0] == 1 ? -1 : growthStep;
    }

    // Colour and the record: a drawn part always carries its serial in its id.
    const std::uint32_t colour = PartStepColour(*this, fraction);
    FillPartStepRecord(*this, record, colour);
    StoreU32LE(record + PartRecordPartIdOffset, static_cast<std::uint32_t>(PartSerial()) + 0x8000u);
    if (StrokeOption(*this, StrokePaint)) {
        const bool gradient = curves[DrawCurveGradient].get()[0] == 1.0f;
        const std::uint32_t base =
            gradient
                ? colour
                : (partRecordB != nullptr ? LoadU32LE(partRecordB + PartRecordColourOffset) : 0u);
        StoreU32LE(record + PartRecordColourOffset, PaintColour(*this, base));
    }
    if (copyIndex == 0 || mirrorOn == 0) {
        const std::uint64_t bytes = PartRecordBytes(record);
        std::memcpy(
            lastRecord.get(), record,
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes, EngineRecordBufferBytes)));
    }
    return growthStep;
}
