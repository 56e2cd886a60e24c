#pragma once

// QToadObj is one bot: the values from which the Sproutling engine regenerates the bot's
// parts (eight parameter rows, 27 shape values, seven sliders, two custom primitives or a set
// of texture containers, a texture and three data blocks), the view state that a bot of a
// morph chain carries (camera, lights, fog, colours), its morph-chain links and its snapshot
// history. A bot of a document (type id 7) registers on the document and leaves the
// document's bot list when it is destroyed. Snapshots and the companion copy belong to no
// document.
//
// Bots are copied group by group (CopyMasked) with the copy masks below.

#include "core/colour.h"
#include "core/id_set.h"
#include "core/matrix4.h"
#include "core/private_block.h"
#include "core/vec3.h"
#include "geometry/primitive_record.h"
#include "model/fog_layer_list.h"
#include "model/q_camera.h"
#include "model/q_lights.h"
#include "model/view_settings.h"
#include "object/q_reference_object.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CustomObjectSet;
class KVObjTexContainerList;
class QDocumentBase;
class QMorvanObject;

// Copy masks of QToadObj::CopyMasked.
inline constexpr std::uint32_t BotCopyParameters = 0x01;  // shape values
inline constexpr std::uint32_t BotCopyMorph = 0x02;       // morph animation values
inline constexpr std::uint32_t BotCopyCamera = 0x04;      // camera, view point and value
inline constexpr std::uint32_t BotCopyFog = 0x08;         // fog and view colours 0-2
inline constexpr std::uint32_t BotCopyMatrix = 0x10;      // placement matrix
inline constexpr std::uint32_t BotCopyLights = 0x20;
inline constexpr std::uint32_t BotCopySky = 0x40;  // view colours 3-4 and the sky value
inline constexpr std::uint32_t BotCopyAll = 127;
inline constexpr std::uint32_t BotChangeMask = 19;  // the mask of an ordinary change

// Codes of message 7 from a scene object that a bot follows.
inline constexpr std::int32_t BotObjectShapeChanged = 0;
inline constexpr std::int32_t BotObjectAttributesChanged = 1;

// Code of message 7 from the document: the current bot's shared settings changed.
inline constexpr std::int32_t DocumentChangeBotSettings = 9;

inline constexpr std::size_t BotRowCount = 8;
inline constexpr std::size_t BotRowColumns = 22;
inline constexpr std::size_t BotShapeValueCount = 27;
inline constexpr std::size_t BotSliderCount = 7;
inline constexpr std::size_t BotSliderNameBytes = 256;
inline constexpr std::size_t BotViewColourCount = 5;
// The slots of a bot's five view colours (QToadObj::viewColours). A bot numbers them on its
// own: the background, the second colour and the ambient light sit where the view keeps them,
// and slots 3 and 4 hold the sky gradient's horizon and zenith, which go with skyValue (the
// gradient's angle) and are written as the bot's sky. The view's outline colours are no part of
// a bot. BotViewColourSlots gives the view's slot (ViewColour*) of each.
inline constexpr std::size_t BotColourBackground = 0;
inline constexpr std::size_t BotColourSecond = 1;
inline constexpr std::size_t BotColourAmbient = 2;
inline constexpr std::size_t BotColourHorizon = 3;
inline constexpr std::size_t BotColourZenith = 4;
inline constexpr std::array<std::size_t, BotViewColourCount> BotViewColourSlots{
    ViewColourBackground, ViewColourSecond, ViewColourAmbient, ViewColourHorizon, ViewColourZenith};
inline constexpr std::size_t BotHistoryLimit = 6;  // snapshots a commit keeps

using BotRow = std::array<float, BotRowColumns>;

