// The tail of the main loop body, run for every element after the target store: the write-back
// of the live growth state into the growth history, the re-anchoring of the seed on a
// history point, the turn rates, the steering at the row's last element, and the loop
// control that picks the next element or leaves the row.

#include "bots/growth_arithmetic.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/float_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Converts radians to thousandths of a degree (180000 over pi), so an angle of pi/2 comes out as
// 90000.
constexpr double ThousandthsPerRadian = 180000.0 / std::numbers::pi;

// The two special aims of register 9 and the marker table's slots for them.
constexpr std::int64_t SpecialAimA = -134217728;
constexpr std::int64_t SpecialAimB = -135266304;
// Marker slots 100 and 101 lie past 0..99, the range that small negative values of register 9
// reach in FindAim.
constexpr std::size_t SpecialSlotA = 100;
constexpr std::size_t SpecialSlotB = 101;
// A marker whose x is above this counts as unset, and aiming at it gives no aim.
constexpr float FreeMarker = 999990.0f;

// A count of 0 or 1 gives index 0, so a caller must still check for an empty history before
// indexing, as FindAim does.
std::int64_t ClampHistoryIndex(std::int64_t i, std::int64_t count) {
    return count <= 1 ? 0 : std::clamp<std::int64_t>(i, 0, count - 1);
}

SeedPoint& PickedPoint(SproutlingEngine& e, const HistoryTimePick& p) {
    return p.live ? e.liveSeedPoint : e.seedPoints[static_cast<std::uint32_t>(p.i)];
}

// Writes the live values selected by register 16's mask into the history point of the
// current growth time.
void WriteBack(SproutlingEngine& e, const GrowthCall& call, std::int32_t j) {
    const double r16 = e.Register(16);
    // Nothing is written when register 16 is zero, negative or NaN, or at growth step 0.
    if (!(r16 > 0.0) || e.growthStep <= 0) return;
    // The mask is register 16 in thousandths: 16000 gives mask 0x10, which writes state[3] from
    // register 3.
    std::int64_t m = TruncWide(r16 * 0.001);
    if (m < 0) return;
    const bool last = j == e.rowBase + 21;
    // Bit 0x8000 limits the write-back to the row's last element (rowBase + 21).
    if (!last && (m & 0x8000) != 0) return;
    // Bit 0x4000 turns on all fifteen low bits and keeps bit 0x8000.
    if ((m & 0x4000) != 0) m = 0x7FFF | (m & 0x8000);
    // The live angle registers themselves are reduced here, not only the values stored from them.
    e.Register(4) = std::fmod(e.Register(4), GrowthFullTurn);
    e.Register(7) = std::fmod(e.Register(7), GrowthFullTurn);

    SeedPoint& p = PickedPoint(e, PickHistoryTime(e, call));
    const bool every = (m & 0x8000) != 0;
    const std::int32_t own = TruncToInt32(e.paramTables[0].get()[j]);
    // A field is written when its mask bit is set and either bit 0x8000 is set or the element's
    // table-0 entry equals the field's code; for example, mask 0x04 without 0x8000 writes state[2]
    // only from an element whose code is 3.
    const auto wants = [m, every, own](std::int64_t bit, std::int32_t code) {
        return (m & bit) != 0 && (every || own == code);
    };
    const auto live = [&e, &call](std::uint32_t reg) {
        return e.Register(reg) + call.runningOffsets[reg];
    };
    if (wants(0x02, 2)) p.state[0] = static_cast<float>(live(1));
    if (wants(0x04, 3)) p.state[2] = static_cast<float>(live(5));
    if (wants(0x08, 4)) p.state[1] = static_cast<float>(live(4));
    if (wants(0x10, 5)) p.state[3] = static_cast<float>(live(3));
    if (wants(0x20, 6)) p.state[5] = static_cast<float>(live(6));
    if (wants(0x40, 7)) p.state[4] = static_cast<float>(live(7));
    if (wants(0x80, 10)) {
        // The level is clamped to 0..1000 times the shape's largest variant, then stored twice: as
        // a rounded whole code (level 2600 gives 3) and as the level itself (2600).
        const auto shape = static_cast<std::int16_t>(TruncToInt32(e.shapeLevel * 0.001));
        const double limit = 1000.0 * e.MaxVariant(shape);
        const double level = std::clamp(live(2), 0.0, limit);
        p.variantCode = static_cast<std::uint16_t>(NearestWhole(level * 0.001));
        p.variantLevel = static_cast<std::uint16_t>(NearestWhole(level));
    }
    if (wants(0x100, 12)) {
        // Register 10 is capped at one step below the refresh step, and its rounded thousandths
        // are clamped to 0..255 to fit the byte.
        const double top = 1000.0 * e.refreshStep - 1000.0;
        p.registerTenCode = static_cast<std::uint8_t>(
            std::clamp(NearestWhole(std::min(live(10), top) * 0.001), 0.0, 255.0));
    }
    if (wants(0x200, 21)) {
        // The top is the last shape code in thousandths, and it is never below 0.
        const double top = std::max(1000.0 * e.shapeCodeCount - 1000.0, 0.0);
        p.shapeCode =
            static_cast<std::uint16_t>(NearestWhole(std::clamp(live(21), 0.0, top) * 0.001));
    }
}

