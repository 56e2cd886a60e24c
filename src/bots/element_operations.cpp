// The rule element operations: how element j's new target value is computed from its target,
// source, carried sample and four operands. Most of a bot's randomness is drawn here, so every
// draw below comes in a fixed order and number: a bot regrown from the same seed must come out
// the same.

#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

// The plain random pick of operations 6, 7 and 18 spreads a draw over the range with this factor,
// so a draw of 32767 lands a little past the upper end.
constexpr double DrawSpread = 1.0 / 32766.0;

float OperationEntry(const SproutlingEngine& e, std::uint32_t table, std::int32_t j) {
    return e.paramTables[table].get()[j];
}

bool InAttachedMode(const SproutlingEngine& e) { return (e.attachFlags & 1u) != 0; }

bool ModeWordBit(const SproutlingEngine& e, std::int32_t bit) {
    return (TruncToInt32(e.paramTables[TableBt].get()[0]) & (1 << bit)) != 0;
}

// The element's inputs as the earlier steps of the loop body leave them.
struct Operands {
    double current = 0.0;
    double source = 0.0;
    double freq = 0.0;
    double fb = 0.0;
    double a = 0.0;  // deltaVa, deltaVb
    double b = 0.0;
    float bt = 0.0f;
    std::int32_t target = 0;  // trunc(bt)
    float ft = 0.0f;
    double scale = 0.0;  // the bot's kvfScale
};

// lo and hi of a range given either way round, and its non-negative span.
struct DrawRange {
    double lo = 0.0;
    double span = 0.0;
    double hi = 0.0;
};

DrawRange RangeOf(double a, double b) {
    DrawRange r;
    r.lo = a >= b ? b : a;
    r.hi = a >= b ? a : b;
    r.span = std::max(0.0, r.hi - r.lo);
    return r;
}

double PlainDraw(double a, double b) {
    const DrawRange r = RangeOf(a, b);
    return r.lo + r.span * DrawSpread * CrtRand();
}

// v limited to the closed interval between a and b.
double LimitBetween(double v, double a, double b) {
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    if (v >= hi) return hi;
    if (v <= lo) return lo;
    return v;
}

// An angle in thousandths of a degree brought into [0, 360000).
double ReduceTurn(double v) {
    v = std::fmod(v, 360000.0);
    return v < 0.0 ? v + 360000.0 : v;
}

// Operation 4: a triangle wave over the source (wave 3) or between freq and fb (wave 4).
double Wave(const Operands& in, GrowthCall& call) {
    call.element.enabled = true;
    std::int32_t w = TruncToInt32(in.ft);
    if (w == 19 || w == 20 || w == 23) w = 4;
    double v = 0.0;
    if (w == 3) {
        if (in.freq == 0.0) return in.current;
        auto period = static_cast<std::int16_t>(TruncToInt32(2.0 * in.freq * 0.001));
        if (period <= 1) period = 1;
        const auto t = static_cast<std::int16_t>(TruncToInt32(in.source * 0.001));
        const std::int32_t r = t % period;
        const auto h = static_cast<std::int16_t>(TruncToInt32(in.freq * 0.001));
        const double q = std::abs(r - h) / (in.freq * 0.001);
        v = in.a + (in.b - in.a) * (1.0 - q);
    } else if (w == 4) {
        const double d = in.fb - in.freq;
        if (d == 0.0) return in.current;
        auto period =
            static_cast<std::int16_t>(2 * std::llabs(std::int64_t{TruncToInt32(d * 0.001)}));
        if (period <= 1) period = 1;
        const auto t =
            static_cast<std::int16_t>(TruncToInt32(std::abs(in.source - in.freq) * 0.001));
        const std::int32_t r = t % period;
        const auto h = static_cast<std::int16_t>(std::llabs(std::int64_t{TruncToInt32(d)}) / 1000);
        const double q = std::abs(r - h) / (d * 0.001);
        double g = 1.0 - q;
        if (in.ft == 19.0f) g *= g;
        if (in.ft == 20.0f) g = std::sqrt(g);
        if (d < 0.0) g = -g;
        v = in.a + (in.b - in.a) * g;
    } else {
        return in.current;
    }
    return LimitBetween(v, in.a, in.b);
}

