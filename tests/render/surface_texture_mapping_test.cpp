// How the mappings lay a texture's tiles over a part: the wraps of primitive faces, surface
// list entries and their warps, revolution and custom mappings with their bands, caps and
// edge bands.

#include "geometry/shape_builder_support.h"
#include "render/surface_texture.h"
#include "surface_texture_fixture.h"
#include "texture/object_tex.h"
#include "texture/surface_mapping_entry.h"
#include "texture/surface_tex_coords.h"
#include "texture/tex_maps.h"
#include "texture/tex_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace surface_texture_test;

TEST(SurfaceTexture, WrappedPrimitiveFacesReachTheImageThroughTheirTile) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);

    constexpr double Pi = std::numbers::pi;
    const double k = 0.5;
    struct Case {
        TextureMapping mapping;
        std::int32_t surface;
        double x, y, z;
        double u, v;  // the surface coordinates the faces give, v before the length's modulo
    };
    const Case cases[] = {
        {TextureMapping::Box, 0, 0.3, 2.0, 0.4, Pi - k * 0.4, k * 2.0},
        {TextureMapping::Box, 1, 0.3, -1.0, -0.02, 2 * Pi - k * 0.02, -k * 1.0},
        {TextureMapping::Box, 3, 0.6, 0.1, 1.5, k * 0.6 + Pi, k * 1.5 + Pi},
        {TextureMapping::Box, 4, -0.2, 3.0, 0.0, k * -0.2 + 3 * Pi / 2, k * 3.0},
        {TextureMapping::FlatSidedCylinder, 0, 0.5, 1.0, 0.5, ((Pi / 4 - Pi / 8) * 0.7 + 0.25) * k,
         k * 1.0},
        {TextureMapping::FlatSidedCylinder, 7, 0.2, -1.0, 0.3, k * 0.2 + Pi, -k * 0.3 - Pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        // The tile sits a little off the point, across the seam for u near a full turn.
        const double v = c.v - 10.0 * std::floor(c.v / 10.0);
        const double ca = c.u > 6.2 ? c.u + 0.03 - 2 * Pi : c.u + 0.03;
        OneTileMapping one(ca, v - 0.05, 0.0);
        Lookup lookup(pyramid);
        lookup.part.mapping = c.mapping;
        lookup.part.wrap.primitive = {k, 0.25, 0.7, 0.0};
        lookup.part.wrap.tiles = &one.mapping;
        lookup.part.wrap.bandCellLengths = {10.0, 0.0};
        // A point at depth 2.4 facing the eye: w = 0.04, w k 100 = 2 texels, F = 4: level 0,
        // whose blur keeps a ramp as it is away from the image's edges.
        lookup.part.partFromView.m[4] = c.x;
        lookup.part.partFromView.m[5] = 0.0;
        lookup.part.partFromView.m[8] = c.y;
        lookup.part.partFromView.m[10] = 0.0;
        lookup.part.partFromView.m[12] = c.z - 2.4;
        std::array<std::int32_t, 3> out{};
        ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, c.surface, SurfaceLookup{},
                          Vec3{0.0, 0.0, 2.4}, Vec3{0.0, 0.0, -1.0});
        // s = 100 (u - ca) = -3 texels, t = 100 (v - cd) = 5 texels from the image centre,
        // 31.5 + s and 31.5 + t; a channel reads 2 x 256 a texel.
        EXPECT_NEAR(out[0] / 512.0, 31.5 - 3.0, 0.1);
        EXPECT_NEAR(out[1] / 512.0, 31.5 + 5.0, 0.1);
    }
}

TEST(SurfaceTexture, SurfaceListEntriesPlaceThePointInTheirOwnFrame) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);

    // An elliptic cylinder entry without angle tables reads the angle 0 everywhere, and its
    // length along z in units of pi / (2 q): with q = pi / 2, z itself, in the entry's frame.
    SurfaceMappingEntry entry;
    entry.kindWord = static_cast<std::uint32_t>(SurfaceMapperKind::EllipticCylinder);
    entry.byteSize = sizeof(SurfaceMappingEntry);
    entry.quarterMeasure = std::numbers::pi / 2;
    entry.a = entry.b = 1.0;
    SurfaceMappingEntry fresh;
    fresh.byteSize = SurfaceMappingEntryFreshBytes;
    std::array<void*, 2> buffers{&entry, &fresh};
    BufferArray list;
    list.firstIndex = 2;
    list.capacity = list.count = 2;
    list.buffers = buffers.data();

    OneTileMapping one(0.03, 4.95, 0.0);
    Lookup lookup(pyramid, 0x0000FF);
    lookup.part.mapping = TextureMapping::SurfaceList;
    lookup.part.wrap.surfaceList = &list;
    lookup.part.wrap.tiles = &one.mapping;
    lookup.part.wrap.bandCellLengths = {10.0, 0.0};
    const auto at = [&](std::int32_t surface, double z) {
        // Part z = pz - 2.4 + z; at depth 2.4 a pixel covers 2 texels (level 0).
        lookup.part.partFromView.m[12] = z - 2.4;
        std::array<std::int32_t, 3> out{};
        ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, surface, SurfaceLookup{},
                          Vec3{0.0, 0.0, 2.4}, Vec3{0.0, 0.0, -1.0});
        return out;
    };
    struct Case {
        std::uint32_t transformKind;
        double shift;  // what the transform adds to z
    };
    for (const Case& c : {Case{0, 0.0}, Case{2, -1.5}, Case{1, 0.75}}) {
        SCOPED_TRACE(c.transformKind);
        entry.transformKind = c.transformKind;
        entry.transform = Identity();
        entry.transform.m[12] = c.shift;
        // v = 5 in the entry's frame: s = 100 (0 - 0.03) = -3, t = 100 (5 - 4.95) = 5.
        const auto out = at(2, 5.0 - c.shift);
        EXPECT_NEAR(out[0] / 512.0, 31.5 - 3.0, 0.1);
        EXPECT_NEAR(out[1] / 512.0, 31.5 + 5.0, 0.1);
    }
    // A surface before the list, past it, or with an entry not yet filled shows the base colour.
    const std::array<std::int32_t, 3> base{0, 0, 32640};
    EXPECT_EQ(at(1, 5.0), base);
    EXPECT_EQ(at(3, 5.0), base);
    EXPECT_EQ(at(4, 5.0), base);
}

