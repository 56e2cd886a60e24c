#pragma once

// QRender: the software renderer of implicit quadric parts. One object owns what a frame needs:
// the output target (32-bit 0xAARRGGBB words given from outside), the per-pixel sample buffers,
// the reduced copies of the frame, the parts in view space, the per-light shadow maps, the span
// regions that bound incremental work, and the tables of the integer stages.
//
// Sizing. SetSize allocates every frame-sized buffer for the options, the samples per pixel and
// the light counts in force. Those buffers depend on the counts, so changing the light counts
// or the samples per pixel after SetSize sizes them again (SetLightCounts,
// SetSamplesPerPixel): a light count grown behind the buffers' back would write past the light
// maps and the extra planes. The light maps' side follows the width and the shadow density,
// held to the light-map budget (light_map.h). Every size is computed in size_t and checked; a
// size that does not fit, or an allocation the private heap refuses, makes SetSize report -1,
// and until a later SetSize succeeds nothing renders (BuffersReady is false).
//
// Sample buffers. A SampleCell holds a pixel's PixelWord, its light mask and its depth word.
// Each buffer has a one-cell border (pixel (x, y) is cell (x + 1, y + 1)) so that neighbour
// reads need no bounds tests; with several samples per pixel the planes follow each other.
// Buffer 0 is the working frame; buffers 1 to 3 are the backups of incremental rendering.
//
// Depth words are integers proportional to the inverse depth, larger nearer: a point at view
// depth z has word depthScale x focal / z, so z = focal x depthScale / word.

#include "core/matrix4.h"
#include "core/private_block.h"
#include "core/vec3.h"
#include "render/background_lit_edges.h"
#include "render/backup_sets.h"
#include "render/changed_area.h"
#include "render/drag_picture.h"
#include "render/edge_lines.h"
#include "render/frame_request.h"
#include "render/light_extra_ids.h"
#include "render/part_order.h"
#include "render/pixel_pass_scratch.h"
#include "render/pixel_word.h"
#include "render/remembered_shadow_reach.h"
#include "render/render_interrupt.h"
#include "render/render_parts.h"
#include "render/render_state.h"
#include "render/shade_settings.h"
#include "render/small_parts.h"
#include "render/span_region.h"
#include "render/star_sky.h"
#include "render/surface_texture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The bits of a sample's light mask that say which lights light it.
inline constexpr std::uint32_t LightMaskLitBits = 0xFFFF0000u;

// Light i's bit among a light mask's lit bits, and among the bits that say which lights the
// sample's surface faces.
constexpr std::uint32_t LightMaskLitBit(std::int32_t light) { return 0x80000000u >> light; }
constexpr std::uint32_t LightMaskFacingBit(std::int32_t light) { return 0x8000u >> light; }

// One sample of the frame: 12 bytes.
struct SampleCell {
    PixelWord pixel = 0;          // id and marks; 0 = nothing covers the sample
    std::uint32_t lightMask = 0;  // bit 31 - i: light i lights it; bit 15 - i: light i faces it
    std::int32_t depth = 0;       // depth word; 0 where nothing covers the sample
};
static_assert(sizeof(SampleCell) == 12);

// One cell of a light's id map: 8 bytes.
struct LightMapCell {
    PixelWord id = 0;  // id bits as a pixel word; bit 30 flat, bit 29 more ids, bit 31 empty
    std::int32_t depth = 0;
};
static_assert(sizeof(LightMapCell) == 8);

inline constexpr std::int32_t RenderLightSlotCount = 16;
static_assert(RenderLightSlotCount == BackupLightSlotCount);
inline constexpr std::int32_t RenderSampleBufferCount = 4;
inline constexpr std::int32_t RenderMaxLevel = 4;
inline constexpr std::int32_t RenderReducedBufferCount = 8;
inline constexpr std::int32_t RenderMinSide = 8;
inline constexpr std::int32_t SqrtTableEntries = 2049;
inline constexpr std::int32_t FalloffTablePairs = 257;

// SetSize results.
inline constexpr std::int32_t RenderSizeOk = 0;
inline constexpr std::int32_t RenderSizeNoMemory = -1;
inline constexpr std::int32_t RenderSizeTooSmall = -2;

// Which buffers the view wants besides the frame; set before SetSize.
struct RenderOptions {
    bool shadows = false;             // per-light maps for the shadow lights
    bool edgeLines = false;           // the pixel pass's edge-line buffer
    bool sky = false;                 // the star sky buffer
    bool flatPreview = false;         // flat preview mode: no sky buffer, no shadows or stars
    bool perLightDependents = false;  // per-light lists of the pixels a map cell shades
};