// Operation 6 in attached mode on targets 7, 10 and 12: jitters of the attachment, each test
// drawing once when it passes.
void AttachJitter(SproutlingEngine& e, const Operands& in, const GrowthCall& call) {
    const bool late = e.growthStep > 1 || e.stepState == 20;
    const auto jitter = [&in]() {
        const double span = std::max(0.0, in.b - in.a);
        return static_cast<float>(span * (CrtRand() - 16384) / 32768000.0);
    };
    if (in.target == 7 && (late || (call.keys & 0x40000u) != 0)) {
        e.attachJitter7 = jitter();
        e.attachChanges |= 0x20u;
    }
    if (in.target == 12 && (late || (call.keys & 0x80000u) != 0)) {
        e.attachJitter12 = jitter();
        e.attachChanges |= 0x40u;
    }
    if (in.target == 10 && in.b > 0.0 && (late || (call.keys & 0x20000u) != 0)) {
        e.attachRandomLevel = static_cast<float>(CrtRand() * 0.000701904296875);
        e.attachChanges |= 0x80u;
    }
}

// Operation 10, the switch.
double Switch(SproutlingEngine& e, const Operands& in, GrowthCall& call) {
    bool& enabled = call.element.enabled;
    if (in.target == 22 && e.levelGroup > 0) {
        const std::int64_t i = TruncToInt32(in.b) / 1000 + 3 * ((e.levelGroup - 10) / 10);
        // The index comes from the bot's numbers: only entries 1..30 of the group table exist.
        if (i >= 1 && i <= 30 && static_cast<std::size_t>(i) < e.groupValues.size()) {
            e.groupValues[static_cast<std::size_t>(i)] =
                static_cast<float>(TruncToInt32(in.a) / 1000);
        }
        enabled = false;
        return in.current;
    }
    if (e.toggleSwitch != 0) {
        if (!enabled) return in.current;
        return in.a == in.current ? in.b : in.a;
    }
    const auto m = static_cast<std::uint32_t>(TruncToInt32(in.a) / 1000);
    double result = in.current;
    if ((m & 0x18000u) != 0) {
        // The target code comes from the bot's numbers: codes without a switch are ignored.
        if (enabled && in.target >= 0 &&
            static_cast<std::size_t>(in.target) < e.switchStates.size()) {
            e.switchStates[static_cast<std::size_t>(in.target)] = (m & 0x8000u) != 0 ? 1 : 2;
        }
        enabled = false;
    } else if (in.target == 8) {
        e.replayLength = static_cast<std::int32_t>(m);
        enabled = false;
    } else {
        result = enabled ? in.a : in.b;
    }
    if (e.replayLength == 0) enabled = true;
    return result;
}

// Operation 11 in its mask form: the sampled values the mask names become live.
void ApplySampledState(SproutlingEngine& e, std::uint32_t m) {
    const auto take = [m](std::uint32_t bit, double& live, double sampled) {
        if ((m & bit) != 0) live = sampled;
    };
    take(0x40u, e.Register(1), e.sampledState[0]);
    take(0x80u, e.Register(3), e.sampledState[3]);
    take(0x100u, e.Register(4), e.sampledState[1]);
    take(0x200u, e.Register(5), e.sampledState[2]);
    take(0x400u, e.Register(7), e.sampledState[4]);
    take(0x800u, e.Register(6), e.sampledState[5]);
    take(0x1000u, e.variantLevel, e.sampledLevel);
    take(0x2000u, e.shapeLevel, e.sampledRow);
    take(0x4000u, e.Register(10), e.sampledTurns);
}

