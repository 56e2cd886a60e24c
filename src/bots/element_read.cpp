// The head of the growth step's main loop: for one rule element, the seed point it works on,
// the present value of its target, its source value and the test of its condition.

#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "core/scalar_maths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Returns a writable reference into row j of the chosen parameter table, so writes made through it
// (the bt rewrite below, the ft and freqVa rewrites in FetchElementSource) stay in the table for
// later steps.
float& Entry(SproutlingEngine& e, std::uint32_t table, std::int32_t j) {
    return e.paramTables[table].get()[j];
}

// (seed position - reference point) x 1000 on axis 0, 1 or 2.
double SeedOffset(const SproutlingEngine& e, int axis) {
    // Axis 0, 1 and 2 are x, y and z. Example: seed x 1.25 with reference x 1.0 gives 250.
    const double seed[3] = {e.seedPos.x, e.seedPos.y, e.seedPos.z};
    const double ref[3] = {e.referencePoint.x, e.referencePoint.y, e.referencePoint.z};
    return (seed[axis] - ref[axis]) * 1000.0;
}

// trunc(v) as a 64-bit value; NaN and values past the int32 range give INT32_MIN.
std::int64_t Trunc(double v) { return TruncToInt32(v); }

}  // namespace

// Picks the seed point from the growth clock, resets call.element, and sets its class, target code
// and current value from row j's bt code. The element's source is read afterwards by
// FetchElementSource.
const SeedPoint& ReadElementTarget(SproutlingEngine& e, GrowthCall& call, std::int32_t j) {
    const auto count = static_cast<std::int64_t>(e.seedPoints.Count());
    std::int64_t t = 0;
    // At step 0 of a replay the time comes from the replay frame instead of the clock: frame 3
    // gives 3000. If the frame is below 1 and no point was added since the start, time goes one
    // past the start count (5 points gives 6000). This branch also rewrites clockValue and
    // symmetryBase.
    if (e.replayMode != 0 && e.growthStep == 0) {
        t = std::int64_t{e.replayFrame} * 1000;
        if (e.replayFrame < 1 && count == e.pointCountAtStart) {
            t = (std::int64_t{e.pointCountAtStart} + 1) * 1000;
        }
        e.clockValue = static_cast<double>(t);
        e.symmetryBase = static_cast<std::int32_t>(count);
    } else {
        t = Trunc(e.clockValue);
    }
    // In mode 0 the clock floor raises t, and this applies to the replay value as well.
    if (e.modeBits == 0) t = Trunc(std::max(static_cast<double>(e.clockFloor), e.clockValue));
    // Clamped into int32 range. Source code 15 in FetchElementSource later adds lookBack to this
    // sample.
    call.clockSample = static_cast<std::int32_t>(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX));

    // Time is in thousandths and one-based. For example, t 3000 with lookBack 0 gives index 2,
    // which is then clamped to the last point.
    std::int64_t i = ClampToRange((t + call.lookBack) / 1000 - 1, 0, count - 1);
    // With mirroring on and the clock past symmetryBase, indices past the base spread over the
    // copies. Example: base 4, copyCount 3 and i 6 give (6 - 4) x 3 + 4 = 10, which is clamped
    // again.
    if (static_cast<double>(e.symmetryBase) * 1000.0 < e.clockValue && e.mirrorOn != 0 &&
        e.symmetryMask != 0 && (e.replayMode == 0 || e.growthStep >= 0)) {
        i = ClampToRange((i - e.symmetryBase) * e.copyCount + e.symmetryBase, 0, count - 1);
    }
    // With no seed points there is nothing to index: the live point stands in.
    const bool live = count == 0 ||
                      (e.modeBits == 0 && e.growthStep < 1 && count == e.pointCountAtStart) ||
                      (e.modeBits == 3 && e.growthStep == 0 && e.placementMode == 2);
    // The index is recorded even when the live point is used in its place.
    e.currentPointIndex = static_cast<std::int32_t>(i);
    // Apart from an empty history, the live point is used in mode 0 before any point is added, and
    // in mode 3 at step 0 with placement mode 2.
    const SeedPoint& point = live ? e.liveSeedPoint : e.seedPoints[static_cast<std::uint32_t>(i)];

    GrowthElement& el = call.element;
    // A fresh element keeps no field from the previous row element. The switch below overrides the
    // default register class and target code 0.
    el = GrowthElement{};
    el.elementClass = ElementClassRegister;
    el.targetCode = 0;

    float& bt = Entry(e, TableBt, j);
    // Only the row's element 21 has codes 31 and 10031 rewritten, and the rewrite goes into the
    // table itself, so later steps read the new code.
    if (j == e.rowBase + 21) {
        if (bt == 31.0f) bt = 32767.0f;
        if (bt == 10031.0f) bt = 32766.0f;
    }
    // FetchElementSource can still replace freq and fb (source codes 1 and 8), and PeriodicTest
    // can replace freq.
    el.freq = Entry(e, TableFreqVa, j);
    el.fb = Entry(e, TableFreqVb, j);

    // A NaN or out-of-range bt gives INT32_MIN, which falls to the skip class in the default
    // branch.
    const std::int32_t k = TruncToInt32(bt);
    // Copies register n as the current value and records the target code. Several codes read a
    // register of another number: 3 reads 5, 5 reads 3, 10 reads 2, 12 reads 10 and 32 reads 30.
    const auto reg = [&e, &el](std::uint32_t n, std::int32_t code) {
        el.current = e.Register(n);
        el.targetCode = code;
    };
    switch (k) {
        // Class 0 makes FetchElementSource return false, so the element does no more.
        case 0:
            el.current = GrowthNoValue;
            el.elementClass = 0;
            break;
        case 2:
            reg(1, 1);
            break;
        case 3:
            reg(5, 5);
            break;
        case 4:
            reg(4, 4);
            break;
        case 5:
            reg(3, 3);
            break;
        case 6:
        case 7:
        case 8:
        case 9:
            reg(static_cast<std::uint32_t>(k), k);
            break;
        case 10:
            reg(2, 2);
            break;
        case 11:
            reg(11, 11);
            break;
        case 12:
            reg(10, 10);
            break;
        case 13:
        case 14:
        case 15:
            // Codes 13 to 15 take the seed offset on x, y and z.
            el.current = SeedOffset(e, k - 13);
            el.targetCode = k;
            break;
        case 19:
        case 20:
        case 22:
            el.current = 0.0;
            el.targetCode = k;
            break;
        case 28:
            // The current value is the element's own one-based position in thousandths: j 4 gives
            // 5000.
            el.current = (j + 1) * 1000.0;
            el.targetCode = 28;
            break;
        case 32:
            reg(30, 32);
            break;
        case 60:
        case 61:
        case 62:
            el.current = GrowthNoValue;
            // Codes 60 to 62 become classes 2 to 4 with no current value.
            el.elementClass = k - 58;
            break;
        case ElementClassRowEnd:
        case ElementClassMover:
            // FetchElementSource forces the source of these classes to 0, so they always go on.
            el.current = 0.0;
            el.elementClass = k;
            break;
        default:
            if ((k >= 16 && k <= 18) || k == 21 || (k >= 23 && k <= 27) || (k >= 29 && k <= 31) ||
                (k >= 33 && k <= 35)) {
                reg(static_cast<std::uint32_t>(k), k);
            } else {  // 1, 36..59, 63..32765, above 32767, negative
                el.current = GrowthNoValue;
                el.elementClass = ElementClassSkip;
            }
            break;
    }
    return point;
}

