#pragma once

// QKVAction is the document's mouse action: it holds the state of the modeller's mouse tools
// between events (the chosen tools, what is being dragged, the tool options, the drag redraw
// cache) and is the modeller's event entry. It is the modeller's part of a document: the
// document owns one when the modeller is initialised; the modeller's tool handler reads and
// writes its fields.

#include "bots/seed_point.h"
#include "core/colour.h"
#include "core/id_set.h"
#include "core/matrix3.h"
#include "core/matrix4.h"
#include "core/vec3.h"
#include "model/document_modeller.h"
#include "modeller/event_types.h"
#include "modeller/navigation_tools.h"
#include "modeller/q_track_ball_action.h"
#include "modeller/tool_state.h"
#include "render/polygon_fill.h"
#include "scenefile/scene_settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DragRedrawCache;
class QDocumentBase;
class QLight;
class QMorvanObject;
class QToadObj;
struct KVEvent;

// Argument of message 7 from the document: the tools' state or key options changed.
inline constexpr std::int32_t DocumentChangeTools = 14;

// Event type of the tool-change event.
inline constexpr std::int32_t EventToolChange = 52;

// Event type of the select-bot event.
inline constexpr std::int32_t EventSelectBot = 102;

// Result of a transform tool's event when nothing is selected in either document.
inline constexpr std::int32_t EventNothingSelected = 3;

// Result of a command that failed; the event then carries a reply code and text.
inline constexpr std::int32_t CommandFailed = 4;

// Reply code of a command of the table without a handler. The table has none (a build-time
// check), so no command gives it; callers may still test that none did.
inline constexpr std::int32_t ReplyCommandNotBuilt = 11;

// Reply codes of the file commands: the file could not be saved, could not be loaded, memory
// ran out while loading, an argument is missing or out of range.
inline constexpr std::int32_t ReplyFileNotSaved = 6;
inline constexpr std::int32_t ReplyFileNotLoaded = 7;
inline constexpr std::int32_t ReplyLoadOutOfMemory = 8;
inline constexpr std::int32_t ReplyBadArgument = 10;

// The file version of a new or flushed document, version x 100.
inline constexpr std::int32_t NewDocumentFileVersion = 210;

// The four ways the document's content is replaced, by the command that does it: load a
// scene file, clear the screen, start a new file, flush the file.
enum class DocumentReset : std::int32_t { Load = 53, ClearScreen = 93, NewFile = 104, Flush = 133 };

// What a document reset keeps across the emptied lists: the current texture and the current
// bot, owned by the reset while the lists are emptied.
struct KeptResetItems {
    std::unique_ptr<QReferenceObject> texture;
    std::unique_ptr<QToadObj> bot;
    KeptResetItems();
    KeptResetItems(KeptResetItems&&) noexcept;
    KeptResetItems& operator=(KeptResetItems&&) noexcept;
    ~KeptResetItems();
};

// The tool options: what the mouse tools read, and a few of them write, of the main
// document's action (the action of a secondary view's document has the block too, but the
// tools read the main one's).
struct ToolOptions {
    std::int32_t orbitAboutPick = 0;     // the orbit tool turns about the picked point
    double viewSnapDegrees = 0.0;        // view rotation snap step; 0 or less: none
    std::int32_t viewAxisLock = 0;       // view rotation: 0 free, 1 x, 2 y, 3 z
    std::int32_t panPlane = 3;           // 3 view x and y, 5 view x and z, 6 view y and z
    std::int32_t objectPivotAtPick = 0;  // object rotation turns about the picked point
    double objectSnapDegrees = 0.0;      // object rotation snap step
    std::int32_t objectAxisMode = 0;     // object rotation: 0 free, 1..3 about that axis
    std::int32_t objectAxisFrame = 0;    // frame of that axis: 0, 1 or 2
    std::int32_t moveMask = 3;           // the move tool's axes: 1, 2, 4 or a sum of them
    std::int32_t moveSnap = 0;           // the move tool's snapping flags: 2, 4, 8, 16
    std::int32_t moveFrame = 0;          // 0 view axes, 1 world axes, 2 or more the object's
    std::int32_t scaleDimension = 0;     // the dimension the scale tool edits
    std::int32_t selectMode = 0;         // the selection tool's mode bits (Select*)
    std::uint8_t selectFlag = 1;         // objects match by all of those bits, else by any
    std::uint8_t fixedDepthOn = 0;       // place new things at fixedDepth
    float fixedDepth = 10.0f;            // a placement depth in working units
    std::int32_t scaleModifierSeen = 0;  // a modifier chose the scale tool's dimension set
    // The depth lock of KVSetZLock: set over a surface, at the view depth of its point.
    std::uint8_t isDepthLocked = 0;
    float lockedDepth = 0.0f;
    Colour paintColour{};  // the colour the paint tool applies
    // While set, the object colour and glow commands change the selected objects; the paint
    // tools take the selection along with what they pick.
    std::uint8_t applyToSelection = 1;
};

