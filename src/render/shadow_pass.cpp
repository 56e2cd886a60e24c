#include "render/shadow_pass.h"

#include "core/private_heap.h"
#include "core/quadric.h"
#include "render/cast_frame_pass.h"
#include "render/footprint_region.h"
#include "render/light_bits_at_point.h"
#include "render/light_map.h"
#include "render/light_map_cast.h"
#include "render/light_probe.h"
#include "render/part_order.h"
#include "render/q_render.h"
#include "render/q_render_internal.h"
#include "render/render_interrupt.h"
#include "render/render_parts.h"
#include "render/small_parts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t EmptyHead = std::numeric_limits<std::int32_t>::min();

// The first entry of a list head, -1 for an empty one.
std::int32_t HeadEntry(std::int32_t head) { return head < 0 ? -1 : head & ~ShadowCellReleased; }

// Makes room in the pool for its next never-used entry: the first block an eighth of the
// capacity, each growth doubling it, at most the capacity. False when the pool is full or the
// memory is refused; a refusal lowers the capacity to the pool's size, so that the rest of the
// frame asks no more (the next whole frame sets it again).
bool GrowDependentPool(LightDependentLists& lists) {
    if (lists.next >= lists.capacity) return false;
    const std::int32_t eighth = std::max(lists.capacity / 8, 1);
    const std::int32_t grown =
        lists.allocated > lists.capacity / 2 ? lists.capacity : 2 * lists.allocated;
    if (ReserveDependentEntries(lists, std::clamp(grown, eighth, lists.capacity))) return true;
    lists.capacity = lists.allocated;
    return false;
}

// Prepends the pixel (x, y) to the list of map cell cell, when the cell's head holds every bit
// of tag (always for tag 0), reusing a given-back entry first; a full pool leaves the lists
// incomplete, which later frames see.
void RecordDependent(LightDependentLists& lists, std::int32_t cell, std::int32_t x, std::int32_t y,
                     std::int32_t tag) {
    std::int32_t* heads = lists.heads.get();
    if (heads == nullptr) return;
    const std::int32_t head = heads[cell];
    if ((head & tag) != tag) return;
    std::int32_t entry = lists.free;
    if (entry >= 0 && entry < lists.next) {
        lists.free = lists.pool.get()[3 * static_cast<std::size_t>(entry) + 2];
    } else if (lists.next < lists.allocated || GrowDependentPool(lists)) {
        entry = lists.next++;
    } else {
        lists.isComplete = false;
        return;
    }
    std::int32_t* record = lists.pool.get() + 3 * static_cast<std::size_t>(entry);
    record[0] = x;
    record[1] = y;
    record[2] = HeadEntry(head);
    heads[cell] = entry | tag;
}

// Marks, in marks (width bytes a row), the pixels on the lists of map cells, widening the
// rows [top, bottom) to hold them. Unsigned comparisons reject negative entries and
// coordinates with the ones too large.
class DependentMarker {
public:
    DependentMarker(const LightDependentLists& lists, std::uint8_t* m, std::int32_t width,
                    std::int32_t height, std::int32_t t, std::int32_t b)
        : pool(lists.pool.get()),
          used(static_cast<std::uint32_t>(std::max(lists.next, 0))),
          marks(m),
          columns(static_cast<std::uint32_t>(std::max(width, 0))),
          rows(static_cast<std::uint32_t>(std::max(height, 0))),
          top(t),
          bottom(b) {}

    // The list whose first entry is entry; a cycle ends after as many steps as entries.
    void MarkList(std::int32_t entry) {
        for (std::uint32_t k = 0; static_cast<std::uint32_t>(entry) < used && k < used; ++k) {
            const std::int32_t* record = pool + 3 * static_cast<std::size_t>(entry);
            const auto x = static_cast<std::uint32_t>(record[0]);
            const auto y = static_cast<std::uint32_t>(record[1]);
            entry = record[2];
            if (x >= columns || y >= rows) continue;
            marks[static_cast<std::size_t>(y) * columns + x] = 1;
            top = std::min(top, static_cast<std::int32_t>(y));
            bottom = std::max(bottom, static_cast<std::int32_t>(y) + 1);
        }
    }

    // The lists of the count cells whose heads start at heads.
    void MarkHeads(const std::int32_t* heads, std::size_t count) {
        std::size_t k = 0;
        // Empty heads are negative; most runs of cells have long stretches of them, passed
        // over four at a time.
        for (; k + 4 <= count; k += 4) {
            std::uint64_t pairs[2];
            std::memcpy(pairs, heads + k, sizeof(pairs));
            constexpr std::uint64_t Signs = 0x8000000080000000u;
            if ((pairs[0] & pairs[1] & Signs) == Signs) continue;
            for (std::size_t j = k; j < k + 4; ++j) MarkHead(heads[j]);
        }
        for (; k < count; ++k) MarkHead(heads[k]);
    }

    std::int32_t Top() const { return top; }
    std::int32_t Bottom() const { return bottom; }

private:
    void MarkHead(std::int32_t head) {
        if (head >= 0) MarkList(HeadEntry(head));
    }

    const std::int32_t* pool;
    std::uint32_t used;
    std::uint8_t* marks;
    std::uint32_t columns;
    std::uint32_t rows;
    std::int32_t top;
    std::int32_t bottom;
};

// footprint becomes the map footprint of the listed parts in light's map: the silhouettes of
// their light-space bounds, or the whole map for a bound the light sees from inside or beside.
void AddLightFootprint(QRender& render, std::int32_t light, const std::int32_t* list,
                       SpanRegion& footprint, SpanRegion& scratch) {
    const RenderLightSlot& slot = render.LightSlot(light);
    const std::int32_t side = render.LightMapSide();
    const RegionRect clip{0, 0, side, side};
    for (const std::int32_t index : ListEntries(list)) {
        if (index < 0 || index >= slot.shadow.parts.Count()) continue;
        const RenderPart& part = slot.shadow.parts.Part(index);
        if (part.visible == 0 || part.surfaceCount == 0) continue;
        const LightSilhouette silhouette = LightSilhouetteOf(part.bound, slot.shadow.view);
        if (silhouette.kind == SilhouetteKind::Hidden) continue;
        if (silhouette.kind == SilhouetteKind::Unbounded) {
            RegionSetRect(scratch, 0, 0, side, side);
            RegionCombine(scratch, footprint, RegionUnion);
            continue;
        }
        if (ProjectConicOutline(render.regions.outlineList, silhouette.conic, silhouette.centreU,
                                silhouette.centreV, clip)) {
            RegionAddSpanList(render.regions.outlineList, footprint);
        }
    }
}

// Pixels of a row set up from the chunk's first pixel; the steps' rounding errors stay far
// below a cell within one chunk.
constexpr std::int32_t ShadowChunkPixels = 520;

// Rounds half away from zero.
std::int64_t RoundAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// The depth term (k w) >> 31 from the halves of k (kh = k >> 16, kl = k & 0xFFFF) and of w
// (wh = w >> 15, wl = w & 0x7FFF), without the product of the low halves:
// ((kl wh) >> 16) + ((kh wl) >> 15) + kh wh. The last two are (kh w) >> 15, since
// kh w = kh wh 2^15 + kh wl and the shift floors; |kh w| stays below 2^46.
inline std::int64_t DepthTerm(std::int64_t kh, std::int64_t kl, std::int64_t wh, std::int64_t w) {
    return ((kl * wh) >> 16) + ((kh * w) >> 15);
}

}  // namespace