// Operation 11 in attached mode: the attachment's scale, offset angles or heading offset.
void Attach(SproutlingEngine& e, const Operands& in, GrowthCall& call) {
    if (in.target == 10) {
        const double s = -in.a * 0.001;
        const double f = s >= 0.0 ? 1.0 + s : -1.0 / s;
        e.attachScale = static_cast<float>(f);
        for (std::size_t i = 0; i < 3; ++i) {
            e.attachDims[i] = static_cast<float>(e.attachDims[i] * f);
        }
        return;
    }
    if (in.target != 7 && in.target != 4) return;
    if (e.attachedPart == 0) return;
    const std::uint8_t* part = SelectAttachedPart(e);
    if (part == nullptr) return;
    if (in.target == 4) {
        e.attachOffset[0] = static_cast<float>(in.a);
        return;
    }
    e.selectedPart = part;
    const Vec3 position = PartRecordPosition(part);
    e.attachPoint = Vec3f{static_cast<float>(position.x), static_cast<float>(position.y),
                          static_cast<float>(position.z)};
    if ((e.attachFlags & 2u) != 0) {
        e.attachFrame = e.pivotBlock;
        e.attachChanges |= 0x04u;
    }
    const bool own = e.attachedPart == e.ownPartIndex;
    std::array<float, 2> angles{};
    e.DirectionAngles(angles.data(), static_cast<float>(position.x), static_cast<float>(position.y),
                      static_cast<float>(position.z), own ? 0.0f : static_cast<float>(in.a * 0.001),
                      own ? 0.0f : static_cast<float>(e.attachOffset[0] * 0.001), false);
    e.attachOffset = angles;
    e.attachChanges |= 0x01u;
    call.offsetTaken = true;
}

// Operations 14 and 15: a blend of the target towards the sample, across the full turn for
// the two angle targets.
double BlendTowardsSample(const Operands& in, GrowthCall& call, bool truncatedTest) {
    double current = in.current;
    if (in.target == 4 || in.target == 7) {
        call.sample = ReduceTurn(call.sample);
        current = ReduceTurn(current);
        const double d = call.sample - current;
        const bool apart = truncatedTest ? std::abs(static_cast<double>(TruncToInt32(d))) > 180000.0
                                         : std::abs(d) > 180000.0;
        if (apart) {
            if (call.sample > 180000.0) {
                current += 360000.0;
            } else {
                call.sample += 360000.0;
            }
        }
    }
    const double w = in.a * static_cast<double>(1e-5f);
    return (1.0 - w) * current + w * call.sample;
}

// Operation 16: the marker the element points at, and the next one.
double MarkerIndex(SproutlingEngine& e, const Operands& in) {
    const std::int32_t n = e.markerIndex;
    double result = -1000.0 * std::max(n, 0);
    const auto slot = static_cast<std::size_t>(std::clamp(n, 0, 99));
    if (e.markerPoints[slot].x > 999990.0f) result = 0.0;
    if (e.growthStep > 0) e.markerIndex = TruncToInt32(in.a * 0.001 + n);
    e.markerIndex = std::clamp(e.markerIndex, 0, 31);
    return result;
}

