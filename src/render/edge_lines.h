#pragma once

// Boundary pixels. Where the visible surface changes inside a pixel's footprint, the point
// sample of the casting pass is replaced by an integral over the footprint: the boundaries
// that pass near the pixel are approximated by straight lines (BuildEdgeCurves in
// edge_curves.h, BuildShadowEdgeCurves in shadow_edge_curves.h), and the pixel is integrated
// along one axis through its centre (IntegrateEdgePixel in edge_pixel.h): the lines cut
// the axis into pieces, an exact ray probe at each piece's midpoint finds the surface seen
// there, each piece is shaded once and weighted by the smooth kernel 0.75 (1 - t^2) over the
// filter radius 0.9 pixel. Its coverage becomes the pixel's alpha.
//
// The outline draw styles (any non-zero style) draw bands of the outline width along the
// boundaries between different surfaces, centred on each crossing.

#include "core/matrix4.h"
#include "core/vec3.h"
#include "render/pixel_word.h"
#include "render/ray_probe.h"
#include "render/span_region.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class SampleShader;

// The kernel's filter radius in pixels.
inline constexpr double EdgeFilterRadius = 0.9;
// A line whose distance from the pixel centre is past this share of the filter radius cuts off
// a sliver of at most 0.73 % of the kernel: without outline bands, the footprint is not cut
// there (the sliver is taken with the piece beside it, under two levels off), which spares a
// piece's probe and shading.
inline constexpr double EdgeSliverShare = 0.9;

// What the pixel pass and the outlines read besides the shade settings.
struct EdgeSettings {
    // Off: no pixel is refined, every pixel is point sampled as cast.
    bool isRefined = false;
    double outlineWidth = 1.0;        // pixels
    std::uint32_t outlineColour = 0;  // 0x00RRGGBB
};

// The kinds of boundary a line follows (EdgeLine::kind, EdgeCrossing::kind).
inline constexpr std::int32_t EdgeKindSurface = 0;
inline constexpr std::int32_t EdgeKindShadow = 1;
// The id of a piece of a pixel's footprint that lies in an outline band (EdgePiece::id).
inline constexpr PixelWord EdgeOutlineBand = 0x80000000u;

// One straight approximation of a boundary near one pixel, in pixels about the pixel centre:
// a x + b y = d, (a, b) a unit normal.
struct EdgeLine {
    double depth = 0.0;     // camera depth of the boundary point nearest the pixel centre
    double distance = 0.0;  // |d|
    double a = 0.0;
    double b = 0.0;
    double d = 0.0;
    std::int32_t count = 0;  // in a pixel's first record: how many records the pixel stored
    std::int32_t kind = 0;   // EdgeKindSurface or EdgeKindShadow
    std::uint32_t surfaceA = 0;
    std::uint32_t surfaceB = 0;
};

// A candidate part as the probes of a footprint read it: its surfaces, or, for a ball, the
// terms of its one surface, or, for a box, its planes sorted for the probe.
struct FootprintPart {
    std::span<const Matrix4W> surfaces;
    BallProbe ball;
    BoxProbe box;
    bool isBall = false;
    bool isBox = false;
};

