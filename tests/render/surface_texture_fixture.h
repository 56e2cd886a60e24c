#pragma once

// Shared by the surface texture tests: a renderer whose level has the tests' focal length, a
// ramp image that tells where a sample read, and the mappings, tiles and caps the tests lay
// over their parts.

#include "core/private_heap.h"
#include "geometry/aux_mapping_profile.h"
#include "geometry/shape_builder_support.h"
#include "render/q_render.h"
#include "render/surface_texture.h"
#include "texture/object_tex.h"
#include "texture/surface_mapping_entry.h"
#include "texture/tex_maps.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_params.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

namespace surface_texture_test {

inline constexpr double Focal = 60.0;

inline Matrix4W Identity() {
    Matrix4W m;
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0;
    return m;
}

// A renderer whose current level has the test's focal length.
struct Lookup {
    QRender render;
    PartTexture part;

    explicit Lookup(TexPyramid& pyramid, std::uint32_t baseColour = 0) {
        render.frameSettings.focalScale = Focal / 1000.0;
        render.BuildLevelTable();
        part.pyramid = &pyramid;
        part.partFromView = Identity();
        part.baseColour = baseColour;
    }

    // The colour at texel offset (s, t) from the image centre on a plane facing the eye at
    // depth z: one pixel there covers (z / focal)^2 texels squared.
    std::array<std::int32_t, 3> At(double s, double t, double z = 2.0 * Focal) {
        std::array<std::int32_t, 3> out{-1, -1, -1};
        ShadeSurfacePoint(render, part, out, *part.pyramid, 0, SurfaceLookup{}, Vec3{s, t, z},
                          Vec3{0.0, 0.0, -1.0});
        return out;
    }

    // The colour at the part-space point hit of surface 0, moved depth before the eye and its
    // surface turned towards it.
    std::array<std::int32_t, 3> Facing(const Vec3& hit, double depth) {
        part.partFromView.m[4] = hit.x;
        part.partFromView.m[8] = hit.y;
        part.partFromView.m[12] = hit.z - depth;
        std::array<std::int32_t, 3> out{};
        ShadeSurfacePoint(render, part, out, *part.pyramid, 0, SurfaceLookup{},
                          Vec3{0.0, 0.0, depth}, Vec3{0.0, 0.0, -1.0});
        return out;
    }
};

inline std::vector<std::uint32_t> Filled(std::int32_t w, std::int32_t h, std::uint32_t argb) {
    return std::vector<std::uint32_t>(static_cast<std::size_t>(w * h), argb);
}

// A 64 x 64 tiling ramp: red counts columns and green rows, 4 a texel, so that a sample
// tells where it read (a channel reads 512 a texel, 31.5 at the image centre).
inline int SetRamp(TexPyramid& pyramid) {
    std::vector<std::uint32_t> image(64 * 64);
    for (std::uint32_t j = 0; j < 64; ++j) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            image[j * 64 + i] = 0xFF000000u | (4 * i) << 16 | (4 * j) << 8;
        }
    }
    return TexPyramidSetImage(pyramid, image.data(), 64, 64, 64, false);
}

// A mapping object whose band 0 is one cell holding one tile, of scale 100 and turned by
// theta, centred at (ca, cd); the mapping is 10 long.
struct OneTileMapping {
    VersaTex mapping;

    OneTileMapping(double ca, double cd, double theta) {
        TileMap& band = *mapping.band0;
        band.hcells = band.vcells = band.vcr = 1;
        band.cells = static_cast<std::int32_t*>(PrivateAllocZeroed(4));
        band.heaps = static_cast<IndLink*>(PrivateAllocZeroed(sizeof(IndLink)));
        band.heaps[0] = IndLink{0, -1};
        band.heapCount = band.heapCapacity = 1;
        band.tiles = static_cast<TexTile*>(PrivateAllocZeroed(sizeof(TexTile)));
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        band.tiles[0] = TexTile{100.0f,
                                static_cast<float>(100 * c),
                                static_cast<float>(100 * s),
                                static_cast<float>(-100 * s),
                                static_cast<float>(100 * c),
                                static_cast<float>(ca),
                                static_cast<float>(cd)};
        band.tileCount = band.tileCapacity = 1;
        band.mScale = 100.0;
        band.len = band.lEnd = 10.0;
        mapping.length = 10.0;
        mapping.MarkRestored();
    }
};

// The ramp's reading 3 texels before and 5 texels past the image centre, where the tests
// place their points about their tiles.
inline void ExpectOffCentreRead(const std::array<std::int32_t, 3>& out) {
    EXPECT_NEAR(out[0] / 512.0, 31.5 - 3.0, 0.3);
    EXPECT_NEAR(out[1] / 512.0, 31.5 + 5.0, 0.3);
}

// The ramp's texel under the view-space point p of a part under its revolution mapping, with
// the single tile of a 10-long mapping placed 0.03 ahead in u and 0.05 behind in v of (u, v).
inline std::array<std::int32_t, 3> RevolutionSample(TexPyramid& pyramid,
                                                    const ObjectTex& revolution, double u, double v,
                                                    const Matrix4W& partFromView, const Vec3& p,
                                                    const Vec3& n, Vec3* bumpVector = nullptr) {
    const double wrapped = v - 10.0 * std::floor(v / 10.0);
    const double ca = u > 6.2 ? u + 0.03 - 2 * std::numbers::pi : u + 0.03;
    OneTileMapping one(ca, wrapped - 0.05, 0.0);
    Lookup lookup(pyramid, 0x0000FF);
    lookup.part.mapping = TextureMapping::Revolution;
    lookup.part.wrap.revolution = &revolution;
    lookup.part.wrap.tiles = &one.mapping;
    lookup.part.wrap.bandCellLengths = {10.0, 0.0};
    lookup.part.partFromView = partFromView;
    lookup.part.bumpAmount = bumpVector != nullptr ? 100 : 0;
    std::array<std::int32_t, 3> out{};
    ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, 0,
                      SurfaceLookup{.isBumpWanted = bumpVector != nullptr}, p, n);
    if (bumpVector != nullptr) *bumpVector = lookup.render.content.partTextures.bumpVector;
    return out;
}

