#pragma once

// The bot commands of the modeller's dispatcher: choosing the current bot, saving it as a bot
// file, its gradient picture, resetting its parameters to the file's, its user objects and
// the morph chain's copies of them.
//
// A command that needs a current bot, a bot in the event or a file name does nothing
// without them and succeeds. A bot edit is an undo step of its own (the bots' snapshots,
// then one QMorvanToadBotState naming every bot changed) when the current bot records its
// edits (mode bits 0 and 1 clear); a reset and the morph copies always record one.

#include <cstdint>

class QDocumentBase;
class QKVAction;
struct KVEvent;

// Event types of the bot commands (the select-bot event, 102, is EventSelectBot).
inline constexpr std::int32_t EventToggleUserBotObj = 99;
inline constexpr std::int32_t EventSelectUserBotObj = 100;
inline constexpr std::int32_t EventSaveToad = 103;
inline constexpr std::int32_t EventLoadBotGradientFile = 113;
inline constexpr std::int32_t EventLoadBotGradientFromMemTif = 114;
inline constexpr std::int32_t EventUpdateSelectedMorphBotFromScene = 115;
inline constexpr std::int32_t EventResetToadBot = 116;
inline constexpr std::int32_t EventResetBotObjRotation = 120;
inline constexpr std::int32_t EventCopyBotObjAToB = 121;
inline constexpr std::int32_t EventCopyBotObjBToA = 122;
inline constexpr std::int32_t EventSelectBotObjects = 138;
inline constexpr std::int32_t EventBotStripTransform = 153;
inline constexpr std::int32_t EventCopyABObjectsToMorph = 154;
inline constexpr std::int32_t EventCopyStripObjectsToMorph = 155;

// Reply code of a reset with a selector other than 1, 2 or 3.
inline constexpr std::int32_t ReplyBadResetSelector = 10;

// The bot commands, one handler for each, named after its command (the command table calls
// them; a handler that works on the document alone takes the action's document). Each returns 0, or
// CommandFailed with a reply code and text. Throw KVOutOfMemoryException.
namespace bot_command_steps {
std::int32_t KVToggleUserBotObj(QDocumentBase& document, const KVEvent& event);
std::int32_t KVSelectUserBotObj(QDocumentBase& document, const KVEvent& event);
// A bot whose stored gradient picture is refused from its header is chosen all the same (0),
// with the reason as the reply text.
std::int32_t KVSelectToad(QKVAction& action, KVEvent& event);
std::int32_t KVSaveToad(QDocumentBase& document, KVEvent& event);
std::int32_t KVLoadBotGradientFile(QDocumentBase& document, KVEvent& event);
std::int32_t KVLoadBotGradientFromMemTif(QDocumentBase& document, KVEvent& event);
std::int32_t KVUpdateSelectedMorphBotFromScene(QDocumentBase& document);
std::int32_t KVResetToadBot(QDocumentBase& document, KVEvent& event);
std::int32_t KVResetBotObjRotation(QDocumentBase& document);
std::int32_t KVRCopyBotObjAToB(QDocumentBase& document);
std::int32_t KVRCopyBotObjBToA(QDocumentBase& document);
std::int32_t KVSelectBotObjects(QKVAction& action, const KVEvent& event);
std::int32_t KVRBotStripTransform(QDocumentBase& document, const KVEvent& event);
std::int32_t KVRSelBotABObjParmsToMorph(QDocumentBase& document);
std::int32_t KVRSelBotStripObjParmsToMorph(QDocumentBase& document);
}  // namespace bot_command_steps