ShadowStepping SetupShadowStepping(const QRender& render, std::int32_t light) {
    ShadowStepping stepping;
    const RenderLightSlot& slot = render.LightSlot(light);
    const RenderLevel& level = render.Level();
    const double f = level.focal;
    const double depthScale = render.castState.depthScale;
    if (!slot.shadow.view.isDefined || !(f > 0.0) || !(depthScale > 0.0)) return stepping;
    // Light-space rows: a view-space point p lies at r (p - L); the block's column is
    // s x' / z' + ou with the cell centres' half cell taken into ou, likewise the row.
    const auto& r = slot.shadow.view.lightFromView;
    const double s = slot.shadow.view.scale;
    const double ou = slot.shadow.view.u - 0.5, ov = slot.shadow.view.v - 0.5;
    const Vec3& l = slot.source.position;
    // The three forms S a - w b with a = (X, Y, f) . row: column, row and denominator rows.
    double rows[3][3];
    for (std::size_t k = 0; k < 3; ++k) {
        rows[0][k] = s * r[k] + ou * r[6 + k];
        rows[1][k] = s * r[3 + k] + ov * r[6 + k];
        rows[2][k] = r[6 + k];
    }
    double b[3];
    for (std::size_t n = 0; n < 3; ++n)
        b[n] = rows[n][0] * l.x + rows[n][1] * l.y + rows[n][2] * l.z;
    // The light's coordinate along the face's depth axis, with its mantissa and exponent.
    const double ld = b[2];
    double m = 1.0;
    std::int32_t el = -32;
    if (ld != 0.0 && std::isfinite(ld)) {
        el = std::ilogb(ld);
        m = std::ldexp(ld, -el);
    }
    const double lde = std::ldexp(m, el);
    // The largest |a| of each form over the frame (with its border): a is linear, so at a corner.
    double largest[3] = {0.0, 0.0, 0.0};
    for (const double x : {-level.centreX - 0.5, level.width - level.centreX + 1.5}) {
        for (const double y : {-level.centreY - 0.5, level.height - level.centreY + 1.5}) {
            for (std::size_t n = 0; n < 3; ++n) {
                largest[n] = std::max(largest[n],
                                      std::fabs(rows[n][0] * x + rows[n][1] * y + rows[n][2] * f));
            }
        }
    }
    const double numeratorBound = (std::max(largest[0], largest[1]) * depthScale +
                                   std::max(std::fabs(b[0]), std::fabs(b[1])) * 2147483648.0) /
                                  std::fabs(m);
    if (!(numeratorBound > 0.0) || !std::isfinite(numeratorBound)) return stepping;
    const std::int32_t shiftK = std::ilogb(numeratorBound) - 30;
    const double denominatorLargest = largest[2] * depthScale / std::fabs(lde);
    const std::int32_t shiftB =
        denominatorLargest > 0.0 ? std::max(0, std::ilogb(denominatorLargest) - 28) : 0;
    const std::int32_t shiftA = shiftK - shiftB - el;
    if (shiftA < 0 || shiftA > 62 || shiftB > 62) return stepping;
    const double p = std::ldexp(depthScale / m, -shiftK);
    const double d = std::ldexp(depthScale / lde, -shiftB);
    const double scales[3] = {p, p, d};
    for (std::size_t n = 0; n < 3; ++n) {
        stepping.perX[n] = scales[n] * rows[n][0];
        stepping.perY[n] = scales[n] * rows[n][1];
        stepping.start[n] = scales[n] * rows[n][2] * f;
    }
    const double columnDepth = std::ldexp(b[0] / m, 31 - shiftK);
    const double rowDepth = std::ldexp(b[1] / m, 31 - shiftK);
    if (!(std::fabs(columnDepth) < 2147483647.0 && std::fabs(rowDepth) < 2147483647.0)) {
        return stepping;
    }
    stepping.columnDepth = static_cast<std::int32_t>(RoundAway(columnDepth));
    stepping.rowDepth = static_cast<std::int32_t>(RoundAway(rowDepth));
    stepping.uStep = static_cast<std::int32_t>(RoundAway(stepping.perX[0]));
    stepping.vStep = static_cast<std::int32_t>(RoundAway(stepping.perX[1]));
    stepping.denominatorStep = static_cast<std::int32_t>(RoundAway(stepping.perX[2]));
    stepping.shiftA = shiftA;
    stepping.shiftB = shiftB;
    // In front of the face z' > 0; the denominator was divided by Ld 2^(A + B).
    stepping.frontSign = lde > 0.0 ? 1 : -1;
    stepping.side = render.LightMapSide();
    stepping.isStepped = true;
    return stepping;
}

void StartShadowChunk(ShadowStepping& stepping, double x, double y) {
    std::int64_t* fields[3] = {&stepping.u, &stepping.v, &stepping.denominator};
    for (std::size_t n = 0; n < 3; ++n) {
        *fields[n] = RoundAway(stepping.start[n] + stepping.perX[n] * x + stepping.perY[n] * y);
    }
}

namespace {

// Moves the stepping on to the next pixel of the row.
inline void AdvanceShadowStepping(ShadowStepping& stepping) {
    stepping.u += stepping.uStep;
    stepping.v += stepping.vStep;
    stepping.denominator += stepping.denominatorStep;
}

// A stepping's constants in the forms that the block of a pixel is worked out with, so that a
// row of pixels repeats none of it. The map has at least 2 x 2 cells.
struct BlockConstants {
    // Half of 2^B and of 2^A (0 for no shift), added before shifting to round.
    std::int64_t roundB = 0, roundA = 0;
    std::int32_t shiftB = 0, shiftA = 0;
    // The halves of the depth coefficients (DepthTerm).
    std::int64_t columnHigh = 0, columnLow = 0, rowHigh = 0, rowLow = 0;
    bool isFront = true;          // a point before the face has a positive denominator
    std::uint64_t lastBlock = 0;  // side - 2, the last column and row of a block
};

BlockConstants BlockConstantsOf(const ShadowStepping& stepping) {
    BlockConstants k;
    const auto half = [](std::int32_t shift) {
        return shift > 0 ? std::int64_t{1} << (shift - 1) : std::int64_t{0};
    };
    k.shiftB = std::max(stepping.shiftB, 0);
    k.roundB = half(stepping.shiftB);
    k.shiftA = std::max(stepping.shiftA, 0);
    k.roundA = half(stepping.shiftA);
    k.columnHigh = stepping.columnDepth >> 16;
    k.columnLow = stepping.columnDepth & 0xFFFF;
    k.rowHigh = stepping.rowDepth >> 16;
    k.rowLow = stepping.rowDepth & 0xFFFF;
    k.isFront = stepping.frontSign > 0;
    k.lastBlock = static_cast<std::uint64_t>(std::max(stepping.side - 2, 0));
    return k;
}

// StepShadowCell without the advance, for a pixel at which the stepping's u, v and denominator
// would be atU, atV and atDenominator; IsFront is k.isFront, fixed for a whole row of pixels.
template <bool IsFront>
inline bool ShadowCellAt(const BlockConstants& k, std::int64_t atU, std::int64_t atV,
                         std::int64_t atDenominator, std::int32_t w, std::int32_t& column,
                         std::int32_t& row) {
    const std::int64_t shifted = (static_cast<std::int64_t>(w) + k.roundB) >> k.shiftB;
    const std::int64_t q = (atDenominator - shifted + k.roundA) >> k.shiftA;
    const std::int64_t wh = w >> 15;
    const std::int64_t u = atU - DepthTerm(k.columnHigh, k.columnLow, wh, w);
    const std::int64_t v = atV - DepthTerm(k.rowHigh, k.rowLow, wh, w);
    if (IsFront ? q <= 0 : q >= 0) return false;
    // Truncating (n + q) / q - 1 is the floor of n / q for quotients above -1.
    const std::int64_t c = (u + q) / q - 1;
    const std::int64_t r = (v + q) / q - 1;
    // Unsigned, negative quotients lie beyond the last block too.
    if (static_cast<std::uint64_t>(c) > k.lastBlock || static_cast<std::uint64_t>(r) > k.lastBlock)
        return false;
    column = static_cast<std::int32_t>(c);
    row = static_cast<std::int32_t>(r);
    return true;
}

}  // namespace

