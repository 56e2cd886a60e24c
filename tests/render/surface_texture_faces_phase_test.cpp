// The six-face tiling of closed and open surfaces, and how a part's phase moves its mapping's
// length and turns its caps, faces and image.

#include "geometry/aux_mapping_profile.h"
#include "geometry/corner_rod_wrap.h"
#include "geometry/shape_builder_support.h"
#include "render/surface_texture.h"
#include "surface_texture_fixture.h"
#include "texture/object_tex.h"
#include "texture/surface_mapping_entry.h"
#include "texture/surface_tex_coords.h"
#include "texture/tex_maps.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace {

using namespace surface_texture_test;

// The weight of the seam fade as its rule states it: none inside tf on both axes, -1 outside
// the square of half-side 0.9, else the product of the axes' smooth steps, at least 1/65536.
std::int32_t StatedFadeWeight(double x, double y, double rho, double pixel) {
    if (!(std::fabs(x) < 0.9 && std::fabs(y) < 0.9)) return -1;
    const double tf = std::max(0.0, 0.9 - 5.0 * pixel / (std::sqrt(rho * rho + 1.5625) + 0.75));
    if (std::fabs(x) < tf && std::fabs(y) < tf) return 0;
    const auto step = [&](double a) {
        if (std::fabs(a) <= tf) return 1.0;
        const double t = (2.0 * std::fabs(a) - (tf + 0.9)) / (0.9 - tf);
        return 0.5 - (0.75 - 0.25 * t * t) * t;
    };
    return std::max(1, static_cast<std::int32_t>(step(x) * step(y) * 65536.0));
}

TEST(SurfaceTexture, SeamFadeWeightsFollowTheirSmoothStep) {
    struct Case {
        double x, y, rho, pixel;
    };
    const Case cases[] = {
        {0.1, -0.2, 0.3, 0.01},    // deep inside: no fade
        {0.85, 0.1, 0.9, 0.05},    // one axis in its fade
        {-0.8, 0.82, 1.1, 0.05},   // both axes fade
        {0.899, 0.0, 0.9, 0.002},  // at the square's edge: the least weight
        {0.5, 0.5, 0.7, 1.0},      // a pixel so large that the fade spans the whole square
        {0.0, 0.0, 0.0, 10.0},     // ... even at its centre, at full weight
        {0.9, 0.0, 0.9, 0.01},     // on the square's edge: not used
        {0.2, -0.95, 1.0, 0.01},   // beyond it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.pixel);
        EXPECT_EQ(SeamFadeWeight(c.x, c.y, c.rho, c.pixel),
                  StatedFadeWeight(c.x, c.y, c.rho, c.pixel));
    }
    // The weight falls steadily across the fade and keeps at least 1.
    std::int32_t previous = 65536;
    for (int i = 0; i < 100; ++i) {
        const double x = 0.6 + 0.3 * i / 100.0;
        const std::int32_t w = SeamFadeWeight(x, 0.0, x, 0.05);
        EXPECT_LE(w == 0 ? 65536 : w, previous) << x;
        EXPECT_GE(w, 0);
        previous = w == 0 ? 65536 : w;
    }
}

// The face frames of the six-face tiling on the unit sphere of a map whose angle u turns about
// z from x towards y: each face's centre and its plane's x and y directions.
struct FaceFrame {
    Vec3 centre, x, y;
};