// One surface of a candidate part with its inverse-depth terms (see above).
struct SurfaceCandidate {
    const Matrix4W* form = nullptr;  // the surface's form, among its space's parts' forms
    PartIndex part = 0;
    std::int32_t surface = 0;
    PixelWord id = 0;
    std::uint16_t group = 0;
    bool isPlane = false;
    // A plane whose inside holds the space's eye (the view's, or the light's in its map): a
    // part's two such faces meet where the part's faces towards the eye hide them.
    bool facesAway = false;
    double q0 = 0.0;
    std::array<double, 3> centre{};  // c
    std::array<double, 6> conic{};   // s: xx, xy, yy, x1, y1, 11, in (X, Y) less about
    // The point the conic's coefficients are about: zero in view space and in the map of a
    // light that keeps its parts about itself; the point the lines are built for in the map of
    // a far light, whose conic holds a small part only so.
    std::array<double, 2> about{};
    // s to second order about the point the lines are built for: value, gradient (x, y) and
    // Hessian (xx, xy, yy); set for quadrics by BuildEdgeCurves.
    std::array<double, 6> expansion{};
    // Bounds of the inverse depths the surface takes over the footprint (both roots of a
    // quadric; empty, low above high, where no ray of the footprint meets it). These and the
    // meet bounds below are set only where the candidate may be paired with another part's: not
    // for a pixel of one part, nor in a light's map for a part whose solid stands apart from
    // every other's.
    double lowestW = 0.0;
    double highestW = 0.0;
    // In a light's map: a bound of the square root InverseDepths takes at any point the meet
    // test of two parts reads (rounding included), and of the magnitude of the linear term's
    // products there.
    double meetRoot = 0.0;
    double linearSize = 0.0;
    // In view space, for a plane: bounds, rounding included, of its linear term c . (X, Y, 1)
    // over the filter's disc about the point the lines are built for.
    double planeLow = 0.0;
    double planeHigh = 0.0;
    // The pixel pass whose terms of form (all but the expansion and the bounds) the candidate
    // holds, EdgePassState::viewTermsPass (neither the view's forms nor a light's change during
    // a pass); 0 for none.
    std::uint64_t termsPass = 0;
};

// One piece of the integration axis: what the probe at its midpoint saw.
struct EdgePiece {
    double lo = 0.0;
    double hi = 0.0;
    PixelWord id = 0;  // 0 background, EdgeOutlineBand an outline band
    double depth = 1e100;
};

// One patch of a footprint integrated along two axes: its weight, the normalised point it is
// probed and tested against the lights at (and shaded at, unless with others of its surface and
// light mask) and what the probe saw there.
struct EdgePatch {
    double weight = 0.0;
    double x = 0.0;
    double y = 0.0;
    EdgePiece piece;
    // Shaded as the pixel's own cell, at the pixel centre with the cell's light mask.
    bool isOwnCell = false;
};

struct EdgeCrossing {
    double t = 0.0;
    double depth = 0.0;
    std::int32_t kind = 0;
};

// The view-space lines of boundary pixels, kept from pass to pass. A pixel's lines are a
// function of its point, the focal length and its candidate parts' surface forms and groups
// alone, so a pixel whose candidates' forms and groups are to the bit what they were when its
// lines were built takes those lines again: in the player's frames, the background's edges
// under a moving part's shadow are integrated again every frame, their lines unchanged. Each
// part's forms and groups are compared once a pass with a copy; the copy's epoch changes
// whenever they differ. Used by BuildEdgeCurvesRemembered (edge_curves.h).
struct ViewLineMemo {
    static constexpr std::size_t MaxParts = 4;
    static constexpr std::size_t MaxLines = 3;
    static constexpr std::int32_t SlotBits = 11;
    struct PartCopy {
        std::vector<Matrix4W> forms;
        std::vector<std::uint16_t> groups;
        std::uint32_t epoch = 0;  // 0: nothing copied yet
        std::uint32_t checkedPass = 0;
    };
    struct Entry {
        std::ptrdiff_t key = -1;  // the pixel's cell index
        std::uint64_t xBits = 0;
        std::uint64_t yBits = 0;
        std::uint64_t focalBits = 0;
        std::uint32_t partCount = 0;
        std::uint32_t lineCount = 0;
        std::array<std::int32_t, MaxParts> parts{};
        std::array<std::uint32_t, MaxParts> epochs{};
        std::array<EdgeLine, MaxLines> lines{};
    };
    // A cell's surface point (CellSurfacePoint) is a function of the cell's id and depth
    // word, the point, the focal length, the depth scale and its part's forms and groups: kept
    // by a hash of them all, the part's epoch standing for its forms and groups. The
    // background's cells under a moving shadow are carried onto the maps at the same points
    // every frame.
    static constexpr std::int32_t PointBits = 12;
    // A cell seen along a point, as the memos key what they keep of it: the point's bits, the
    // focal length's and the depth scale's, the cell's id bits and its depth word.
    struct CellPoint {
        std::uint64_t xBits = 0;
        std::uint64_t yBits = 0;
        std::uint64_t focalBits = 0;
        std::uint64_t depthScaleBits = 0;
        PixelWord id = 0;  // 0: an empty slot
        std::int32_t depth = 0;