Vec3 PointPosition(const SeedPoint& p) { return Vec3{p.x, p.y, p.z}; }

// Moves the seed onto the history point of the current growth time, or between two points
// for a fractional index.
void Reanchor(SproutlingEngine& e, GrowthCall& call) {
    const std::int64_t count = e.seedPoints.Count();
    const bool attached = (e.attachFlags & 1u) != 0;
    bool wanted = call.growthFlag;
    // In replay mode the growth flag is ignored, and the growth step, placement mode and replay
    // frame decide instead.
    if (e.replayMode != 0) {
        wanted = e.growthStep == 0 || e.placementMode == 2 || e.replayFrame == 0 ||
                 (attached && e.placementMode != 2 && e.replayFrame != 0);
    }
    if (!wanted) return;
    if (count <= e.pointCountAtStart && e.replayFrame == 0) return;
    if (e.replayMode != 0 && e.growthStep == 1 && count > e.copyCount) {
        e.clockValue = 1000.0 * (e.symmetryBase + 1.0);
    }
    const HistoryTimePick pick = PickHistoryTime(e, call);

    double index = static_cast<double>(pick.i);
    bool fractional = false;
    const double r17 = e.Register(17);
    // A register 17 of exactly ±100000 keeps the picked index. Any other value blends the index:
    // with r17 = 50000, k is 0.5, so pick 4 at growth step 10 gives 10 × 0.5 + 4 × 0.5 = 7.
    // Negative values blend towards 1 instead.
    if (std::llabs(TruncWide(r17)) != 100000) {
        const double k = r17 * 1e-5;
        index = r17 > 0.0 ? e.growthStep * (1.0 - k) + index * k : index * k + (1.0 - k);
        fractional = true;
    }
    const double r18 = e.Register(18);
    if (r18 != 0.0) {
        // Register 18 shifts the index in thousandths of a point, so 1500 adds 1.5.
        index += r18 * 0.001;
        fractional = true;
    }
    // A picked time of 20000 forces index 19.
    if (pick.t == 20000) {
        index = static_cast<double>(pick.t) * 0.001 - 1.0;
        fractional = true;
    }

    Vec3 pos;
    if ((e.attachFlags & 4u) != 0 && !(e.growthStep > 0 && (e.attachFlags & 8u) == 0)) {
        pos = e.pivotPosition;
    } else if (pick.live) {
        pos = PointPosition(e.liveSeedPoint);
    } else if (fractional) {
        // A NaN index reads point 0. Otherwise the index is clamped into the history and the
        // position is interpolated between the neighbouring points, truncated toward zero: at 2.25
        // between x of 0 and 100, x becomes 25.
        const double at = std::isnan(index) ? 0.0 : std::clamp(index, 0.0, count - 1.0);
        const auto i0 = static_cast<std::uint32_t>(at);
        const std::uint32_t i1 =
            std::min<std::uint32_t>(i0 + 1, static_cast<std::uint32_t>(count - 1));
        const double f = at - i0;
        const Vec3 a = PointPosition(e.seedPoints[i0]);
        const Vec3 b = PointPosition(e.seedPoints[i1]);
        pos = Vec3{std::trunc(a.x + (b.x - a.x) * f), std::trunc(a.y + (b.y - a.y) * f),
                   std::trunc(a.z + (b.z - a.z) * f)};
    } else {
        pos = PointPosition(e.seedPoints[static_cast<std::uint32_t>(pick.i)]);
    }
    e.seedPos = pos;
    e.anchored = 1;
    e.anchorDelta = static_cast<std::int32_t>(pick.i - e.pointCountAtStart);
    // The step marker is 65535000 at replay step 0, and 2 when the whole time is unchanged.
    // Otherwise it is the change in whole time times 1000: a move from 3 to 5 gives 2000.
    const auto whole = static_cast<std::int32_t>(pick.t / 1000);
    if (e.replayMode != 0 && e.growthStep == 0) {
        e.stepMarker = 65535000.0f;
    } else if (whole == e.anchorWholeTime) {
        e.stepMarker = 2.0f;
    } else {
        e.stepMarker = static_cast<float>((std::int64_t{whole} - e.anchorWholeTime) * 1000);
    }
    e.anchorWholeTime = whole;
    // An active replay counter overrides the marker with its count plus 2, then advances.
    if (e.replayLength != 0 && e.replayCount > 0) {
        e.stepMarker = static_cast<float>(e.replayCount + 2);
        ++e.replayCount;
    }
}

