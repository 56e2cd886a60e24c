#pragma once

// The groups of state QRender keeps besides its buffers, one type each, so that a pass's use of
// the renderer names the group it reads or writes: the settings the view hands over before a
// render (FrameSettings), what the frame draws (RenderContent), what the casting stages keep
// from frame to frame (CastState), the span regions that bound incremental work
// (RenderRegions) and the shadow maps' sphere with the shadow passes' bookkeeping
// (ShadowState).

#include "core/matrix4.h"
#include "core/vec3.h"
#include "geometry/part_index.h"
#include "render/part_order.h"
#include "render/render_parts.h"
#include "render/shadow_block_parts.h"
#include "render/span_region.h"
#include "render/star_sky.h"
#include "render/surface_texture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class SceneGeometry;

// The fill word of a part whose flat colours are still to be computed.
inline constexpr std::uint32_t FlatColoursPending = 0x80000000u;

// One part's flat-preview colours, 0xAARRGGBB.
struct FlatPartColours {
    std::uint32_t fill = FlatColoursPending;
    std::uint32_t edge = 0;
};

// The slots of FrameSettings::colourWords (0xAARRGGBB): the flat preview's part fill, its
// background (also the second reference colour of the view's fog colour, the fill the first),
// its edges and a selected part's fill; the last slot, white and clear, no pass reads.
inline constexpr std::size_t FrameColourFill = 0;
inline constexpr std::size_t FrameColourBackground = 1;
inline constexpr std::size_t FrameColourEdge = 2;
inline constexpr std::size_t FrameColourSelectedFill = 3;
inline constexpr std::size_t FrameColourSpare = 4;
inline constexpr std::size_t FrameColourSlots = 5;

// What the view sets before a render: the frame's size and reduction level, its projection,
// the depth constants, the colours and how reduced levels expand.
struct FrameSettings {
    std::int32_t renderWidth = 0;
    std::int32_t renderHeight = 0;
    std::int32_t reductionLevel = 0;
    double focalScale = 1.0;
    double viewDistance = 1.0;
    double centreX = 0.0;  // the projection centre in pixels
    double centreY = 0.0;
    double lightMapScale = 1.0;
    double depthConstant = 0.25;  // the camera's nearest depth before overflow
    double lightDepthConstant = 2.5;
    std::uint32_t backgroundColour = 0x0097979F;
    // Indexed by FrameColourFill and the others.
    std::array<std::uint32_t, FrameColourSlots> colourWords{0xFF4F4F6F, 0x0097979F, 0xFFB0B0CA,
                                                            0xFFA8A8B0, 0x00FFFFFF};
    // Reduced levels expand with the nearest filter (2 x 2 copies) when set; else level L
    // expands with the five-tap filter when L >= cubicFromLevel, with the linear one below.
    bool isNearestExpansion = false;
    std::int32_t cubicFromLevel = 1;
};

// What the frame draws: the parts in view space with their colours and textures, the stars,
// and the geometry they came from.
struct RenderContent {
    // The parts in view space.
    RenderParts parts;
    // The parts' flat-preview colours by part index, computed when first drawn; a whole frame
    // and an attribute sync set them pending again.
    std::vector<FlatPartColours> flatColours;
    // The textures of the parts, by part index, and the bump vector the lookup leaves.
    PartTextures partTextures;
    // The scene's stars and their projection into the sky.
    StarSky starSky;
    // The geometry the parts were loaded from and the view they were seen from
    // (LoadRenderParts); null when the parts were set by hand. While bound, RenderFrame takes
    // every part (a whole frame) or the listed parts (an incremental one) from it again, and
    // AllocAuxBuffers reads its part list. It must outlive the renders.
    SceneGeometry* sceneGeometry = nullptr;
    Matrix4W partsViewFromWorld = ToWFirstMatrix(MakeIdentity());
    // The shared surface slot table of the scene geometry: per pixel id (part index + 1) x 32
    // + surface a 16-bit group; equal non-zero groups order coincident hits by id. May be null.
    // Set by hand when no geometry is bound; read through CurrentSlotTable.
    const std::uint16_t* slotTable = nullptr;
    std::size_t slotTableEntries = 0;

    // The slot table as it stands now, with its entry count (none without a table): the bound
    // geometry's own, whose arrays move when it loads parts again (a table kept from the last
    // LoadRenderParts may be gone by a reshade that loads no parts), else the one set by hand.
    struct SlotTableView {
        const std::uint16_t* table = nullptr;
        std::size_t entries = 0;
    };
    SlotTableView CurrentSlotTable() const;
};

