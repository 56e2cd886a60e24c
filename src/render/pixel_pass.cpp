#include "render/pixel_pass.h"

#include "core/private_heap.h"
#include "render/cell_surface.h"
#include "render/edge_curves.h"
#include "render/edge_lines.h"
#include "render/edge_pixel.h"
#include "render/footprint_region.h"
#include "render/light_map.h"
#include "render/region_tiles.h"
#include "render/remembered_shadow_reach.h"
#include "render/render_interrupt.h"
#include "render/shadow_edge_curves.h"
#include "render/small_parts.h"
#include "render/span_shade.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// Outline widths up to this share lines with the four axis neighbours, wider ones with all
// eight: a band of this width about a line through a diagonal neighbour's footprint edge
// cannot reach the pixel's footprint.
const double FourNeighbourWidth = 2.0 * (std::sqrt(2.0) - 0.9);

// The steps to a pixel's neighbours: the four along the axes, then the four diagonal ones.
constexpr std::int32_t NeighbourSteps[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                               {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// Visits the region's runs within the frame row by row, as visit(x0, x1, y) for the pixels x0
// to x1 - 1 of row y (none when x1 <= x0), polling for the user after each row when a poll state
// is given.
template <typename Visit>
void ForEachRun(const SpanRegion& region, std::int32_t width, std::int32_t height,
                RenderPollState* poll, Visit visit) {
    if (region.HasNoRows()) return;
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), height);
    for (std::int32_t y = top; y < bottom; ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            visit(std::max<std::int32_t>(t[0], 0), std::min<std::int32_t>(t[1], width), y);
        }
        if (poll != nullptr) RenderPollAfterRow(*poll, y);
    }
}

// Visits the region's pixels within the frame row by row, as ForEachRun.
template <typename Visit>
void ForEachPixel(const SpanRegion& region, std::int32_t width, std::int32_t height,
                  RenderPollState* poll, Visit visit) {
    ForEachRun(region, width, height, poll, [&](std::int32_t x0, std::int32_t x1, std::int32_t y) {
        for (std::int32_t x = x0; x < x1; ++x) visit(x, y);
    });
}

// Visits the region's pixels within the frame tile by tile (ForEachRunByTiles), as visit(x, y,
// cell index) of a buffer of cell stride w: runs of four cells go through fourBits(cell index of
// the first), which answers which of them to visit as bits (bit k for the cell k to the right),
// the rest one by one through one(x, y, cell index), which tests a cell and visits it.
template <typename FourBits, typename Visit, typename One>
void ForEachCellByFours(const SpanRegion& region, const RenderLevel& level, RenderPollState* poll,
                        const FourBits& fourBits, const Visit& visit, const One& one) {
    const std::ptrdiff_t w = level.cellStride;
    ForEachRunByTiles(region, level.width, level.height, poll,
                      [&](std::int32_t x0, std::int32_t x1, std::int32_t y) {
                          const std::ptrdiff_t rowAt = static_cast<std::ptrdiff_t>(y + 1) * w + 1;
                          std::int32_t x = x0;
                          for (; x + 4 <= x1; x += 4) {
                              for (unsigned bits = fourBits(rowAt + x); bits != 0;
                                   bits &= bits - 1) {
                                  const std::int32_t k = std::countr_zero(bits);
                                  visit(x + k, y, rowAt + x + k);
                              }
                          }
                          for (; x < x1; ++x) one(x, y, rowAt + x);
                      });
}

// Tells whether pixels lie in a region, for pixels asked about row by row with x growing
// along each row. A null region holds no pixel.
class RegionCursor {
public:
    explicit RegionCursor(const SpanRegion* r) : region(r) {}
    bool Contains(std::int32_t x, std::int32_t y) {
        if (region == nullptr || region->HasNoRows()) return false;
        if (y != row) {
            row = y;
            run = y >= region->Top() && y < region->Bottom() ? region->Row(y) : nullptr;
        }
        if (run == nullptr) return false;
        while (run[0] != SpanRowEnd && run[1] <= x) run += 2;
        return run[0] != SpanRowEnd && run[0] <= x;
    }

private:
    const SpanRegion* region;
    std::int32_t row = -1 << 30;
    const std::int16_t* run = nullptr;
};

// True when region holds a cell of the rectangle.
bool RegionMeetsRect(const SpanRegion& region, const RegionRect& rect) {
    if (region.HasNoRows()) return false;
    const std::int32_t top = std::max(region.Top(), rect.y0);
    const std::int32_t bottom = std::min(region.Bottom(), rect.y1);
    for (std::int32_t y = top; y < bottom; ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            if (t[0] < rect.x1 && t[1] > rect.x0) return true;
        }
    }
    return false;
}

// The answers WidenShadowMapReach gave in a pass, by cell index, point and light: a pixel
// carries its neighbours onto the maps along their own points, which are often to the bit the
// points those neighbours carry themselves along when their turn comes, a row of pixels later.
// Within a pass a cell's surface and depth do not change. The slot is chosen by a hash of all
// four keys, so that the few points of one cell and the cells a row apart do not put each other
// out; 1024 entries of 48 bytes, on the pass's stack. An entry counts once its bit in isSet is
// set: only the bits are cleared as a pass starts, not the 48 kB of entries.
class ShadowReachMemo {
public:
    // WidenShadowMapReach through the memo: the same answer, the same cells added to window.
    bool Widen(const QRender& render, const SampleCell* cells, std::ptrdiff_t at, double x,
               double y, std::int32_t light, RegionRect& window, bool* isProbed) {
        const auto xBits = std::bit_cast<std::uint64_t>(x);
        const auto yBits = std::bit_cast<std::uint64_t>(y);
        const std::uint64_t key = static_cast<std::uint64_t>(at) * 0x9E3779B97F4A7C15ull ^
                                  xBits * 0xC2B2AE3D27D4EB4Full ^ yBits * 0x165667B19E3779F9ull ^
                                  static_cast<std::uint64_t>(light);
        const auto slot =
            static_cast<std::size_t>((key ^ key >> 29) * 0xBF58476D1CE4E5B9ull >> (64 - EntryBits));
        Entry& entry = entries[slot];
        std::uint64_t& setWord = isSet[slot / 64];
        const std::uint64_t setBit = std::uint64_t{1} << (slot % 64);
        if ((setWord & setBit) == 0 || entry.at != at || entry.xBits != xBits ||
            entry.yBits != yBits || entry.light != light) {
            setWord |= setBit;
            entry.at = at;
            entry.xBits = xBits;
            entry.yBits = yBits;
            entry.light = light;
            RegionRect reach;
            entry.isProbed = false;
            entry.isBounded =
                RememberedShadowMapReach(render, cells[at], x, y, light, reach, &entry.isProbed);
            entry.cells = {reach.x0, reach.y0, reach.x1, reach.y1};
        }
        if (isProbed != nullptr) *isProbed = entry.isProbed;
        if (entry.isBounded) {
            RectInclude(window,
                        RegionRect{entry.cells[0], entry.cells[1], entry.cells[2], entry.cells[3]});
        }
        return entry.isBounded;
    }

private:
    // Written whole before it is read (its bit in isSet tells), so left uninitialised: the
    // cells as plain x0, y0, x1, y1 (a RegionRect would be zeroed in every entry).
    struct Entry {
        std::ptrdiff_t at;
        std::uint64_t xBits;
        std::uint64_t yBits;
        std::int32_t light;
        bool isBounded;
        bool isProbed;
        std::array<std::int32_t, 4> cells;
    };
    static_assert(sizeof(Entry) == 48);
    static constexpr std::int32_t EntryBits = 10;
    static constexpr std::size_t EntryCount = std::size_t{1} << EntryBits;
    std::array<std::uint64_t, EntryCount / 64> isSet{};
    std::array<Entry, EntryCount> entries;
};

// The cell index of pixel (x, y) in a buffer of cell stride w, with its border.
std::ptrdiff_t CellIndex(std::ptrdiff_t w, std::int32_t x, std::int32_t y) {
    return static_cast<std::ptrdiff_t>(y + 1) * w + x + 1;
}

// The normalised point of pixel (x, y)'s centre, to the bit as the pass works it out.
double CentreX(const RenderLevel& level, std::int32_t x) {
    return (x - level.centreX + 0.5) / level.focal;
}
double CentreY(const RenderLevel& level, std::int32_t y) {
    return (y - level.centreY + 0.5) / level.focal;
}