// The first extent of the part the current shape and level make (code -1 probes, 0 places),
// measured on axis; empty when the part cannot be made.
std::optional<double> MeasureNewPart(SproutlingEngine& e, std::int32_t code, std::int32_t axis) {
    const auto shape = static_cast<std::int16_t>(TruncToInt32(e.shapeLevel * 0.001));
    if (!e.PreparePart(shape, static_cast<float>(e.variantLevel * 0.001), {1.0f, 1.0f, 1.0f},
                       code)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    e.FillPartRecord(record.data());
    Vec3f extent;
    ShapeExtent(extent, record.data(), axis);
    return extent.x;
}

// The measured value of a part kind -1 or -2 element, or empty when nothing can be measured: a
// zero scale or object size would carry an infinity into the part size.
std::optional<double> MeasurePart(SproutlingEngine& e, const Operands& in, GrowthCall& call,
                                  std::int32_t j, std::int32_t kind) {
    const std::int32_t orient = TruncToInt32(e.curves[7].get()[0]) % 16;
    const std::int32_t axis = orient == 1 || orient == 4 ? 1 : orient == 2 || orient == 5 ? 2 : 0;
    const std::uint8_t* attached = e.attachedPart != 0 ? SelectAttachedPart(e) : nullptr;
    if (attached == nullptr || !InAttachedMode(e)) {
        if (!ModeWordBit(e, 2)) {
            e.newPart = 1;
            if (in.b > 0.0) {
                e.lastRuleKind = 9;
                e.lastRuleIndex = j;
            }
            call.partSizeRangeFactor = e.specialElement == 1 && in.target == 5 ? -100000.0 : in.b;
            call.partSizeFactor = 1.0;
            call.singleSize = kind == -1;
            return 10000.0;
        }
        const double divisor = in.scale * static_cast<double>(e.curves[1].get()[0]);
        if (divisor == 0.0 || !std::isfinite(divisor)) return std::nullopt;
        const std::optional<double> extent = MeasureNewPart(e, -1, axis);
        if (!extent) return std::nullopt;
        return *extent * in.b * static_cast<double>(1e-5f) * 4800.0 / divisor;
    }
    if (in.scale == 0.0 || !std::isfinite(in.scale)) return std::nullopt;
    const std::optional<double> e1 = MeasureNewPart(e, 0, axis);
    if (!e1) return std::nullopt;
    double extent = *e1;
    if ((e.attachFlags & 6u) == 0) {
        Vec3f other;
        ShapeExtent(other, attached, axis);
        extent = (*e1 + other.x) * 0.5;
    } else if (!(e.growthStep >= 1 && (e.attachFlags & 8u) == 0)) {
        extent = *e1 * 0.5;
    }
    return extent * 48.0 * e.offset / in.scale;
}

// The measuring operation: a value derived from the part being grown, or from the reference
// value between freq and fb, finished by the measure kind.
double Measure(SproutlingEngine& e, const Operands& in, GrowthCall& call, std::int32_t j,
               std::int32_t measureKind) {
    const float vt = OperationEntry(e, TableVt, j);
    const float yt = OperationEntry(e, TableYt, j);
    const float fbStored = OperationEntry(e, TableFreqVb, j);
    if (vt == 8.0f && in.bt == 5.0f && fbStored == 65536000.0f && e.specialElement != 1) {
        call.partSizeRange = {in.a, in.b};
        call.sizeMode = 2;
    }
    const std::int32_t w = TruncToInt32(in.ft);
    std::int32_t kind = w;
    if (yt == 17.0f && fbStored > 65535000.0f) kind = -1;
    if (yt == 17.0f && fbStored == 65535000.0f) kind = -2;
    if (e.specialElement == 1 && in.target == 5) kind = -1;

    double result = 0.0;
    if (kind == 4 || kind == 19 || kind == 20 || kind == 23) {
        const double reference =
            w == 23
                ? e.lowerThresholds[static_cast<std::size_t>(std::clamp(TruncToInt32(yt), 0, 47))]
                : in.source;
        const double lo = std::min(in.freq, in.fb);
        const double hi = std::max(in.freq, in.fb);
        if (hi == lo) {
            result = in.current;
        } else if (reference < lo) {
            result = in.a;
        } else if (reference > hi) {
            result = in.b;
        } else {
            double q = (reference - lo) * 0.001 / ((hi - lo) * 0.001);
            if (kind == 19) q *= q;
            if (kind == 20) q = std::sqrt(q);
            result = LimitBetween(in.a + (in.b - in.a) * q, in.a, in.b);
        }
    } else if (kind == -1 || kind == -2) {
        const std::optional<double> measured = MeasurePart(e, in, call, j, kind);
        if (!measured) {
            call.element.enabled = true;
            return in.current;
        }
        result = *measured;
    } else {
        result = call.element.enabled ? in.a : in.b;
    }
    if (measureKind == 19) result += in.current;
    if (measureKind == 20) result = result * 0.001 * in.current;
    call.element.enabled = true;
    return result;
}

}  // namespace