// One tile of scale 100, unturned, in a map's single chain.
template <typename Map>
void SetOneTile(Map& map, double ca, double cd, std::int32_t cellCount) {
    map.cells =
        static_cast<std::int32_t*>(PrivateAllocZeroed(static_cast<std::uint32_t>(4 * cellCount)));
    map.heaps = static_cast<IndLink*>(PrivateAllocZeroed(sizeof(IndLink)));
    map.heaps[0] = IndLink{0, -1};
    map.heapCount = map.heapCapacity = 1;
    map.tiles = static_cast<TexTile*>(PrivateAllocZeroed(sizeof(TexTile)));
    map.tiles[0] =
        TexTile{100.0f, 100.0f, 0.0f, 0.0f, 100.0f, static_cast<float>(ca), static_cast<float>(cd)};
    map.tileCount = map.tileCapacity = 1;
}

// The part reads mapping as its own custom revolution mapping, its band's and caps' cells 10
// long.
inline void UseCustomMapping(PartTexture& part, const CustomRevTex& mapping) {
    part.mapping = TextureMapping::CustomRevolution;
    part.wrap.revolution = &mapping;
    part.wrap.tiles = &mapping;
    part.wrap.bandCellLengths = {10.0, 0.0};
    part.wrap.capCellLengths = {10.0, 10.0};
}

// A unit sphere under a custom mapping of the material's image: arc length from the lower
// pole.
struct SphereCustomMapping {
    TextureParams material;
    CustomRevTex mapping;

    explicit SphereCustomMapping(TexPyramid& pyramid) {
        material.image = &pyramid;
        std::array<Rtp, 1> profile{EllipticProfile(0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)};
        mapping.material = &material;
        mapping.Build(profile);
    }
};

// The plane point (x, y) turned by quarters of a turn, as the phase 16384 quarters turns it.
inline std::array<double, 2> TurnedByQuarters(double x, double y, std::int32_t quarters) {
    for (std::int32_t q = 0; q < quarters; ++q) {
        const double turned = -y;
        y = x;
        x = turned;
    }
    return {x, y};
}

// The phases the tests turn parts by, with the quarters of a turn each stands for.
inline constexpr std::array<std::int32_t, 4> QuarterPhases{0, 16384, 32768, 49152};

// A material mapping whose band holds one tile and whose first pair of edge caps, each of
// radius R about its pole and inner length 1, hold one tile each; every tile of scale `scale`,
// unturned.
struct CappedMapping {
    OneTileMapping one;

    CappedMapping(double radius, double scale) : one(0.0, 0.0, 0.0) {
        for (std::size_t i = 0; i < 2; ++i) {
            PolarMap& cap = *one.mapping.VTPMaps[i];
            cap.cellsPerSide = 1;
            cap.lInner = 1.0;
            cap.lOuter = radius;
            SetOneTile(cap, 0.0, 0.0, 4);
            cap.tiles[0].scale = cap.tiles[0].ha = cap.tiles[0].vd = static_cast<float>(scale);
        }
        TexTile& band = one.mapping.band0->tiles[0];
        band.scale = band.ha = band.vd = static_cast<float>(scale);
    }

    TexTile& Band() { return one.mapping.band0->tiles[0]; }
    TexTile& Cap(std::size_t i) { return one.mapping.VTPMaps[i]->tiles[0]; }

    void Use(PartTexture& part) {
        part.wrap.tiles = &one.mapping;
        part.wrap.bandCellLengths = {10.0, 0.0};
        part.wrap.materialCaps = {one.mapping.VTPMaps[0].get(), one.mapping.VTPMaps[1].get()};
        part.wrap.materialCapCellLengths = {10.0, 10.0};
    }

    // The angle-keeping revolution mapping of sphere under these maps, with or without caps.
    void UseOnSphere(PartTexture& part, const UniRevTex& sphere, bool withCaps) {
        part.mapping = TextureMapping::Revolution;
        part.wrap.revolution = &sphere;
        Use(part);
        part.wrap.hasRevolutionCaps = withCaps;
        part.wrap.capLengths = {sphere.capStart, sphere.capEnd};
    }
};

// The unit sphere as the one entry of a surface mapping list.
struct UnitSphereList {
    BufferArray list;

    UnitSphereList() {
        list.count = 1;
        const SurfaceMappingEntry head =
            AuxMappingHead(SurfaceMapperKind::Ellipsoid, 1.0, 1.0, 1.0);
        BuildAuxMappingProfile(list, std::span<const SurfaceMappingEntry>(&head, 1), {});
    }
    UnitSphereList(const UnitSphereList&) = delete;
    UnitSphereList& operator=(const UnitSphereList&) = delete;
    ~UnitSphereList() { FreeBufferArray(list); }

    const SurfaceMappingEntry& Entry() const { return AuxMappingEntry(list, 0); }
};

}  // namespace surface_texture_test