// True when the refinement of pixel (x, y) at cell index at may read a light map cell that the
// moving parts changed: the cells its own and its axis neighbours' surfaces carry onto each
// map, along its ray and along the neighbours' own, grown by the reach of their footprints and
// by the blocks whose flat marks the changed cells may alter. A neighbour's own point is its
// centre as its own turn works it out (not the pixel's centre plus a pixel's step, which may
// differ from it in the last bits), so that the memo answers it from that turn; the reach
// WidenShadowMapReach gives holds a cell's margin past the footprint, far more than a rounding.
bool ReadsChangedMapCells(const QRender& render, ShadowReachMemo& memo, const SampleCell* cells,
                          std::ptrdiff_t at, std::ptrdiff_t w, std::int32_t x, std::int32_t y) {
    // A map cell's flat mark follows the cells of its tile.
    constexpr std::int32_t MarkReach = 9;
    const RenderLevel& level = render.Level();
    const double nx = CentreX(level, x), ny = CentreY(level, y);
    // The cells the pixel's own cell and its axis neighbours carry onto light's map; false
    // where one's reach is not bounded.
    const auto gather = [&](std::int32_t light, RegionRect& window) {
        bool isProbed = false;
        if (!memo.Widen(render, cells, at, nx, ny, light, window, &isProbed)) return false;
        const std::uint32_t own = cells[at].pixel & PixelIdMask;
        for (std::int32_t k = 0; k < 4; ++k) {
            const auto& step = NeighbourSteps[k];
            const std::ptrdiff_t there = at + step[0] + step[1] * w;
            const SampleCell& next = cells[there];
            // A neighbour on the pixel's own surface, seen along the pixel's point that the
            // probe gave, adds the cells the pixel's own point added.
            const bool isSameAlongOwn =
                isProbed && (next.pixel & PixelIdMask) == own && next.depth > 0;
            if ((!isSameAlongOwn &&
                 !memo.Widen(render, cells, there, nx, ny, light, window, nullptr)) ||
                !memo.Widen(render, cells, there, CentreX(level, x + step[0]),
                            CentreY(level, y + step[1]), light, window, nullptr)) {
                return false;
            }
        }
        return true;
    };
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        const LightShadowMaps& maps = render.LightSlot(i).shadow;
        if (!maps.workCells) return true;
        RegionRect window;
        // Frame after frame the same pixels ask with the same cells: their answer is kept.
        PixelReachTable::Key key;
        PixelReachTable::Entry* const slot = PixelReachSlot(render, cells, at, w, x, y, i, key);
        if (slot != nullptr && slot->key == key) {
            if (!slot->isBounded) return true;
            window = slot->window;
        } else {
            const bool isBounded = gather(i, window);
            if (slot != nullptr) {
                slot->key = key;
                slot->isBounded = isBounded;
                slot->window = window;
            }
            if (!isBounded) return true;
        }
        if (window.x0 >= window.x1 || window.y0 >= window.y1) continue;
        window = RegionRect{window.x0 - MarkReach, window.y0 - MarkReach, window.x1 + MarkReach,
                            window.y1 + MarkReach};
        if (RegionMeetsRect(*maps.workCells, window)) return true;
        if (maps.marksChangedCells && RegionMeetsRect(*maps.marksChangedCells, window)) {
            return true;
        }
    }
    return false;
}

// Makes the pass's grow region at its first use, with room for a frame's rows and the margin
// row either side of the region it grows, so that the frames after it ask the heap for none.
void PrepareGrowRegion(QRender& render) {
    std::optional<SpanRegion>& grow = render.edgeScratch.pass.growRegion;
    if (grow) return;
    grow.emplace();
    RegionReserve(*grow, render.AllocatedHeight() + 4);
}

// Adds the part of id to the list unless it is none, unknown or listed already.
void AddCandidate(std::vector<std::int32_t>& list, std::uint32_t id, std::int32_t partCount) {
    const std::int32_t part = PixelPartIndex(id);
    if (part < 0 || part >= partCount) return;
    // A plain loop: the lists hold one to a few parts, fewer than the unrolled search's step.
    for (const std::int32_t listed : list) {
        if (listed == part) return;
    }
    list.push_back(part);
}

// Restores the edge index map when the pass ends, also when it is abandoned, and takes the
// pass's shader from the renderer. Only a pass that stores lines (usesMap) writes the map, and
// each such pass clears what it wrote: the map of any other pass is clear already.
class EdgeIndexMapRestore {
public:
    EdgeIndexMapRestore(QRender& r, bool usesMap) : render(r), isUsed(usesMap) {}
    ~EdgeIndexMapRestore() {
        render.edgeScratch.pass.shader = nullptr;
        render.edgeScratch.pass.remembersSurfacePoints = false;
        render.edgeScratch.pass.viewTermsPass = 0;
        if (isUsed) ClearEdgeIndexMap(render);
    }
    EdgeIndexMapRestore(const EdgeIndexMapRestore&) = delete;
    EdgeIndexMapRestore& operator=(const EdgeIndexMapRestore&) = delete;

private:
    QRender& render;
    bool isUsed = false;
};

// The working region: the pass region, grown by a pixel for outlines (by its four neighbours,
// or all eight for wide ones), clipped to the frame.
void MakeWorkingRegion(QRender& render, const SpanRegion& region, bool isGrown, bool isWide) {
    EdgeScratch& scratch = render.edgeScratch;
    if (!scratch.pass.workingRegion) scratch.pass.workingRegion.emplace();
    PrepareGrowRegion(render);
    SpanRegion& working = *scratch.pass.workingRegion;
    SpanRegion& grow = *scratch.pass.growRegion;
    RegionCopy(working, region);
    if (isGrown && !region.HasNoRows()) {
        RegionCopy(grow, region);
        RegionOffset(grow, 0, -1);
        RegionCombine(grow, working, RegionUnion);
        RegionOffset(grow, 0, 2);
        RegionCombine(grow, working, RegionUnion);
        if (isWide) {
            // A three-pixel row band, then moved up and down a row.
            RegionCopy(grow, working);
            RegionOffset(grow, 1, 0);
            RegionCombine(grow, working, RegionUnion);
            RegionOffset(grow, -2, 0);
            RegionCombine(grow, working, RegionUnion);
        } else {
            RegionCopy(grow, region);
            RegionOffset(grow, 1, 0);
            RegionCombine(grow, working, RegionUnion);
            RegionOffset(grow, -2, 0);
            RegionCombine(grow, working, RegionUnion);
        }
    }
    const RenderLevel& level = render.Level();
    RegionClip(working, 0, 0, level.width, level.height);
}

// Moves a line kept in the frame of the pixel (dx, dy) pixels away into this pixel's frame;
// true, its distance set, when it comes within reach of the centre.
bool MoveLineInto(EdgeLine& line, std::int32_t dx, std::int32_t dy, double reach) {
    line.d += line.a * dx + line.b * dy;
    if (!(line.d > -reach && line.d < reach)) return false;
    line.distance = std::fabs(line.d);
    line.count = 0;
    return true;
}

// True when two lines of one pixel are the same boundary: same kind and surface pair, and
// nearly the same line (opposite orientations compared by their sum).
bool IsDuplicate(const EdgeLine& p, const EdgeLine& q) {
    if (p.kind != q.kind) return false;
    // The pairs compared as words made in registers: q is often a line just written field by
    // field, which a wide load would read back stalled.
    const auto pairOf = [](std::uint32_t first, std::uint32_t second) {
        return static_cast<std::uint64_t>(first) << 32 | second;
    };
    const std::uint64_t pair = pairOf(p.surfaceA, p.surfaceB);
    if (pair != pairOf(q.surfaceA, q.surfaceB) && pair != pairOf(q.surfaceB, q.surfaceA)) {
        return false;
    }
    const double k = p.a * q.a + p.b * q.b <= 0.0 ? 1.0 : -1.0;
    const double da = p.a + k * q.a, db = p.b + k * q.b, dd = p.d + k * q.d;
    return da * da + db * db + dd * dd < 0.0009;
}

}  // namespace

void GrowForPixelPass(QRender& render, SpanRegion& region) {
    EdgeScratch& scratch = render.edgeScratch;
    PrepareGrowRegion(render);
    GrowRegionBySteps(region, *scratch.pass.growRegion, render.shade.drawStyle != 0 ? 3 : 1);
    RegionCopy(region, *scratch.pass.growRegion);
    const RenderLevel& level = render.Level();
    RegionClip(region, -1, -1, level.width + 1, level.height + 1);
}

