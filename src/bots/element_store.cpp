// The element target store: the result of a rule element's operation written into the
// engine value its target code names, with the rules of the special targets (clock, level,
// gate, size, register 9, jump, spin) and the running offsets of the loop body. A target
// whose switch state has bit 0 set is held: nothing is written.

#include "bots/breeding.h"
#include "bots/growth_arithmetic.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/float_convert.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The jump count past which a row's jumps go to its end, so that a row that always jumps
// back still ends.
constexpr std::int32_t StoreJumpLimit = 100;

float& StoreEntry(SproutlingEngine& e, std::uint32_t table, std::int32_t j) {
    return e.paramTables[table].get()[j];
}

bool StoreAttachedMode(const SproutlingEngine& e) { return (e.attachFlags & 1u) != 0; }

// Adds the element's step offset to the running offset of register reg and to the source
// offset slot that reads it.
void AddRunning(GrowthCall& call, std::uint32_t reg, std::int32_t sourceSlot) {
    call.runningOffsets[reg] += call.stepOffset;
    if (sourceSlot >= 0)
        call.sourceOffsets[static_cast<std::size_t>(sourceSlot)] += call.stepOffset;
}

// The clock value of a step to time result: T is the growth time of the newest point.
void ClockStep(SproutlingEngine& e, GrowthCall& call, std::int32_t j, double result) {
    // A negative result moves the clock only after an earlier clock step of the call.
    if (result >= 0.0) call.growthFlag = true;
    if (StoreEntry(e, TableYt, j) == 38.0f) call.growthFlag = false;
    if (!call.growthFlag) return;
    e.timeRunning = 1;
    const std::int64_t n = e.seedPoints.Count();
    const std::int64_t start = e.pointCountAtStart;
    const std::int64_t copies = std::max<std::int64_t>(e.copyCount, 1);
    const double r = NearestWhole(std::fabs(result));
    std::int64_t t = n == start ? 1000 : (n - start) * 1000 / copies + 1000 * start;
    if (e.modeBits == 0) t = std::max<std::int64_t>(t, e.clockFloor);
    const double floor = e.clockFloor;
    const double target = result >= 0.0 ? r : std::trunc((1000.0 * n - r) / copies);
    e.clockValue = std::min(static_cast<double>(t), std::max(floor, target));
    call.lookBack = TruncToInt32(call.lookBack + call.stepOffset);
    if (StoreAttachedMode(e) && e.attachedPart != 0) {
        if (e.growthStep > 0 || e.stepState == 2) e.ownPartIndex = e.attachedPart;
        if (e.growthStep > 0 && e.ownPart != nullptr) {
            const Vec3 p = PartRecordPosition(e.ownPart);
            e.attachPoint =
                Vec3f{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        }
    }
}

// The end mark of a looping replay over the n points of the history.
std::int32_t ReplayEnd(const SproutlingEngine& e, std::int64_t n) {
    if (e.mirrorOn != 0 && e.symmetryMask != 0) {
        const std::int64_t copies = std::max<std::int64_t>(e.copyCount, 1);
        return static_cast<std::int32_t>(std::max<std::int64_t>(
            0, (n - e.pointCountAtStart - 1) / copies + e.pointCountAtStart));
    }
    return static_cast<std::int32_t>(n - 1);
}

// A looping replay of the history: the clock moves by result and wraps back by c at the end.
void ReplayStep(SproutlingEngine& e, GrowthCall& call, double result) {
    const std::int64_t n = e.seedPoints.Count();
    double c = call.pendingCount;
    e.clockValue += result;
    if (c > 0) {
        e.timeEnd = ReplayEnd(e, n);
    } else {
        e.timeEnd = static_cast<std::int32_t>(std::min<std::int64_t>(e.timeEnd, n - 1));
    }
    // Below 1000, c is a share of the history in thousandths: (n - 1) x c thousandths of time.
    if (c > 0 && c < 1000) c = NearestWhole(static_cast<double>(n - 1) * c);
    const double floor = e.clockFloor;
    if (e.clockValue * 0.001 >= e.timeEnd) {
        e.clockValue -= std::fabs(c);
        e.timeEnd = ReplayEnd(e, n);
        e.clockValue = std::max(floor, e.clockValue);
    }
    e.clockValue = std::max(floor, e.clockValue);
    call.growthFlag = true;
}

void StoreRegisterNine(SproutlingEngine& e, GrowthCall& call, double result) {
    double& r9 = e.Register(9);
    const double reference = call.element.current;
    r9 = NearestWhole(result);
    const double oldRunning = call.runningOffsets[9];
    call.runningOffsets[9] = call.stepOffset + oldRunning;
    call.sourceOffsets[4] = call.runningOffsets[9];
    // A marker index past the markers in use aims at the first marker.
    if (r9 < reference && e.levelOffset < -0.001 * r9) r9 = -1000.0;
    if (call.stepOffset + oldRunning + r9 != reference) call.register9Flag = false;
    call.register9Reference = reference;
}

void StoreLevel(SproutlingEngine& e, GrowthCall& call, double result) {
    call.levelChanged = true;
    const auto shape = static_cast<std::int16_t>(TruncToInt32(e.shapeLevel * 0.001));
    const double limit = 1000.0 * e.MaxVariant(shape);
    double v = std::clamp(result, 0.0, limit);
    if (std::isnan(result)) v = 0.0;
    if (e.levelWrap != 0) v = static_cast<double>(std::llabs(TruncWide(v) % 24000));
    e.variantLevel = v;
    AddRunning(call, 2, 5);
}

void StoreGate(SproutlingEngine& e, double result) {
    double& r11 = e.Register(11);
    r11 = result;
    if (r11 == -93000.0) {
        // The one negative value kept; it is dropped while parts are held and nothing is drawn.
        if (e.seedPoints.Count() > 0 && e.replayMode == 0) r11 = 0.0;
        return;
    }
    if (r11 < 0.0) {
        r11 = 0.0;
    } else if (r11 > 0.0) {
        r11 = 1000.0;
    }
}

void StoreSize(SproutlingEngine& e, GrowthCall& call, double result) {
    if (e.sizeLocked == 0) {
        const double v = result * 0.001;
        e.sizeStep = v < 30.0 && v > 0.0
                         ? TruncToInt32(v)
                         : TruncToInt32(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 30.0));
    }
    call.sizeChanged = true;
}

