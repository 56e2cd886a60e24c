// The start of a bot: the working row's header (elements 0 and 1 of row 0) read into the
// engine's registers and working values, the growth state reset, and each call's decision
// whether it grows, with the live seed point the bot starts from.

#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/float_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The largest step limit a header can ask for, and the limit of a header that asks for none.
constexpr std::int32_t StepLimitMax = 65533;
// A header whose step limit, freqVa column 1, is 0 or less gets this limit.
constexpr std::int32_t StepLimitUnbounded = 2147483646;

// A level field of the live seed point: v in thousandths brought to whole thousands (halves
// away from zero), at most limit, 0 unless above 0, in whole units.
std::int32_t LevelField(double v, std::int32_t limit) {
    // Values far above the limit are brought down first so that the rounding stays in range;
    // NaN rounds to INT32_MIN and gives 0.
    const std::int64_t whole = std::int64_t{RoundToInt(std::min(v, limit + 1000.0) * 0.001)} * 1000;
    // Example: v 2499 gives 2.499, which rounds to 2, so 2000 and a result of 2; 2500 gives 3.
    // With limit 3000, v 50000 is first cut to 4000, then capped at 3000, giving 3.
    const std::int64_t r = std::min(whole, std::int64_t{limit});
    return r > 0 ? static_cast<std::int32_t>(r / 1000) : 0;
}

}  // namespace

// The low two bits, bits 2 to 11 and bits 12 to 31 are kept in place, not shifted. Example: 0x1235
// splits into 1, 0x234 and 0x1000.
ModeFields SplitModeWord(std::int32_t modeWord) {
    const auto m = static_cast<std::uint32_t>(modeWord);
    return {modeWord & 3, m & 0xFFCu, m & 0xFFFFF000u};
}