void GrowForShadowEdges(QRender& render, SpanRegion& region) {
    EdgeScratch& scratch = render.edgeScratch;
    PrepareGrowRegion(render);
    GrowRegionBySteps(region, *scratch.pass.growRegion, 2);
    // The grown rows change places with the region's; the scratch keeps the old ones' room.
    std::swap(region, *scratch.pass.growRegion);
    const RenderLevel& level = render.Level();
    RegionClip(region, 0, 0, level.width, level.height);
}

namespace {

// With outlines, grows boundary pixels by the two steps over which the pass shares its lines;
// then holds them to the level. Throws KVOutOfMemoryException.
void FinishBoundaryPixels(QRender& render, SpanRegion& boundaries) {
    if (render.shade.drawStyle != 0) {
        EdgeScratch& scratch = render.edgeScratch;
        PrepareGrowRegion(render);
        GrowRegionBySteps(boundaries, *scratch.pass.growRegion, 2);
        RegionCopy(boundaries, *scratch.pass.growRegion);
    }
    const RenderLevel& level = render.Level();
    RegionClip(boundaries, 0, 0, level.width, level.height);
}

// boundaries becomes the pixels of region for which isBoundary(cell index) holds; with
// outlines, grown by the two steps over which the pass shares its lines. Where clearFinished
// is given (a scan that rebuilds the region's pixels), the cells' finished marks are cleared
// over region: clearFinished(cell index) for a cell taken alone, and fourBits(cell index)
// clears the four cells' marks itself. Runs of four cells go through fourBits, which gives
// their answers as bits (bit k for the cell k to the right): the scans below answer four cells
// at a time in vector lanes, and most runs of four hold no boundary. Throws
// KVOutOfMemoryException.
template <typename Test, typename FourTest, typename Clear>
void CollectBoundaryPixels(QRender& render, const SpanRegion& region, const SampleCell* cells,
                           SpanRegion& boundaries, const Test& isBoundary, const FourTest& fourBits,
                           const Clear& clearFinished) {
    const RenderLevel& level = render.Level();
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), level.height);
    if (cells == nullptr || region.HasNoRows() || top >= bottom) {
        RegionSetEmpty(boundaries, 0, 0);
        return;
    }
    RegionSetEmpty(boundaries, top, bottom);
    const std::ptrdiff_t w = level.cellStride;
    // The boundary pixels of each run are set as runs of their own.
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::ptrdiff_t rowAt = static_cast<std::ptrdiff_t>(y + 1) * w + 1;
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], 0);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], level.width);
            std::int32_t start = -1;
            for (std::int32_t x = x0; x < x1; x += 64) {
                // The answers of up to 64 cells as bits, then the runs of set bits, found by
                // counting zeros: the loop over the cells makes no call.
                const std::int32_t count = std::min<std::int32_t>(x1 - x, 64);
                std::uint64_t bits = 0;
                std::int32_t k = 0;
                for (; k + 4 <= count; k += 4) {
                    bits |= static_cast<std::uint64_t>(fourBits(rowAt + x + k)) << k;
                }
                for (; k < count; ++k) {
                    const std::ptrdiff_t at = rowAt + x + k;
                    clearFinished(at);
                    if (isBoundary(at)) bits |= std::uint64_t{1} << k;
                }
                RegionAddBitRuns(boundaries, y, x, bits, count, start);
            }
            if (start >= 0) RegionSetSpan(1, boundaries, y, start, x1);
        }
    }
    FinishBoundaryPixels(render, boundaries);
}

// The bits in which a cell's word differs from any of its axis neighbours'.
template <typename Word>
std::uint32_t NeighbourChange(const SampleCell* cells, std::ptrdiff_t at, std::ptrdiff_t w,
                              const Word& word) {
    const std::uint32_t own = word(cells[at]);
    return (word(cells[at - 1]) ^ own) | (word(cells[at + 1]) ^ own) | (word(cells[at - w]) ^ own) |
           (word(cells[at + w]) ^ own);
}

std::uint32_t LitBits(const SampleCell& cell) { return cell.lightMask & LightMaskLitBits; }

std::uint32_t SurfaceBits(const SampleCell& cell) { return cell.pixel & PixelIdMask; }

// Four cells at a time, for CollectBoundaryPixels: the mark clearing (clearFinished) and the
// test of each cell one after the other.
template <typename Test, typename Clear>
unsigned FourCellsOneByOne(std::ptrdiff_t at, const Test& isBoundary, const Clear& clearFinished) {
    unsigned bits = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
        clearFinished(at + k);
        if (isBoundary(at + k)) bits |= 1u << k;
    }
    return bits;
}

#if defined(__SSE2__)
// Four cells of 12 bytes (48, no padding) are read as three vectors of four words: pixel,
// light mask and depth words interleaved.
static_assert(sizeof(SampleCell) == 12 && offsetof(SampleCell, pixel) == 0 &&
              offsetof(SampleCell, lightMask) == 4 && offsetof(SampleCell, depth) == 8);

// The light masks of the cells at p[0] to p[3], one to a lane, from the three vectors that
// hold them (words 1 and 4 of the first two, 7 and 10 of the last two).
__m128i LightMasksOfFour(__m128i a, __m128i b, __m128i c) {
    const __m128 ab = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b),
                                     _MM_SHUFFLE(0, 0, 1, 1));  // light 0 0 1 1
    const __m128 bc = _mm_shuffle_ps(_mm_castsi128_ps(b), _mm_castsi128_ps(c),
                                     _MM_SHUFFLE(2, 2, 3, 3));  // light 2 2 3 3
    return _mm_castps_si128(_mm_shuffle_ps(ab, bc, _MM_SHUFFLE(2, 0, 2, 0)));
}

// The pixel words of the four cells, one to a lane (words 0 and 3 of the first vector, 2 of the
// second, 1 of the third).
__m128i PixelWordsOfFour(__m128i a, __m128i b, __m128i c) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b), fc = _mm_castsi128_ps(c);
    const __m128 pixelAb = _mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 2, 3, 0));  // pixel 0 1 2 2
    const __m128 pixelBc = _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(1, 1, 2, 2));  // pixel 2 2 3 3
    return _mm_castps_si128(_mm_shuffle_ps(pixelAb, pixelBc, _MM_SHUFFLE(2, 0, 1, 0)));
}

__m128i LoadCellWords(const SampleCell* p, std::int32_t vector) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + vector);
}

__m128i LightMasksOfFour(const SampleCell* p) {
    return LightMasksOfFour(LoadCellWords(p, 0), LoadCellWords(p, 1), LoadCellWords(p, 2));
}

// Which words of the three vectors of four cells a test compares: pixelBits of the pixel words,
// lightBits of the light masks, nothing of the depths.
struct CellLaneMasks {
    __m128i a;
    __m128i b;
    __m128i c;
};

CellLaneMasks CellLaneMasksOf(std::uint32_t pixelBits, std::uint32_t lightBits) {
    const auto pixel = static_cast<std::int32_t>(pixelBits);
    const auto light = static_cast<std::int32_t>(lightBits);
    return CellLaneMasks{_mm_set_epi32(pixel, 0, light, pixel),
                         _mm_set_epi32(light, pixel, 0, light), _mm_set_epi32(0, light, pixel, 0)};
}

// The bits in which each word of the four cells at p differs from the same word of any of
// their axis neighbours, kept where masks says: NeighbourChange four cells at a time, word by
// word in the three vectors.
void NeighbourChangeOfFour(const SampleCell* p, std::ptrdiff_t w, const CellLaneMasks& masks,
                           __m128i& a, __m128i& b, __m128i& c) {
    const auto change = [&](std::int32_t vector, __m128i keep) {
        const __m128i own = LoadCellWords(p, vector);
        return _mm_and_si128(
            keep, _mm_or_si128(_mm_or_si128(_mm_xor_si128(own, LoadCellWords(p - 1, vector)),
                                            _mm_xor_si128(own, LoadCellWords(p + 1, vector))),
                               _mm_or_si128(_mm_xor_si128(own, LoadCellWords(p - w, vector)),
                                            _mm_xor_si128(own, LoadCellWords(p + w, vector)))));
    };
    a = _mm_or_si128(a, change(0, masks.a));
    b = _mm_or_si128(b, change(1, masks.b));
    c = _mm_or_si128(c, change(2, masks.c));
}

