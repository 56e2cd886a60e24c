#include "model/q_toad_obj.h"

#include "core/byte_order.h"
#include "core/float_convert.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "geometry/texture_params_table.h"
#include "model/custom_object_set.h"
#include "model/document_view.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The bot's view colours 0-4 are the view's colours 0-4; the sky value is the view angle, the
// fog values are the depth-cue distances, and the view point and value are the view's shadow
// centre and radius.
constexpr std::size_t BotColourSplit = 3;  // colours 0-2 go with the fog, 3-4 with the sky

void CopyColours(std::array<Colour, BotViewColourCount>& dst, const Colour* src, std::size_t first,
                 std::size_t last) {
    for (std::size_t i = first; i < last; ++i) dst[i] = src[i];
}

// The parts of a view state that CopyMasked copies, wherever they come from.
struct ViewStateSource {
    const QCamera& camera;
    const QLights& lights;
    Vec3 viewPoint;
    float viewScale;
    float fogValueA;
    float fogValueB;
    float skyValue;
    const FogLayerList& fogLayers;
    const Colour* colours;  // five
};

ViewStateSource SourceOfBot(const QToadObj& bot) {
    return ViewStateSource{bot.camera,    bot.lights,    bot.viewPoint,
                           bot.viewScale, bot.fogValueA, bot.fogValueB,
                           bot.skyValue,  bot.fogLayers, bot.viewColours.data()};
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
                           v.colours.data()};
}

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

QToadObj::QToadObj() : texContainers(std::make_unique<KVObjTexContainerList>()) {}

QToadObj::QToadObj(QDocumentBase* document)
    : ownerDoc(document), texContainers(std::make_unique<KVObjTexContainerList>()) {
    typeId = TypeIdBot;
    changeMask = BotChangeMask;
    if (document != nullptr) {
        AddReference(document, this, 0);
        sceneRef = document->CustomObjects();
        if (sceneRef != nullptr) AddReference(sceneRef, this, 0);
        morphDuration = 100.0f / document->AnimationSettings().stepRate;
        if (DocumentView* view = document->RenderView()) {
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
            CopyColours(viewColours, source.colours, 0, BotViewColourCount);
        }
    }
    companion = std::make_unique<QToadObj>();
    CopyMasked(*companion, *this, BotCopyAll);
    if (document != nullptr) PushSnapshot(BotChangeMask);
}

QToadObj::QToadObj(const QToadObj& source)
    : QReferenceObject(source),
      ownerDoc(source.ownerDoc),
      texContainers(std::make_unique<KVObjTexContainerList>()) {
    typeId = TypeIdBot;
    CopyMasked(*this, source, BotCopyAll);
    name = source.name;
    if (source.companion != nullptr) {
        companion = std::make_unique<QToadObj>();
        CopyMasked(*companion, *source.companion, BotCopyAll);
    }
    PushSnapshot(BotChangeMask);
}

QToadObj::~QToadObj() {
    bufferA.reset();
    bufferB.reset();
    customPrim0.reset();
    customPrim1.reset();
    bufferC.reset();
    ClearHistory();
    companion.reset();
    if (ownerDoc != nullptr) {
        ReleaseOwnedObjects(true);
        UnlinkMorph();
        RemoveReference(ownerDoc, this, 0);
        if (viewLights != nullptr) RemoveReference(viewLights, this, 0);
        viewLights = nullptr;
        if (QToadObjList* list = ownerDoc->BotList()) {
            RemoveReference(this, list, 0);
            list->RemoveBot(this);
        }
        ownerDoc = nullptr;
    }
    if (sceneRef != nullptr) {
        RemoveReference(sceneRef, this, 0);
        if (QDocumentBase* objectsDoc = sceneRef->Document(); objectsDoc != nullptr) {
            if (const QMorvanObjects* objects = objectsDoc->Objects()) {
                for (QMorvanObject* object : objects->Objects()) RemoveReference(object, this, 0);
            }
        }
        sceneRef = nullptr;
    }
    SetCustomSource(customSource0, nullptr);
    SetCustomSource(customSource1, nullptr);
    texContainers.reset();
    ReplaceTexture(nullptr);
    Broadcast(this, MessageDestroyed, 0);
}

void QToadObj::ClearHistory() {
    history.clear();
    historyIndex = 0;
    QReferenceObject::ClearHistory();
}

void QToadObj::PushSnapshot(std::uint32_t mask) {
    auto snapshot = std::make_unique<QToadObj>(nullptr);
    CopyMasked(*snapshot, *this, BotCopyAll);
    changeMask = mask;
    snapshot->changeMask = mask;
    history.push_front(std::move(snapshot));
}