// Reads the source value chosen by row j's yt code and reports whether the element goes on. It
// returns false for class 0 or below and when there is no source. Otherwise it clears enabled,
// elementFired and workDouble, ready for the condition test.
bool FetchElementSource(SproutlingEngine& e, GrowthCall& call, std::int32_t j,
                        const SeedPoint& point) {
    GrowthElement& el = call.element;
    // These slots gather the store's running offsets: slot 0 for register 1, 1 for registers 5 and
    // 4, 2 for register 3, 3 for 6 and 7, 4 for 9, 5 for 2, 6 for 10 and 7 for 21.
    const auto& off = call.sourceOffsets;
    double source = GrowthNoValue;
    switch (TruncToInt32(Entry(e, TableYt, j))) {
        case 1:
            // The element turns itself into one that passes every step.
            source = e.growthStep * 1000.0;
            // The rewrite makes ft 3 with freq 1000 into a period of 1000, and step x 1000 is
            // always a multiple of it. Yt code 1 also keeps PeriodicTest's group override away.
            Entry(e, TableFt, j) = 3.0f;
            Entry(e, TableFreqVa, j) = 1000.0f;
            el.freq = 1000.0;
            break;
        case 2:
            source = e.Register(1) + off[0];
            break;
        case 3:
            source = e.Register(5) + off[1];
            break;
        case 4:
            source = e.Register(4) + off[1];
            break;
        case 5:
            source = e.Register(3) + off[2];
            break;
        case 6:
            source = e.Register(6) + off[3];
            break;
        case 7:
            source = e.Register(7) + off[3];
            break;
        case 8: {
            source = e.growthStep * 1000.0;
            // A freq table value of 65536000 is replaced by a limit of whole thousands taken from
            // the first row's freqVa and capped at 65533. Example: 12345678 gives 12345000.
            const double limit =
                TruncToInt32(std::min(e.Param(TableFreqVa, 0, 1) * 0.001, 65533.0)) * 1000.0;
            if (Entry(e, TableFreqVa, j) == 65536000.0f) el.freq = limit;
            if (Entry(e, TableFreqVb, j) == 65536000.0f) el.fb = limit;
            break;
        }
        case 11:
            source = e.auxValues[0];
            break;
        case 12:
        case 13:
        case 14:
            source = SeedOffset(e, TruncToInt32(Entry(e, TableYt, j)) - 12);
            break;
        case 15:
            source = static_cast<double>(std::int64_t{call.clockSample} + call.lookBack);
            break;
        case 16:
            source = e.Register(9) + off[4];
            break;
        case 17:
            // Until the bot has started, register 2 is replaced by the default level in
            // thousandths.
            source = (e.botStarted != 0 ? e.Register(2) : e.seedLevelDefault * 1000.0) + off[5];
            break;
        case 18:
            source =
                e.register10Default < e.perPartLimit ? e.register10Default * 1000.0 + off[6] : 0.0;
            break;
        case 19:
            // Codes 19 to 24 read state slots 0, 2, 1, 3, 5 and 4. This is the same order as
            // sample actions 2 to 7.
            source = point.state[0];
            break;
        case 20:
            source = point.state[2];
            break;
        case 21:
            source = point.state[1];
            break;
        case 22:
            source = point.state[3];
            break;
        case 23:
            source = point.state[5];
            break;
        case 24:
            source = point.state[4];
            break;
        case 25:
            source = point.variantCode * 1000.0;
            break;
        case 26:
            // The value is clamped to 0 through perPartLimit - 1, and a limit of 0 or less gives
            // 0.
            source = std::clamp<std::int32_t>(point.registerTenCode, 0,
                                              std::max(e.perPartLimit - 1, 0)) *
                     1000.0;
            break;
        case 27:
            source = point.shapeCode * 1000.0;
            break;
        case 28:
            source = (e.botStarted != 0 ? e.Register(21) : e.defaultRegister21 * 1000.0) + off[7];
            break;
        case 29:
            // Key sources are the raw masked bit value (0x20000 gives 131072) or 0, not
            // thousandths.
            source = call.keys & 0x20000u;
            break;
        case 30:
            source = call.keys & 0x80000u;
            break;
        case 31:
            source = call.keys & 0x100000u;
            break;
        case 32:
            source = call.keys & 0x40000u;
            break;
        case 33:
            source = e.Register(24);
            break;
        case 34:
            source = e.Register(26);
            break;
        case 35:
            source = e.auxValues[1] * 1000.0;
            break;
        case 36:
            source = 999.0;
            break;
        case 37:
            source = e.countWord * 1000.0;
            break;
        case 38:
            source = (call.words[1] & 0x200000u) != 0 ? 32.0 : 0.0;
            break;
        case 39:
            source = e.Register(35);
            break;
        case 40:
            source = call.flag;
            break;
        default:  // 9, 10 and unknown codes give none
            break;
    }
    // A vt or ft code of 1 disables the source whatever the code gave.
    if (Entry(e, TableVt, j) == 1.0f || Entry(e, TableFt, j) == 1.0f) source = GrowthNoValue;
    if (el.elementClass > 32765) source = 0.0;
    el.source = source;
    if (el.elementClass <= 0 || source == GrowthNoValue) return false;
    el.enabled = false;
    e.elementFired = 0;
    el.workDouble = 0.0;
    return true;
}