// What the shading passes of a frame (the pixel pass, span shading) read and write: the
// sample cells, the frame with its row stride in words, and the light layers kept beside the
// frame (light_layer_resolve.h: laid out as the frame, each shadow light's plane
// layerPlaneWords further); null where not allocated or not kept.
struct PassBuffers {
    SampleCell* cells = nullptr;
    std::uint32_t* out = nullptr;
    std::size_t stride = 0;
    std::uint32_t* layers = nullptr;
    std::size_t layerPlaneWords = 0;
};

// One reduction level: level 0 is the render size; each deeper level halves the size (plus
// a margin of 4), the focal length and, about (-4, -4), the centre.
struct RenderLevel {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t cellStride = 0;  // width + 2
    double centreX = 0.0;
    double centreY = 0.0;
    double focal = 0.0;
};

// Falloff f(x) = k (1 - x) x^-e, tabulated (BuildLightFalloffTables).
struct LightFalloff {
    double exponent = 0.0;          // e
    double factor = 0.0;            // k
    double tableExponent = -777.0;  // the e and k the table was built for; -777 none
    double tableFactor = -777.0;
    PrivateBlockPtr<float> table;  // 257 pairs (value, slope)
};

// One picture's shadow map of a light and what goes with it: the working map, and each of the
// two backups of incremental frames (AllocAuxBuffers: A is the background the frames restore
// from, B the second set that exists with a scene part list). The sets exchange as a whole.
struct LightMapSet {
    PrivateBlockPtr<LightMapCell> map;       // side x side x samples
    PrivateBlockPtr<std::uint32_t> idPlane;  // several samples: side x side x samples
    // Two samples: the ids met behind a cell's two hits.
    LightExtraIds extraIds;
    // The thin parts marked in the map (MarkSmallPartsInLightMap), by map cell.
    SmallPartChains smallParts;
};

// The dependency lists of a light's map (shadow_pass.h): per map cell the head of a list of
// the pixels whose test read it, the pool the lists take their entries from, the next
// never-used entry of the pool, its capacity in entries, and whether every tested pixel found
// room in it. The pool is made when the first entry is recorded and grows as the lists need
// (ReserveDependentEntries), never past the capacity: most frames list far fewer pixels than
// the map has cells, and a view with nothing in it lists none.
struct LightDependentLists {
    PrivateBlockPtr<std::int32_t> heads;  // side x side
    PrivateBlockPtr<std::int32_t> pool;   // allocated x 3 words, null until an entry is needed
    std::int32_t next = 0;
    std::int32_t free = -1;      // entries given back by released cells, -1 none
    std::int32_t capacity = 0;   // cells + cells / 4
    std::int32_t allocated = 0;  // entries the pool holds, 0..capacity
    bool isComplete = false;
};

// The light's view of its map (SetupLightView, light_map.h): the cube face it looks onto
// (axisCode, as light_map.h numbers them); a view-space point p has light-space coordinates
// lightFromView (p - position) (rows), and a light-space point (x, y, z) in front of the light
// falls on cell floor(scale x / z + u), floor(scale y / z + v). isDefined is false while the
// view is degenerate (the light at the shadow centre); every point is then lit.
struct LightMapView {
    bool isDefined = false;
    std::int32_t axisCode = 0;
    std::array<double, 9> lightFromView{};
    double u = 0.0;
    double v = 0.0;
    double scale = 0.0;
    double depthScale = 0.0;  // map depth word = depthScale / light-space depth
    // The light-space point the light's parts are kept about: near the shadow centre for a far
    // light, zero for one that keeps them about itself (render/light_origin.h).
    Vec3 origin{};
};

// A light as the shading passes read it. The view sets it before a frame
// (QRenderView::PrepareRender); nothing in the renderer writes it but the falloff table
// (BuildLightFalloffTables).
struct RenderLightSource {
    bool isEnabled = false;
    Vec3 position{};  // view space
    // The lighting model's integer colours: colour x intensity x 1024, rounded, lit and in
    // shadow (RenderLightSourceSetColours).
    std::array<std::int32_t, 3> litColour{};
    std::array<std::int32_t, 3> shadowColour{};
    // A light with a range lights nothing at or beyond it and fades by its falloff table.
    bool hasRange = false;
    double range = 0.0;
    LightFalloff falloff;
};