FaceFrame FaceFrameOf(std::int32_t face) {
    if (face == 0) return {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    if (face == 1) return {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    const double u0 = (face - 2) * std::numbers::pi / 2;
    return {{std::cos(u0), std::sin(u0), 0}, {-std::sin(u0), std::cos(u0), 0}, {0, 0, 1}};
}

// The unit-sphere point at longitude u and latitude gd(v) = atan(sinh v).
Vec3 MapSpherePoint(double u, double v) {
    const double latitude = std::atan(std::sinh(v));
    return {std::cos(latitude) * std::cos(u), std::cos(latitude) * std::sin(u), std::sin(latitude)};
}

// The stereographic projection of n about a face: tan of half the angle from its centre.
std::array<double, 2> Stereographic(const Vec3& n, const FaceFrame& f) {
    const double d = 1 + Vec3Dot(n, f.centre);
    return {Vec3Dot(n, f.x) / d, Vec3Dot(n, f.y) / d};
}

TEST(SurfaceTexture, SurfaceFacesProjectAboutTheirCentres) {
    for (const double u : {0.1, 0.9, 2.5, 3.3, 4.6, 6.0}) {
        for (const double v : {-2.0, -0.6, 0.0, 0.3, 1.4}) {
            SCOPED_TRACE(testing::Message() << u << " " << v);
            const Vec3 n = MapSpherePoint(u, v);
            std::int32_t nearest = 0;
            for (std::int32_t face = 0; face < 6; ++face) {
                const FaceFrame frame = FaceFrameOf(face);
                if (Vec3Dot(n, frame.centre) > Vec3Dot(n, FaceFrameOf(nearest).centre)) {
                    nearest = face;
                }
                if (Vec3Dot(n, frame.centre) < -0.5) continue;  // near the far side
                const SurfaceFacePoint at = SurfaceFacePointOf(face, u, v);
                const auto expected = Stereographic(n, frame);
                EXPECT_NEAR(at.x, expected[0], 1e-12) << face;
                EXPECT_NEAR(at.y, expected[1], 1e-12) << face;
                // The stretch and the direction of growing u, by a step along u.
                const double step = 1e-6;
                const auto ahead = Stereographic(MapSpherePoint(u + step, v), frame);
                const double dx = (ahead[0] - expected[0]) / step;
                const double dy = (ahead[1] - expected[1]) / step;
                EXPECT_NEAR(at.stretch, std::hypot(dx, dy), 1e-5 * (1 + at.stretch)) << face;
                EXPECT_NEAR(at.alongU[0] * at.stretch, dx, 1e-5 * (1 + at.stretch)) << face;
                EXPECT_NEAR(at.alongU[1] * at.stretch, dy, 1e-5 * (1 + at.stretch)) << face;
            }
            EXPECT_EQ(NearestSurfaceFace(u, v), nearest);
        }
    }
}

TEST(SurfaceTexture, SurfaceFaceLimitsAreCachedByTheirRatio) {
    SurfaceMappingEntry entry;
    ASSERT_EQ(entry.fadeRatio, -1.0f);  // a fresh entry works them out first
    const double h = 0.5;
    const auto limits = SurfaceFaceLimits(entry, 2.4, h);  // f = 0.6
    EXPECT_FLOAT_EQ(entry.fadeRatio, 0.6f);
    EXPECT_NEAR(limits[0], 2 * std::atan(0.6) / h, 1e-12);
    EXPECT_NEAR(limits[1], std::log(1.6 / 0.4) / h, 1e-12);
    // The same ratio again reads the cache as it stands.
    entry.fadeLimits[0] = 7.0;
    entry.fadeLimits[1] = 8.0;
    const auto cached = SurfaceFaceLimits(entry, 4.8, h / 2);
    EXPECT_EQ(cached[0], 7.0);
    EXPECT_EQ(cached[1], 8.0);
    // A new ratio works them out again; a disc reaching the far side has no bound.
    const auto other = SurfaceFaceLimits(entry, 1.2, h);  // f = 0.3
    EXPECT_NEAR(other[0], 2 * std::atan(0.3) / h, 1e-12);
    EXPECT_NEAR(other[1], std::log(1.3 / 0.7) / h, 1e-12);
    const auto whole = SurfaceFaceLimits(entry, 4.0, h);  // f = 1
    EXPECT_EQ(whole[0], 1e100);
    EXPECT_EQ(whole[1], 1e100);
}

// Six face maps of one cell each, whose one tile is the image unturned at scale 1 and centred
// so that it reads the point at column Column(k) of the ramp, k the map's number.
struct FaceMaps {
    OneTileMapping one{0.0, 0.0, 0.0};
    std::array<PolarMap, 6> maps;

    static double Column(std::size_t k) { return 8.0 + 8.0 * static_cast<double>(k); }

    explicit FaceMaps(double radius) {
        for (PolarMap& map : maps) {
            map.cellsPerSide = 1;
            map.lInner = 1.0;
            map.lOuter = radius;
            SetOneTile(map, 0.0, 0.0, 4);
            map.tiles[0].scale = map.tiles[0].ha = map.tiles[0].vd = 1.0f;
        }
    }

    // Centres map k's tile so that the plane point (x, y) reads its column.
    void Aim(std::size_t k, double x, double y) {
        maps[k].tiles[0].ca = static_cast<float>(x - (Column(k) - 31.5));
        maps[k].tiles[0].cd = static_cast<float>(y);
    }

    void Empty(std::size_t k) {
        for (std::int32_t i = 0; i < 4; ++i) maps[k].cells[i] = -1;
    }

    void Use(PartTexture& part) {
        part.wrap.tiles = &one.mapping;
        part.wrap.bandCellLengths = {10.0, 0.0};
        for (std::size_t k = 0; k < 6; ++k) {
            part.wrap.faces.maps[k] = &maps[k];
            part.wrap.faces.cellLengths[k] = 10.0;
        }
    }
};

// An ellipsoid entry whose material has six edge caps lays its texture by the six-face tiling:
// the point's nearest face reads it, a face whose chain leaves the point uncovered passes it to
// the next face, and a face does not read a point outside the square of 0.9 of its radius.
TEST(SurfaceTexture, EllipsoidFacesReadTheirSquaresAndPassThePointOn) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    const UnitSphereList sphere;
    const SurfaceMappingEntry& entry = sphere.Entry();
    const double h = std::numbers::pi / (2 * entry.quarterMeasure);  // 1 on the unit sphere
    // Which map read the point, by the ramp's column; -1 for the base colour (blue).
    const auto readAt = [&](FaceMaps& faces, const Vec3& point) {
        Lookup lookup(pyramid, 0x0000FF);
        lookup.part.mapping = TextureMapping::SurfaceList;
        lookup.part.wrap.surfaceList = &sphere.list;
        faces.Use(lookup.part);
        const auto out = lookup.Facing(point, 0.6);
        if (out[2] > 30000) return -1;
        for (std::size_t k = 0; k < 6; ++k) {
            if (std::fabs(out[0] / 512.0 - FaceMaps::Column(k)) < 2.0) return static_cast<int>(k);
        }
        return -2;
    };
    // Aims every map at the point as its face sees it, from the mapper's (u, v).
    const auto aimAll = [&](FaceMaps& faces, const Vec3& point) {
        const SurfaceTexCoords coords = EllipsoidTexCoords(point, entry, nullptr);
        const Vec3 n = MapSpherePoint(coords.angle, coords.length);
        for (std::int32_t face = 0; face < 6; ++face) {
            const auto at = Stereographic(n, FaceFrameOf(face));
            faces.Aim(static_cast<std::size_t>(face), at[0] * 2 / h, at[1] * 2 / h);
        }
        return coords;
    };
    // The unit sphere's polar axis is x; u turns from z towards y. A point near the face at
    // u = 0.3, on the equator's side of it.
    const auto onSphere = [](double u, double latitude) {
        return Vec3{std::sin(latitude), std::cos(latitude) * std::sin(u),
                    std::cos(latitude) * std::cos(u)};
    };
    {
        FaceMaps faces(1.8);  // f = 0.9: the faces overlap well
        const Vec3 point = onSphere(0.3, 0.05);
        const SurfaceTexCoords coords = aimAll(faces, point);
        ASSERT_EQ(NearestSurfaceFace(coords.angle, coords.length), 2);
        EXPECT_EQ(readAt(faces, point), 2);
        // An empty chain on face 2 passes the point to face 3, whose square still holds it.
        faces.Empty(2);
        EXPECT_EQ(readAt(faces, point), 3);
        // With faces 2 and 3 empty the passes go on to faces 4, 5, 0 and 1, none of whose
        // discs reaches the point: the base colour shows.
        faces.Empty(3);
        EXPECT_EQ(readAt(faces, point), -1);
    }
    {
        // f = 0.4: a point at 0.92 of the disc's radius along face 2's x lies inside the disc
        // but outside its square, and beyond the reach of face 3: no face reads it. At 0.8
        // face 2 reads it.
        FaceMaps faces(0.8 / h);
        for (const auto& [fraction, expected] : {std::pair{0.8, 2}, std::pair{0.92, -1}}) {
            SCOPED_TRACE(fraction);
            const double u = 2 * std::atan(0.4 * fraction);
            const Vec3 point = onSphere(u, 0.0);
            aimAll(faces, point);
            EXPECT_EQ(readAt(faces, point), expected);
        }
    }
}

// The faces of an ellipsoid lie at the map's own size where they sit: the face scale lies
// between the map's angle per unit of length at the four faces of the equator, on ellipsoids of
// either form of the map (the middle semi-axis nearer the smallest or the largest), and does not
// jump where the map changes form. The perimeter behind it agrees with a direct integral.
TEST(SurfaceTexture, EllipsoidFacesTakeTheMapsScaleAtTheEquator) {
    constexpr double Pi = std::numbers::pi;
    const auto entryScale = [](double a, double b, double c, auto&& check) {
        BufferArray list;
        list.count = 1;
        const SurfaceMappingEntry head = AuxMappingHead(SurfaceMapperKind::Ellipsoid, a, b, c);
        BuildAuxMappingProfile(list, std::span<const SurfaceMappingEntry>(&head, 1), {});
        check(AuxMappingEntry(list, 0));
        FreeBufferArray(list);
    };
    struct Axes {
        double a, b, c;
    };
    // c is the largest: the faces of the equator sit where the section z = 0 meets the
    // parametric angles 0, pi / 2, pi and 3 pi / 2.
    for (const Axes& s :
         {Axes{1.0, 1.2, 3.0}, Axes{1.0, 2.0, 3.0}, Axes{1.0, 2.5, 3.0}, Axes{1.0, 2.99, 3.0},
          Axes{0.5, 1.8, 2.0}, Axes{1.0, 2.0, 2.4}, Axes{2.0, 2.0, 2.0}}) {
        SCOPED_TRACE(testing::Message() << s.a << " x " << s.b << " x " << s.c);
        entryScale(s.a, s.b, s.c, [&](const SurfaceMappingEntry& entry) {
            double low = std::numeric_limits<double>::infinity();
            double high = 0.0;
            for (const double t : {0.0, Pi / 2, Pi, 1.5 * Pi}) {
                const Vec3 point{s.a * std::cos(t), s.b * std::sin(t), 0.0};
                const double scale = EllipsoidTexCoords(point, entry, nullptr).angleScale;
                low = std::min(low, scale);
                high = std::max(high, scale);
            }
            const double h = SurfaceFaceScale(entry);
            EXPECT_GE(h, low * (1 - 1e-9));
            EXPECT_LE(h, high * (1 + 1e-9));
        });
    }
    // Either side of k = 1/2, where q^2 = (p^2 + r^2) / 2: the same scale to the change in q.
    std::array<double, 2> sides{};
    for (std::size_t i = 0; i < 2; ++i) {
        const double q = std::sqrt(5.0) + (i == 0 ? -1e-6 : 1e-6);
        entryScale(1.0, q, 3.0,
                   [&](const SurfaceMappingEntry& entry) { sides[i] = SurfaceFaceScale(entry); });
    }
    EXPECT_NEAR(sides[0], sides[1], 1e-6);
    // The perimeter against the midpoint rule, which is exact to rounding for a smooth
    // periodic integrand of this many points.
    for (const auto& [a, b] : {std::pair{1.0, 1.0}, std::pair{1.0, 2.5}, std::pair{3.0, 0.2}}) {
        constexpr int Steps = 4000;
        double sum = 0.0;
        for (int i = 0; i < Steps; ++i) {
            const double t = (i + 0.5) * 2 * Pi / Steps;
            sum += std::hypot(a * std::sin(t), b * std::cos(t));
        }
        EXPECT_NEAR(EllipsePerimeter(a, b), sum * 2 * Pi / Steps, 1e-12 * sum);
    }
    EXPECT_DOUBLE_EQ(EllipsePerimeter(2.0, 0.0), 8.0);
    EXPECT_EQ(EllipsePerimeter(0.0, 0.0), 0.0);
    EXPECT_EQ(EllipsePerimeter(-1.0, 2.0), 0.0);
}

// A list of two entries from surface 0: an elliptic cylinder along z (semi-axes 1.2 and 0.8)
// and a hyperboloid of one sheet about z (waist semi-axes 1 and 1.3, axial scale 0.7).
struct OpenSurfaceList {
    BufferArray list;

    OpenSurfaceList() {
        list.count = 2;
        const std::array<SurfaceMappingEntry, 2> heads = {
            AuxMappingHead(SurfaceMapperKind::EllipticCylinder, 1.2, 0.8, 0.0),
            AuxMappingHead(SurfaceMapperKind::Hyperboloid, 1.0, 1.3, 0.7)};
        BuildAuxMappingProfile(list, heads, {});
    }
    OpenSurfaceList(const OpenSurfaceList&) = delete;
    OpenSurfaceList& operator=(const OpenSurfaceList&) = delete;
    ~OpenSurfaceList() { FreeBufferArray(list); }

    const SurfaceMappingEntry& Entry(std::int32_t i) const { return AuxMappingEntry(list, i); }
};

// The map each face reads by the six-face tiling's rules, worked out on the sphere: the faces
// in turn from the one whose centre lies nearest the point, each with its stereographic plane
// laid at 2 / h units per unit of tan(theta / 2); the first face that has tiles and holds the
// point inside its disc and inside the square of 0.9 of its radius reads it. -1: none does.
// Sets nearEdge when that face reads the point where its seam fade may already act.
int ExpectedFaceMap(double u, double v, double h, double radius, std::int32_t counter,
                    const std::array<bool, 6>& isEmpty, bool& nearEdge) {
    const Vec3 n = MapSpherePoint(u, v);
    std::int32_t nearest = 0;
    for (std::int32_t face = 1; face < 6; ++face) {
        if (Vec3Dot(n, FaceFrameOf(face).centre) > Vec3Dot(n, FaceFrameOf(nearest).centre)) {
            nearest = face;
        }
    }
    nearEdge = false;
    for (std::int32_t pass = 0; pass < 6; ++pass) {
        const std::int32_t face = (nearest + pass) % 6;
        const auto k = static_cast<std::size_t>((counter + face) % 6);
        if (isEmpty[k]) continue;
        const auto at = Stereographic(n, FaceFrameOf(face));
        const double x = at[0] * 2 / h;
        const double y = at[1] * 2 / h;
        if (!(std::hypot(x, y) < radius) || !(std::fabs(x) < 0.9 * radius) ||
            !(std::fabs(y) < 0.9 * radius)) {
            continue;
        }
        nearEdge = std::max(std::fabs(x), std::fabs(y)) > 0.88 * radius;
        return static_cast<int>(k);
    }
    return -1;
}

// Hyperboloid and elliptic cylinder entries whose material has six edge caps lay their texture
// by the six-face tiling as ellipsoids do, their faces at 0.01 radians a plane unit: each
// point is read by the map the tiling's rules give, worked out apart on the sphere of the
// entry's (u, v), for faces that overlap, faces too small to meet, and empty faces.
TEST(SurfaceTexture, HyperboloidAndCylinderFacesReadTheMapTheTilingGives) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    const OpenSurfaceList surfaces;
    constexpr double Pi = std::numbers::pi;
    constexpr double FacePlaneAngle = 0.01;
    struct Setup {
        double radius;
        std::array<bool, 6> isEmpty;
    };
    const Setup setups[] = {
        {160.0, {}},                                        // f = 0.8: faces overlap
        {80.0, {}},                                         // f = 0.4: gaps at the corners
        {160.0, {false, false, true, true, false, false}},  // maps 2 and 3 pass points on
    };
    // The entry's surface point of section parameter t and axial parameter s: on the cylinder
    // (a cos t, b sin t, s), on the hyperboloid (a cos t, b sin t) cosh + (0, 0, c sinh).
    const auto pointOf = [&](std::int32_t surface, double t, double s) {
        const SurfaceMappingEntry& e = surfaces.Entry(surface);
        if (surface == 0) return Vec3{e.a * std::cos(t), e.b * std::sin(t), s};
        return Vec3{e.a * std::cos(t) * std::cosh(s), e.b * std::sin(t) * std::cosh(s),
                    e.c * std::sinh(s)};
    };
    const auto coordsOf = [&](std::int32_t surface, const Vec3& point) {
        const SurfaceMappingEntry& e = surfaces.Entry(surface);
        if (surface == 1) {
            const SurfaceTexCoords c = SpheroidTexCoords(point, e, nullptr);
            return std::array<double, 2>{c.angle, c.length};
        }
        return std::array<double, 2>{SurfaceAngleCoord(point.x, point.y, e),
                                     point.z * Pi / (2 * e.quarterMeasure)};
    };
    std::array<int, 3> seen{};  // points read by their nearest face, by another, by none
    int checked = 0;
    for (const Setup& setup : setups) {
        for (std::int32_t surface = 0; surface < 2; ++surface) {
            for (const double t : {0.13, 0.71, 1.37, 2.02, 2.9, 3.55, 4.4, 5.1, 5.83}) {
                for (const double s : {-2.3, -1.4, -0.75, -0.2, 0.33, 0.8, 1.25, 1.9, 2.7}) {
                    SCOPED_TRACE(testing::Message() << setup.radius << " surface " << surface
                                                    << " t " << t << " s " << s);
                    const Vec3 point = pointOf(surface, t, s);
                    const auto [u, v] = coordsOf(surface, point);
                    bool nearEdge = false;
                    const int expected = ExpectedFaceMap(u, v, FacePlaneAngle, setup.radius,
                                                         surface, setup.isEmpty, nearEdge);
                    if (nearEdge) continue;
                    // Every map aimed at the point as its face sees it, so that it reads its
                    // own column of the ramp there.
                    FaceMaps faces(setup.radius);
                    const Vec3 n = MapSpherePoint(u, v);
                    for (std::int32_t face = 0; face < 6; ++face) {
                        const auto at = Stereographic(n, FaceFrameOf(face));
                        const auto k = static_cast<std::size_t>((surface + face) % 6);
                        faces.Aim(k, at[0] * 2 / FacePlaneAngle, at[1] * 2 / FacePlaneAngle);
                        if (setup.isEmpty[k]) faces.Empty(k);
                    }
                    Lookup lookup(pyramid, 0x0000FF);
                    lookup.part.mapping = TextureMapping::SurfaceList;
                    lookup.part.wrap.surfaceList = &surfaces.list;
                    faces.Use(lookup.part);
                    const double depth = 0.1;
                    lookup.part.partFromView.m[4] = point.x;
                    lookup.part.partFromView.m[8] = point.y;
                    lookup.part.partFromView.m[12] = point.z - depth;
                    std::array<std::int32_t, 3> out{};
                    ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, surface,
                                      SurfaceLookup{}, Vec3{0.0, 0.0, depth}, Vec3{0.0, 0.0, -1.0});
                    if (expected < 0) {
                        EXPECT_EQ(out, (std::array<std::int32_t, 3>{0, 0, 32640}));
                    } else {
                        EXPECT_EQ(out[2], 0);
                        EXPECT_NEAR(out[0] / 512.0, FaceMaps::Column(expected), 0.5);
                    }
                    const int nearestMap = (surface + NearestSurfaceFace(u, v)) % 6;
                    ++seen[expected < 0 ? 2 : expected == nearestMap ? 0 : 1];
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 400);
    EXPECT_TRUE(seen[0] > 0 && seen[1] > 0 && seen[2] > 0)
        << seen[0] << " " << seen[1] << " " << seen[2];
}

// A point of a part whose body reads the band of a 10-long mapping: the surface it lies on,
// where the part matrix puts it, and the surface coordinates (u, v) its mapping gives there.
struct PhasedBodyCase {
    const char* name;
    TextureMapping mapping;
    std::int32_t surface;
    Vec3 partPoint;  // also the surface gradient of the round parts
    double depth;    // of the point before the eye
    double u, v;
    std::array<double, 4> primitive{};
    const BufferArray* surfaceList = nullptr;
    const ObjectTex* revolution = nullptr;
    bool normalIsPoint = false;  // the gradient is partPoint (round parts), else -z
    const CornerRodWrapFrame* cornerRod = nullptr;
    double cornerRodStart = 0;
};

// Narrows a unit sphere's custom mapping to the band from 1 to pi - 1 along its length, one
// cell holding one tile far from every point, and empties its caps, one cell a side reaching
// 1.2 from their poles, for a test to lay its own tiles in.
void NarrowTheBand(CustomRevTex& custom) {
    FreeTileMap(*custom.band0);
    custom.band0->hcells = custom.band0->vcells = custom.band0->vcr = 1;
    custom.band0->lStart = 1.0;
    custom.band0->lEnd = std::numbers::pi - 1.0;
    SetOneTile(*custom.band0, 0.7, 7.0, 1);
    for (PolarMap* cap : {custom.cap0.get(), custom.cap1.get()}) {
        FreePolarMap(*cap);
        cap->cellsPerSide = 1;
        cap->lOuter = 1.2;
    }
}

TEST(SurfaceTexture, PhaseMovesTheBodyAlongTheMappingsLength) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    constexpr double Pi = std::numbers::pi;
    const double k = 0.5;
    // A unit sphere as a surface-list ellipsoid and under its angle-keeping revolution mapping.
    const UnitSphereList ellipsoid;
    const Vec3 onEllipsoid{0.2, std::sqrt(0.96) * 0.6, -std::sqrt(0.96) * 0.8};
    const SurfaceTexCoords ellipsoidCoords =
        EllipsoidTexCoords(onEllipsoid, ellipsoid.Entry(), nullptr);
    std::array<Rtp, 1> profile{EllipticProfile(0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)};
    UniRevTex sphere;
    sphere.Build(profile);
    ASSERT_TRUE(sphere.IsUsable());
    const double latitude = 0.3;
    const double longitude = 1.3 * Pi;
    const Vec3 onSphere{std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                        std::cos(latitude) * std::sin(longitude)};

    std::vector<PhasedBodyCase> cases;
    cases.push_back({"box",
                     TextureMapping::Box,
                     4,
                     {-0.2, 3.0, 0.0},
                     2.4,
                     k * -0.2 + 3 * Pi / 2,
                     k * 3.0,
                     {k, 0.25, 0.7, 0.0}});
    cases.push_back({"cylinder",
                     TextureMapping::FlatSidedCylinder,
                     7,
                     {0.2, -1.0, 0.3},
                     2.4,
                     k * 0.2 + Pi,
                     -k * 0.3 - Pi,
                     {k, 0.25, 0.7, 0.0}});
    PhasedBodyCase onList{
        "ellipsoid",           TextureMapping::SurfaceList,      0,
        onEllipsoid,           1.2 / ellipsoidCoords.angleScale, ellipsoidCoords.angle,
        ellipsoidCoords.length};
    onList.surfaceList = &ellipsoid.list;
    onList.normalIsPoint = true;
    cases.push_back(onList);
    PhasedBodyCase onRevolution{"sphere",
                                TextureMapping::Revolution,
                                0,
                                onSphere,
                                1.6,
                                longitude,
                                sphere.records[0]->lOffset + std::atanh(onSphere.y)};
    onRevolution.revolution = &sphere;
    onRevolution.normalIsPoint = true;
    cases.push_back(onRevolution);
    // A straight corner rod, started 1.5 along its chain: the length measure runs on from
    // there.
    CornerRodWrapFrame rodFrame;
    rodFrame.axisLength = 4.0;
    rodFrame.sizeA = rodFrame.sizeB = 1.0;
    rodFrame.wall = 0.2;
    const Vec3 onRod{0.15, 0.5, 0.8};
    const CornerRodWrapPoint rodCoords = CornerRodWrapCoords(rodFrame, onRod);
    ASSERT_GT(rodCoords.perDistance, 0.0);
    PhasedBodyCase onCornerRod{
        "corner rod",    TextureMapping::CornerRod, 0, onRod, 1.2 / rodCoords.perDistance,
        rodCoords.angle, 1.5 + rodCoords.length};
    onCornerRod.cornerRod = &rodFrame;
    onCornerRod.cornerRodStart = 1.5;
    cases.push_back(onCornerRod);

    for (const PhasedBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::int32_t phase : {0, 16384, 32768, 65535}) {
            SCOPED_TRACE(phase);
            // The phase moves v by its share of the mapping's length: the point reads the tile
            // where phase 0 reads at that v, placed 0.03 ahead and 0.05 behind it.
            const double moved = c.v + phase / 65536.0 * 10.0;
            const double wrapped = moved - 10.0 * std::floor(moved / 10.0);
            OneTileMapping one(c.u > 6.2 ? c.u + 0.03 - 2 * Pi : c.u + 0.03, wrapped - 0.05, 0.0);
            Lookup lookup(pyramid, 0x0000FF);
            lookup.part.mapping = c.mapping;
            lookup.part.wrap.primitive = c.primitive;
            lookup.part.wrap.surfaceList = c.surfaceList;
            lookup.part.wrap.revolution = c.revolution;
            lookup.part.wrap.tiles = &one.mapping;
            lookup.part.wrap.bandCellLengths = {10.0, 0.0};
            lookup.part.phase = phase;
            if (c.cornerRod != nullptr) {
                lookup.part.wrap.cornerRod = *c.cornerRod;
                lookup.part.wrap.cornerRodStart = c.cornerRodStart;
            }
            lookup.part.partFromView.m[12] = -c.depth;
            const Vec3 p{c.partPoint.x, c.partPoint.y, c.partPoint.z + c.depth};
            const Vec3 n = c.normalIsPoint ? c.partPoint : Vec3{0.0, 0.0, -1.0};
            std::array<std::int32_t, 3> out{};
            ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, c.surface, SurfaceLookup{},
                              p, n);
            ExpectOffCentreRead(out);
        }
    }
}

