#include "render/scene_part_textures.h"

#include "core/private_heap.h"
#include "geometry/corner_rod_wrap.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "geometry/wrap_map_record.h"
#include "render/q_render.h"
#include "render/surface_texture.h"
#include "texture/object_tex.h"
#include "texture/tex_maps.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// The cell row length of a band as its builder laid it: 0.3 of the image's smaller side over
// the band's scale.
double BandCellLength(const TileMap* band, const TexPyramid& image) {
    if (band == nullptr || !(band->mScale > 0.0)) return 0.0;
    return 0.3 * std::min(image.levelWidths[0], image.levelHeights[0]) / band->mScale;
}

// The material's mapping object when it holds tiles the shading can read, else null.
const CustomRevTex* UsableTiles(const TextureParams& params) {
    const auto* mapping = dynamic_cast<const CustomRevTex*>(params.mapping.get());
    if (mapping == nullptr || !mapping->IsUsable() || mapping->band0 == nullptr ||
        mapping->band0->cells == nullptr || params.image == nullptr) {
        return nullptr;
    }
    return mapping;
}

// The texels a unit of the surface coordinates at which a material without tiles lays its image
// itself: its tiles around the circumference, rounded to whole images (1 to 4096) so that the
// image meets itself where the angle comes round, over one turn. 0 for a bordered image, which
// only a mapping's tiles spread over a part, or an image without pixels.
double ImageScale(const TextureParams& params) {
    if (params.image == nullptr || params.image->bordered != 0 || params.image->width <= 0) {
        return 0.0;
    }
    const double copies = std::clamp(std::round(params.cTiles), 1.0, 4096.0);
    return (std::isnan(copies) ? 1.0 : copies) * params.image->width / (2.0 * std::numbers::pi);
}

// The cell side of a cap as its builder laid it: the same share of the image over its scale.
double CapCellLength(const PolarMap* cap, const TexPyramid& image) {
    if (cap == nullptr || !(cap->scale > 0.0)) return 0.0;
    return 0.3 * std::min(image.levelWidths[0], image.levelHeights[0]) / cap->scale;
}

void SetTiles(PartTexture& texture, const CustomRevTex& mapping, const TexPyramid& image) {
    texture.wrap.tiles = &mapping;
    texture.wrap.bandCellLengths = {BandCellLength(mapping.band0.get(), image),
                                    BandCellLength(mapping.band1.get(), image)};
    texture.wrap.capCellLengths = {CapCellLength(mapping.cap0.get(), image),
                                   CapCellLength(mapping.cap1.get(), image)};
}

// The pair of maps, edge caps or edge bands, that a part of phase phase reads (MaterialCapPair:
// they come two to a pair, the first for where the length coordinate starts, the second for
// where it ends); null for a map the material has not built.
template <typename Map>
std::array<const Map*, 2> PhasePair(const std::vector<std::unique_ptr<Map>>& maps,
                                    std::int32_t phase) {
    std::array<const Map*, 2> pair{};
    if (maps.size() < 2) return pair;
    const auto first = 2 * static_cast<std::size_t>(MaterialCapPair(maps.size(), phase));
    for (std::size_t i = 0; i < 2; ++i) {
        const Map* map = maps[first + i].get();
        if (map != nullptr && map->cells != nullptr) pair[i] = map;
    }
    return pair;
}

// The measuring mappings reach the pair of the material's edge caps that the part's phase
// picks, when it has built them.
void SetMaterialCaps(PartTexture& texture, const CustomRevTex& mapping, const TexPyramid& image) {
    const auto* versa = dynamic_cast<const VersaTex*>(&mapping);
    if (versa == nullptr) return;
    texture.wrap.materialCaps = PhasePair(versa->VTPMaps, texture.phase);
    for (std::size_t i = 0; i < 2; ++i) {
        texture.wrap.materialCapCellLengths[i] = CapCellLength(texture.wrap.materialCaps[i], image);
    }
    // Six edge caps or more: the first six are the faces of ellipsoid entries' tiling.
    if (versa->VTPMaps.size() < 6) return;
    for (std::size_t i = 0; i < 6; ++i) {
        const PolarMap* cap = versa->VTPMaps[i].get();
        if (cap == nullptr || cap->cells == nullptr) {
            texture.wrap.faces.maps = {};
            return;
        }
        texture.wrap.faces.maps[i] = cap;
        texture.wrap.faces.cellLengths[i] = CapCellLength(cap, image);
    }
}

