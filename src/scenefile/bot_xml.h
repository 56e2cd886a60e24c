#pragma once

// The "Toad" element of one bot: everything a bot is regenerated from (its eight parameter
// rows, shape values, sliders, morph settings, custom primitives and texture containers, its
// pictures) and the view state a bot of a morph chain carries (camera, fog, sky, shadows,
// colours, lights), its seed positions and its texture. Scene files hold one element per bot
// in "Toads"; a bot file is the declaration and one "Toad" as its root.
//
// Lengths are stored lengths in the file (the working lengths times the global scene scale,
// SceneScale). Floats are the base64 of their four little-endian bytes, so every value
// written reads back to the same bits.

#include "model/q_toad_obj.h"

#include <cstdint>
#include <string>
#include <string_view>

class XmlDocument;

// Raised by ReadXml when the object records of "CustObj" or "CustObjList" are refused, with
// the object-record reader's code (ReadQSect's, never 0 or 2). Reading stops there.
struct BotObjectRecordsRejected {
    std::int32_t code = 0;
};

// Adds one "Toad" element at the document's current level (after the current element, or as
// the first child of the current parent), writes its children and leaves the new element
// current. path is the file being saved: a scene file (forScene true) or a bot file (false).
// The bot's fileName (and for a "kvtd" path its name) is set from path, as the file it was
// last written to. A bot file takes its picture from a ".tif" beside it when there is one
// (the bot keeps those bytes as its picture) and writes the bot's texture whole; a scene
// writes the texture's index in the document's texture list. Returns 0, or 5 when the
// texture's image could not be encoded (the element then holds a texture without it and
// must not be saved). Throws KVOutOfMemoryException.
std::int32_t WriteXml(QToadObj& bot, XmlDocument& xml, std::string_view path, bool forScene);

// Reads one "Toad" element into bot, a bot newly made for its owner document. positioned
// means the current element is that element; otherwise the next "Toad" at the current level
// is looked for. Children are looked for in the order written, each among the siblings after
// the last one found: a child out of its place is not found, and a missing child leaves the
// bot's value. Base64 texts longer than their field are cut, shorter ones leave the rest of
// the field. A "Tex" index outside the document's texture list, or a preset gradient the
// document does not have, gives none. Returns 0, or 1 when there is no "Toad" element (the
// bot then only gets deltaVb[1] zeroed when its mode bits 0 and 1 are clear). Leaves the
// document on the element. Throws BotObjectRecordsRejected and KVOutOfMemoryException.
std::int32_t ReadXml(XmlDocument& xml, QToadObj& bot, bool positioned);

// Why the "Toad" element at position toad describes no bot that can grow: its shape scale
// ("kvfScale") is not a finite number, which would place every part it grows at an infinity
// or a NaN. Empty when nothing is wrong with it. Readers refuse such a bot before it is made.
std::string BotElementRefusal(const XmlDocument& xml, std::int32_t toad);