// A shadow light's maps (slots below the shadow light count, with shadows on): what the light
// map and shadow passes write and the shading passes read.
struct LightShadowMaps {
    // The light's view of the map and every part in the light's space, by part index as in
    // the renderer's content (SetupLightView, TransformPartsToLight).
    LightMapView view;
    RenderParts parts;
    // The working map and the two backup sets' (the id plane backups exist with several
    // samples), and a scratch block allocated with several samples (256 entries).
    LightMapSet working;
    LightMapSet backupA;
    LightMapSet backupB;
    PrivateBlockPtr<std::int32_t> idPlaneWork;
    // Map cells (rows and columns): where the working map may differ from backup A (restored
    // before the next cast, saved by SaveRegionBuffers), and those the frame works on (the
    // footprint its cast drew, then the cells whose dependency lists it records again).
    std::optional<SpanRegion> changeCells;
    std::optional<SpanRegion> workCells;
    // The cells whose thin parts' marks an incremental frame changed: made at the first such
    // frame and kept, so that the frames after it allocate nothing for them.
    std::optional<SpanRegion> marksChangedCells;
    // The working map's small-part chains as they were before it was marked again
    // (RemarkLightSmallParts), kept with their room so that the marking allocates nothing
    // once the chains have grown to their size.
    SmallPartChains formerSmallParts;
    // By part index, 1 where the part was chained for its size (IsChainedBetweenCellCentres)
    // when a one-sample cast last drew it: such a cast keeps the ids that lose to those parts
    // at a cell, or that they displace, among the cell's further ids.
    std::vector<std::uint8_t> partsBetweenCentres;
    // The working map's dependency lists, and the second backup set's, laid out alike: copied
    // from the working ones by AllocAuxBuffers and exchanged with them as the sets exchange
    // roles.
    LightDependentLists dependentLists;
    LightDependentLists dependentsBackupB;
};

// What a sizing that held the light maps to the light-map budget (light_map.h) cut, until it is
// told (TakeLightMapBudgetNotice): the frame's width and the density asked, the side that
// density gives and the side cast instead, for so many shadow lights. A renderer tells it once.
struct LightMapBudgetCut {
    bool isCut = false;
    bool isTold = false;
    std::int32_t width = 0;
    double density = 0.0;
    std::int32_t askedSide = 0;
    std::int32_t heldSide = 0;
    std::int32_t shadowLights = 0;
};

// One light slot: the light as the shading reads it, and its shadow maps.
struct RenderLightSlot {
    RenderLightSource source;
    LightShadowMaps shadow;
};

// The chains of the parts too thin for the pixel grid, by sample cell (small_parts.h): those
// the working cells and the first backup set's cells read (the whole frame's, kept, and the
// incremental frames' after them), and those of the second set's cells, which exchange places
// with them as the sets exchange roles.
struct RenderSmallPartChains {
    SmallPartChains frame;
    SmallPartChains backupB;
};

// What a drag keeps of the working picture between its steps (drag_picture.h).
struct RenderDragState {
    // The eye distances of the working picture; dropped by SetSize and by every frame render.
    EyeDistances eyeDistances;
    // The integrated edge pixels' records, while a drag asks for them.
    EdgeRecords edgeRecords;
    // The integrated edge pixels' patches, while a background layer's drag asks for them.
    LayerEdgeRecords layerEdges;
    // The frame and selection words kept beside the working picture, and their flag.
    DragKeptPictures keptPictures;
};

class SceneGeometry;

// The picture QRender::Reshade shades again.
enum class ReshadeTarget {
    // The working picture (and the light layers when they are of it); the full frame is
    // rebuilt from the level.
    WorkingPicture,
    // The first backup set (sample buffer 1 into the backup frame words, and the layers when
    // they are of the backups; nothing without backups), so that incremental frames restore
    // the new colours.
    FirstBackupSet,
    // The working picture with its light layers, whatever the layers held.
    WorkingPictureAndLayers,
    // The working picture where only a background layer (the fog or the sky) changed since
    // the frame: the lights are those it was drawn with, so the cells' light masks stand, and
    // the light layers are left, marked as no longer describing the picture (for a drag's
    // steps, whose end draws the view whole again).
    LayerChange,
};

class QRender {
public:
    // A renderer with the defaults of an unsized view: no buffers yet (BuffersReady false),
    // one sample per pixel, one light, one shadow light, focal scale and light-map scale 1,
    // depth constants 0.25 and 2.5, the poll mask -1. Allocates its span regions and the
    // square-root table; throws KVOutOfMemoryException.
    QRender();
    virtual ~QRender();

    QRender(const QRender&) = delete;
    QRender& operator=(const QRender&) = delete;

    // Progress hook of the long passes (current of from..to, stage); 0 continues. A derived
    // view may throw to abort.
    virtual std::int32_t ReportProgress(std::int32_t current, std::int32_t from, std::int32_t to,
                                        std::int32_t stage);

    // Points the renderer at target (width x height words, rows stride words apart; may be
    // null, then nothing writes to it) and allocates the buffers. The render size becomes the
    // full size. Returns RenderSizeTooSmall (-2, nothing changed) when a side is below 8 or
    // the stride below the width, RenderSizeNoMemory (-1) when a size does not fit or the heap
    // refuses (the buffers made before stay, the failed one is null, nothing renders until a
    // later SetSize succeeds), else 0. wantExtraPlanes asks for the planes of the light layers.
    virtual std::int32_t SetSize(std::uint32_t* target, std::int32_t width, std::int32_t height,
                                 std::int32_t stride, bool wantExtraPlanes);