// A layered revolution mapping covers its ends with the pair of the material's edge bands that
// the part's phase picks, as it would pick a pair of edge caps, when the material has built
// them.
void SetEdgeBands(PartTexture& texture, const CustomRevTex& mapping, const TexPyramid& image) {
    const auto* versa = dynamic_cast<const VersaTex*>(&mapping);
    if (versa == nullptr) return;
    texture.wrap.edgeBands.maps = PhasePair(versa->VTTMaps, texture.phase);
    for (std::size_t i = 0; i < 2; ++i) {
        texture.wrap.edgeBands.cellLengths[i] =
            BandCellLength(texture.wrap.edgeBands.maps[i], image);
    }
    texture.wrap.edgeBands.offset = versa->edgeOfs;
}

// Fills texture's mapping from a box's or flat-sided cylinder's wrap map; false when the
// wrap map's kind has no mapping here or its material holds no usable tiles.
bool SetWrappedPrimitive(PartTexture& texture, const WrapMapRecord& wrap,
                         const TextureParams& partParams) {
    const TextureParams& params = wrap.texParams != nullptr ? *wrap.texParams : partParams;
    const CustomRevTex* mapping = UsableTiles(params);
    const double imageScale = mapping == nullptr ? ImageScale(params) : 0.0;
    if (mapping == nullptr && !(imageScale > 0.0)) return false;
    if (wrap.kind == WrapMapKind::CornerRod) {
        texture.wrap.cornerRod = CornerRodWrapFrameOf(wrap);
        if (!CornerRodWrapIsUsable(texture.wrap.cornerRod)) return false;
        texture.mapping = TextureMapping::CornerRod;
    } else if (wrap.kind == WrapMapKind::Box || wrap.kind == WrapMapKind::FlatSidedCylinder) {
        texture.mapping =
            wrap.kind == WrapMapKind::Box ? TextureMapping::Box : TextureMapping::FlatSidedCylinder;
        texture.wrap.primitive = {wrap.values[0], wrap.values[1], wrap.values[2], wrap.values[3]};
    } else {
        return false;
    }
    if (mapping != nullptr) {
        SetTiles(texture, *mapping, *params.image);
    } else {
        texture.wrap.imageScale = imageScale;
    }
    return true;
}

Vec3 PointCarried(const Matrix4W& m, const Vec3& p) {
    const Vec4 q = Matrix4TransformVec4(m, Vec4{1.0, p.x, p.y, p.z});
    return Vec3{q.x, q.y, q.z};
}

// A textured corner rod's axis ends in world space, with its part index.
struct RodEnds {
    std::int32_t part = 0;
    Vec3 start;
    Vec3 end;
};