// The ft 3 test. Movement sources (yt 4 and 7) pass once the source has moved at least |freq| from
// the value remembered per element, which is seeded at step 0. Any other source passes when it is
// a multiple of freq rounded to whole thousands.
bool PeriodicTest(SproutlingEngine& e, GrowthCall& call, std::int32_t j) {
    GrowthElement& el = call.element;
    const float s = Entry(e, TableYt, j);
    float& remembered = e.rememberedSources[static_cast<std::size_t>(j)];
    const bool movement = s == 7.0f || s == 4.0f;
    if (e.growthStep == 0 && movement) remembered = static_cast<float>(Trunc(el.source));

    const std::int32_t sCode = TruncToInt32(s);
    // Level groups 20 and 30 replace freq with group value 4 or 7 in thousandths and record it as
    // groupOffset. A zero group value, a too-short list or yt code 1 leaves freq unchanged.
    const std::size_t groupIndex = e.levelGroup == 20 ? 4 : e.levelGroup == 30 ? 7 : 0;
    if (groupIndex != 0 && sCode != 1 && e.groupValues.size() > groupIndex &&
        e.groupValues[groupIndex] != 0.0f) {
        const std::int64_t v = Trunc(e.groupValues[groupIndex]) * 1000;
        el.freq = static_cast<double>(v);
        e.groupOffset =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        if (groupIndex == 4) e.groupOffsetSet = 1;
    }
    const float bt = Entry(e, TableBt, j);
    // Clock and register-9 targets (bt 8 and 9) never pass at step 0.
    if (e.growthStep == 0 && (bt == 8.0f || bt == 9.0f)) return false;
    e.elementFired = bt == 8.0f && Entry(e, TableVt, j) == 10.0f ? 0 : 1;

    const std::int64_t freq = Trunc(el.freq);
    const std::int64_t source = Trunc(el.source);
    if (movement) {
        // Example: remembered 5000, source 8200 and freq 3000 give a distance of 3200, so the test
        // passes and 8200 becomes the remembered value.
        const std::int64_t d = std::llabs(Trunc(remembered - static_cast<double>(source)));
        if (d < std::llabs(freq)) return false;
        remembered = static_cast<float>(el.source);
        return true;
    }
    // The period rounds to the nearest thousand: 2499 gives 2000 and 2500 gives 3000. Anything
    // that comes to 1 or below, including a zero or negative freq, becomes 1, so the modulo never
    // divides by zero.
    std::int64_t m = (freq + 499) / 1000 * 1000;
    if (m <= 1) m = 1;
    // A zero or negative source passes only when freq is exactly 1000.
    return source % m == 0 && (el.source > 0.0 || freq == 1000);
}

