/*
 * Computes the frame and size measures at the joint of one or two rods and writes them into the
 * numbered slots of a SproutlingMetrics. JointOf turns each rod's parameter points and render
 * record into a joint frame, and carries the rod's first two surfaces (outer and inner walls) into
 * that frame. MeasureWall reduces each wall's section to a reach, a depth and a fill ratio. Lean
 * reads a tilt from the wall gradients. SproutlingShapeMetrics runs these in that order and then
 * writes slots 0 to 13. Slot 9 must hold a starting cap before the call, because it is only ever
 * lowered.
 */
#include "geometry/corner_rod_metrics.h"

#include "core/matrix3.h"
#include "core/matrix4.h"
#include "geometry/shape_forms.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// pi^4 / (8 (ln(pi / 10000) + 30)^2): the least fill ratio per squared depth-to-reach.
double LeastFill() {
    // Recomputed on each call; the value depends on nothing passed in.
    const double lnTerm = std::log(0.0003141592653589793) + 30;
    return 97.40909103400242 / (8 * lnTerm * lnTerm);
}

// One rod at the joint: its frame and its walls carried into that frame.
struct JointRod {
    Vec3 point;
    Vec3 tangent;  // d
    Vec3 section;  // e
    Matrix4W outer;
    Matrix4W inner;
};

// p holds at least nine doubles, three points a, b, c. u is the unit chord a to b, and v is c with
// its u component removed, made unit. The tangent leans from u toward v by the record's bendSine
// h: d = g u - h v at the start and g u + h v at the end, with g = sqrt(1 - h^2). For example, h =
// 0.6 gives g = 0.8 and d = 0.8 u - 0.6 v at the start.
JointRod JointOf(const double* p, const PartRenderRecord& record, bool atStart) {
    const Vec3 a{p[0], p[1], p[2]};
    const Vec3 b{p[3], p[4], p[5]};
    const Vec3 c{p[6], p[7], p[8]};
    Vec3 u = Vec3Sub(b, a);
    Vec3Normalize(u);
    Vec3 v = Vec3Sub(c, Vec3Scale(u, Vec3Dot(u, c)));
    Vec3Normalize(v);
    const double h = record.builderValues.bendSine;
    // The max keeps the square root real when |h| creeps past 1 by rounding; g is then 0.
    const double g = std::sqrt(std::max(0.0, 1 - h * h));
    JointRod rod;
    rod.tangent = Vec3Add(Vec3Scale(u, g), Vec3Scale(v, atStart ? -h : h));
    const Vec3 e = atStart ? record.builderValues.sectionDirA : record.builderValues.sectionDirB;
    // The record's section direction is projected off the tangent, so e is perpendicular to d
    // before it is normalised.
    rod.section = Vec3Sub(e, Vec3Scale(rod.tangent, Vec3Dot(e, rod.tangent)));
    Vec3Normalize(rod.section);
    rod.point = atStart ? a : b;
    // Joint coordinates (x, y, z) stand for P + x f + y e + z d, f = e x d.
    const Vec3 f = Vec3Cross(rod.section, rod.tangent);
    // Written row by row, so the columns are f, e and d, as the joint-coordinate rule above needs.
    const Matrix3 axes{{f.x, rod.section.x, rod.tangent.x, f.y, rod.section.y, rod.tangent.y, f.z,
                        rod.section.z, rod.tangent.z}};
    Matrix4W sceneFromJoint = EmbedMatrix3(axes, 0);
    // The translation goes in column 0 of rows 1 to 3, because the homogeneous coordinate comes
    // first in this (1, x, y, z) layout.
    sceneFromJoint.m[4] = rod.point.x;
    sceneFromJoint.m[8] = rod.point.y;
    sceneFromJoint.m[12] = rod.point.z;
    // The record must have at least two surfaces; index 0 is taken as the outer wall and 1 as the
    // inner.
    const std::span<const Matrix4W> walls = record.Surfaces();
    rod.outer = FormCarried(walls[0], sceneFromJoint);
    rod.inner = FormCarried(walls[1], sceneFromJoint);
    return rod;
}

// The reach, depth and fill ratio of one wall's section z = 0 about the joint, for size s.
struct WallMeasure {
    double reach = 0;
    double depth = 0;
    double ratio = 0;
};