// The ramp's texel under the point at part depth z of the surface-list part (surface 0), with
// the single tile of a 10-long mapping placed 0.03 ahead in u and 0.05 behind in v of (u, v).
std::array<std::int32_t, 3> SurfaceListSample(TexPyramid& pyramid, const BufferArray& list,
                                              double u, double v, double z,
                                              const ObjectTex* revolution = nullptr) {
    const double wrapped = v - 10.0 * std::floor(v / 10.0);
    OneTileMapping one(u > 6.2 ? u + 0.03 - 2 * std::numbers::pi : u + 0.03, wrapped - 0.05, 0.0);
    Lookup lookup(pyramid, 0x0000FF);
    lookup.part.mapping = TextureMapping::SurfaceList;
    lookup.part.wrap.surfaceList = &list;
    lookup.part.wrap.revolution = revolution;
    lookup.part.wrap.tiles = &one.mapping;
    lookup.part.wrap.bandCellLengths = {10.0, 0.0};
    lookup.part.partFromView.m[12] = z - 2.4;
    std::array<std::int32_t, 3> out{};
    ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, 0, SurfaceLookup{},
                      Vec3{0.0, 0.0, 2.4}, Vec3{0.0, 0.0, -1.0});
    return out;
}

// A surface mapping list of one elliptic cylinder entry without angle tables: before any warp
// the angle is 0 and the length z itself (q = pi / 2).
struct CylinderEntryList {
    SurfaceMappingEntry entry;
    std::array<void*, 1> buffers{&entry};
    BufferArray list;

    CylinderEntryList() {
        entry.byteSize = sizeof(SurfaceMappingEntry);
        entry.quarterMeasure = std::numbers::pi / 2;
        entry.a = entry.b = 1.0;
        list.capacity = list.count = 1;
        list.buffers = buffers.data();
    }
    CylinderEntryList(const CylinderEntryList&) = delete;
    CylinderEntryList& operator=(const CylinderEntryList&) = delete;
};

TEST(SurfaceTexture, WarpedSurfaceListEntriesBendTheirBand) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    CylinderEntryList one;
    SurfaceMappingEntry& entry = one.entry;

    struct Case {
        double k, m, p, q, s;
        bool isSecondStage;
        double z;
    };
    const Case cases[] = {
        {0.8, 0.3, 0.2, 0.5, 1.0, false, 0.4},
        {0.8, 0.3, 0.2, 0.5, 1.0, true, -0.3},
        {1.2, 0.1, 0.3, 0.2, 0.9, false, 0.1},
    };
    constexpr double Pi = std::numbers::pi;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        entry.warp[0] = c.k;
        entry.warp[1] = c.m;
        entry.warp[2] = c.p;
        entry.warp[3] = c.q;
        entry.warp[4] = c.s;
        entry.kindWord = static_cast<std::uint32_t>(SurfaceMapperKind::EllipticCylinder) | 1u << 8 |
                         (c.isSecondStage ? 0x10000u : 0u);
        // The warp by the library's complex functions: about the middle of the first half
        // turn, zeta = k (0 - pi / 2) + i k z.
        const std::complex<double> zeta{c.k * (0.0 - Pi / 2), c.k * c.z};
        const std::complex<double> sine = std::sin(zeta);
        const std::complex<double> t = std::sin(2.0 * zeta) / std::sqrt(1.0 - c.m * sine * sine);
        const std::complex<double> w =
            c.s * zeta + (c.isSecondStage ? c.q * t : c.p * std::asin(c.q * t));
        double u = Pi / 2 + w.real() / c.k;
        if (u < 0.0) u += 2 * Pi;
        ExpectOffCentreRead(SurfaceListSample(pyramid, one.list, u, w.imag() / c.k, c.z));
    }
}

