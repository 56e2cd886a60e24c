/*
 * Rebuilds a bot's duct objects. GatherBranches reads each qualifying object of the bot, from a
 * start index on, into branches keyed by the id in its part record. GenerateBotObjects then
 * truncates the collection at that index. For each branch, in ascending id order, it builds the
 * path and stores the branch's joints and then its segments as new objects through StorePart.
 * JointPartAt reads a stored joint back by collection index, which works because a branch's joints
 * are appended one after another before its segments. ResetBranchIdCounter sets the engine's
 * counter from the ids of objects the bot does not own.
 */
#include "model/duct_objects.h"

#include "bots/duct_builders.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/private_block.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "geometry/scene_geometry.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// The branches of the bot's objects from first on, by ascending branch id.
std::map<std::int32_t, DuctBranch> GatherBranches(const QMorvanObjects& objects, std::int32_t first,
                                                  const QToadObj* bot, std::int32_t segmentCount) {
    std::map<std::int32_t, DuctBranch> branches;
    const std::int32_t count = objects.Count();
    // A count below 2 gives no colour partner (half of it would be 0 or negative).
    const std::int32_t half = segmentCount >= 2 ? segmentCount / 2 : 0;
    for (std::int32_t i = first; i < count; ++i) {
        const QMorvanObject* object = objects.At(i);
        const std::uint8_t* record = object->GetPartRecord();
        // An object is skipped when it has no record, has no parameter, has a first parameter
        // within 0.000001 of zero, has another owner, or has an id at or below DuctBranchIdFloor;
        // only the rest become nodes.
        if (record == nullptr || PartRecordParamCount(record) < 1) continue;
        if (std::fabs(PartRecordParam(record, 0)) < 0.000001) continue;
        if (object->OwnerBot() != bot) continue;
        const std::int32_t id = LoadI32LE(record + PartRecordPartIdOffset);
        if (id <= DuctBranchIdFloor) continue;
        // try_emplace makes a branch only for the first object of an id; later objects with the
        // same id append their nodes to it in collection order.
        auto [at, isNew] = branches.try_emplace(id);
        if (isNew) {
            at->second.strideCount = segmentCount;
            at->second.id = id;
        }
        // The partner is the object half places further on, whatever its branch or owner; near the
        // end the object falls back to its own colour. With a segment count of 6 (half 3) and 10
        // objects, index 2 pairs with index 5, while index 6 fails 6 < 6 and uses its own colour.
        const QMorvanObject* partner =
            half > 0 && i < count - half - 1 ? objects.At(i + half) : nullptr;
        const std::uint8_t* partnerRecord = partner != nullptr ? partner->GetPartRecord() : nullptr;
        if (partnerRecord == nullptr) partnerRecord = record;
        const Colour own = ColourFromRgb24(LoadU32LE(record + PartRecordColourOffset));
        const Colour partnerColour =
            ColourFromRgb24(LoadU32LE(partnerRecord + PartRecordColourOffset));
        std::array<float, 3> extents{};
        GetPrimitiveExtents(record, extents);
        // The node size is the mean of the second and third extents, and the second size passed is
        // a third of it.
        const double size = (static_cast<double>(extents[1]) + extents[2]) * 0.5;
        AppendDuctNode(at->second, {partnerColour, own}, size, size / 3.0, Vec3{},
                       {object->GetAxis(0), object->GetAxis(0), object->GetAxis(1)},
                       object->GetCentre());
    }
    return branches;
}

// The built joint at part index, when the scene geometry holds it.
bool JointPartAt(const QMorvanObjects& objects, std::int32_t index, DuctJointPart& out) {
    const SceneGeometry* geometry = objects.Geometry();
    const QMorvanObject* object = objects.At(index);
    // On any false return out is left as it was, since it is reset only after every check has
    // passed.
    if (geometry == nullptr || object == nullptr || index >= geometry->PartCount()) return false;
    const std::uint8_t* record = object->GetPartRecord();
    const PartRenderRecord* part = geometry->Part(index);
    if (record == nullptr || part == nullptr) return false;
    out = DuctJointPart{};
    // Parameters beyond PartRecordMaxParams are not copied.
    const std::int32_t n = std::min(PartRecordParamCount(record), PartRecordMaxParams);
    for (std::int32_t i = 0; i < n; ++i) {
        out.params[static_cast<std::size_t>(i)] = PartRecordParam(record, i);
    }
    out.part = part;
    return true;
}

// Stores the work record as a new object of the bot, of the branch.
void StorePart(QMorvanObjects& objects, std::uint8_t* record, QToadObj* bot,
               std::int32_t branchId) {
    // The tint goes into the work record before insertion, so the inserted copy carries it. The
    // branch id is written into the stored object's own record after insertion.
    record[PartRecordTintOffset] = bot->tint;
    QMorvanObject* object = objects.InsertPartRecord(
        record, PartInsertOptions{.rebuildGeometry = true, .fillSeedPoint = true}, nullptr);
    StoreI32LE(object->GetPartRecord() + PartRecordPartIdOffset, branchId);
    if (bot->texture != nullptr) object->SetTexture(bot->texture, true);
    if (bot->IsInMorphChain()) object->inMorphChain = 1;
    object->SetOwnerBot(bot);
}

}  // namespace

