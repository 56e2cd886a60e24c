// Regeneration of the current bot: what a pass keeps, one growth per seed position, the
// record edits of each growth, the duct generator, and the geometry rebuild and refresh.

#include "bots/growth_run.h"
#include "bots/seed_point.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/crt_random.h"
#include "core/matrix4.h"
#include "core/private_heap.h"
#include "geometry/part_block.h"
#include "geometry/part_placement.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/duct_objects.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "modeller/bot_part_records.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <cstring>
#include <vector>

namespace {

// The bot's origin minus the object's centre.
Vec3 BotOffsetOf(const QToadObj& bot, const QMorvanObject& object) {
    return Vec3Sub(bot.origin, object.GetCentre());
}

// The objects from first on all belong to bot, and there is one at least.
bool BotHoldsTail(const QMorvanObjects& objects, std::int32_t first, const QToadObj* bot) {
    if (first < 0 || first >= objects.Count()) return false;
    for (std::int32_t i = first; i < objects.Count(); ++i) {
        if (objects.At(i)->OwnerBot() != bot) return false;
    }
    return true;
}

// Cuts the part block at the record of the object at first: its records and count stop
// there. The objects from first on are left without a record until a growth binds them
// again (ParkUnbound).
void CutBlockAt(QMorvanObjects& objects, std::int32_t first) {
    std::uint8_t* block = objects.Block();
    const std::uint32_t length = objects.At(first)->RecordOffset() - PartBlockHeaderBytes;
    StoreU32LE(block + PartBlockRecordBytesOffset, length);
    StoreU32LE(block + PartBlockPartCountOffset, static_cast<std::uint32_t>(first));
    objects.ShrinkBlock();
}

// Points the objects from index first on, which have no record of their own while a
// rebinding pass runs, just past the records: where a growth reserves and zeroes the room of
// its next record, so that whatever reads every object's record reads inside the block.
void ParkUnbound(QMorvanObjects& objects, std::int32_t first) {
    const auto end = static_cast<std::uint32_t>(PartBlockHeaderBytes + objects.RecordBytes());
    for (std::int32_t i = first; i < objects.Count(); ++i) objects.At(i)->Bind(end, i, &objects);
}

// Deletes the objects from index first on that the growths left without a record; the block
// keeps exactly the records before them.
void PurgeUnbound(QMorvanObjects& objects, std::int32_t first) {
    if (first >= objects.Count()) return;
    ParkUnbound(objects, first);
    objects.TruncateTo(first);
}

}  // namespace

void QKVAction::RegenerateBot(QToadObj& bot, bool full) {
    static_cast<void>(bot);
    RegenerateBot(full);
}