TEST(SurfaceTexture, SecondWarpTakesItsScaleAndModulusFromTheRevolutionMapping) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    // The entry's kind word asks for the second warp; the part's revolution mapping holds its
    // scale and modulus.
    CylinderEntryList one;
    one.entry.kindWord = static_cast<std::uint32_t>(SurfaceMapperKind::EllipticCylinder) | 2u << 8;
    UniRevTex revolution;
    revolution.warpScale = 0.9;
    revolution.warpModulus = 1.5;

    constexpr double Pi = std::numbers::pi;
    for (const double z : {0.35, -0.2}) {
        SCOPED_TRACE(z);
        // W = asinh(sqrt(d) t0) / sqrt(d), d = M - 1, t0 = sin(i z) / sqrt(1 - M sin^2(i z)),
        // by the library's complex functions.
        const std::complex<double> sine = std::sin(std::complex<double>{0.0, z});
        const std::complex<double> t0 = sine / std::sqrt(1.0 - 1.5 * sine * sine);
        const std::complex<double> w = std::asinh(std::sqrt(0.5) * t0) / std::sqrt(0.5);
        double u = 0.9 * w.real();
        if (u < 0.0) u += 2 * Pi;
        ExpectOffCentreRead(
            SurfaceListSample(pyramid, one.list, u, 0.9 * w.imag(), z, &revolution));
    }
}

TEST(SurfaceTexture, SphereTakesTheAngleAndMercatorLengthOfItsHitPoint) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    // A unit sphere 1.6 before the eye, with the angle-keeping mapping a sphere part gets; the
    // pixels there cover a few texels of the tile.
    const double radius = 1.0;
    const double depth = 1.6;
    std::array<Rtp, 1> profile{
        EllipticProfile(0.0, -radius, radius, 0.0, 0.0, radius, radius, radius)};
    UniRevTex mapping;
    mapping.Build(profile);
    ASSERT_TRUE(mapping.IsUsable());
    Matrix4W partFromView = Identity();
    partFromView.m[12] = -depth;

    constexpr double Pi = std::numbers::pi;
    struct Case {
        double latitude, longitude;  // of a hit point the eye sees (part z below -1 / 1.6)
    };
    const Case cases[] = {{0.0, 1.5 * Pi}, {0.5, 1.4 * Pi}, {-0.4, 1.6 * Pi}, {0.3, 1.3 * Pi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        SCOPED_TRACE(c.longitude);
        // The hit point on the sphere, the gradient there, and where it lies in view space.
        const Vec3 hit{radius * std::cos(c.latitude) * std::cos(c.longitude),
                       radius * std::sin(c.latitude),
                       radius * std::cos(c.latitude) * std::sin(c.longitude)};
        const Vec3 p{hit.x, hit.y, hit.z + depth};
        // The angle from +x towards +z, and Mercator's length from the equator, which the
        // mapping lays from its own origin at the lower pole.
        const double u = c.longitude;
        const double v = mapping.records[0]->lOffset + std::atanh(hit.y / radius);
        const auto out = RevolutionSample(pyramid, mapping, u, v, partFromView, p, hit);
        // s = 100 (u - ca) = -3 and t = 100 (v - cd) = 5 texels from the image centre; the
        // doubled levels that near points read sit a quarter texel off the image's own.
        EXPECT_NEAR(out[0] / 512.0, 31.5 - 3.0, 0.3);
        EXPECT_NEAR(out[1] / 512.0, 31.5 + 5.0, 0.3);
    }
}

TEST(SurfaceTexture, ClosedCylinderPointsTakeTheLengthOfTheSurfaceTheyLieOn) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    // A cylinder of radius 2 from y = -1 to 1 with its caps: bottom cap, side, top cap.
    std::array<Rtp, 3> profiles{
        StraightProfile(-1.0, -1.0, 0.0, 2.0, 2.0, 1.0, ProfilePosition::BottomCap),
        StraightProfile(-1.0, 1.0, 2.0, 2.0, 2.0, 0.0, ProfilePosition::Side),
        StraightProfile(1.0, 1.0, 2.0, 0.0, 2.0, -1.0, ProfilePosition::TopCap)};
    UniRevTex mapping;
    mapping.Build(profiles);
    ASSERT_TRUE(mapping.IsUsable());
    const double side = mapping.records[1]->start;
    const double top = mapping.records[2]->start;

    constexpr double Pi = std::numbers::pi;
    struct Case {
        Vec3 hit;  // part space
        Vec3 n;    // gradient, facing the eye
        double u, v;
    };
    const Case cases[] = {
        // The side, a quarter of its height up: 1.5 / 2 radii from its lower rim.
        {{0.0, 0.5, -2.0}, {0.0, 0.0, -1.0}, 1.5 * Pi, side + 0.75},
        // The top cap halfway to the axis: ln(2 / 1) radii from its rim.
        {{std::sqrt(0.5), 1.0, -std::sqrt(0.5)}, {0.0, 1.0, -1.0}, 1.75 * Pi, top + std::log(2.0)},
        // The bottom cap at a quarter of its radius: ln 0.5 past the axis' floor of -30.
        {{-0.5, -1.0, -0.0001},
         {0.0, -1.0, -1.0},
         Pi + std::atan2(0.0001, 0.5),
         std::log(0.5) + 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // The point 1.2 before the eye, its surface turned towards it.
        Matrix4W partFromView = Identity();
        partFromView.m[4] = c.hit.x;
        partFromView.m[8] = c.hit.y;
        partFromView.m[12] = c.hit.z - 1.2;
        const auto out =
            RevolutionSample(pyramid, mapping, c.u, c.v, partFromView, Vec3{0.0, 0.0, 1.2}, c.n);
        EXPECT_NEAR(out[0] / 512.0, 31.5 - 3.0, 0.3);
        EXPECT_NEAR(out[1] / 512.0, 31.5 + 5.0, 0.3);
    }
}