void TakeTurnRates(SproutlingEngine& e, GrowthCall& call) {
    // The running offsets of registers 33 and 34 are folded into the registers and cleared, so
    // Steer's turn rates include them and later reads do not add them twice.
    for (const std::uint32_t reg : {33u, 34u}) {
        e.Register(reg) += call.runningOffsets[reg];
        call.runningOffsets[reg] = 0.0;
    }
    double& r9 = e.Register(9);
    // Register 9 is raised back to the reference only while its magnitude is under 134217728. The
    // special aims at or beyond that magnitude, such as SpecialAimA, are kept.
    if (r9 < call.register9Reference && e.levelOffset < 1 && -r9 < 134217728.0) {
        r9 = call.register9Reference;
    }
}

// Turns angle a towards target by at most rate (360000: at once), both in thousandths.
double TurnToward(double a, double target, double rate) {
    // The difference is wrapped to within half a turn, so the turn takes the shorter way round:
    // going from 350000 to 10000 moves up by 20000, not down by 340000.
    double d = WrapTurn(target) - WrapTurn(a);
    if (d > GrowthHalfTurn) d -= GrowthFullTurn;
    if (d <= -GrowthHalfTurn) d += GrowthFullTurn;
    const double step = std::fabs(rate);
    if (std::fabs(d) <= step) return WrapTurn(target);
    return WrapTurn(WrapTurn(a) + (d > 0.0 ? step : -step));
}