bool StepShadowCell(ShadowStepping& stepping, std::int32_t w, std::int32_t& column,
                    std::int32_t& row) {
    const BlockConstants k = BlockConstantsOf(stepping);
    const bool isOnMap = stepping.side >= 2 &&
                         (k.isFront ? ShadowCellAt<true>(k, stepping.u, stepping.v,
                                                         stepping.denominator, w, column, row)
                                    : ShadowCellAt<false>(k, stepping.u, stepping.v,
                                                          stepping.denominator, w, column, row));
    AdvanceShadowStepping(stepping);
    return isOnMap;
}

namespace {

// One shadow light of a shadow pass.
struct ShadowPassLight {
    ShadowStepping stepping;
    const LightMapCell* map = nullptr;  // the map set's map of the light, or null
    std::int32_t index = 0;
    // False when the light's numbers do not fit the stepping: its tests are made in doubles.
    bool isTestedStepped = false;
};

// What a shadow pass holds for every light and pixel.
struct ShadowPassFrame {
    QRender& render;
    const RenderLevel& level;
    bool useBackupMaps = false;
    bool isRecording = false;
    // The shadow tests' blocks of the lights' maps, kept from pixel to pixel.
    ShadowTestMemo* memo = nullptr;
};

// The exact test of the pixel (x, the row at rowY) at the point its cell shows, depth
// z = focal x depth scale / word; cell becomes the map cell read, or -1.
bool IsPixelLit(const ShadowPassFrame& pass, const SampleCell& cell, std::uint32_t id,
                std::int32_t light, std::int32_t x, double rowY, std::int32_t& mapCell) {
    const double focal = pass.level.focal;
    const double z = focal * pass.render.castState.depthScale / cell.depth;
    const Vec3& l = pass.render.LightSlot(light).source.position;
    const Vec3 p{(x - pass.level.centreX + 0.5) / focal * z, rowY / focal * z, z};
    return IsLitByLight(pass.render, id, light, pass.useBackupMaps,
                        Vec3{p.x - l.x, p.y - l.y, p.z - l.z}, mapCell, pass.memo);
}

// True when the light whose facing bit (0x8000 >> light) is facingBit is tested at the cell:
// a surface covers it and faces the light.
inline bool IsTestedAt(const SampleCell& cell, std::uint32_t facingBit) {
    return (cell.pixel & PixelIdMask) != 0 && cell.depth > 0 && (cell.lightMask & facingBit) != 0;
}

// With recording, adds the pixel (x, y) to the list of the light's map cell mapCell (none
// for -1).
inline void RecordPixel(const ShadowPassFrame& pass, std::int32_t light, std::int32_t mapCell,
                        std::int32_t x, std::int32_t y) {
    if (!pass.isRecording || mapCell < 0) return;
    RecordDependent(pass.render.LightSlot(light).shadow.dependentLists, mapCell, x, y,
                    pass.render.shadowState.recordingTag);
}

// The light mask of a covered pixel whose facing bits are those of mask, with the lit bits of
// the lights that light it (lits) set where the pixel faces them.
inline std::uint32_t MergedLightMask(std::uint32_t mask, std::uint32_t lits) {
    const std::uint32_t facing = mask & 0xFFFFu;
    return facing | ((facing << 16) & lits);
}

// TestChunkAgainstLight for a light on the stepping with a map; IsFront is its front sign's.
// With IsLast, the light is the chunk's last, and each covered pixel's light mask is set from
// lits as soon as its test is made: the chunk is not walked again to set them.
template <bool IsFront, bool IsLast>
void TestSteppedChunk(const ShadowPassFrame& pass, const ShadowPassLight& light, SampleCell* row,
                      std::int32_t x0, std::int32_t y, std::int32_t count, std::uint32_t* lits) {
    const double rowY = y - pass.level.centreY + 0.5;
    const std::uint32_t facingBit = LightMaskFacingBit(light.index);
    const std::uint32_t litBit = LightMaskLitBit(light.index);
    // The stepping's numbers as locals that nothing else reaches, so that the calls of the
    // exact test leave them in registers.
    const BlockConstants constants = BlockConstantsOf(light.stepping);
    const LightMapCell* map = light.map;
    const auto side = static_cast<std::size_t>(light.stepping.side);
    const std::int64_t uStep = light.stepping.uStep, vStep = light.stepping.vStep;
    const std::int64_t denominatorStep = light.stepping.denominatorStep;
    std::int64_t u = light.stepping.u, v = light.stepping.v;
    std::int64_t denominator = light.stepping.denominator;
    // The test of the covered pixel k that faces the light, at the stepping's current pixel.
    const auto isLitAt = [&](const SampleCell& cell, std::int32_t k) {
        std::int32_t column = 0, mapRow = 0;
        if (!ShadowCellAt<IsFront>(constants, u, v, denominator, cell.depth, column, mapRow)) {
            return true;
        }
        const std::uint32_t id = cell.pixel & PixelIdMask;
        std::int32_t mapCell = static_cast<std::int32_t>(static_cast<std::size_t>(mapRow) * side +
                                                         static_cast<std::size_t>(column));
        const std::uint32_t word = map[mapCell].id;
        bool isLit = false;
        if ((word & LightMapFlat) != 0) {
            isLit = (word & PixelIdMask) == id;
        } else {
            // Near an id boundary.
            isLit = IsPixelLit(pass, cell, id, light.index, x0 + k, rowY, mapCell);
        }
        RecordPixel(pass, light.index, mapCell, x0 + k, y);
        return isLit;
    };
    for (std::int32_t k = 0; k < count;
         ++k, u += uStep, v += vStep, denominator += denominatorStep) {
        SampleCell& cell = row[x0 + k];
        if ((cell.pixel & PixelIdMask) == 0 || cell.depth <= 0) continue;
        if ((cell.lightMask & facingBit) != 0 && isLitAt(cell, k)) lits[k] |= litBit;
        if constexpr (IsLast) cell.lightMask = MergedLightMask(cell.lightMask, lits[k]);
    }
}

// Sets, in lits[k], the light's lit bit for the pixel (x0 + k, y) of a chunk of count pixels
// (row the level row y) that the light lights; bits of pixels it does not face or with no
// surface are left for the caller to drop. The light's stepping starts at x0. With isLast (the
// chunk's last light), it may set the covered pixels' light masks from lits itself: true when
// it did.
bool TestChunkAgainstLight(const ShadowPassFrame& pass, ShadowPassLight& light, SampleCell* row,
                           std::int32_t x0, std::int32_t y, std::int32_t count, std::uint32_t* lits,
                           bool isLast) {
    const double rowY = y - pass.level.centreY + 0.5;
    const std::uint32_t facingBit = LightMaskFacingBit(light.index);
    const std::uint32_t litBit = LightMaskLitBit(light.index);
    if (!light.isTestedStepped) {
        for (std::int32_t k = 0; k < count; ++k) {
            const SampleCell& cell = row[x0 + k];
            if (!IsTestedAt(cell, facingBit)) continue;
            std::int32_t mapCell = -1;
            if (IsPixelLit(pass, cell, cell.pixel & PixelIdMask, light.index, x0 + k, rowY,
                           mapCell)) {
                lits[k] |= litBit;
            }
            RecordPixel(pass, light.index, mapCell, x0 + k, y);
        }
        return false;
    }
    // Off the stepping or without a map (or a block), every point is lit.
    if (!light.stepping.isStepped || light.map == nullptr || light.stepping.side < 2) {
        for (std::int32_t k = 0; k < count; ++k) lits[k] |= litBit;
        return false;
    }
    StartShadowChunk(light.stepping, x0 - pass.level.centreX + 0.5, rowY);
    const bool isFront = light.stepping.frontSign > 0;
    if (isLast) {
        isFront ? TestSteppedChunk<true, true>(pass, light, row, x0, y, count, lits)
                : TestSteppedChunk<false, true>(pass, light, row, x0, y, count, lits);
    } else {
        isFront ? TestSteppedChunk<true, false>(pass, light, row, x0, y, count, lits)
                : TestSteppedChunk<false, false>(pass, light, row, x0, y, count, lits);
    }
    return isLast;
}

}  // namespace