// A point of a sphere and the map that should cover it: its band or one of its caps.
enum class Where { Band, FirstCap, SecondCap };
struct SphereCase {
    double latitude, longitude;
    Where where;
};

TEST(SurfaceTexture, CustomRevolutionReadsItsBandAndItsCapsByArcLength) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    SphereCustomMapping sphere(pyramid);
    CustomRevTex& mapping = sphere.mapping;
    ASSERT_TRUE(mapping.IsUsable());
    ASSERT_NEAR(mapping.length, std::numbers::pi, 1e-4);
    // Its band runs from 1 to pi - 1 and each cap reaches 1.2 from its pole.
    FreeTileMap(*mapping.band0);
    mapping.band0->hcells = mapping.band0->vcells = mapping.band0->vcr = 1;
    mapping.band0->lStart = 1.0;
    mapping.band0->lEnd = std::numbers::pi - 1.0;
    for (PolarMap* cap : {mapping.cap0.get(), mapping.cap1.get()}) {
        FreePolarMap(*cap);
        cap->cellsPerSide = 1;
        cap->lOuter = 1.2;
    }
    constexpr double Pi = std::numbers::pi;
    const SphereCase cases[] = {
        {0.0, 1.5 * Pi, Where::Band},       {0.3, 1.4 * Pi, Where::Band},
        {-1.2, 1.3 * Pi, Where::FirstCap},   // before the band
        {-0.45, 1.6 * Pi, Where::FirstCap},  // on the band, within the cap's reach
        {1.2, 1.7 * Pi, Where::SecondCap},   // beyond the band
        {0.5, 1.45 * Pi, Where::SecondCap},  // on the band, within the cap's reach
    };
    for (const SphereCase& c : cases) {
        SCOPED_TRACE(c.latitude);
        const Vec3 hit{std::cos(c.latitude) * std::cos(c.longitude), std::sin(c.latitude),
                       std::cos(c.latitude) * std::sin(c.longitude)};
        // The arc length from the lower pole, the angle around the axis, and the plane point
        // of each cap: at the distance from its pole, towards the point (mirrored at the top).
        const double v = c.latitude + Pi / 2;
        const double u = c.longitude;
        const double r = std::cos(c.latitude);
        double a = u;
        double d = v;
        switch (c.where) {
            case Where::Band:
                break;
            case Where::FirstCap:
                a = hit.z / r * v;
                d = hit.x / r * v;
                break;
            case Where::SecondCap:
                a = hit.x / r * (Pi - v);
                d = hit.z / r * (Pi - v);
                break;
        }
        // The tile lies 0.03 ahead and 0.05 behind the point where the point reads it; the
        // other maps have no tiles.
        FreeTileMap(*mapping.band0);
        FreePolarMap(*mapping.cap0);
        FreePolarMap(*mapping.cap1);
        if (c.where == Where::Band) SetOneTile(*mapping.band0, a + 0.03, d - 0.05, 1);
        if (c.where == Where::FirstCap) SetOneTile(*mapping.cap0, a + 0.03, d - 0.05, 4);
        if (c.where == Where::SecondCap) SetOneTile(*mapping.cap1, a + 0.03, d - 0.05, 4);

        Lookup lookup(pyramid, 0x0000FF);
        UseCustomMapping(lookup.part, mapping);
        // The point 1.2 before the eye: a pixel there covers 2 texels of the tile (level 0).
        ExpectOffCentreRead(lookup.Facing(hit, 1.2));
    }
}

TEST(SurfaceTexture, WrappedPrimitiveOutsideItsTilesShowsTheBaseColour) {
    const auto red = Filled(8, 8, 0xFFFF0000);
    TexPyramid decal;
    ASSERT_EQ(TexPyramidSetImage(decal, red.data(), 8, 8, 8, true), 0);
    OneTileMapping one(1.0, 5.0, 0.3);
    Lookup lookup(decal, 0x0000FF);
    lookup.part.mapping = TextureMapping::Box;
    lookup.part.wrap.primitive = {1.0, 0.0, 0.0, 0.0};
    lookup.part.wrap.tiles = &one.mapping;
    lookup.part.wrap.bandCellLengths = {10.0, 0.0};
    // The point at depth 1.2 (footprint 4 texels squared: level 0) and part coordinates
    // (0, y, z).
    const auto at = [&](std::int32_t surface, double y, double z) {
        lookup.part.partFromView.m[8] = y;
        lookup.part.partFromView.m[10] = 0.0;
        lookup.part.partFromView.m[12] = z - 1.2;
        std::array<std::int32_t, 3> out{};
        ShadeSurfacePoint(lookup.render, lookup.part, out, decal, surface, SurfaceLookup{},
                          Vec3{0.0, 0.0, 1.2}, Vec3{0.0, 0.0, -1.0});
        return out;
    };
    // Face 0: u = pi - Z, v = Y. On the tile's centre the decal covers; far off it, and on
    // a surface the wrap gives no coordinates, the base colour shows.
    EXPECT_EQ(at(0, 5.0, std::numbers::pi - 1.0), (std::array<std::int32_t, 3>{32512, 0, 0}));
    EXPECT_EQ(at(0, 7.0, std::numbers::pi - 1.0), (std::array<std::int32_t, 3>{0, 0, 32640}));
    EXPECT_EQ(at(9, 5.0, std::numbers::pi - 1.0), (std::array<std::int32_t, 3>{0, 0, 32640}));
}

