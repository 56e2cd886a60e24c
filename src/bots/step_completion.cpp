// The tail of a growth step, after the main loop (and the whole of a symmetry copy's call):
// the loop's running offsets folded into the growth state, the seed point prepared, the new
// part measured into the size table, the turtle step of the seed along its heading and
// pitch, the changes of the tracked values, the step counters and the seed's place on the
// view. ExitGrowthStep is the exit every call of the growth step takes.

#include "bots/breeding.h"
#include "bots/growth_arithmetic.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "core/matrix4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double TailDegreesToRadians = 0.017453292519943295;
// Thousandths of a unit per engine step length.
constexpr double StepUnits = 4800.0;

// The size table: one f32 per step in the engine's 40,000-byte growBuffer.
constexpr std::int64_t SizeTableLast = 9999;

// The curves' values in force.
enum CurveIndex : std::uint32_t { CurveScale = 0, CurveObj = 1, CurveBranch = 5, CurveOrient = 7 };

// The registers the tail tracks from step to step; the two angles among them wrap.
constexpr std::size_t TrackedCount = 29;
constexpr std::size_t TrackedHeading = 2;
constexpr std::size_t TrackedPitch = 5;

std::int64_t ClampSizeIndex(std::int64_t k) {
    return std::clamp<std::int64_t>(k, 0, SizeTableLast);
}

double SizeAt(const SproutlingEngine& e, std::int64_t k) {
    float v = 0.0f;
    std::memcpy(&v, e.growBuffer.get() + 4 * ClampSizeIndex(k), sizeof v);
    return v;
}

void SetSize(SproutlingEngine& e, std::int64_t k, double value) {
    const auto v = static_cast<float>(value);
    std::memcpy(e.growBuffer.get() + 4 * ClampSizeIndex(k), &v, sizeof v);
}

double Curve(const SproutlingEngine& e, CurveIndex c) { return e.curves[c].get()[0]; }

std::int64_t Copies(const SproutlingEngine& e) { return std::max<std::int64_t>(e.copyCount, 1); }

// The ShapeExtent mode of an orientation word: o mod 16 of 1 or 4 -> 1, 0 or 3 -> 0, 2 or 5 -> 2.
std::int32_t AxisMode(std::int32_t o) {
    switch (o % 16) {
        case 1:
        case 4:
            return 1;
        case 2:
        case 5:
            return 2;
        default:
            return 0;
    }
}

// The first extent of a probe part of the current shape code and level; 0 when the shape
// cannot be made.
double MeasurePart(SproutlingEngine& e, std::int32_t axis) {
    const auto shape = static_cast<std::int16_t>(TruncToInt32(e.shapeLevel * 0.001));
    if (!e.PreparePart(shape, static_cast<float>(e.variantLevel * 0.001), {1.0f, 1.0f, 1.0f}, -1)) {
        return 0.0;
    }
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    e.FillPartRecord(record.data());
    Vec3f extent;
    ShapeExtent(extent, record.data(), axis);
    return extent.x;
}

void PrepareSeed(SproutlingEngine& e, const GrowthCall& call) {
    e.PrepareSeedPoint(call.flag, static_cast<std::uint8_t>(call.extra), nullptr, 0, 1);
}

// The random size index: E() draws one number each; two, three or four are drawn.
std::int64_t DrawSizeIndex(const SproutlingEngine& e) {
    const auto draw = [&e]() -> std::int64_t {
        const double r = CrtRand();
        const double t = std::trunc(r * (1.0 / 32768.0) * (e.growthStep - 1.0));
        return (static_cast<std::int64_t>(t) - e.pointCountAtStart) / Copies(e);
    };
    if (draw() > 0 && draw() >= SizeTableLast) return SizeTableLast;
    if (draw() <= 0) return 0;
    return ClampSizeIndex(draw());
}

// What the size steps decided for the turtle step: a size index, when the smoothing chose one.
struct SizeChoice {
    bool chosen = false;
    std::int64_t index = 0;
};