void ApplyShadowPass(QRender& render, const SpanRegion& region, std::int32_t buffer,
                     ShadowMapSet maps, bool isRecording) {
    if (!ShadowsActive(render) || region.HasNoRows()) return;
    // The maps may have changed since the memo's blocks were gathered.
    render.shadowState.shadowTests.Forget();
    const ShadowPassFrame pass{render, render.Level(), maps == ShadowMapSet::BackupA, isRecording,
                               &render.shadowState.shadowTests};
    const RenderLevel& level = pass.level;
    SampleCell* cells = render.SampleBuffer(buffer);
    if (cells == nullptr) return;
    if (buffer != 0) render.backgroundLitEdges.Forget();
    const std::int32_t shadowLights = render.ShadowLightCount();
    // Lights without a map are lit wherever they face.
    std::uint32_t unshadowed = 0;
    for (std::int32_t i = shadowLights; i < render.LightCount(); ++i)
        unshadowed |= LightMaskLitBit(i);
    const std::size_t stride = static_cast<std::size_t>(level.cellStride);
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), level.height);
    std::array<ShadowPassLight, RenderLightSlotCount> lights;
    for (std::int32_t i = 0; i < shadowLights; ++i) {
        ShadowPassLight& light = lights[static_cast<std::size_t>(i)];
        const RenderLightSlot& slot = render.LightSlot(i);
        light.stepping = SetupShadowStepping(render, i);
        light.map =
            pass.useBackupMaps ? slot.shadow.backupA.map.get() : slot.shadow.working.map.get();
        light.index = i;
        light.isTestedStepped = light.stepping.isStepped || !slot.shadow.view.isDefined;
    }
    // Each chunk is tested light by light, each light's lit bits gathered here.
    std::array<std::uint32_t, ShadowChunkPixels> lits;
    for (std::int32_t y = top; y < bottom; ++y) {
        SampleCell* row = cells + static_cast<std::size_t>(y + 1) * stride + 1;
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x1 = std::min<std::int32_t>(t[1], level.width);
            for (std::int32_t x0 = std::max<std::int32_t>(t[0], 0); x0 < x1;
                 x0 += ShadowChunkPixels) {
                const std::int32_t count = std::min(x1 - x0, ShadowChunkPixels);
                std::fill_n(lits.begin(), count, unshadowed);
                bool isMerged = false;
                for (std::int32_t i = 0; i < shadowLights; ++i) {
                    isMerged =
                        TestChunkAgainstLight(pass, lights[static_cast<std::size_t>(i)], row, x0, y,
                                              count, lits.data(), i == shadowLights - 1);
                }
                if (isMerged) continue;
                for (std::int32_t k = 0; k < count; ++k) {
                    SampleCell& cell = row[x0 + k];
                    if ((cell.pixel & PixelIdMask) == 0 || cell.depth <= 0) continue;
                    cell.lightMask =
                        MergedLightMask(cell.lightMask, lits[static_cast<std::size_t>(k)]);
                }
            }
        }
        RenderPollAfterRow(render.poll, y);
    }
}

std::uint32_t ProbeLightMask(const QRender& render, const std::int32_t* partList, double u,
                             double v) {
    const RenderParts& parts = render.content.parts;
    LightProbeHit hit;
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    const auto probe = [&](std::int32_t index) {
        if (index < 0 || index >= parts.Count()) return;
        const RenderPart& part = parts.Part(index);
        if (part.visible == 0 || part.surfaceCount == 0) return;
        // The view's parts are kept about the eye, where the rays start.
        LightProbeRay(parts.Surfaces(index), index, u, v, hit, slots.table, slots.entries, Vec3{});
    };
    if (partList == nullptr) {
        for (std::int32_t i = 0; i < parts.Count(); ++i) probe(i);
    } else {
        for (const std::int32_t i : ListEntries(partList)) probe(i);
    }
    if (hit.id == 0) return 0;
    // The ray has z = 1, so the hit's parameter is its view depth.
    const Vec3 p{u * hit.depth, v * hit.depth, hit.depth};
    const Matrix4W& form =
        parts.Surfaces(PixelPartIndex(hit.id))[static_cast<std::size_t>(PixelSurface(hit.id))];
    return LightBitsAtPoint(render, hit.id, p, FormGradient(form, p), false);
}

bool ReserveDependentEntries(LightDependentLists& lists, std::int32_t entries) {
    if (entries <= lists.allocated) return true;
    try {
        PrivateBlockPtr<std::int32_t> pool =
            render_internal::AllocateZeroed<std::int32_t>(3 * static_cast<std::size_t>(entries));
        if (lists.next > 0) {
            std::copy_n(lists.pool.get(), 3 * static_cast<std::size_t>(lists.next), pool.get());
        }
        lists.pool = std::move(pool);
    } catch (const KVOutOfMemoryException&) {
        return false;
    }
    lists.allocated = entries;
    return true;
}

void ResetShadowDependents(QRender& render) {
    const std::int32_t side = render.LightMapSide();
    const std::size_t cells = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        slot.shadow.dependentLists.next = 0;
        slot.shadow.dependentLists.free = -1;
        slot.shadow.dependentLists.isComplete = slot.shadow.dependentLists.heads != nullptr;
        if (!slot.shadow.dependentLists.heads) continue;
        std::fill_n(slot.shadow.dependentLists.heads.get(), cells, EmptyHead);
        slot.shadow.dependentLists.capacity = static_cast<std::int32_t>(
            std::min<std::size_t>(cells + cells / 4, std::numeric_limits<std::int32_t>::max()));
    }
}

namespace {

// Every shadow light's whole map, over the sphere that the view sets or that is as wide, at the
// shadow centre's depth, as the field of view.
void RenderWholeLightMaps(QRender& render) {
    if (!render.shadowState.isRadiusReady) {
        const double halfWidth = render.frameSettings.renderWidth / 2.0;
        const double focal =
            render.frameSettings.focalScale * 1000.0 / render.frameSettings.viewDistance;
        render.shadowState.radius =
            std::max(0.1, render.shadowState.centre.z * render.shadowState.radiusWeight *
                              halfWidth / std::sqrt(focal * focal + halfWidth * halfWidth));
    }
    RenderLightMaps(render);
}

}  // namespace

void RenderShadowStages(QRender& render) {
    if (!ShadowsActive(render)) return;
    RenderWholeLightMaps(render);
    const bool isRecording = render.options.perLightDependents;
    if (isRecording) ResetShadowDependents(render);
    render.backups.first.hasShadowLists = false;
    ApplyShadowPass(render, render.regions.changeRegion, 0, ShadowMapSet::Working, isRecording);
    render.workingPicture.hasShadowLists = isRecording;
}

void RenderEyeInsideShadowStages(QRender& render) {
    // The lists name the lit pixels of a picture; this one has none, and its cells hold
    // whatever the casting pass left when it stopped. They are left as they are, so backups
    // they described still have them.
    render.workingPicture.hasShadowLists = false;
    if (!ShadowsActive(render)) return;
    RenderWholeLightMaps(render);
}

namespace {

// The eight bytes at bytes as one word.
std::uint64_t EightBytes(const std::uint8_t* bytes) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, bytes, sizeof(eight));
    return eight;
}

// The pixels the dependency lists name, gathered into a byte map of the current level and
// turned into a region at the end.
class DependentPixels {
public:
    explicit DependentPixels(QRender& r) : render(r), level(r.Level()) {
        const std::size_t pixels =
            static_cast<std::size_t>(level.width) * static_cast<std::size_t>(level.height);
        if (render.shadowState.pixelMarks.size() < pixels) {
            TranslateBadAlloc([&] { render.shadowState.pixelMarks.assign(pixels, 0); });
        }
        top = level.height;
    }

    // Every pixel counts from now on.
    void TakeWholeFrame() { isWholeFrame = true; }
    bool IsWholeFrame() const { return isWholeFrame; }

    void Mark(const LightDependentLists& lists, std::size_t cell) {
        // A cell without a list marks nothing.
        if (lists.heads.get()[cell] >= 0) MarkRun(lists, cell, 1);
    }

