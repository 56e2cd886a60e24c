/*
 * Implements the bot: shape rows and values, slider data, view state, data blocks, custom
 * primitives and a texture, with an undo history of snapshot copies of itself, newest at index 0.
 * CopyMasked is the one copy routine behind construction, snapshots, undo steps and snapshot
 * updates; its mask picks groups of values, and it keeps the destination's registrations on view
 * lights, custom-object set and texture in step. LoadIntoEngine writes the bot into the engine's
 * working row and TakeEngineParameters reads it back. HandleMessage routes messages from the
 * document, view lights, object set, custom objects and textures to handlers that update the bot
 * and its current snapshot.
 */
#include "model/q_toad_obj.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/float_convert.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "geometry/texture_params_table.h"
#include "imaging/image_file.h"
#include "model/custom_object_set.h"
#include "model/document_modeller.h"
#include "model/document_view.h"
#include "model/gradient_picture.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj_list.h"
#include "model/view_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// The bot's view colours are the view's colours in the slots BotViewColourSlots names; the sky
// value is the view angle, the fog values are the depth-cue distances, and the view point and
// value are the view's shadow centre and radius.
constexpr std::size_t BotColourSplit = BotColourHorizon;  // 0-2 go with the fog, 3-4 with the sky

using BotColours = std::array<Colour, BotViewColourCount>;

// Copies the colours from index first up to but not including last; CopyViewState uses it to split
// the colour array between the fog and sky groups.
void CopyColours(BotColours& dst, const BotColours& src, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) dst[i] = src[i];
}

// The view's colours as a bot numbers them.
BotColours BotColoursOfView(const ViewSettings& v) {
    BotColours colours;
    for (std::size_t i = 0; i < BotViewColourCount; ++i) {
        colours[i] = v.colours[BotViewColourSlots[i]];
    }
    return colours;
}

// The parts of a view state that CopyMasked copies, wherever they come from.
struct ViewStateSource {
    // camera, lights and fogLayers are references into the bot or view the source was built from,
    // so a source is used at once and never kept; the other fields are copies.
    const QCamera& camera;
    const QLights& lights;
    Vec3 viewPoint;
    float viewScale;
    float fogValueA;
    float fogValueB;
    float skyValue;
    const FogLayerList& fogLayers;
    BotColours colours;
};

ViewStateSource SourceOfBot(const QToadObj& bot) {
    return ViewStateSource{bot.camera,    bot.lights,    bot.viewPoint,
                           bot.viewScale, bot.fogValueA, bot.fogValueB,
                           bot.skyValue,  bot.fogLayers, bot.viewColours};
}

ViewStateSource SourceOfView(const DocumentView& view) {
    const ViewSettings& v = view.viewSettings;
    return ViewStateSource{v.camera,
                           v.lights,
                           view.ViewPoint(),
                           static_cast<float>(view.ViewValue()),
                           static_cast<float>(v.nearDepth),
                           static_cast<float>(v.farDepth),
                           v.viewAngle,
                           v.fogLayers,
                           BotColoursOfView(v)};
}

// Each mask bit acts alone: the camera group also carries view point and scale, the fog group the
// colours below BotColourSplit and the fog layers, and the sky group the colours from
// BotColourSplit on and the sky value.
void CopyViewState(QToadObj& dst, const ViewStateSource& src, std::uint32_t mask) {
    if ((mask & BotCopyLights) != 0) dst.lights.CopyFrom(src.lights);
    if ((mask & BotCopyCamera) != 0) {
        dst.camera.Assign(src.camera);
        dst.viewPoint = src.viewPoint;
        dst.viewScale = src.viewScale;
    }
    if ((mask & BotCopyFog) != 0) {
        dst.fogValueA = src.fogValueA;
        dst.fogValueB = src.fogValueB;
        CopyColours(dst.viewColours, src.colours, 0, BotColourSplit);
        dst.fogLayers.layers = src.fogLayers.layers;
    }
    if ((mask & BotCopySky) != 0) {
        CopyColours(dst.viewColours, src.colours, BotColourSplit, BotViewColourCount);
        dst.skyValue = src.skyValue;
    }
}

// A null block gives null, and the caller then stores size 0 beside it; a non-null block of size 0
// still gives a non-null copy with nothing copied.
PrivateBlockPtr<std::uint8_t> DuplicateBlock(const std::uint8_t* block, std::uint32_t size) {
    if (block == nullptr) return nullptr;
    PrivateBlockPtr<std::uint8_t> copy = PrivateAllocBlock<std::uint8_t>(size);
    if (size != 0) std::memcpy(copy.get(), block, size);
    return copy;
}

// Clears the purge mark of every object of the collection, marks the given objects and
// purges them; the collection is left alone when none is given.
void PurgeObjects(QMorvanObjects& collection, const std::vector<QMorvanObject*>& marked) {
    if (marked.empty()) return;
    for (QMorvanObject* object : collection.Objects()) object->purge = 0;
    for (QMorvanObject* object : marked) object->purge = 1;
    collection.PurgeDeleted(!collection.batching);
}

}  // namespace

// Built without a document, type id, registrations or snapshot; the constructors use it for
// companions.
QToadObj::QToadObj() : texContainers(std::make_unique<KVObjTexContainerList>()) {}

QToadObj::QToadObj(QDocumentBase* document)
    : ownerDoc(document), texContainers(std::make_unique<KVObjTexContainerList>()) {
    typeId = TypeIdBot;
    changeMask = BotChangeMask;
    if (document != nullptr) {
        AddReference(document, this, 0);
        sceneRef = document->CustomObjects();
        if (sceneRef != nullptr) AddReference(sceneRef, this, 0);
        // The morph duration is 100 over the document's step rate, so a step rate of 25 gives 4.
        morphDuration = 100.0f / document->AnimationSettings().stepRate;
        if (DocumentView* view = document->RenderView()) {
            // The bot registers on the render view's light list so that HandleLightListMessage
            // hears its changes; the rest of the view state is copied from the view once, here.
            viewLights = &view->viewSettings.lights;
            AddReference(viewLights, this, 0);
            const ViewStateSource source = SourceOfView(*view);
            camera.Assign(source.camera);
            viewScale = source.viewScale;
            viewPoint = source.viewPoint;
            fogValueA = source.fogValueA;
            fogValueB = source.fogValueB;
            skyValue = source.skyValue;
            fogLayers.layers = source.fogLayers.layers;
            viewColours = source.colours;
        }
    }
    // The companion gets a full copy of the finished bot, including the view state just taken from
    // the view.
    companion = std::make_unique<QToadObj>();
    CopyMasked(*companion, *this, BotCopyAll);
    // Snapshots are built by passing a null document, so this guard is what keeps PushSnapshot
    // from building snapshots of snapshots without end.
    if (document != nullptr) PushSnapshot(BotChangeMask);
}

QToadObj::QToadObj(const QToadObj& source)
    : QReferenceObject(source),
      ownerDoc(source.ownerDoc),
      texContainers(std::make_unique<KVObjTexContainerList>()) {
    typeId = TypeIdBot;
    // ownerDoc is set in the initialiser before this copy, so CopyMasked treats the new bot as a
    // document bot and copies the document-only values and view state.
    CopyMasked(*this, source, BotCopyAll);
    name = source.name;
    if (source.companion != nullptr) {
        companion = std::make_unique<QToadObj>();
        CopyMasked(*companion, *source.companion, BotCopyAll);
    }
    // Unlike the document constructor, the copy pushes its first snapshot even when it has no
    // document.
    PushSnapshot(BotChangeMask);
}