// Sets the option called name (as the member is called) to value. Returns the reason it
// refuses: an unknown name, a value that is not finite, or a value an integer or byte
// option cannot hold; empty on success, the options changed only then.
std::string SetToolOption(ToolOptions& options, std::string_view name, double value);

// One pick of a press: whether it hit, the part index, the view-space hit point and the unit
// normal facing the eye.
struct ToolPick {
    bool isHit = false;
    std::int32_t index = -1;
    Vec3 point{};
    Vec3 normal{};
};

// The keys while a tool is current: the modifier code of the last key (0 none, 1, 2, 3 the
// first, second, third modifier), the state of the keys with the copy a key-down saves, and
// the scale tool's reference dimension.
struct ToolKeys {
    std::int32_t modifierCode = 0;
    std::array<std::int32_t, 17> keyState{};
    std::array<std::int32_t, 17> savedKeyState{};
    std::int32_t scaleReference = 0;
};

// The drag of a transform tool (102 rotate, 103 move, 104 scale; transform_tools.cpp), from
// its press to its release: the rotation or scaling centre, the transform of the picked or
// first selected object at the press, the transform built so far, the wheel's total, the
// first selected object's primary and secondary axes and its three axes in world space, the
// objects the drag moves, the scale tool's two deltas, whether the drag moves lights (the
// redraw cache in light mode), the trackball's axis lock (0 free, 1..3 about x, y, z), an
// undoable drag running, the button held, and whether a drag runs (a key-up then ends it).
struct ToolDrag {
    Vec3 pivot{};
    Matrix4 referenceTransform{};  // identity
    Matrix4 accumulated{};         // identity
    std::int32_t wheelTotal = 0;
    Vec3 axisA{};
    Vec3 axisB{};
    std::array<Vec3, 3> objectAxes{};
    IdSet movingIds;
    std::array<double, 2> scaleDelta{};
    std::uint8_t isLightDrag = 0;
    std::int32_t axisLock = 0;
    std::uint8_t operationActive = 0;
    std::uint8_t buttonDown = 0;
    std::uint8_t isDragActive = 0;
};

// The three picks of the last press: in the event's view, in the main view, and in sample
// buffer 1 of the event's view.
struct ToolPicks {
    ToolPick pick;
    ToolPick pickMain;
    ToolPick pickDeep;
};

// What the other tools keep from a press for the rest of their gesture: the navigation
// tools' values; the selection tool's lasso (the screen points of the stroke, press to
// release); the objects a paint or texture step works on; the bot drawing tool's stroke: its
// size (lowered by 0.05 a wheel unit), the handle its drawing steps take (the part it grows
// from plus 1; 0 none), the first part it made (-1 none) and its counter (parts made),
// whether one is open (from its press to the next press or the pending drag's end); the seed
// point of every object taken at its press and those objects, followed without a reference
// (compared, never read).
struct ToolGesture {
    NavigationGesture navigation;
    std::vector<PolygonPoint> lassoPoints;
    IdSet ids;
    double strokeSize = 1.0;
    std::int32_t strokeId = 0;
    std::int32_t firstNewPart = -1;
    std::int32_t strokeCounter = 0;
    std::uint8_t strokeOpen = 0;
    SeedPointArray partSnapshots{100};
    std::vector<const QMorvanObject*> partSnapshotObjects;
};

// What bot regeneration (bot_regeneration.cpp) keeps: where the current bot's objects begin
// in the document's object list; whether a rewriting growth met a record whose size changed
// (it cannot be rewritten in place, and the pass is run again as a full one); whether the
// command dispatcher lets a regeneration of pending work run; the switches regeneration obeys
// that the view and the document hold no field for yet (the view's rebuild and duct
// suspension, the document's deferred redraw, and the geometry-pending flag a deferred pass
// leaves); and where a growth takes its part records from: called with the record to fill and
// the step code (0 the first record of a growth, 2 the second, 20 the others), it returns
// the engine's result (negative: the growth ends); empty: the engine's update step.
struct BotRegenerationState {
    struct Switches {
        bool suspendRebuild = false;
        bool suspendDucts = false;
        bool deferRedraw = false;
        bool geometryPending = false;
    };
    using RecordSource = std::function<std::int32_t(std::uint8_t* record, std::int32_t step)>;