    // Mark for the count cells from first on, one map row.
    void MarkRun(const LightDependentLists& lists, std::size_t first, std::size_t count) {
        if (isWholeFrame) return;
        DependentMarker marker(lists, render.shadowState.pixelMarks.data(), level.width,
                               level.height, top, bottom);
        marker.MarkHeads(lists.heads.get() + first, count);
        top = marker.Top();
        bottom = marker.Bottom();
    }

    // target becomes the marked pixels (the whole level after TakeWholeFrame); the marks are
    // cleared for the next frame.
    void Collect(SpanRegion& target) {
        if (isWholeFrame) {
            RegionSetRect(target, 0, 0, level.width, level.height);
        } else if (top >= bottom) {
            RegionSetEmpty(target, 0, 0);
        } else {
            RegionSetEmpty(target, top, bottom);
        }
        const std::size_t width = static_cast<std::size_t>(level.width);
        for (std::int32_t y = top; y < bottom; ++y) {
            std::uint8_t* row =
                render.shadowState.pixelMarks.data() + static_cast<std::size_t>(y) * width;
            std::int32_t x = 0;
            while (x < level.width) {
                // Unmarked stretches are passed over eight bytes at a time, and marked ones
                // (every mark is 1) cleared so.
                constexpr std::uint64_t EightMarks = 0x0101010101010101u;
                while (x + 8 <= level.width && EightBytes(row + x) == 0) x += 8;
                while (x < level.width && row[x] == 0) ++x;
                const std::int32_t start = x;
                while (x + 8 <= level.width && EightBytes(row + x) == EightMarks) {
                    std::memset(row + x, 0, 8);
                    x += 8;
                }
                while (x < level.width && row[x] != 0) row[x++] = 0;
                if (start < x && !isWholeFrame) RegionSetSpan(1, target, y, start, x);
            }
        }
    }

private:
    QRender& render;
    const RenderLevel& level;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    bool isWholeFrame = false;
};

// Two samples: the slopes of the tiles whose values read a cell of region (a tile's slope
// reaches one cell past it) are filled again, and the cells whose block reads those tiles
// marked flat again; with pixels, the pixels recorded at those cells are marked.
void RemarkTwoSampleMap(const QRender& render, const LightShadowMaps& maps, LightMapCell* map,
                        std::uint32_t* planes, const SpanRegion& region, DependentPixels* pixels) {
    const std::int32_t side = render.LightMapSide();
    const std::size_t stride = static_cast<std::size_t>(side);
    if (region.HasNoRows()) return;
    const RegionRect bounds = RegionGetBounds(region);
    if (bounds.x0 >= bounds.x1 || bounds.y0 >= bounds.y1) return;
    const auto tileStart = [](std::int32_t v) {
        return std::max(v - 1, 0) / LightTileSide * LightTileSide;
    };
    const auto tileEnd = [&](std::int32_t v) {
        return std::min((v + LightTileSide - 1) / LightTileSide * LightTileSide, side);
    };
    const RegionRect tiles{tileStart(bounds.x0), tileStart(bounds.y0), tileEnd(bounds.x1),
                           tileEnd(bounds.y1)};
    if (tiles.x0 >= tiles.x1 || tiles.y0 >= tiles.y1) return;
    FillTileSlopes(side, tiles, map, planes);
    const RegionRect cells{std::max(tiles.x0 - 1, 0), std::max(tiles.y0 - 1, 0), tiles.x1,
                           tiles.y1};
    for (std::int32_t y = cells.y0; y < cells.y1; ++y) {
        for (std::int32_t x = cells.x0; x < cells.x1; ++x) {
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
            map[at].id &= ~LightMapFlat;
            if (pixels != nullptr) pixels->Mark(maps.dependentLists, at);
        }
    }
    SpanRegion box;
    RegionSetRect(box, cells.x0, cells.y0, cells.x1, cells.y1);
    MarkFlatLightCellsByDepth(side, box, map, planes);
    ClearFlatAroundSmallParts(render, maps, map);
}

// Four 32-bit lanes: two map cells, id and depth each.
using CellPairWords = std::uint32_t __attribute__((vector_size(16)));
static_assert(sizeof(CellPairWords) == 2 * sizeof(LightMapCell));

inline CellPairWords LoadCellPair(const LightMapCell* at) {
    CellPairWords words;
    std::memcpy(&words, at, sizeof(words));
    return words;
}

// Marks the cells at and right of at (in a row stride cells long) flat when their 2x2 blocks
// show one id, and not flat otherwise, both at once and without branches: which blocks are
// flat follows the picture, not a pattern. The depth lanes compare as equal and are stored
// unchanged.
inline void RemarkTwoBlocks(LightMapCell* at, std::size_t stride) {
    constexpr CellPairWords IdLanes = {PixelIdMask, 0, PixelIdMask, 0};
    constexpr CellPairWords FlatLanes = {LightMapFlat, 0, LightMapFlat, 0};
    const CellPairWords here = LoadCellPair(at);
    const CellPairWords differs =
        ((LoadCellPair(at + 1) ^ here) | (LoadCellPair(at + stride) ^ here) |
         (LoadCellPair(at + stride + 1) ^ here)) &
        IdLanes;
    const auto isFlat = std::bit_cast<CellPairWords>(differs == 0);
    const CellPairWords marked = (here & ~FlatLanes) | (isFlat & FlatLanes);
    std::memcpy(static_cast<void*>(at), &marked, sizeof(marked));
}

// Marks flat again, in map, the cells whose 2x2 block holds a cell of region (the region grown
// one cell left and up), and, with pixels, marks the pixels recorded at those cells.
void RemarkAroundRegion(const QRender& render, const LightShadowMaps& maps, LightMapCell* map,
                        std::uint32_t* planes, const SpanRegion& region, DependentPixels* pixels) {
    if (IsTwoSampleMap(render, maps) && planes != nullptr) {
        RemarkTwoSampleMap(render, maps, map, planes, region, pixels);
        return;
    }
    const std::int32_t side = render.LightMapSide();
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), side);
    // Each map row is visited once, over the union of its own runs and the next row's (both in
    // ascending order), each grown one cell left: a cell below two runs is marked once.
    static constexpr std::int16_t NoRuns[1] = {SpanRowEnd};
    const auto runsOf = [&](std::int32_t y) {
        return y >= top && y < bottom ? region.Row(y) : NoRuns;
    };
    for (std::int32_t yy = std::max(top - 1, 0); yy < bottom; ++yy) {
        const std::int16_t* own = runsOf(yy);
        const std::int16_t* next = runsOf(yy + 1);
        LightMapCell* row = map + static_cast<std::size_t>(yy) * stride;
        // The last row and column have no block; their cells are never flat.
        const bool hasBlocks = yy < side - 1;
        std::int32_t done = 0;  // the cells of this row left of done are marked
        while (own[0] != SpanRowEnd || next[0] != SpanRowEnd) {
            const std::int16_t*& t =
                next[0] == SpanRowEnd || (own[0] != SpanRowEnd && own[0] <= next[0]) ? own : next;
            const std::int32_t x0 = std::max<std::int32_t>({t[0] - 1, 0, done});
            const std::int32_t x1 = std::min<std::int32_t>(t[1], side);
            t += 2;
            if (x0 >= x1) continue;
            done = x1;
            const std::int32_t blockEnd = hasBlocks ? std::min(x1, side - 1) : x0;
            std::int32_t x = x0;
            for (; x + 2 <= blockEnd; x += 2) RemarkTwoBlocks(row + x, stride);
            if (x < blockEnd) {
                const std::uint32_t word = row[x].id;
                const std::uint32_t differs =
                    ((row[x + 1].id ^ word) | (row[stride + x].id ^ word) |
                     (row[stride + x + 1].id ^ word)) &
                    PixelIdMask;
                row[x].id = (word & ~LightMapFlat) | (differs == 0 ? LightMapFlat : 0u);
            }
            for (x = blockEnd; x < x1; ++x) row[x].id &= ~LightMapFlat;
            if (pixels != nullptr) {
                pixels->MarkRun(
                    maps.dependentLists,
                    static_cast<std::size_t>(yy) * stride + static_cast<std::size_t>(x0),
                    static_cast<std::size_t>(x1 - x0));
            }
        }
    }
    ClearFlatAroundSmallParts(render, maps, map);
}