std::int32_t QKVAction::RegenerateBot(bool full) {
    if (document == nullptr || document->Objects() == nullptr) return 0;
    QToadObj* bot = document->CurrentBot();
    if (bot == nullptr || (bot->ModeWord() & 3) != 0) return 0;
    if (bot->regenLevel > 0 && regeneration.regenerationAllowed == 0) return 0;
    QMorvanObjects& objects = *document->Objects();
    QRenderView* const renderView = BotViewOf(*this);
    regeneration.rewriteOutgrown = false;

    bool runDucts = false;
    const bool ductsSuspended = regeneration.regenSwitches.suspendRebuild &&
                                regeneration.regenSwitches.suspendDucts &&
                                !regeneration.regenSwitches.deferRedraw;
    if (!ductsSuspended && bot->settingB != 0) {
        full = true;
        runDucts = true;
    }
    bool rebinding = false;
    if (!full && ((bot->ModeWord() & 4) != 0 || bot->objSource == 1)) {
        // Binding needs the bot's objects to stand last in the list, from firstBotObject
        // on; without them the pass is a full one.
        rebinding = BotHoldsTail(objects, regeneration.firstBotObject, bot);
        full = !rebinding;
    }
    if (full && redrawCache) redrawCache->Invalidate();

    const bool inChain = bot->IsInMorphChain();
    for (QMorvanObject* object : objects.Objects()) {
        object->purge = 0;
        if (full) {
            const QToadObj* owner = object->OwnerBot();
            const bool chained = inChain && owner != nullptr && owner->IsInMorphChain();
            if (owner == bot || chained) object->purge = 1;
        } else if (inChain && object->OwnerBot() == bot) {
            break;
        }
    }

    std::vector<Vec3> positions;
    if (inChain) {
        positions.push_back(Vec3{});
    } else {
        positions = bot->points;
    }
    if (full) {
        objects.PurgeDeleted(false);
        regeneration.firstBotObject = objects.Count();
    }
    if (!positions.empty()) {
        ResetBranchIdCounter(*document, bot);
        std::int32_t running = regeneration.firstBotObject;
        if (rebinding) CutBlockAt(objects, regeneration.firstBotObject);
        for (const Vec3& position : positions) {
            if (rebinding) ParkUnbound(objects, running);
            GrowBotAt(&running, rebinding || full, rebinding, position);
        }
        if (rebinding) PurgeUnbound(objects, running);
        if (regeneration.rewriteOutgrown && !full && !rebinding) return RegenerateBot(true);
        if (SproutlingEngine* engine = document->Engine()) engine->SetRangeScale();
        if (runDucts) GenerateBotObjects(document, regeneration.firstBotObject, bot, true);
    }

    std::int32_t result = 0;
    SceneGeometry* geometry = document->Geometry();
    const std::uint32_t blockLength = PartBlockHeaderBytes + objects.RecordBytes();
    if (!regeneration.regenSwitches.suspendRebuild && !regeneration.regenSwitches.deferRedraw) {
        // The pass's result says whether its picture was made: whatever the rebuild or the
        // render throws (memory, a cancel, the view's buffers) is that result, 1, and the
        // pieces of the view that follow a good refresh are then left out.
        try {
            if (geometry != nullptr) {
                LoadPartBlock(*geometry, objects.Block(), blockLength, true, nullptr,
                              PartIdHandling::Keep);
            }
            if (renderView != nullptr) renderView->Refresh();
        } catch (...) {
            result = 1;
        }
        if (result == 0 && renderView != nullptr) {
            if (renderView->CreateSecondaryView(false, 25.0 / SceneScale)) {
                renderView->Refresh();
                QReferenceObject::Broadcast(document, MessageChanged, DocumentChangeViewState);
            }
            renderView->ResetAuxBuffers();
            renderView->SetSelection(nullptr, SelectionMarking{.isSelected = true, .redraw = true});
        }
    } else if ((full || regeneration.regenSwitches.deferRedraw || rebinding) && !runDucts) {
        regeneration.regenSwitches.geometryPending = regeneration.regenSwitches.suspendRebuild;
        if (geometry != nullptr) {
            LoadPartBlock(*geometry, objects.Block(), blockLength,
                          !regeneration.regenSwitches.suspendRebuild, nullptr,
                          PartIdHandling::Keep);
        }
    }
    if (!regeneration.regenSwitches.deferRedraw && result == 0 && renderView != nullptr) {
        renderView->SyncSecondaryView(true);
        if (renderView->AnyObjectActive() && !regeneration.regenSwitches.suspendRebuild) {
            renderView->SyncObjectsWithView(true);
        }
        renderView->Redraw(true);
    }
    return result;
}