    std::int32_t firstBotObject = 0;
    bool rewriteOutgrown = false;
    std::uint8_t regenerationAllowed = 0;
    Switches regenSwitches;
    RecordSource botRecordSource;
};

// Tool state words with this bit (tools 304-307 and 402) let every wheel event and every
// press through.
inline constexpr std::uint32_t ToolStateAnyPress = ToolStateBit30;

// Result of the bot drawing tool's press on a bot that may not start a stroke.
inline constexpr std::int32_t ToolBotRefused = 1;

class QKVAction final : public QTrackBallAction, public DocumentModeller {
public:
    // Type id 5, the defaults of every member, and a drag redraw cache for document.
    explicit QKVAction(QDocumentBase* owner);

    // Destroys the drag redraw cache.
    ~QKVAction() override;

    QKVAction(const QKVAction&) = delete;
    QKVAction& operator=(const QKVAction&) = delete;

    // Forgets the pending object when it is deleted (message 1) or destroyed (message 0).
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject* payload,
                       QReferenceObject* sender) override;

    // The modeller's event entry. Types 1..30 and 201..250 go to the tool handler (with the
    // transform tools 102..105, presses, releases, drags and wheel turns are replayed on the
    // secondary view's document first), 31..200 to the command dispatcher; the receiver's
    // result is returned, 3 when a transform tool finds nothing selected in either document,
    // 0 for every other type (which changes nothing). Commands (51..200) end a pending drag
    // first, and a main view with a refresh pending is redrawn in full before a press of a
    // tool above 100 and before any command but the tool change. The document's tool comes
    // back after a replay however it ends. Exceptions of the receivers pass to the caller.
    std::int32_t HandleEvent(KVEvent* event);

    // Carries out one command event (types 31..200) against the current view and document:
    // the secondary view's dirty rectangle is cleared, the command of the table runs, and
    // the line "CommandEvent: theEvent.type=" with the command's name (the number for types
    // without a name, and for 77) goes to the operation log. Returns the command's result:
    // 0 for types without a command; 4 with a reply code and text for a failure.
    std::int32_t CommandDispatch(KVEvent* event);

    // The mouse tools' handler (tool_handler.cpp): the preamble every event passes (the
    // tool's setting, the wheel filter, the press point and three picks, the move points),
    // then the current tool's handler for the event's type. Tools and types without a
    // handler change nothing and return 0. Result codes: 0, or 1 (a press the tool refuses),
    // 3, 4, 8, 16, 32 as each tool says.
    std::int32_t HandleToolEvent(KVEvent* event);

    // moveDelta = (x, y) - currentPoint; currentPoint = (x, y).
    void UpdateCurrentPoint(std::int32_t x, std::int32_t y);
    // currentPoint - pressPoint.
    std::array<double, 2> DragDelta() const;
    // The rotation of the virtual trackball from the press point to the current point in
    // the current view (TrackballRotationOf).
    Matrix3 TrackballRotation() const;

    // Ends the drawing out of a pending object: it is taken out of the scene and destroyed
    // through the collection, and the view is drawn again without it. Nothing without one.
    // The bot drawing tool's stroke ends here either way.
    void EndPendingDrag();

    // Replaces the document's content in one of the four ways (see the source for the
    // steps): BeginDocumentReset empties it, keeping the current texture and the current
    // bot (unless it is chained to others), and EndDocumentReset does the variant's work on
    // the view and puts the kept ones back as current. The load reads its file between the
    // two; ResetDocument runs both for the other three. The undo history is cleared.
    // Throws KVOutOfMemoryException and std::bad_alloc.
    KeptResetItems BeginDocumentReset(DocumentReset variant);
    void EndDocumentReset(DocumentReset variant, KeptResetItems kept, bool isFinal);
    void ResetDocument(DocumentReset variant, bool isFinal);

    // The file and document commands, each a member named after its command. The path is the text
    // of the event's last payload; a command that needs one and has none fails with
    // ReplyBadArgument and changes nothing.
    //
    // KVLoadKVFile (53) reads and checks the file aside before the document is emptied, so a
    // file that cannot be read, is no scene or comes from a newer version fails (reply 7)
    // with the document, its view and its path as they were; a file that fails while its
    // geometry is built leaves an empty document without a path (reply 7, or 8 when memory
    // ran out). The switch value 1 keeps the view's settings and lights. KVSaveAsKVFile (76)
    // writes the whole scene; a failed write fails with reply 6 and keeps the modified
    // flag, and the path becomes the document's path either way. KVUpdateTemplate (140)
    // writes the template (the view alone when the process settings' template switch is
    // on, else the scene without bots) and changes neither flag nor path. ReplacePending
    // (77) puts a new default shape of the index's kind (1..9, 14..18) in place of the
    // pending object. KVClearScreen (93), KVNewFile (104) and KVFlushFile (133) are the resets of
    // those names; the last two give the document file version 210, and KVNewFile drops the
    // path. KVLoadLegacyBot (78) converts the legacy bot file into the bot file beside it and
    // leaves the document as it was; a file that cannot be read, is no binary bot or whose
    // bot file cannot be written fails with reply 7 and the reason. Each returns 0 or
    // CommandFailed. Throws KVOutOfMemoryException.
    std::int32_t KVLoadKVFile(KVEvent& event);
    std::int32_t KVLoadLegacyBot(KVEvent& event);
    std::int32_t KVSaveAsKVFile(KVEvent& event);
    std::int32_t KVUpdateTemplate(KVEvent& event);
    std::int32_t ReplacePending(KVEvent& event);
    std::int32_t KVClearScreen(KVEvent& event);
    std::int32_t KVNewFile(KVEvent& event);
    std::int32_t KVFlushFile(KVEvent& event);

    // The main view the commands work on: the current view's main view, else the document's
    // render view (null when it has none). The document must be set.
    QRenderView* ResetView() const;

    // The tool as of the last tool change (KVToolChange tells a change of the selection tool
    // by it).
    std::int32_t toolAtLastChange = ToolMove;
    // The seconds the last speed test's redraws took.
    double speedTestSeconds = 0.0;
    // What the last KVLoadKVFile leaves a program to tell in the words every program that
    // reads scenes uses, beside the reply's: a refusal as SceneLoadFailureText words it (a file
    // that could not be opened by its path and the system's reason alone), empty after a load;
    // after a load, the notice with its reason of each texture whose picture could not be
    // read (UnreadImageNotice).
    std::string loadFailure;
    std::vector<std::string> loadNotices;

    // Records a committed edit as the named undo step of the document, which must be the
    // current document: each light first commits its own snapshot (the objects' snapshots
    // are the caller's, QMorvanObjects::RecordUndoForIds), then the step opens
    // (QDocumentBase::BeginOperation) with one undo state holding every light or object,
    // and the document is marked modified. Throws std::bad_alloc.
    void RecordLightsUndoStep(std::string_view name, std::span<QLight* const> lights);
    void RecordObjectsUndoStep(std::string_view name, std::span<QMorvanObject* const> objects);

    // Hands the bot to the event entry as a select-bot event with the document's render view.
    void SelectBot(QToadObj& bot) override;

    // The pending object while it is a scene object: the one being drawn out by the mouse.
    QMorvanObject* DraggedObject() const override;

    // What the object-axis arrows show, read from the tool options the rotate and move tools
    // act by (objectAxisMode and objectAxisFrame, moveMask and moveFrame), with the tool word
    // of the tool state (the primary tool before a tool was chosen).
    AxisToolSettings AxisTools() const override;

    // The tool state's answer.
    bool IsTool105Active() const override { return tools.IsTool105Active(); }

    // Invalidates the drag redraw cache (without a redraw).
    void InvalidateDragRedraw() override;

    // The dynamic fog or sky adjustment switch.
    bool DynamicAdjust() const override { return dynamicAdjust != 0; }

    // A key went down: the key state is saved, and unless a drag runs the modifier code
    // becomes 1, 2 or 3 for the event's first, second or third modifier bit (0 for none);
    // with the rotate tool (102) the rotation axis (options.objectAxisMode) becomes that
    // axis, with the move tool (103) the move mask (options.moveMask) becomes 1, 2 or 4, and with
    // the scale tool (104) the first dimension the selection offers for set 1, 2 or 4 (8 without a
    // modifier) becomes the scale reference. The document then announces the change with message 7
    // and argument 14, except for the rotate and move tools when no modifier is held. Returns 0.
    std::int32_t KVKeyDown(const KVEvent& event);

    // A key came up while a transform tool (102, 103, 104) is the primary tool: the saved
    // key state comes back, the modifier code becomes 0, and a drag that runs is ended with
    // a button release; the document announces message 7 with argument 14. The axes the key
    // chose stay. Returns the release's result, else 0.
    std::int32_t KVKeyUp(const KVEvent& event);

    DragRedrawCache* RedrawCache() const { return redrawCache.get(); }

    // The tool choice, the tool options (the main document's are the ones the tools read),
    // the keys, the drag of a transform tool, the picks of the last press and what the other
    // tools keep from a press for the rest of their gesture.
    ToolState tools;
    ToolOptions options;
    ToolKeys keys;
    ToolDrag drag;
    ToolPicks picks;
    ToolGesture gesture;
    std::uint8_t dynamicAdjust = 0;  // set while a dynamic fog or sky adjustment runs

    // An object under construction that the action follows (registered on it); null when
    // none.
    QReferenceObject* pending = nullptr;

    // Bots the select-bot command loaded from a file and the document's bot list does not
    // hold: the current bot while it is one of them; it goes away when another is chosen.
    std::vector<std::unique_ptr<QToadObj>> loadedBots;

    // Set by tools and commands to keep the next press from being replayed under the
    // selection tool; a document reset clears it.
    std::uint8_t replaySuppress = 0;

    // What the modeller's scene holds beyond the document and its view (crop, filters, the
    // camera stack and the other values a scene file carries).
    SceneSettings sceneSettings;

    // ---- bot regeneration (bot_regeneration.cpp) ----

    // Regenerates the document's current bot: a full pass deletes the bot's objects and grows
    // new ones; otherwise the bot's objects keep their records rewritten in place, or, for a
    // bot with mode bit 2 or objects source 1, are bound to freshly grown records (a rebinding
    // pass, which runs as a full pass when the bot has no objects from firstBotObject on or
    // another owner's object lies among them). One growth per seed position (one at the
    // origin for a bot in a morph chain); a non-zero duct value makes the pass full and runs
    // the duct generator after the growths. Then the scene geometry is rebuilt and the view
    // refreshed. Returns 1 when the rebuild or the refresh threw (caught here), else 0.
    // Nothing happens without a current bot, for a bot with mode bits 0 or 1 set, or while
    // the bot has pending work and regeneration is not allowed.
    std::int32_t RegenerateBot(bool full);
    // The change handler's entry: the bot it names is the document's current bot.
    void RegenerateBot(QToadObj& bot, bool full) override;

    // One growth of the current bot at position from the reseeded generator (see the
    // source). *indexRef: the index of the bot's first object on entry, advanced by one per
    // record handled. create appends new records (bound to new objects, or with rebind to the
    // bot's existing objects, then to new ones, the unbound rest purged); otherwise the
    // records of the bot's objects from *indexRef on are rewritten, up to its last object.
    // Throws KVOutOfMemoryException.
    void GrowBotAt(std::int32_t* indexRef, bool create, bool rebind, const Vec3& position);

    // What regeneration keeps between its passes.
    BotRegenerationState regeneration;