// J for a bt code 28 element: a row change (below -999999), an element of the row, or 0.
std::int32_t JumpTarget(SproutlingEngine& e, GrowthCall& call, std::int32_t j, double result) {
    std::int64_t jump = 0;
    const std::int64_t base = e.rowBase;
    if (call.element.enabled) {
        if (result > 1000000.0) {
            // Row codes past the int32 range still leave the row (to the last row).
            jump = result < 2147483647.0 ? -TruncWide(result) : -2147483647;
        } else {
            const double r = NearestWhole(result - 2000.0);
            jump = std::isnan(r) ? base + 1
                                 : static_cast<std::int64_t>(std::clamp(r, -1e12, 1e12)) / 1000;
            jump = std::clamp(jump, base + 1, base + 20);
        }
    }
    if (jump == j - 1) jump = 0;
    if (e.generationCountdown > 0 && e.morphStage == 0 &&
        !ElementMaskBit(e.keepMaskA, static_cast<std::int32_t>(j - base))) {
        if (jump <= j) {
            jump = 0;
        } else {
            for (std::int64_t k = j + 1; k <= jump && k - base <= 20; ++k) {
                if (ElementMaskBit(e.keepMaskA, static_cast<std::int32_t>(k - base))) {
                    jump = k - 1;
                    break;
                }
            }
        }
    }
    call.jumpCount += 1;
    if (call.jumpCount > StoreJumpLimit) {
        // Past the limit the row goes on at its end; the row's own last element goes on
        // past it.
        jump = base + 20;
        if (jump == j - 1) jump = 0;
    }
    return static_cast<std::int32_t>(jump);
}

void StoreSpin(SproutlingEngine& e, GrowthCall& call, std::int32_t k, double result) {
    if (k == 32 && !call.element.enabled) return;
    const std::int64_t r = TruncWide(result);
    double spin = 0.0;
    if (r >= 32000) {
        spin = 32000.0;
    } else if (r >= 1) {
        spin = static_cast<double>(r);
    }
    double& r30 = e.Register(30);
    r30 = e.growthStep == 0 ? result : spin;
    if (r30 > 1000.0) {
        e.spinPhase = TruncToInt32(r30 * 0.001);
        if (k == 30 && e.spinState == 1) {
            e.spinStarted = 1;
            e.spinRecordSaved = e.spinRecord;
        }
        if (k == 32 && e.spinState == 1 && e.spinPhase > e.spinPreviousPhase) {
            const std::int64_t count = e.seedPoints.Count();
            const std::int64_t last = std::min<std::int64_t>(
                count - 1, e.spinRecord[0] > 0 ? e.spinRecord[0] - 1 : count - 1);
            if (last >= 0) {
                e.seedPoints[static_cast<std::uint32_t>(last)].registerTenCode =
                    static_cast<std::uint8_t>(std::clamp(e.spinPhase, 0, 255));
            }
            const double d = static_cast<double>(e.spinPhase) - e.spinPreviousPhase;
            e.Register(26) += 1000.0 * d * d;
            e.spinFlags |= 3u;
            e.spinState = 0;
            e.spinRecordSaved = e.spinRecord;
            e.spinPreviousPhase = e.spinPhase;
        }
    }
    if (spin != call.element.current) call.spinChanged = true;
}

}  // namespace

