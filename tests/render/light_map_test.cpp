// Shadow light maps: the frustum slopes, the shadow test on hand-made maps, and whole frames
// of a sphere over a plane checked against the analytic shadow and a shadow-ray caster.

#include "render/light_map.h"

#include "core/lcg_random.h"
#include "core/quadric.h"
#include "render/edge_lines_internal.h"
#include "render/light_origin.h"
#include "render/ray_probe.h"
#include "render/shadow_pass.h"
#include "support/quadric_parts.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using shadow_scene::BoxOverCells;
using shadow_scene::Light;
using shadow_scene::ShadowFrame;
using shadow_scene::Solid;

constexpr std::int32_t Width = 160;
constexpr std::int32_t Height = 120;

TEST(LightMap, FrustumSlopesTouchTheSphere) {
    struct Case {
        double a, b, r;
        bool isNarrow;
    };
    const Case cases[] = {{10, 0, 1, true},
                          {10, 3, 2, true},
                          {5, -4, 1.5, true},
                          {1, 0, 2, false},
                          {1, 0.5, 0.9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.r));
        double upper = 0, lower = 0;
        ASSERT_EQ(LightFrustumSlopes(c.a, c.b, c.r, upper, lower), c.isNarrow);
        if (!c.isNarrow) {
            EXPECT_DOUBLE_EQ(upper, (c.r - c.b) / c.a);
            EXPECT_DOUBLE_EQ(lower, -(c.b + c.r) / c.a);
            continue;
        }
        // Each slope's line through the light (the origin) lies at distance r from the centre
        // (a, -b) in the plane of the axis: |slope a + b| / sqrt(1 + slope^2) = r.
        for (const double slope : {upper, lower}) {
            EXPECT_NEAR(std::fabs(slope * c.a + c.b) / std::sqrt(1 + slope * slope), c.r, 1e-12);
        }
        EXPECT_GT(upper, lower);
    }
}

// Seeded draws of quarters from low / 4 to high / 4.
struct QuarterDraws {
    double operator()(std::int32_t low, std::int32_t high) {
        state = LcgNext(state);
        const auto span = static_cast<std::uint32_t>(high - low + 1);
        return (low + static_cast<std::int32_t>((state >> 8) % span)) * 0.25;
    }
    std::uint32_t state;
};

// The probe of a part bounded by planes only answers as the general probe, to the bit: hit or
// not, depth and surface, and what it keeps beside an earlier hit of a surface group. The
// planes' coefficients and the rays are quarters, so many crossings fall at equal depths and
// the order between equal crossings decides; kept about the light or about an origin. Six
// planes about the light are probed from their planes kept as the shadow tests keep a box's.
TEST(LightMap, PlanesOnlyProbeAgreesWithTheGeneralProbe) {
    QuarterDraws quarter{57};
    // Surface ids 1..7 of part 0 in groups: 1 and 2 share a group, 3 is in none.
    const std::uint16_t groups[] = {0, 5, 5, 0, 6, 6, 6, 0, 5};
    std::int32_t hits = 0, misses = 0, kept = 0, boxes = 0;
    for (std::int32_t trial = 0; trial < 4000; ++trial) {
        // Every other trial draws from so few values that equal depths are common.
        const std::int32_t range = trial % 2 == 0 ? 1 : 4;
        std::vector<Matrix4W> planes(1 + static_cast<std::size_t>(trial % 7));
        for (Matrix4W& form : planes) {
            form.m[0] = trial % 5 == 0 ? 0.0 : quarter(-2 * range, 2 * range);
            form.m[1] = quarter(-range, range);
            form.m[2] = quarter(-range, range);
            form.m[3] = quarter(-range, range);
            form.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
        }
        // Every fourth trial keeps the planes about an origin a million units off.
        const Vec3 origin =
            trial % 4 == 1 ? Vec3{quarter(-range, range) * 1e5, quarter(-range, range) * 1e5, 1e6}
                           : Vec3{};
        const double u = quarter(-range, range), v = quarter(-range, range);
        LightProbeHit earlier{origin.z + quarter(0, 12),
                              PixelIdOf(0, static_cast<std::int32_t>(trial % 8))};
        if (trial % 3 == 0) earlier = LightProbeHit{};
        LightProbeHit general = earlier, planesOnly = earlier;
        LightProbeRay(planes, 0, u, v, general, groups, std::size(groups), origin);
        LightProbeRayPlanes(planes, 0, u, v, planesOnly, groups, std::size(groups), origin);
        SCOPED_TRACE(trial);
        ASSERT_EQ(planesOnly.id, general.id);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(planesOnly.depth),
                  std::bit_cast<std::uint64_t>(general.depth));
        // Six planes about the light: as the shadow tests probe a box from its kept planes too,
        // as drawn and made three slabs (planes 2k + 1 facing planes 2k), which they keep by
        // pairs.
        if (planes.size() == 6 && origin.z == 0.0) {
            LightProbeHit box = earlier;
            LightProbeRayBoxPlanes(planes, 0, u, v, box, groups, std::size(groups));
            ASSERT_EQ(box.id, general.id);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(box.depth),
                      std::bit_cast<std::uint64_t>(general.depth));
            std::vector<Matrix4W> slabs = planes;
            for (std::size_t s = 1; s < 6; s += 2) {
                for (std::size_t e = 1; e < 4; ++e) slabs[s].m[e] = -slabs[s - 1].m[e];
            }
            LightProbeHit slabsGeneral = earlier, slabsBox = earlier;
            LightProbeRay(slabs, 0, u, v, slabsGeneral, groups, std::size(groups), origin);
            LightProbeRayBoxPlanes(slabs, 0, u, v, slabsBox, groups, std::size(groups));
            ASSERT_EQ(slabsBox.id, slabsGeneral.id);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(slabsBox.depth),
                      std::bit_cast<std::uint64_t>(slabsGeneral.depth));
            ++boxes;
        }
        if (general.id == earlier.id && general.depth == earlier.depth) {
            ++(earlier.id == 0 ? misses : kept);
        } else {
            ++hits;
        }
    }
    // The draws reach every outcome.
    EXPECT_GT(hits, 200);
    EXPECT_GT(misses, 200);
    EXPECT_GT(kept, 200);
    EXPECT_GT(boxes, 300);
}

// The planes' probe of parts of many planes (the shadow tests take them two at a time, an odd
// last one alone) answers as the general probe, to the bit: polyhedra of 8 to 32 planes about
// a ball, rays drawn about it, kept about the light or about an origin far off.
TEST(LightMap, PlanesProbeOfManyPlanesAgreesWithTheGeneralProbe) {
    QuarterDraws quarter{91};
    std::int32_t hits = 0, misses = 0;
    for (std::int32_t trial = 0; trial < 600; ++trial) {
        const std::size_t count = 8 + static_cast<std::size_t>(trial % 25);
        const Vec3 centre{quarter(-8, 8), quarter(-8, 8), quarter(40, 80)};
        std::vector<Matrix4W> planes(count);
        for (Matrix4W& form : planes) {
            // Inside where n . (p - centre) <= 1.5: the form is 2 (n . p) - 2 (n . centre + 1.5).
            Vec3 n{quarter(-4, 4), quarter(-4, 4), quarter(-4, 4)};
            const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (length == 0.0) n = Vec3{0, 0, 1};
            const double k = length == 0.0 ? 1.0 : 1.0 / length;
            form.m[1] = n.x * k;
            form.m[2] = n.y * k;
            form.m[3] = n.z * k;
            form.m[0] =
                -2.0 * (form.m[1] * centre.x + form.m[2] * centre.y + form.m[3] * centre.z + 1.5);
            form.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
        }
        const Vec3 origin = trial % 3 == 1 ? Vec3{1e5, -2e5, 1e6} : Vec3{};
        const double u = centre.x / centre.z + quarter(-2, 2) / 40.0;
        const double v = centre.y / centre.z + quarter(-2, 2) / 40.0;
        LightProbeHit general, planesOnly;
        LightProbeRay(planes, 0, u, v, general, nullptr, 0, origin);
        LightProbeRayPlanes(planes, 0, u, v, planesOnly, nullptr, 0, origin);
        SCOPED_TRACE(trial);
        ASSERT_EQ(planesOnly.id, general.id);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(planesOnly.depth),
                  std::bit_cast<std::uint64_t>(general.depth));
        ++(general.id != 0 ? hits : misses);
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
}

// The probe of a part of one surface (taken on its own) answers as the general probe does for
// that surface beside a plane every ray stays inside of, to the bit: quadrics of any kind, the
// light inside or outside, and planes.
TEST(LightMap, OneSurfaceProbeAgreesWithTheGeneralProbe) {
    QuarterDraws quarter{75};
    Matrix4W inside;  // -1 everywhere: no crossing, the light inside
    inside.m[0] = -1.0;
    inside.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < 4000; ++trial) {
        Matrix4W form;
        if (trial % 4 == 0) {
            form = quadric_parts::SphereForm(Vec3{quarter(-8, 8), quarter(-8, 8), quarter(0, 40)},
                                             quarter(1, 24));
        } else {
            // Any symmetric form; a quarter of these are planes.
            for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 10u, 11u, 15u}) {
                form.m[i] = quarter(-4, 4);
            }
            if (trial % 4 == 1) {
                for (const std::size_t i : {5u, 6u, 7u, 10u, 11u}) form.m[i] = 0.0;
                form.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
            }
        }
        const double u = quarter(-8, 8) / 4.0, v = quarter(-8, 8) / 4.0;
        LightProbeHit earlier{quarter(0, 80), PixelIdOf(0, 1)};
        if (trial % 3 == 0) earlier = LightProbeHit{};
        LightProbeHit alone = earlier, beside = earlier;
        const Matrix4W pair[] = {form, inside};
        LightProbeRay(std::span<const Matrix4W>(&form, 1), 0, u, v, alone, nullptr, 0);
        LightProbeRay(pair, 0, u, v, beside, nullptr, 0);
        SCOPED_TRACE(trial);
        ASSERT_EQ(alone.id, beside.id);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(alone.depth),
                  std::bit_cast<std::uint64_t>(beside.depth));
        hits += alone.id != earlier.id || alone.depth != earlier.depth ? 1 : 0;
    }
    EXPECT_GT(hits, 400);
}

