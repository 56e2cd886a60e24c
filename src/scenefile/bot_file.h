#pragma once

// Bot files: one bot alone, as the XML declaration and one "Toad" root element (extension
// "kvtd"), and a bot's custom objects brought back into its document's custom-object set.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QDocumentBase;
class QToadObj;

// Results of SaveBotFile.
inline constexpr std::int16_t BotFileSaved = 0;
inline constexpr std::int16_t BotFileNotWritten = 1;
// The bot's texture image could not be encoded; written without it the texture would be lost.
inline constexpr std::int16_t BotFileTextureNotEncoded = 5;

// Writes bot as a bot file at path (through a temporary renamed into place, so a failed save
// leaves the file that was there). The bot takes the file's name without its folder as its
// file name and that without extension as its name, and the ".tif" beside the file, when
// there is one, as its picture. Returns one of the results above; failure (when given)
// receives the path and the reason for any other result. Throws KVOutOfMemoryException.
std::int16_t SaveBotFile(QToadObj& bot, std::string_view path, std::string* failure = nullptr);

// Reads the bot file at path into a new bot of document, owned by the caller: outside any
// morph chain, named after the file, without seed points, at the identity placement, with one
// snapshot and a fresh companion copy. The caller gives it a unique name in the bot list.
// Null, with failure (when given) set to the path and the reason, when the file cannot be
// read, is not XML or holds no "Toad" at its top level; the document is then unchanged.
// Refused object records throw BotObjectRecordsRejected after the new bot is deleted.
// Throws KVOutOfMemoryException.
std::unique_ptr<QToadObj> LoadBotFile(QDocumentBase& document, std::string_view path,
                                      std::string* failure = nullptr);

// Puts bot's custom objects into its document's custom-object set: from its texture
// containers (object source 1), from its two custom primitives, or else from the "CustObj" of
// the file the bot came from (a bot file looked for by name in searchFolders, a scene file by
// its path). Then the bot's texture goes to the set's objects and the set's document. Returns
// 0, or 1 when the bot's file cannot be found, read or parsed (the set is then as it was; the
// texture still goes to its objects). Nothing without a document or a set.
std::int16_t LoadBotCustomObjects(QToadObj& bot, const std::vector<std::string>& searchFolders);