// Reads four entries of the carried wall. In the (1, x, y, z) layout, entries 5, 6 and 10 are the
// x^2, xy and y^2 block of the z = 0 section, and entry 2 couples the constant with y. d is that
// block's determinant.
WallMeasure MeasureWall(const Matrix4W& wall, double s, double leastFill) {
    const double e2 = wall.m[2];
    const double e5 = wall.m[5];
    const double e6 = wall.m[6];
    const double e10 = wall.m[10];
    const double a = std::abs(e2);
    const double d = e5 * e10 - e6 * e6;
    // The size takes the sign opposite to e6, which sets the sign of t.
    const double signedSize = e6 >= 0 ? -s : s;
    // Cancellation-free form of signedSize e5 (sqrt(a^2 + d s^2) - a) / (d s^2): both sides are
    // equal because (sqrt(A) - a)(sqrt(A) + a) = A - a^2.
    const double t = signedSize * e5 / (std::sqrt(a * a + d * s * s) + a);
    const double q = e5 - e6 * t;
    const double m0 = (s * s * q * q - t * t * a * a) / (e5 - 2 * e6 * t + e10 * t * t);
    // Same rationalised form for (sqrt(m0 d / e5 + a^2) - a) e5 / d.
    const double m = m0 / (std::sqrt(m0 * d / e5 + a * a) + a);
    const double n = (a * t - (e6 - e10 * t) * m) / q;
    const double p = m / t + n;
    WallMeasure w;
    w.reach = s;
    const double wide = (2 * m / t + n) * n - 0.99 * m * m;
    // The reach never falls below s. It rises to sqrt(wide) only when wide is positive, and the
    // next line can raise it further.
    if (wide > 0) w.reach = std::max(s, std::sqrt(wide));
    w.reach = std::max(w.reach, std::sqrt(n * p + 0.0025000000000000005 * m * m) + 0.05 * m);
    const double r2 = w.reach * w.reach;
    const double root = std::abs(n) * std::sqrt(p * p - r2);
    w.depth = r2 * m / ((r2 - n * p) + root);
    // The ratio has a floor of leastFill (depth/reach)^2; for example, depth/reach = 0.5 gives a
    // floor of leastFill / 4.
    w.ratio =
        std::max(1 - (r2 - n * p) / root, leastFill * (w.depth / w.reach) * (w.depth / w.reach));
    return w;
}

// The rod's lean at the joint from the half gradients of its walls at (s, 0, 0) and (-s, 0, 0).
double Lean(const JointRod& rod, double s) {
    // Rows 1 to 3 of the wall applied to (1, side s, 0, 0) give half the wall's gradient at (side
    // s, 0, 0).
    const auto half = [s](const Matrix4W& wall, double side) {
        return Vec3{wall.m[4] + side * s * wall.m[5], wall.m[8] + side * s * wall.m[9],
                    wall.m[12] + side * s * wall.m[13]};
    };
    // Crossing the outer and inner gradients gives the direction of the walls' meeting curve at x
    // = s; h is the same at x = -s.
    const Vec3 g = Vec3Cross(half(rod.outer, 1), half(rod.inner, 1));
    const Vec3 h = Vec3Cross(half(rod.outer, -1), half(rod.inner, -1));
    return (h.y + g.y) / (h.z - g.z);
}

}  // namespace