void StoreElementTarget(SproutlingEngine& e, GrowthCall& call, std::int32_t j, double result) {
    call.jumpTarget = 0;
    if (call.element.elementClass != ElementClassRegister) return;
    const std::int32_t k = TruncToInt32(StoreEntry(e, TableBt, j));
    if (k < 2 || k > 35) return;
    if (k != 25 && (e.switchStates[static_cast<std::size_t>(k)] & 1) != 0) return;
    const bool enabled = call.element.enabled;
    switch (k) {
        case 2:
            e.Register(1) = result;
            AddRunning(call, 1, 0);
            break;
        case 3:
            e.Register(5) = result;
            AddRunning(call, 5, 1);
            break;
        case 4:
            e.Register(4) = result;
            AddRunning(call, 4, 1);
            break;
        case 5:
            e.Register(3) = result;
            call.runningOffsets[3] = call.stepOffset;
            call.sourceOffsets[2] = call.stepOffset;
            break;
        case 6:
            e.Register(6) = result;
            AddRunning(call, 6, 3);
            break;
        case 7:
            if (call.offsetTaken) {
                e.Register(4) = e.attachOffset[0];
                e.Register(7) = e.attachOffset[1];
            } else if (!StoreAttachedMode(e)) {
                e.Register(7) = result;
                AddRunning(call, 7, 3);
            }
            break;
        case 8:
            if (!enabled) break;
            if (call.pendingCount == 0) {
                ClockStep(e, call, j, result);
            } else {
                ReplayStep(e, call, result);
            }
            break;
        case 9:
            StoreRegisterNine(e, call, result);
            break;
        case 10:
            if (enabled) StoreLevel(e, call, result);
            break;
        case 11:
            StoreGate(e, result);
            break;
        case 12:
            e.Register(10) = result;
            if (enabled) call.turnChanged = true;
            AddRunning(call, 10, 6);
            break;
        case 13:
            e.seedPos.x = result * 0.001 + e.referencePoint.x;
            break;
        case 14:
            e.seedPos.y = result * 0.001 + e.referencePoint.y;
            break;
        case 15:
            e.seedPos.z = result * 0.001 + e.referencePoint.z;
            break;
        case 16:
        case 17:
        case 18:
            e.Register(static_cast<std::uint32_t>(k)) = NearestWhole(result);
            break;
        case 20:
            StoreSize(e, call, result);
            break;
        case 21:
            e.shapeLevel = result;
            if (enabled) call.rowChanged = true;
            AddRunning(call, 21, 7);
            break;
        case 22:
            e.shapeIndex = TruncToInt32(result * 0.001);
            break;
        case 23:
        case 24:
        case 27:
        case 35:
            e.Register(static_cast<std::uint32_t>(k)) = result;
            break;
        case 25: {
            const double n = NearestWhole(result);
            e.Register(25) = n > result ? 1000.0 : n;
            break;
        }
        case 26:
            e.Register(26) = NearestWhole(result);
            if (enabled || e.growthStep == 0) call.register26Changed = true;
            break;
        case 28:
            call.jumpTarget = JumpTarget(e, call, j, result);
            break;
        case 29:
            e.Register(29) = result <= 0.0 ? 0.0 : result >= 1000.0 ? 1000.0 : result;
            break;
        case 30:
        case 32:
            StoreSpin(e, call, k, result);
            break;
        case 31:
            if (enabled) e.attachMode = result == 1000.0 ? 3 : result == 2000.0 ? 5 : 0;
            break;
        case 33:
        case 34:
            e.Register(static_cast<std::uint32_t>(k)) = result;
            AddRunning(call, static_cast<std::uint32_t>(k), -1);
            break;
        default:  // 19: nothing
            break;
    }
}