protected:
    void OnTargetDestroyed(QReferenceObject* target) override;

private:
    // The tools' handlers (tool_handler.cpp).
    std::int32_t SelectionToolEvent(KVEvent& event, const ToolOptions& toolOptions);
    std::int32_t BotDrawToolEvent(KVEvent& event);
    // The bot drawing tool's press on bot (bot_draw_tool.cpp).
    std::int32_t BotStrokePress(QToadObj& bot, const KVEvent& event);
    // The transform tools (transform_tools.cpp): tool 102, 103 or 104.
    std::int32_t TransformToolEvent(std::int32_t tool, KVEvent& event, ToolOptions& toolOptions);
    std::int32_t TransformPress(std::int32_t tool, KVEvent& event, ToolOptions& toolOptions);
    std::int32_t RotateDrag(const KVEvent& event, const ToolOptions& toolOptions);
    std::int32_t MoveDrag(const KVEvent& event, const ToolOptions& toolOptions);
    std::int32_t TransformRelease(std::int32_t tool);
    std::int32_t ScalePress(KVEvent& event);
    std::int32_t ScaleDrag(const KVEvent& event, ToolOptions& toolOptions);
    std::int32_t ScaleRelease();
    void ShowTransformStep(bool isObjectFrame);
    void PickAtPress(const KVEvent& event);

    // Makes the main view the current view (and the drag redraw cache's) for a command that
    // replaces the document's content: the secondary view an event came from is made anew
    // on the way.
    void UseMainView();

    std::unique_ptr<DragRedrawCache> redrawCache;
};

// The mouse action of document; null when the document was made without the modeller.
QKVAction* MouseActionOf(const QDocumentBase& document);

// Registers the mouse action as the modeller's part of every document made from now on.
void InitModeller();