// Whether the cell's chains in a and b list the same parts in the same order.
bool IsSameChainAt(const SmallPartChains& a, const SmallPartChains& b, std::size_t cell) {
    std::int32_t inA = cell < a.heads.size() ? a.heads[cell] : -1;
    std::int32_t inB = cell < b.heads.size() ? b.heads[cell] : -1;
    // At most as many steps as a has entries, so a broken chain cannot loop.
    for (std::size_t k = 0; k <= a.entries.size(); ++k) {
        const bool hasA = inA >= 0 && static_cast<std::size_t>(inA) < a.entries.size();
        const bool hasB = inB >= 0 && static_cast<std::size_t>(inB) < b.entries.size();
        if (!hasA || !hasB) return hasA == hasB;
        const SmallPartChainEntry& entryA = a.entries[static_cast<std::size_t>(inA)];
        const SmallPartChainEntry& entryB = b.entries[static_cast<std::size_t>(inB)];
        if (entryA.partPlusOne != entryB.partPlusOne) return false;
        inA = entryA.next;
        inB = entryB.next;
    }
    return false;
}

// Room in chains for at least what other holds, with some to spare, so that a marking that
// finds a few cells more than the last allocates nothing.
void ReserveChainsLike(SmallPartChains& chains, const SmallPartChains& other) {
    const auto roomFor = [](std::size_t n) { return n + n / 2 + 64; };
    if (chains.entries.capacity() < other.entries.size() + other.entries.size() / 4) {
        chains.entries.reserve(roomFor(other.entries.size()));
    }
    if (chains.markedCells.capacity() < other.markedCells.size() + other.markedCells.size() / 4) {
        chains.markedCells.reserve(roomFor(other.markedCells.size()));
        chains.formerHeads.reserve(roomFor(other.markedCells.size()));
    }
}

// Whether the cell's chain holds one of the parts the lists (count-prefixed, or null) name.
bool IsChainHoldingListed(const SmallPartChains& chains, std::size_t cell,
                          std::span<const std::int32_t> first,
                          std::span<const std::int32_t> second) {
    std::int32_t entry = cell < chains.heads.size() ? chains.heads[cell] : -1;
    for (std::size_t k = 0; k < chains.entries.size() && entry >= 0 &&
                            static_cast<std::size_t>(entry) < chains.entries.size();
         ++k) {
        const SmallPartChainEntry& at = chains.entries[static_cast<std::size_t>(entry)];
        const std::int32_t part = at.partPlusOne - 1;
        if (std::find(first.begin(), first.end(), part) != first.end() ||
            std::find(second.begin(), second.end(), part) != second.end()) {
            return true;
        }
        entry = at.next;
    }
    return false;
}

// Marks the small parts in light's working map again, where they are now, and makes changed
// the cells whose chains changed and those chained, before or now, with a part that moved (the
// lists drawn and moved, count-prefixed, or null): the shadow tests there probe it where it
// is. The chains as they were are kept in the map's former chains, which the marking exchanges
// with the working ones, so that neither is copied.
void RemarkLightSmallParts(QRender& render, std::int32_t light, SpanRegion& changed,
                           const std::int32_t* drawn, const std::int32_t* moved) {
    RenderLightSlot& slot = render.LightSlot(light);
    RegionSetEmpty(changed, 0, 0);
    SmallPartChains& working = slot.shadow.working.smallParts;
    SmallPartChains& former = slot.shadow.formerSmallParts;
    if (working.markedCells.empty() && !IsMarkingSmallPartsInLightMaps(render, slot.shadow)) {
        return;
    }
    TranslateBadAlloc([&] {
        ResetChains(former);
        std::swap(former, working);
        if (working.heads.size() != former.heads.size()) {
            working.heads.assign(former.heads.size(), -1);
        }
        ReserveChainsLike(working, former);
        if (IsMarkingSmallPartsInLightMaps(render, slot.shadow)) {
            MarkSmallPartsInLightMap(render, light, nullptr, false);
        }
        ReserveChainsLike(former, working);
        const std::span<const std::int32_t> drawnParts = ListEntries(drawn);
        const std::span<const std::int32_t> movedParts = ListEntries(moved);
        const std::size_t side = static_cast<std::size_t>(render.LightMapSide());
        SpanRegion& cell = *render.regions.shadowScratchRegion;
        for (const SmallPartChains* chains : {&former, &working}) {
            for (const std::int32_t marked : chains->markedCells) {
                const auto at = static_cast<std::size_t>(marked);
                if (IsSameChainAt(former, working, at) &&
                    !IsChainHoldingListed(*chains, at, drawnParts, movedParts)) {
                    continue;
                }
                const auto x = static_cast<std::int32_t>(at % side);
                const auto y = static_cast<std::int32_t>(at / side);
                RegionSetRect(cell, x, y, x + 1, y + 1);
                RegionCombine(cell, changed, RegionUnion);
            }
        }
    });
}

}  // namespace

void UpdateLightMapsIncremental(QRender& render, const std::int32_t* drawn,
                                const std::int32_t* changed, SpanRegion& dependents) {
    const std::int32_t side = render.LightMapSide();
    const std::size_t stride = static_cast<std::size_t>(side);
    DependentPixels pixels(render);
    if (!render.backups.first.hasShadowLists) pixels.TakeWholeFrame();
    render.workingPicture.hasShadowLists = false;
    SpanRegion& scratch = *render.regions.shadowScratchRegion;
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        if (!slot.shadow.working.map || !slot.shadow.changeCells || !slot.shadow.workCells)
            continue;
        if (!slot.shadow.dependentLists.heads || !slot.shadow.dependentLists.isComplete)
            pixels.TakeWholeFrame();
        TransformPartsToLight(render, i, drawn);
        TransformPartsToLight(render, i, changed);
        SpanRegion& footprint = *slot.shadow.workCells;
        SpanRegion& region = *slot.shadow.changeCells;
        RegionSetEmpty(footprint, 0, 0);
        if (slot.shadow.view.isDefined) {
            AddLightFootprint(render, i, drawn, footprint, scratch);
            AddLightFootprint(render, i, changed, footprint, scratch);
        }
        RegionCombine(footprint, region, RegionUnion);
        render.CopyLightBuffersInRegion(i, region, 0);
        if (CastLightMapPass(render, i, region, drawn, false) == CastEyeInside) {
            // The light is shut inside a moving part: the whole map is dark until it leaves.
            std::memset(static_cast<void*>(slot.shadow.working.map.get()), 0,
                        stride * stride * sizeof(LightMapCell));
            ResetExtraIds(slot.shadow.working.extraIds);
            RegionSetRect(region, 0, 0, side, side);
            RegionSetRect(footprint, 0, 0, side, side);
        }
        RemarkAroundRegion(render, slot.shadow, slot.shadow.working.map.get(),
                           slot.shadow.working.idPlane.get(), region, &pixels);
        // Where the thin parts' marks changed, the cells' flat marks and pixels change too.
        if (!slot.shadow.marksChangedCells) slot.shadow.marksChangedCells.emplace();
        SpanRegion& marksChanged = *slot.shadow.marksChangedCells;
        RemarkLightSmallParts(render, i, marksChanged, drawn, changed);
        if (!marksChanged.HasNoRows()) {
            RemarkAroundRegion(render, slot.shadow, slot.shadow.working.map.get(),
                               slot.shadow.working.idPlane.get(), marksChanged, &pixels);
        }
        // Next frame restores where the parts are now.
        RegionCopy(region, footprint);
    }
    pixels.Collect(dependents);
}