        static CellPoint Of(double x, double y, double focal, double depthScale, PixelWord id,
                            std::int32_t depth) {
            return CellPoint{std::bit_cast<std::uint64_t>(x),
                             std::bit_cast<std::uint64_t>(y),
                             std::bit_cast<std::uint64_t>(focal),
                             std::bit_cast<std::uint64_t>(depthScale),
                             id,
                             depth};
        }
        bool operator==(const CellPoint&) const = default;
        // The hash by which it is kept: the point's bits, the id bits and the depth word.
        std::uint64_t Hash() const {
            return xBits * 0x9E3779B97F4A7C15ull ^ yBits * 0xC2B2AE3D27D4EB4Full ^
                   (static_cast<std::uint64_t>(id) << 32 | static_cast<std::uint32_t>(depth)) *
                       0x165667B19E3779F9ull;
        }
    };
    struct SurfacePoint {
        CellPoint key;
        std::uint32_t epoch = 0;
        bool isProbed = false;
        Vec3 p{};
    };
    std::vector<PartCopy> copies;      // by part index
    std::vector<Entry> entries;        // 1 << SlotBits slots, made at the first use
    std::vector<SurfacePoint> points;  // 1 << PointBits slots, made at the first use
    std::uint32_t pass = 0;
};

// What the pixel pass sets at its start for the edge integration it runs, beside the arrays.
struct EdgePassState {
    // The current pass's targets: the shadow tests read the lights' backup A maps (a pass over
    // a backup's cells), and a pixel's layer words lie layerPlaneWords apart.
    bool useBackupMaps = false;
    std::size_t layerPlaneWords = 0;
    // The shader of the current pass's pieces, set while a pass runs (null: each piece is
    // shaded on its own).
    SampleShader* shader = nullptr;
    // The boundary pixels the last pass copied from the kept background picture, with those
    // TakeKeptBoundaryPixels copied for it before it ran (keptBeforePass until it runs).
    std::int32_t keptPixels = 0;
    std::int32_t keptBeforePass = 0;
    // Set while a pass that keeps the background's pixels runs: CellSurfacePoint takes its
    // points from the memo (ViewLineMemo::points).
    bool remembersSurfacePoints = false;
    // The pixel pass's working region (its pass region, grown for outlines) and the scratch
    // of the growing; made by the first pass.
    std::optional<SpanRegion> workingRegion;
    std::optional<SpanRegion> growRegion;
    // A number of its own for each pixel pass while it runs, 0 outside: the parts' forms do not
    // change during a pass, so a view-space candidate left in its slot by an earlier pixel of
    // the pass, for the same form, keeps the terms it took from it. passCount numbers the
    // passes.
    std::uint64_t viewTermsPass = 0;
    std::uint64_t passCount = 0;
    // Set while the shadow lines of a boundary pixel that is integrated whatever lines it takes
    // (a surface boundary's) are built: without outline bands, a shadow line past
    // EdgeSliverShare of the filter radius would cut nothing, so it is not tested, as it is
    // not once another line is kept (the pixel is integrated then too).
    bool isIntegratedAnyway = false;
};

// One seen edge of a part of planes alone in view space (convex_part_edges.h): the line
// n . (X, Y) + offset = 0 (normalised units, n a unit normal) where two of its faces take the same
// inverse depth, and the stretch of it seen, from low to high along (-n.y, n.x).
struct ConvexPartEdge {
    double nx = 0.0;
    double ny = 0.0;
    double offset = 0.0;
    double low = 0.0;
    double high = 0.0;
    std::array<double, 3> centre{};  // the first face's inverse depth is -(centre . (X, Y, 1))
    PixelWord surfaceA = 0;
    PixelWord surfaceB = 0;
    // Where one face turns towards the eye and the other away, the terms in (u, v, 1) of a
    // function of the ray (u, v, 1) above zero only past the edge, where a ray misses the part,
    // and bounds of its products' magnitudes (SilhouetteMisses); isSilhouette false elsewhere.
    bool isSilhouette = false;
    std::array<double, 3> past{};
    std::array<double, 3> pastSize{};
};