// The point register 9 aims at: a marker, a special point or a history point.
bool FindAim(SproutlingEngine& e, Vec3& aim) {
    const std::int64_t r = TruncWide(e.Register(9));
    const auto marker = [&e, &aim](std::size_t slot) {
        const Vec3f& m = e.markerPoints[slot];
        if (m.x > FreeMarker) return false;
        aim = Vec3{m.x, m.y, m.z};
        return true;
    };
    if (r == SpecialAimA) return marker(SpecialSlotA);
    if (r == SpecialAimB) return marker(SpecialSlotB);
    // Small negative values pick marker -1 - r/1000: -3000 gives slot 2, while -500 gives -1 and
    // so no aim. The slot is capped at levelOffset - 1.
    if (r < 0 && -r < 100000) {
        const std::int64_t index = std::min<std::int64_t>(-1 - r / 1000, e.levelOffset - 1);
        if (index < 0 || index >= 100) return false;
        return marker(static_cast<std::size_t>(index));
    }
    const std::int64_t count = e.seedPoints.Count();
    // Register 9 of 0 asks for no aim.
    if (count == 0 || r <= 0) return false;
    // A positive value picks history point r/1000 - 1, clamped into the history, so 5000 picks
    // point 4. That point's register-ten code also becomes the steer turn count.
    const SeedPoint& p =
        e.seedPoints[static_cast<std::uint32_t>(ClampHistoryIndex(r / 1000 - 1, count))];
    e.steerTurns = p.registerTenCode;
    aim = PointPosition(p);
    return true;
}

void Steer(SproutlingEngine& e, const GrowthCall& call) {
    // Points recorded since the last step's tail: the history grew in this step.
    const bool grew =
        e.seedPoints.Count() > static_cast<std::uint32_t>(std::max(e.stepStartCount, 0));
    // Steering needs register9Flag, and either new history points or register 9 below its
    // reference.
    if (!(grew || e.Register(9) < call.register9Reference) || !call.register9Flag) return;
    Vec3 aim;
    if (!FindAim(e, aim)) return;
    const double dx = aim.x - e.seedPos.x;
    const double dy = aim.y - e.seedPos.y;
    const double dz = aim.z - e.seedPos.z;
    const double flat = std::sqrt(dx * dx + dz * dz);
    if (flat == 0.0 && dy == 0.0) return;
    // Heading 0 grows along +z and turns towards +x; pitch 0 points down (-y), 90000 is level.
    const double heading = WrapTurn(std::atan2(dx, dz) * ThousandthsPerRadian);
    const double pitch = std::atan2(flat, -dy) * ThousandthsPerRadian;
    // The heading turns only when the aim is off the vertical, since straight above or below has
    // no heading. The pitch always turns, at the rate in register 34.
    if (flat != 0.0) e.Register(4) = TurnToward(e.Register(4), heading, e.Register(33));
    e.Register(7) = TurnToward(e.Register(7), pitch, e.Register(34));
}

}  // namespace

ElementOutcome FinishElement(SproutlingEngine& e, GrowthCall& call, std::int32_t j,
                             const SeedPoint& /*point*/) {
    WriteBack(e, call, j);
    Reanchor(e, call);
    TakeTurnRates(e, call);
    // TakeTurnRates must run before Steer, so that the rates in registers 33 and 34 already hold
    // the folded offsets.
    if (j == e.rowBase + 21) Steer(e, call);

    // The jump is read before the per-element call state is cleared for the next element.
    const std::int64_t jump = call.jumpTarget;
    call.jumpTarget = 0;
    call.stepOffset = 0.0;
    call.pendingCount = 0;
    call.offsetTaken = false;
    // A jump below -999999 ends the loop and chooses the next row base as 22 times its millions:
    // -3000000 gives 66. The result is clamped to 0..220, and a set run flag forces 22.
    if (jump < -999999) {
        std::int64_t row = std::clamp<std::int64_t>(22 * (-jump / 1000000), 0, 220);
        if (e.runFlag != 0) row = 22;
        call.nextRowBase = static_cast<std::int32_t>(row);
        return ElementOutcome{ElementOutcome::EndLoop, 0};
    }
    // Any other nonzero jump goes to that element, and zero gives the default outcome.
    if (jump != 0) return ElementOutcome{ElementOutcome::JumpTo, static_cast<std::int32_t>(jump)};
    return ElementOutcome{};
}