// The unit sphere of the angle-keeping mapping, whose band runs between the Mercator lengths
// of +-45 degrees, and a material mapping whose band, caps and first two edge bands each hold
// one tile of scale 100 in a single cell, far from every point (at u 0.7, length 7) until a
// case aims one; the material has no edge caps.
struct SwitchedSphere {
    UniRevTex sphere;
    OneTileMapping one{0.7, 7.0, 0.0};
    double equator = 0.0;
    double start = 0.0;
    double end = 0.0;

    SwitchedSphere() {
        std::array<Rtp, 1> profile{EllipticProfile(0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)};
        sphere.Build(profile);
        equator = sphere.records[0]->lOffset;
        start = sphere.capStart;
        end = sphere.capEnd;
        for (std::size_t i = 0; i < 2; ++i) {
            TileMap& band = *one.mapping.VTTMaps[i];
            band.hcells = band.vcells = band.vcr = 1;
            band.lStart = 0.0;
            band.lEnd = 0.6;
            SetOneTile(band, 0.7, 7.0, 1);
        }
        for (std::unique_ptr<PolarMap>* cap : {&one.mapping.cap0, &one.mapping.cap1}) {
            *cap = std::make_unique<PolarMap>();
            (*cap)->cellsPerSide = 1;
            (*cap)->lOuter = 1.5;
            SetOneTile(**cap, 0.7, 7.0, 4);
        }
        TileMap& body = *one.mapping.band0;
        body.lStart = 1.0;
        body.lEnd = sphere.length - 1.0;
    }

    TexTile& Body() { return one.mapping.band0->tiles[0]; }
    TexTile& EdgeBand(std::size_t i) { return one.mapping.VTTMaps[i]->tiles[0]; }
    TexTile& Cap(std::size_t i) { return (i == 0 ? one.mapping.cap0 : one.mapping.cap1)->tiles[0]; }

    void Use(PartTexture& part) {
        part.mapping = TextureMapping::Revolution;
        part.wrap.revolution = &sphere;
        part.wrap.tiles = &one.mapping;
        part.wrap.bandCellLengths = {10.0, 0.0};
        part.wrap.capCellLengths = {10.0, 10.0};
        part.wrap.hasRevolutionCaps = true;
        part.wrap.capLengths = {start, end};
        part.wrap.edgeBands.maps = {one.mapping.VTTMaps[0].get(), one.mapping.VTTMaps[1].get()};
        part.wrap.edgeBands.cellLengths = {10.0, 10.0};
        part.wrap.edgeBands.offset = 0.3;
    }

    // The ramp read at the sphere's point of latitude and longitude (about centre), with tile
    // aimed 0.03 before (a, d) in its own coordinates (a an angle for a band's tile, which
    // wraps): the off-centre reading when it covers the point.
    std::array<std::int32_t, 3> Read(TexPyramid& pyramid, double latitude, double longitude,
                                     TexTile& tile, double a, double d, Vec3 centre = {}) {
        constexpr double Pi = std::numbers::pi;
        const bool isCap = &tile == &Cap(0) || &tile == &Cap(1);
        tile.ca = static_cast<float>(!isCap && a + 0.03 > 2 * Pi ? a + 0.03 - 2 * Pi : a + 0.03);
        tile.cd = static_cast<float>(d - 0.05);
        const double r = std::cos(latitude);
        const Vec3 hit{centre.x + r * std::cos(longitude), centre.y + std::sin(latitude),
                       centre.z + r * std::sin(longitude)};
        Lookup lookup(pyramid, 0x0000FF);
        Use(lookup.part);
        const auto out = lookup.Facing(hit, 0.6);
        tile.ca = 0.7f;
        tile.cd = 7.0f;
        return out;
    }
};