// The silhouette edges (indices in ConvexEdgeMemo::edges) of a pixel's one part of planes alone
// that came within its footprint, as AddConvexPartEdges took them for the pixel's point in a
// pass (pass 0: none).
struct PixelSilhouettes {
    std::uint64_t pass = 0;
    PartIndex part = -1;
    double x = 0.0;
    double y = 0.0;
    std::size_t count = 0;
    std::array<std::size_t, 8> edges{};
};

// The seen edges of the parts of planes alone, worked out at a part's first pixel in a pass
// (EdgePassState::viewTermsPass): the forms do not change during a pass. A part of planes alone
// keeps its edges into later passes while its faces and bound stay the same to the bit (a
// still part of a frame drawn again); edges left behind by parts that changed are dropped at a
// pass's start once they are half of all.
struct ConvexEdgeMemo {
    struct PartEdges {
        std::uint64_t pass = 0;
        std::uint64_t generation = 0;  // the memo's generation its edges were found in
        std::size_t first = 0;
        std::size_t count = 0;
        bool isConvex = false;  // a part of planes alone, each with an inverse depth, ungrouped
        // The view depths its bound (an ellipsoid) spans; hasDepths false for another bound.
        bool hasDepths = false;
        double nearZ = 0.0;
        double farZ = 0.0;
        // The pass its masks were made in (0: none), the first pixel row and column they
        // cover, how many of each, and where its row masks start in nearMasks (its column
        // masks follow them).
        std::uint64_t masksPass = 0;
        bool hasMasks = false;  // false for a part whose edges are all tested
        std::int32_t firstRow = 0;
        std::int32_t firstColumn = 0;
        std::uint32_t rowCount = 0;
        std::uint32_t columnCount = 0;
        std::size_t firstMask = 0;
        // What the edges were found from, for a part of planes alone: its faces and bound.
        std::vector<Matrix4W> faces;
        Matrix4W bound;
    };
    std::uint64_t pass = 0;  // the pass the edges belong to
    // Counts the clearings of edges: a part's edges of an earlier generation are gone.
    std::uint64_t generation = 0;
    std::size_t leftBehind = 0;  // edges no part's entry refers to
    std::vector<PartEdges> parts;
    std::vector<ConvexPartEdge> edges;
    // For each pixel row of a part in the current pass, a bit for each of its edges (in order)
    // whose stretch comes within the filter radius of the row's centres in y, and the same for
    // each pixel column in x: an edge left out of a pixel's row or column cannot come within
    // the filter radius of its centre. Made at a part's first pixel in a pass.
    std::vector<std::uint64_t> nearMasks;
};

// A light's parts of planes alone as solids grown by the tolerance the shadow lines' visibility
// test allows (map_part_solids.h): each face n . q <= h, and the grown solid's corners, in the
// light's space about its origin; a ball as the sphere that holds it, grown the same way. Worked
// out at a part's first use in a pass (EdgePassState::viewTermsPass; outside a pass, at each use):
// the forms do not change during a pass.
struct MapPartSolidMemo {
    struct Solid {
        std::uint64_t epoch = 0;
        std::uint32_t firstFace = 0;
        std::uint32_t firstCorner = 0;
        std::uint16_t faceCount = 0;
        std::uint16_t cornerCount = 0;
        bool isSolid = false;  // a bounded part of planes alone, its corners found
        bool isBall = false;   // a part of one ellipsoid, held in the sphere below
        Vec3 centre{};         // the ball's grown sphere (light space about the origin)
        double radius = 0.0;
        // The least depth from the light (light space z) of the grown solid or sphere, less a
        // margin: no probe of the part hits it nearer. -1e300 for a part taken as neither.
        double nearest = -1e300;
        double farthest = 1e300;  // a solid's greatest depth, a margin more (else 1e300)
    };
    struct Light {
        static constexpr std::uint32_t PairBits = 12;
        std::uint64_t pass = 0;
        std::uint64_t epoch = 0;  // the solids' (counts the light's pass changes)
        double scale = 0.0;       // the map's scale the tolerance was taken at
        std::vector<Solid> parts;
        std::vector<std::array<double, 5>> faces;  // (n, |n|, h)
        std::vector<Vec3> corners;
        // Pairs of solids found apart or not, by the pair's parts (lower one high), slot by hash.
        struct Pair {
            std::uint64_t epoch = 0;
            std::uint64_t key = 0;
            bool isApart = false;
        };
        std::vector<Pair> pairs;
    };
    std::vector<Light> lights;
};