TEST(SurfaceTexture, PhaseTurnsTheCapsAboutTheirPoles) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    constexpr double Pi = std::numbers::pi;
    // Each case's point lies under a cap at the plane point (x, y) when the phase is 0; a phase
    // of q quarter turns turns it by q quarters about the pole. The cap's one tile sits 0.03
    // ahead of and 0.05 behind the turned point, every other map's tiles far away.
    const auto turnedTile = [](TexTile& tile, double x, double y, std::int32_t quarters) {
        const std::array<double, 2> at = TurnedByQuarters(x, y, quarters);
        tile.ca = static_cast<float>(at[0] + 0.03);
        tile.cd = static_cast<float>(at[1] - 0.05);
    };
    // The material's caps: the point at angle u lies at (sin u, cos u) rho in the first cap's
    // plane and at (cos u, sin u) rho in the second's.
    const auto placeCapTiles = [&](CappedMapping& mapping, bool isFirst, double u, double rho,
                                   std::int32_t quarters) {
        for (TexTile* tile : {&mapping.Band(), &mapping.Cap(0), &mapping.Cap(1)}) {
            tile->ca = 0.7f;
            tile->cd = 7.0f;
        }
        const double su = std::sin(u);
        const double cu = std::cos(u);
        turnedTile(mapping.Cap(isFirst ? 0 : 1), (isFirst ? su : cu) * rho,
                   (isFirst ? cu : su) * rho, quarters);
    };

    // The material's caps over the unit sphere's angle-keeping mapping, beyond the 45 degree
    // latitudes, at the logarithmic radius from there.
    std::array<Rtp, 1> profile{EllipticProfile(0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)};
    UniRevTex sphere;
    sphere.Build(profile);
    ASSERT_TRUE(sphere.IsUsable());
    for (const auto& [latitude, longitude] :
         {std::pair{-1.2, 1.3 * Pi}, std::pair{-0.6, 1.55 * Pi}, std::pair{1.3, 1.1 * Pi}}) {
        SCOPED_TRACE(latitude);
        const double r = std::cos(latitude);
        const Vec3 hit{r * std::cos(longitude), std::sin(latitude), r * std::sin(longitude)};
        const double v = sphere.records[0]->lOffset + std::atanh(hit.y);
        const bool isFirst = latitude < 0.0;
        const double rho = std::exp(isFirst ? v - sphere.capStart : sphere.capEnd - v);
        ASSERT_LT(rho, 1.8);
        for (std::size_t q = 0; q < QuarterPhases.size(); ++q) {
            SCOPED_TRACE(QuarterPhases[q]);
            CappedMapping mapping(1.8, 100.0);
            placeCapTiles(mapping, isFirst, longitude, rho, static_cast<std::int32_t>(q));
            Lookup lookup(pyramid, 0x0000FF);
            mapping.UseOnSphere(lookup.part, sphere, true);
            lookup.part.phase = QuarterPhases[q];
            ExpectOffCentreRead(lookup.Facing(hit, 0.6));
        }
    }

    // The material's caps over a unit sphere entry of a surface mapping list, beyond its band
    // half-height either way; well inside the caps' squares, so that nothing fades.
    const UnitSphereList ellipsoid;
    const double h = ellipsoid.Entry().bandHalfHeight;
    for (const double polar : {-0.8, 0.85}) {
        SCOPED_TRACE(polar);
        const Vec3 point{polar, std::sqrt(1.0 - polar * polar) * 0.6,
                         std::sqrt(1.0 - polar * polar) * 0.8};
        const SurfaceTexCoords coords = EllipsoidTexCoords(point, ellipsoid.Entry(), nullptr);
        const bool isFirst = coords.length < -h;
        ASSERT_TRUE(isFirst || coords.length > h);
        const double rho = std::exp(isFirst ? coords.length + h : h - coords.length);
        ASSERT_LT(rho, 1.0);
        for (std::size_t q = 0; q < QuarterPhases.size(); ++q) {
            SCOPED_TRACE(QuarterPhases[q]);
            CappedMapping mapping(2.5, 100.0);
            placeCapTiles(mapping, isFirst, coords.angle, rho, static_cast<std::int32_t>(q));
            Lookup lookup(pyramid, 0x0000FF);
            lookup.part.mapping = TextureMapping::SurfaceList;
            lookup.part.wrap.surfaceList = &ellipsoid.list;
            mapping.Use(lookup.part);
            lookup.part.phase = QuarterPhases[q];
            // A pixel covers about 2 texels of the cap's tile at the point.
            ExpectOffCentreRead(lookup.Facing(point, 1.2 / (coords.angleScale * rho)));
        }
    }

    // A custom mapping's own caps over a unit sphere, at the arc length from their poles.
    TextureParams material;
    material.image = &pyramid;
    CustomRevTex custom;
    custom.material = &material;
    custom.Build(profile);
    ASSERT_TRUE(custom.IsUsable());
    NarrowTheBand(custom);
    for (const auto& [latitude, longitude] :
         {std::pair{-1.2, 1.3 * Pi}, std::pair{1.2, 1.7 * Pi}}) {
        SCOPED_TRACE(latitude);
        const double r = std::cos(latitude);
        const Vec3 hit{r * std::cos(longitude), std::sin(latitude), r * std::sin(longitude)};
        const double v = latitude + Pi / 2;
        const bool isFirst = latitude < 0.0;
        PolarMap& cap = isFirst ? *custom.cap0 : *custom.cap1;
        PolarMap& other = isFirst ? *custom.cap1 : *custom.cap0;
        for (std::size_t q = 0; q < QuarterPhases.size(); ++q) {
            SCOPED_TRACE(QuarterPhases[q]);
            FreePolarMap(cap);
            FreePolarMap(other);
            SetOneTile(cap, 0.0, 0.0, 4);
            SetOneTile(other, 0.7, 7.0, 4);
            const double rho = isFirst ? v : Pi - v;
            turnedTile(cap.tiles[0], (isFirst ? hit.z : hit.x) / r * rho,
                       (isFirst ? hit.x : hit.z) / r * rho, static_cast<std::int32_t>(q));
            Lookup lookup(pyramid, 0x0000FF);
            UseCustomMapping(lookup.part, custom);
            lookup.part.phase = QuarterPhases[q];
            ExpectOffCentreRead(lookup.Facing(hit, 1.2));
        }
    }
}