// Column 0 of six header tables fills registers 1, 4, 5, 3, 7 and 6. The saved yt and deltaVb let
// StartStroke rewrite registers 4 and 7 only when the header changes. Column 1 values fall back to
// engine defaults, scaled by 1000, when negative.
void ReadBotHeader(SproutlingEngine& e) {
    const auto head = [&e](std::uint32_t table, std::uint32_t column) -> double {
        return e.Param(table, 0, column);
    };
    e.firstStepFlag = 0;
    e.headerWork = {};
    e.Register(1) = head(TableVt, 0);
    e.Register(4) = head(TableYt, 0);
    e.Register(5) = head(TableFt, 0);
    e.Register(3) = head(TableDeltaVa, 0);
    e.Register(7) = head(TableDeltaVb, 0);
    e.Register(6) = head(TableFreqVa, 0);
    e.savedHeaderYt = head(TableYt, 0);
    e.savedHeaderDeltaVb = head(TableDeltaVb, 0);

    const ModeFields mode = SplitModeWord(TruncToInt32(head(TableBt, 0)));
    e.modeHigh = mode.high;
    e.modeMid = mode.mid;
    e.modeBits = mode.bits;
    // Mode bits 2 and 3 both set highModeFlag.
    e.highModeFlag = mode.bits >= 2 ? 1 : 0;
    e.Register(11) = 1000.0;

    const double yt1 = head(TableYt, 1);
    e.Register(2) = yt1 >= 0.0 ? yt1 : e.seedLevelDefault * 1000.0;
    const double vt1 = head(TableVt, 1);
    // The header's register 21 counts only while bit 0 of loadPending is clear; otherwise the
    // default is used and both start flags are raised.
    if (vt1 >= 0.0 && (e.loadPending & 1u) == 0) {
        e.Register(21) = vt1;
    } else {
        e.Register(21) = e.defaultRegister21 * 1000.0;
        e.startFlags = {1, 1};
    }
    const double deltaVa1 = head(TableDeltaVa, 1);
    // The default for register 10 applies only when column 1 of deltaVa is negative and column 1
    // of ft reads 15 in thousands. Every other case takes the header value and marks it.
    if (deltaVa1 < 0.0 && head(TableFt, 1) * 0.001 == 15.0) {
        e.Register(10) = e.register10Default * 1000.0;
    } else {
        e.Register(10) = deltaVa1;
        e.register10FromHeader = 1;
    }
    // Thousandths become whole units, clamped to 0..32; 4500 gives 4.
    e.deltaVbUnits = static_cast<std::uint16_t>(
        TruncToInt32(std::clamp(head(TableDeltaVb, 1) * 0.001, 0.0, 32.0)));
    if (!e.previewPixels) {
        e.curves[8].get()[0] = 0.0f;
        e.FillPreviewBackground(0);
    }
    e.perPartLimit = 32;
    // Example: freqVb 1500 gives 1.5, which truncates to 1. A code of -1 or one equal to the
    // settings' code leaves headerCode alone.
    const std::int32_t code = TruncToInt32(std::clamp(head(TableFreqVb, 0) * 0.001, -1.0, 2.0));
    if (code >= 0 && code != e.settings.settingHeaderCode) {
        e.headerCode = static_cast<std::int16_t>(code);
    }
    e.Register(16) = head(TableFreqVb, 1);
    if ((e.loadPending & 1u) != 0) e.startFlags = {1, 1};

    for (const std::uint32_t n : {23u, 24u, 25u, 26u, 27u, 29u, 30u, 31u, 9u, 18u}) {
        e.Register(n) = 0.0;
    }
    e.growthWork = {};
    e.strokeOffsetWords = {};
    e.rowBase = 0;
    e.symmetryBase = 0;
    e.Register(17) = 100000.0;
    e.Register(35) = 100000.0;
    e.Register(33) = 360000.0;
    e.Register(34) = 360000.0;

    // Register 16 is in thousandths. Example: 65536000 gives f = 0x10000, which sets holdFlag. Bit
    // 17 clears register 35, and bit 18 sets onceWord.
    const std::int32_t f = TruncToInt32(e.Register(16) * 0.001);
    if ((f & 0x10000) != 0) e.holdFlag = 1;
    if ((f & 0x20000) != 0) e.Register(35) = 0.0;
    if ((f & 0x40000) != 0) e.onceWord = 1;

    e.kind26Flag = 0;
    for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
        if (e.Param(TableBt, 0, c) == 26.0f) e.kind26Flag = 1;
    }
    // Entry 15 of the lower table is not part of the fill; it is set below either way.
    e.lowerThresholds.fill(0.0f);
    e.upperThresholds.fill(0.0f);
    e.upperThresholds[15] = 1000.0f;
    e.lowerThresholds[15] = 65535000.0f;
    e.sizeUnit = 1000.0;
    // Example: a low symmetry byte of 0x05 has two set bits, giving 3 copies.
    e.copyCount = static_cast<std::uint16_t>(1 + std::popcount(e.symmetryMask & 0xFFu));
    e.botStarted = 1;
}