// The bound test before a part's probes: a ray it turns away never hits a ball that is its own
// bound (the tightest case: rays graze it), near the light and a million units off (kept about
// an origin by the ball), while most rays that pass the ball by are turned away.
TEST(LightMap, BoundTestTurnsAwayNoRayThatHitsThePart) {
    QuarterDraws quarter{91};
    struct Case {
        Vec3 centre;  // the ball's centre from the light
        Vec3 origin;  // where the forms are kept about (zero: about the light)
        double radius;
    };
    const Case cases[] = {
        {{0.4, -0.3, 30.0}, {}, 0.01},
        {{-2.0, 1.0, 9.5}, {}, 0.2},
        {{3.0, -1.5, 1.0e6}, {3.0005, -1.4995, 1.0e6 + 0.002}, 0.005},
        {{-40.0, 25.0, 1.0e6}, {-40.0, 25.0, 1.0e6}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        const Matrix4W ball = quadric_parts::SphereForm(
            Vec3{c.centre.x - c.origin.x, c.centre.y - c.origin.y, c.centre.z - c.origin.z},
            c.radius);
        std::int32_t hits = 0, turnedAway = 0, misses = 0;
        for (std::int32_t trial = 0; trial < 4000; ++trial) {
            // Rays over three radii about the ball's centre, seen from the light.
            const double spread = 3.0 * c.radius / c.centre.z;
            const double u = c.centre.x / c.centre.z + spread * quarter(-64, 64) / 64.0;
            const double v = c.centre.y / c.centre.z + spread * quarter(-64, 64) / 64.0;
            LightProbeHit hit;
            LightProbeRay(std::span<const Matrix4W>(&ball, 1), 0, u, v, hit, nullptr, 0, c.origin);
            const bool mayMeet = RayMayMeetBound(ball, u, v, c.origin);
            if (hit.id != 0) {
                ++hits;
                ASSERT_TRUE(mayMeet) << trial;
            } else {
                ++misses;
                turnedAway += mayMeet ? 0 : 1;
            }
        }
        EXPECT_GT(hits, 200);
        EXPECT_GT(turnedAway, misses * 9 / 10);
    }
}

// The walk the general probe answers for, written plainly: every crossing at t > 0 in order
// of t (equal t in the order the surfaces and their roots come), each toggling its surface's
// outside bit; the hit is the first crossing after which no bit is left.
LightProbeHit SortedWalkProbe(std::span<const Matrix4W> surfaces, double u, double v) {
    struct Crossing {
        double t;
        std::int32_t surface;
    };
    std::vector<Crossing> crossings;
    std::uint32_t outside = 0;
    for (std::int32_t s = 0; s < static_cast<std::int32_t>(surfaces.size()); ++s) {
        const auto& e = surfaces[static_cast<std::size_t>(s)].m;
        if (e[0] >= 0.0) outside |= 1u << s;
        const auto add = [&](double t) {
            if (t > 0.0) crossings.push_back(Crossing{t, s});
        };
        const double b = e[1] * u + e[2] * v + e[3], c = e[0];
        const double a = IsPlaneForm(surfaces[static_cast<std::size_t>(s)])
                             ? 0.0
                             : e[5] * u * u + 2.0 * e[6] * u * v + 2.0 * e[7] * u + e[10] * v * v +
                                   2.0 * e[11] * v + e[15];
        if (a == 0.0) {
            if (b != 0.0) add(-0.5 * c / b);
            continue;
        }
        const double disc = b * b - a * c;
        if (!(disc >= 0.0)) continue;
        const double root = std::sqrt(disc);
        const double q = -(b + (b >= 0.0 ? root : -root));
        if (q == 0.0) continue;
        add(q / a);
        add(c / q);
    }
    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& l, const Crossing& r) { return l.t < r.t; });
    for (const Crossing& crossing : crossings) {
        outside ^= 1u << crossing.surface;
        if (outside == 0) return LightProbeHit{crossing.t, PixelIdOf(0, crossing.surface)};
    }
    return LightProbeHit{};
}

// A part of count surfaces of every kind, by trial: spheres (every seventh trial their
// outsides), any quadric and planes, with coefficients in quarters up to range.
std::vector<Matrix4W> DrawnPart(QuarterDraws& quarter, std::int32_t trial, std::int32_t range,
                                std::size_t count) {
    std::vector<Matrix4W> surfaces(count);
    for (std::size_t k = 0; k < surfaces.size(); ++k) {
        Matrix4W& form = surfaces[k];
        switch ((static_cast<std::size_t>(trial) + k) % 3) {
            case 0:
                form = quadric_parts::SphereForm(
                    Vec3{quarter(-range, range), quarter(-range, range), quarter(0, 4 * range)},
                    quarter(1, 4 * range));
                if (trial % 7 == 0) {
                    for (double& value : form.m) value = -value;  // the sphere's outside
                }
                break;
            case 1:
                for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 10u, 11u, 15u}) {
                    form.m[i] = quarter(-range, range);
                }
                break;
            default:
                for (const std::size_t i : {0u, 1u, 2u, 3u}) form.m[i] = quarter(-range, range);
                form.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
                break;
        }
    }
    return surfaces;
}

// The general probe finds the walk's hit without sorting: parts of two to six surfaces of
// every kind (spheres, any quadric, planes), the light inside or outside each, with
// coefficients and rays in quarters so that crossings often fall at equal t.
TEST(LightMap, GeneralProbeAgreesWithTheSortedWalk) {
    QuarterDraws quarter{91};
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < 20000; ++trial) {
        const std::int32_t range = trial % 2 == 0 ? 2 : 8;
        const std::vector<Matrix4W> surfaces =
            DrawnPart(quarter, trial, range, 2 + static_cast<std::size_t>(trial % 5));
        const double u = quarter(-range, range) / 4.0, v = quarter(-range, range) / 4.0;
        LightProbeHit probed;
        LightProbeRay(surfaces, 0, u, v, probed, nullptr, 0);
        const LightProbeHit walked = SortedWalkProbe(surfaces, u, v);
        SCOPED_TRACE(trial);
        ASSERT_EQ(probed.id, walked.id);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(probed.depth),
                  std::bit_cast<std::uint64_t>(walked.depth));
        hits += probed.id != 0 ? 1 : 0;
    }
    // The draws hit often enough to show the order decides.
    EXPECT_GT(hits, 2000);
}

// Probes a run of cells of one row through the part, its length, step and place drawn by trial
// (1 to 150 cells, quarters or 1/64 apart), with the widest lanes the processor has and with
// two, and checks each cell against SortedWalkProbe, to the bit; counts the cells and the hits.
void ProbeRunBesideTheWalk(QuarterDraws& quarter, std::int32_t trial, std::int32_t range,
                           std::span<const Matrix4W> surfaces, std::int32_t& hits,
                           std::int32_t& cells) {
    const auto length = static_cast<std::size_t>(1 + trial % 150);
    const double step = trial % 4 == 0 ? 1.0 / 64.0 : 0.25;
    const double u0 = quarter(-range, range), v = quarter(-range, range);
    std::vector<double> us(length);
    for (std::size_t i = 0; i < length; ++i) us[i] = u0 + step * static_cast<double>(i);
    std::vector<LightProbeHit> widest(length), two(length);
    LightProbeRun(surfaces, 0, us.data(), length, v, widest.data(), LightProbeLanes::Widest);
    LightProbeRun(surfaces, 0, us.data(), length, v, two.data(), LightProbeLanes::Two);
    for (std::size_t i = 0; i < length; ++i) {
        const LightProbeHit walked = SortedWalkProbe(surfaces, us[i], v);
        for (const auto& [name, hitsOf] : {std::pair{"widest", &widest}, std::pair{"two", &two}}) {
            const LightProbeHit& run = (*hitsOf)[i];
            SCOPED_TRACE(testing::Message()
                         << "trial " << trial << " cell " << i << " lanes " << name);
            ASSERT_EQ(run.id, walked.id);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(run.depth),
                      std::bit_cast<std::uint64_t>(walked.depth));
        }
        hits += walked.id != 0 ? 1 : 0;
        ++cells;
    }
}

// A run of cells probed together finds each cell's hit as the plain walk does, to the bit:
// parts of one to six surfaces of every kind, runs of any length (past the lengths worked out
// together, odd and even), and rays in quarters, or in fine steps across the parts' edges, with
// coefficients drawn from so few values that crossings often fall at equal t.
TEST(LightMap, RunProbeAgreesWithTheSortedWalk) {
    QuarterDraws quarter{33};
    std::int32_t hits = 0, cells = 0;
    for (std::int32_t trial = 0; trial < 3000; ++trial) {
        const std::int32_t range = 1 + trial % 3 * 3;
        std::vector<Matrix4W> surfaces =
            DrawnPart(quarter, trial, range, 1 + static_cast<std::size_t>(trial % 6));
        if (trial % 5 == 0) {
            // Quadrics with a = 2 e7 u, 0 along the rays at u = 0, which the runs pass through.
            for (Matrix4W& form : surfaces) {
                if (IsPlaneForm(form)) continue;
                for (const std::size_t i : {5u, 6u, 10u, 11u, 15u}) form.m[i] = 0.0;
                if (form.m[7] == 0.0) form.m[7] = 0.5;
            }
        }
        ProbeRunBesideTheWalk(quarter, trial, range, surfaces, hits, cells);
        if (testing::Test::HasFatalFailure()) return;
    }
    // Hits and misses both common.
    EXPECT_GT(hits, cells / 10);
    EXPECT_LT(hits, cells - cells / 10);
}