    // Renders one frame into the output. A whole frame (the parts reloaded from the scene
    // geometry first when one is bound, see LoadRenderParts) draws every part. An incremental
    // frame over the backups of AllocAuxBuffers, which must hold the picture without the moving
    // parts: only where those parts were drawn last (the change region) or are now (their
    // footprint) is restored and drawn again, and the change region becomes their new
    // footprint; a changed list bounds the frame with its parts' footprint instead. A
    // complement render does not draw the frame: the background backup (the second set when a
    // scene part list made one) is drawn again inside the footprint of the changed parts with
    // every part except the moving ones (a part that starts moving leaves the background, one
    // that stops joins it), and that footprint joins the change region.
    // With shadows (shadow_pass.h) the frames carry the parts' shadows too: an incremental
    // frame also restores and tests again the pixels whose shadows the parts may have moved,
    // and those whose light changed join the change region; a complement render also does so
    // in the backup and adds them to the change region, or, with a second backup set, in that
    // set with its light maps (the change region stays). Frames always follow the shadows; an
    // incremental frame given a changed list, or ShadowRetest::Forced, also tests where the
    // changed parts' shadows may fall (ProjectShadowFootprint) and records the dependency
    // lists again where it changes them, so that they describe its picture
    // (SaveRegionBuffers hands them to the backups with it). Without sized buffers, or with a
    // render size that does not fit or is below 8, nothing is drawn; an incremental frame
    // without backups, or without a moving list, renders the whole frame instead; a complement
    // render without backups does nothing, and one without a changed list is an incremental
    // frame. UserAbortRender from the row polls passes through, leaving the frame part drawn.
    virtual void RenderFrame(const FrameRequest& request);

    // Keeps the frame just rendered as the background of incremental frames, for the frame's
    // size, level, focal length, centre and view, its lights (counts, positions and colours)
    // and shadow sphere (a frame seen or lit otherwise renders whole and drops the backups
    // until they are made again): allocates the backups that are missing
    // and copies the frame words, the sample cells (with their border) and the light maps
    // into them. With a scene part list (the bound geometry's renderList) a second set is
    // made and the first is drawn again without the visible listed parts; the list is
    // detached for that render and put back whatever happens. Returns 0, or -1 when the
    // buffers are not sized or the heap refuses a buffer (the backups are then not ready, and
    // incremental frames render the whole frame). UserAbortRender from that render passes
    // through, the backups not ready.
    std::int32_t AllocAuxBuffers();

    // AllocAuxBuffers for a caller that may never draw an incremental frame: the frame just
    // rendered is kept as the background at once (the backups are ready, for this view and
    // these lights), but the backups of the first set are allocated and copied only when
    // first needed: before anything writes the working buffers (MarkTargetChanged, every
    // frame render, Reshade, the copies between the sets, HalveDepthScale) or reads the
    // backups (AuxBuffersReady). Until then the working buffers hold what the copy would,
    // so a view that draws only whole frames never holds them. A heap refusal at the copy
    // leaves the backups not ready, as AllocAuxBuffers' refusal does. With a scene part list
    // this is AllocAuxBuffers. Returns 0, or -1 when the buffers are not sized (or, with a
    // scene part list, as AllocAuxBuffers).
    std::int32_t RequestAuxBuffers();

    // Makes the backups RequestAuxBuffers left to be made, if any and they are still ready;
    // a heap refusal marks them not ready. Callers that write the working buffers outside
    // the renderer's own entries call it (or MarkTargetChanged) first.
    void MakePendingBackups() {
        if (pendingBackups.isPending) CopyPendingBackups();
    }

    // Forgets the backups RequestAuxBuffers left to be made, which are then not ready; backups
    // already made stay. For a caller about to draw a whole frame and keep it in their place.
    void DropPendingBackups() {
        if (!pendingBackups.isPending) return;
        pendingBackups.isPending = false;
        backups.MarkNotReady();
    }

    // True when AllocAuxBuffers or RequestAuxBuffers made the backups for the buffers of the
    // last SetSize (the backups RequestAuxBuffers left are made first).
    bool AuxBuffersReady() {
        MakePendingBackups();
        return backups.IsReady();
    }

    // Copies the frame words of the region's pixels (the current level's, rows and columns
    // held to the level). Mode 0: first backup set to the output; 1: output to the first set;
    // 2: first set to companion A; 3 and any odd mode above: companion B to the first set;
    // other even modes: first set to companion B. Missing buffers copy nothing.
    void CopyPixelsInRegion(const SpanRegion& region, std::int32_t mode);

    // Copies the sample cells of the region's pixels (cell (x + 1, y + 1) for pixel (x, y);
    // the one-cell border is reached by x or y = -1 and the level's width or height), every
    // sample plane. Mode 0: buffer 1 to 0; 1: 0 to 1; 2: 1 to 2; 3: 2 to 1; 4 and 6: 1 to 3;
    // 5: 3 to 1; 7: 3 to 2. Missing buffers copy nothing.
    void CopySamplesInRegion(std::int32_t mode, const SpanRegion& region);

