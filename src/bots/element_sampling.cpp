// Sampling of the growth history by time. An element whose operation reads the history (11 to
// 14 and 17) picks one seed point by the growth time, copies the fields its target code names
// into the engine's sampled values and the carried sample, and can switch the attached mode
// on; an element with operation 15 takes the stroke heading as its sample instead.

#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/float_convert.h"
#include "core/scalar_maths.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <array>

namespace {

// This is a read-only form of the row lookup used by the sampling code.
float SamplingEntry(const SproutlingEngine& e, std::uint32_t table, std::int32_t j) {
    return e.paramTables[table].get()[j];
}

// Bit 0 is set by mask bit 0x8000 in MaskActions.
bool AttachedMode(const SproutlingEngine& e) { return (e.attachFlags & 1u) != 0; }

// The actions a mask in deltaVa asks for, in the order they run, after its attach options.
struct SampleActions {
    std::array<std::int32_t, 9> codes{};
    std::int32_t count = 0;
};

// m is deltaVa in thousands. The high bits set attach flags first (0x40000 sets bits 2 and 3), so
// action 10 in the same mask already sees attached mode. The low bits add actions in Order's
// sequence, not bit order: 0x2000 (action 21) runs before 0x1000 (action 10). At most 9 actions
// can be added.
SampleActions MaskActions(SproutlingEngine& e, std::uint32_t m) {
    if ((m & 0x8000u) != 0) e.attachFlags |= 0x1u;
    if ((m & 0x10000u) != 0) e.attachFlags |= 0x2u;
    if ((m & 0x20000u) != 0) e.attachFlags |= 0x4u;
    if ((m & 0x40000u) != 0) e.attachFlags |= 0xCu;
    constexpr std::array<std::array<std::uint32_t, 2>, 9> Order{{{0x40u, 2},
                                                                 {0x80u, 5},
                                                                 {0x100u, 4},
                                                                 {0x200u, 3},
                                                                 {0x400u, 7},
                                                                 {0x800u, 6},
                                                                 {0x2000u, 21},
                                                                 {0x1000u, 10},
                                                                 {0x4000u, 12}}};
    SampleActions list;
    for (const auto& [bit, action] : Order) {
        if ((m & bit) != 0) list.codes[static_cast<std::size_t>(list.count++)] = action;
    }
    return list;
}

// Action 10 in attached mode: the attached part's extents and dimensions, and whether it
// changed since the step began. A part the engine cannot reach counts as none.
void TrackAttachedPart(SproutlingEngine& e, const SeedPoint& point) {
    const std::uint8_t* part = e.attachedPart != 0 ? SelectAttachedPart(e) : nullptr;
    if (part == nullptr) {
        e.attachState |= 0x01u;
        // With no reachable part, the extents become a cube of 24 minus the level in thousands:
        // level 4000 gives 20.
        const auto v = static_cast<float>(24.0 - point.variantLevel * 0.001);
        e.attachExtents = Vec3f{v, v, v};
        return;
    }
    e.attachChanges |= 0x02u;
    e.attachedPartIndex = e.attachedPart;
    e.selectedPart = part;
    e.attachedPartId = LoadU32LE(part + PartRecordPartIdOffset);
    ShapeHalfExtents(e.attachExtents, part, 0);
    // Only as many dimensions as the engine holds are copied.
    const std::int32_t dims =
        std::min<std::int32_t>(PartRecordParamCount(part), EnginePartDimCapacity);
    for (std::int32_t i = 0; i < dims; ++i) {
        e.attachDims[static_cast<std::size_t>(i)] = PartRecordParam(part, i);
    }
    // Step state 0 records the baseline id and index, so changes are flagged only on later states.
    if (e.stepState == 0) {
        e.previousAttachedPartId = e.attachedPartId;
        e.previousAttachedPartIndex = e.attachedPartIndex;
        return;
    }
    // Bit 0x04 marks a different part id at the same offset, and bit 0x02 marks a different
    // attached index.
    if (const std::uint8_t* inBlock = PartBlockRecordAtOffset(e, e.attachedPart)) {
        e.selectedPart = inBlock;
        if (LoadU32LE(inBlock + PartRecordPartIdOffset) != e.previousAttachedPartId) {
            e.attachState |= 0x04u;
        }
    }
    if (e.previousAttachedPartIndex != e.attachedPartIndex) e.attachState |= 0x02u;
}

// Action 12 in attached mode with a reachable attached part: the turn goes to the attachment
// instead of the sampled values. Returns false when there is no such part.
bool AttachTurn(SproutlingEngine& e, GrowthCall& call, std::int32_t j, double value) {
    if (!AttachedMode(e) || e.attachedPart == 0) return false;
    const std::uint8_t* part = SelectAttachedPart(e);
    if (part == nullptr) return false;
    e.selectedPart = part;
    const float a = SamplingEntry(e, TableDeltaVa, j);
    // A deltaVa of 0 sets change bit 0x08. Any other value sets 0x10 and picks a scale: 2000 gives
    // 0.1, 3000 gives 0.2, 4000 gives 0.4, and anything else gives 1.
    if (a == 0.0f) {
        e.attachChanges |= 0x08u;
    } else {
        e.attachChanges |= 0x10u;
        e.attachTurnScale = a == 2000.0f ? 0.1f : a == 3000.0f ? 0.2f : a == 4000.0f ? 0.4f : 1.0f;
    }
    e.attachTag = LoadU32LE(part + PartRecordAux44Offset);
    e.attachTurn = static_cast<float>(value);
    // The call gets no sample, and the element reads as not enabled from here on.
    call.sample = 0.0;
    call.element.enabled = false;
    return true;
}

void RunSampleAction(SproutlingEngine& e, GrowthCall& call, std::int32_t j, const SeedPoint& point,
                     std::int32_t action) {
    // Each action writes one sampled engine field and call.sample. With several mask actions, the
    // last action's value is the one left in call.sample.
    const auto state = [&e, &call, &point](std::size_t k) {
        e.sampledState[k] = point.state[k];
        call.sample = e.sampledState[k];
    };
    switch (action) {
        case 2:
            state(0);
            break;
        case 3:
            state(2);
            break;
        case 4:
            state(1);
            break;
        case 5:
            state(3);
            break;
        case 6:
            state(5);
            break;
        case 7:
            state(4);
            break;
        case 8:
            e.sampledSpan = point.spanIndex;
            call.sample = e.sampledSpan;
            break;
        case 10:
            if (AttachedMode(e)) TrackAttachedPart(e, point);
            e.sampledLevel = point.variantLevel;
            call.sample = e.sampledLevel;
            break;
        case 12: {
            // The turn code is clamped to 0 through refreshStep - 1, and a refreshStep of 1 or
            // less gives 0.
            const std::int32_t top = std::max<std::int32_t>(e.refreshStep - 1, 0);
            const double value = std::clamp<std::int32_t>(point.registerTenCode, 0, top) * 1000.0;
            if (AttachTurn(e, call, j, value)) break;
            e.sampledTurns = value;
            call.sample = value;
            break;
        }
        case 13:
            // Actions 13, 14 and 15 take y, x and z in thousandths.
            e.sampledPos[1] = static_cast<double>(point.y) * 1000.0;
            call.sample = e.sampledPos[1];
            break;
        case 14:
            e.sampledPos[0] = static_cast<double>(point.x) * 1000.0;
            call.sample = e.sampledPos[0];
            break;
        case 15:
            e.sampledPos[2] = static_cast<double>(point.z) * 1000.0;
            call.sample = e.sampledPos[2];
            break;
        case 21:
            e.sampledRow = point.shapeCode * 1000.0;
            call.sample = e.sampledRow;
            break;
        default:  // codes without a field
            // A single bt code with no field here, such as 9, leaves no sample and disables the
            // element.
            call.sample = 0.0;
            call.element.enabled = false;
            break;
    }
}

void SampleHistory(SproutlingEngine& e, GrowthCall& call, std::int32_t j) {
    const std::int32_t index = PickHistoryPoint(e, call);
    // The point is copied, so later changes to the history do not affect this sample. Index -1
    // means the live point.
    const SeedPoint point =
        index < 0 ? e.liveSeedPoint : e.seedPoints[static_cast<std::uint32_t>(index)];

    const std::int32_t bt = TruncToInt32(SamplingEntry(e, TableBt, j));
    const float a = SamplingEntry(e, TableDeltaVa, j);
    SampleActions actions;
    // The mask route needs vt 11, bt 10 and deltaVa above 32000. Example: 32832000 gives m 0x8040,
    // which turns attached mode on and runs action 2.
    if (TruncToInt32(SamplingEntry(e, TableVt, j)) == 11 && bt == 10 && a > 32000.0f) {
        actions = MaskActions(e, static_cast<std::uint32_t>(TruncToInt32(a) / 1000));
    } else {
        actions.codes[0] = bt;
        actions.count = 1;
    }
    for (std::int32_t k = 0; k < actions.count; ++k) {
        RunSampleAction(e, call, j, point, actions.codes[static_cast<std::size_t>(k)]);
    }

    const auto count = static_cast<std::int64_t>(e.seedPoints.Count());
    // At the start, with placement mode above 1, or at step 0 in mode 0, the sample is dropped and
    // the element disabled. The fields the actions wrote to the engine keep their new values.
    if ((count == e.pointCountAtStart && e.replayFrame < 1) || e.placementMode > 1 ||
        (e.growthStep == 0 && e.modeBits == 0)) {
        call.element.enabled = false;
        call.sample = 0.0;
    }
}

}  // namespace