// The parts a run probes in one pass, a round surface the light is outside of (a sphere or any
// quadric) cut by one or two planes on either side of the light, give each cell the plain walk's
// hit, to the bit: rays in quarters or in fine steps across the edges, runs of any length, and
// quadrics that turn flat (a = 0) along the rays at u = 0.
TEST(LightMap, RunProbeOfARoundPartCutByPlanesAgreesWithTheSortedWalk) {
    QuarterDraws quarter{57};
    std::int32_t hits = 0, cells = 0;
    for (std::int32_t trial = 0; trial < 3000; ++trial) {
        const std::int32_t range = 1 + trial % 3 * 3;
        // DrawnPart's first surface is a sphere or any quadric by its trial's remainder.
        std::vector<Matrix4W> surfaces = DrawnPart(quarter, 3 * trial + trial % 2, range, 1);
        Matrix4W& round = surfaces[0];
        if (!(round.m[0] >= 0.0)) {
            for (double& value : round.m) value = -value;
        }
        if (trial % 5 == 0) {
            for (const std::size_t i : {5u, 6u, 10u, 11u, 15u}) round.m[i] = 0.0;
            if (round.m[7] == 0.0) round.m[7] = 0.5;
        }
        for (std::int32_t k = 0; k < 1 + trial % 2; ++k) {
            Matrix4W plane;
            for (const std::size_t i : {0u, 1u, 2u, 3u}) plane.m[i] = quarter(-range, range);
            plane.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
            surfaces.push_back(plane);
        }
        ProbeRunBesideTheWalk(quarter, trial, range, surfaces, hits, cells);
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(hits, cells / 10);
    EXPECT_LT(hits, cells - cells / 10);
}

// About an origin (a far light's parts kept about its shadow centre) a run of cells finds each
// cell's hit as the single ray's probe does, to the bit: parts of one to six surfaces of every
// kind and round surfaces cut by planes, with the widest lanes and with two, the origin near or
// a million units off.
TEST(LightMap, RunProbeAboutAnOriginAgreesWithTheRayProbe) {
    QuarterDraws quarter{71};
    std::int32_t hits = 0, cells = 0;
    for (std::int32_t trial = 0; trial < 3000; ++trial) {
        const std::int32_t range = 1 + trial % 3 * 3;
        std::vector<Matrix4W> surfaces =
            DrawnPart(quarter, trial, range, 1 + static_cast<std::size_t>(trial % 6));
        if (trial % 4 == 3) {
            // A round surface the light is outside of cut by planes: the runs' one-pass kind.
            surfaces = DrawnPart(quarter, 3 * trial + trial % 2, range, 1);
            if (!(surfaces[0].m[0] >= 0.0)) {
                for (double& value : surfaces[0].m) value = -value;
            }
            for (std::int32_t k = 0; k < 1 + trial % 2; ++k) {
                Matrix4W plane;
                for (const std::size_t i : {0u, 1u, 2u, 3u}) plane.m[i] = quarter(-range, range);
                plane.m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
                surfaces.push_back(plane);
            }
        }
        const double far = trial % 2 == 0 ? 1e6 : 4.0;
        const Vec3 origin{quarter(-range, range) * far / 64.0, quarter(-range, range) * far / 64.0,
                          far};
        const auto length = static_cast<std::size_t>(1 + trial % 150);
        // Rays in fine steps about the origin's direction, across the parts.
        const double step = 1.0 / (16.0 * far);
        const double u0 = origin.x / origin.z - step * static_cast<double>(length) / 2.0;
        const double v = origin.y / origin.z + quarter(-range, range) / (4.0 * far);
        std::vector<double> us(length);
        for (std::size_t i = 0; i < length; ++i) us[i] = u0 + step * static_cast<double>(i);
        std::vector<LightProbeHit> widest(length), two(length);
        LightProbeRun(surfaces, 0, us.data(), length, v, widest.data(), LightProbeLanes::Widest,
                      origin);
        LightProbeRun(surfaces, 0, us.data(), length, v, two.data(), LightProbeLanes::Two, origin);
        for (std::size_t i = 0; i < length; ++i) {
            LightProbeHit ray;
            LightProbeRay(surfaces, 0, us[i], v, ray, nullptr, 0, origin);
            for (const LightProbeHit& run : {widest[i], two[i]}) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << " cell " << i);
                ASSERT_EQ(run.id, ray.id);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(run.depth),
                          std::bit_cast<std::uint64_t>(ray.depth));
            }
            hits += ray.id != 0 ? 1 : 0;
            ++cells;
        }
    }
    EXPECT_GT(hits, cells / 10);
    EXPECT_LT(hits, cells - cells / 10);
}

// A renderer with one shadow light whose map is written by hand: the light at the origin
// looking along +z (axis code 0), cell centres at 10 u + 4 = column + 1/2 on a side of 8.
struct HandMap {
    HandMap() : pixels(64 * 64) {
        render.options.shadows = true;
        render.frameSettings.lightMapScale = 0.125;
        render.SetLightCounts(1, 1);
        EXPECT_EQ(render.SetSize(pixels.data(), 64, 64, 64, false), RenderSizeOk);
        EXPECT_EQ(render.LightMapSide(), 8);
        RenderLightSlot& slot = render.LightSlot(0);
        slot.shadow.view.isDefined = true;
        slot.shadow.view.axisCode = 0;
        slot.shadow.view.lightFromView = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        slot.shadow.view.scale = 10.0;
        slot.shadow.view.u = 4.0;
        slot.shadow.view.v = 4.0;
        // Part 0 is a sphere of radius 1 at depth 10 seen from the light.
        slot.shadow.parts.AddPart(1);
        const Matrix4W sphere = quadric_parts::SphereForm(Vec3{0, 0, 10}, 1.0);
        slot.shadow.parts.SetViewForms(0, std::span<const Matrix4W>(&sphere, 1), sphere);
    }
    LightMapCell& Cell(std::int32_t column, std::int32_t row) {
        return render.LightSlot(0).shadow.working.map.get()[row * 8 + column];
    }
    std::vector<std::uint32_t> pixels;
    QRender render;
};