// The seven sliders of a bot as parallel arrays, laid out as the engine's per-part slider
// block (2,060 bytes); names are zero-terminated.
struct BotSliderBlock {
    std::array<std::uint16_t, BotSliderCount> type{};
    std::array<std::uint16_t, BotSliderCount> line{};
    std::array<std::uint16_t, BotSliderCount> item{};
    std::array<float, BotSliderCount> min{};
    std::array<float, BotSliderCount> max{};
    std::array<float, BotSliderCount> val1{};
    std::array<float, BotSliderCount> val2{};
    std::array<float, BotSliderCount> off1{};
    std::array<float, BotSliderCount> fact{};
    std::array<float, BotSliderCount> off2{};
    std::array<float, BotSliderCount> inc{};
    std::array<std::array<char, BotSliderNameBytes>, BotSliderCount> names{};
};
static_assert(sizeof(BotSliderBlock) == 2060);
static_assert(offsetof(BotSliderBlock, min) == 44);
static_assert(offsetof(BotSliderBlock, names) == 268);

class QToadObj : public QReferenceObject {
public:
    // A record that belongs to no document, type id 0: everything zero or empty but
    // settingA 6, the identity matrix, the morph settings' defaults and an empty container
    // list. Snapshots, companions and the bot list's search keys are such records.
    QToadObj();

    // A bot of `document` (may be null), type id 7, change mask 19. With a document the bot
    // registers on it and on its custom-object set, takes the view's camera, lights, fog and
    // colours and the morph duration from the document's animation rate, and records its
    // first snapshot. Either way it gets a companion copy of itself.
    explicit QToadObj(QDocumentBase* document);

    // A copy of source's values (every group) and name, of the same document without
    // registering on it, with a copy of source's companion and one snapshot.
    QToadObj(const QToadObj& source);

    // Frees the data blocks, primitives, snapshots and companion; with an owner document
    // purges the scene objects the bot generated, leaves the morph chain, the document and
    // its bot list; lets go of the custom-object set, sources and texture; then broadcasts
    // message 0.
    ~QToadObj() override;

    QToadObj& operator=(const QToadObj&) = delete;

    // Deletes every snapshot, then empties the base histories.
    void ClearHistory() override;

    // Puts a snapshot of the bot's present state at the front of the history; the bot and
    // the snapshot take `mask` as their change mask. The index does not move.
    void PushSnapshot(std::uint32_t mask);

    // Overwrites the snapshot at the history index with the bot's present state, keeping the
    // snapshot's change mask; nothing when the index is outside the history.
    void UpdateCurrentSnapshot();

    // The current snapshot takes the bot's present state, keeping its change mask, so that the
    // state a stroke starts from (its placement reset, the custom objects chosen since the last
    // step) is the one an undo of the stroke's step comes back to. Nothing when the bot has no
    // owner document or the index is outside the history.
    void RestoreSnapshot() { UpdateCurrentSnapshot(); }

    // Records the bot's present state as a new step: drops the snapshots newer than the
    // current one, keeps at most five older ones, and pushes a snapshot with the ordinary
    // change mask at index 0.
    void CommitSnapshot();

    // Moves the history index one step older (or newer) and, when the index lands inside the
    // history, copies back the groups the change between the two states touched; then the bot
    // waits for a full regeneration, and the document's current bot is loaded into the engine
    // again and shows its view state. An index outside the history moves but copies nothing.
    void StepHistory(bool older);

    // The snapshot at the history index; null when the bot has no owner document or the index
    // is outside the history.
    QToadObj* CurrentSnapshot() const;