// The slots of a pixel's layer sums (made as its patches are shaded, edge_pixel.cpp): the
// base, then one for each of the renderer's sixteen light slots (RenderLightSlotCount).
inline constexpr std::size_t EdgeLayerSlots = 17;

// The room the pixel pass's per-pixel arrays (EdgeScratch's and each unit's own) are given
// at first, so that a drag's step that meets a pixel of a few more lines than any before does
// not make them allocate.
inline constexpr std::size_t PixelArraysRoom = 64;

// What the units of the pixel pass share about the pixel being worked on and the pass it is
// in, kept by the renderer from pixel to pixel and frame to frame; the arrays only grow. Each
// field names the units that read or write it; what one unit alone works with is its own (the
// pixel pass's in PixelPassScratch, the others' beside their code).
struct EdgeScratch {
    // The surfaces a pixel's lines are built from (edge_curves.cpp: a build's first ones; the
    // rest are left from earlier pixels, so that a candidate is not cleared before it is
    // filled). A memo of the pass as well, keyed by pass.viewTermsPass, so it is kept beside
    // pass.
    std::vector<SurfaceCandidate> candidates;
    // The current pixel's lines: built by edge_curves.cpp, shadow_edge_curves.cpp and
    // convex_part_edges.cpp, gathered and kept by pixel_pass.cpp, cut by edge_pixel.cpp and
    // integrate_across.cpp.
    std::vector<EdgeLine> lines;
    // The lines' crossings of the pixel's axis: made by edge_pixel.cpp, read by
    // integrate_across.cpp for its strips' cuts.
    std::vector<EdgeCrossing> crossings;
    // The footprint's weighted patches: cut by edge_pixel.cpp or integrate_across.cpp, shaded by
    // edge_pixel.cpp.
    std::vector<EdgePatch> patches;
    // The outline bands' ends along a line: edge_pixel.cpp's along the axis, integrate_across.cpp's
    // along a strip.
    std::vector<double> bandEnds;
    // The view lines of the cells' surfaces: filled and read by edge_curves.cpp,
    // cell_surface.cpp and remembered_shadow_reach.cpp, through the renderer's const readers
    // too (CellSurfacePoint).
    mutable ViewLineMemo viewLines;
    // The seen edges of the parts of planes alone and the pixel's silhouettes among them: made
    // by convex_part_edges.cpp for edge_curves.cpp, read through SilhouettesOf and
    // MissesPastSilhouette by edge_pixel.cpp and integrate_across.cpp.
    ConvexEdgeMemo convexEdges;
    PixelSilhouettes silhouettes;
    // The grown solids of a light map's parts: filled through map_part_solids.cpp for
    // edge_curves.cpp, read by shadow_edge_curves.cpp.
    MapPartSolidMemo partSolids;
    // The pass: read or written by every unit above and by pixel_pass.cpp.
    EdgePassState pass;
};