// The step limit is freqVa column 1 in thousandths, capped at 65533. Mode 9 continues a bot: past
// the limit it stops growth and clears the copy mask. Otherwise it becomes mode 1 when the flag is
// set and register 11 is zero or stepState is 2. Any other mode restarts at step 0.
void DecideGrowth(SproutlingEngine& e, GrowthCall& call) {
    std::int32_t limit =
        TruncToInt32(std::min(e.Param(TableFreqVa, 0, 1) * 0.001, double{StepLimitMax}));
    if (limit <= 0) limit = StepLimitUnbounded;
    e.growthStepLimit = limit;

    if (call.mode == 9) {
        if (e.growthStep > e.growthStepLimit) {
            e.stepState = 0;
            call.grows = false;
            call.mode = 0;
            e.copyMaskLeft = 0;
        } else {
            call.mode = call.flag != 0 && (e.Register(11) == 0.0 || e.stepState == 2) ? 1 : 0;
            call.grows = true;
        }
    } else {
        e.growthStep = 0;
        call.grows = true;
    }
    const auto count = static_cast<std::int64_t>(e.seedPoints.Count());
    if (count > 2 && e.growthStep == 1) call.grows = true;
    // The live seed point is rebuilt when the point count is unchanged since the start, or at step
    // 0 with no mode bits.
    if (count != e.pointCountAtStart && (e.growthStep != 0 || e.modeBits != 0)) return;

    const auto head = [&e](std::uint32_t table, std::uint32_t column) {
        return e.Param(table, 0, column);
    };
    SeedPoint& p = e.liveSeedPoint;
    p.x = static_cast<float>(e.seedPos.x);
    p.y = static_cast<float>(e.seedPos.y);
    p.z = static_cast<float>(e.seedPos.z);
    p.partParamCount = 0;
    p.state = {head(TableVt, 0),      head(TableYt, 0),      head(TableFt, 0),
               head(TableDeltaVa, 0), head(TableDeltaVb, 0), head(TableFreqVa, 0)};
    p.linkIndex = 0;
    p.spanIndex = 0;
    // The limits are in thousandths: 5 shape codes give 4000, so the highest code is 4.
    const std::int32_t shapeLimit = (e.shapeCodeCount - 1) * 1000;
    const std::int32_t variantLimit =
        e.MaxVariant(static_cast<std::int16_t>(TruncToInt32(e.Register(21) * 0.001))) * 1000;
    const std::int32_t partLimit = (e.perPartLimit - 1) * 1000;
    const std::int32_t l1 = LevelField(std::fabs(head(TableVt, 1)), shapeLimit);
    const std::int32_t l2 = LevelField(std::fabs(head(TableYt, 1)), variantLimit);
    const std::int32_t l3 = LevelField(e.Register(10), partLimit);
    p.shapeCode = static_cast<std::uint16_t>(l1);
    p.variantCode = static_cast<std::uint16_t>(l2);
    p.registerTenCode = static_cast<std::uint8_t>(l3);
    p.variantLevel = static_cast<std::uint16_t>(l2 * 1000);
    p.flags = 0;
}

// Mode 1 always grows. In stroke phase 1 the header registers are reloaded once from column 0, and
// the phase moves to 2, so later calls skip the reload.
void StartStroke(SproutlingEngine& e, GrowthCall& call) {
    if (call.mode == 1) {
        call.grows = true;
        if (e.strokePhase == 1) {
            e.strokeStartX = e.strokeX;
            e.Register(1) = e.Param(TableVt, 0, 0);
            e.Register(5) = e.Param(TableFt, 0, 0);
            e.Register(3) = e.Param(TableDeltaVa, 0, 0);
            e.Register(6) = e.Param(TableFreqVa, 0, 0);
            const double yt = e.Param(TableYt, 0, 0);
            if (yt != e.savedHeaderYt) {
                e.Register(4) = yt;
                e.savedHeaderYt = yt;
            }
            const double deltaVb = e.Param(TableDeltaVb, 0, 0);
            if (deltaVb != e.savedHeaderDeltaVb) {
                e.Register(7) = deltaVb;
                e.savedHeaderDeltaVb = deltaVb;
            }
            const double yt1 = e.Param(TableYt, 0, 1);
            // Only a positive yt column 1 replaces register 2, as a whole number.
            if (yt1 > 0.0) e.Register(2) = std::abs(TruncToInt32(yt1));
            e.strokePhase = 2;
        }
    }
    // The start words reset only while stepState is 0.
    if (e.stepState != 0) return;
    e.startWords = {};
    e.startDouble = 0.0;
    for (std::uint32_t c = 2; c <= 20; ++c) {
        const float bt = e.Param(TableBt, 0, c);
        const float yt = e.Param(TableYt, 0, c);
        // Both flags are only ever set here, never cleared.
        if (bt > 1.0f && bt < 10000.0f && (yt == 9.0f || yt == 10.0f)) e.pairedTestFlag = 1;
        if (bt == 21.0f) e.kind21Word = 1;
    }
}