    // Copies light's map cells of the region (map rows and columns). flags bit 0 set: from
    // the working map (bit 1 clear) or backup B (bit 1 set) to backup A; clear: from backup A
    // to the working map (bit 1 clear) or backup B (bit 1 set). With several samples the
    // second sample's cells and the id planes go too. Missing maps copy nothing.
    void CopyLightBuffersInRegion(std::int32_t light, const SpanRegion& region, std::int32_t flags);

    // Saves what the working buffers hold into the first backup set: the frame words under
    // the change region, the sample cells under the selection region and, with shadows, each
    // light's map cells under that light's change cells.
    void SaveRegionBuffers();

    // Empties the change region, the redraw region and the work region: the working buffers
    // are taken to equal the backups everywhere.
    void ResetRegions();

    // Sets the light count (0..16) and the shadow light count (0..the light count), clamping
    // both. When the buffers are sized and the counts grow past what they were sized for,
    // they are sized again; returns SetSize's result then, else 0.
    std::int32_t SetLightCounts(std::int32_t lights, std::int32_t shadowLights);

    // Sets the samples per pixel (1 or 2, clamped) and sizes the buffers again when they are
    // sized and the count changed; returns SetSize's result then, else 0.
    std::int32_t SetSamplesPerPixel(std::int32_t samples);

    // Sets the edge-line option (the edge index map that outlines share their lines through)
    // and sizes the buffers again when they are sized and the option changed; returns
    // SetSize's result then, else 0.
    std::int32_t SetEdgeLineOption(bool on);

    // Sets the sky option and, when the buffers are sized and the sky buffer is wanted but
    // missing, makes it alone (the other buffers keep their contents); returns 0, or
    // RenderSizeNoMemory when the buffer cannot be made.
    std::int32_t SetSkyOption(bool on);

    std::int32_t LightCount() const { return lightCount; }
    std::int32_t ShadowLightCount() const { return shadowLightCount; }
    std::int32_t SamplesPerPixel() const { return samplesPerPixel; }

    // True when the last SetSize allocated everything.
    bool BuffersReady() const { return buffersReady; }
    std::int32_t AllocatedWidth() const { return allocatedWidth; }
    std::int32_t AllocatedHeight() const { return allocatedHeight; }
    std::uint32_t* Target() const { return target; }
    std::int32_t TargetStride() const { return targetStride; }

    // The pixels of the target that may have been written since the last take, then none:
    // an incremental frame adds the rows it drew again, each with the stretch of columns
    // between its leftmost and rightmost pixel drawn; every other write this renderer makes
    // or is told of (MarkTargetChanged) makes it every row whole, as it is before the first
    // take. The area's stretches are the renderer's own: they hold until its next frame.
    ChangedArea TakeChangedArea();
    // Takes every pixel of the target as written: for writers outside the frame renders.
    // The backups RequestAuxBuffers left are made first, before the target changes.
    void MarkTargetChanged() {
        MakePendingBackups();
        changedRows = AllRows;
        areChangedColumnsKnown = false;
    }

    // Rebuilds the falloff tables of the enabled lights below the light count whose exponent
    // or factor changed, and frees the tables of the others. Throws KVOutOfMemoryException.
    void BuildLightFalloffTables();

    // Sets the shading's colour matrix to that of brightness, contrast, saturation and hue
    // angle (colour_matrix.h) and returns its offset. The matrix shades only while
    // shade.isColourMatrixOn is set.
    std::int32_t BuildColourMatrix(double brightness, double contrast, double saturation,
                                   double hueAngle);

    // Shades the pixels of region (current level pixels) again from the cells the last cast
    // left, without casting: when lights, colours, textures or selected bytes changed but
    // nothing moved. In the flat preview mode straight from the ids (QuickShadeRegion), else
    // as the frame render shades (with the pixel pass on, region grows by the pixels whose
    // integration reads it and they are refined again), the cells' light masks first taken to
    // the lights as they stand (a shadow light's lit bits stay as the last shadow pass left
    // them; LayerChange keeps them). ReshadeTarget says which picture is shaded. Without
    // refinesAgain the pixels the last pixel pass refined are left as they stand (for a caller that
    // sums them again itself, LayerEdgeRecords). Throws KVOutOfMemoryException.
    void Reshade(SpanRegion& region, ReshadeTarget picture = ReshadeTarget::WorkingPicture,
                 bool refinesAgain = true);

    // Fills the level table from the render size, the reduction level (held to 0..4), the
    // focal length (focal scale x 1000 / view distance) and the centre.
    void BuildLevelTable();
    const RenderLevel& Level() const {
        return levels[static_cast<std::size_t>(frameSettings.reductionLevel)];
    }
    const RenderLevel& Level(std::int32_t level) const {
        return levels[static_cast<std::size_t>(level)];
    }