QToadObj::~QToadObj() {
    bufferA.reset();
    bufferB.reset();
    customPrim0.reset();
    customPrim1.reset();
    bufferC.reset();
    // The snapshots go before the companion and before the bot leaves its document.
    ClearHistory();
    companion.reset();
    if (ownerDoc != nullptr) {
        // Only the scene objects flagged to go with the bot are released and purged; the morph
        // chain is then closed over the gap this bot leaves.
        ReleaseOwnedObjects(true);
        UnlinkMorph();
        RemoveReference(ownerDoc, this, 0);
        if (viewLights != nullptr) RemoveReference(viewLights, this, 0);
        viewLights = nullptr;
        if (QToadObjList* list = ownerDoc->BotList()) {
            // The list's registration on this bot is dropped before the list forgets the bot.
            RemoveReference(this, list, 0);
            list->RemoveBot(this);
        }
        ownerDoc = nullptr;
    }
    if (sceneRef != nullptr) {
        RemoveReference(sceneRef, this, 0);
        // The bot may be registered on every object of the set's document, as
        // HandleObjectSetMessage does when objSource is not 0, so it leaves all of them here.
        if (QDocumentBase* objectsDoc = sceneRef->Document(); objectsDoc != nullptr) {
            if (const QMorvanObjects* objects = objectsDoc->Objects()) {
                for (QMorvanObject* object : objects->Objects()) RemoveReference(object, this, 0);
            }
        }
        sceneRef = nullptr;
    }
    // Passing null to the setters leaves the old custom sources and texture through the same paths
    // used while the bot lived.
    SetCustomSource(customSource0, nullptr);
    SetCustomSource(customSource1, nullptr);
    texContainers.reset();
    ReplaceTexture(nullptr);
    // Broadcast last, after every registration of the bot has been dropped.
    Broadcast(this, MessageDestroyed, 0);
}

void QToadObj::ClearHistory() {
    // Index 0 is the newest snapshot, so an empty history with index 0 makes CurrentSnapshot
    // return null.
    history.clear();
    historyIndex = 0;
    QReferenceObject::ClearHistory();
}

void QToadObj::PushSnapshot(std::uint32_t mask) {
    // The snapshot is built with a null document, so it registers on nothing and keeps no history
    // of its own; CopyMasked then leaves out what it copies only between two document bots, such
    // as settingA, settingB and tint.
    auto snapshot = std::make_unique<QToadObj>(nullptr);
    CopyMasked(*snapshot, *this, BotCopyAll);
    // CopyMasked copied this bot's old change mask into the snapshot, so the new mask is set on
    // both afterwards.
    changeMask = mask;
    snapshot->changeMask = mask;
    history.push_front(std::move(snapshot));
}

void QToadObj::UnlinkMorph() {
    // A head with a follower hands the head flag to the follower, which loses its back link; any
    // other bot is spliced out by joining its neighbours. For a chain A (head), B, C, unlinking A
    // makes B the head, and unlinking B links A to C.
    if (morphHead != 0 && morphNext != nullptr) {
        morphNext->morphPrev = nullptr;
        morphNext->morphHead = 1;
    } else {
        if (morphPrev != nullptr) morphPrev->morphNext = morphNext;
        if (morphNext != nullptr) morphNext->morphPrev = morphPrev;
    }
    morphPrev = nullptr;
    morphNext = nullptr;
    morphHead = 0;
}

// Releases every scene object registered on the bot, not only those flagged to go with it.
void QToadObj::ReleaseObjects() { ReleaseOwnedObjects(false); }

void QToadObj::ReleaseOwnedObjects(bool botOwnedOnly) {
    std::vector<QMorvanObject*> marked;
    for (QReferenceObject* referrer : CollectReferrersByType(TypeIdObject)) {
        auto* object = static_cast<QMorvanObject*>(referrer);
        // With botOwnedOnly, objects without the deleteWithBot flag keep their link to the bot and
        // are not purged.
        if (botOwnedOnly && object->deleteWithBot == 0) continue;
        // An object owned by this bot drops its owner; any other referrer is unregistered from the
        // bot directly.
        if (object->OwnerBot() == this) {
            object->SetOwnerBot(nullptr);
        } else {
            RemoveReference(this, object, 0);
        }
        marked.push_back(object);
    }
    // Every released object is then purged from the document's collection through PurgeObjects.
    if (ownerDoc != nullptr && ownerDoc->Objects() != nullptr) {
        PurgeObjects(*ownerDoc->Objects(), marked);
    }
}

void QToadObj::SetCustomSource(QMorvanObject*& slot, QMorvanObject* object) {
    // Setting the same object does nothing; otherwise the bot registers on the new object before
    // leaving the old one.
    if (slot == object) return;
    QMorvanObject* old = slot;
    slot = object;
    if (object != nullptr) AddReference(object, this, 0);
    if (old != nullptr) RemoveReference(old, this, 0);
}

void QToadObj::ReplaceTexture(QReferenceObject* newTexture) {
    if (newTexture == texture) return;
    QReferenceObject* old = texture;
    texture = newTexture;
    // The texture uses registration set 1, apart from the set-0 registrations the bot keeps on its
    // other targets.
    if (newTexture != nullptr) AddReference(newTexture, this, 1);
    if (old != nullptr) RemoveReference(old, this, 1);
}

bool QToadObj::IsInMorphChain() const {
    return morphPrev != nullptr || morphNext != nullptr || morphHead != 0;
}

// The mode bits are read from the first value of row bt, truncated to an integer.
std::int32_t QToadObj::ModeWord() const { return TruncToInt32(bt[0]); }

bool QToadObj::IsModeBits01Clear() const { return (ModeWord() & 3) == 0; }

bool QToadObj::IsModeBit6Set() const { return (ModeWord() & 0x40) != 0; }

void QToadObj::SetCustomPrimitives(PartRecordPtr prim0, PartRecordPtr prim1) {
    // A null argument leaves that primitive in place, so this call can replace primitives but
    // never clear them.
    if (prim0 != nullptr) customPrim0 = std::move(prim0);
    if (prim1 != nullptr) customPrim1 = std::move(prim1);
}

BotRow& QToadObj::Row(std::size_t r) {
    // The non-const overload reuses the const table so that both read the same member list.
    return const_cast<BotRow&>(static_cast<const QToadObj&>(*this).Row(r));
}

const BotRow& QToadObj::Row(std::size_t r) const {
    // at throws std::out_of_range for r not below BotRowCount.
    static constexpr std::array<BotRow QToadObj::*, BotRowCount> rows{
        &QToadObj::bt,      &QToadObj::vt,      &QToadObj::yt,     &QToadObj::ft,
        &QToadObj::deltaVa, &QToadObj::deltaVb, &QToadObj::freqVa, &QToadObj::freqVb};
    return this->*rows.at(r);
}