    // Follows the document, the view's light list, the custom-object set and its objects and
    // the texture; raises the pending regeneration level (see the source for the rules).
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject* payload,
                       QReferenceObject* sender) override;

    // Copies the bot's rows, shape values and sliders into the owner document's engine,
    // decodes its gradient picture there and derives the engine's mode fields. A picture that
    // does not decode, or is under two pixels wide or has no rows, leaves the engine without a
    // picture at 94 x 16, as does one whose header claims more than a gradient may have: that
    // one is refused before its pixels are made, with the reason in gradientRefusal. The
    // picture's bytes stay as they are, to be saved back. Nothing without an owner document or
    // engine.
    void LoadIntoEngine();

    // Decodes the gradient picture into the owner document's engine (the current bot's
    // colours); without a picture that decodes the engine has none, at 94 x 16. A claim
    // refused as LoadIntoEngine refuses it sets gradientRefusal. Nothing without an owner
    // document or engine.
    void BuildGradientImage();

    // Copies the engine's working rows, shape values and sliders into the bot (the inverse
    // of LoadIntoEngine); slider names are cut at 255 bytes. Nothing without an owner
    // document or engine.
    void TakeEngineParameters();

    // Takes the bot out of its morph chain: a head passes the head role to its successor,
    // any other bot joins its neighbours; the bot's own links and head flag are cleared.
    void UnlinkMorph();

    // Drops the references between the bot and the scene objects it generated and purges
    // those objects from the document.
    void ReleaseObjects();

    // Gives the bot a texture (null clears it). The document's current bot hands it to the
    // selected custom object and the custom-object document, and takes it when their
    // broadcast reaches it; another bot takes it at once into its primitives and, as the
    // view bot, passes it along its morph chain. Nothing without an owner document.
    void AttachTexture(QReferenceObject* newTexture);

    // Sets (or clears) the texture of every scene object of the owner document that this
    // bot generated and returns their indices; empty without an owner document or when the
    // bot is not alive.
    IdSet SetTextureOnObjects(QReferenceObject* newTexture);
    IdSet ClearTextureOnObjects();

    // Marks every scene object the bot generated as changed, so that the next incremental
    // render draws it again.
    void MarkObjectsChanged();

    // True when the bot has a morph predecessor or successor or heads a chain.
    bool IsInMorphChain() const;
    bool AnyStateFlagSet() const { return IsInMorphChain(); }

    // True when bits 0 and 1 of the mode word (bt column 0, truncated) are clear.
    bool IsModeBits01Clear() const;
    // True when bit 6 of the mode word is set.
    bool IsModeBit6Set() const;

    // The mode word: bt column 0 truncated toward zero.
    std::int32_t ModeWord() const;

    std::string GetName() const { return name; }

    // Replaces each custom primitive whose argument is not null (the old one is freed).
    void SetCustomPrimitives(PartRecordPtr prim0, PartRecordPtr prim1);

    // Parameter row r (0 bt, 1 vt, 2 yt, 3 ft, 4 deltaVa, 5 deltaVb, 6 freqVa, 7 freqVb).
    BotRow& Row(std::size_t r);
    const BotRow& Row(std::size_t r) const;

    // Copies the groups of src that mask selects into dst (see the copy masks).
    static void CopyMasked(QToadObj& dst, const QToadObj& src, std::uint32_t mask);

    // True when the kinds agree and columns 2-21 of rows bt, vt, yt and ft are equal (a NaN
    // counts as different).
    static bool SameParameters(const QToadObj& a, const QToadObj& b);

    // True when the red, green or blue byte of the two colours differs.
    static bool ColorsDiffer(const Colour& a, const Colour& b);
    static bool LightsEqual(const QLight& a, const QLight& b);
    static bool LightListsEqual(const QLights& a, const QLights& b);
    static bool FogListsEqual(const FogLayerList& a, const FogLayerList& b);

    const std::deque<std::unique_ptr<QToadObj>>& History() const { return history; }
    std::int32_t HistoryIndex() const { return historyIndex; }

    BotRow bt{};  // column 0 is the mode word
    BotRow vt{};
    BotRow yt{};
    BotRow ft{};
    BotRow deltaVa{};
    BotRow deltaVb{};
    BotRow freqVa{};
    BotRow freqVb{};
    std::array<float, BotShapeValueCount> kvfValues{};
    BotSliderBlock sliderBlock{};
    std::string fileName;
    QDocumentBase* ownerDoc = nullptr;
    PartRecordPtr customPrim0;
    PartRecordPtr customPrim1;
    QMorvanObject* customSource0 = nullptr;  // registered on
    QMorvanObject* customSource1 = nullptr;
    QReferenceObject* texture = nullptr;  // a texture (type id 6), registered on in set 1
    Colour colourA{};
    Colour colourB{};
    CustomObjectSet* sceneRef = nullptr;  // the owner document's custom-object set
    std::int32_t kind = 0;                // mode word AND 3
    std::int32_t kindFlag = 0;            // bit 2 of the mode word
    PrivateBlockPtr<std::uint8_t> bufferA;
    PrivateBlockPtr<std::uint8_t> bufferB;
    std::uint32_t bufferASize = 0;
    std::uint32_t bufferBSize = 0;
    QToadObj* morphPrev = nullptr;
    QToadObj* morphNext = nullptr;
    std::unique_ptr<QToadObj> companion;  // the copy the update step reads
    std::uint8_t morphHead = 0;
    std::uint8_t selected = 0;
    QCamera camera;
    QLights* viewLights = nullptr;  // the view's light list, registered on
    QLights lights;
    Vec3 viewPoint{};
    float viewScale = 0.0f;
    float fogValueA = 0.0f;
    float fogValueB = 0.0f;
    float skyValue = 0.0f;
    FogLayerList fogLayers;
    std::array<Colour, BotViewColourCount> viewColours{};
    std::int32_t regenLevel = 0;  // 0, 1 or 2: pending regeneration
    std::uint8_t tint = 0;
    std::vector<Vec3> points;  // seed positions
    std::int32_t settingA = 6;
    std::int32_t settingB = 0;  // duct value
    std::int32_t objSource = 0;
    std::unique_ptr<KVObjTexContainerList> texContainers;
    std::int32_t settingC = 0;
    std::uint8_t settingD = 0;
    std::int32_t morphMode = 1;
    std::int32_t morphSteps = 4;
    std::array<float, 12> morphValues{1.0f,  100.0f, 100.0f, 50.0f, 100.0f, 50.0f,
                                      50.0f, 2.0f,   0.0f,   0.0f,  0.0f,   0.0f};
    float morphDuration = 0.0f;  // length of the morph to the next bot of the chain
    Matrix4 matrix = MakeIdentity();
    Vec3 origin{};
    std::int32_t settingE = 0;
    std::uint8_t settingF = 0;
    PrivateBlockPtr<std::uint8_t> bufferC;  // the gradient picture as a TIFF stream
    std::uint32_t bufferCSize = 0;
    // Why the last decode into the engine refused the gradient picture's claimed size
    // (GradientPictureRefusal); empty when it did not.
    std::string gradientRefusal;
    std::uint32_t changeMask = 0;
    std::string name;