// offset is a byte offset from the block start. The sizes are summed in 64 bits, so a large count
// or extension length cannot wrap past the end check.
const std::uint8_t* PartBlockRecordAtOffset(const SproutlingEngine& e, std::int32_t offset) {
    const std::uint8_t* block = e.partBlockRef != nullptr ? *e.partBlockRef : nullptr;
    if (block == nullptr || offset < static_cast<std::int32_t>(PartBlockHeaderBytes)) {
        return nullptr;
    }
    // The offset comes from the bot's state: only a record that lies whole within the block's
    // record bytes is read.
    const std::uint64_t end =
        PartBlockHeaderBytes +
        static_cast<std::uint64_t>(LoadU32LE(block + PartBlockRecordBytesOffset));
    const auto at = static_cast<std::uint64_t>(offset);
    if (at + PartRecordFixedBytes > end) return nullptr;
    const std::uint8_t* record = block + at;
    const std::int32_t paramCount = PartRecordParamCount(record);
    // A negative parameter count is rejected before the size is worked out.
    if (paramCount < 0) return nullptr;
    const std::uint64_t size = PartRecordFixedBytes + 4 * static_cast<std::uint64_t>(paramCount) +
                               LoadU32LE(record + PartRecordExtensionBytesOffset);
    return at + size > end ? nullptr : record;
}