// Step 1 copies the change mask too, whatever the mask; callers that must keep the destination's
// mask save it and put it back after the call.
void QToadObj::CopyMasked(QToadObj& dst, const QToadObj& src, std::uint32_t mask) {
    // 1. The values copied whatever the mask.
    dst.changeMask = src.changeMask;
    dst.objSource = src.objSource;
    dst.settingD = src.settingD;
    dst.settingC = src.settingC;
    // 2. Morph animation.
    if ((mask & BotCopyMorph) != 0) {
        dst.morphMode = src.morphMode;
        dst.morphSteps = src.morphSteps;
        dst.morphValues = src.morphValues;
        dst.morphDuration = src.morphDuration;
    }
    // 3. Shape values.
    if ((mask & BotCopyParameters) != 0) {
        dst.kind = src.kind;
        dst.kindFlag = src.kindFlag;
        dst.points = src.points;
        for (std::size_t r = 0; r < BotRowCount; ++r) dst.Row(r) = src.Row(r);
        dst.kvfValues = src.kvfValues;
        dst.sliderBlock = src.sliderBlock;
        dst.colourA = src.colourA;
        dst.colourB = src.colourB;
        // These three pass only between two bots that both have a document, so they are neither
        // written into nor read from a snapshot.
        if (dst.ownerDoc != nullptr && src.ownerDoc != nullptr) {
            dst.settingA = src.settingA;
            dst.settingB = src.settingB;
            dst.tint = src.tint;
        }
        dst.origin = src.origin;
        dst.settingF = src.settingF;
        dst.settingE = src.settingE;
        // Both clones are made before either primitive is replaced, so copying a bot onto itself
        // still clones from intact records.
        PartRecordPtr prim0 = src.customPrim0 != nullptr
                                  ? ClonePrimitive(src.customPrim0.get(), false, 1.0)
                                  : nullptr;
        PartRecordPtr prim1 = src.customPrim1 != nullptr
                                  ? ClonePrimitive(src.customPrim1.get(), false, 1.0)
                                  : nullptr;
        dst.customPrim0 = std::move(prim0);
        dst.customPrim1 = std::move(prim1);
        // A source without containers leaves the destination's containers as they were.
        if (src.texContainers != nullptr) {
            if (dst.texContainers != nullptr) {
                dst.texContainers->Assign(*src.texContainers);
            } else {
                dst.texContainers = std::make_unique<KVObjTexContainerList>(*src.texContainers);
            }
        }
    }
    // 4. Placement.
    if ((mask & BotCopyMatrix) != 0) dst.matrix = src.matrix;
    // 5. View state, only where a bot of a morph chain is involved.
    if (dst.ownerDoc != nullptr && src.ownerDoc != nullptr) {
        // Between two document bots the values come from the render view, not from src, and only
        // when src is in a morph chain; between a document bot and a snapshot they come from the
        // snapshot when dst is in a chain, or from src into the snapshot when src is; with no
        // document on either side nothing is copied.
        DocumentView* view = dst.ownerDoc->RenderView();
        if (src.IsInMorphChain() && view != nullptr) {
            // dst follows the render view's light list, moving its registration when it followed
            // another list.
            if (dst.viewLights != &view->viewSettings.lights) {
                if (dst.viewLights != nullptr) RemoveReference(dst.viewLights, &dst, 0);
                dst.viewLights = &view->viewSettings.lights;
                AddReference(dst.viewLights, &dst, 0);
            }
            CopyViewState(dst, SourceOfView(*view), mask);
        }
    } else if (dst.ownerDoc != nullptr) {
        if (dst.IsInMorphChain()) CopyViewState(dst, SourceOfBot(src), mask);
    } else if (src.ownerDoc != nullptr && src.IsInMorphChain()) {
        CopyViewState(dst, SourceOfBot(src), mask);
    }
    // 6. The custom-object set of dst's document.
    CustomObjectSet* set = dst.ownerDoc != nullptr ? dst.ownerDoc->CustomObjects() : nullptr;
    // A bot without a document leaves any set it was registered on.
    if (set != dst.sceneRef) {
        if (dst.sceneRef != nullptr) RemoveReference(dst.sceneRef, &dst, 0);
        dst.sceneRef = set;
        if (set != nullptr) AddReference(set, &dst, 0);
    }
    // 7. The data blocks, duplicated.
    PrivateBlockPtr<std::uint8_t> a = DuplicateBlock(src.bufferA.get(), src.bufferASize);
    PrivateBlockPtr<std::uint8_t> b = DuplicateBlock(src.bufferB.get(), src.bufferBSize);
    PrivateBlockPtr<std::uint8_t> c = DuplicateBlock(src.bufferC.get(), src.bufferCSize);
    // All three blocks are duplicated before any is replaced, which keeps a self-copy intact; a
    // null block leaves its size at 0.
    dst.bufferA = std::move(a);
    dst.bufferASize = dst.bufferA != nullptr ? src.bufferASize : 0;
    dst.bufferB = std::move(b);
    dst.bufferBSize = dst.bufferB != nullptr ? src.bufferBSize : 0;
    dst.bufferC = std::move(c);
    dst.bufferCSize = dst.bufferC != nullptr ? src.bufferCSize : 0;
    // 8. The texture.
    if (dst.texture != src.texture) {
        dst.ReplaceTexture(src.texture);
        // A document bot in a morph chain also pushes the texture onto the scene objects it owns;
        // AttachTexture then spreads it as it does for any new texture.
        if (dst.ownerDoc != nullptr && dst.IsInMorphChain()) dst.SetTextureOnObjects(dst.texture);
        dst.AttachTexture(dst.texture);
    }
    // 9. The current bot's custom objects into the document's set. The set then announces its
    // new objects, and the bot would take its primitives, containers and colours back from
    // them as the set made them (placed, shown or hidden, tinted): the values just copied are
    // kept instead, so that an undo gives back exactly the state recorded.
    if (dst.ownerDoc != nullptr && dst.ownerDoc->CurrentBot() == &dst && dst.sceneRef != nullptr) {
        const auto copyOf = [](const PartRecordPtr& prim) {
            return prim != nullptr ? ClonePrimitive(prim.get(), true, 1.0) : nullptr;
        };
        PartRecordPtr prim0 = copyOf(dst.customPrim0);
        PartRecordPtr prim1 = copyOf(dst.customPrim1);
        std::unique_ptr<KVObjTexContainerList> containers;
        if (dst.texContainers != nullptr) {
            containers = std::make_unique<KVObjTexContainerList>();
            *containers = *dst.texContainers;
        }
        const Colour colourA = dst.colourA;
        const Colour colourB = dst.colourB;
        // LoadBotObjects can rewrite the bot's primitives, containers and colours; the copies
        // taken above are put back over them.
        dst.sceneRef->LoadBotObjects(dst);
        dst.customPrim0 = std::move(prim0);
        dst.customPrim1 = std::move(prim1);
        if (containers != nullptr) dst.texContainers = std::move(containers);
        dst.colourA = colourA;
        dst.colourB = colourB;
    }
}

bool QToadObj::SameParameters(const QToadObj& a, const QToadObj& b) {
    // Only the kind and columns 2 onward of the first four rows (bt, vt, yt, ft) count; columns 0
    // and 1 and the other rows are not compared.
    if (a.kind != b.kind) return false;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 2; c < BotRowColumns; ++c) {
            if (!(a.Row(r)[c] == b.Row(r)[c])) return false;
        }
    }
    return true;
}

bool QToadObj::ColorsDiffer(const Colour& a, const Colour& b) {
    // Only the red, green and blue bytes are compared; any other component of a colour is ignored.
    return ColourRedByte(a) != ColourRedByte(b) || ColourGreenByte(a) != ColourGreenByte(b) ||
           ColourBlueByte(a) != ColourBlueByte(b);
}

bool QToadObj::LightsEqual(const QLight& a, const QLight& b) {
    // Equal when assigning one to the other would change nothing the renderer sees.
    return Vec3Compare(a.position, b.position) == 0 && !ColorsDiffer(a.colour, b.colour) &&
           a.brightness == b.brightness && a.isAtObject == b.isAtObject && a.isOn == b.isOn &&
           a.isFalloffOn == b.isFalloffOn && a.falloffDistance == b.falloffDistance &&
           a.falloffSlope == b.falloffSlope && a.falloffTail == b.falloffTail &&
           a.shadowFactor == b.shadowFactor && a.shadowBlendWeights == b.shadowBlendWeights;
}

bool QToadObj::LightListsEqual(const QLights& a, const QLights& b) {
    // Lists compare by count and then light by light in order, so the same lights in another order
    // count as different.
    if (a.Count() != b.Count()) return false;
    for (std::int32_t i = 0; i < a.Count(); ++i) {
        if (!LightsEqual(*a.At(i), *b.At(i))) return false;
    }
    return true;
}