// Starts each textured corner rod at the length measure where the rod that ends at its start
// ends, so that a chain of rods reads one texture through its joints. Rods meet when their
// ends lie within a millionth of the rods' size of each other; a ring of rods starts at its rod
// of the lowest part index.
void ChainCornerRods(std::vector<PartTexture>& textures, const SceneGeometry& geometry) {
    std::vector<RodEnds> rods;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const PartTexture& texture = textures[i];
        if (texture.pyramid == nullptr || texture.mapping != TextureMapping::CornerRod) continue;
        const Matrix4W worldFromLocal =
            InvertAffineWFirst(geometry.Part(static_cast<std::int32_t>(i))->localFromWorld);
        TranslateBadAlloc([&] {
            rods.push_back(
                RodEnds{static_cast<std::int32_t>(i),
                        PointCarried(worldFromLocal, CornerRodWrapStart(texture.wrap.cornerRod)),
                        PointCarried(worldFromLocal, CornerRodWrapEnd(texture.wrap.cornerRod))});
        });
    }
    // previous[r]: the rod whose end meets rod r's start, or -1.
    std::vector<std::int32_t> previous;
    TranslateBadAlloc([&] { previous.assign(rods.size(), -1); });
    for (std::size_t r = 0; r < rods.size(); ++r) {
        const CornerRodWrapFrame& frame =
            textures[static_cast<std::size_t>(rods[r].part)].wrap.cornerRod;
        const double tolerance = 1e-6 * (frame.axisLength + frame.sizeA + frame.sizeB);
        for (std::size_t q = 0; q < rods.size(); ++q) {
            if (q != r && Vec3Length(Vec3Sub(rods[q].end, rods[r].start)) <= tolerance) {
                previous[r] = static_cast<std::int32_t>(q);
                break;
            }
        }
    }
    // Each rod's chain, walked back from it: the rods before it, up to the first rod of the
    // chain, whose phase the whole chain takes so that its joints still meet, and the sum of
    // their measures, where the rod starts. A walk that comes round to a rod it has passed has
    // entered a ring of rods: the ring starts at its rod of the lowest part index, so that every
    // rod of it, and every chain that runs into it, measures from that one rod and takes its
    // phase (the ring's one seam lies where that rod starts).
    std::vector<std::int32_t> phases;
    std::vector<std::size_t> walk;
    std::vector<std::size_t> walkedFrom;
    std::vector<std::size_t> placeInWalk;
    TranslateBadAlloc([&] {
        phases.resize(rods.size());
        walkedFrom.assign(rods.size(), rods.size());
        placeInWalk.resize(rods.size());
        walk.reserve(rods.size());
    });
    for (std::size_t r = 0; r < rods.size(); ++r) {
        phases[r] = textures[static_cast<std::size_t>(rods[r].part)].phase;
    }
    for (std::size_t r = 0; r < rods.size(); ++r) {
        walk.assign(1, r);
        walkedFrom[r] = r;
        placeInWalk[r] = 0;
        for (std::int32_t q = previous[r]; q >= 0; q = previous[static_cast<std::size_t>(q)]) {
            const auto at = static_cast<std::size_t>(q);
            if (walkedFrom[at] == r) {
                // The ring is the walk from q's place on: end the walk at its first rod.
                std::size_t first = placeInWalk[at];
                for (std::size_t i = first + 1; i < walk.size(); ++i) {
                    if (rods[walk[i]].part < rods[walk[first]].part) first = i;
                }
                walk.resize(first + 1);
                break;
            }
            walkedFrom[at] = r;
            placeInWalk[at] = walk.size();
            walk.push_back(at);
        }
        double start = 0;
        for (std::size_t i = 1; i < walk.size(); ++i) {
            start += CornerRodWrapMeasure(
                textures[static_cast<std::size_t>(rods[walk[i]].part)].wrap.cornerRod);
        }
        PartTexture& texture = textures[static_cast<std::size_t>(rods[r].part)];
        texture.wrap.cornerRodStart = start;
        texture.phase = phases[walk.back()];
    }
}

// The part's custom revolution mapping when it has laid its own tiles, else null.
const CustomRevTex* CustomMapping(const ObjectTex* mapping) {
    const auto* custom = dynamic_cast<const CustomRevTex*>(mapping);
    if (custom == nullptr || custom->type != 0 || !custom->IsUsable() ||
        custom->records == nullptr || custom->numSurfs <= 0 || custom->band0 == nullptr ||
        custom->band0->cells == nullptr) {
        return nullptr;
    }
    return custom;
}

// The part's revolution mapping when it keeps angles and has been laid, else null.
const ObjectTex* AngleKeepingMapping(const ObjectTex* mapping) {
    if (mapping == nullptr || mapping->type != 1 || !mapping->IsUsable() ||
        mapping->records == nullptr || mapping->numSurfs <= 0) {
        return nullptr;
    }
    return mapping;
}

}  // namespace

