/*
 * Memoises shadow-map reach answers in direct-mapped tables, so a question already asked for the
 * same surface point and light skips WidenShadowMapReach. RememberedShadowMapReach keys a slot by
 * the cell's point, the light, the part's epoch from ViewLinePartEpoch and the light's epoch from
 * LightEpoch, and recomputes and overwrites the slot on any mismatch. PixelReachSlot builds a key
 * from a pixel's cell, its four neighbours and the view's exact bits, then hands back the slot and
 * leaves the comparing and filling to its caller. Both give up on the memo when it is off, an
 * index is out of range or allocation throws bad_alloc.
 */
#include "render/remembered_shadow_reach.h"

#include "render/edge_curves.h"
#include "render/q_render.h"
#include "render/shadow_edge_curves.h"

#include <bit>
#include <cstring>
#include <new>

namespace {

// The light's epoch in the table: its view is compared with the copy at the light's first use
// in a pass, and copied (a new epoch) where it differs.
std::uint32_t LightEpoch(const QRender& render, ShadowReachTable& table, std::int32_t light,
                         std::uint32_t pass) {
    ShadowReachTable::LightCopy& copy = table.lights[static_cast<std::size_t>(light)];
    // Within one pass a light's view is compared only once. A zero epoch always forces the
    // comparison, so a fresh copy ends with epoch 1 or more.
    if (copy.checkedPass == pass && copy.epoch != 0) return copy.epoch;
    const RenderLightSlot& slot = render.LightSlot(light);
    const LightMapView& view = slot.shadow.view;
    // The view's transform, placement and scale, the light's position and the map side are packed
    // into one array, so a single memcmp tells whether any of them changed.
    std::array<double, 16> terms{};
    std::copy(view.lightFromView.begin(), view.lightFromView.end(), terms.begin());
    terms[9] = view.u;
    terms[10] = view.v;
    terms[11] = view.scale;
    terms[12] = slot.source.position.x;
    terms[13] = slot.source.position.y;
    terms[14] = slot.source.position.z;
    terms[15] = static_cast<double>(render.LightMapSide());
    // memcmp compares bits: a zero changing sign counts as a change, and an unchanged NaN does
    // not. A new epoch makes every slot stored under the old one miss.
    if (copy.epoch == 0 || copy.isDefined != view.isDefined ||
        std::memcmp(copy.terms.data(), terms.data(), sizeof(terms)) != 0) {
        ++copy.epoch;
        copy.terms = terms;
        copy.isDefined = view.isDefined;
    }
    copy.checkedPass = pass;
    return copy.epoch;
}

}  // namespace

bool RememberedShadowMapReach(const QRender& render, const SampleCell& cell, double x, double y,
                              std::int32_t light, RegionRect& cells, bool* isProbed) {
    const std::int32_t part = PixelPartIndex(cell.pixel);
    // Only a cell that shows a part in range, at positive depth, for a light below
    // ShadowLightCount, is memoised; anything else is answered afresh.
    if (!render.edgeScratch.pass.remembersSurfacePoints || part < 0 ||
        part >= render.content.parts.Count() || cell.depth <= 0 || light < 0 ||
        light >= render.ShadowLightCount()) {
        return WidenShadowMapReach(render, cell, x, y, light, cells, isProbed);
    }
    ShadowReachTable& table = render.shadowReaches;
    ViewLineMemo& memo = render.edgeScratch.viewLines;
    std::uint32_t partEpoch = 0;
    std::uint32_t lightEpoch = 0;
    try {
        // The table is allocated on first use, and the per-light copies grow to cover light. A
        // failed allocation only loses the memo, not the answer.
        if (table.entries.empty())
            table.entries.resize(std::size_t{1} << ShadowReachTable::SlotBits);
        if (table.lights.size() <= static_cast<std::size_t>(light)) {
            table.lights.resize(static_cast<std::size_t>(light) + 1);
        }
        partEpoch = ViewLinePartEpoch(render, memo, part);
        lightEpoch = LightEpoch(render, table, light, memo.pass);
    } catch (const std::bad_alloc&) {
        return WidenShadowMapReach(render, cell, x, y, light, cells, isProbed);
    }
    const auto key =
        ViewLineMemo::CellPoint::Of(x, y, render.Level().focal, render.castState.depthScale,
                                    cell.pixel & PixelIdMask, cell.depth);
    // The light is folded into the point's hash and mixed with one multiply-shift round. The top
    // SlotBits bits pick the one slot this question may use, so two questions sharing a slot evict
    // each other.
    std::uint64_t hash = key.Hash() ^ static_cast<std::uint64_t>(light);
    hash = (hash ^ hash >> 29) * 0xBF58476D1CE4E5B9ull;
    ShadowReachTable::Entry& entry =
        table.entries[static_cast<std::size_t>(hash >> (64 - ShadowReachTable::SlotBits))];
    // A difference in any of these means the slot holds another question, or an answer made under
    // an older part or light state, so it is recomputed.
    if (entry.light != light || entry.partEpoch != partEpoch || entry.lightEpoch != lightEpoch ||
        !(entry.key == key)) {
        // Emptied first: should the answer throw, the slot holds no other's keys.
        entry.key.id = 0;
        RegionRect reach;
        bool probed = false;
        const bool isBounded = WidenShadowMapReach(render, cell, x, y, light, reach, &probed);
        entry.partEpoch = partEpoch;
        entry.lightEpoch = lightEpoch;
        entry.light = light;
        entry.isBounded = isBounded;
        entry.isProbed = probed;
        entry.reach = reach;
        entry.key = key;
    }
    if (isProbed != nullptr) *isProbed = entry.isProbed;
    // The stored reach is added to cells rather than replacing it, so cells keeps what it already
    // covered.
    if (entry.isBounded) RectInclude(cells, entry.reach);
    return entry.isBounded;
}