bool QToadObj::FogListsEqual(const FogLayerList& a, const FogLayerList& b) {
    // Fog lists also compare in order: the values and the flag of each layer.
    if (a.layers.size() != b.layers.size()) return false;
    for (std::size_t i = 0; i < a.layers.size(); ++i) {
        if (!(a.layers[i].values == b.layers[i].values) || a.layers[i].flag != b.layers[i].flag) {
            return false;
        }
    }
    return true;
}

namespace {

void StoreTextureRef(std::uint8_t* record, QReferenceObject* texture) {
    // The reference is stored as a little-endian 32-bit word at the record's texture offset; a
    // null record is skipped.
    if (record != nullptr) StoreU32LE(record + PartRecordTextureRefOffset, TextureRefOf(texture));
}

// The bots of the chain headed by the first bot of the list with the head flag, in chain
// order. A chain read from a file may loop; the walk stops at the first bot it meets again.
std::vector<QToadObj*> MorphChainOf(const QToadObjList& list) {
    std::vector<QToadObj*> chain;
    const auto head = std::find_if(list.Bots().begin(), list.Bots().end(),
                                   [](const QToadObj* bot) { return bot->morphHead != 0; });
    if (head == list.Bots().end()) return chain;
    // For a chain read as A, B, A the walk returns A and B and stops at the repeated A.
    for (QToadObj* bot = *head; bot != nullptr; bot = bot->morphNext) {
        if (std::find(chain.begin(), chain.end(), bot) != chain.end()) break;
        chain.push_back(bot);
    }
    return chain;
}

}  // namespace

void QToadObj::AttachTexture(QReferenceObject* newTexture) {
    if (ownerDoc == nullptr) return;
    if (ownerDoc->CurrentBot() == this) {
        // The custom object takes the texture; its broadcast brings it back to the bot.
        if (sceneRef == nullptr || sceneRef->Document() == nullptr) return;
        QDocumentBase* objectsDoc = sceneRef->Document();
        if (QMorvanObject* object = sceneRef->GetObjectClamped(sceneRef->selectedIndex)) {
            object->SetTexture(newTexture, true);
            Broadcast(object, MessageChanged, BotObjectAttributesChanged);
        }
        objectsDoc->SetCurrentTexture(newTexture);
        Broadcast(objectsDoc, MessageChanged, DocumentChangeTexture);
        return;
    }
    // A bot that is not current writes the texture into its own primitive records and registers on
    // it itself.
    StoreTextureRef(customPrim0.get(), newTexture);
    StoreTextureRef(customPrim1.get(), newTexture);
    ReplaceTexture(newTexture);
    QToadObjList* list = ownerDoc->BotList();
    if (list == nullptr) return;
    // Only a bot held by the document's bot list has its regeneration level set.
    if (list->Contains(this)) regenLevel = 2;
    // Only the document's second bot passes the texture on to the other bots of the morph chain,
    // which get level 1 rather than 2.
    if (ownerDoc->SecondBot() != this) return;
    for (QToadObj* bot : MorphChainOf(*list)) {
        if (bot == this) continue;
        StoreTextureRef(bot->customPrim0.get(), newTexture);
        StoreTextureRef(bot->customPrim1.get(), newTexture);
        bot->ReplaceTexture(newTexture);
        bot->regenLevel = 1;
    }
}

IdSet QToadObj::SetTextureOnObjects(QReferenceObject* newTexture) {
    // Collects the indices of the scene objects this bot owns as it retextures them; the set is
    // empty without a document or object collection, or while the bot is not alive.
    IdSet ids;
    if (ownerDoc == nullptr || !IsAlive() || ownerDoc->Objects() == nullptr) return ids;
    for (QMorvanObject* object : ownerDoc->Objects()->Objects()) {
        if (object->OwnerBot() != this) continue;
        object->SetTexture(newTexture, true);
        ids.Insert(object->Index());
    }
    return ids;
}

IdSet QToadObj::ClearTextureOnObjects() {
    // The same walk as SetTextureOnObjects, clearing the texture instead.
    IdSet ids;
    if (ownerDoc == nullptr || !IsAlive() || ownerDoc->Objects() == nullptr) return ids;
    for (QMorvanObject* object : ownerDoc->Objects()->Objects()) {
        if (object->OwnerBot() != this) continue;
        object->ClearTexture();
        ids.Insert(object->Index());
    }
    return ids;
}

void QToadObj::MarkObjectsChanged() {
    for (QReferenceObject* referrer : CollectReferrersByType(TypeIdObject)) {
        auto* object = static_cast<QMorvanObject*>(referrer);
        // Sets changed to 1 on every scene object registered on the bot; the test only skips a
        // store that would change nothing.
        if (object->changed != 1) object->changed = 1;
    }
}

// ---- history ----

QToadObj* QToadObj::CurrentSnapshot() const {
    // Snapshots have no document, so this gives null for a snapshot as well as for an index that
    // undo or redo moved past either end.
    if (ownerDoc == nullptr || historyIndex < 0 ||
        static_cast<std::size_t>(historyIndex) >= history.size()) {
        return nullptr;
    }
    return history[static_cast<std::size_t>(historyIndex)].get();
}

void QToadObj::UpdateCurrentSnapshot() {
    // Unlike CurrentSnapshot this needs no document; the whole bot is copied in, but the snapshot
    // keeps its own change mask.
    if (historyIndex < 0 || static_cast<std::size_t>(historyIndex) >= history.size()) return;
    QToadObj& snapshot = *history[static_cast<std::size_t>(historyIndex)];
    const std::uint32_t kept = snapshot.changeMask;
    CopyMasked(snapshot, *this, BotCopyAll);
    snapshot.changeMask = kept;
}

void QToadObj::WriteIntoSnapshot(std::uint32_t mask) {
    // CopyMasked also copies what no mask selects (the step-1 values, data blocks and texture), so
    // a masked write refreshes those too; the snapshot keeps its change mask.
    QToadObj* snapshot = CurrentSnapshot();
    if (snapshot == nullptr) return;
    const std::uint32_t kept = snapshot->changeMask;
    CopyMasked(*snapshot, *this, mask);
    snapshot->changeMask = kept;
}

void QToadObj::CommitSnapshot() {
    // An index moved past either end by undo or redo reaches no snapshot that is not there.
    const std::size_t newer =
        std::min(static_cast<std::size_t>(std::max(historyIndex, 0)), history.size());
    // Snapshots in front of the index are the redo side and are dropped when a new state is
    // committed. With 5 snapshots and index 2 the first two go and 3 remain; index -1 drops none,
    // and index 7 drops all 5.
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(newer));
    // At the limit the oldest snapshot, at the back, makes room before the new one is pushed at
    // index 0.
    if (history.size() >= BotHistoryLimit) history.pop_back();
    historyIndex = 0;
    PushSnapshot(BotChangeMask);
}

void QToadObj::StepHistory(bool older) {
    // The index moves even past either end, so a step that finds no snapshot is undone by the
    // opposite step, which lands back on the same snapshot.
    historyIndex += older ? 1 : -1;
    if (historyIndex < 0 || static_cast<std::size_t>(historyIndex) >= history.size()) return;
    const QToadObj& snapshot = *history[static_cast<std::size_t>(historyIndex)];
    // Going older copies the groups named by this bot's own mask, the change being undone; going
    // newer copies those named by the snapshot being returned to.
    CopyMasked(*this, snapshot, older ? changeMask : snapshot.changeMask);
    regenLevel = 2;
    if (ownerDoc == nullptr || ownerDoc->CurrentBot() != this) return;
    // Only the document's current bot is loaded into the engine and reapplied to the view; the
    // broadcast lets other bots of the morph chain take the shared settings in
    // HandleDocumentMessage.
    LoadIntoEngine();
    if (IsInMorphChain()) {
        if (DocumentView* view = ownerDoc->RenderView()) view->ApplyBotViewState(*this);
    }
    Broadcast(ownerDoc, MessageChanged, DocumentChangeBotSettings);
}