// Tests the condition chosen by row j's ft code, using the source, freq and fb set earlier, and
// stores the outcome in el.enabled.
bool TestElementCondition(SproutlingEngine& e, GrowthCall& call, std::int32_t j) {
    GrowthElement& el = call.element;
    const double src = el.source;
    const double freq = el.freq;
    const double fb = el.fb;
    const auto threshold = [&e, j]() -> double {
        // The yt code is clamped to 0 through 47 to index the 48 lower thresholds.
        const std::int32_t index = std::clamp(TruncToInt32(Entry(e, TableYt, j)), 0, 47);
        return e.lowerThresholds[static_cast<std::size_t>(index)];
    };
    bool on = false;
    switch (TruncToInt32(Entry(e, TableFt, j))) {
        case 2:
            on = freq * 0.001 * 1000.0 == src;
            break;
        case 3:
            on = PeriodicTest(e, call, j);
            break;
        case 5: {
            // A chance of freq thousandths of a percent, narrowed to 16 bits as stored.
            const auto chance = static_cast<std::int16_t>(TruncToInt32(freq * 0.327653997378768));
            on = CrtRand() < chance;
            break;
        }
        case 6:
            on = src == freq;
            break;
        case 7:
            on = src > freq;
            break;
        case 8:
            on = src < freq;
            break;
        case 9:
            on = src >= freq;
            break;
        case 10:
            on = src <= freq;
            break;
        case 11:
            on = freq <= threshold();
            break;
        case 12:
            on = freq <= -threshold();
            break;
        case 13:
            on = freq <= static_cast<double>(std::llabs(Trunc(threshold())));
            break;
        case 14:
            if (src > -999.0) {
                // Tests the powers of freq in thousands: freq 2000 tries 2, 4, 8 and so on, up to
                // 24 tries, so a source of 8000 passes.
                double v = static_cast<double>(Trunc(freq * 0.001));
                for (int n = 0; n < 24 && !on; ++n) {
                    on = src * 0.001 == v;
                    v = static_cast<double>(Trunc(v * freq * 0.001));
                }
            }
            break;
        case 15:
            on = src == freq || src == fb;
            break;
        case 16:
            on = freq < src && src < fb;
            break;
        case 17:
            on = src < freq || src > fb;
            break;
        case 18:
            on = src != freq;
            break;
        case 21:
            on = freq > static_cast<double>(std::llabs(Trunc(threshold())));
            break;
        case 22:
            on = src != freq && src != fb;
            break;
        default:  // 4, 19, 20 and unknown codes never pass
            break;
    }
    el.enabled = on;
    return on;
}