// Bit k is set when cell k of the four held by the three vectors has a bit set in its pixel
// word or its light mask (its depth is not looked at).
unsigned NonZeroCellsOfFour(__m128i a, __m128i b, __m128i c) {
    const __m128i words = _mm_or_si128(PixelWordsOfFour(a, b, c), LightMasksOfFour(a, b, c));
    const __m128i isZero = _mm_cmpeq_epi32(words, _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(isZero))) & 0xFu;
}

// The finished marks of the four cells at p cleared, their other words as they stand.
void ClearFinishedOfFour(SampleCell* p) {
    const auto finished = static_cast<std::int32_t>(PixelFinished);
    __m128i* words = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(
        words, _mm_andnot_si128(_mm_set_epi32(finished, 0, 0, finished), LoadCellWords(p, 0)));
    _mm_storeu_si128(words + 1,
                     _mm_andnot_si128(_mm_set_epi32(0, finished, 0, 0), LoadCellWords(p, 1)));
    _mm_storeu_si128(words + 2,
                     _mm_andnot_si128(_mm_set_epi32(0, 0, finished, 0), LoadCellWords(p, 2)));
}

// The bits of the four cells' own words kept where masks says, in the three vectors.
void OwnBitsOfFour(const SampleCell* p, const CellLaneMasks& masks, __m128i& a, __m128i& b,
                   __m128i& c) {
    a = _mm_or_si128(a, _mm_and_si128(masks.a, LoadCellWords(p, 0)));
    b = _mm_or_si128(b, _mm_and_si128(masks.b, LoadCellWords(p, 1)));
    c = _mm_or_si128(c, _mm_and_si128(masks.c, LoadCellWords(p, 2)));
}

// CollectRefinedPixels' test of the cells at to at + 3 in lanes, their finished marks
// cleared: bit k is set when cell at + k is on a surface boundary or shadow edge in cells or in
// background (when given), or, with chains, carries the chain mark.
unsigned RefinedBitsOfFour(SampleCell* cells, const SampleCell* background, std::ptrdiff_t at,
                           std::ptrdiff_t w, bool hasChains) {
    const CellLaneMasks change = CellLaneMasksOf(PixelIdMask, LightMaskLitBits);
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128(), c = _mm_setzero_si128();
    if (hasChains) OwnBitsOfFour(cells + at, CellLaneMasksOf(PixelSmallPartChain, 0), a, b, c);
    NeighbourChangeOfFour(cells + at, w, change, a, b, c);
    if (background != nullptr) NeighbourChangeOfFour(background + at, w, change, a, b, c);
    ClearFinishedOfFour(cells + at);
    return NonZeroCellsOfFour(a, b, c);
}

// CollectShadowEdgePixels' test of the cells at to at + 3 in lanes: bit k is set when cell
// at + k's lit bits differ from an axis neighbour's.
unsigned LitEdgeBitsOfFour(const SampleCell* cells, std::ptrdiff_t at, std::ptrdiff_t w) {
    const SampleCell* p = cells + at;
    const __m128i a = LoadCellWords(p, 0);
    const __m128i b = LoadCellWords(p, 1);
    const __m128i c = LoadCellWords(p, 2);
    const __m128i own = LightMasksOfFour(a, b, c);
    const __m128i left = _mm_or_si128(
        _mm_slli_si128(own, 4), _mm_cvtsi32_si128(static_cast<std::int32_t>(p[-1].lightMask)));
    const __m128i right = _mm_or_si128(
        _mm_srli_si128(own, 4),
        _mm_slli_si128(_mm_cvtsi32_si128(static_cast<std::int32_t>(p[4].lightMask)), 12));
    const __m128i change =
        _mm_or_si128(_mm_or_si128(_mm_xor_si128(own, left), _mm_xor_si128(own, right)),
                     _mm_or_si128(_mm_xor_si128(own, LightMasksOfFour(p - w)),
                                  _mm_xor_si128(own, LightMasksOfFour(p + w))));
    const __m128i lit =
        _mm_and_si128(change, _mm_set1_epi32(static_cast<std::int32_t>(LightMaskLitBits)));
    const __m128i isQuiet = _mm_cmpeq_epi32(lit, _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(isQuiet))) & 0xFu;
}

// Asks for the cache line of cell at + rows * w, rows below the four cells a scan takes, which
// it reaches a row or two later: a pass left the cells far out of the cache. The address is
// worked out as an integer, as the last rows' reach past the buffer: a prefetch may touch it,
// a pointer may not.
void PrefetchCellBelow(const SampleCell* cells, std::ptrdiff_t at, std::ptrdiff_t w,
                       std::ptrdiff_t rows) {
    const std::uintptr_t there = reinterpret_cast<std::uintptr_t>(cells) +
                                 static_cast<std::uintptr_t>(at + rows * w) * sizeof(SampleCell);
    __builtin_prefetch(reinterpret_cast<const void*>(there));
}

// The pixel pass's first test of the cells at to at + 3 in lanes, their finished marks cleared:
// bit k is set when cell at + k's surface differs from an axis neighbour's, with chains when it
// carries the chain mark, and with shadows when its light mask differs from an axis
// neighbour's. The cells whose bits are clear are no boundary; the others are tested one by one.
unsigned MayRefineBitsOfFour(SampleCell* cells, std::ptrdiff_t at, std::ptrdiff_t w, bool hasChains,
                             bool isShadowed) {
    const CellLaneMasks change = CellLaneMasksOf(PixelIdMask, isShadowed ? ~0u : 0u);
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128(), c = _mm_setzero_si128();
    if (hasChains) OwnBitsOfFour(cells + at, CellLaneMasksOf(PixelSmallPartChain, 0), a, b, c);
    NeighbourChangeOfFour(cells + at, w, change, a, b, c);
    ClearFinishedOfFour(cells + at);
    return NonZeroCellsOfFour(a, b, c);
}

// The outline pass's test of the cells at to at + 3 in lanes: bit k is set when cell at + k is
// not finished and the edge index map holds lines at it or at one of its first count
// neighbours (steps).
unsigned NearStoredLinesOfFour(const SampleCell* cells, const std::int32_t* map, std::ptrdiff_t at,
                               const std::ptrdiff_t* steps, std::int32_t count) {
    const auto load = [&](std::ptrdiff_t there) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + there));
    };
    // Negative (no lines) in every lane where all the indices read are.
    __m128i none = load(at);
    for (std::int32_t k = 0; k < count; ++k) none = _mm_and_si128(none, load(at + steps[k]));
    const SampleCell* p = cells + at;
    const __m128i pixels =
        PixelWordsOfFour(LoadCellWords(p, 0), LoadCellWords(p, 1), LoadCellWords(p, 2));
    // The finished mark is the pixel word's sign bit.
    static_assert(PixelFinished == 0x80000000u);
    const __m128i skipped = _mm_or_si128(pixels, none);
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(skipped))) & 0xFu;
}
#endif

}  // namespace

void CollectShadowEdgePixels(QRender& render, const SpanRegion& region, const SampleCell* cells,
                             SpanRegion& boundaries) {
    const std::ptrdiff_t w = render.Level().cellStride;
    const auto isEdge = [&](std::ptrdiff_t at) {
        return NeighbourChange(cells, at, w, LitBits) != 0;
    };
    const auto keep = [](std::ptrdiff_t) {};
#if defined(__SSE2__)
    CollectBoundaryPixels(
        render, region, cells, boundaries, isEdge,
        [&](std::ptrdiff_t at) { return LitEdgeBitsOfFour(cells, at, w); }, keep);
#else
    CollectBoundaryPixels(
        render, region, cells, boundaries, isEdge,
        [&](std::ptrdiff_t at) { return FourCellsOneByOne(at, isEdge, keep); }, keep);
#endif
}

void CollectBackgroundShadowEdgePixels(QRender& render, const SpanRegion& region,
                                       SpanRegion& boundaries) {
    render.backgroundLitEdges.Collect(render, region, boundaries);
    FinishBoundaryPixels(render, boundaries);
}