// ---- engine ----

namespace {

// Row 0 of each engine table is the one loaded and read back here.
constexpr std::uint32_t EngineWorkingRow = 0;
constexpr std::size_t ShapeCurveCount = 10;
constexpr std::size_t ShapeValueCount = 17;
constexpr std::size_t KvfUnusedIndex = 6;  // the value without a key
constexpr float KvfUnusedValue = 1.0f;
// The picture size the engine gets when no picture decodes.
constexpr std::int32_t DefaultPictureWidth = 94;
constexpr std::int32_t DefaultPictureHeight = 16;
constexpr std::int32_t ObjectSourceContainers = 1;
// Forced on in the mode word when objSource names the containers, and off otherwise.
constexpr std::int32_t ModeObjectsBit = 0x80;

// The slider fields with their offsets in the engine's slider block (the layout of
// BotSliderBlock).
struct SliderWordField {
    // Each field pairs a slider array with the byte offset of that array in the engine's block;
    // slider k of a word field lies at offset plus 2k and of a float field at offset plus 4k,
    // stored little-endian.
    std::array<std::uint16_t, BotSliderCount> BotSliderBlock::*member;
    std::size_t offset;
};
struct SliderFloatField {
    std::array<float, BotSliderCount> BotSliderBlock::*member;
    std::size_t offset;
};
constexpr std::array<SliderWordField, 3> SliderWords{{
    {&BotSliderBlock::type, offsetof(BotSliderBlock, type)},
    {&BotSliderBlock::line, offsetof(BotSliderBlock, line)},
    {&BotSliderBlock::item, offsetof(BotSliderBlock, item)},
}};
constexpr std::array<SliderFloatField, 8> SliderFloats{{
    {&BotSliderBlock::min, offsetof(BotSliderBlock, min)},
    {&BotSliderBlock::max, offsetof(BotSliderBlock, max)},
    {&BotSliderBlock::val1, offsetof(BotSliderBlock, val1)},
    {&BotSliderBlock::val2, offsetof(BotSliderBlock, val2)},
    {&BotSliderBlock::off1, offsetof(BotSliderBlock, off1)},
    {&BotSliderBlock::fact, offsetof(BotSliderBlock, fact)},
    {&BotSliderBlock::off2, offsetof(BotSliderBlock, off2)},
    {&BotSliderBlock::inc, offsetof(BotSliderBlock, inc)},
}};
constexpr std::size_t SliderNamesOffset = offsetof(BotSliderBlock, names);

// A name copied up to its terminator, at most 255 bytes, the rest zero.
void CopySliderName(char* dst, const char* src) {
    std::size_t n = 0;
    while (n + 1 < BotSliderNameBytes && src[n] != '\0') ++n;
    // At most BotSliderNameBytes minus one bytes are copied, so the zero fill always leaves a
    // terminator; "abc" gives three bytes and then zeros.
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, BotSliderNameBytes - n);
}

void SliderBlockIntoEngine(const BotSliderBlock& from, std::uint8_t* block) {
    for (std::size_t k = 0; k < BotSliderCount; ++k) {
        for (const SliderWordField& f : SliderWords) {
            StoreU16LE(block + f.offset + 2 * k, (from.*f.member)[k]);
        }
        for (const SliderFloatField& f : SliderFloats) {
            StoreF32LE(block + f.offset + 4 * k, (from.*f.member)[k]);
        }
        // The names lie one after another from SliderNamesOffset, BotSliderNameBytes each.
        CopySliderName(reinterpret_cast<char*>(block) + SliderNamesOffset + BotSliderNameBytes * k,
                       from.names[k].data());
    }
}

void SliderBlockFromEngine(BotSliderBlock& to, const std::uint8_t* block) {
    for (std::size_t k = 0; k < BotSliderCount; ++k) {
        for (const SliderWordField& f : SliderWords) {
            (to.*f.member)[k] = LoadU16LE(block + f.offset + 2 * k);
        }
        for (const SliderFloatField& f : SliderFloats) {
            (to.*f.member)[k] = LoadF32LE(block + f.offset + 4 * k);
        }
        CopySliderName(to.names[k].data(), reinterpret_cast<const char*>(block) +
                                               SliderNamesOffset + BotSliderNameBytes * k);
    }
}

// The engine's picture from the TIFF stream; without one that decodes into at least two
// columns and one row, no picture at the default size. Returns why the stream's claimed size
// was refused, empty when it was not.
std::string DecodePicture(SproutlingEngine& engine, const std::uint8_t* bytes, std::uint32_t size) {
    // The old picture is dropped first, so a failed decode leaves the engine without one.
    engine.previewPixels.reset();
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t samples = 0;
    std::string refusal;
    // The decoder is handed this check of the size the stream claims; it keeps
    // GradientPictureRefusal's text for the caller and returns it.
    const auto takesSize = [&refusal](std::int32_t claimedWidth, std::int32_t claimedHeight) {
        refusal = GradientPictureRefusal(claimedWidth, claimedHeight);
        return refusal;
    };
    // A null stream, or one longer than INT32_MAX bytes, is not decoded, since the decoder takes a
    // 32-bit signed size.
    PrivateBlockPtr<std::uint8_t> pixels(
        bytes != nullptr && size <= static_cast<std::uint32_t>(INT32_MAX)
            ? DecodeTiffFromMemory(bytes, static_cast<std::int32_t>(size), "abgr", width, height,
                                   samples, takesSize)
            : nullptr);
    if (pixels == nullptr || width < 2 || height < 1) {
        engine.previewWidth = DefaultPictureWidth;
        engine.previewHeight = DefaultPictureHeight;
        return refusal;
    }
    // The decoded samples, four per pixel in the order given to the decoder, become 32-bit pixels
    // owned by the engine.
    engine.previewPixels.reset(reinterpret_cast<std::uint32_t*>(pixels.release()));
    engine.previewWidth = width;
    engine.previewHeight = height;
    return refusal;
}

}  // namespace

void QToadObj::BuildGradientImage() {
    if (ownerDoc == nullptr || ownerDoc->Engine() == nullptr) return;
    // Without a data block a null pointer and size 0 go in, which gives no picture at the default
    // size.
    gradientRefusal =
        DecodePicture(*ownerDoc->Engine(), bufferC.get(), bufferC != nullptr ? bufferCSize : 0);
}

