#pragma once

// A far light's parts kept about a point near its shadow centre. The forms of a light a million
// units off, carried about the light itself, hold a small part's size mostly as rounding: their
// constant term is the square of the distance. So a light farther from the shadow centre than
// LightFarRadii shadow radii keeps its parts (surfaces and bounds) about o, a light-space point
// near the centre (LightMapView::origin; zero for a light that keeps them about itself), and a
// ray t (u, v, 1) from the light is worked out from its point on the plane z = o.z, q0 =
// (o.z u - o.x, o.z v - o.y, 0) about o, in tau = t - o.z: every term is then of the scene's size.

#include "core/matrix4.h"
#include "core/quadric.h"
#include "core/vec3.h"

#include <cmath>

inline constexpr double LightFarRadii = 1000.0;

// True when a light's parts are kept about origin rather than about the light.
inline bool IsKeptAbout(const Vec3& origin) { return origin.z != 0.0; }

// A form along the ray from its point on the plane through the origin: a tau^2 + 2 b tau + c
// (a is 0 for a plane).
struct LightRayTerms {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

inline LightRayTerms RayTermsAbout(const Matrix4W& form, double u, double v, const Vec3& o) {
    const auto& e = form.m;
    const double x = o.z * u - o.x;
    const double y = o.z * v - o.y;
    if (IsPlaneForm(form)) {
        return {0.0, e[1] * u + e[2] * v + e[3], e[0] + 2.0 * (e[1] * x + e[2] * y)};
    }
    // The half gradient at q0, and the value there (the cast's lanes take the same operations in
    // the same order).
    const double gx = (e[1] + e[6] * y) + e[5] * x;
    const double gy = (e[2] + e[10] * y) + e[6] * x;
    const double gz = (e[3] + e[11] * y) + e[7] * x;
    const double a = e[5] * u * u + 2.0 * e[6] * u * v + 2.0 * e[7] * u + e[10] * v * v +
                     2.0 * e[11] * v + e[15];
    return {a, gx * u + gy * v + gz, e[0] + (e[1] + gx) * x + (e[2] + gy) * y};
}

// The form's half gradient at the light (-o, about the origin), its linear terms about the light.
inline Vec3 HalfGradientAtLight(const Matrix4W& form, const Vec3& o) {
    const auto& e = form.m;
    if (IsPlaneForm(form)) return Vec3{e[1], e[2], e[3]};
    return Vec3{e[1] - (e[5] * o.x + e[6] * o.y + e[7] * o.z),
                e[2] - (e[6] * o.x + e[10] * o.y + e[11] * o.z),
                e[3] - (e[7] * o.x + e[11] * o.y + e[15] * o.z)};
}

// The form's value at the light: its constant term about the light.
inline double ValueAtLight(const Matrix4W& form, const Vec3& o) {
    const auto& e = form.m;
    if (IsPlaneForm(form)) return e[0] - 2.0 * (e[1] * o.x + e[2] * o.y + e[3] * o.z);
    const Vec3 g = HalfGradientAtLight(form, o);
    // e0 - 2 g0 . o + o A o, as e0 - g0 . o - (g0 - A o) . o.
    return e[0] - (e[1] * o.x + e[2] * o.y + e[3] * o.z) - (g.x * o.x + g.y * o.y + g.z * o.z);
}

// The form's constant term about the light: its value at the light for parts kept about an
// origin, else its element 0. Not negative where the light lies outside the surface.
inline double FormAtLight(const Matrix4W& form, const Vec3& o) {
    return IsKeptAbout(o) ? ValueAtLight(form, o) : form.m[0];
}

// The bound test below in two steps: whether the bound can turn any ray away (a quadric with
// the light outside it), a property of the part and the light alone, and then the ray's
// quadratic.
inline bool CanBoundTurnRaysAway(const Matrix4W& bound, const Vec3& o) {
    return !IsPlaneForm(bound) && FormAtLight(bound, o) >= 0.0;
}

inline bool RayMayMeetTestableBound(const Matrix4W& bound, double u, double v, const Vec3& o) {
    double a = 0.0, b = 0.0, c = 0.0;
    if (IsKeptAbout(o)) {
        const LightRayTerms terms = RayTermsAbout(bound, u, v, o);
        a = terms.a;
        b = terms.b;
        c = terms.c;
    } else {
        const auto& e = bound.m;
        a = e[5] * u * u + 2.0 * e[6] * u * v + 2.0 * e[7] * u + e[10] * v * v + 2.0 * e[11] * v +
            e[15];
        b = e[1] * u + e[2] * v + e[3];
        c = e[0];
    }
    if (a == 0.0) return true;
    const double bb = b * b, ac = a * c;
    return !(bb - ac < -1e-12 * (bb + std::fabs(ac)));
}

// False only when the whole line of the ray (u, v, 1) from the light stays outside the quadric
// bound (a part's bound, light space, kept about o like its surfaces), so that no ray probe of
// the part can hit: the light lies outside the bound and the ray's quadratic has no real root,
// with a margin far above the rounding of its terms. A plane or flat bound never turns a ray
// away.
inline bool RayMayMeetBound(const Matrix4W& bound, double u, double v, const Vec3& o) {
    return !CanBoundTurnRaysAway(bound, o) || RayMayMeetTestableBound(bound, u, v, o);
}

// A function of (X, Y) to second order about a point: value, gradient and Hessian.
struct Taylor2 {
    double v = 0.0;
    double x = 0.0, y = 0.0;
    double xx = 0.0, xy = 0.0, yy = 0.0;
};

inline Taylor2 operator+(const Taylor2& a, const Taylor2& b) {
    return {a.v + b.v, a.x + b.x, a.y + b.y, a.xx + b.xx, a.xy + b.xy, a.yy + b.yy};
}
inline Taylor2 operator-(const Taylor2& a, const Taylor2& b) {
    return {a.v - b.v, a.x - b.x, a.y - b.y, a.xx - b.xx, a.xy - b.xy, a.yy - b.yy};
}
inline Taylor2 operator*(double k, const Taylor2& a) {
    return {k * a.v, k * a.x, k * a.y, k * a.xx, k * a.xy, k * a.yy};
}
inline Taylor2 operator*(const Taylor2& a, const Taylor2& b) {
    return {a.v * b.v,
            a.x * b.v + a.v * b.x,
            a.y * b.v + a.v * b.y,
            a.xx * b.v + 2.0 * a.x * b.x + a.v * b.xx,
            a.xy * b.v + a.x * b.y + a.y * b.x + a.v * b.xy,
            a.yy * b.v + 2.0 * a.y * b.y + a.v * b.yy};
}
// sqrt of a function positive at the point.
inline Taylor2 Sqrt(const Taylor2& a) {
    const double r = std::sqrt(a.v);
    const double h = 0.5 / r;
    const double k = 0.25 / (a.v * r);
    return {r,
            a.x * h,
            a.y * h,
            a.xx * h - a.x * a.x * k,
            a.xy * h - a.x * a.y * k,
            a.yy * h - a.y * a.y * k};
}

// The discriminant b^2 - a c of a quadric (not a plane) kept about o along the rays (X, Y, 1)
// from the light, about the ray (x, y): a quadratic of X and Y, so its expansion is exact, and
// worked out from the rays' terms about the plane through o (RayTermsAbout) it keeps a small
// part's size however far the light stands. The discriminant does not change with the ray's
// parameter's origin, so it is the same as that of the form about the light.
inline Taylor2 RayDiscriminantAbout(const Matrix4W& form, double x, double y, const Vec3& o) {
    const auto& e = form.m;
    const auto constant = [](double value) { return Taylor2{value, 0, 0, 0, 0, 0}; };
    const Taylor2 X{x, 1.0, 0, 0, 0, 0};
    const Taylor2 Y{y, 0, 1.0, 0, 0, 0};
    const Taylor2 px{o.z * x - o.x, o.z, 0, 0, 0, 0};
    const Taylor2 py{o.z * y - o.y, 0, o.z, 0, 0, 0};
    const Taylor2 gx = constant(e[1]) + e[5] * px + e[6] * py;
    const Taylor2 gy = constant(e[2]) + e[6] * px + e[10] * py;
    const Taylor2 gz = constant(e[3]) + e[7] * px + e[11] * py;
    const Taylor2 a = e[5] * (X * X) + (2.0 * e[6]) * (X * Y) + (2.0 * e[7]) * X + e[10] * (Y * Y) +
                      (2.0 * e[11]) * Y + constant(e[15]);
    const Taylor2 b = gx * X + gy * Y + gz;
    const Taylor2 c = constant(e[0]) + (constant(e[1]) + gx) * px + (constant(e[2]) + gy) * py;
    return b * b - a * c;
}