TEST(LightMap, ShadowTestReadsFlatCellsAndProbesTheOthers) {
    const std::uint32_t sphereId = PixelIdOf(0, 0);
    const std::uint32_t wallId = PixelIdOf(7, 2);  // a part the light has no record of
    struct Case {
        const char* what;
        Vec3 point;
        std::uint32_t id;
        std::uint32_t cellId;  // written into every cell
        bool isLit;
        bool isCellRead;
    };
    const Case cases[] = {
        {"flat cell with the point's id",
         {0.01, 0.01, 20},
         wallId,
         wallId | LightMapFlat,
         true,
         true},
        {"flat cell with another id, no probe",
         {0.01, 0.01, 20},
         wallId,
         sphereId | LightMapFlat,
         false,
         true},
        {"boundary cell, the probe meets the sphere nearer",
         {0.01, 0.01, 20},
         wallId,
         sphereId,
         false,
         true},
        {"boundary cell, the point before the sphere",
         {0.01, 0.01, 5},
         wallId,
         sphereId,
         true,
         true},
        {"boundary cell, the probe hits the point's own surface",
         {0.0, 0.0, 9.0},
         sphereId,
         sphereId,
         true,
         true},
        {"last column", {7.0, 0.01, 20}, wallId, sphereId | LightMapFlat, true, false},
        {"last row", {0.01, 7.0, 20}, wallId, sphereId | LightMapFlat, true, false},
        {"left of the map", {-9.0, 0.01, 20}, wallId, sphereId | LightMapFlat, true, false},
        {"behind the light", {0.01, 0.01, -20}, wallId, sphereId | LightMapFlat, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMap hand;
        for (std::int32_t row = 0; row < 8; ++row) {
            for (std::int32_t column = 0; column < 8; ++column) {
                hand.Cell(column, row) = LightMapCell{c.cellId, 1};
            }
        }
        std::int32_t cell = -2;
        EXPECT_EQ(IsLitByLight(hand.render, c.id, 0, false, c.point, cell), c.isLit);
        EXPECT_EQ(cell >= 0, c.isCellRead);
    }
}

TEST(LightMap, PartsNearTheLightAreOrderedByDepthAfterTheScaleHalves) {
    // Seen from a light 10 above the centre of a shadow sphere of radius 1, the depth scale
    // holds depths down to 4.5 in 31 bits. Both spheres lie nearer: the small one at depth
    // about 1.7 shadows the top of the larger one, at about 2.9, which comes first in the
    // part order.
    const std::vector<Solid> solids{
        {false, {0, -4.5, 8}, {0.6, 0, 0}, 0xC04040},
        {false, {0, -6, 8}, {0.3, 0, 0}, 0x4040C0},
    };
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    const Vec3 light{0, -8, 8};
    ShadowFrame frame(geometry, Width, Height, {{light}}, Vec3{0, 2, 8}, 1.0);
    ASSERT_TRUE(frame.ok);
    RenderLightMaps(frame.render);
    EXPECT_LT(frame.render.LightSlot(0).shadow.view.depthScale, std::ldexp(9.0, 30) * 0.5 + 1.0);
    // The top of the larger sphere, facing the light, lies in the small one's shadow.
    const Vec3 top{0, -5.1, 8};
    const Vec3 fromLight{top.x - light.x, top.y - light.y, top.z - light.z};
    std::int32_t cell = -1;
    EXPECT_TRUE(shadow_scene::IsBlocked(solids, top, light));
    EXPECT_FALSE(IsLitByLight(frame.render, PixelIdOf(0, 0), 0, false, fromLight, cell));
    EXPECT_GE(cell, 0);
}

TEST(LightMap, FlatMarksNeedTheWholeBlock) {
    HandMap hand;
    for (std::int32_t row = 0; row < 8; ++row) {
        for (std::int32_t column = 0; column < 8; ++column) {
            hand.Cell(column, row) = LightMapCell{column < 5 ? 33u : 34u, 1};
        }
    }
    SpanRegion region;
    RegionSetRect(region, 0, 0, 8, 8);
    MarkFlatLightCells(8, region, hand.render.LightSlot(0).shadow.working.map.get());
    for (std::int32_t row = 0; row < 8; ++row) {
        for (std::int32_t column = 0; column < 8; ++column) {
            const bool isFlat = (hand.Cell(column, row).id & LightMapFlat) != 0;
            // Column 4's block reaches column 5; the last row and column are never flat.
            EXPECT_EQ(isFlat, column != 4 && column < 7 && row < 7) << column << ", " << row;
        }
    }
    ClearFlatMarks(8, region, hand.render.LightSlot(0).shadow.working.map.get());
    for (std::int32_t column = 0; column < 8; ++column) {
        EXPECT_EQ(hand.Cell(column, 0).id & LightMapFlat, 0u);
    }
}

TEST(LightMap, WithTwoSamplesFlatCellsKeepTheirSurfaceInFrontOfTheSecond) {
    // One surface first everywhere; the second plane holds another one behind it, and the
    // first plane's depth falls by 10 a cell (a slope of 11 with the one added).
    struct Case {
        const char* what;
        std::int32_t secondDepth;
        std::uint32_t secondId;
        bool isFlat;
    };
    const Case cases[] = {
        {"far behind", 200, 34, true},
        {"nothing behind", 0, 0, true},
        {"closer than the slopes", 960, 34, false},
        {"just far enough", 1000 - 70 - 12, 34, true},
        {"the gap one short", 1000 - 70 - 11, 34, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMap hand;
        QRender& render = hand.render;
        ASSERT_EQ(render.SetSamplesPerPixel(2), RenderSizeOk);
        RenderLightSlot& slot = render.LightSlot(0);
        ASSERT_TRUE(IsTwoSampleMap(render, slot.shadow));
        LightMapCell* second = slot.shadow.working.map.get() + 64;
        for (std::int32_t row = 0; row < 8; ++row) {
            for (std::int32_t column = 0; column < 8; ++column) {
                hand.Cell(column, row) = LightMapCell{33, 1000 - 10 * column};
                second[row * 8 + column] = LightMapCell{c.secondId, c.secondDepth};
            }
        }
        FillTileSlopes(8, RegionRect{0, 0, 8, 8}, slot.shadow.working.map.get(),
                       slot.shadow.working.idPlane.get());
        EXPECT_EQ(slot.shadow.working.idPlane.get()[9], 11u);
        EXPECT_EQ(slot.shadow.working.idPlane.get()[64 + 9], c.secondId == 0 ? 0u : 1u);
        SpanRegion region;
        RegionSetRect(region, 0, 0, 8, 8);
        MarkLightMapFlat(render, slot.shadow, slot.shadow.working.map.get(),
                         slot.shadow.working.idPlane.get(), region);
        // The block at column 6 reaches depth 1000 - 70.
        EXPECT_EQ((hand.Cell(6, 3).id & LightMapFlat) != 0, c.isFlat);
        EXPECT_EQ(hand.Cell(7, 3).id & LightMapFlat, 0u);
    }
    // A slope too large to add up keeps the tile's cells from being flat.
    HandMap hand;
    ASSERT_EQ(hand.render.SetSamplesPerPixel(2), RenderSizeOk);
    RenderLightSlot& slot = hand.render.LightSlot(0);
    for (std::int32_t i = 0; i < 64; ++i) {
        slot.shadow.working.map.get()[i] = LightMapCell{33, i % 2 == 0 ? 0x7FFFFFFF : 1};
    }
    FillTileSlopes(8, RegionRect{2, 2, 3, 3}, slot.shadow.working.map.get(),
                   slot.shadow.working.idPlane.get());
    EXPECT_EQ(slot.shadow.working.idPlane.get()[0], LightSlopeUnusable);
    SpanRegion region;
    RegionSetRect(region, 0, 0, 8, 8);
    MarkFlatLightCellsByDepth(8, region, slot.shadow.working.map.get(),
                              slot.shadow.working.idPlane.get());
    for (std::int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(slot.shadow.working.map.get()[i].id & LightMapFlat, 0u);
}

TEST(LightMap, WithTwoSamplesTheShadowTestProbesThePartsBehind) {
    // The block shows a part the light has no record of first; the sphere behind it, in the
    // second plane, stands before the point: shadowed only when the second hits are probed.
    HandMap hand;
    ASSERT_EQ(hand.render.SetSamplesPerPixel(2), RenderSizeOk);
    LightMapCell* map = hand.render.LightSlot(0).shadow.working.map.get();
    for (std::int32_t i = 0; i < 64; ++i) {
        map[i] = LightMapCell{PixelIdOf(7, 2), 1000};
        map[64 + i] = LightMapCell{PixelIdOf(0, 0), 100};
    }
    std::int32_t cell = -1;
    EXPECT_FALSE(IsLitByLight(hand.render, PixelIdOf(7, 3), 0, false, Vec3{0.01, 0.01, 20}, cell));
    EXPECT_GE(cell, 0);
}

// A sphere over a receiving box face, lit by one light, with the face the test expects.
struct SphereOverPlane {
    const char* what;
    Solid receiver;  // a box; its face towards the light receives the shadow
    Solid sphere;
    Vec3 light;
    std::int32_t axisCode;
};

const SphereOverPlane Scenes[] = {
    {"z-: wall behind",
     {true, {0, 0, 16}, {20, 20, 0.5}},
     {false, {0.5, 0.3, 11}, {1, 0, 0}},
     {1.5, -0.5, 4},
     0},
    {"z+: light behind the sphere",
     {true, {0, 2.5, 10}, {20, 0.5, 20}},
     {false, {0, 1.2, 10}, {0.5, 0, 0}},
     {0.5, -0.5, 18},
     1},
    {"x-: wall at the right",
     {true, {3.5, 0, 12}, {0.5, 20, 20}},
     {false, {1.7, 0, 12}, {1.0, 0, 0}},
     {-4, 0.5, 11},
     2},
    {"x+: wall at the left",
     {true, {-3.5, 0, 12}, {0.5, 20, 20}},
     {false, {-1.7, 0, 12}, {1.0, 0, 0}},
     {4, 0.5, 11},
     3},
    {"y-: floor",
     {true, {0, 3.5, 7}, {20, 0.5, 20}},
     {false, {0.3, 2, 7}, {0.8, 0, 0}},
     {0.8, -3, 6.5},
     4},
    {"y+: ceiling",
     {true, {0, -3.5, 7}, {20, 0.5, 20}},
     {false, {0.3, -2, 7}, {0.8, 0, 0}},
     {0.8, 3, 6.5},
     5},
    {"off-axis over the floor",
     {true, {0, 3.5, 7}, {20, 0.5, 20}},
     {false, {0.3, 2, 7}, {0.8, 0, 0}},
     {-3, -2, 2.5},
     0},
};

// Every scene with one and with two samples per pixel.
std::vector<std::pair<SphereOverPlane, std::int32_t>> ScenesAndSamples() {
    std::vector<std::pair<SphereOverPlane, std::int32_t>> all;
    for (const std::int32_t samples : {1, 2}) {
        for (const SphereOverPlane& s : Scenes) all.emplace_back(s, samples);
    }
    return all;
}

// The scene's geometry, built first so that the frame can load its parts.
struct SceneParts {
    explicit SceneParts(const SphereOverPlane& s) : solids{s.receiver, s.sphere} {
        shadow_scene::MakeGeometry(geometry, solids);
    }
    std::vector<Solid> solids;
    SceneGeometry geometry;
};

// Renders the scene whole, with the given samples per pixel, and hands back the frame.
struct RenderedScene : SceneParts {
    RenderedScene(const SphereOverPlane& s, std::int32_t samples)
        : SceneParts(s), frame(geometry, Width, Height, {Light{s.light}}, s.sphere.centre, 6.0) {
        frame.ok = frame.ok && frame.render.SetSamplesPerPixel(samples) == RenderSizeOk;
        frame.render.RenderFrame(FrameRequest::Whole());
    }
    ShadowFrame frame;
};

// For each pixel: 1 lit, 0 shadowed, -1 not a receiver pixel (or facing away).
using StateMap = std::vector<int>;

// Pixels whose 3x3 neighbourhood (everything within 1.5 px) holds another state.
std::vector<bool> Band(const StateMap& states) {
    std::vector<bool> band(states.size(), false);
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            const int s = states[static_cast<std::size_t>(y * Width + x)];
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= Width || ny >= Height) continue;
                    if (states[static_cast<std::size_t>(ny * Width + nx)] != s) {
                        band[static_cast<std::size_t>(y * Width + x)] = true;
                    }
                }
            }
        }
    }
    return band;
}

TEST(LightMap, SphereOverPlaneCastsTheAnalyticShadowOnEveryFace) {
    for (const auto& [scene, samples] : ScenesAndSamples()) {
        SCOPED_TRACE(std::string(scene.what) + ", samples " + std::to_string(samples));
        RenderedScene rendered(scene, samples);
        QRender& render = rendered.frame.render;
        ASSERT_TRUE(rendered.frame.ok);
        EXPECT_EQ(render.LightSlot(0).shadow.view.axisCode, scene.axisCode);

        // The analytic shadow: where the camera ray meets the receiving face, the segment to
        // the light passes within the sphere's radius of its centre.
        const Solid& box = scene.receiver;
        const Solid& ball = scene.sphere;
        StateMap analytic(static_cast<std::size_t>(Width * Height), -1);
        StateMap rendered01(static_cast<std::size_t>(Width * Height), -1);
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                const Vec3 ray = rendered.frame.Ray(x, y);
                if (shadow_scene::SegmentEntry(ball, Vec3{},
                                               Vec3{ray.x * 100, ray.y * 100, ray.z * 100}) < 1.0) {
                    continue;  // the sphere hides the receiver
                }
                const double t = shadow_scene::SegmentEntry(
                    box, Vec3{}, Vec3{ray.x * 100, ray.y * 100, ray.z * 100});
                if (t >= 1.0) continue;
                const Vec3 p{ray.x * 100 * t, ray.y * 100 * t, ray.z * 100 * t};
                const std::size_t at = static_cast<std::size_t>(y * Width + x);
                analytic[at] = shadow_scene::SegmentEntry(ball, p, scene.light) < 1.0 ? 0 : 1;
                std::uint32_t mask = 0;
                const std::uint32_t word = render.QueryPixel(x, y, &mask, nullptr, 0, nullptr);
                if (PixelPartIndex(word) != 0 || (mask & 0x8000u) == 0) {
                    analytic[at] = -1;  // not the receiver, or its face turns from the light
                    continue;
                }
                rendered01[at] = (mask & 0x80000000u) != 0 ? 1 : 0;
            }
        }
        const std::vector<bool> band = Band(analytic);
        std::int32_t shadowed = 0, lit = 0;
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y * Width + x);
                if (band[at] || analytic[at] < 0) continue;
                ASSERT_EQ(rendered01[at], analytic[at]) << "at (" << x << ", " << y << ")";
                ++(analytic[at] == 0 ? shadowed : lit);
            }
        }
        EXPECT_GT(shadowed, 30);
        EXPECT_GT(lit, 1000);
    }
}