void QToadObj::UnlinkMorph() {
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

void QToadObj::ReleaseObjects() { ReleaseOwnedObjects(false); }

void QToadObj::ReleaseOwnedObjects(bool botOwnedOnly) {
    std::vector<QMorvanObject*> marked;
    for (QReferenceObject* referrer : CollectReferrersByType(TypeIdObject)) {
        auto* object = static_cast<QMorvanObject*>(referrer);
        if (botOwnedOnly && object->deleteWithBot == 0) continue;
        if (object->OwnerBot() == this) {
            object->SetOwnerBot(nullptr);
        } else {
            RemoveReference(this, object, 0);
        }
        marked.push_back(object);
    }
    if (ownerDoc != nullptr && ownerDoc->Objects() != nullptr) {
        PurgeObjects(*ownerDoc->Objects(), marked);
    }
}

void QToadObj::SetCustomSource(QMorvanObject*& slot, QMorvanObject* object) {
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
    if (newTexture != nullptr) AddReference(newTexture, this, 1);
    if (old != nullptr) RemoveReference(old, this, 1);
}

bool QToadObj::IsInMorphChain() const {
    return morphPrev != nullptr || morphNext != nullptr || morphHead != 0;
}

std::int32_t QToadObj::ModeWord() const { return TruncToInt32(bt[0]); }

bool QToadObj::IsModeBits01Clear() const { return (ModeWord() & 3) == 0; }

bool QToadObj::IsModeBit6Set() const { return (ModeWord() & 0x40) != 0; }

void QToadObj::SetCustomPrimitives(PartRecordPtr prim0, PartRecordPtr prim1) {
    if (prim0 != nullptr) customPrim0 = std::move(prim0);
    if (prim1 != nullptr) customPrim1 = std::move(prim1);
}

BotRow& QToadObj::Row(std::size_t r) {
    return const_cast<BotRow&>(static_cast<const QToadObj&>(*this).Row(r));
}

const BotRow& QToadObj::Row(std::size_t r) const {
    static constexpr std::array<BotRow QToadObj::*, BotRowCount> rows{
        &QToadObj::bt,      &QToadObj::vt,      &QToadObj::yt,     &QToadObj::ft,
        &QToadObj::deltaVa, &QToadObj::deltaVb, &QToadObj::freqVa, &QToadObj::freqVb};
    return this->*rows.at(r);
}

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
        if (dst.ownerDoc != nullptr && src.ownerDoc != nullptr) {
            dst.settingA = src.settingA;
            dst.settingB = src.settingB;
            dst.tint = src.tint;
        }
        dst.origin = src.origin;
        dst.settingF = src.settingF;
        dst.settingE = src.settingE;
        PartRecordPtr prim0 = src.customPrim0 != nullptr
                                  ? ClonePrimitive(src.customPrim0.get(), false, 1.0)
                                  : nullptr;
        PartRecordPtr prim1 = src.customPrim1 != nullptr
                                  ? ClonePrimitive(src.customPrim1.get(), false, 1.0)
                                  : nullptr;
        dst.customPrim0 = std::move(prim0);
        dst.customPrim1 = std::move(prim1);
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
        DocumentView* view = dst.ownerDoc->RenderView();
        if (src.IsInMorphChain() && view != nullptr) {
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
    if (set != dst.sceneRef) {
        if (dst.sceneRef != nullptr) RemoveReference(dst.sceneRef, &dst, 0);
        dst.sceneRef = set;
        if (set != nullptr) AddReference(set, &dst, 0);
    }
    // 7. The data blocks, duplicated.
    PrivateBlockPtr<std::uint8_t> a = DuplicateBlock(src.bufferA.get(), src.bufferASize);
    PrivateBlockPtr<std::uint8_t> b = DuplicateBlock(src.bufferB.get(), src.bufferBSize);
    PrivateBlockPtr<std::uint8_t> c = DuplicateBlock(src.bufferC.get(), src.bufferCSize);
    dst.bufferA = std::move(a);
    dst.bufferASize = dst.bufferA != nullptr ? src.bufferASize : 0;
    dst.bufferB = std::move(b);
    dst.bufferBSize = dst.bufferB != nullptr ? src.bufferBSize : 0;
    dst.bufferC = std::move(c);
    dst.bufferCSize = dst.bufferC != nullptr ? src.bufferCSize : 0;
    // 8. The texture.
    if (dst.texture != src.texture) {
        dst.ReplaceTexture(src.texture);
        if (dst.ownerDoc != nullptr && dst.IsInMorphChain()) dst.SetTextureOnObjects(dst.texture);
        dst.AttachTexture(dst.texture);
    }
    // 9. The current bot's custom objects into the document's set.
    if (dst.ownerDoc != nullptr && dst.ownerDoc->CurrentBot() == &dst && dst.sceneRef != nullptr) {
        dst.sceneRef->LoadBotObjects(dst);
    }
}

bool QToadObj::SameParameters(const QToadObj& a, const QToadObj& b) {
    if (a.kind != b.kind) return false;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 2; c < BotRowColumns; ++c) {
            if (!(a.Row(r)[c] == b.Row(r)[c])) return false;
        }
    }
    return true;
}

bool QToadObj::ColorsDiffer(const Colour& a, const Colour& b) {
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
    if (a.Count() != b.Count()) return false;
    for (std::int32_t i = 0; i < a.Count(); ++i) {
        if (!LightsEqual(*a.At(i), *b.At(i))) return false;
    }
    return true;
}

bool QToadObj::FogListsEqual(const FogLayerList& a, const FogLayerList& b) {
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
    if (record != nullptr) StoreU32LE(record + PartRecordTextureRefOffset, TextureRefOf(texture));
}

// The bots of the chain headed by the first bot of the list with the head flag, in chain
// order. A chain read from a file may loop; the walk stops at the first bot it meets again.
std::vector<QToadObj*> MorphChainOf(const QToadObjList& list) {
    std::vector<QToadObj*> chain;
    const auto head = std::find_if(list.Bots().begin(), list.Bots().end(),
                                   [](const QToadObj* bot) { return bot->morphHead != 0; });
    if (head == list.Bots().end()) return chain;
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
    StoreTextureRef(customPrim0.get(), newTexture);
    StoreTextureRef(customPrim1.get(), newTexture);
    ReplaceTexture(newTexture);
    QToadObjList* list = ownerDoc->BotList();
    if (list == nullptr) return;
    if (list->Contains(this)) regenLevel = 2;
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
        if (object->changed != 1) object->changed = 1;
    }
}