void QKVAction::GrowBotAt(std::int32_t* indexRef, bool create, bool rebind, const Vec3& position) {
    CrtSrand(1);
    if (document == nullptr || document->Objects() == nullptr) return;
    QToadObj* bot = document->CurrentBot();
    SproutlingEngine* engine = document->Engine();
    if (bot == nullptr || engine == nullptr) return;
    const bool isIdentity = IsIdentity(bot->matrix);
    const bool inChain = bot->IsInMorphChain();
    if ((bot->ModeWord() & 3) != 0) return;
    QMorvanObjects& objects = *document->Objects();
    rebind = rebind && create;

    struct BatchScope {
        QMorvanObjects* objects = nullptr;
        ~BatchScope() {
            if (objects == nullptr) return;
            objects->batching = false;
            objects->ShrinkBlock();
        }
    } batch;
    if (create) {
        objects.batching = true;
        objects.reserveStep = 100000;
        batch.objects = &objects;
        objects.ReserveRecord();
    }

    document->SetUserBotObjects();
    engine->referencePoint =
        Vec3f{static_cast<float>(bot->origin.x), static_cast<float>(bot->origin.y),
              static_cast<float>(bot->origin.z)};
    engine->seedPoints.Reserve(100);
    const std::int32_t count = create && !rebind ? objects.Count() : *indexRef;
    for (std::int32_t i = 0; i < count && i < objects.Count(); ++i) {
        engine->seedPoints.AppendCopy(objects.At(i)->seedPoint);
    }
    engine->seedPos = position;
    if (const QRenderView* renderView = BotViewOf(*this))
        engine->SetView(EngineViewOfRenderView(*renderView));
    engine->CountMaskCopies();

    const auto newestSeed = [&](QMorvanObject& object) {
        const std::uint32_t seeds = engine->seedPoints.Count();
        if (seeds > 0) object.seedPoint = engine->seedPoints[seeds - 1];
    };

    // The growth runs the bots' one growth loop, which stops a growth that would not end at
    // the growth bound (a record source ends its growths itself); the records go into the
    // block here.
    GrowthHooks hooks;
    if (regeneration.botRecordSource) {
        hooks.source = [this](std::uint8_t* record, std::int16_t mode) {
            return regeneration.botRecordSource(record, mode);
        };
    }
    QMorvanObject* existing = nullptr;
    hooks.wantsRecord = [&]() {
        if (create) return true;
        // A rewriting growth stops at the bot's last object.
        existing = objects.At(*indexRef);
        return existing != nullptr && existing->OwnerBot() == bot &&
               existing->GetPartRecord() != nullptr;
    };
    std::int32_t handled = 0;
    hooks.onRecord = [&](std::uint8_t* written, std::int32_t) {
        const std::int32_t call = handled++;
        const std::uint32_t size =
            BotPartRecordBytes(EngineRecord{written, EngineRecordBufferBytes});
        if (size == 0) return false;

        if (!create) {
            // The record is rewritten in place, so it must keep its size: one that has grown
            // or shrunk would overwrite its neighbour or leave a gap. The pass then has to
            // throw the bot's objects away and grow them anew.
            std::uint8_t* record = existing->GetPartRecord();
            if (PartRecordBytes(record) != size) {
                regeneration.rewriteOutgrown = true;
                return false;
            }
            const std::uint32_t textureId = LoadU32LE(record + PartRecordTextureRefOffset);
            std::memcpy(record, written, size);
            record[PartRecordTintOffset] = bot->tint;
            SetFreshBotPartLooks(record);
            if (bot->texture != nullptr && existing->Texture() == nullptr) {
                existing->SetTexture(bot->texture, false);
            } else {
                StoreU32LE(record + PartRecordTextureRefOffset, textureId);
            }
            newestSeed(*existing);
            existing->botOffset = BotOffsetOf(*bot, *existing);
            if (isIdentity) existing->Rebuild();
            ++*indexRef;
            return true;
        }

        // The record goes behind the block's records, in room of its exact size.
        objects.ReserveRecord(size);
        std::uint8_t* record = objects.GetRecordsEnd();
        std::memcpy(record, written, size);
        record[PartRecordTintOffset] = 0;
        if (call < 2) record[PartRecordFlagsOffset] = 0;
        SetFreshBotPartLooks(record);
        StoreF32LE(record + PartRecordFractionOffset, static_cast<float>(CrtRand() / 32767.0));
        QMorvanObject* object = rebind ? objects.At(*indexRef) : nullptr;
        if (object != nullptr) {
            const std::uint32_t length = objects.RecordBytes();
            std::uint8_t* block = objects.Block();
            object->Bind(PartBlockHeaderBytes + length, *indexRef, &objects);
            StoreU32LE(block + PartBlockRecordBytesOffset, length + size);
            StoreU32LE(block + PartBlockPartCountOffset,
                       LoadU32LE(block + PartBlockPartCountOffset) + 1);
        } else {
            object =
                objects.InsertPartRecord(record, PartInsertOptions{.recordInBlock = true}, nullptr);
        }
        object->SetOwnerBot(bot);
        object->inMorphChain = inChain ? 1 : 0;
        object->botOffset = BotOffsetOf(*bot, *object);
        if (bot->texture != nullptr) object->SetTexture(bot->texture, false);
        object->GetPartRecord()[PartRecordTintOffset] = bot->tint;
        newestSeed(*object);
        objects.ReserveRecord();
        ++*indexRef;
        return true;
    };
    RunGrowthCalls(*engine, hooks);
    if (create) {
        batch.objects = nullptr;
        objects.batching = false;
        objects.ShrinkBlock();
    }

    if (isIdentity) return;
    const Matrix4W placement = ToWFirstMatrix(bot->matrix);
    for (std::int32_t i = count; i < objects.Count(); ++i) {
        QMorvanObject* object = objects.At(i);
        if (object->OwnerBot() != bot || object->GetPartRecord() == nullptr) continue;
        object->ClearHistory();
        SetPartPlacement(object->GetPartRecord(), placement);
        if (!create) object->Rebuild();
        object->PushUndoChunk();
    }
}