namespace {

// Makes light's backup A its working map (with their slope planes) for the life of the object,
// also when an exception passes.
class BackupAsWorkingMap {
public:
    explicit BackupAsWorkingMap(LightShadowMaps& m) : maps(m) { Swap(); }
    ~BackupAsWorkingMap() { Swap(); }
    BackupAsWorkingMap(const BackupAsWorkingMap&) = delete;
    BackupAsWorkingMap& operator=(const BackupAsWorkingMap&) = delete;

private:
    void Swap() {
        std::swap(maps.working.map, maps.backupA.map);
        std::swap(maps.working.idPlane, maps.backupA.idPlane);
        std::swap(maps.working.extraIds, maps.backupA.extraIds);
        std::swap(maps.working.smallParts, maps.backupA.smallParts);
    }
    LightShadowMaps& maps;
};

// Marks again, in the chains of the map that stands as light's working one, the thin parts of
// the background: every part but the moving ones.
void RemarkBackgroundSmallParts(QRender& render, std::int32_t light, const std::int32_t* moving) {
    RenderLightSlot& slot = render.LightSlot(light);
    if (!IsMarkingSmallPartsInLightMaps(render, slot.shadow)) return;
    TranslateBadAlloc([&] { ResetChains(slot.shadow.working.smallParts); });
    MarkSmallPartsInLightMap(render, light, moving, true);
}

}  // namespace

void UpdateBackgroundLightMaps(QRender& render, const std::int32_t* moving,
                               const std::int32_t* changed, SpanRegion& dependents,
                               bool withWorkingMap) {
    const std::int32_t side = render.LightMapSide();
    const std::size_t stride = static_cast<std::size_t>(side);
    DependentPixels pixels(render);
    if (!render.backups.first.hasShadowLists) pixels.TakeWholeFrame();
    SpanRegion& scratch = *render.regions.shadowScratchRegion;
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        if (!slot.shadow.working.map || !slot.shadow.backupA.map || !slot.shadow.workCells)
            continue;
        if (!slot.shadow.dependentLists.heads || !slot.shadow.dependentLists.isComplete)
            pixels.TakeWholeFrame();
        TransformPartsToLight(render, i, changed);
        SpanRegion& footprint = *slot.shadow.workCells;
        RegionSetEmpty(footprint, 0, 0);
        if (slot.shadow.view.isDefined) AddLightFootprint(render, i, changed, footprint, scratch);
        std::optional<BackupAsWorkingMap> backupOnly;
        if (!withWorkingMap) backupOnly.emplace(slot.shadow);
        // The background's cells there, cast in the working map and kept in backup A (or
        // cast in backup A alone); the moving parts come back into the working map with the
        // next tick, which casts them over their whole footprint.
        if (CastLightMapPass(render, i, footprint, moving, true) == CastEyeInside) {
            std::memset(static_cast<void*>(slot.shadow.working.map.get()), 0,
                        stride * stride * sizeof(LightMapCell));
            ResetExtraIds(slot.shadow.working.extraIds);
            RegionSetRect(footprint, 0, 0, side, side);
        }
        if (!withWorkingMap) {
            RemarkBackgroundSmallParts(render, i, moving);
            RemarkAroundRegion(render, slot.shadow, slot.shadow.working.map.get(),
                               slot.shadow.working.idPlane.get(), footprint, &pixels);
            continue;
        }
        render.CopyLightBuffersInRegion(i, footprint, 1);
        RemarkAroundRegion(render, slot.shadow, slot.shadow.working.map.get(),
                           slot.shadow.working.idPlane.get(), footprint, nullptr);
        // Backup A with the background's own thin parts, which its tests probe.
        BackupAsWorkingMap backup(slot.shadow);
        RemarkBackgroundSmallParts(render, i, moving);
        RemarkAroundRegion(render, slot.shadow, slot.shadow.working.map.get(),
                           slot.shadow.working.idPlane.get(), footprint, &pixels);
    }
    pixels.Collect(dependents);
}

void CollectShadowChanges(QRender& render, const SpanRegion& region, SpanRegion& changed,
                          std::int32_t current, std::int32_t compare) {
    const RenderLevel& level = render.Level();
    const SampleCell* now = render.SampleBuffer(current);
    const SampleCell* was = render.SampleBuffer(compare);
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), level.height);
    if (now == nullptr || was == nullptr || region.HasNoRows() || top >= bottom) {
        RegionSetEmpty(changed, 0, 0);
        return;
    }
    RegionSetEmpty(changed, top, bottom);
    const std::size_t stride = static_cast<std::size_t>(level.cellStride);
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y + 1) * stride + 1;
        const SampleCell* a = now + rowStart;
        const SampleCell* b = was + rowStart;
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            std::int32_t x = std::max<std::int32_t>(t[0], 0);
            const std::int32_t end = std::min<std::int32_t>(t[1], level.width);
            while (x < end) {
                while (x < end && ((a[x].lightMask ^ b[x].lightMask) & LightMaskLitBits) == 0) ++x;
                const std::int32_t start = x;
                while (x < end && ((a[x].lightMask ^ b[x].lightMask) & LightMaskLitBits) != 0) ++x;
                if (start < x) RegionSetSpan(1, changed, y, start, x);
            }
        }
    }
    // The region holds only the rows from the first changed pixel to the last: the changed
    // pixels of a moving shadow lie in a few rows of a much taller region, and every region
    // grown from or joined with this one would go over the empty rows again.
    RegionTrimRows(changed);
}

namespace {

// Calls visit(cell) for every map cell of region, held to the side x side map.
template <typename Visit>
void ForEachMapCell(const SpanRegion& region, std::int32_t side, Visit visit) {
    if (region.HasNoRows()) return;
    const std::size_t stride = static_cast<std::size_t>(side);
    for (std::int32_t y = std::max(region.Top(), 0); y < std::min(region.Bottom(), side); ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x1 = std::min<std::int32_t>(t[1], side);
            for (std::int32_t x = std::max<std::int32_t>(t[0], 0); x < x1; ++x) {
                visit(static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x));
            }
        }
    }
}

// The cells a light's test reads again, as bytes of its side x side map, with the rows and
// columns that hold any of them, so that only those are gathered into a region.
struct MarkedCells {
    std::uint8_t* marks = nullptr;
    RegionRect bounds;  // empty while nothing is marked
};

// Marks the 3 x 3 cells around (column, row), held to the side x side map.
void MarkAround(MarkedCells& cells, std::int32_t side, std::int32_t column, std::int32_t row) {
    const std::int32_t c0 = std::max(column - 1, 0), c1 = std::min(column + 1, side - 1);
    const std::int32_t r0 = std::max(row - 1, 0), r1 = std::min(row + 1, side - 1);
    const std::int32_t last = c1 - c0;  // 0, 1 or 2
    for (std::int32_t r = r0; r <= r1; ++r) {
        std::uint8_t* at = cells.marks +
                           static_cast<std::size_t>(r) * static_cast<std::size_t>(side) +
                           static_cast<std::size_t>(c0);
        // The first, middle and last of the one to three bytes, as stores rather than a call.
        at[0] = 1;
        at[last / 2] = 1;
        at[last] = 1;
    }
    RegionRect& b = cells.bounds;
    if (b.x0 >= b.x1) {
        b = RegionRect{c0, r0, c1 + 1, r1 + 1};
        return;
    }
    b = RegionRect{std::min(b.x0, c0), std::min(b.y0, r0), std::max(b.x1, c1 + 1),
                   std::max(b.y1, r1 + 1)};
}

// Clears the marks inside the bounds, which hold all of them, and empties the bounds.
void ClearMarkedCells(MarkedCells& cells, std::int32_t side) {
    const RegionRect& b = cells.bounds;
    const std::size_t stride = static_cast<std::size_t>(side);
    for (std::int32_t y = b.y0; y < b.y1 && b.x0 < b.x1; ++y) {
        std::memset(
            cells.marks + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(b.x0), 0,
            static_cast<std::size_t>(b.x1 - b.x0));
    }
    cells.bounds = RegionRect{};
}

