// The light probe: the probes of planes alone, of one surface and of a run of cells against the
// general probe and a sorted walk of the crossings, kept about the light or about a far origin,
// and the bound test that turns rays away before a probe.

#include "render/light_probe.h"

#include "core/lcg_random.h"
#include "core/quadric.h"
#include "render/light_origin.h"
#include "render/ray_probe.h"
#include "support/quadric_parts.h"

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

// The light's parts may be kept about a point near its shadow centre (light_origin.h), so every
// probe names the point its surfaces are kept about: a call that leaves it out must not compile.
template <typename Surfaces>
concept ProbesWithoutOrigin = requires(Surfaces surfaces, LightProbeHit& hit) {
    LightProbeRay(surfaces, 0, 0.0, 0.0, hit, nullptr, std::size_t{0});
}
|| requires(Surfaces surfaces, LightProbeHit& hit) {
    LightProbeRayPlanes(surfaces, 0, 0.0, 0.0, hit, nullptr, std::size_t{0});
}
|| requires(Surfaces surfaces, const double* u, LightProbeHit* hits) {
    LightProbeRun(surfaces, 0, u, std::size_t{1}, 0.0, hits, LightProbeLanes::Widest);
}
|| requires(Surfaces surfaces, const double* u, LightProbeHit* hits) {
    LightProbeRun(surfaces, 0, u, std::size_t{1}, 0.0, hits);
};
static_assert(!ProbesWithoutOrigin<std::span<const Matrix4W>>);
// The same calls with the origin do.
template <typename Surfaces>
concept ProbesWithOrigin = requires(Surfaces surfaces, LightProbeHit& hit) {
    LightProbeRay(surfaces, 0, 0.0, 0.0, hit, nullptr, std::size_t{0}, Vec3{});
};
static_assert(ProbesWithOrigin<std::span<const Matrix4W>>);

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
TEST(LightProbe, PlanesOnlyProbeAgreesWithTheGeneralProbe) {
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
TEST(LightProbe, PlanesProbeOfManyPlanesAgreesWithTheGeneralProbe) {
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
TEST(LightProbe, OneSurfaceProbeAgreesWithTheGeneralProbe) {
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
        LightProbeRay(std::span<const Matrix4W>(&form, 1), 0, u, v, alone, nullptr, 0, Vec3{});
        LightProbeRay(pair, 0, u, v, beside, nullptr, 0, Vec3{});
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
TEST(LightProbe, BoundTestTurnsAwayNoRayThatHitsThePart) {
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
TEST(LightProbe, GeneralProbeAgreesWithTheSortedWalk) {
    QuarterDraws quarter{91};
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < 20000; ++trial) {
        const std::int32_t range = trial % 2 == 0 ? 2 : 8;
        const std::vector<Matrix4W> surfaces =
            DrawnPart(quarter, trial, range, 2 + static_cast<std::size_t>(trial % 5));
        const double u = quarter(-range, range) / 4.0, v = quarter(-range, range) / 4.0;
        LightProbeHit probed;
        LightProbeRay(surfaces, 0, u, v, probed, nullptr, 0, Vec3{});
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
    LightProbeRun(surfaces, 0, us.data(), length, v, widest.data(), LightProbeLanes::Widest,
                  Vec3{});
    LightProbeRun(surfaces, 0, us.data(), length, v, two.data(), LightProbeLanes::Two, Vec3{});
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
TEST(LightProbe, RunProbeAgreesWithTheSortedWalk) {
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
TEST(LightProbe, RunProbeOfARoundPartCutByPlanesAgreesWithTheSortedWalk) {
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
TEST(LightProbe, RunProbeAboutAnOriginAgreesWithTheRayProbe) {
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

}  // namespace