// s comes from firstParams[17] or, when the second rod takes part, from secondParams[16], which
// replaces it. Rods are pushed first then second, so leans[0] belongs to the first rod. When
// neither rod is usable, out is left untouched.
void SproutlingShapeMetrics(SproutlingMetrics& out, const double* firstParams,
                            const double* secondParams, const PartRenderRecord* first,
                            const PartRenderRecord* second) {
    const bool hasFirst = firstParams != nullptr && first != nullptr;
    const bool hasSecond = secondParams != nullptr && second != nullptr;
    std::vector<JointRod> rods;
    double s = 0;
    if (hasFirst) {
        rods.push_back(JointOf(firstParams, *first, false));
        s = firstParams[17];
    }
    // A second rod given alone is measured whatever its record reports: there is no first rod
    // to fall back on.
    const bool secondTakesPart =
        hasSecond && (!hasFirst || (second->buildResult == 0 && first->buildResult == 0));
    if (secondTakesPart) {
        rods.push_back(JointOf(secondParams, *second, true));
        s = secondParams[16];
    }
    if (rods.empty()) return;
    // The joint frame is the second rod's when it takes part, else the first's.
    const JointRod& joint = rods.back();
    out[0] = joint.point.x;
    out[1] = joint.point.y;
    out[2] = joint.point.z;
    out[3] = joint.tangent.x;
    out[4] = joint.tangent.y;
    out[5] = joint.tangent.z;
    out[6] = joint.section.x;
    out[7] = joint.section.y;
    out[8] = joint.section.z;
    // Keeps whatever smaller cap the caller left in slot 9; for example, s = 2 caps it at 1.4.
    out[9] = std::min(out[9], 0.7 * s);

    const double leastFill = LeastFill();
    std::vector<WallMeasure> measures;
    double reach = 0;
    double depth = 0;
    for (const JointRod& rod : rods) {
        // Each rod gives two measures, so there are 2 or 4 entries in all.
        for (const Matrix4W* wall : {&rod.outer, &rod.inner}) {
            measures.push_back(MeasureWall(*wall, s, leastFill));
            reach = std::max(reach, measures.back().reach);
            depth = std::max(depth, measures.back().depth);
        }
    }
    // A 5% margin on the largest reach and depth over all walls.
    reach *= 1.05;
    depth *= 1.05;
    out[10] = reach;
    out[11] = depth;

    const double r2 = reach * reach;
    // Starts huge so the first wall's candidate always replaces it.
    double v = 1e100;
    for (const WallMeasure& w : measures) {
        const double wr2 = w.reach * w.reach;
        const double y = (1 - w.ratio) * wr2 / ((2 - w.ratio) * w.depth);
        const double spread =
            (wr2 * (1 / depth + 1 / w.depth) - 2 * y) * (r2 - wr2) * (1 / w.depth - 1 / depth);
        v = std::min(v, (r2 - wr2) / depth + y + std::sqrt(std::max(0.0, spread)));
    }
    // With v at most half of r2/depth, r2/depth - v >= v, so v/(r2/depth - v) <= 1 and fill stays
    // at or above 0 before its floor.
    v = std::min(v, 0.5 * r2 / depth);
    const double fill =
        std::max(1 - v / (r2 / depth - v), leastFill * (depth / reach) * (depth / reach));
    out[12] = fill;

    std::vector<double> leans;
    double meanLean = 0;
    for (const JointRod& rod : rods) {
        leans.push_back(Lean(rod, s));
        meanLean += leans.back();
    }
    // leans is never empty here, since rods was non-empty at the early return.
    meanLean /= static_cast<double>(leans.size());
    const double f = 1.2 * meanLean * (1 - fill) / ((2 - fill) * depth);
    // Slot 9 is lowered again from the lean-based bound.
    out[9] = std::min(out[9], 1 / std::sqrt(1 / r2 + f * f / 0.43999999999999995));
    const double b = out[9];
    const double tilt =
        meanLean * (1 - fill) / ((1 / (b * b) - 1 / r2) * (2 - fill) * depth * reach);
    // Overwrites the reach stored earlier; tilt = 0 gives back reach itself.
    out[10] = 1 / std::sqrt((1 + tilt * tilt) / r2 - tilt * tilt / (b * b));
    // tilt / (1 + sqrt(1 + tilt^2)) is the tangent of half the angle whose tangent is tilt: tilt =
    // 0.75 gives 0.75 / 2.25 = 1/3.
    out[13] = tilt / (1 + std::sqrt(1 + tilt * tilt));

    if (rods.size() == 2) {
        const double delta =
            0.5 * (leans[1] - leans[0]) *
            std::sqrt((1 - s * s / r2) / ((1 - tilt * tilt) / (b * b) + tilt * tilt / r2)) / s;
        // turn = d x e = -f, so subtracting delta turn moves the stored section along f by delta,
        // from half the difference of the two rods' leans.
        const Vec3 turn = Vec3Cross(joint.tangent, joint.section);
        out[6] -= delta * turn.x;
        out[7] -= delta * turn.y;
        out[8] -= delta * turn.z;
    }
}