double OperateElement(SproutlingEngine& e, GrowthCall& call, std::int32_t j) {
    call.stepOffset = 0.0;
    call.pendingCount = 0;
    call.offsetTaken = false;

    Operands in;
    in.current = call.element.current;
    in.source = call.element.source;
    in.freq = call.element.freq;
    in.fb = call.element.fb;
    in.a = OperationEntry(e, TableDeltaVa, j);
    in.b = OperationEntry(e, TableDeltaVb, j);
    in.bt = OperationEntry(e, TableBt, j);
    in.target = TruncToInt32(in.bt);
    in.ft = OperationEntry(e, TableFt, j);
    in.scale = e.curves[0].get()[0];

    const float vt = OperationEntry(e, TableVt, j);
    const std::int32_t k = TruncToInt32(vt);
    const bool measures =
        vt == 19.0f || vt == 20.0f || vt == 8.0f || (e.specialElement == 1 && in.target == 5);
    if (measures) return Measure(e, in, call, j, k);

    bool& enabled = call.element.enabled;
    // Operations that run whatever the condition said.
    if (k == 4) return Wave(in, call);
    if (k == 10) return Switch(e, in, call);
    if (k == 11 && in.a > 32000.0 && in.target == 10) {
        if (enabled) {
            enabled = false;
            ApplySampledState(e, static_cast<std::uint32_t>(TruncToInt32(in.a) / 1000));
        }
        return in.current;
    }
    if (!enabled) return in.current;

    switch (k) {
        case 2:
            if (in.target == 20) {
                enabled = false;
                e.levelGroup = static_cast<std::int16_t>(TruncToInt32(in.a) / 100);
                return in.current;
            }
            return in.a;
        case 3:
            if (e.groupOffset != 0 && e.groupOffsetSet != 0 && in.bt == 8.0f) {
                return in.current + (e.groupOffset + in.a);
            }
            if (in.bt == 13.0f || in.bt == 14.0f || in.bt == 15.0f) {
                return in.current + in.a * in.scale;
            }
            return in.current + in.a;
        case 5:
            if (in.a == 0.0) return in.current;
            return in.current + in.current * (1.0 / (100000.0 / in.a));
        case 6:
            if (!InAttachedMode(e) || (in.target != 7 && in.target != 10 && in.target != 12)) {
                return PlainDraw(in.a, in.b);
            }
            AttachJitter(e, in, call);
            enabled = false;
            return in.current;
        case 7:
            call.stepOffset = PlainDraw(in.a, in.b);
            return in.current;
        case 9:
            if (in.target == 8) {
                const double base = 1000.0 * e.pointCountAtStart;
                return base + (in.current - base) * in.a * 0.001;
            }
            if (in.target == 5) call.partSizeFactor *= in.a * 0.001;
            return in.current * in.a * 0.001;
        case 11:
            if (!InAttachedMode(e)) return in.a + call.sample;
            Attach(e, in, call);
            return in.current;
        case 12:
            if (in.a < 0.0 && in.bt == 10.0f) {
                return 23000.0 - (23000.0 - call.sample) * (-in.a / 100000.0);
            }
            if (in.a == 0.0) return 0.0;
            return call.sample / (100000.0 / in.a);
        case 13:
            if (in.a == 0.0) return in.current;
            return in.current + call.sample * in.a / 100000.0;
        case 14:
            return BlendTowardsSample(in, call, true);
        case 15:
            return BlendTowardsSample(in, call, false);
        case 16:
            return MarkerIndex(e, in);
        case 18: {
            const DrawRange r = RangeOf(in.a, in.b);
            auto n = static_cast<std::int16_t>(TruncToInt32(0.1 * r.hi - 0.1 * r.lo));
            if (n <= 1) n = 1;
            const std::int32_t draw = CrtRand() % n;
            return in.current * (0.1 * r.lo + draw) * 0.01;
        }
        case 21:
            return in.a + call.sample;
        case 22:
            if (in.bt != 8.0f) return in.current;
            call.pendingCount = TruncToInt32(in.b);
            return in.a;
        default:  // 8, 17, 19, 20 and codes without an operation
            return in.current;
    }
}