TEST(LightMap, SteppedCellsAreTheProjectedOnes) {
    // Each covered pixel's stepped block against the point's projection in doubles, along
    // whole rows (the chunks of the shadow pass), on every face.
    for (const SphereOverPlane& scene : Scenes) {
        SCOPED_TRACE(scene.what);
        RenderedScene rendered(scene, 1);
        const QRender& render = rendered.frame.render;
        const RenderLightSlot& slot = render.LightSlot(0);
        const RenderLevel& level = render.Level();
        ShadowStepping stepping = SetupShadowStepping(render, 0);
        ASSERT_TRUE(stepping.isStepped);
        std::int32_t compared = 0;
        for (std::int32_t y = 0; y < Height; ++y) {
            StartShadowChunk(stepping, 0.5 - level.centreX, y + 0.5 - level.centreY);
            for (std::int32_t x = 0; x < Width; ++x) {
                const SampleCell& cell =
                    render.SampleBuffer(0)[static_cast<std::size_t>((y + 1) * (Width + 2) + x + 1)];
                std::int32_t column = -1, row = -1;
                const bool isOnMap = StepShadowCell(stepping, cell.depth, column, row);
                if (cell.depth <= 0) continue;
                const double z = level.focal * render.castState.depthScale / cell.depth;
                const Vec3 p{(x - level.centreX + 0.5) / level.focal * z - slot.source.position.x,
                             (y - level.centreY + 0.5) / level.focal * z - slot.source.position.y,
                             z - slot.source.position.z};
                const auto& r = slot.shadow.view.lightFromView;
                const double lx = r[0] * p.x + r[1] * p.y + r[2] * p.z;
                const double ly = r[3] * p.x + r[4] * p.y + r[5] * p.z;
                const double lz = r[6] * p.x + r[7] * p.y + r[8] * p.z;
                if (!(lz > 0.0)) {  // behind the face: lit without a cell
                    ASSERT_FALSE(isOnMap) << x << ", " << y;
                    continue;
                }
                const double u = slot.shadow.view.scale * lx / lz + slot.shadow.view.u - 0.5;
                const double v = slot.shadow.view.scale * ly / lz + slot.shadow.view.v - 0.5;
                // Points within a thousandth of a cell of a cell border may go either way.
                const auto isNearBorder = [](double c) {
                    return std::fabs(c - std::round(c)) < 1e-3;
                };
                if (isNearBorder(u) || isNearBorder(v)) continue;
                const double last = render.LightMapSide() - 1;
                ASSERT_EQ(isOnMap, u >= 0 && v >= 0 && u < last && v < last) << x << ", " << y;
                if (!isOnMap) continue;
                ASSERT_EQ(column, static_cast<std::int32_t>(std::floor(u))) << x << ", " << y;
                ASSERT_EQ(row, static_cast<std::int32_t>(std::floor(v))) << x << ", " << y;
                ++compared;
            }
        }
        EXPECT_GT(compared, 3000);
    }
}

// For each pixel whose surface (of part, or any part when part is negative) faces light i:
// rays gets 0 or 1 as the shadow rays find it blocked or not, test the light bit the frame
// gave it; every other pixel gets -2 - its id in rays (edges between surfaces count as a
// state of their own) and -1 in test.
void ShadowStates(const ShadowFrame& frame, const std::vector<Solid>& solids, const Vec3& light,
                  std::int32_t i, std::int32_t part, StateMap& rays, StateMap& test) {
    rays.assign(static_cast<std::size_t>(Width * Height), -1);
    test.assign(static_cast<std::size_t>(Width * Height), -1);
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            std::uint32_t mask = 0;
            double depth = 0;
            const std::uint32_t word = frame.render.QueryPixel(x, y, &mask, &depth, 0, nullptr);
            const std::size_t at = static_cast<std::size_t>(y * Width + x);
            rays[at] = -2 - static_cast<int>(word & PixelIdMask);
            if ((word & PixelIdMask) == 0 || (mask & LightMaskFacingBit(i)) == 0) continue;
            if (part >= 0 && PixelPartIndex(word) != part) continue;
            const Vec3 ray = frame.Ray(x, y);
            const Vec3 p{ray.x * depth, ray.y * depth, depth};
            rays[at] = shadow_scene::IsBlocked(solids, p, light) ? 0 : 1;
            test[at] = (mask & LightMaskLitBit(i)) != 0 ? 1 : 0;
        }
    }
}

TEST(LightMap, ARodThinnerThanTheMapCellsCastsItsWholeShadow) {
    // A light map of 10 cells a side over a wall and a rod 0.2 thick, under half a cell as
    // the light sees it: cell centres pass beside it, yet its shadow, about seven pixels
    // wide, agrees with the shadow rays away from its edges wherever the rod lies.
    for (const double offset : {0.0, 0.1, 0.2}) {
        SCOPED_TRACE(offset);
        const std::vector<Solid> solids = shadow_scene::WallAndRod(0.1 + offset);
        SceneGeometry geometry;
        shadow_scene::MakeGeometry(geometry, solids);
        // The radius a little over the rod's half diagonal.
        shadow_scene::SetRodSkeleton(geometry, 1, solids[1], 0.15);
        const Vec3 light{0.3, -0.2, 4};
        ShadowFrame frame(geometry, Width, Height, {{light}}, Vec3{0, 0, 12}, 3.0, true, 0.0625);
        ASSERT_TRUE(frame.ok);
        frame.render.frameSettings.focalScale = 0.3;
        ASSERT_EQ(frame.render.SetSamplesPerPixel(2), RenderSizeOk);
        frame.render.edges.isRefined = true;
        frame.render.RenderFrame(FrameRequest::Whole());
        ASSERT_EQ(frame.render.LightMapSide(), 10);
        ASSERT_FALSE(frame.render.LightSlot(0).shadow.working.smallParts.markedCells.empty());
        StateMap rays, test;
        ShadowStates(frame, solids, light, 0, 0, rays, test);
        const std::vector<bool> band = Band(rays);
        std::int32_t shadowed = 0;
        for (std::size_t at = 0; at < rays.size(); ++at) {
            if (band[at] || rays[at] < 0) continue;
            ASSERT_EQ(test[at], rays[at]) << "at (" << at % Width << ", " << at / Width << ")";
            if (rays[at] == 0) ++shadowed;
        }
        EXPECT_GT(shadowed, 60);
    }
}

// Compares test with rays on the pixels away from the rays' state changes: the number of
// shadowed pixels compared, or -1 at the first difference, which fails the test.
std::int32_t ShadowedAwayFromEdges(const StateMap& rays, const StateMap& test) {
    const std::vector<bool> band = Band(rays);
    std::int32_t shadowed = 0;
    for (std::size_t at = 0; at < rays.size(); ++at) {
        if (band[at] || rays[at] < 0) continue;
        if (test[at] != rays[at]) {
            ADD_FAILURE() << "shadow test " << test[at] << " against rays " << rays[at] << " at ("
                          << at % Width << ", " << at / Width << ")";
            return -1;
        }
        if (rays[at] == 0) ++shadowed;
    }
    return shadowed;
}

// The thin-rod scenes' frame: two samples with the pixel pass, rendered whole without part
// hidden and kept as the background.
testing::AssertionResult KeepThinPartBackground(SceneGeometry& geometry, ShadowFrame& frame,
                                                std::int32_t hidden) {
    QRender& render = frame.render;
    render.frameSettings.focalScale = 0.3;
    if (render.SetSamplesPerPixel(2) != RenderSizeOk) {
        return testing::AssertionFailure() << "no two samples";
    }
    render.edges.isRefined = true;
    geometry.Part(hidden)->look.visible = 0;
    render.RenderFrame(FrameRequest::Whole());
    const bool isKept = render.AllocAuxBuffers() == 0;
    geometry.Part(hidden)->look.visible = 1;
    if (!isKept) return testing::AssertionFailure() << "no backups";
    return testing::AssertionSuccess();
}

TEST(LightMap, AComplementRenderProbesTheThinPartsOfTheBackground) {
    // The thin rod stands in the background; a sphere between the light and the rod joins it
    // with a complement render, which tests the backup's pixels around the sphere's shadow
    // again against backup A: the rod's shadow there stays as the shadow rays say.
    const std::vector<Solid> solids = shadow_scene::WallRodAndBall();
    SceneGeometry geometry;
    const Vec3& light = shadow_scene::RodLight;
    auto rodFrame = shadow_scene::MakeRodFrame(geometry, solids, Width, Height);
    ShadowFrame& frame = *rodFrame;
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ASSERT_TRUE(shadow_scene::RenderThenJoinPart2(frame, geometry));
    StateMap rays(static_cast<std::size_t>(Width * Height), -1), test = rays;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            std::uint32_t mask = 0;
            double depth = 0;
            const std::uint32_t word = render.QueryPixel(x, y, &mask, &depth, 1, nullptr);
            const std::size_t at = static_cast<std::size_t>(y * Width + x);
            rays[at] = -2 - static_cast<int>(word & PixelIdMask);
            if (PixelPartIndex(word) != 0 || (mask & 0x8000u) == 0) continue;
            const Vec3 ray = frame.Ray(x, y);
            rays[at] =
                shadow_scene::IsBlocked(solids, Vec3{ray.x * depth, ray.y * depth, depth}, light)
                    ? 0
                    : 1;
            test[at] = (mask & 0x80000000u) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(ShadowedAwayFromEdges(rays, test), 100);
}