    // Sets the working depth constant and the depth scale: with e the base-2 exponent of
    // depth / focal, the scale is 2^(e + 31) and the shift e + 16.
    void SetDepthScale(double depth, double focal);

    // After a depth overflow: halves the working depth constant (and so the depth scale, for
    // the current level's focal length) and every depth word of the sample buffers.
    void HalveDepthScale();

    // The PixelWord of the sample under screen pixel (x, y) of sample buffer 0, 1 or 2, or 0
    // when the pixel lies outside the render size or the buffer is not allocated. Writes, for
    // the outputs that are not null: the light mask; the view depth (infinity where nothing
    // covers the sample); the normal of the surface seen there (its gradient, turned to face
    // the eye; untouched where nothing covers it).
    std::uint32_t QueryPixel(std::int32_t x, std::int32_t y, std::uint32_t* lightMask,
                             double* depth, std::int32_t buffer, Vec3* normal) const;

    // Plane 0 of sample buffer 0..3 (null when not allocated); the planes of several samples
    // follow at PlaneCells() apart.
    SampleCell* SampleBuffer(std::int32_t buffer) const;
    std::size_t PlaneCells() const { return planeCells; }
    // The reduced frame of level 1..4 (null at level 0: the target), LevelWidth words a row.
    // The reduced and half-expanded frames are made, zeroed, when one of them is first asked
    // for after sizing, so a view kept at the full size never holds them. Throws
    // KVOutOfMemoryException.
    std::uint32_t* ReducedFrame(std::int32_t level) const;
    // The half-expanded frame between level + 1 and level (0..3): level + 1's columns doubled
    // into level's rows, Level(level + 1).width words a row; null when not allocated.
    std::uint32_t* IntermediateFrame(std::int32_t level) const;
    std::uint32_t* ExtraPlanes() const { return extraPlanes.get(); }
    // What a pass shades with the alternate-buffer flag clear: the working sample buffer and
    // the current level's output; set: the second sample buffer (the first backup) and the
    // backup's frame words (the first extra plane), where the frames drawn over the backups
    // go.
    PassBuffers PassBuffersFor(bool alternate) const;
    // The sky buffer (options.sky without the flat preview): one star chain head per pixel of
    // the allocated size; null when not allocated.
    std::int32_t* SkyBuffer() const { return skyBuffer.get(); }
    // The edge index map (options.edgeLines): one entry per sample cell, -1 between pixel
    // passes; null when not allocated.
    std::int32_t* EdgeIndexMap() const { return edgeLineCells.get(); }
    // Words of the extra planes: extraPlaneCount planes of height x stride, 0 without.
    std::size_t ExtraPlanesWords() const {
        return extraPlanes ? extraPlaneWords * static_cast<std::size_t>(extraPlaneCount) : 0;
    }
    // The light layers (light_layer_resolve.h), kept in the extra planes when SetSize was
    // asked for them and shadows are active: plane 1 holds each pixel's base word (laid out
    // as the current level's output) and plane 2 + i shadow light i's word, so the layer
    // words of light i lie LayerPlaneWords() x (i + 1) past the base. Null otherwise.
    std::uint32_t* LayerPlanes() const;
    std::size_t LayerPlaneWords() const { return extraPlaneWords; }
    std::int32_t LightMapSide() const { return lightMapSide; }
    const RenderLightSlot& LightSlot(std::int32_t i) const {
        return lightSlots[static_cast<std::size_t>(i)];
    }
    RenderLightSlot& LightSlot(std::int32_t i) { return lightSlots[static_cast<std::size_t>(i)]; }

    // The square-root table: entry i = sqrt(i x 2^20) x 32768, rounded. One table, filled
    // once, serves every renderer of the process.
    const std::int32_t* SqrtTable() const { return sqrtTable; }

    // ---- Set by the view before a render ----
    // Which buffers the view wants besides the frame; set before SetSize.
    RenderOptions options;
    FrameSettings frameSettings;
    // The background, depth cue, fog and lighting-model switches of the shading stage.
    ShadeSettings shade;
    // The pixel pass's switch and the outlines' width and colour (edge_lines.h), and its arrays.
    EdgeSettings edges;
    EdgeScratch edgeScratch;
    PixelPassScratch pixelPassScratch;
    // The shader of the pixel pass's pieces: made at the first pass, set up again at each.
    std::unique_ptr<SampleShader> pixelPassShader;
    RenderPollState poll;
    RenderContent content;