void LoadPartTextures(QRender& render, const SceneGeometry& geometry,
                      const Matrix4W& viewFromWorld) {
    std::vector<PartTexture>& textures = render.content.partTextures.parts;
    TranslateBadAlloc([&] { textures.assign(static_cast<std::size_t>(geometry.PartCount()), {}); });
    const Matrix4W worldFromView = InvertAffineWFirst(viewFromWorld);
    for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
        const PartRenderRecord& record = *geometry.Part(i);
        const TextureParams* params = record.texParams;
        if (params == nullptr || params->image == nullptr || !TexPyramidHasImage(*params->image)) {
            continue;
        }
        // An image read but not yet drawn is built now, so that the heap's refusal shows as the
        // frame's out-of-memory rather than as a part drawn without its texture. The texture
        // budget's refusal is the picture's own, found again on every frame: its parts are drawn
        // in their own colour (the pyramid keeps the refusal for the notice), and the frame and
        // the gizmo go on.
        if (TexPyramidBuildImage(*params->image) != 0) {
            if (TexPyramidLevelRefused(*params->image, 0)) continue;
            ThrowOutOfMemory();
        }
        const ObjectTex* revolution = AngleKeepingMapping(record.owned.objectTex.get());
        const CustomRevTex* custom = CustomMapping(record.owned.objectTex.get());
        // A revolution mapping not yet laid gives the part its own colour.
        if (record.owned.objectTex != nullptr && revolution == nullptr && custom == nullptr &&
            record.owned.auxTex == nullptr) {
            continue;
        }
        PartTexture& texture = textures[static_cast<std::size_t>(i)];
        texture.phase = record.look.fraction;
        if (custom != nullptr && record.owned.auxTex == nullptr) {
            texture.mapping = TextureMapping::CustomRevolution;
            texture.wrap.revolution = custom;
            SetTiles(texture, *custom, *params->image);
        } else if (record.owned.auxTex != nullptr || revolution != nullptr) {
            const CustomRevTex* mapping = UsableTiles(*params);
            const double imageScale = mapping == nullptr ? ImageScale(*params) : 0.0;
            if (mapping == nullptr && !(imageScale > 0.0)) continue;
            texture.mapping = record.owned.auxTex != nullptr ? TextureMapping::SurfaceList
                                                             : TextureMapping::Revolution;
            texture.wrap.surfaceList = record.owned.auxTex.get();
            texture.wrap.revolution = revolution;
            if (mapping != nullptr) {
                SetTiles(texture, *mapping, *params->image);
                SetMaterialCaps(texture, *mapping, *params->image);
                if (revolution != nullptr && revolution->isLayered != 0) {
                    SetEdgeBands(texture, *mapping, *params->image);
                }
            } else {
                texture.wrap.imageScale = imageScale;
            }
            if (const auto* uni = dynamic_cast<const UniRevTex*>(revolution);
                uni != nullptr && uni->poleless == 0) {
                texture.wrap.hasRevolutionCaps = true;
                texture.wrap.capLengths = {uni->capStart, uni->capEnd};
            }
        } else if (record.owned.wrapMap != nullptr &&
                   !SetWrappedPrimitive(texture, *record.owned.wrapMap, *params)) {
            continue;
        }
        texture.pyramid = params->image;
        texture.partFromView = Matrix4Product(record.localFromWorld, worldFromView);
        texture.bumpAmount = params->Bump;
        texture.baseColour = record.look.colour & 0xFFFFFFu;
        texture.hasTint = record.look.tint;
        // The tint pulls towards the part's own colour at half contrast about mid grey, the
        // derived colour its record keeps (0x808080 neutral).
        texture.tintColour = {static_cast<std::uint8_t>(record.look.derivedColour >> 16),
                              static_cast<std::uint8_t>(record.look.derivedColour >> 8),
                              static_cast<std::uint8_t>(record.look.derivedColour)};
    }
    ChainCornerRods(textures, geometry);
}