// The cells whose chains list part.
std::int32_t CellsListing(const SmallPartChains& chains, std::int32_t part) {
    std::int32_t count = 0;
    for (const std::int32_t head : chains.heads) {
        std::int32_t at = head;
        for (std::size_t k = 0; at >= 0 && static_cast<std::size_t>(at) < chains.entries.size() &&
                                k < chains.entries.size();
             ++k) {
            const SmallPartChainEntry& entry = chains.entries[static_cast<std::size_t>(at)];
            if (entry.partPlusOne == part + 1) {
                ++count;
                break;
            }
            at = entry.next;
        }
    }
    return count;
}

TEST(LightMap, TheFirstSetTakesTheSecondSetsThinPartsOnlyWhereItTakesItsCells) {
    // Two thin rods before a wall, the lower one in the scene's list: the first backup set is
    // drawn without it, the second keeps it. A sphere by the upper rod joins the background
    // through the second set; the first set takes the second's map cells around the sphere
    // with their thin parts, and still lists the lower rod, far from there, nowhere.
    std::vector<Solid> solids = shadow_scene::WallAndRod(0.1);
    solids.push_back(Solid{true, {0, 2.0, 10}, {1.5, 0.1, 0.1}});
    solids.push_back(Solid{false, {0.72, -0.02, 7.6}, {0.3, 0, 0}});
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    shadow_scene::SetRodSkeleton(geometry, 1, solids[1], 0.15);
    shadow_scene::SetRodSkeleton(geometry, 2, solids[2], 0.15);
    geometry.renderList = PrivateAllocBlock<std::int32_t>(2);
    geometry.renderList.get()[0] = 1;
    geometry.renderList.get()[1] = 2;
    const Vec3 light{0.3, -0.2, 4};
    ShadowFrame frame(geometry, Width, Height, {{light}}, Vec3{0, 0, 12}, 3.0, true, 0.1);
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ASSERT_TRUE(KeepThinPartBackground(geometry, frame, 3));
    const RenderLightSlot& slot = render.LightSlot(0);
    ASSERT_EQ(CellsListing(slot.shadow.backupA.smallParts, 2), 0);
    ASSERT_GT(CellsListing(slot.shadow.backupB.smallParts, 2), 3);
    const std::int32_t upperRod = CellsListing(slot.shadow.backupA.smallParts, 1);
    ASSERT_GT(upperRod, 3);
    const std::vector<std::int32_t> none{0}, sphere{1, 3};
    render.RenderFrame(FrameRequest::Complement(none.data(), sphere.data()));
    EXPECT_EQ(CellsListing(slot.shadow.backupA.smallParts, 2), 0);
    EXPECT_EQ(CellsListing(slot.shadow.backupA.smallParts, 1), upperRod);
    EXPECT_EQ(CellsListing(slot.shadow.backupB.smallParts, 1), upperRod);
    EXPECT_GT(CellsListing(slot.shadow.backupB.smallParts, 2), 3);
}

TEST(LightMap, PartsSeenBehindTheTwoSamplesShadowTheGapsBetweenThem) {
    // A wall, a plate before it, and over the plate two grids of rods, each rod half a cell
    // wide: at every cell centre of the grids the light meets a rod of each grid first, the
    // plate third and the wall fourth, while between the centres it passes the rods and meets
    // the plate alone. The wall behind those gaps lies in the plate's shadow, as the shadow
    // rays say, only when the shadow test probes the ids behind the cells' two samples.
    std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}},
                              {true, {0, 0, 8}, {1.3, 1.3, 0.03}}};
    const std::int32_t rodCount = 8;
    for (std::int32_t i = 0; i < rodCount; ++i) {
        solids.push_back(Solid{true, {30.0 + i, 0, 30}, {0.1, 0.1, 0.1}});
    }
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    const Vec3 light{3, 0, 2};
    ShadowFrame frame(geometry, Width, Height, {{light}}, solids[1].centre, 1.9, true, 0.1125);
    ASSERT_TRUE(frame.ok);
    ASSERT_EQ(frame.render.SetSamplesPerPixel(2), RenderSizeOk);
    frame.render.RenderFrame(FrameRequest::Whole());
    const RenderLightSlot& slot = frame.render.LightSlot(0);
    ASSERT_EQ(slot.shadow.view.axisCode, 0);
    // The plate's cells, and the grids laid over its middle: rods over rows (k, k + 1) for
    // k = k0 and k0 + 3 leave gaps at rows k0 + 1 and k0 + 4, likewise the columns.
    const double plateDepth = solids[1].centre.z - light.z;
    const double plateLow =
        (solids[1].centre.x - 1.3 - light.x) / plateDepth * slot.shadow.view.scale +
        slot.shadow.view.u;
    const double plateHigh =
        (solids[1].centre.x + 1.3 - light.x) / plateDepth * slot.shadow.view.scale +
        slot.shadow.view.u;
    const double plateTop =
        (solids[1].centre.y - 1.3 - light.y) / plateDepth * slot.shadow.view.scale +
        slot.shadow.view.v;
    const auto j0 = static_cast<std::int32_t>(std::floor((plateLow + plateHigh) / 2)) - 3;
    const auto k0 =
        static_cast<std::int32_t>(std::floor(plateTop + (plateHigh - plateLow) / 2)) - 3;
    ASSERT_GT(plateHigh - plateLow, 8.0);
    ASSERT_GE(j0, 1);
    ASSERT_GE(k0, 1);
    std::int32_t rod = 2;
    for (const std::int32_t step : {0, 3}) {
        for (const double first : {0.2, 1.3}) {
            solids[static_cast<std::size_t>(rod++)] = BoxOverCells(
                slot, j0, j0 + 6, k0 + step + first, k0 + step + first + 0.5, 5.0, 0.02);
            solids[static_cast<std::size_t>(rod++)] = BoxOverCells(
                slot, j0 + step + first, j0 + step + first + 0.5, k0, k0 + 6, 5.4, 0.02);
        }
    }
    for (std::int32_t i = 2; i < rod; ++i) {
        shadow_scene::PlaceSolid(geometry, i, solids[static_cast<std::size_t>(i)]);
    }
    frame.render.RenderFrame(FrameRequest::Whole());
    ASSERT_EQ(slot.shadow.view.axisCode, 0);
    StateMap rays, test;
    ShadowStates(frame, solids, light, 0, 0, rays, test);
    const std::vector<bool> band = Band(rays);
    // Wall pixels in the gaps' shadow: blocked by the plate and by no rod.
    const std::vector<Solid> rods(solids.begin() + 2, solids.end());
    std::int32_t gaps = 0;
    for (std::size_t at = 0; at < rays.size(); ++at) {
        if (band[at] || rays[at] < 0) continue;
        ASSERT_EQ(test[at], rays[at]) << "at (" << at % Width << ", " << at / Width << ")";
        if (rays[at] != 0) continue;
        std::uint32_t mask = 0;
        double depth = 0;
        const auto x = static_cast<std::int32_t>(at % Width);
        const auto y = static_cast<std::int32_t>(at / Width);
        frame.render.QueryPixel(x, y, &mask, &depth, 0, nullptr);
        const Vec3 ray = frame.Ray(x, y);
        if (!shadow_scene::IsBlocked(rods, Vec3{ray.x * depth, ray.y * depth, depth}, light)) {
            ++gaps;
        }
    }
    EXPECT_GT(gaps, 12);
}

TEST(LightMap, ShadowRaysAgreeWithTheShadowTestAwayFromEdges) {
    // Every scene, and one with a second sphere and two lights.
    std::vector<std::pair<std::vector<Solid>, std::vector<Light>>> scenes;
    for (const SphereOverPlane& s : Scenes) scenes.push_back({{s.receiver, s.sphere}, {{s.light}}});
    scenes.push_back({{{true, {0, 3.5, 7}, {20, 0.5, 20}},
                       {false, {0.3, 2, 7}, {0.8, 0, 0}},
                       {true, {-1.5, 2.2, 6}, {0.4, 0.4, 0.4}}},
                      {{{0.8, -3, 6.5}}, {{-3, -2, 2.5}}}});
    for (std::size_t n = 0; n < 2 * scenes.size(); ++n) {
        const std::int32_t samples = n < scenes.size() ? 1 : 2;
        SCOPED_TRACE(std::to_string(n % scenes.size()) + ", samples " + std::to_string(samples));
        const auto& [solids, lights] = scenes[n % scenes.size()];
        SceneGeometry geometry;
        shadow_scene::MakeGeometry(geometry, solids);
        ShadowFrame frame(geometry, Width, Height, lights, solids[1].centre, 6.0);
        ASSERT_TRUE(frame.ok);
        ASSERT_EQ(frame.render.SetSamplesPerPixel(samples), RenderSizeOk);
        frame.render.RenderFrame(FrameRequest::Whole());
        for (std::size_t i = 0; i < lights.size(); ++i) {
            SCOPED_TRACE(i);
            StateMap rays, test;
            ShadowStates(frame, solids, lights[i].position, static_cast<std::int32_t>(i), -1, rays,
                         test);
            const std::vector<bool> band = Band(rays);
            std::int32_t compared = 0, shadowed = 0;
            for (std::size_t at = 0; at < rays.size(); ++at) {
                if (band[at] || rays[at] < 0) continue;
                ASSERT_EQ(test[at], rays[at]) << "at (" << at % Width << ", " << at / Width << ")";
                ++compared;
                if (rays[at] == 0) ++shadowed;
            }
            EXPECT_GT(compared, 1000);
            EXPECT_GT(shadowed, 30);
        }
    }
}