// Register 3 from the new part's measure and the size table.
SizeChoice SizeNewPart(SproutlingEngine& e, const GrowthCall& call, std::int32_t modeWord,
                       std::int32_t axis) {
    SizeChoice choice;
    const bool makeParts = (modeWord & 4) == 0;
    std::int64_t k = (std::int64_t{e.stepStartCount} - e.pointCountAtStart) / Copies(e);
    if (e.modeBits > 1 && e.liveCount > 1) k = std::int64_t{e.liveIndex} - 1;
    k = ClampSizeIndex(k);
    double& r3 = e.Register(3);
    const double measured = makeParts ? MeasurePart(e, axis) : r3;
    r3 = measured;
    const std::int32_t pick = e.recordPickMode / 16;
    if ((modeWord & 0x80) != 0) {
        if (pick != 3) SetSize(e, k, measured);
        if (makeParts && e.partSizeOverride != 0) {
            if (pick == 3) {
                r3 = 0.125 * r3 + 0.875 * SizeAt(e, k);
            } else if (pick == 2) {
                choice = SizeChoice{true, DrawSizeIndex(e)};
                r3 = 0.5 * SizeAt(e, choice.index) + 0.5 * r3;
            } else {
                r3 = 0.5 * SizeAt(e, k) + 0.5 * r3;
            }
        }
        if (e.recordPickMode % 8 == 3) {
            r3 = measured;
            if (e.growthStep > 0 && call.singleSize) r3 = 0.5 * (measured + SizeAt(e, k));
        } else if (e.partSizeOverride == 0 && e.sizeSwitch == 0.0) {
            r3 *= 0.05;
        } else if (e.sizeSwitch != 0.0) {
            r3 *= e.sizeSwitch;
        }
        if (pick == 3) SetSize(e, k, r3);
    } else {
        SetSize(e, k, measured);
        r3 = SizeAt(e, k);
    }
    const double scale = Curve(e, CurveScale);
    const double obj = Curve(e, CurveObj);
    if (scale != 0.0 && obj != 0.0) {
        r3 = r3 * call.partSizeRangeFactor * 1e-5 * StepUnits / scale / obj * call.partSizeFactor;
    }
    r3 *= e.globalSizeFactor;
    return choice;
}

void TakeRadians(SproutlingEngine& e) {
    e.headingRad = e.Register(4) * 0.001 * TailDegreesToRadians;
    e.pitchRad = e.Register(7) * 0.001 * TailDegreesToRadians;
}

// Registers 4 and 7 turn by registers 5 and 6, unless their switch states hold the turn.
void TurnHeadings(SproutlingEngine& e) {
    if ((e.switchStates[3] & 2) == 0) e.Register(4) += e.Register(5);
    if ((e.switchStates[6] & 2) == 0) e.Register(7) += e.Register(6);
    e.Register(4) = std::fmod(e.Register(4), GrowthFullTurn);
    e.Register(7) = std::fmod(e.Register(7), GrowthFullTurn);
}

// Moves the seed by length along the part's direction at the current heading and pitch.
void MoveAlongPart(SproutlingEngine& e, double length) {
    e.seedPos.x += std::sin(e.pitchRad) * std::sin(e.headingRad) * length;
    e.seedPos.z += std::sin(e.pitchRad) * std::cos(e.headingRad) * length;
    e.seedPos.y -= std::cos(e.pitchRad) * length;
}

// Registers 4 and 7 from history point index (limited to the points there are).
void TakeHistoryAngles(SproutlingEngine& e, std::int64_t index) {
    const std::int64_t count = e.seedPoints.Count();
    if (count == 0) return;
    const SeedPoint& p =
        e.seedPoints[static_cast<std::uint32_t>(std::clamp<std::int64_t>(index, 0, count - 1))];
    e.Register(4) = std::fmod(p.state[1], GrowthFullTurn);
    e.Register(7) = std::fmod(p.state[4], GrowthFullTurn);
}

// Two halves of length along the angles before and after the turn.
void MoveInHalves(SproutlingEngine& e, double half) {
    TakeRadians(e);
    MoveAlongPart(e, half);
    TurnHeadings(e);
    TakeRadians(e);
    MoveAlongPart(e, half);
}

// The part length blended towards the range the measuring operation remembered: a square
// curve between the range's ends.
double BlendTowardsRange(double p, const std::array<double, 2>& range) {
    const double lo = range[0];
    const double hi = range[1];
    if (hi == lo || std::isnan(p)) return p;
    const double q = std::clamp((p - lo) / (hi - lo), 0.0, 1.0);
    return lo + (hi - lo) * q * q;
}

