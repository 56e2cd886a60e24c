#pragma once

// The modeller's selection, object and group commands: colour, glow and tint of the selected
// objects, selecting all, none or a group, making, choosing, renaming and deleting groups,
// moving the selection into a group, pasting the clipboard's objects (clipboard_record.h),
// adding the objects of an object file, and bringing objects back to the origin or to no
// rotation. Objects a bot generates under recorded edits are left to their bot.

#include "core/vec3.h"
#include "modeller/kv_event.h"
#include "scenefile/object_records.h"

#include <cstdint>
#include <string_view>
#include <vector>

class QDocumentBase;
class QGroup;
class QKVAction;
class QMorvanObject;
class QMorvanObjects;
class QRenderView;

// Event types of the selection, object and group commands.
inline constexpr std::int32_t EventSetObjColor = 56;
inline constexpr std::int32_t EventMakeNewGroup = 95;
inline constexpr std::int32_t EventMakeCurrentGroup = 96;
inline constexpr std::int32_t EventChangeGroupName = 97;
inline constexpr std::int32_t EventDeleteCurrentGroup = 98;
inline constexpr std::int32_t EventSelectAll = 105;
inline constexpr std::int32_t EventDeleteSelected = 109;
inline constexpr std::int32_t EventAssignTintToSelected = 117;
inline constexpr std::int32_t EventAssignSelectedToGroup = 118;
inline constexpr std::int32_t EventSelectGroup = 119;
inline constexpr std::int32_t EventPasteGeom = 129;
inline constexpr std::int32_t EventResetObjRotationAndLocation = 130;
inline constexpr std::int32_t EventRandomizeObjColor = 131;
inline constexpr std::int32_t EventAddObjectsFromFile = 139;
inline constexpr std::int32_t EventSelectNone = 132;
inline constexpr std::int32_t EventPasteGeomCreateGroup = 135;
inline constexpr std::int32_t EventPasteGeomIntoGroup = 136;
inline constexpr std::int32_t EventAssignGlowToSelected = 143;
inline constexpr std::int32_t EventSetObjGlowColor = 144;
inline constexpr std::int32_t EventSetObjGlowIntensity = 145;
inline constexpr std::int32_t EventAssignGlowToObjList = 149;
inline constexpr std::int32_t EventZeroObjsRotation = 156;
inline constexpr std::int32_t EventZeroObjsLocation = 157;

// Result of the object value commands (56, 131, 144, 145) while the action's
// apply-to-selection flag is set, whether or not anything changed.
inline constexpr std::int32_t ObjectValueApplied = 2;

// Reply code and text of an object file that cannot be read.
inline constexpr std::int32_t ReplyObjectFileNotLoaded = 7;
inline constexpr std::string_view ObjectFileNotLoadedText =
    "Cannot load file. File is invalid, currently open or corrupt.";

// The selection, object and group commands, one handler for each, named after its command
// (the command table calls them; a handler that works on the document alone, or on it and its
// view, takes the action's document and current view). Each returns 0, ObjectValueApplied, or
// CommandFailed with ReplyBadArgument for a group index outside the groups, a group command without
// its group or a paste without its clipboard (which then changes nothing), or with
// ReplyObjectFileNotLoaded for an object file that cannot be read. Throw
// KVOutOfMemoryException or std::bad_alloc.
namespace object_command_steps {
std::int32_t KVSetObjColor(QKVAction& action, KVEvent& event);
std::int32_t KVMakeNewGroup(QDocumentBase& document, KVEvent& event);
std::int32_t KVMakeCurrentGroup(QDocumentBase& document, KVEvent& event);
std::int32_t KVChangeGroupName(QDocumentBase& document, KVEvent& event);
std::int32_t KVDeleteCurrentGroup(QKVAction& action, KVEvent& event);
std::int32_t KVSelectAll(QKVAction& action);
std::int32_t KVDeleteSelected(QKVAction& action, KVEvent& event);
std::int32_t KVAssignTintToSelected(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVAssignSelectedToGroup(QDocumentBase& document, KVEvent& event);
std::int32_t KVSelectGroup(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVPasteGeom(QKVAction& action, KVEvent& event);
std::int32_t KVResetObjRotationAndLocation(QKVAction& action);
std::int32_t KVRandomizeObjColor(QKVAction& action, KVEvent& event);
std::int32_t KVSelectNone(QDocumentBase& document, QRenderView* view);
std::int32_t KVPasteGeomCreateGroup(QKVAction& action, KVEvent& event);
std::int32_t KVPasteGeomIntoGroup(QKVAction& action, KVEvent& event);
std::int32_t KVAddObjectsFromFile(QKVAction& action, KVEvent& event);
std::int32_t KVAssignGlowToSelected(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVSetObjGlowColor(QKVAction& action, KVEvent& event);
std::int32_t KVSetObjGlowIntensity(QKVAction& action, KVEvent& event);
std::int32_t KVAssignGlowToObjList(QDocumentBase& document, QRenderView* view, KVEvent& event);
std::int32_t KVZeroObjsRotation(QKVAction& action, KVEvent& event);
std::int32_t KVZeroObjsLocation(QKVAction& action, KVEvent& event);
}  // namespace object_command_steps

// Inserts records into objects as new objects, tinted, selected and joined to group (when not
// null), placed so that their mean centre lands on target; each object's history restarts
// with one undo chunk and it is recorded as created in the open undo step. The records are
// used up. Returns the new objects (none for no records). Throws KVOutOfMemoryException or
// std::bad_alloc.
std::vector<QMorvanObject*> InsertObjectsCentredOn(QMorvanObjects& objects, PartRecordList& records,
                                                   const Vec3& target, QGroup* group);