    // ---- Kept from frame to frame ----
    CastState castState;
    RenderRegions regions;
    ShadowState shadowState;
    // The thin parts' chains by sample cell (small_parts.h).
    RenderSmallPartChains smallPartChains;
    // What the side data describe of the working picture: the dependency lists are set by a
    // whole frame and cleared by an incremental one; the light layers are written by a whole
    // frame. AllocAuxBuffers hands both to the first backup set (backups).
    PictureValidity workingPicture;
    // The backup sets' readiness, the view they were made for and what their side data
    // describe; AllocAuxBuffers makes them ready and a frame seen or lit otherwise drops them.
    BackupSets backups;
    // The first backup set's lit edges, read as incremental frames ask for them; whatever
    // writes or exchanges that set's cells forgets them.
    BackgroundLitEdges backgroundLitEdges;
    // The light map cells the background's boundary pixels may read, by cell and by pixel
    // with its axis neighbours, kept from pass to pass by the passes that keep the
    // background's pixels (filled by their const readers).
    mutable ShadowReachTable shadowReaches;
    mutable PixelReachTable pixelReaches;
    // What a drag keeps beside the working picture; only drag_picture.h and the drag redraw
    // cache use it.
    RenderDragState drag;
    // Set by a sizing that cast the light maps coarser than frameSettings.lightMapScale asks,
    // to hold them to the light-map budget.
    LightMapBudgetCut lightMapBudget;

private:
    // Incremental frames (q_render_frame.cpp).
    void RenderIncremental(const std::int32_t* partList, const std::int32_t* changed,
                           ShadowRetest retest);
    // The steps of an incremental frame, in order, and what they hand on to each other
    // (defined with them). Each throws KVOutOfMemoryException, and the pixel pass's and the
    // cast's UserAbortRender passes through.
    struct IncrementalFrame;
    // The work region, which becomes the change region at once: the change region with the
    // listed parts' footprint and, with shadows, the pixels whose shadows they may change.
    void GatherIncrementalWork(IncrementalFrame& frame);
    // Restores the work region's sample cells and casts the listed parts over them, again
    // after a depth overflow; returns the cast's result.
    std::int32_t CastIncrementalWork(IncrementalFrame& frame);
    // Draws the cast work region with the steps below and keeps the frame's change region.
    void ShadeIncrementalFrame(IncrementalFrame& frame);
    // Restores the work region's frame words, marks the thin parts again and tests the
    // shadows there, recording the dependency lists again where the frame asks for it.
    void RestoreAndTestWork(IncrementalFrame& frame);
    // Whether the light changes are rebuilt from the layers, and the shade region.
    void ChooseIncrementalShadeRegion(IncrementalFrame& frame);
    // With shadows: the pixels whose light changed and, with refined pixels, the moved
    // shadow edges, with the background's boundary pixels among them taken where kept.
    void CollectIncrementalLightChanges(IncrementalFrame& frame);
    // Sorts those into the shade region and the resolve's region.
    void SortIncrementalLightChanges(const IncrementalFrame& frame);
    // Rebuilds the pixels of the resolve's region whose lit bits changed from the layers.
    void ResolveIncrementalLightChanges(const IncrementalFrame& frame);
    // Widens the changed stretches by the regions drawn, where the frame gathers them.
    void NoteIncrementalColumns(const IncrementalFrame& frame);
    // intoFirstSet draws the first backup set even when a second one exists.
    void RenderComplement(const std::int32_t* partList, const std::int32_t* changed,
                          bool intoFirstSet = false);
    // A complement render into the first backup set; isWorkingSet clear when the sets
    // exchanged roles for the second one (the working picture, the change region and the
    // dependency lists then stay as they are). False when the eye lies inside a part of the
    // background: the set is then black (its frame words 0xFF000000 and its light layers
    // rebuilding them so), the working output as it was.
    bool DrawBackgroundSet(const std::int32_t* partList, const std::int32_t* changed,
                           bool isWorkingSet);
    // The shadow pass of the set a complement render draws (the second set while the sets
    // stand exchanged): the pixels it drew again and those its dependency lists name at the
    // cells cast again and at the cells the redrawn pixels read before and now, or every
    // pixel when the lists cannot tell, are tested against its maps; the lists are released
    // at those cells first and recorded again there.
    void TestBackgroundSetShadows();
    // Exchanges the first and the second backup sets (sample cells, frame words, light maps,
    // thin-part chains).
    void SwapBackupSets();
    // Widens the changed stretches of the target's rows by those of region (level 0 pixels)
    // and returns the band of the rows it reached.
    RowBand AddChangedColumns(const SpanRegion& region);
    // Copies the second backup set into the first where a complement render drew it again
    // (everywhere, with isBlack: the eye inside a part of the background turned it black).
    void TakeSecondSetIntoFirst(bool isBlack);
    // After the copy: the pixels of dependents (those recorded at the first set's released
    // cells) and the pixels taken are tested against the first set's maps and recorded again;
    // those whose light changed are shaded again in the first set and join the change region.
    void RetestFirstSetShadows(SpanRegion& dependents);
    // Gives the first set's cells of region copies of the second set's thin-part chains there,
    // kept as the whole frame's, so the cells copied from the second set read their own parts.
    void TakeSecondSetsThinPartChains(const SpanRegion& region);
    void ReloadListedParts(const std::int32_t* list);
    // The frame's size, level, focal length, centre and view as they stand.
    BackupView CurrentBackupView() const;
    // Allocates the missing backups; throws KVOutOfMemoryException.
    void AllocateBackups(bool withSecondSet);
    // Settles what keeping a background settles besides its copies: the regions are reset
    // and the backups (the second set too, with withSecondSet) describe the working picture,
    // ready for this view and these lights.
    void MarkBackupsAgree(bool withSecondSet);
    // Allocates the first backup set and copies into it what RequestAuxBuffers kept
    // (pendingBackups), then forgets the request; a heap refusal marks the backups not ready.
    void CopyPendingBackups();
    // Allocates every buffer for the stored size; returns 0 or -1.
    std::int32_t AllocateBuffers();
    void FreeFrameBuffers();
    // Makes the reduced frames of the sized buffers when they are missing.
    void AllocateReducedFrames() const;
    // An incremental frame's moving parts by part index, non-zero for each listed part: what
    // the kept boundary pixels' test reads (KeptBoundaries::isMoving). Kept from frame to frame
    // so that a frame reuses its room.
    std::vector<std::uint8_t> movingParts;