void TurtleStep(SproutlingEngine& e, const GrowthCall& call, bool orientationFlag,
                const SizeChoice& size) {
    double& r3 = e.Register(3);
    r3 *= e.globalSizeFactor;
    double part = r3;
    const bool attached = (e.attachFlags & 1u) != 0;
    if (call.sizeMode == 2 && !attached) part = BlendTowardsRange(part, call.partSizeRange);
    if (e.anchoringSwitch != 0) e.previousSeedPos = e.seedPos;
    TakeRadians(e);
    const double s = Curve(e, CurveScale);
    const auto& off = call.runningOffsets;
    const std::int64_t start = e.pointCountAtStart;

    if (size.chosen) {
        TakeHistoryAngles(e, Copies(e) * size.index + start);
        const double obj = Curve(e, CurveObj);
        double length = 0.0;
        if (s != 0.0 && obj != 0.0) {
            length = part * call.partSizeRangeFactor * 1e-5 / s / obj * call.partSizeFactor;
        }
        const double branch = Curve(e, CurveBranch);
        if (!attached && call.sizeMode == 2 && branch != 0.0 && e.branchBase != 0.0) {
            // Parts further along the table grow shorter by the branch exponent.
            length *=
                std::pow(static_cast<double>(size.index + 1), -std::fabs(branch)) / e.branchBase;
        }
        MoveInHalves(e, 0.5 * length);
        return;
    }
    if (orientationFlag) {
        const std::int64_t grown = (std::int64_t{e.stepStartCount} - start) / Copies(e);
        TakeHistoryAngles(e, std::max<std::int64_t>(grown * Copies(e) + start, 0));
        MoveInHalves(e, s * (off[3] + part) / (2.0 * StepUnits));
        return;
    }
    if (e.stepHold == 0) TurnHeadings(e);
    if (e.stepState == 1 || e.stepState == 2) {
        // A step that only turns.
    } else if (!call.register9Flag) {
        e.stepState = 2;
    } else {
        const double f = e.Register(1) + e.Register(23) + off[1];
        const double forward = s * f / StepUnits;
        e.seedPos.x += std::sin(e.headingRad) * forward;
        if (e.tiltSwitch == 0) {
            e.seedPos.z += std::cos(e.headingRad) * forward;
        } else {
            // Tilted: the forward move rises with the pitch above level (90000).
            const double tilt = (e.Register(7) - 90000.0) * 0.001 * TailDegreesToRadians;
            e.seedPos.y += std::cos(e.headingRad) * std::sin(tilt) * forward;
            e.seedPos.z += std::cos(e.headingRad) * std::cos(tilt) * forward;
        }
    }
    MoveAlongPart(e, s * (off[3] + part) / StepUnits);
}

std::array<double, TrackedCount> TrackedValues(SproutlingEngine& e) {
    return {e.Register(1),        e.Register(3),         e.Register(4),        e.Register(5),
            e.Register(6),        e.Register(7),         e.seedPos.x * 1000.0, e.seedPos.y * 1000.0,
            e.seedPos.z * 1000.0, e.growthStep * 1000.0, e.sampledState[0],    e.sampledState[1],
            e.sampledState[2],    e.sampledState[3],     e.sampledState[4],    e.sampledState[5],
            e.sampledLevel,       e.sampledTurns,        e.sampledRow,         e.sampledSpan,
            e.sampledPos[0],      e.sampledPos[1],       e.sampledPos[2],      e.Register(9),
            e.Register(10),       e.Register(2),         e.Register(21),       e.Register(26),
            e.Register(35)};
}

void TrackChanges(SproutlingEngine& e, const GrowthCall& call) {
    const std::array<double, TrackedCount> now = TrackedValues(e);
    e.statePrevious.resize(TrackedCount, 0.0f);
    e.stateDelta.resize(TrackedCount, 0.0f);
    if (e.growthStep > 0) {
        for (std::size_t i = 0; i < TrackedCount; ++i) {
            double d = now[i] - e.statePrevious[i];
            if ((i == TrackedHeading || i == TrackedPitch) && std::fabs(d) > GrowthHalfTurn) {
                d = d <= 0.0 ? d + GrowthFullTurn : d - GrowthFullTurn;
            }
            e.stateDelta[i] = static_cast<float>(d);
        }
        const double f = e.Register(1) + e.Register(23) + call.runningOffsets[1];
        const double p = e.Register(3) + call.runningOffsets[3];
        e.stepDistance = std::sqrt(f * f + p * p);
    }
    for (std::size_t i = 0; i < TrackedCount; ++i) e.statePrevious[i] = static_cast<float>(now[i]);
    if (e.anchored == 0) {
        e.stepMarker = 0.0f;
        e.altClock = e.clockValue;
    }
    if (e.growthStep == 0) e.stepMarker = 65535000.0f;
}

