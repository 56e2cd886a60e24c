// The mover of a row-end element (bt 31 on the row's last element): it moves the seed one step
// along the heading of registers 4 and 7 at the speed of register 23, inside the growth box
// (boundsMin .. boundsMax), with walls that reflect it and axes on which it wraps around.
//
// The arithmetic, per call:
//   frame  = trunc(ft x 0.001). Walls are frame bits 3..8 (x low, x high, y low, y high,
//            z low, z high); frame bit 0 turns all six on. Wrapping axes are bits 9..11 (x, y,
//            z); frame bit 1 turns all three on. On an axis that wraps, its walls are off.
//            Bit 0x2000 puts the reference point at (min x, min z, min y) of the box, otherwise
//            at the origin.
//   bounce = fmod(yt, 1000) x 0.001, limited to 0..1.
//   h, p   = registers 4 and 7 wrapped into [0, 360000) with fmod (thousandths of a degree).
//   d      = (cos p cos h, cos p sin h, sin p); the step is s = register 23 / 4800 along d.
//   On a walled axis, a position past the wall by o is mirrored back to wall - o (or wall + o)
//   and the headings become those of the mirrored direction: an x wall turns h into
//   180000 - h, a y wall into 360000 - h, a z wall turns p into 360000 - p (each exactly the
//   angle of d with that component's sign changed, so no atan is needed and a vertical d
//   keeps its heading), wrapped into [0, 360000). The speed loses (1 - bounce) x o x 4800
//   (o summed over the axes hit), never past 0. A mirrored position still past the opposite
//   wall (a step longer than the box) is held at that wall.
//   On a wrapping axis the position is min + (x - min) mod (max - min) (min for an empty box).
//   There are no attractors.

#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/float_convert.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double FullTurn = 360000.0;
constexpr double StepScale = 1.0 / 4800.0;
constexpr double ThousandthsToRadians = std::numbers::pi / 180000.0;

double WrapSeedTurn(double angle) {
    if (!std::isfinite(angle)) return 0.0;
    double a = std::fmod(angle, FullTurn);
    if (a < 0.0) a += FullTurn;
    return a >= FullTurn ? 0.0 : a;
}

}  // namespace

void MoveSeed(SproutlingEngine& e, std::int32_t j) {
    const float* ft = e.paramTables[TableFt].get();
    const float* yt = e.paramTables[TableYt].get();
    const std::int32_t frame = TruncToInt32(ft[j] * 0.001);
    const std::int32_t walls = (frame & 1) != 0 ? 0x1F8 : frame & 0x1F8;
    const std::int32_t wraps = (frame & 2) != 0 ? 0xE00 : frame & 0xE00;
    const double lo[3] = {e.boundsMin.x, e.boundsMin.y, e.boundsMin.z};
    const double hi[3] = {e.boundsMax.x, e.boundsMax.y, e.boundsMax.z};
    if ((frame & 0x2000) != 0) {
        e.referencePoint = Vec3f{e.boundsMin.x, e.boundsMin.z, e.boundsMin.y};
    } else {
        e.referencePoint = Vec3f{0.0f, 0.0f, 0.0f};
    }
    double bounce = std::fmod(static_cast<double>(yt[j]), 1000.0) * 0.001;
    bounce = std::isfinite(bounce) ? std::clamp(bounce, 0.0, 1.0) : 0.0;

    double& headingReg = e.Register(4);
    double& pitchReg = e.Register(7);
    headingReg = WrapSeedTurn(headingReg);
    pitchReg = WrapSeedTurn(pitchReg);
    const double h = headingReg * ThousandthsToRadians;
    const double p = pitchReg * ThousandthsToRadians;
    const double d[3] = {std::cos(p) * std::cos(h), std::cos(p) * std::sin(h), std::sin(p)};

    double& speed = e.Register(23);
    if (!std::isfinite(speed)) speed = 0.0;
    const double step = speed * StepScale;
    double pos[3] = {e.seedPos.x + d[0] * step, e.seedPos.y + d[1] * step,
                     e.seedPos.z + d[2] * step};

    double overshoot = 0.0;
    bool hit = false;
    for (int a = 0; a < 3; ++a) {
        if ((wraps & (0x200 << a)) != 0) {
            const double width = hi[a] - lo[a];
            if (width > 0.0) {
                double r = std::fmod(pos[a] - lo[a], width);
                if (r < 0.0) r += width;
                pos[a] = std::min(lo[a] + r, hi[a]);
            } else {
                pos[a] = lo[a];
            }
            continue;
        }
        const bool lowWall = (walls & (0x8 << (2 * a))) != 0;
        const bool highWall = (walls & (0x10 << (2 * a))) != 0;
        double o = 0.0;
        if (highWall && pos[a] > hi[a]) {
            o = pos[a] - hi[a];
            pos[a] = hi[a] - o;
        } else if (lowWall && pos[a] < lo[a]) {
            o = lo[a] - pos[a];
            pos[a] = lo[a] + o;
        }
        if (o > 0.0) {
            // The reflected direction's angles: an x wall mirrors the heading about the y
            // axis, a y wall about the x axis, a z wall mirrors the pitch.
            if (a == 0) headingReg = 180000.0 - headingReg;
            if (a == 1) headingReg = FullTurn - headingReg;
            if (a == 2) pitchReg = FullTurn - pitchReg;
            overshoot += o;
            hit = true;
        }
        if (highWall) pos[a] = std::min(pos[a], hi[a]);
        if (lowWall) pos[a] = std::max(pos[a], lo[a]);
    }
    e.seedPos = Vec3{pos[0], pos[1], pos[2]};
    if (!hit) return;

    const double loss = (1.0 - bounce) * overshoot / StepScale;
    speed = speed >= 0.0 ? std::max(0.0, speed - loss) : std::min(0.0, speed + loss);
    headingReg = WrapSeedTurn(headingReg);
    pitchReg = WrapSeedTurn(pitchReg);
}