    std::uint32_t* target = nullptr;
    // What TakeChangedArea answers next: the rows, and when known the stretch of each row
    // of the target (changedColumns[y]).
    RowBand changedRows = AllRows;
    bool areChangedColumnsKnown = false;
    std::vector<ColumnStretch> changedColumns;
    std::int32_t allocatedWidth = 0;
    std::int32_t allocatedHeight = 0;
    std::int32_t targetStride = 0;
    bool extraPlanesWanted = false;
    bool buffersReady = false;

    std::int32_t samplesPerPixel = 1;
    std::int32_t lightCount = 1;
    std::int32_t shadowLightCount = 1;
    // What the buffers were sized for.
    std::int32_t sizedSamples = 0;
    std::int32_t sizedShadowLights = 0;

    std::size_t planeCells = 0;  // (width + 2) x (height + 2)
    std::array<PrivateBlockPtr<SampleCell>, RenderSampleBufferCount> sampleBuffers;
    PrivateBlockPtr<std::int32_t> sampleWork;  // several samples: 256 entries
    // Made on first use (ReducedFrame, IntermediateFrame), hence mutable.
    mutable std::array<PrivateBlockPtr<std::uint32_t>, RenderReducedBufferCount> reducedFrames;
    std::array<std::int32_t, RenderReducedBufferCount + 1> reducedWidths{};
    std::array<std::int32_t, RenderReducedBufferCount + 1> reducedHeights{};
    PrivateBlockPtr<std::int32_t> edgeLineCells;    // one per cell, -1
    PrivateBlockPtr<std::int32_t> edgeLineEntries;  // 100 entries
    PrivateBlockPtr<std::int32_t> skyBuffer;        // width x height
    PrivateBlockPtr<std::uint8_t> tileData;         // several samples: 256 bytes per band
    PrivateBlockPtr<std::uint32_t> extraPlanes;     // extraPlaneCount x height x stride
    std::size_t extraPlaneWords = 0;                // height x stride
    std::int32_t extraPlaneCount = 0;  // shadow lights + 2 from SetSize, else 1 from the backups
    PrivateBlockPtr<std::uint32_t> companionA;  // the third copy of the frame words
    PrivateBlockPtr<std::uint32_t> companionB;  // the second backup set's frame words
    std::vector<std::int32_t> visibleList;      // count-prefixed, the visible parts of a list
    // What RequestAuxBuffers kept for the copy it left: the level the frame was rendered at
    // and its output, since the level table and the level may change before the copy.
    struct PendingBackups {
        bool isPending = false;
        RenderLevel level;
        std::uint32_t* out = nullptr;  // the target or the level's reduced frame
        std::size_t stride = 0;        // of out, in words
        bool withLayers = false;       // options.shadows: the layer planes go with plane 0
    };
    PendingBackups pendingBackups;
    std::int32_t lightMapSide = 4;
    std::array<RenderLightSlot, RenderLightSlotCount> lightSlots;
    std::array<RenderLevel, RenderMaxLevel + 1> levels{};
    const std::int32_t* sqrtTable = nullptr;
};

// Fills the 257 (value, slope) pairs of the falloff f(x) = k (1 - x) x^-e, each value held to
// at most 8 (NaN gives 8): 16 samples an octave from 2^-16 to 1, found by the float bits of x.
void FillLightFalloffTable(double exponent, double factor, float* pairs);

// Fills the 2049 entries of the square-root table.
void FillSqrtTable(std::int32_t* table);

// The fixed-point square root of value under shift: sqrt(value) x 2^(15 - shift) to within the
// table's interpolation, for the value normalised by fours; 0 for a value below 1.
std::int32_t FixedSqrt(std::int32_t value, std::int32_t shift, const std::int32_t* table);