void CollectRefinedPixels(QRender& render, const SpanRegion& region, SampleCell* cells,
                          const SampleCell* background, SpanRegion& boundaries) {
    const std::ptrdiff_t w = render.Level().cellStride;
    const bool hasChains = render.SamplesPerPixel() > 1;
    const auto isRefined = [&](std::ptrdiff_t at) {
        if (hasChains && (cells[at].pixel & PixelSmallPartChain) != 0) return true;
        if ((NeighbourChange(cells, at, w, SurfaceBits) | NeighbourChange(cells, at, w, LitBits)) !=
            0) {
            return true;
        }
        return background != nullptr && (NeighbourChange(background, at, w, SurfaceBits) |
                                         NeighbourChange(background, at, w, LitBits)) != 0;
    };
    const auto clear = [cells](std::ptrdiff_t at) { cells[at].pixel &= ~PixelFinished; };
#if defined(__SSE2__)
    CollectBoundaryPixels(
        render, region, cells, boundaries, isRefined,
        [&](std::ptrdiff_t at) { return RefinedBitsOfFour(cells, background, at, w, hasChains); },
        clear);
#else
    CollectBoundaryPixels(
        render, region, cells, boundaries, isRefined,
        [&](std::ptrdiff_t at) { return FourCellsOneByOne(at, isRefined, clear); }, clear);
#endif
}

void ReshadeRegion(QRender& render, SpanRegion& region) {
    render.MarkTargetChanged();
    if (render.edges.isRefined && render.BuffersReady()) {
        GrowForPixelPass(render, region);
        const RenderLevel& level = render.Level();
        RegionClip(region, 0, 0, level.width, level.height);
        RenderPixelPass(render, region, render.PassBuffersFor(false));
    }
    ShadeObjectSpans(render, region);
}

void ClearEdgeIndexMap(QRender& render) {
    std::int32_t* map = render.EdgeIndexMap();
    const EdgeScratch& scratch = render.edgeScratch;
    if (map == nullptr || !scratch.pass.workingRegion) return;
    const SpanRegion& working = *scratch.pass.workingRegion;
    if (working.HasNoRows()) return;
    const RenderLevel& level = render.Level();
    const std::size_t stride = static_cast<std::size_t>(level.cellStride);
    for (std::int32_t y = std::max(working.Top(), 0); y < std::min(working.Bottom(), level.height);
         ++y) {
        for (const std::int16_t* t = working.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], 0);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], level.width);
            if (x0 >= x1) continue;
            std::fill_n(
                map + static_cast<std::size_t>(y + 1) * stride + static_cast<std::size_t>(x0 + 1),
                x1 - x0, -1);
        }
    }
}

namespace {

// Clears the finished mark over the region, all a pass does with the pixel pass off (it takes
// no time worth polling for).
void ClearFinishedMarks(const QRender& render, const SpanRegion& region, SampleCell* cells) {
    const RenderLevel& level = render.Level();
    ForEachPixel(region, level.width, level.height, nullptr, [&](std::int32_t x, std::int32_t y) {
        cells[CellIndex(level.cellStride, x, y)].pixel &= ~PixelFinished;
    });
}

// Sets up the one shader that shades the pieces of every pixel of a pass; the renderer keeps it
// from pass to pass. Throws KVOutOfMemoryException.
void PrepareSampleShader(QRender& render) {
    if (!render.pixelPassShader) {
        TranslateBadAlloc([&] { render.pixelPassShader = std::make_unique<SampleShader>(render); });
    }
    render.pixelPassShader->Restart();
}

// The shadow change towards a neighbour: the lit bits that differ, each kept only where both
// cells evaluate the light (its evaluate bit, 16 places lower, unchanged).
std::uint32_t ShadowChange(std::uint32_t own, std::uint32_t other) {
    const std::uint32_t m = own ^ other;
    return m & ~(m << 16) & LightMaskLitBits;
}

std::uint32_t LightMaskOf(const SampleCell& cell) { return cell.lightMask; }

// The lit bits that change from the cell at to an axis neighbour. Where every neighbour's mask
// is the cell's own, no lit bit changes: most pixels, which need no more.
std::uint32_t ShadowDifference(const SampleCell* cells, std::ptrdiff_t at, std::ptrdiff_t w) {
    if (NeighbourChange(cells, at, w, LightMaskOf) == 0) return 0;
    const std::uint32_t mask = cells[at].lightMask;
    return ShadowChange(mask, cells[at - w].lightMask) |
           ShadowChange(mask, cells[at + w].lightMask) |
           ShadowChange(mask, cells[at - 1].lightMask) |
           ShadowChange(mask, cells[at + 1].lightMask);
}

// Whether a pass copies the background's boundary pixels from the kept picture: only where
// each pixel is integrated on its own (no lines shared, no layers written, no pieces recorded).
bool IsKeepingPass(const QRender& render, const PassBuffers& buffers, const KeptBoundaries* kept,
                   const std::int32_t* map) {
    return kept != nullptr && kept->frame != nullptr && kept->cells != nullptr && map == nullptr &&
           buffers.layers == nullptr && !render.drag.edgeRecords.isRecording &&
           !render.drag.layerEdges.IsRecording();
}

// One run of the pixel pass: the buffers it reads and writes, what it keeps from the kept
// background picture, and the steps a pixel goes through. The first pass finds the boundary
// pixels of the working region and integrates each (or, with outlines, stores its lines); the
// outline pass integrates every pixel of the pass region near a stored line.
class PixelPassRun {
public:
    PixelPassRun(QRender& target, const PassBuffers& buffers, const KeptBoundaries* keptPicture,
                 std::int32_t* edgeIndexMap)
        : render(target),
          level(target.Level()),
          scratch(target.edgeScratch),
          passScratch(target.pixelPassScratch),
          candidates(target.pixelPassScratch.candidateParts),
          cells(buffers.cells),
          out(buffers.out),
          stride(buffers.stride),
          layers(buffers.layers),
          kept(keptPicture),
          map(edgeIndexMap),
          w(level.cellStride),
          partCount(target.content.parts.Count()),
          samples(target.SamplesPerPixel()),
          focal(level.focal),
          hasShadows(ShadowsActive(target)),
          isKeeping(IsKeepingPass(target, buffers, keptPicture, edgeIndexMap)),
          neighbourCount(target.edges.outlineWidth > FourNeighbourWidth ? 8 : 4),
          outlineRadius(EdgeFilterRadius + 0.5 * target.edges.outlineWidth),
          reach(isKeeping ? keptPicture->reach : nullptr),
          recorder(DragEdgeRecorder(target)) {
        const std::ptrdiff_t plane =
            static_cast<std::ptrdiff_t>(target.PlaneCells()) * (samples - 1);
        gatherOffsets = {1, -1, w, -w, plane, plane + 1, plane - 1, plane + w, plane - w};
        gatherCount = samples > 1 ? 9 : 4;
        passScratch.sharedLines.clear();
        passScratch.shadowRows.Forget();
        // A pass over a backup's cells tests its shadows against the backup's maps.
        scratch.pass.useBackupMaps = cells != render.SampleBuffer(0);
        // The maps may have changed since the last pass.
        render.shadowState.shadowTests.Forget();
        scratch.pass.layerPlaneWords = buffers.layerPlaneWords;
        scratch.pass.keptPixels = std::exchange(scratch.pass.keptBeforePass, 0);
    }

    // The first pass: clears the finished marks of the working region and refines its boundary
    // pixels. The test of a pixel works on locals, and only a boundary pixel takes the steps
    // after it.
    void RefineBoundaryPixels(const SpanRegion& working) {
        SampleCell* const cellWords = cells;
        const std::ptrdiff_t cellStride = w;
        const bool hasChains = samples > 1;
        const bool isShadowed = hasShadows;
        // The test of the cell at (its finished mark cleared already) and the steps after it.
        const auto visit = [&](std::int32_t x, std::int32_t y, std::ptrdiff_t at) {
            std::uint32_t difference = NeighbourChange(cellWords, at, cellStride, SurfaceBits);
            if (hasChains) difference |= cellWords[at].pixel & PixelSmallPartChain;
            if (difference == 0 &&
                (!isShadowed || ShadowDifference(cellWords, at, cellStride) == 0)) {
                return;
            }
            RefineBoundaryPixel(x, y, at, difference);
        };
        const auto one = [&](std::int32_t x, std::int32_t y, std::ptrdiff_t at) {
            cellWords[at].pixel &= ~PixelFinished;
            visit(x, y, at);
        };
#if defined(__SSE2__)
        // Four cells at a time in lanes: most runs of four hold no boundary. The test reads the
        // row below; the row under that is fetched meanwhile.
        const auto fourBits = [&](std::ptrdiff_t at) {
            PrefetchCellBelow(cellWords, at, cellStride, 2);
            return MayRefineBitsOfFour(cellWords, at, cellStride, hasChains, isShadowed);
        };
#else
        // Every cell of four visited, its mark cleared: the visit tests it.
        const auto fourBits = [&](std::ptrdiff_t at) {
            for (std::int32_t k = 0; k < 4; ++k) cellWords[at + k].pixel &= ~PixelFinished;
            return 0xFu;
        };
#endif
        ForEachCellByFours(working, level, &render.poll, fourBits, visit, one);
    }