// Adds the marked cells to target.
void AddMarkedCells(const MarkedCells& cells, std::int32_t side, SpanRegion& target,
                    SpanRegion& scratch) {
    const RegionRect& b = cells.bounds;
    if (b.x0 >= b.x1 || b.y0 >= b.y1) return;
    const std::size_t stride = static_cast<std::size_t>(side);
    RegionSetEmpty(scratch, b.y0, b.y1);
    for (std::int32_t y = b.y0; y < b.y1; ++y) {
        const std::uint8_t* row = cells.marks + static_cast<std::size_t>(y) * stride;
        std::int32_t x = b.x0;
        while (x < b.x1) {
            while (x < b.x1 && row[x] == 0) ++x;
            const std::int32_t start = x;
            while (x < b.x1 && row[x] != 0) ++x;
            if (start < x) RegionSetSpan(1, scratch, y, start, x);
        }
    }
    RegionCombine(scratch, target, RegionUnion);
}

}  // namespace

void CollectChangedLightCells(QRender& render, const SpanRegion& footprint,
                              std::int32_t compareBuffer, std::int32_t currentBuffer) {
    const RenderLevel& level = render.Level();
    const SampleCell* now = render.SampleBuffer(currentBuffer);
    const SampleCell* was = render.SampleBuffer(compareBuffer);
    const std::int32_t lights = render.ShadowLightCount();
    if (now == nullptr || was == nullptr || footprint.HasNoRows() || lights <= 0) return;
    const std::int32_t side = render.LightMapSide();
    const std::size_t mapCells = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    const std::size_t stride = static_cast<std::size_t>(level.cellStride);
    const double focal = level.focal;
    TranslateBadAlloc([&] {
        // The marks stay zero between calls, cleared within their bounds also when an
        // exception passes, so that a call costs what it marks rather than the whole maps.
        std::vector<std::uint8_t>& marks = render.shadowState.lightCellMarks;
        if (marks.size() < mapCells * static_cast<std::size_t>(lights))
            marks.assign(mapCells * static_cast<std::size_t>(lights), 0);
        std::vector<MarkedCells> marked(static_cast<std::size_t>(lights));
        for (std::size_t i = 0; i < marked.size(); ++i)
            marked[i].marks = marks.data() + mapCells * i;
        class Clear {
        public:
            Clear(std::vector<MarkedCells>& m, std::int32_t s) : marked(m), side(s) {}
            ~Clear() {
                for (MarkedCells& cells : marked) ClearMarkedCells(cells, side);
            }
            Clear(const Clear&) = delete;
            Clear& operator=(const Clear&) = delete;

        private:
            std::vector<MarkedCells>& marked;
            std::int32_t side;
        };
        const Clear clear(marked, side);
        const auto markAround = [&](std::int32_t light, const SampleCell& cell, std::int32_t x,
                                    std::int32_t y) {
            if ((cell.pixel & PixelIdMask) == 0 || cell.depth <= 0) return;
            const double z = focal * render.castState.depthScale / cell.depth;
            const Vec3& l = render.LightSlot(light).source.position;
            const Vec3 d{(x - level.centreX + 0.5) / focal * z - l.x,
                         (y - level.centreY + 0.5) / focal * z - l.y, z - l.z};
            double u = 0.0, v = 0.0, depth = 0.0;
            const std::int32_t at = ShadowTestCell(render, light, d, u, v, depth);
            if (at < 0) return;
            // The stepped pass may read a neighbour of the cell found in doubles.
            MarkAround(marked[static_cast<std::size_t>(light)], side, at % side, at / side);
        };
        const std::int32_t top = std::max(footprint.Top(), 0);
        const std::int32_t bottom = std::min(footprint.Bottom(), level.height);
        for (std::int32_t y = top; y < bottom; ++y) {
            const std::size_t rowStart = static_cast<std::size_t>(y + 1) * stride + 1;
            for (const std::int16_t* t = footprint.Row(y); t[0] != SpanRowEnd; t += 2) {
                const std::int32_t x1 = std::min<std::int32_t>(t[1], level.width);
                for (std::int32_t x = std::max<std::int32_t>(t[0], 0); x < x1; ++x) {
                    const SampleCell& a = now[rowStart + static_cast<std::size_t>(x)];
                    const SampleCell& b = was[rowStart + static_cast<std::size_t>(x)];
                    if (((a.pixel ^ b.pixel) & PixelIdMask) == 0 && a.depth == b.depth) continue;
                    for (std::int32_t i = 0; i < lights; ++i) {
                        markAround(i, a, x, y);
                        markAround(i, b, x, y);
                    }
                }
            }
        }
        SpanRegion scratch;
        for (std::int32_t i = 0; i < lights; ++i) {
            RenderLightSlot& slot = render.LightSlot(i);
            if (!slot.shadow.workCells) continue;
            AddMarkedCells(marked[static_cast<std::size_t>(i)], side, *slot.shadow.workCells,
                           scratch);
        }
    });
}

void ReleaseShadowDependents(QRender& render, bool release) {
    const std::int32_t side = render.LightMapSide();
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        std::int32_t* heads = slot.shadow.dependentLists.heads.get();
        std::int32_t* pool = slot.shadow.dependentLists.pool.get();
        if (heads == nullptr || !slot.shadow.workCells) continue;
        ForEachMapCell(*slot.shadow.workCells, side, [&](std::size_t cell) {
            if (!release) {
                heads[cell] &= ~ShadowCellReleased;
                return;
            }
            const std::int32_t first = HeadEntry(heads[cell]);
            heads[cell] = EmptyHead | ShadowCellReleased;
            if (first < 0 || first >= slot.shadow.dependentLists.next) return;
            // The list goes onto the free list whole.
            std::int32_t last = first;
            for (std::int32_t k = 0; k < slot.shadow.dependentLists.next; ++k) {
                const std::int32_t next = pool[3 * static_cast<std::size_t>(last) + 2];
                if (next < 0 || next >= slot.shadow.dependentLists.next) break;
                last = next;
            }
            pool[3 * static_cast<std::size_t>(last) + 2] = slot.shadow.dependentLists.free;
            slot.shadow.dependentLists.free = first;
        });
    }
}

void CollectBlockCells(const SpanRegion& region, std::int32_t side, SpanRegion& cells) {
    SpanRegion moved;
    RegionCopy(cells, region);
    for (const auto& [dy, dx] : {std::pair{0, -1}, std::pair{-1, 0}, std::pair{-1, -1}}) {
        RegionCopy(moved, region);
        RegionOffset(moved, dy, dx);
        RegionCombine(moved, cells, RegionUnion);
    }
    RegionClip(cells, 0, 0, side, side);
}

bool PrepareShadowRefresh(QRender& render, const SpanRegion& footprint, SpanRegion& dependents,
                          bool fromSecondRegion, std::int32_t currentBuffer,
                          std::int32_t compareBuffer) {
    if (!render.options.perLightDependents || !render.backups.first.hasShadowLists) return false;
    const std::int32_t side = render.LightMapSide();
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        const RenderLightSlot& slot = render.LightSlot(i);
        if (!slot.shadow.dependentLists.heads || !slot.shadow.dependentLists.isComplete ||
            !slot.shadow.changeCells || !slot.shadow.workCells) {
            return false;
        }
    }
    // The cells whose blocks hold a cell of the light's region (or of the cells cast again,
    // its second region), and those the pixels whose surface changed read now and read before.
    SpanRegion cast;
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        RegionCopy(cast, fromSecondRegion ? *slot.shadow.workCells : *slot.shadow.changeCells);
        CollectBlockCells(cast, side, *slot.shadow.workCells);
    }
    CollectChangedLightCells(render, footprint, compareBuffer, currentBuffer);
    // Every pixel recorded at those cells is tested again, and recorded again where it reads.
    DependentPixels pixels(render);
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        const RenderLightSlot& slot = render.LightSlot(i);
        ForEachMapCell(*slot.shadow.workCells, side,
                       [&](std::size_t cell) { pixels.Mark(slot.shadow.dependentLists, cell); });
    }
    pixels.Collect(dependents);
    ReleaseShadowDependents(render, true);
    return true;
}