// Renders solids under lights about centre (focal scale 0.5, maps of mapScale, samples a
// pixel) and passes each light's shadow states of part's pixels (every part's where part is -1)
// to checked.
template <typename Checked>
void CheckEachLightsStates(const std::vector<Solid>& solids, const std::vector<Light>& lights,
                           const Vec3& centre, double mapScale, std::int32_t samples,
                           std::int32_t part, const Checked& checked) {
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    ShadowFrame frame(geometry, Width, Height, lights, centre, 3.0, true, mapScale);
    ASSERT_TRUE(frame.ok);
    frame.render.frameSettings.focalScale = 0.5;
    ASSERT_EQ(frame.render.SetSamplesPerPixel(samples), RenderSizeOk);
    frame.render.RenderFrame(FrameRequest::Whole());
    for (std::size_t i = 0; i < lights.size(); ++i) {
        SCOPED_TRACE(i);
        StateMap rays, test;
        ShadowStates(frame, solids, lights[i].position, static_cast<std::int32_t>(i), part, rays,
                     test);
        checked(rays, test);
    }
}

TEST(LightMap, APostShadowsLedgesBesideItsNearEndShallowerThanItsCentre) {
    // A tall post along the lights' view and a ledge beside its near end on either side, each
    // lit past the post's top by a light on the other side: the ledges' shadowed points lie
    // nearer the light than the post's centre, and the post's top nearer than the ledges. On
    // maps of coarse cells, whose blocks are probed, the shadow tests pass by a part only where
    // all of it lies behind the point, and agree with the shadow rays away from edges, with one
    // sample and two.
    const std::vector<Solid> solids{{true, {0, 0.8, 7}, {0.3, 1.5, 0.6}},
                                    {true, {0.8, 0, 7}, {0.45, 0.2, 0.8}},
                                    {true, {-0.8, 0, 7}, {0.45, 0.2, 0.8}}};
    const std::vector<Light> lights{{{-6, -11.2, 7}}, {{6, -11.2, 7.2}}};
    for (const std::int32_t samples : {1, 2}) {
        SCOPED_TRACE(samples);
        CheckEachLightsStates(solids, lights, Vec3{0, 0.3, 7}, 0.0625, samples, -1,
                              [](const StateMap& rays, const StateMap& test) {
                                  EXPECT_GT(ShadowedAwayFromEdges(rays, test), 30);
                              });
    }
}

TEST(LightMap, BallsShadowedByBallsAnswerAsTheRays) {
    // Two small balls between two lights and a large ball before a wall: the large ball's points
    // in their shadows are tested against blocks that show a small ball and the large one, whose
    // own probe the tests leave until another part's hit may be the answer. On fine maps and on
    // coarse ones, whose blocks are probed at most points, with one sample and two, the large
    // ball's points answer as the shadow rays away from edges, lit and shadowed.
    const std::vector<Solid> solids{{true, {0, 0, 10}, {20, 20, 0.5}},
                                    {false, {0, 0, 7}, {0.9, 0, 0}},
                                    {false, {0.45, -0.5, 5.6}, {0.3, 0, 0}},
                                    {false, {-0.5, 0.4, 5.7}, {0.35, 0, 0}}};
    const std::vector<Light> lights{{{1.2, -1.8, 1.5}}, {{-1.6, 1.2, 2.0}}};
    for (const double mapScale : {1.0, 0.25}) {
        for (const std::int32_t samples : {1, 2}) {
            SCOPED_TRACE(mapScale);
            SCOPED_TRACE(samples);
            CheckEachLightsStates(solids, lights, Vec3{0, 0, 7}, mapScale, samples, 1,
                                  [](const StateMap& rays, const StateMap& test) {
                                      std::int32_t lit = 0;
                                      for (const int state : rays) lit += state == 1 ? 1 : 0;
                                      EXPECT_GT(ShadowedAwayFromEdges(rays, test), 100);
                                      EXPECT_GT(lit, 100);
                                  });
        }
    }
}

// An offset within a pixel, in [-0.5, 0.5), drawn from random.
double JitterInPixel(std::uint32_t& random) {
    random = LcgNext(random);
    return static_cast<double>(random >> 8) / static_cast<double>(1u << 24) - 0.5;
}

// Whether a shadow test of light that read map cell (-1: none) probed parts: the cell was no flat
// one.
bool ProbedACell(const QRender& render, std::int32_t light, std::int32_t cell) {
    const LightMapCell* map = render.LightSlot(light).shadow.working.map.get();
    return cell >= 0 && (map[cell].id & LightMapFlat) == 0;
}

// Walks the frame's pixels that show a surface, row by row, each at a point jittered within
// its pixel (random: the draws' state), and tests the point against each of the first lights
// lights through memo and without it: both must give the same answer and cell, which it
// passes to counted(light, cell, isLit). Stops at the first that differ.
template <typename Counted>
void TestJitteredPointsThroughTheMemo(ShadowFrame& frame, std::int32_t lights,
                                      std::uint32_t& random, ShadowTestMemo& memo,
                                      const Counted& counted) {
    QRender& render = frame.render;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        for (std::int32_t x = 0; x < frame.width; ++x) {
            double depth = 0;
            const PixelWord id = render.QueryPixel(x, y, nullptr, &depth, 0, nullptr);
            if ((id & PixelIdMask) == 0) continue;
            const Vec3 ray = frame.Ray(x, y);
            const double dx = JitterInPixel(random) / frame.Focal(),
                         dy = JitterInPixel(random) / frame.Focal();
            const Vec3 p{(ray.x + dx) * depth, (ray.y + dy) * depth, depth};
            for (std::int32_t light = 0; light < lights; ++light) {
                const Vec3& l = render.LightSlot(light).source.position;
                const Vec3 d{p.x - l.x, p.y - l.y, p.z - l.z};
                std::int32_t cell = -1, kept = -1;
                const bool isLit = IsLitByLight(render, id, light, false, d, cell);
                ASSERT_EQ(IsLitByLight(render, id, light, false, d, kept, &memo), isLit)
                    << "light " << light << " at (" << x << ", " << y << ")";
                ASSERT_EQ(kept, cell);
                counted(light, cell, isLit);
            }
        }
    }
}

TEST(LightMap, ShadowTestsKeepingTheBlocksPartsAnswerAsTestsWithout) {
    // The rods' scene (further ids behind the two samples, thin parts chained at the cells) and
    // a ball beside the thin rod, under two lights. Points walked row by row over the frame,
    // each jittered within its pixel, test both lights in turn through the pixel pass's memo,
    // so that most tests find their block kept and some find another; each answers as a test
    // without the memo, and so again after a part moves and the frame is cast again, and after
    // the first light moves above the rod, which then sees other planes of the boxes from
    // outside (its maps cast anew must leave nothing kept, the parts' probes included).
    std::vector<Solid> solids = shadow_scene::WallRodAndBall();
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    shadow_scene::SetRodSkeleton(geometry, 1, solids[1], 0.15);
    ShadowFrame frame(geometry, Width, Height, {{{0.3, -0.2, 4}}, {{-0.6, 0.4, 3}}}, Vec3{0, 0, 12},
                      3.0, true, 0.0625);
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    render.frameSettings.focalScale = 0.3;
    ASSERT_EQ(render.SetSamplesPerPixel(2), RenderSizeOk);
    render.edges.isRefined = true;
    std::uint32_t random = 7;
    struct Round {
        double ballX;
        Vec3 firstLight;
    };
    for (const Round& round :
         {Round{0.72, {0.3, -0.2, 4}}, Round{0.55, {0.3, -0.2, 4}}, Round{0.55, {-0.2, 1.4, 4}}}) {
        SCOPED_TRACE(round.ballX);
        SCOPED_TRACE(round.firstLight.y);
        solids[2].centre.x = round.ballX;
        shadow_scene::PlaceSolid(geometry, 2, solids[2]);
        render.LightSlot(0).source.position = round.firstLight;
        render.RenderFrame(FrameRequest::Whole());
        ASSERT_FALSE(render.LightSlot(0).shadow.working.smallParts.markedCells.empty());
        ShadowTestMemo& memo = render.edgeScratch.shadowTests;
        std::int32_t probed = 0, gathered = 0, shadowed = 0;
        std::size_t lastCell[2] = {0, 0};
        TestJitteredPointsThroughTheMemo(
            frame, 2, random, memo, [&](std::int32_t light, std::int32_t cell, bool isLit) {
                const LightMapCell* map = render.LightSlot(light).shadow.working.map.get();
                if (cell >= 0 && (map[cell].id & LightMapFlat) == 0) {
                    ++probed;
                    // The block the test read: another than the last test's now and then.
                    const auto& blocks = memo.lights[static_cast<std::size_t>(light)];
                    const std::size_t now = blocks.blocks[blocks.last].cell;
                    if (now != lastCell[light]) ++gathered;
                    lastCell[light] = now;
                }
                if (!isLit) ++shadowed;
            });
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_GT(probed, 500);
        EXPECT_GT(gathered, 50);
        EXPECT_LT(gathered, probed / 2);
        EXPECT_GT(shadowed, 500);
    }
}

// A crowd of boxes before a wall, under two lights on either side of the view, its frame cast
// whole and the pixel pass's memo of shadow tests left empty.
struct BoxesBeforeAWall {
    static std::vector<Solid> Solids() {
        std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}}};
        for (std::int32_t i = 0; i < 12; ++i) {
            const double x = -2.2 + 0.4 * (i % 12), y = -0.9 + 0.6 * (i % 4);
            solids.push_back(
                Solid{true,
                      {x, y, 11.0 + 0.5 * (i % 3)},
                      {0.12 + 0.03 * (i % 2), 0.1 + 0.04 * (i % 3), 0.15 + 0.1 * (i % 2)}});
        }
        return solids;
    }
    // The boxes' geometry, made before the frame that reads it.
    struct Scene {
        Scene() { shadow_scene::MakeGeometry(geometry, Solids()); }
        SceneGeometry geometry;
    };

    BoxesBeforeAWall() {
        if (!frame.ok) return;
        frame.render.frameSettings.focalScale = 0.3;
        frame.render.RenderFrame(FrameRequest::Whole());
        frame.render.edgeScratch.shadowTests.Forget();
    }

    Scene scene;
    ShadowFrame frame{scene.geometry, Width, Height, {{{2.5, -1.5, 5}}, {{-3, 2, 4}}},
                      Vec3{0, 0, 12}, 3.0,   true,   1.0};
};