    // The outline pass over the pass region (clipped to the frame): a pixel not finished yet,
    // near a stored line (its own or a neighbour's), is integrated. The test works on locals, as
    // the first pass's.
    void IntegrateNearStoredLines(const SpanRegion& passRegion) {
        const SampleCell* const cellWords = cells;
        const std::int32_t* const edgeIndex = map;
        const std::int32_t count = neighbourCount;
        std::array<std::ptrdiff_t, 8> steps{};
        for (std::int32_t k = 0; k < count; ++k) {
            steps[static_cast<std::size_t>(k)] = NeighbourSteps[k][0] + NeighbourSteps[k][1] * w;
        }
        const auto isNear = [&](std::ptrdiff_t at) {
            if ((cellWords[at].pixel & PixelFinished) != 0) return false;
            bool near = edgeIndex[at] >= 0;
            for (std::int32_t k = 0; k < count && !near; ++k) {
                near = edgeIndex[at + steps[static_cast<std::size_t>(k)]] >= 0;
            }
            return near;
        };
        const auto visit = [&](std::int32_t x, std::int32_t y, std::ptrdiff_t at) {
            IntegrateNearLines(x, y, at);
        };
        const auto one = [&](std::int32_t x, std::int32_t y, std::ptrdiff_t at) {
            if (isNear(at)) IntegrateNearLines(x, y, at);
        };
#if defined(__SSE2__)
        // Four cells at a time in lanes: most runs of four are near no line. A pixel taken
        // reads the cells of the two rows below (its own candidates and those of the neighbour
        // under it), which this scan does not read: they are fetched while the row is scanned.
        const auto fourBits = [&](std::ptrdiff_t at) {
            PrefetchCellBelow(cellWords, at, w, 1);
            PrefetchCellBelow(cellWords, at, w, 2);
            return NearStoredLinesOfFour(cellWords, edgeIndex, at, steps.data(), count);
        };
#else
        const auto fourBits = [&](std::ptrdiff_t at) {
            unsigned bits = 0;
            for (std::int32_t k = 0; k < 4; ++k) bits |= isNear(at + k) ? 1u << k : 0u;
            return bits;
        };
#endif
        ForEachCellByFours(passRegion, level, &render.poll, fourBits, visit, one);
    }

    // Takes from the kept picture, as the first pass would, the boundary pixels of region that
    // it would take, and lists them in taken as (x, y).
    void TakeKeptBoundaryPixels(const SpanRegion& region,
                                std::vector<std::array<std::int32_t, 2>>& taken) {
        ForEachPixel(
            region, level.width, level.height, nullptr, [&](std::int32_t x, std::int32_t y) {
                const std::ptrdiff_t at = CellIndex(w, x, y);
                std::uint32_t difference = NeighbourChange(cells, at, w, SurfaceBits);
                if (samples > 1) difference |= cells[at].pixel & PixelSmallPartChain;
                if (difference == 0 && (!hasShadows || ShadowDifference(cells, at, w) == 0)) return;
                if (TakeKeptPixel(x, y, at)) TranslateBadAlloc([&] { taken.push_back({x, y}); });
            });
    }

private:
    // A boundary pixel of the first pass (difference: the surface bits in which its axis
    // neighbours differ, with its chain mark): taken from the kept picture, integrated, or its
    // lines stored for the outline pass. Kept out of the loop over the pixels, which it would
    // crowd out of registers: most pixels are no boundary.
    [[gnu::noinline]] void RefineBoundaryPixel(std::int32_t x, std::int32_t y, std::ptrdiff_t at,
                                               std::uint32_t difference) {
        SampleCell& cell = cells[at];
        if (isKeeping && TakeKeptPixel(x, y, at)) return;
        const double nx = CentreX(level, x);
        const double ny = CentreY(level, y);
        TranslateBadAlloc([&] { scratch.lines.clear(); });
        if (hasShadows) {
            scratch.pass.isIntegratedAnyway = difference != 0;
            AddShadowLines(x, y, at, difference, nx, ny);
            scratch.pass.isIntegratedAnyway = false;
        }
        if (difference == 0 && scratch.lines.empty()) return;
        TranslateBadAlloc([&] {
            candidates.clear();
            Gather(at, difference);
        });
        if (difference != 0) {
            // In a frame that keeps the background's pixels, a pixel whose candidates all
            // stand still takes its lines from the memo: most are the background's edges
            // integrated again under a moving shadow, frame after frame.
            if (isKeeping && std::none_of(candidates.begin(), candidates.end(),
                                          [this](PartIndex part) { return IsMoving(part); })) {
                BuildEdgeCurvesRemembered(render, scratch, candidates, at, nx, ny);
            } else {
                BuildEdgeCurves(render, scratch, candidates, nx, ny);
            }
        }
        if (map == nullptr) {
            // Without outline bands and shadows a pixel whose lines all lie past the sliver
            // share of the filter radius (which cut nothing) is left to the span shading, as
            // every pixel away from the lines: integrated, its footprint would be one piece
            // shaded at its centre.
            if (!hasShadows &&
                std::none_of(scratch.lines.begin(), scratch.lines.end(), [](const EdgeLine& line) {
                    return std::fabs(line.d) < EdgeSliverShare * EdgeFilterRadius;
                })) {
                return;
            }
            Integrate(EdgePixelPoint{nx, ny, x, y}, cell);
            return;
        }
        StoreLines(at);
    }

    // A pixel of the outline pass near a stored line, at cell index at: integrated with its own
    // lines and those of its neighbours moved into its frame. Kept out of the loop, as the first
    // pass's boundary step.
    [[gnu::noinline]] void IntegrateNearLines(std::int32_t x, std::int32_t y, std::ptrdiff_t at) {
        SampleCell& cell = cells[at];
        TranslateBadAlloc([&] {
            scratch.lines.clear();
            candidates.clear();
            AddCandidate(candidates, cell.pixel, partCount);
            if (map[at] >= 0) {
                const EdgeLine* own = &passScratch.sharedLines[static_cast<std::size_t>(map[at])];
                for (std::int32_t i = 0; i < own->count; ++i) {
                    EdgeLine line = own[i];
                    line.distance = std::fabs(line.d);
                    scratch.lines.push_back(line);
                }
                Gather(at, PixelIdMask);
            }
            for (std::int32_t k = 0; k < neighbourCount; ++k) {
                const std::int32_t dx = NeighbourSteps[k][0], dy = NeighbourSteps[k][1];
                const std::ptrdiff_t there = at + dx + dy * w;
                if (map[there] >= 0 && AddNeighbourLines(there, dx, dy)) Gather(there, PixelIdMask);
            }
        });
        // A pixel that no stored line reaches is left to the span shading, as every pixel
        // away from the lines: integrated, its footprint would be one piece shaded at its
        // centre.
        if (scratch.lines.empty()) return;
        if (TakeBandBesideCell(x, y, cell)) return;
        Integrate(EdgePixelPoint{CentreX(level, x), CentreY(level, y), x, y}, cell);
    }

    // A pixel of the outline pass that one surface boundary alone reaches (its own or a
    // neighbour's): its band and, for the rest of the footprint, its own cell's surface
    // (IntegrateBandBesideCell). False, the pixel untouched, where that does not hold.
    bool TakeBandBesideCell(std::int32_t x, std::int32_t y, SampleCell& cell) {
        if (samples != 1 || (cell.pixel & PixelSmallPartChain) != 0 ||
            PixelPartIndex(cell.pixel) >= partCount) {
            return false;
        }
        const std::size_t word = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
        const EdgePixelPoint pixel{CentreX(level, x), CentreY(level, y), x, y};
        if (!IntegrateBandBesideCell(render, scratch, candidates, cells, pixel, out + word,
                                     layers != nullptr ? layers + word : nullptr, Recorder())) {
            return false;
        }
        cell.pixel |= PixelFinished;
        return true;
    }