namespace {

// A table or shape value of no finite number (a hostile or damaged file's bytes) reaches the
// engine as zero: grown from it, every part after would be placed at NaN. The bot keeps its
// own values, so a save writes back what was read.
float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

void QToadObj::LoadIntoEngine() {
    if (ownerDoc == nullptr || ownerDoc->Engine() == nullptr) return;
    SproutlingEngine& engine = *ownerDoc->Engine();
    // Only the low byte of settingE reaches the engine.
    engine.symmetryMask = static_cast<std::uint32_t>(settingE) & 0xFFu;
    for (std::uint32_t t = 0; t < BotRowCount; ++t) {
        for (std::uint32_t c = 0; c < BotRowColumns; ++c) {
            engine.Param(t, EngineWorkingRow, c) = FiniteOrZero(Row(t)[c]);
        }
    }
    std::int32_t mode = ModeWord();
    // The objects bit follows objSource and is written both to the engine and back into bt[0], so
    // bot and engine agree. With mode 5 and objSource 1 the word becomes 133; with objSource 0,
    // mode 133 becomes 5.
    mode = objSource == ObjectSourceContainers ? (mode | ModeObjectsBit) : (mode & ~ModeObjectsBit);
    engine.Param(0, EngineWorkingRow, 0) = static_cast<float>(mode);
    bt[0] = static_cast<float>(mode);
    engine.recordPickMode = settingC;
    engine.loadedFlag = settingD;
    gradientRefusal.clear();
    if (bufferC != nullptr) gradientRefusal = DecodePicture(engine, bufferC.get(), bufferCSize);
    // The first curve value is divided by SceneScale on the way in; TakeEngineParameters
    // multiplies it back.
    engine.curves[0].get()[EngineWorkingRow] =
        FiniteOrZero(static_cast<float>(static_cast<double>(kvfValues[0]) / SceneScale));
    for (std::size_t i = 1; i < ShapeCurveCount; ++i) {
        engine.curves[i].get()[EngineWorkingRow] = FiniteOrZero(kvfValues[i]);
    }
    for (std::size_t k = 0; k < ShapeValueCount; ++k) {
        engine.partValues[k][EngineWorkingRow] = FiniteOrZero(kvfValues[ShapeCurveCount + k]);
    }
    SliderBlockIntoEngine(sliderBlock,
                          engine.sliderBlocks.get() + EngineWorkingRow * EngineSliderBlockBytes);
    engine.loadCounters[0] = 0;
    engine.loadPending = 1;
    engine.ResetGrowthState();
    const auto m = static_cast<std::uint32_t>(TruncToInt32(engine.Param(0, EngineWorkingRow, 0)));
    // The mode word is split into fields; for 134 (0x86) modeMid is 0x84, modeUpper 0x80,
    // modeShape 4 and modeBits 2, and the bot takes kindFlag 1 and kind 2.
    engine.modeMid = m & 0xFFCu;
    engine.modeUpper = m & ~0xFu;
    engine.modeShape = (m & 0xCu) | 4u;
    engine.modeBits = static_cast<std::int32_t>(m & 3u);
    kindFlag = static_cast<std::int32_t>((m >> 2) & 1u);
    kind = static_cast<std::int32_t>(m & 3u);
    // The working and final bounds start from the same fixed box.
    engine.workBoundsMin = Vec3f{-500.0f, -500.0f, -500.0f};
    engine.workBoundsMax = Vec3f{500.0f, 500.0f, 300.0f};
    engine.boundsMin = engine.workBoundsMin;
    engine.boundsMax = engine.workBoundsMax;
    engine.loadCounters[1] = 0;
    engine.loadCounters[2] = 0;
}

void QToadObj::TakeEngineParameters() {
    if (ownerDoc == nullptr || ownerDoc->Engine() == nullptr) return;
    SproutlingEngine& engine = *ownerDoc->Engine();
    for (std::uint32_t t = 0; t < BotRowCount; ++t) {
        for (std::uint32_t c = 0; c < BotRowColumns; ++c) {
            // Values are read back without the finiteness filter LoadIntoEngine applies; bt[0]
            // returns carrying the objects bit LoadIntoEngine set.
            Row(t)[c] = engine.Param(t, EngineWorkingRow, c);
        }
    }
    for (std::size_t i = 0; i < ShapeCurveCount; ++i) {
        kvfValues[i] = engine.curves[i].get()[EngineWorkingRow];
    }
    kvfValues[0] = static_cast<float>(static_cast<double>(kvfValues[0]) * SceneScale);
    // The value without a key is set to 1 whatever the engine holds.
    kvfValues[KvfUnusedIndex] = KvfUnusedValue;
    for (std::size_t k = 0; k < ShapeValueCount; ++k) {
        kvfValues[ShapeCurveCount + k] = engine.partValues[k][EngineWorkingRow];
    }
    SliderBlockFromEngine(sliderBlock,
                          engine.sliderBlocks.get() + EngineWorkingRow * EngineSliderBlockBytes);
}

// ---- change handling ----

namespace {

std::int32_t ShapeTypeOf(const std::uint8_t* record) {
    // A null record gives -1, so two missing records compare as the same shape type.
    return record != nullptr ? LoadI32LE(record + PartRecordShapeTypeOffset) : -1;
}

// Copies a 32-bit word of the part record from one record to another; either may be null.
void CopyRecordWord(std::uint8_t* to, const std::uint8_t* from, std::uint32_t offset) {
    if (to != nullptr && from != nullptr) std::memcpy(to + offset, from + offset, 4);
}

void CopyRecordByte(std::uint8_t* to, const std::uint8_t* from, std::uint32_t offset) {
    if (to != nullptr && from != nullptr) to[offset] = from[offset];
}

bool IsMouseActionAdjusting(const QDocumentBase* document) {
    // Document and texture changes are ignored while this holds, and a shape change regenerates
    // the current bot only while it holds.
    return document != nullptr && document->Modeller() != nullptr &&
           document->Modeller()->DynamicAdjust();
}

}  // namespace

void QToadObj::HandleMessage(std::int32_t message, std::int32_t code, QReferenceObject*,
                             QReferenceObject* sender) {
    if (sender == nullptr) return;
    // Document and set messages count only from this bot's own document and set, and object
    // messages only from objects of the set's document; the light handler checks its sender
    // itself.
    switch (sender->TypeId()) {
        case TypeIdDocument:
            if (sender == ownerDoc) HandleDocumentMessage(message, code);
            break;
        case TypeIdLights:
            HandleLightListMessage(message, code, sender);
            break;
        case TypeIdCustomObjectSet:
            if (sender == sceneRef) HandleObjectSetMessage(message, code);
            break;
        case TypeIdObject:
            if (IsCustomObject(sender)) {
                HandleCustomObjectMessage(message, code, static_cast<QMorvanObject*>(sender));
            }
            break;
        case TypeIdTexture:
            HandleTextureMessage(message, sender);
            break;
        default:
            break;
    }
}

void QToadObj::HandleDocumentMessage(std::int32_t message, std::int32_t code) {
    if (message != MessageChanged || IsMouseActionAdjusting(ownerDoc)) return;
    const bool isViewBot = ownerDoc->ViewBot() == this;
    const bool capturing = ownerDoc->captureViewIntoBot != 0 && isViewBot;
    DocumentView* view = ownerDoc->RenderView();
    // Settings changed on the current bot spread to each other bot of the morph chain when both
    // are in one; each differing value is taken and raises the regeneration level.
    if (code == DocumentChangeBotSettings) {
        QToadObj* current = ownerDoc->CurrentBot();
        if (current == nullptr || current == this || !IsInMorphChain() ||
            !current->IsInMorphChain()) {
            return;
        }
        const auto take = [this](auto& mine, const auto& theirs) {
            if (mine == theirs) return;
            mine = theirs;
            RaiseRegenLevel();
        };
        take(settingB, current->settingB);
        take(settingE, current->settingE);
        take(settingA, current->settingA);
        take(freqVa[1], current->freqVa[1]);
        take(objSource, current->objSource);
        take(settingC, current->settingC);
        take(settingD, current->settingD);
        return;
    }
    if (code == DocumentChangeObjects) {
        if (isViewBot) RaiseRegenLevel();
        return;
    }
    if (view == nullptr) return;
    const ViewSettings& v = view->viewSettings;
    // Camera, colour and sky changes are taken only by the view bot while the document captures
    // the view; the second colour counts only with its view flag on, and the sky value and
    // gradient colours only with the sky gradient on.
    if (code == DocumentChangeCamera && capturing) {
        const bool differs =
            !v.camera.Equals(camera) ||
            ColorsDiffer(v.colours[ViewColourBackground], viewColours[BotColourBackground]) ||
            (v.tailFlags[ViewFlagSecondColour] != 0 &&
             ColorsDiffer(v.colours[ViewColourSecond], viewColours[BotColourSecond])) ||
            (v.tailFlags[ViewFlagSkyGradient] != 0 &&
             (!(v.viewAngle == skyValue) ||
              ColorsDiffer(v.colours[ViewColourHorizon], viewColours[BotColourHorizon]) ||
              ColorsDiffer(v.colours[ViewColourZenith], viewColours[BotColourZenith]))) ||
            ColorsDiffer(v.colours[ViewColourAmbient], viewColours[BotColourAmbient]);
        if (!differs) return;
        camera.Assign(v.camera);
        // Once anything differs all bot view colours are taken, the fog colours included, while
        // only the camera group is written into the snapshot.
        viewColours = BotColoursOfView(v);
        skyValue = v.viewAngle;
        RaiseRegenLevel();
        WriteIntoSnapshot(BotCopyCamera);
    } else if (code == DocumentChangeViewState && isViewBot) {
        // View point and scale follow the view bot even without capture, and are written straight
        // into the snapshot's fields.
        const Vec3 point = view->ViewPoint();
        const auto value = static_cast<float>(view->ViewValue());
        if (Vec3Compare(point, viewPoint) == 0 && value == viewScale) return;
        viewPoint = point;
        viewScale = value;
        if (QToadObj* snapshot = CurrentSnapshot()) {
            snapshot->viewPoint = point;
            snapshot->viewScale = value;
        }
        RaiseRegenLevel();
    } else if (code == DocumentChangeViewColours && capturing) {
        // Fog values and layers are taken under the same capture rule, and so are lights below,
        // each written into its own snapshot group.
        const auto nearValue = static_cast<float>(v.nearDepth);
        const auto farValue = static_cast<float>(v.farDepth);
        if (nearValue == fogValueA && farValue == fogValueB &&
            FogListsEqual(v.fogLayers, fogLayers)) {
            return;
        }
        fogValueA = nearValue;
        fogValueB = farValue;
        fogLayers.layers = v.fogLayers.layers;
        RaiseRegenLevel();
        WriteIntoSnapshot(BotCopyFog);
    } else if (code == DocumentChangeLights && capturing) {
        if (LightListsEqual(v.lights, lights)) return;
        lights.CopyFrom(v.lights);
        RaiseRegenLevel();
        WriteIntoSnapshot(BotCopyLights);
    }
}

void QToadObj::HandleLightListMessage(std::int32_t message, std::int32_t code,
                                      QReferenceObject* sender) {
    // Only messages from the view light list the bot registered on count.
    if (sender != viewLights) return;
    if (message == MessageDestroyed) {
        viewLights = nullptr;
        return;
    }
    if (message != MessageChanged || !IsInMorphChain()) return;
    // The index comes from the view's list; it acts only where the list it names holds it.
    if (code < 0) {
        // A negative code names a removed light: -1 is index 0 and -3 index 2; the sum is taken in
        // 64 bits so the lowest code does not overflow. The index is checked against the bot's own
        // list.
        const std::int64_t index = -(std::int64_t{code} + 1);
        if (index >= lights.Count()) return;
        static_cast<void>(lights.RemoveLightAt(static_cast<std::int32_t>(index), true));
    } else {
        // A non-negative code is the index of a light added to the view's list, and a copy of it
        // is appended to the bot's list.
        if (code >= viewLights->Count()) return;
        auto light = std::make_unique<QLight>();
        QLight::Assign(*viewLights->At(code), *light);
        lights.AddLight(std::move(light));
    }
    WriteIntoSnapshot(BotCopyLights);
}

bool QToadObj::IsCustomObject(const QReferenceObject* object) const {
    // Membership is tested against the objects of the set's document; no set or document means no
    // custom object.
    if (sceneRef == nullptr || sceneRef->Document() == nullptr) return false;
    const QMorvanObjects* objects = sceneRef->Document()->Objects();
    if (objects == nullptr) return false;
    return std::find(objects->Objects().begin(), objects->Objects().end(), object) !=
           objects->Objects().end();
}

void QToadObj::RecloneFromSources(std::int32_t code) {
    const auto cloneOf = [](const QMorvanObject* source) -> PartRecordPtr {
        const std::uint8_t* record = source != nullptr ? source->GetPartRecord() : nullptr;
        return record != nullptr ? ClonePrimitive(record, false, 1.0) : nullptr;
    };
    // Code 0 reclones both primitives, 1 the first and 2 the second; a missing source or record
    // leaves that primitive as it was.
    PartRecordPtr prim0 = code == 0 || code == 1 ? cloneOf(customSource0) : nullptr;
    PartRecordPtr prim1 = code == 0 || code == 2 ? cloneOf(customSource1) : nullptr;
    SetCustomPrimitives(std::move(prim0), std::move(prim1));
}

void QToadObj::HandleObjectSetMessage(std::int32_t message, std::int32_t code) {
    if (message == MessageDestroyed) {
        sceneRef = nullptr;
        return;
    }
    if (message != MessageChanged) return;
    QDocumentBase* objectsDoc = sceneRef->Document();
    const QMorvanObjects* objects = objectsDoc != nullptr ? objectsDoc->Objects() : nullptr;
    // With objSource 0 the bot follows objects 0 and 1 of the set as its sources; otherwise it
    // registers on every object of the document, which the destructor undoes.
    if (objSource == 0) {
        SetCustomSource(customSource0, sceneRef->GetObjectClamped(0));
        SetCustomSource(customSource1, sceneRef->GetObjectClamped(1));
    } else if (objects != nullptr) {
        for (QMorvanObject* object : objects->Objects()) AddReference(object, this, 0);
    }
    QToadObj* current = ownerDoc != nullptr ? ownerDoc->CurrentBot() : nullptr;
    const bool isCurrent = current == this;
    // Work goes on only for the current bot, or for a chain bot while the current bot is in a
    // morph chain too.
    if (!isCurrent && (current == nullptr || !IsInMorphChain() || !current->IsInMorphChain())) {
        return;
    }
    const bool inList = ownerDoc->BotList() != nullptr && ownerDoc->BotList()->Contains(this);
    if (objSource == 0) {
        const bool sameShapes =
            customPrim0 != nullptr && customPrim1 != nullptr && customSource0 != nullptr &&
            customSource1 != nullptr &&
            ShapeTypeOf(customPrim0.get()) == ShapeTypeOf(customSource0->GetPartRecord()) &&
            ShapeTypeOf(customPrim1.get()) == ShapeTypeOf(customSource1->GetPartRecord());
        // A bot that is not current and whose primitives already match its sources' shape types
        // keeps them.
        if (!isCurrent && sameShapes) return;
        // The bot's tint and texture go to its sources, and the colours come back from them.
        for (QMorvanObject* source : {customSource0, customSource1}) {
            if (source != nullptr) source->SetTint(tint, true);
        }
        RecloneFromSources(code);
        if (texture != nullptr) {
            for (QMorvanObject* source : {customSource0, customSource1}) {
                if (source != nullptr) source->SetTexture(texture, true);
            }
        }
        if (customSource0 != nullptr) colourA = customSource0->GetColour();
        if (customSource1 != nullptr) colourB = customSource1->GetColour();
    } else {
        if (objects == nullptr) return;
        // Containers match when their count, and their shape types object by object, agree with
        // the document's objects.
        bool matches = texContainers != nullptr &&
                       texContainers->Count() == static_cast<std::uint32_t>(objects->Count());
        for (std::int32_t i = 0; matches && i < objects->Count(); ++i) {
            matches = ShapeTypeOf(texContainers->GetAt(static_cast<std::uint32_t>(i))->Record()) ==
                      ShapeTypeOf(objects->At(i)->GetPartRecord());
        }
        if (!isCurrent && matches) return;
        if (texContainers == nullptr) texContainers = std::make_unique<KVObjTexContainerList>();
        texContainers->BuildFromObjects(*objects);
        for (QMorvanObject* object : objects->Objects()) {
            object->SetTint(tint, true);
            if (texture != nullptr) object->SetTexture(texture, true);
        }
    }
    // After a set change only bots of kind 0 held by the bot list get level 2.
    if (kind == 0 && inList) regenLevel = 2;
}

void QToadObj::HandleCustomObjectMessage(std::int32_t message, std::int32_t code,
                                         QMorvanObject* sender) {
    if (message == MessageDestroyed) {
        if (sender == customSource0) customSource0 = nullptr;
        if (sender == customSource1) customSource1 = nullptr;
        return;
    }
    if (message != MessageChanged || ownerDoc == nullptr) return;
    // HandleMessage routed this sender here only after finding it among the set document's
    // objects, which needs the set, its document and their objects.
    QDocumentBase* objectsDoc = sceneRef->Document();
    const QMorvanObjects& objects = *objectsDoc->Objects();
    QToadObj* current = ownerDoc->CurrentBot();
    const bool isCurrent = current == this;
    const bool inList = ownerDoc->BotList() != nullptr && ownerDoc->BotList()->Contains(this);
    const bool isSource = sender == customSource0 || sender == customSource1;
    if (code == BotObjectShapeChanged) {
        // A shape change is taken only by the current bot, and only a source's change reclones the
        // primitives.
        if (!isCurrent) return;
        if (objSource == 0) {
            if (isSource) RecloneFromSources(0);
        } else if (texContainers != nullptr) {
            texContainers->BuildFromObjects(objects);
        }
        if (kind != 0 || !inList || !IsMouseActionAdjusting(objectsDoc)) return;
        DocumentModeller* modeller = ownerDoc->Modeller();
        if (modeller == nullptr) return;
        // The first regeneration during an adjustment passes true and sets level 2; later ones
        // pass false.
        if (regenLevel == 0) {
            modeller->RegenerateBot(*this, true);
            regenLevel = 2;
        } else {
            modeller->RegenerateBot(*this, false);
        }
        return;
    }
    if (code != BotObjectAttributesChanged) return;
    const std::uint8_t* senderRecord = sender->GetPartRecord();
    const std::uint8_t senderTint =
        senderRecord != nullptr ? senderRecord[PartRecordTintOffset] : 0;
    if (!isCurrent) {
        if (current == nullptr || !IsInMorphChain() || !current->IsInMorphChain()) return;
        // A bot that is not current ignores a change that leaves its texture and the on/off state
        // of the tint as they are.
        if (sender->Texture() == texture && (senderTint != 0) == (tint != 0)) return;
    }
    // The record fields the primitives take from their sources (or a container from the
    // sender): the colour words for the current bot, then tint, texture handle and fraction.
    std::vector<std::pair<std::uint8_t*, const std::uint8_t*>> pairs;
    if (objSource == 0) {
        pairs.emplace_back(customPrim0.get(),
                           customSource0 != nullptr ? customSource0->GetPartRecord() : nullptr);
        pairs.emplace_back(customPrim1.get(),
                           customSource1 != nullptr ? customSource1->GetPartRecord() : nullptr);
    } else if (texContainers != nullptr) {
        // In container mode the sender's container is the one at the sender's index among the
        // document's objects.
        const auto at = std::find(objects.Objects().begin(), objects.Objects().end(), sender);
        const auto index = static_cast<std::uint32_t>(at - objects.Objects().begin());
        if (KVObjTexContainer* container = texContainers->GetAt(index)) {
            pairs.emplace_back(container->Record(), senderRecord);
        }
    }
    for (const auto& [to, from] : pairs) {
        if (isCurrent) {
            // The colour words are copied only into the current bot; every bot takes the tint,
            // texture handle and fraction.
            CopyRecordWord(to, from, PartRecordDerivedColourOffset);
            CopyRecordWord(to, from, PartRecordColourOffset);
        }
        CopyRecordByte(to, from, PartRecordTintOffset);
        CopyRecordWord(to, from, PartRecordTextureRefOffset);
        CopyRecordWord(to, from, PartRecordFractionOffset);
    }
    QReferenceObject* newTexture = sender->Texture();
    // With sources, the texture comes from the first source unless the sender is the second one.
    if (objSource == 0 && sender != customSource1) {
        newTexture = customSource0 != nullptr ? customSource0->Texture() : nullptr;
    }
    const bool textureChanged = newTexture != texture;
    if (textureChanged) ReplaceTexture(newTexture);
    // The bot's texture is then pushed back to any source or object that differs, so they all
    // agree; a null texture clears it on the sources.
    if (objSource == 0) {
        for (QMorvanObject* source : {customSource0, customSource1}) {
            if (source == nullptr || source->Texture() == texture) continue;
            if (texture != nullptr) {
                source->SetTexture(texture, true);
            } else {
                source->ClearTexture();
            }
        }
    } else {
        for (QMorvanObject* object : objects.Objects()) {
            if (object->Texture() != texture) object->SetTexture(texture, true);
        }
    }
    const Colour oldA = colourA;
    const Colour oldB = colourB;
    if (objSource == 0) {
        if (customSource0 != nullptr) colourA = customSource0->GetColour();
        if (customSource1 != nullptr) colourB = customSource1->GetColour();
    } else {
        // In container mode both colours take the sender's colour.
        colourA = sender->GetColour();
        colourB = colourA;
    }
    // Any nonzero tint byte becomes 1.
    const std::uint8_t newTint = senderTint != 0 ? 1 : 0;
    const bool tintChanged = newTint != tint;
    tint = newTint;
    // Regeneration is asked for only when mode bits 0 and 1 are clear, the bot is in the list and
    // something changed; the current bot gets level 2, others 1.
    if (IsModeBits01Clear() && inList &&
        (textureChanged || tintChanged || ColorsDiffer(oldA, colourA) ||
         ColorsDiffer(oldB, colourB))) {
        regenLevel = isCurrent ? 2 : 1;
    }
}

void QToadObj::HandleTextureMessage(std::int32_t message, QReferenceObject* sender) {
    if (message == MessageDestroyed || message == MessageDeleted) {
        if (sender != texture) return;
        // A texture deleted undoably keeps the bot registered, so that its restoration
        // reaches the bot.
        texture = nullptr;
        if (IsAlive() && ownerDoc != nullptr) {
            UpdateCurrentSnapshot();
            RaiseRegenLevel();
        }
    } else if (message == MessageRestored) {
        // Any restored texture the bot hears is taken as its own, registering on it in set 1.
        ReplaceTexture(sender);
        RaiseRegenLevel();
        // The snapshot takes the restored texture for the current bot, or for a bot outside any
        // morph chain.
        if (IsModeBits01Clear() && IsAlive() && ownerDoc != nullptr &&
            (ownerDoc->CurrentBot() == this || !IsInMorphChain())) {
            UpdateCurrentSnapshot();
            regenLevel = 2;
        }
    } else if (message == MessageChanged) {
        // Only changes of the bot's own texture count, and none while the modeller adjusts.
        if (sender != texture || ownerDoc == nullptr || IsMouseActionAdjusting(ownerDoc)) return;
        UpdateCurrentSnapshot();
        RaiseRegenLevel();
    }
}

void QToadObj::OnTargetDestroyed(QReferenceObject* target) {
    // The pointers are cleared without unregistering, since the target is going away.
    if (target == texture) texture = nullptr;
    if (target == customSource0) customSource0 = nullptr;
    if (target == customSource1) customSource1 = nullptr;
    if (target == sceneRef) sceneRef = nullptr;
    if (target == viewLights) viewLights = nullptr;
    if (target == ownerDoc) ownerDoc = nullptr;
}