TEST(SurfaceTexture, PhasePicksAPairOfTheMaterialsEdgeCaps) {
    // mapCount edge caps make mapCount / 2 pairs; the phase spreads them evenly over the turn.
    struct Case {
        std::size_t mapCount;
        std::int32_t phase;
        std::int32_t pair;
    };
    const Case cases[] = {
        {2, 0, 0},     {2, 32768, 0},  {2, 65535, 0},  // a single pair serves every phase
        {6, 0, 0},     {6, 21845, 0},  {6, 21846, 1}, {6, 43690, 1},
        {6, 43691, 2}, {6, 65535, 2},  {7, 65535, 2},  // an odd map left over makes no pair
        {0, 40000, 0}, {12, 65535, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaterialCapPair(c.mapCount, c.phase), c.pair) << c.mapCount << " " << c.phase;
    }
}

// A custom mapping with poles moves its band along its length by the phase, as every body: a
// point on the band reads the tile where phase 0 reads the band at the moved length, wrapped
// into the mapping's length, while its caps (empty here) pass it on.
TEST(SurfaceTexture, PhaseMovesTheBandOfACustomMappingWithPoles) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    constexpr double Pi = std::numbers::pi;
    SphereCustomMapping sphere(pyramid);
    CustomRevTex& custom = sphere.mapping;
    ASSERT_TRUE(custom.IsUsable());
    ASSERT_EQ(custom.poleless, 0);
    const double length = custom.length;
    if (custom.band1 != nullptr) FreeTileMap(*custom.band1);
    for (PolarMap* cap : {custom.cap0.get(), custom.cap1.get()}) {
        FreePolarMap(*cap);
        cap->cellsPerSide = 1;
        cap->lOuter = 1.2;
    }
    for (const auto& [latitude, longitude] :
         {std::pair{0.1, 1.5 * Pi}, std::pair{0.3, 1.4 * Pi}, std::pair{-0.2, 0.6 * Pi}}) {
        SCOPED_TRACE(latitude);
        const Vec3 hit{std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                       std::cos(latitude) * std::sin(longitude)};
        // Away from the wrap, where the length either side reads the tile a length apart.
        const double v = latitude + Pi / 2;
        for (const std::int32_t phase : {0, 16384, 32768, 65535}) {
            SCOPED_TRACE(phase);
            const double moved = v + phase / 65536.0 * length;
            const double wrapped = moved - length * std::floor(moved / length);
            FreeTileMap(*custom.band0);
            custom.band0->hcells = custom.band0->vcells = custom.band0->vcr = 1;
            custom.band0->lStart = 1.0;
            custom.band0->lEnd = Pi - 1.0;
            SetOneTile(*custom.band0, longitude + 0.03, wrapped - 0.05, 1);
            Lookup lookup(pyramid, 0x0000FF);
            UseCustomMapping(lookup.part, custom);
            lookup.part.phase = phase;
            ExpectOffCentreRead(lookup.Facing(hit, 1.2));
        }
    }
}