protected:
    void OnTargetDestroyed(QReferenceObject* target) override;

private:
    // Raises the pending regeneration level to 1 unless it is 2.
    void RaiseRegenLevel() { regenLevel = regenLevel < 1 ? 1 : regenLevel; }
    // Copies the groups of mask into the current snapshot, keeping its change mask.
    void WriteIntoSnapshot(std::uint32_t mask);
    void HandleDocumentMessage(std::int32_t message, std::int32_t code);
    void HandleLightListMessage(std::int32_t message, std::int32_t code, QReferenceObject* sender);
    void HandleObjectSetMessage(std::int32_t message, std::int32_t code);
    void HandleCustomObjectMessage(std::int32_t message, std::int32_t code, QMorvanObject* sender);
    void HandleTextureMessage(std::int32_t message, QReferenceObject* sender);
    // The primitives cloned again from the two custom sources (code 0 both, 1 the first,
    // 2 the second).
    void RecloneFromSources(std::int32_t code);
    // True when the custom-object document holds object.
    bool IsCustomObject(const QReferenceObject* object) const;

    // Drops the references between the bot and the scene objects it generated (with
    // botOwnedOnly, those that die with it) and purges them from the document.
    void ReleaseOwnedObjects(bool botOwnedOnly);
    // Moves the bot's reference from the object in slot to object.
    void SetCustomSource(QMorvanObject*& slot, QMorvanObject* object);
    // Moves the bot's texture reference (set 1) to newTexture.
    void ReplaceTexture(QReferenceObject* newTexture);

    std::int32_t historyIndex = 0;
    std::deque<std::unique_ptr<QToadObj>> history;  // snapshots, newest first
};