void GenerateBotObjects(QDocumentBase* document, std::int32_t firstBotObject, QToadObj* bot,
                        bool create) {
    if (document == nullptr || bot == nullptr || document->Objects() == nullptr) return;
    QMorvanObjects& objects = *document->Objects();
    // The duct segment count lives for this call: each branch lowers it to its own stride.
    std::int32_t segmentCount = bot->settingA;
    const std::int32_t ductValue = bot->settingB;
    // The work record is allocated before gathering and truncation, so a refused allocation throws
    // while the collection is still whole.
    PrivateBlockPtr<std::uint8_t> record = PrivateAllocBlock<std::uint8_t>(DuctWorkRecordBytes);
    const std::int32_t first = std::max(firstBotObject, 0);
    // Gathering comes before TruncateTo because the branches take what they need from the objects
    // that are about to be deleted.
    std::map<std::int32_t, DuctBranch> branches = GatherBranches(objects, first, bot, segmentCount);
    objects.TruncateTo(first);

    std::int32_t running = first;
    for (auto& [id, branch] : branches) {
        BuildDuctPath(branch);
        segmentCount = std::min(segmentCount, branch.strideCount);
        // Without create the paths are still built, but every object from first on has already
        // been removed and nothing replaces it.
        if (!create) continue;
        const std::vector<DuctNode>& nodes = branch.nodes;
        const auto branchId = branch.id;  // a lambda may not capture a structured binding
        const std::size_t n = nodes.size();
        std::vector<bool> joints(n, false);
        for (std::size_t k = 0; k < n; ++k) {
            // Each node's joint is stored as soon as it is made, so a branch's joints occupy
            // consecutive indices from running on, and its segments are appended after all of
            // them.
            joints[k] = MakeDuctJoint(nodes, k, ductValue, record.get());
            if (joints[k]) StorePart(objects, record.get(), bot, branch.id);
        }
        std::int32_t segments = 0;
        const auto makeSegment = [&](std::size_t k, bool withJoint, std::int32_t jointIndex) {
            DuctJointPart joint;
            DuctJointPart next;
            JointPartAt(objects, jointIndex, joint);
            // Because the joints of adjacent nodes are adjacent objects, the joint of node k+1
            // sits at jointIndex + 1 whenever joints[k + 1] is set.
            const bool hasNext = k + 1 < n && joints[k + 1] && withJoint &&
                                 JointPartAt(objects, jointIndex + 1, next);
            const DuctJointPart* at = withJoint ? &joint : nullptr;
            // A segment without its own joint, used only before node 0, runs up to the first
            // joint. Otherwise a segment runs from this joint to the next one, or to none when the
            // next node has no joint.
            const DuctJointPart* after = withJoint ? (hasNext ? &next : nullptr) : &joint;
            if (MakeDuctSegment(nodes, k, at, after, record.get(), ductValue)) {
                StorePart(objects, record.get(), bot, branchId);
                ++segments;
            }
        };
        for (std::size_t k = 0; k < n; ++k) {
            DuctJointPart probe;
            // The probe checks that the scene geometry holds a joint at running; a node without a
            // joint uses up no index.
            if (!joints[k] || !JointPartAt(objects, running, probe)) continue;
            if (k == 0) makeSegment(0, false, running);
            makeSegment(k, true, running);
            ++running;
        }
        // Skipping the segments stored for this branch puts running on the first joint the next
        // branch will store. With first 4, three joints and four segments, the joints sit at 4 to
        // 6 and the segments at 7 to 10, so the next branch's joints start at 11.
        running += segments;
    }
}

void ResetBranchIdCounter(QDocumentBase& document, const QToadObj* bot) {
    SproutlingEngine* engine = document.Engine();
    if (engine == nullptr || document.Objects() == nullptr) return;
    std::int64_t counter = 0;
    for (const QMorvanObject* object : document.Objects()->Objects()) {
        const std::uint8_t* record = object->GetPartRecord();
        if (record == nullptr || object->OwnerBot() == bot) continue;
        // The 64-bit value keeps id minus 0x8000 from overflowing for ids near INT32_MIN, and the
        // start value 0 keeps ids at or below 0x8000 from lowering the counter; an id of 32770
        // gives 2.
        counter = std::max<std::int64_t>(
            counter, std::int64_t{LoadI32LE(record + PartRecordPartIdOffset)} - 0x8000);
    }
    engine->idCounter = static_cast<std::int32_t>(counter);
}