// Part 0 means none. The engine's own part index uses its own record instead of a block lookup.
const std::uint8_t* SelectAttachedPart(const SproutlingEngine& e) {
    if (e.attachedPart == 0) return nullptr;
    if (e.attachedPart == e.ownPartIndex && e.ownPart != nullptr) return e.ownPart;
    return PartBlockRecordAtOffset(e, e.attachedPart);
}

// Picks the history time as ReadElementTarget does, with the same replay side effects on
// clockValue and symmetryBase. During a counted replay it takes altClock instead, and it has no
// mode-3 live case.
HistoryTimePick PickHistoryTime(SproutlingEngine& e, const GrowthCall& call) {
    const auto count = static_cast<std::int64_t>(e.seedPoints.Count());
    HistoryTimePick pick;
    std::int64_t& t = pick.t;
    if (e.replayMode != 0 && e.growthStep == 0) {
        t = std::int64_t{e.replayFrame} * 1000;
        if (e.replayFrame < 1 && count == e.pointCountAtStart) {
            t = (std::int64_t{e.pointCountAtStart} + 1) * 1000;
        }
        e.clockValue = static_cast<double>(t);
        e.symmetryBase = static_cast<std::int32_t>(count);
    } else {
        t = TruncToInt32(e.clockValue);
    }
    const bool replaying = e.replayLength != 0 && e.replayCount > 0;
    if (replaying) t = TruncToInt32(e.altClock);
    if (e.modeBits == 0) {
        const double floor = e.clockFloor;
        t = TruncToInt32(std::max(floor, replaying ? e.altClock : e.clockValue));
    }

    // The symmetry test below still compares against clockValue, even when t came from altClock.
    pick.i = ClampToRange((call.lookBack + t) / 1000 - 1, 0, count - 1);
    if ((e.replayMode == 0 || e.growthStep >= 0) &&
        static_cast<double>(e.symmetryBase) * 1000.0 < e.clockValue && e.mirrorOn != 0 &&
        e.symmetryMask != 0) {
        pick.i =
            ClampToRange((pick.i - e.symmetryBase) * e.copyCount + e.symmetryBase, 0, count - 1);
    }
    // With no history there is no point to index, whatever the mode: the live point stands in.
    pick.live = count == 0 || (e.modeBits == 0 && e.growthStep < 1 && count == e.pointCountAtStart);
    return pick;
}

std::int32_t PickHistoryPoint(SproutlingEngine& e, const GrowthCall& call) {
    const HistoryTimePick pick = PickHistoryTime(e, call);
    // -1 stands for the live point, and SampleHistory maps it to liveSeedPoint.
    return pick.live ? -1 : static_cast<std::int32_t>(pick.i);
}

void SampleElement(SproutlingEngine& e, GrowthCall& call, std::int32_t j) {
    const float vt = SamplingEntry(e, TableVt, j);
    // History sampling runs whether or not the condition passed, while the heading for vt 15 is
    // taken only for an enabled element.
    if ((vt > 10.0f && vt < 15.0f) || vt == 17.0f) SampleHistory(e, call, j);
    if (vt == 15.0f && call.element.enabled) {
        call.sample = e.StrokeHeading(TruncToInt32(SamplingEntry(e, TableBt, j)),
                                      SamplingEntry(e, TableDeltaVa, j),
                                      TruncToInt32(SamplingEntry(e, TableDeltaVb, j)));
    }
}