// A layered mapping covers the ends of its body with the material's edge bands: the first at
// its start, the second at its end, each at the length w = v - its end + the edge offset (0.3),
// straddling its end by half its length of 0.6 and repeating by that length beyond it.
TEST(SurfaceTexture, LayeredRevolutionCoversItsEndsWithTheMaterialsEdgeBands) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    SwitchedSphere layered;
    ASSERT_TRUE(layered.sphere.IsUsable());
    layered.sphere.isLayered = 1;
    ASSERT_NEAR(layered.start, layered.equator - std::asinh(1.0), 1e-4);
    constexpr double Pi = std::numbers::pi;
    struct Case {
        double latitude;
        std::int32_t band;  // 0 or 1, or -1 for the body
    };
    const Case cases[] = {
        {-1.35, 0}, {-1.2, 0}, {-0.9, 0},  // beyond the start: the first band in rows
        {-0.7, 0},                         // on the body, within the band's half over it
        {-0.3, -1}, {0.0, -1}, {0.4, -1},  // the body beyond both bands' reach
        {0.6, 1},                          // within the second band's half over the body
        {1.0, 1},   {1.3, 1},              // beyond the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        const double longitude = 1.4 * Pi;
        // Mercator's length, and the edge band's length there.
        const double v = layered.equator + std::atanh(std::sin(c.latitude));
        if (c.band < 0) {
            const double d = v - 10.0 * std::floor(v / 10.0);
            ExpectOffCentreRead(
                layered.Read(pyramid, c.latitude, longitude, layered.Body(), longitude, d));
            continue;
        }
        double w = v - (c.band == 0 ? layered.start : layered.end) + 0.3;
        w -= 0.6 * std::floor(w / 0.6);
        ExpectOffCentreRead(layered.Read(pyramid, c.latitude, longitude,
                                         layered.EdgeBand(static_cast<std::size_t>(c.band)),
                                         longitude, w));
    }
    // Without the switch the same material leaves the ends to its edge caps (none here), and
    // the body covers a point beyond the start.
    layered.sphere.isLayered = 0;
    const double v = layered.equator + std::atanh(std::sin(-1.2));
    ExpectOffCentreRead(layered.Read(pyramid, -1.2, 1.4 * Pi, layered.Body(), 1.4 * Pi,
                                     v - 10.0 * std::floor(v / 10.0)));
}

// A mapping that does not measure reads its material as a custom mapping with poles reads its
// own tiles: the material's band 0 bounds the body, the material's own two caps cover the ends
// with the point placed at rho = v from the first pole and L - v from the second, and the
// footprint keeps its size on the surface.
TEST(SurfaceTexture, RevolutionWithoutItsMeasureReadsTheMaterialsOwnCaps) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    SwitchedSphere plain;
    plain.sphere.measures = 0;
    constexpr double Pi = std::numbers::pi;
    const double length = plain.sphere.length;
    // The sphere's length coordinate runs far from 0 at its poles: a body a unit either side
    // of the equator and caps that reach it from either end.
    plain.one.mapping.band0->lStart = plain.equator - 1.0;
    plain.one.mapping.band0->lEnd = plain.equator + 1.0;
    plain.one.mapping.cap0->lOuter = plain.equator - 1.0;
    plain.one.mapping.cap1->lOuter = length - plain.equator - 1.0;
    struct Case {
        double latitude, longitude;
        Where where;
    };
    const Case cases[] = {
        {-1.3, 1.3 * Pi, Where::FirstCap}, {-1.0, 1.6 * Pi, Where::FirstCap},
        {0.2, 1.4 * Pi, Where::Band},      {-0.5, 1.5 * Pi, Where::Band},
        {1.2, 1.6 * Pi, Where::SecondCap}, {1.35, 1.2 * Pi, Where::SecondCap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        const double v = plain.equator + std::atanh(std::sin(c.latitude));
        const double u = c.longitude;
        if (c.where == Where::Band) {
            ASSERT_GT(v, plain.equator - 1.0);
            ASSERT_LT(v, plain.equator + 1.0);
            ExpectOffCentreRead(plain.Read(pyramid, c.latitude, u, plain.Body(), u,
                                           v - 10.0 * std::floor(v / 10.0)));
        } else if (c.where == Where::FirstCap) {
            ASSERT_LT(v, plain.equator - 1.0);
            ExpectOffCentreRead(
                plain.Read(pyramid, c.latitude, u, plain.Cap(0), std::sin(u) * v, std::cos(u) * v));
        } else {
            const double rho = length - v;
            ASSERT_GT(v, plain.equator + 1.0);
            ASSERT_GT(rho, 0.0);
            ExpectOffCentreRead(plain.Read(pyramid, c.latitude, u, plain.Cap(1), std::cos(u) * rho,
                                           std::sin(u) * rho));
        }
    }
    // The footprint is not divided by r^2: near the pole (r = 0.1) the level that a pixel
    // reads is the one the plain surface footprint picks, not one 100 times coarser.
    TexPyramid levels;
    ASSERT_EQ(SetRamp(levels), 0);
    plain.Read(levels, -std::acos(0.1), 1.5 * Pi, plain.Cap(0), 0.0, 0.0);
    for (std::size_t k = 2; k < levels.colourLevels.size(); ++k) {
        EXPECT_EQ(levels.colourLevels[k], nullptr) << k;
    }
}