PixelReachTable::Entry* PixelReachSlot(const QRender& render, const SampleCell* cells,
                                       std::ptrdiff_t at, std::ptrdiff_t w, std::int32_t x,
                                       std::int32_t y, std::int32_t light,
                                       PixelReachTable::Key& key) {
    // Null tells the caller to answer without a slot. That happens when memoising is off, the
    // light is out of range, a cell shows a part index past the parts, or allocation fails.
    if (!render.edgeScratch.pass.remembersSurfacePoints || light < 0 ||
        light >= render.ShadowLightCount()) {
        return nullptr;
    }
    // These are the cell and its four neighbours one column and one row (w cells) away, so cells
    // must hold all five around at.
    const std::array<std::ptrdiff_t, 5> steps{0, 1, -1, w, -w};
    ViewLineMemo& memo = render.edgeScratch.viewLines;
    try {
        // Most of the five cells show one part: its epoch is asked once.
        std::int32_t lastPart = -1;
        std::uint32_t lastEpoch = 0;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const SampleCell& cell = cells[at + steps[k]];
            const std::int32_t part = PixelPartIndex(cell.pixel);
            if (part >= render.content.parts.Count()) return nullptr;
            key.ids[k] = cell.pixel & PixelIdMask;
            key.depths[k] = cell.depth;
            // A cell that shows no part carries nothing onto the maps, whatever the parts.
            if (part >= 0 && part != lastPart) {
                lastPart = part;
                lastEpoch = ViewLinePartEpoch(render, memo, part);
            }
            // Cells that show no part get epoch zero. They do not reset lastPart, so a part seen
            // again after such a cell reuses its epoch.
            key.partEpochs[k] = part < 0 ? 0 : lastEpoch;
        }
        ShadowReachTable& reaches = render.shadowReaches;
        if (reaches.lights.size() <= static_cast<std::size_t>(light)) {
            reaches.lights.resize(static_cast<std::size_t>(light) + 1);
        }
        key.lightEpoch = LightEpoch(render, reaches, light, memo.pass);
        PixelReachTable& table = render.pixelReaches;
        if (table.entries.empty())
            table.entries.resize(std::size_t{1} << PixelReachTable::SlotBits);
        const RenderLevel& level = render.Level();
        // The focal length, depth scale and centre are kept as bits, so any change to them,
        // however small, makes an old entry's key differ.
        key.focalBits = std::bit_cast<std::uint64_t>(level.focal);
        key.depthScaleBits = std::bit_cast<std::uint64_t>(render.castState.depthScale);
        key.centreXBits = std::bit_cast<std::uint64_t>(level.centreX);
        key.centreYBits = std::bit_cast<std::uint64_t>(level.centreY);
        key.x = x;
        key.y = y;
        key.light = light;
        // The row goes in the high half and the column in the low half before the multiply. The
        // light is xored in after the multiply, since * binds tighter than ^.
        std::uint64_t hash = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32 |
                              static_cast<std::uint32_t>(x)) *
                                 0x9E3779B97F4A7C15ull ^
                             static_cast<std::uint64_t>(light);
        hash = (hash ^ hash >> 29) * 0xBF58476D1CE4E5B9ull;
        // Only the slot is returned; comparing key with the entry's key and filling the entry are
        // left to the caller.
        return &table.entries[static_cast<std::size_t>(hash >> (64 - PixelReachTable::SlotBits))];
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