// The six-face tiling turns a face's plane point about the face's centre by the phase, as the
// caps turn theirs: aimed at the point turned by q quarters, the nearest face reads it under
// the phase of q quarter turns, and not under the phase of none.
TEST(SurfaceTexture, PhaseTurnsTheFacesOfTheSixFaceTiling) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    const UnitSphereList sphere;
    const SurfaceMappingEntry& entry = sphere.Entry();
    const double h = std::numbers::pi / (2 * entry.quarterMeasure);
    // Far enough from the face's centre that a quarter turn moves its plane point more than a
    // column of the ramp.
    const Vec3 point{std::sin(0.5), std::cos(0.5) * std::sin(0.7), std::cos(0.5) * std::cos(0.7)};
    const SurfaceTexCoords coords = EllipsoidTexCoords(point, entry, nullptr);
    ASSERT_EQ(NearestSurfaceFace(coords.angle, coords.length), 2);
    const auto at = Stereographic(MapSpherePoint(coords.angle, coords.length), FaceFrameOf(2));
    for (std::size_t q = 1; q < QuarterPhases.size(); ++q) {
        SCOPED_TRACE(q);
        const std::array<double, 2> turned =
            TurnedByQuarters(at[0] * 2 / h, at[1] * 2 / h, static_cast<std::int32_t>(q));
        for (const std::int32_t phase : {QuarterPhases[q], 0}) {
            FaceMaps faces(1.8);
            for (std::size_t k = 0; k < 6; ++k) faces.Aim(k, turned[0], turned[1]);
            Lookup lookup(pyramid, 0x0000FF);
            lookup.part.mapping = TextureMapping::SurfaceList;
            lookup.part.wrap.surfaceList = &sphere.list;
            faces.Use(lookup.part);
            lookup.part.phase = phase;
            // The ramp's column is the tile's s, its row t (0 where aimed, at 31.5).
            const auto out = lookup.Facing(point, 0.6);
            const double s = out[0] / 512.0 - FaceMaps::Column(2);
            const double t = out[1] / 512.0 - 31.5;
            if (phase != 0) {
                EXPECT_NEAR(s, 0.0, 0.3);
                EXPECT_NEAR(t, 0.0, 0.3);
            } else {
                EXPECT_GT(std::max(std::fabs(s), std::fabs(t)), 1.0);
            }
        }
    }
}