// An offset mapping takes the point's z less its surface profile's limit, so a sphere whose
// profile limit is 0.25 reads at (x, y, z - 0.25) what the sphere about the origin reads at
// (x, y, z); measuring, it lets the body alone cover the points beyond its middle length.
TEST(SurfaceTexture, OffsetRevolutionMovesThePointByItsProfilesLimit) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    SwitchedSphere offset;
    offset.sphere.hasOffset = 1;
    offset.sphere.records[0]->profile.thresh = 0.25;
    const Vec3 centre{0.0, 0.0, 0.25};
    constexpr double Pi = std::numbers::pi;
    // Below the middle length the body and the (empty) caps, as without the offset.
    ASSERT_GT(offset.sphere.middleLength0, offset.equator - 0.5);
    for (const double latitude : {-0.6, -0.3, -0.1}) {
        SCOPED_TRACE(latitude);
        const double v = offset.equator + std::atanh(std::sin(latitude));
        ASSERT_LT(v, offset.sphere.middleLength0);
        ExpectOffCentreRead(offset.Read(pyramid, latitude, 1.3 * Pi, offset.Body(), 1.3 * Pi,
                                        v - 10.0 * std::floor(v / 10.0), centre));
    }
    // Beyond the middle length, even past the end where the second edge band of a layered
    // mapping would lie, the body.
    offset.sphere.isLayered = 1;
    for (const double latitude : {0.5, 1.1, 1.3}) {
        SCOPED_TRACE(latitude);
        const double v = offset.equator + std::atanh(std::sin(latitude));
        ASSERT_GT(v, offset.sphere.middleLength0);
        ExpectOffCentreRead(offset.Read(pyramid, latitude, 1.6 * Pi, offset.Body(), 1.6 * Pi,
                                        v - 10.0 * std::floor(v / 10.0), centre));
    }
    // The layered first band still covers the start.
    const double v = offset.equator + std::atanh(std::sin(-1.2));
    double w = v - offset.start + 0.3;
    w -= 0.6 * std::floor(w / 0.6);
    ExpectOffCentreRead(
        offset.Read(pyramid, -1.2, 1.6 * Pi, offset.EdgeBand(0), 1.6 * Pi, w, centre));
}

TEST(SurfaceTexture, SphereCapsMeetItsBandAtTheBandsScale) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    // The unit sphere of the angle-keeping mapping: its band is steep between the latitudes of
    // +-45 degrees, whose Mercator lengths lie asinh(1) either side of the equator.
    std::array<Rtp, 1> profile{EllipticProfile(0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)};
    UniRevTex sphere;
    sphere.Build(profile);
    ASSERT_TRUE(sphere.IsUsable());
    const double equator = sphere.records[0]->lOffset;
    const double start = equator - std::asinh(1.0);
    const double end = equator + std::asinh(1.0);
    EXPECT_NEAR(sphere.capStart, start, 1e-4);
    EXPECT_NEAR(sphere.capEnd, end, 1e-4);

    const double radius = 1.8;
    constexpr double Pi = std::numbers::pi;
    // The caps reach a plane radius of 1.8, ln 1.8 past the band's ends (to about 16 degrees
    // from the equator); the band lies under them.
    const SphereCase cases[] = {
        {-1.2, 1.3 * Pi, Where::FirstCap},   // before the band
        {-0.8, 1.6 * Pi, Where::FirstCap},   // either side of the band's start (-45 degrees)
        {-0.75, 1.6 * Pi, Where::FirstCap},  //
        {-0.5, 1.4 * Pi, Where::FirstCap},   // on the band, within the cap's disc
        {-0.25, 1.4 * Pi, Where::Band},      // beyond the cap's disc
        {0.1, 0.2 * Pi, Where::Band},       {0.2, 1.7 * Pi, Where::Band},
        {0.6, 0.6 * Pi, Where::SecondCap},  {1.3, 1.1 * Pi, Where::SecondCap},
    };
    for (const SphereCase& c : cases) {
        SCOPED_TRACE(c.latitude);
        const double r = std::cos(c.latitude);
        const Vec3 hit{r * std::cos(c.longitude), std::sin(c.latitude), r * std::sin(c.longitude)};
        // Mercator's length, and the logarithmic radius from the nearer end of the band.
        const double v = equator + std::atanh(hit.y);
        const double u = c.longitude;
        double a = u;
        double d = v - 10.0 * std::floor(v / 10.0);
        if (c.where == Where::FirstCap) {
            const double rho = std::exp(v - start);
            ASSERT_LT(rho, radius);
            a = std::sin(u) * rho;
            d = std::cos(u) * rho;
        } else if (c.where == Where::SecondCap) {
            const double rho = std::exp(end - v);
            ASSERT_LT(rho, radius);
            a = std::cos(u) * rho;
            d = std::sin(u) * rho;
        } else {
            ASSERT_GT(std::exp(std::min(v - start, end - v)), radius);
        }
        // Every map holds a tile of scale 100; the one that should cover the point lies 0.03
        // ahead of it and 0.05 behind, the others far away (any reading of theirs is off).
        CappedMapping mapping(radius, 100.0);
        for (TexTile* tile : {&mapping.Band(), &mapping.Cap(0), &mapping.Cap(1)}) {
            tile->ca = 0.7f;
            tile->cd = 7.0f;
        }
        TexTile& own = c.where == Where::Band       ? mapping.Band()
                       : c.where == Where::FirstCap ? mapping.Cap(0)
                                                    : mapping.Cap(1);
        own.ca = static_cast<float>(a + 0.03 > 2 * Pi ? a + 0.03 - 2 * Pi : a + 0.03);
        own.cd = static_cast<float>(d - 0.05);

        Lookup lookup(pyramid, 0x0000FF);
        mapping.UseOnSphere(lookup.part, sphere, true);
        ExpectOffCentreRead(lookup.Facing(hit, 0.6));
    }

    // At the band's start the cap's plane runs at the band's own scale: a step along the
    // parallel moves the reading by the same number of texels on the cap (radius 1 there) as
    // on the band, whose tiles have the same scale.
    const auto readingAt = [&](double longitude, bool withCaps) {
        const double latitude = std::asin(std::tanh(start - equator));
        const double r = std::cos(latitude);
        CappedMapping mapping(radius, 100.0);
        mapping.Band().ca = static_cast<float>(1.5 * Pi);
        mapping.Band().cd = static_cast<float>(start - 10.0 * std::floor(start / 10.0));
        mapping.Cap(0).ca = static_cast<float>(std::sin(1.5 * Pi));
        mapping.Cap(0).cd = static_cast<float>(std::cos(1.5 * Pi));
        Lookup lookup(pyramid, 0x0000FF);
        mapping.UseOnSphere(lookup.part, sphere, withCaps);
        return lookup.Facing(
            Vec3{r * std::cos(longitude), std::sin(latitude) + 1e-9, r * std::sin(longitude)}, 0.6);
    };
    const double step = 0.06;
    const auto capStep = readingAt(1.5 * Pi + step, true);
    const auto capBase = readingAt(1.5 * Pi, true);
    const auto bandStep = readingAt(1.5 * Pi + step, false);
    const auto bandBase = readingAt(1.5 * Pi, false);
    const double capMove = std::hypot(capStep[0] - capBase[0], capStep[1] - capBase[1]) / 512.0;
    const double bandMove =
        std::hypot(bandStep[0] - bandBase[0], bandStep[1] - bandBase[1]) / 512.0;
    EXPECT_NEAR(bandMove, 100.0 * step, 0.3);
    EXPECT_NEAR(capMove, bandMove, 0.3);
}