// The seed on the view: the view's matrix taken to the engine's units by the scene scale.
void ProjectSeed(SproutlingEngine& e) {
    Matrix4W toView = ToWFirstMatrix(e.view.viewFromWorld);
    if (e.sceneScale > 0.0f) {
        Matrix4W camera = InvertAffineWFirst(toView);
        for (int r = 1; r < 4; ++r) {
            for (int c = 1; c < 4; ++c)
                camera.m[static_cast<std::size_t>(4 * r + c)] *= e.sceneScale;
        }
        toView = InvertAffineWFirst(camera);
    }
    const Vec4 v = Matrix4TransformVec4(toView, Vec4{1.0, e.seedPos.x, e.seedPos.y, e.seedPos.z});
    // A seed at or behind the eye has no place on the view: the last one stays.
    if (!(v.z > 0.0)) return;
    const double focal = e.view.focalLength;
    e.screenPos = {static_cast<float>(focal * v.x / v.z + e.view.width / 2.0),
                   static_cast<float>(focal * v.y / v.z + e.view.height / 2.0)};
}

}  // namespace

void FinishGrowthStep(SproutlingEngine& e, GrowthCall& call) {
    auto& off = call.runningOffsets;
    if (call.rowChanged) e.shapeLevel += off[21];
    if (call.levelChanged) e.variantLevel += off[2];
    if (call.turnChanged) e.Register(10) += off[10];

    const std::int32_t o = TruncToInt32(Curve(e, CurveOrient));
    const bool orientationFlag = (o & 0x20) != 0;
    const std::int32_t axis = AxisMode(o);
    const std::int32_t modeWord = TruncToInt32(e.Param(TableBt, 0, 0));
    e.stepStartCount = static_cast<std::int32_t>(e.seedPoints.Count());

    if (e.stepState == 0 && e.replayMode == 0) {
        if (e.modeBits != 1) PrepareSeed(e, call);
        if (e.newPart != 0 && (modeWord & 4) == 0) {
            SetSize(e, e.modeBits >= 2 ? e.liveIndex : e.growthStep, MeasurePart(e, axis));
        }
    } else {
        if (!call.register9Flag) e.stepState = 3;
        e.Register(5) = std::fmod(e.Register(5) + off[5], GrowthFullTurn);
        e.Register(6) = std::fmod(e.Register(6) + off[6], GrowthFullTurn);
        if (e.modeBits != 1) PrepareSeed(e, call);
        const std::int64_t grown = std::int64_t{e.stepStartCount} - e.pointCountAtStart;
        std::int64_t n = std::clamp<std::int64_t>(grown, 0, std::max(e.hitCountSize, 0));
        const std::int64_t budget =
            e.modeBits >= 2 ? SizeTableLast : Copies(e) * std::int64_t{e.growthStepLimit};
        if (n > budget) {
            e.lastRuleKind = 4;
            e.lastRuleIndex = static_cast<std::int32_t>(n);
            n = 0;
        }
        if ((modeWord & 4) == 0 && (modeWord & 0x80) != 0) {
            const auto at = static_cast<std::size_t>(n);
            e.partSizeOverride = at < e.sizeOverrides.size() ? e.sizeOverrides[at] : 0;
        }
        SizeChoice size;
        if (e.newPart != 0) size = SizeNewPart(e, call, modeWord, axis);
        TurtleStep(e, call, orientationFlag, size);
    }

    if (e.replayLength != 0 && e.replayCount == e.replayLength) e.replayCount = -1;
    TrackChanges(e, call);

    if (e.stepState == 2) e.stepState = 20;
    // A mirror copy is a further part of the same step: the step is counted once, by the
    // part its copies reflect.
    if (!call.symmetryCopy) {
        if (e.growthStep < INT32_MAX) e.growthStep += 1;
        if (e.liveIndex < INT32_MAX) e.liveIndex += 1;
    }
    e.previousSeedPos = e.seedPos;
    e.previousHeading = e.Register(4);
    e.previousPitch = e.Register(7);
    ProjectSeed(e);
    ExitGrowthStep(e, call);
}

void ExitGrowthStep(SproutlingEngine& e, GrowthCall& call) {
    if (call.modeArgument == 0) {
        const double r11 = e.Register(11);
        e.gateFlag = r11 == 0.0 ? 0 : 1;
        if (r11 != 0.0) e.gateSeen = 1;
    }
    const std::uint64_t changes =
        std::uint64_t{call.words[0] & ~(1u << 23)} + (call.words[1] & ~(1u << 13)) + call.words[2];
    if (e.holdFlag == 0 && e.seedPoints.Count() == 0 && e.growthStep > 0 && changes != 0) {
        e.Register(25) = e.pendingValue;
        e.pendingValue = 0;
    }
}