// A crowd of boxes before a wall, under two lights on either side of the view: the memo keeps
// the boxes' planes for its tests, and every test through it answers as one without it (the
// boxes' own planes probed), whichever of a box's planes the light sees from outside. The
// points are jittered within their pixels, so that they fall about the boxes' edges.
TEST(LightMap, ShadowTestsOfBoxesThroughTheMemoAnswerAsTestsWithout) {
    BoxesBeforeAWall boxes;
    ShadowFrame& frame = boxes.frame;
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ShadowTestMemo& memo = render.edgeScratch.shadowTests;
    std::uint32_t random = 11;
    std::int32_t probed = 0, shadowed = 0;
    TestJitteredPointsThroughTheMemo(frame, 2, random, memo,
                                     [&](std::int32_t light, std::int32_t cell, bool isLit) {
                                         if (ProbedACell(render, light, cell)) ++probed;
                                         if (!isLit) ++shadowed;
                                     });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_GT(probed, 1000);
    EXPECT_GT(shadowed, 1000);
}

TEST(LightMap, ABoxsPointsOnItsLitFacesAnswerAsTheTestThatProbesTheBox) {
    // The boxes before a wall: points on the surfaces seen, jittered within their pixels and
    // probed onto their own part, take their light bits at once; each light a point faces
    // answers as the shadow test that probes every part of the block, the point's own box among
    // them (which the light bits pass by on a face turned to the light). Many of the tests
    // probe, many find shadow, and hundreds of points lie on the small boxes.
    BoxesBeforeAWall boxes;
    ShadowFrame& frame = boxes.frame;
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ShadowTestMemo& memo = render.edgeScratch.shadowTests;
    const SurfaceGroups groups = GroupsOf(render);
    std::uint32_t random = 5;
    std::int32_t onBoxes = 0, probed = 0, shadowed = 0;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const PixelWord seen = render.QueryPixel(x, y, nullptr, nullptr, 0, nullptr);
            if ((seen & PixelIdMask) == 0) continue;
            const PartIndex part = PixelPartIndex(seen & PixelIdMask);
            const Vec3 ray = frame.Ray(x, y);
            const double u = ray.x + JitterInPixel(random) / frame.Focal(),
                         v = ray.y + JitterInPixel(random) / frame.Focal();
            RayHit hit;
            if (!ProbeRay(render.content.parts.Surfaces(part), part, u, v, groups, hit)) continue;
            const Vec3 p{u * hit.depth, v * hit.depth, hit.depth};
            Vec3 g;
            ASSERT_TRUE(SurfaceGradient(render, hit.id, p, g));
            const std::uint32_t bits = LightBitsAtPoint(render, hit.id, p, g, false, &memo);
            if (part > 0) ++onBoxes;
            for (std::int32_t light = 0; light < 2; ++light) {
                if ((bits & LightMaskFacingBit(light)) == 0) continue;
                const Vec3& l = render.LightSlot(light).source.position;
                std::int32_t cell = -1;
                const bool isLit = IsLitByLight(render, hit.id, light, false,
                                                Vec3{p.x - l.x, p.y - l.y, p.z - l.z}, cell);
                ASSERT_EQ((bits & LightMaskLitBit(light)) != 0, isLit)
                    << "light " << light << " at (" << x << ", " << y << ")";
                if (ProbedACell(render, light, cell)) ++probed;
                if (!isLit) ++shadowed;
            }
        }
    }
    EXPECT_GT(onBoxes, 500);
    EXPECT_GT(probed, 1000);
    EXPECT_GT(shadowed, 1000);
}

// Each light's bits on every pixel that faces it against the shadow rays, away from shadow edges:
// more than 200 shadowed pixels each, and no pixel that differs.
void ExpectEveryLightAsTheRaysSay(const ShadowFrame& frame, const std::vector<Solid>& solids,
                                  const std::vector<Light>& lights) {
    for (std::size_t i = 0; i < lights.size(); ++i) {
        SCOPED_TRACE(i);
        StateMap rays, test;
        ShadowStates(frame, solids, lights[i].position, static_cast<std::int32_t>(i), -1, rays,
                     test);
        EXPECT_GT(ShadowedAwayFromEdges(rays, test), 200);
    }
}

TEST(LightMap, PartsSmallerThanTheCellsShadowAsTheRaysSayOnEveryMapScale) {
    // Balls of radius 0.15 to 0.22 over a ball of 0.6 before the wall, under two lights, on
    // maps from ten cells a side (each cell wider than the small balls as the light sees them,
    // so that they pass between the cells' centres, unseen by the cast) to the default's, and
    // on a default map over a shadow radius wide enough to make its cells as coarse: the light
    // bits agree with the shadow rays away from shadow edges. With smooth edges (two samples,
    // the pixel pass on), and with one sample (the modeller's view), the pixel pass on or off.
    // One sample keeps the nearest hit of a cell alone: on maps of 11 and 13 cells a side the
    // small balls hide the large one at every centre of a block that its shadow crosses, and
    // the cells keep it behind the small balls among their further ids, for the block to probe.
    struct Coverage {
        double mapScale;
        double radius;  // the shadow radius the maps cover, about (0, 0, 12)
    };
    struct Sampling {
        std::int32_t samples;
        bool isRefined;
    };
    const Coverage coverages[] = {{0.0625, 3.0}, {0.07, 3.0}, {0.08, 3.0}, {0.1, 3.0},
                                  {0.25, 3.0},   {1.0, 3.0},  {1.0, 80.0}};
    const std::vector<Light> lights{{{0.3, -0.2, 4}}, {{-1.6, 0.4, 5}}};
    for (const Sampling sampling : {Sampling{2, true}, Sampling{1, true}, Sampling{1, false}}) {
        for (const Coverage& coverage : coverages) {
            for (const double r : {0.15, 0.18, 0.22}) {
                SCOPED_TRACE(testing::Message()
                             << sampling.samples << " samples, pixel pass " << sampling.isRefined
                             << ", map scale " << coverage.mapScale << ", radius "
                             << coverage.radius << ", balls " << r);
                const std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}},
                                                {false, {0, 0, 11}, {0.6, 0, 0}},
                                                {false, {0.3, -0.2, 9.4}, {r, 0, 0}},
                                                {false, {-0.35, 0.25, 9.6}, {r, 0, 0}},
                                                {false, {0.1, 0.45, 9.2}, {r * 0.8, 0, 0}}};
                SceneGeometry geometry;
                shadow_scene::MakeGeometry(geometry, solids);
                ShadowFrame frame(geometry, Width, Height, lights, Vec3{0, 0, 12}, coverage.radius,
                                  true, coverage.mapScale);
                ASSERT_TRUE(frame.ok);
                frame.render.frameSettings.focalScale = 0.3;
                ASSERT_EQ(frame.render.SetSamplesPerPixel(sampling.samples), RenderSizeOk);
                frame.render.edges.isRefined = sampling.isRefined;
                frame.render.RenderFrame(FrameRequest::Whole());
                ExpectEveryLightAsTheRaysSay(frame, solids, lights);
            }
        }
    }
}

TEST(LightMap, ALargerPartMovingBehindSmallerOnesShadowsAsTheRaysSayOnOneSampleMaps) {
    // The small balls over the large ball of the test above, on a one-sample map of 13 cells a
    // side, the pixel pass on and off. The frame is kept without the large ball, which then
    // moves in behind the small ones a tick at a time (its cells restored from the backups and
    // drawn over them), and again with a small ball moving before the large one: each tick's
    // light bits agree with the shadow rays away from shadow edges.
    const std::vector<Light> lights{{{0.3, -0.2, 4}}, {{-1.6, 0.4, 5}}};
    struct Round {
        std::int32_t mover;  // the part that moves
        Vec3 step;           // its move a tick
    };
    for (const bool isRefined : {true, false}) {
        for (const Round& round : {Round{1, {0.03, -0.02, 0}}, Round{3, {0.02, 0.02, 0}}}) {
            SCOPED_TRACE(testing::Message()
                         << "pixel pass " << isRefined << ", part " << round.mover << " moving");
            std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}},
                                      {false, {-0.06, 0.04, 11}, {0.6, 0, 0}},
                                      {false, {0.3, -0.2, 9.4}, {0.18, 0, 0}},
                                      {false, {-0.35, 0.25, 9.6}, {0.18, 0, 0}},
                                      {false, {0.1, 0.45, 9.2}, {0.144, 0, 0}}};
            SceneGeometry geometry;
            shadow_scene::MakeGeometry(geometry, solids);
            ShadowFrame frame(geometry, Width, Height, lights, Vec3{0, 0, 12}, 3.0, true, 0.08);
            ASSERT_TRUE(frame.ok);
            QRender& render = frame.render;
            render.frameSettings.focalScale = 0.3;
            ASSERT_EQ(render.SetSamplesPerPixel(1), RenderSizeOk);
            render.edges.isRefined = isRefined;
            geometry.Part(round.mover)->look.visible = 0;
            render.RenderFrame(FrameRequest::Whole());
            ASSERT_EQ(render.AllocAuxBuffers(), 0);
            geometry.Part(round.mover)->look.visible = 1;
            const std::int32_t moving[] = {1, round.mover};
            Solid& mover = solids[static_cast<std::size_t>(round.mover)];
            for (std::int32_t tick = 0; tick < 4; ++tick) {
                SCOPED_TRACE(tick);
                mover.centre = Vec3Add(mover.centre, round.step);
                shadow_scene::PlaceSolid(geometry, round.mover, mover);
                render.RenderFrame(FrameRequest::Incremental(moving));
                ExpectEveryLightAsTheRaysSay(frame, solids, lights);
            }
        }
    }
}

}  // namespace