TEST(SurfaceTexture, EllipsoidCapFadesIntoItsBandNearItsEdge) {
    TexPyramid pyramid;
    ASSERT_EQ(SetRamp(pyramid), 0);
    const UnitSphereList sphere;
    const SurfaceMappingEntry& entry = sphere.Entry();
    const double h = entry.bandHalfHeight;
    ASSERT_GT(h, 0.0);

    const double radius = 2.5;
    const double depth = 30.0;  // far enough for the fade to span a good part of the cap
    // Points along one meridian of the entry's frame (its polar axis is x), from the first
    // pole's side towards the equator: under the cap alone, in its fade, beyond it.
    std::array<bool, 3> seen{};  // cap alone, a blend, band alone
    for (const double polar : {-0.9, -0.75, -0.6, -0.5, -0.45, -0.4, -0.3, 0.1, 0.2}) {
        SCOPED_TRACE(polar);
        const Vec3 point{polar, std::sqrt(1.0 - polar * polar) * 0.6,
                         std::sqrt(1.0 - polar * polar) * 0.8};
        const SurfaceTexCoords coords = EllipsoidTexCoords(point, entry, nullptr);
        const double u = coords.angle;
        const double v = coords.length;
        ASSERT_LT(v, h);
        // The cap's plane point, in units of its radius, and the fade there: none inside tf,
        // a smooth step down to 0 at 0.9 of the radius, the cap unused beyond.
        const double rho = std::exp(v + h);
        const double x = std::sin(u) * rho / radius;
        const double y = std::cos(u) * rho / radius;
        const double pixel = depth / Focal * coords.angleScale * rho / radius;
        const double tf = std::max(
            0.0, 0.9 - 5.0 * pixel / (std::sqrt(std::pow(rho / radius, 2) + 1.5625) + 0.75));
        const auto axis = [&](double a) {
            if (std::fabs(a) <= tf) return 1.0;
            const double t = (2.0 * std::fabs(a) - (tf + 0.9)) / (0.9 - tf);
            return 0.5 - (0.75 - 0.25 * t * t) * t;
        };
        double weight = 0.0;
        if (std::fabs(x) < 0.9 && std::fabs(y) < 0.9 && rho < radius && v + h < 1.0) {
            weight = std::fabs(x) < tf && std::fabs(y) < tf ? 1.0 : axis(x) * axis(y);
        }
        // Tiles of scale 1: the cap's reads 3 texels before and 5 past the image centre, the
        // band's 3 past and 2 before.
        CappedMapping mapping(radius, 1.0);
        mapping.Cap(0).ca = static_cast<float>(std::sin(u) * rho + 3.0);
        mapping.Cap(0).cd = static_cast<float>(std::cos(u) * rho - 5.0);
        mapping.Cap(1).ca = mapping.Cap(1).cd = 0.0f;
        mapping.one.mapping.VTPMaps[1]->lOuter = 0.0;  // no second cap
        const double wrapped = v - 10.0 * std::floor(v / 10.0);
        mapping.Band().ca = static_cast<float>(u - 3.0);
        mapping.Band().cd = static_cast<float>(wrapped + 2.0);

        Lookup lookup(pyramid, 0x0000FF);
        lookup.part.mapping = TextureMapping::SurfaceList;
        lookup.part.wrap.surfaceList = &sphere.list;
        mapping.Use(lookup.part);
        const auto out = lookup.Facing(point, depth);
        // What the cap leaves shows the band on it, and the base colour (blue) before it.
        const bool isOnBand = v >= -h;
        const double under = isOnBand ? 1.0 : 0.0;
        EXPECT_NEAR(out[0] / 512.0, weight * 28.5 + (1.0 - weight) * under * 34.5, 0.35);
        EXPECT_NEAR(out[1] / 512.0, weight * 36.5 + (1.0 - weight) * under * 29.5, 0.35);
        seen[weight == 1.0 ? 0 : weight == 0.0 ? 2 : 1] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

}  // namespace