// Kept by the casting stages from frame to frame.
struct CastState {
    double workingDepth = 0.25;  // the depth constant as last halved
    double depthScale = 0.0;
    std::int32_t depthShift = 0;
    // The frame's part order and its sort scratch; they grow with the part count and are
    // reused from frame to frame.
    std::vector<PartIndex> partOrder;
    std::vector<PartKeyPair> partSortScratch;
};

// The renderer's span regions (the change, selection, outline and redraw regions and
// scratch), allocated with the renderer; further regions with shadows.
struct RenderRegions {
    SpanRegion changeRegion;
    SpanRegion selectionRegion;
    SpanRegion outlineRegion;
    SpanRegion redrawRegion;
    SpanRegion workRegion;
    SpanRegion scratchRegion;
    SpanList outlineList;
    std::optional<SpanRegion> shadowRegion;
    std::optional<SpanRegion> shadowScratchRegion;
    // With shadows, the pixels an incremental frame integrates again where a moving part's
    // shadow edge crosses them while no light changes: made at the first such frame and kept.
    std::optional<SpanRegion> movedEdgeRegion;
    // With shadows, the same frames' pixels near a light change, and the moving parts' shadow
    // footprints (all lights' and one light's, the latter also of the changed parts): made
    // with the moved edge region and kept.
    std::optional<SpanRegion> shadowReachRegion;
    std::optional<SpanRegion> footprintRegion;
    std::optional<SpanRegion> lightFootprintRegion;
    // With shadows, an incremental frame's: the pixels recorded at the light map cells released
    // for the dependency lists to be recorded again; the pixels whose lit bits changed, with
    // refined pixels grown by those whose footprint a moved shadow edge may cross or have left;
    // those with the pixels shaded anyway, where the moving parts' shadow edges are not
    // looked for; the boundary pixels taken from the kept picture.
    std::optional<SpanRegion> releasedRegion;
    std::optional<SpanRegion> lightChangeRegion;
    std::optional<SpanRegion> handledRegion;
    std::optional<SpanRegion> takenRegion;
    // With the background's light layers, the same frames': the pixels whose light changed
    // that are not shaded again (the resolve's), the refined pixels among them, which are, and
    // those the resolve rebuilds from the layers, whose lit bits changed.
    std::optional<SpanRegion> resolveRegion;
    std::optional<SpanRegion> refinedRegion;
    std::optional<SpanRegion> rebuiltRegion;
    // The pixels an incremental frame shades: the candidate area, narrowed to what changed.
    SpanRegion shadeRegion;

    // The regions made with shadows, to be made and given room together.
    std::array<std::optional<SpanRegion>*, 13> ShadowRegions() {
        return {&shadowRegion,    &shadowScratchRegion,  &movedEdgeRegion, &shadowReachRegion,
                &footprintRegion, &lightFootprintRegion, &releasedRegion,  &lightChangeRegion,
                &handledRegion,   &takenRegion,          &resolveRegion,   &refinedRegion,
                &rebuiltRegion};
    }
};

// The sphere every light's map covers and the shadow passes' bookkeeping (light_map.h,
// shadow_pass.h).
struct ShadowState {
    // The sphere's centre in view space and its radius. Unless isRadiusReady is set, a whole
    // frame sets the radius from the centre's depth, the weight and the horizontal field of
    // view.
    Vec3 centre{};
    double radius = 0.1;
    double radiusWeight = 1.0;
    bool isRadiusReady = false;
    // One byte per pixel of the current level, zero between frames: where the dependency
    // lists name a pixel (sized with the first incremental frame that needs it).
    std::vector<std::uint8_t> pixelMarks;
    // One byte per light map cell of each shadow light, zero between frames: the cells a
    // change of the frame's surfaces makes the shadow test read again (sized on first use).
    std::vector<std::uint8_t> lightCellMarks;
    // Where a recording shadow pass records: 0 at every cell, ShadowCellReleased only at the
    // cells released for the frame (shadow_pass.h).
    std::int32_t recordingTag = 0;
    // The shadow tests' last blocks of the lights' maps and the parts they probe
    // (light_bits_at_point.h), kept while a pass reads them: the shadow pass and the pixel pass
    // forget them as they start, and a cast of a light's map as it starts.
    ShadowTestMemo shadowTests;
};