// The phases of the tests below, none of them a whole number of quarter turns, and where the
// image is read under each: the plane point (x, y), turned by the phase as a fraction of a turn,
// at Scale texels a plane unit from the image's centre (texel offsets, not yet centred).
constexpr std::array<std::int32_t, 5> FractionPhases{5461, 12000, 27000, 40000, 60000};
constexpr double PhasedTileScale = 10.0;

std::array<double, 2> ExpectedPhasedRead(double x, double y, std::int32_t phase) {
    const double angle = 2.0 * std::numbers::pi * phase / 65536.0;
    return {PhasedTileScale * (std::cos(angle) * x - std::sin(angle) * y),
            PhasedTileScale * (std::sin(angle) * x + std::cos(angle) * y)};
}

// Makes a map's one tile the image itself at PhasedTileScale texels a plane unit, unturned
// and centred on the pole or the face's centre.
void CentreScaledTile(TexTile& tile) {
    const auto f = static_cast<float>(PhasedTileScale);
    tile = TexTile{f, f, 0.0f, 0.0f, f, 0.0f, 0.0f};
}

// The depth at which a pixel of a plane facing the eye covers about 2 texels of the tiles
// above, on a surface whose plane units per unit of distance are perDistance: the image itself
// is read there, at neither a magnified nor a blurred level.
double ImageLevelDepth(double perDistance) {
    return Focal * std::sqrt(4.5) / (PhasedTileScale * perDistance);
}

