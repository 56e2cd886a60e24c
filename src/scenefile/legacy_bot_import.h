#pragma once

// The import of legacy binary bot files: a bot record of an older modeller ("A" or "@" form)
// is loaded into the document's Sproutling engine and written beside the source as a bot
// file (extension "kvtd", one "Toad" element).
//
// Records come in either byte order. The block tag at byte 4 tells which: 1000 as read is the
// order the engine reads, 1000 byte-reversed is the other one, whose 286 words from byte 4
// and two words from byte 1404 are reversed before the engine sees them. Anything else
// (a text description, a record of several parts, a file of other bytes) is refused.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class QDocumentBase;

// The bytes a record must have before its words can be put in order.
inline constexpr std::size_t LegacyImportMinimumBytes = 1412;

// Puts the record in the order the engine reads, in place. Returns false, with reason set to
// why in words, for a record shorter than LegacyImportMinimumBytes or whose block tag is
// 1000 in neither order; the bytes are then unchanged.
bool PutLegacyRecordInOrder(std::span<std::uint8_t> record, std::string& reason);

// The bot file written for the legacy file at path: the path without its extension, then
// ".kvtd" (a name without a "." gets ".kvtd" appended).
std::string LegacyImportOutputPath(std::string_view path);

// Converts the legacy bot file at path into a bot file beside it (LegacyImportOutputPath)
// whose bot is named after the source file (its name without folder and extension). True
// when the bot file was written. False, with failure (when given) set to the path and the
// reason, when the file cannot be read, is no binary bot record, the engine refuses its
// record, or the bot file cannot be written; nothing is written then. The document's bot
// list does not change; its engine holds the record afterwards only until the current bot,
// if any, is loaded into it again, which the import does last.
bool ImportLegacyBotFile(QDocumentBase& document, std::string_view path,
                         std::string* failure = nullptr);

// ImportLegacyBotFile for a record already read from the file at path (put in order in place).
bool ImportLegacyBotRecord(QDocumentBase& document, std::span<std::uint8_t> record,
                           std::string_view path, std::string* failure = nullptr);