    bool IsMoving(PartIndex part) const {
        return part >= 0 && static_cast<std::size_t>(part) < kept->isMoving.size() &&
               kept->isMoving[static_cast<std::size_t>(part)] != 0;
    }

    // Copies the pixel from the kept picture when the background's pass finished it, it lies
    // outside the reach of changed light, no candidate part moves and it reads no light map
    // cell the moving parts changed; true when it did.
    bool TakeKeptPixel(std::int32_t x, std::int32_t y, std::ptrdiff_t at) {
        if ((kept->cells[at].pixel & PixelFinished) == 0 || reach.Contains(x, y)) return false;
        TranslateBadAlloc([&] {
            candidates.clear();
            Gather(at, PixelIdMask);
        });
        if (std::any_of(candidates.begin(), candidates.end(),
                        [this](PartIndex part) { return IsMoving(part); }) ||
            (kept->reach != nullptr &&
             ReadsChangedMapCells(render, reachMemo, cells, at, w, x, y))) {
            return false;
        }
        const std::size_t word = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
        out[word] = kept->frame[word];
        cells[at].pixel |= PixelFinished;
        ++scratch.pass.keptPixels;
        return true;
    }

    // Gathers the candidate parts around a cell: its own, its neighbours' (when they differ
    // from it in more than the chain mark) and the second layer's. A neighbour showing the id
    // looked at just before it adds nothing: that id's part is listed, or was turned away.
    void Gather(std::ptrdiff_t at, std::uint32_t difference) {
        std::uint32_t last = cells[at].pixel & PixelIdMask;
        AddCandidate(candidates, last, partCount);
        if ((difference & ~PixelSmallPartChain) != 0) {
            for (std::int32_t k = 0; k < gatherCount; ++k) {
                const std::uint32_t id =
                    cells[at + gatherOffsets[static_cast<std::size_t>(k)]].pixel & PixelIdMask;
                if (id == last) continue;
                last = id;
                AddCandidate(candidates, id, partCount);
            }
        }
        if ((cells[at].pixel & PixelSmallPartChain) != 0) {
            AddChainedParts(render, static_cast<std::size_t>(at), candidates);
        }
    }

    // The lights whose shadow edge may cross the pixel: those whose lit bit changes towards a
    // neighbour on the same surface, and, towards a neighbour on another surface that meets
    // this one smoothly in depth (a crease, not an occluding edge), those that change there.
    std::uint32_t ShadowSet(std::ptrdiff_t at, double nx, double ny) const {
        const SampleCell& cell = cells[at];
        const std::uint32_t own = cell.pixel & PixelIdMask;
        std::uint32_t set = 0;
        std::uint32_t all = 0;
        for (std::int32_t k = 0; k < 4; ++k) {
            const SampleCell& other = cells[at + NeighbourSteps[k][0] + NeighbourSteps[k][1] * w];
            const std::uint32_t change = ShadowChange(cell.lightMask, other.lightMask);
            all |= change;
            if ((other.pixel & PixelIdMask) == own) set |= change;
        }
        if (own == 0 || (all & ~set) == 0) return set;
        std::int32_t slopeX = 0, slopeY = 0;
        bool hasSlopes = false;
        for (std::int32_t k = 0; k < 4; ++k) {
            const auto& dir = NeighbourSteps[k];
            const SampleCell& other = cells[at + dir[0] + dir[1] * w];
            const std::uint32_t id = other.pixel & PixelIdMask;
            if (id == own || id == 0) continue;
            const std::uint32_t m = (cell.lightMask ^ other.lightMask) & LightMaskLitBits;
            if (m == 0) continue;
            if (!hasSlopes) {
                SurfaceDepthSlopes(render, cell, nx, ny, slopeX, slopeY);
                hasSlopes = true;
            }
            const bool isX = dir[0] != 0;
            std::int32_t otherX = 0, otherY = 0;
            SurfaceDepthSlopes(render, other, nx + dir[0] / focal, ny + dir[1] / focal, otherX,
                               otherY);
            const double s1 = isX ? slopeX : slopeY;
            const double s2 = isX ? otherX : otherY;
            // The step in depth word from the lower to the higher x or y.
            const double step = (dir[0] + dir[1]) > 0
                                    ? static_cast<double>(other.depth) - cell.depth
                                    : static_cast<double>(cell.depth) - other.depth;
            const double spread = std::fabs(s1 - s2) / 2.0;
            if (!(step > std::min(s1, s2) - spread && step < std::max(s1, s2) + spread)) continue;
            const bool isGrowing = (dir[0] + dir[1]) > 0 ? s2 > s1 : s2 < s1;
            set |= isGrowing ? m : ShadowChange(cell.lightMask, other.lightMask);
        }
        return set;
    }

    // The shadow lines of the lights in set on the surface of the cell at (row y), worked out
    // about the cell's centre (cx, cy), or kept from when a pixel beside it asked for them. They
    // are worked out whole, slivers too: a line past the sliver share of the cell's footprint
    // may cut a neighbour's.
    std::span<const EdgeLine> CellShadowLines(std::ptrdiff_t at, std::int32_t y, std::uint32_t set,
                                              double cx, double cy) {
        ShadowLineRows& rows = passScratch.shadowRows;
        ShadowLineRows::Slot& slot = rows.slots[static_cast<std::size_t>(y % 3)];
        TranslateBadAlloc([&] {
            if (slot.row != y) {
                slot.row = y;
                slot.start = ++rows.starts;
                slot.lines.clear();
                if (slot.entries.size() < static_cast<std::size_t>(w)) {
                    slot.entries.resize(static_cast<std::size_t>(w));
                }
            }
        });
        ShadowLineRows::Entry& entry =
            slot.entries[static_cast<std::size_t>(at - static_cast<std::ptrdiff_t>(y + 1) * w)];
        if (entry.start != slot.start || entry.lights != set) {
            TranslateBadAlloc([&] {
                std::swap(scratch.lines, passScratch.spareLines);
                scratch.lines.clear();
                const bool wasIntegrated = std::exchange(scratch.pass.isIntegratedAnyway, false);
                BuildShadowEdgeCurves(render, scratch, set, cells[at], cx, cy);
                scratch.pass.isIntegratedAnyway = wasIntegrated;
                std::swap(scratch.lines, passScratch.spareLines);
                entry = ShadowLineRows::Entry{
                    slot.start, set, static_cast<std::uint32_t>(slot.lines.size()),
                    static_cast<std::uint32_t>(passScratch.spareLines.size())};
                slot.lines.insert(slot.lines.end(), passScratch.spareLines.begin(),
                                  passScratch.spareLines.end());
            });
        }
        return std::span<const EdgeLine>(slot.lines).subspan(entry.first, entry.count);
    }

    // Adds the shadow edges of the pixel's own surface and, where the pixel lies on a surface
    // boundary, those on its neighbours' surfaces: a shadow edge on a neighbour's surface may
    // run into this pixel's boundary with it, the centre seeing another surface or none. A
    // neighbour's are those worked out about its own centre, moved into this pixel's frame;
    // those that reach its footprint are taken.
    void AddShadowLines(std::int32_t x, std::int32_t y, std::ptrdiff_t at, std::uint32_t difference,
                        double nx, double ny) {
        const std::uint32_t own = cells[at].pixel & PixelIdMask;
        if (own != 0) {
            const std::uint32_t set = ShadowSet(at, nx, ny);
            if (set != 0) {
                const auto lines = CellShadowLines(at, y, set, nx, ny);
                TranslateBadAlloc(
                    [&] { scratch.lines.insert(scratch.lines.end(), lines.begin(), lines.end()); });
            }
        }
        for (std::int32_t k = 0; difference != 0 && k < 4; ++k) {
            const auto& dir = NeighbourSteps[k];
            // Above the top row or below the bottom one lies the border, whose own neighbours
            // beyond it are outside the buffer.
            if (y + dir[1] < 0 || y + dir[1] >= level.height) continue;
            const std::ptrdiff_t next = at + dir[0] + dir[1] * w;
            const std::uint32_t id = cells[next].pixel & PixelIdMask;
            bool isSeen = id == 0 || id == own;
            for (std::int32_t j = 0; j < k && !isSeen; ++j) {
                isSeen = (cells[at + NeighbourSteps[j][0] + NeighbourSteps[j][1] * w].pixel &
                          PixelIdMask) == id;
            }
            if (isSeen) continue;
            // The neighbour's own centre, to the bit as its own pass works it out: its lines
            // are the same whichever pixel asks for them first.
            const double cx = CentreX(level, x + dir[0]), cy = CentreY(level, y + dir[1]);
            const std::uint32_t set = ShadowSet(next, cx, cy);
            if (set == 0) continue;
            for (EdgeLine line : CellShadowLines(next, y + dir[1], set, cx, cy)) {
                if (!MoveLineInto(line, dir[0], dir[1], EdgeFilterRadius)) continue;
                TranslateBadAlloc([&] { scratch.lines.push_back(line); });
            }
        }
    }