// The ramp's reading (column and row from the image's centre) matches where the turned plane
// point lies, to a fraction of a texel, and nothing of the base colour (blue) shows. The turn is
// the renderer's quick one, within 1.6% of the plane point's distance of an exact turn: a
// sixth of a texel at most where the tests read.
void ExpectPhasedRead(const std::array<std::int32_t, 3>& out, const std::array<double, 2>& at) {
    EXPECT_NEAR(out[0] / 512.0 - 31.5, at[0], 0.25);
    EXPECT_NEAR(out[1] / 512.0 - 31.5, at[1], 0.25);
    EXPECT_EQ(out[2], 0);
}

// A phase of any fraction of a turn turns a face's plane point by that fraction about the
// face's centre: the image, laid centred on every face, is read where the point's stereographic
// position about its nearest face lands after the turn.
TEST(SurfaceTexture, PhaseTurnsTheSixFaceTilingByItsFractionOfATurn) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    const UnitSphereList sphere;
    const SurfaceMappingEntry& entry = sphere.Entry();
    const double h = std::numbers::pi / (2 * entry.quarterMeasure);
    // The unit sphere's polar axis is x; u turns from z towards y.
    for (const auto& [u, latitude] :
         {std::pair{0.6, 0.45}, std::pair{5.9, -0.3}, std::pair{2.2, 0.1}, std::pair{1.0, 1.1}}) {
        SCOPED_TRACE(testing::Message() << u << " " << latitude);
        const Vec3 point{std::sin(latitude), std::cos(latitude) * std::sin(u),
                         std::cos(latitude) * std::cos(u)};
        const SurfaceTexCoords coords = EllipsoidTexCoords(point, entry, nullptr);
        const std::int32_t face = NearestSurfaceFace(coords.angle, coords.length);
        const auto at =
            Stereographic(MapSpherePoint(coords.angle, coords.length), FaceFrameOf(face));
        // Well inside the face's square of 0.9 of its radius, so that nothing fades.
        ASSERT_LT(std::max(std::fabs(at[0]), std::fabs(at[1])) * 2 / h, 0.5 * 1.8);
        // The face plane's units per unit of distance on the surface, by a step along u.
        const double step = 1e-6;
        const auto ahead =
            Stereographic(MapSpherePoint(coords.angle + step, coords.length), FaceFrameOf(face));
        const double depth = ImageLevelDepth(
            coords.angleScale * std::hypot(ahead[0] - at[0], ahead[1] - at[1]) / step * 2 / h);
        for (const std::int32_t phase : FractionPhases) {
            SCOPED_TRACE(phase);
            FaceMaps faces(1.8);
            for (PolarMap& map : faces.maps) CentreScaledTile(map.tiles[0]);
            Lookup lookup(pyramid, 0x0000FF);
            lookup.part.mapping = TextureMapping::SurfaceList;
            lookup.part.wrap.surfaceList = &sphere.list;
            faces.Use(lookup.part);
            lookup.part.phase = phase;
            ExpectPhasedRead(lookup.Facing(point, depth),
                             ExpectedPhasedRead(at[0] * 2 / h, at[1] * 2 / h, phase));
        }
    }
}