// One sub-sample of a recorded edge pixel: the pieces (or patches) of its integration that saw
// one surface shaded with one light mask, merged as they were recorded, in the order the
// first of them came. A footprint integrated along two axes has hundreds of patches, but
// only a few surfaces and masks, so a pixel keeps a few sub-samples.
struct EdgeSubSample {
    // The cell whose present frame word stands for the sub-sample (row x level width +
    // column), EdgeKeepsStoredColour when it keeps its stored colour; bit 31 of a record's
    // first sub-sample skips the record. A record starts with its own pixel's cell.
    std::uint32_t cell = 0;
    PixelWord id = 0;             // the surface seen (0 background, 0x80000000 outline band)
    std::uint32_t lightMask = 0;  // the light mask it was shaded with (lit bits high)
    double weight = 0.0;          // its share of the filter kernel: the pieces' shares summed
    // The sums over its pieces of share x shade (8.8 fixed point) and of share x alpha byte:
    // its stored colour and alpha are these over weight.
    std::array<double, 3> weightedColour{};
    double weightedAlpha = 0.0;
};

inline constexpr std::uint32_t EdgeKeepsStoredColour = 0x40000000u;
inline constexpr std::uint32_t EdgeRecordSkipped = 0x80000000u;

// One integrated pixel of the current level and its sub-samples, with the sums the
// integration made of them (share x shade per channel, 8.8, and share x alpha byte), in the
// order it made them: blending starts from these, so a record whose sub-samples all keep
// their stored colours gives back the pixel as it was integrated, to the last bit.
struct EdgeRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::size_t first = 0;   // index of its first sub-sample
    std::int32_t count = 0;  // how many sub-samples follow
    std::array<double, 3> colourSum{};
    double alphaSum = 0.0;
};

// The edge records of the pixels integrated while recording is on, in integration order.
// Recording is off unless a caller turns it on; the buffers grow as records come and keep
// their capacity when cleared.
struct EdgeRecords {
    bool isRecording = false;
    std::vector<EdgeRecord> records;
    std::vector<EdgeSubSample> subSamples;

    void Clear() {
        records.clear();
        subSamples.clear();
    }
    // Empties the buffers and frees their memory.
    void Release() {
        records = {};
        subSamples = {};
    }
};

// The kernel's integral: W(t) = (0.75 - 0.25 t^2) t for t in [-1, 1], held to +-0.5 outside.
// The weight of [lo, hi] (pixels) is W(hi / 0.9) - W(lo / 0.9). Inline: every piece and strip
// of an integrated pixel takes a weight.
inline double EdgeKernelIntegral(double t) {
    const double c = std::clamp(t, -1.0, 1.0);
    return (0.75 - 0.25 * c * c) * c;
}
inline double EdgeKernelWeight(double lo, double hi) {
    return EdgeKernelIntegral(hi / EdgeFilterRadius) - EdgeKernelIntegral(lo / EdgeFilterRadius);
}

// One straight line of a conic near the pixel centre, a x + b y = d.
struct EdgeLineFit {
    double a = 0.0;
    double b = 0.0;
    double d = 0.0;
};

// False when the conic A x^2 + 2B x y + C y^2 + 2D x + 2E y + G = 0 (pixels about the pixel
// centre) cannot come within radius r of the centre, by a bound of its reach without square
// roots (|D| + |E| is at least the linear terms' length, |A - C| / 2 + |B| at least the
// quadratic block's spread). Most conics of a pixel's pairs pass far from it: this turns them
// away first.
inline bool ConicMayReach(double A, double B, double C, double D, double E, double G, double r) {
    const double bound = 2.0 * r * (std::fabs(D) + std::fabs(E)) +
                         (std::fabs(A + C) / 2.0 + std::fabs(A - C) / 2.0 + std::fabs(B)) * r * r;
    return std::fabs(G) < bound * (1.0 + 1e-9);
}

// Reduces the conic A x^2 + 2B x y + C y^2 + 2D x + 2E y + G = 0 (pixels about the pixel
// centre) to at most two lines within radius r of the centre; returns how many it wrote.
std::int32_t ReduceConicToLines(double A, double B, double C, double D, double E, double G,
                                double r, EdgeLineFit out[2]);

// ReduceConicToLines for a conic that ConicMayReach has let through: the same lines, without
// the bound tried again.
std::int32_t ReduceReachingConicToLines(double A, double B, double C, double D, double E, double G,
                                        double r, EdgeLineFit out[2]);