    // The drag's recorder for the integrations, null while no drag records.
    EdgePixelRecorder* Recorder() { return recorder.IsRecording() ? &recorder : nullptr; }

    // Integrates pixel from scratch.lines over the candidates and marks it finished when it
    // was written.
    void Integrate(const EdgePixelPoint& pixel, SampleCell& cell) {
        const std::size_t word =
            static_cast<std::size_t>(pixel.row) * stride + static_cast<std::size_t>(pixel.column);
        if (IntegrateEdgePixel(render, scratch, candidates, cells, pixel, out + word,
                               layers != nullptr ? layers + word : nullptr, Recorder())) {
            cell.pixel |= PixelFinished;
        }
    }

    // Keeps the pixel's lines for the outline pass, its neighbours' as well as its own.
    void StoreLines(std::ptrdiff_t at) {
        if (scratch.lines.empty()) return;
        const auto first = static_cast<std::int32_t>(passScratch.sharedLines.size());
        TranslateBadAlloc([&] {
            passScratch.sharedLines.insert(passScratch.sharedLines.end(), scratch.lines.begin(),
                                           scratch.lines.end());
        });
        passScratch.sharedLines[static_cast<std::size_t>(first)].count =
            static_cast<std::int32_t>(scratch.lines.size());
        map[at] = first;
    }

    // Adds to scratch.lines the lines stored at cell there, moved by (dx, dy) pixels into the
    // frame of the pixel being integrated, that reach its footprint (or, for a surface
    // boundary, its outline band); a line listed already is kept at its nearer place. True when
    // any reached it.
    bool AddNeighbourLines(std::ptrdiff_t there, std::int32_t dx, std::int32_t dy) {
        const EdgeLine* theirs = &passScratch.sharedLines[static_cast<std::size_t>(map[there])];
        bool isContributing = false;
        for (std::int32_t i = 0; i < theirs->count; ++i) {
            EdgeLine line = theirs[i];
            const double r = line.kind == EdgeKindSurface ? outlineRadius : EdgeFilterRadius;
            if (!MoveLineInto(line, dx, dy, r)) continue;
            isContributing = true;
            auto listed = std::find_if(scratch.lines.begin(), scratch.lines.end(),
                                       [&](const EdgeLine& l) { return IsDuplicate(l, line); });
            if (listed == scratch.lines.end()) {
                scratch.lines.push_back(line);
            } else if (line.distance < listed->distance) {
                *listed = line;
            }
        }
        return isContributing;
    }

    QRender& render;
    const RenderLevel& level;
    EdgeScratch& scratch;
    PixelPassScratch& passScratch;
    std::vector<PartIndex>& candidates;
    SampleCell* cells = nullptr;
    std::uint32_t* out = nullptr;
    std::size_t stride = 0;
    std::uint32_t* layers = nullptr;
    const KeptBoundaries* kept = nullptr;
    std::int32_t* map = nullptr;  // the edge index map with outlines, else null
    std::ptrdiff_t w = 0;
    std::int32_t partCount = 0;
    std::int32_t samples = 0;
    double focal = 0.0;
    bool hasShadows = false;
    bool isKeeping = false;
    // With outlines: the neighbours whose lines a pixel takes (all eight for wide outlines) and
    // how far from a pixel's centre a surface boundary's band reaches its footprint.
    std::int32_t neighbourCount = 4;
    double outlineRadius = 0.0;
    // The cells whose neighbours Gather reads: the axis neighbours, then with two samples a
    // pixel the second plane's cell and its axis neighbours.
    std::array<std::ptrdiff_t, 9> gatherOffsets{};
    std::int32_t gatherCount = 0;
    RegionCursor reach;
    ShadowReachMemo reachMemo;
    EdgePixelRecorder recorder{nullptr, nullptr};
};

}  // namespace

void TakeKeptBoundaryPixels(QRender& render, SpanRegion& region, const PassBuffers& buffers,
                            const KeptBoundaries& kept, SpanRegion& taken) {
    RegionSetEmpty(taken, 0, 0);
    if (!render.BuffersReady() || !render.edges.isRefined || buffers.cells == nullptr ||
        buffers.out == nullptr || region.HasNoRows()) {
        return;
    }
    std::int32_t* map = render.shade.drawStyle != 0 ? render.EdgeIndexMap() : nullptr;
    if (!IsKeepingPass(render, buffers, &kept, map)) return;
    EdgeScratch& scratch = render.edgeScratch;
    // The memos' parts are compared again, as at a pass's start.
    StartViewLineMemoPass(scratch);
    const EdgeIndexMapRestore restore(render, false);
    scratch.pass.remembersSurfacePoints = true;
    PixelPassRun run(render, buffers, &kept, map);
    std::vector<std::array<std::int32_t, 2>>& pixels = render.pixelPassScratch.takenPixels;
    pixels.clear();
    run.TakeKeptBoundaryPixels(region, pixels);
    scratch.pass.keptBeforePass = scratch.pass.keptPixels;
    if (pixels.empty()) return;
    // The pixels came row by row, x growing along each row: written in order, then taken out
    // of region at once.
    SpanRowWriter writer(taken, pixels.front()[1], pixels.back()[1] + 1);
    for (const auto& [x, y] : pixels) writer.AddRun(y, x, x + 1);
    writer.Finish();
    RegionCombine(taken, region, RegionSubtract);
}

namespace {

// Gives the pixel pass's per-pixel arrays room for a pixel of many lines and patches at the
// first pass: they keep it, and a pass that meets a pixel with a few more shadow edges than
// any before (a drag's step) does not allocate.
void ReserveEdgeScratch(EdgeScratch& scratch, std::vector<PartIndex>& candidateParts) {
    constexpr std::size_t Patches = 512;
    const auto atLeast = [](auto& array, std::size_t count) {
        if (array.capacity() < count) array.reserve(count);
    };
    TranslateBadAlloc([&] {
        atLeast(scratch.lines, PixelArraysRoom);
        atLeast(scratch.crossings, PixelArraysRoom);
        atLeast(scratch.patches, Patches);
        atLeast(scratch.bandEnds, PixelArraysRoom);
        atLeast(candidateParts, PixelArraysRoom);
    });
}

}  // namespace

void RenderPixelPass(QRender& render, const SpanRegion& region, const PassBuffers& buffers,
                     const KeptBoundaries* kept) {
    if (!render.BuffersReady() || buffers.cells == nullptr || buffers.out == nullptr) return;
    if (!render.edges.isRefined) {
        ClearFinishedMarks(render, region, buffers.cells);
        return;
    }
    EdgeScratch& scratch = render.edgeScratch;
    ReserveEdgeScratch(scratch, render.pixelPassScratch.candidateParts);
    std::int32_t* map = render.shade.drawStyle != 0 ? render.EdgeIndexMap() : nullptr;
    MakeWorkingRegion(render, region, map != nullptr,
                      render.edges.outlineWidth > FourNeighbourWidth);
    PrepareSampleShader(render);
    const EdgeIndexMapRestore restore(render, map != nullptr);
    scratch.pass.shader = render.pixelPassShader.get();
    scratch.pass.viewTermsPass = ++scratch.pass.passCount;
    PixelPassRun run(render, buffers, kept, map);
    if (IsKeepingPass(render, buffers, kept, map)) {
        StartViewLineMemoPass(scratch);
        scratch.pass.remembersSurfacePoints = true;
    }
    const RenderLevel& level = render.Level();
    run.RefineBoundaryPixels(*scratch.pass.workingRegion);
    if (map == nullptr) return;
    SpanRegion& passRegion = *scratch.pass.growRegion;
    RegionCopy(passRegion, region);
    RegionClip(passRegion, 0, 0, level.width, level.height);
    run.IntegrateNearStoredLines(passRegion);
}