// A corner rod over a material without tiles reads the image itself, repeating, at S texels a
// unit of its angle and of its length measure; the phase moves the image along the length by its
// fraction of the image's height, s = S u and t = S v + phase / 65536 H from the image's centre.
// Its chain's start (1.5 here) counts in v before the phase.
TEST(SurfaceTexture, PhaseMovesTheImageOfAMaterialWithoutTilesAlongACornerRod) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    constexpr double Side = 64.0;                                // the ramp's width and height
    const double scale = 2.0 * Side / (2.0 * std::numbers::pi);  // two images round the rod
    CornerRodWrapFrame frame;
    frame.axisLength = 4.0;
    frame.sizeA = frame.sizeB = 1.0;
    frame.wall = 0.2;
    // The ramp's reading, column or row, of the texel position c from the image's centre; the
    // image repeats, and a position within a texel of where it meets itself is not read here.
    const auto ramp = [](double c) { return c + 31.5 - Side * std::floor((c + 31.5) / Side); };
    std::int32_t checked = 0;
    for (const Vec3& onRod : {Vec3{0.15, 0.5, 0.8}, Vec3{-0.2, 2.6, 0.75}, Vec3{0.1, 3.5, -0.7}}) {
        const CornerRodWrapPoint rod = CornerRodWrapCoords(frame, onRod);
        ASSERT_GT(rod.perDistance, 0.0);
        for (const std::int32_t phase : {0, 9000, 30000, 50000, 65535}) {
            SCOPED_TRACE(testing::Message() << onRod.y << " " << phase);
            const double column = ramp(scale * rod.angle);
            const double row = ramp(scale * (1.5 + rod.length) + phase / 65536.0 * Side);
            if (std::min(column, row) < 1.0 || std::max(column, row) > Side - 2.0) continue;
            Lookup lookup(pyramid, 0x0000FF);
            lookup.part.mapping = TextureMapping::CornerRod;
            lookup.part.wrap.cornerRod = frame;
            lookup.part.wrap.cornerRodStart = 1.5;
            lookup.part.wrap.imageScale = scale;
            lookup.part.phase = phase;
            // A pixel covers about 2 texels of the image there: the image itself is read.
            const auto out =
                lookup.Facing(onRod, Focal * std::sqrt(4.5) / (scale * rod.perDistance));
            EXPECT_NEAR(out[0] / 512.0, column, 0.1);
            EXPECT_NEAR(out[1] / 512.0, row, 0.1);
            ++checked;
        }
    }
    EXPECT_GE(checked, 10);
}

// A custom mapping with poles turns each cap's plane point, (z, x) / r rho at the first pole and
// (x, z) / r rho at the second (rho the arc length from the pole), by the phase's fraction of a
// turn about the pole; the band between them, out of the caps' reach here, is not read.
TEST(SurfaceTexture, PhaseTurnsTheCapsOfACustomMappingByItsFractionOfATurn) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    constexpr double Pi = std::numbers::pi;
    SphereCustomMapping sphere(pyramid);
    CustomRevTex& custom = sphere.mapping;
    ASSERT_TRUE(custom.IsUsable());
    ASSERT_EQ(custom.poleless, 0);
    NarrowTheBand(custom);
    for (PolarMap* cap : {custom.cap0.get(), custom.cap1.get()}) {
        SetOneTile(*cap, 0.0, 0.0, 4);
        CentreScaledTile(cap->tiles[0]);
    }
    for (const auto& [latitude, longitude] :
         {std::pair{-1.1, 1.3 * Pi}, std::pair{-0.9, 0.2 * Pi}, std::pair{1.05, 1.7 * Pi},
          std::pair{1.2, 0.8 * Pi}}) {
        SCOPED_TRACE(testing::Message() << latitude << " " << longitude);
        const double r = std::cos(latitude);
        const Vec3 hit{r * std::cos(longitude), std::sin(latitude), r * std::sin(longitude)};
        const bool isFirst = latitude < 0.0;
        const double rho = isFirst ? latitude + Pi / 2 : Pi / 2 - latitude;
        const double x = (isFirst ? hit.z : hit.x) / r * rho;
        const double y = (isFirst ? hit.x : hit.z) / r * rho;
        for (const std::int32_t phase : FractionPhases) {
            SCOPED_TRACE(phase);
            Lookup lookup(pyramid, 0x0000FF);
            UseCustomMapping(lookup.part, custom);
            lookup.part.phase = phase;
            // Arc length along the unit sphere: a plane unit a unit of distance.
            ExpectPhasedRead(lookup.Facing(hit, ImageLevelDepth(1.0)),
                             ExpectedPhasedRead(x, y, phase));
        }
    }
}

}  // namespace
