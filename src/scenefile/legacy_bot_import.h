#pragma once

// The import of legacy bot files: a bot description of an older modeller is loaded into the
// document's Sproutling engine and written beside the source as a bot file (extension
// "kvtd", one "Toad" element).
//
// The first byte decides. "@" (0x40) marks no description the import converts: the file is
// refused. "A" (0x41) marks a binary record whose words are in the other byte order: its 286
// words from byte 4 and two words from byte 1404 are reversed before the engine sees them.
// Any other first byte hands the bytes to the engine unchanged: a text description (first
// byte below 0x40), a record of several parts, or whatever the engine then refuses.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class QDocumentBase;

// The bytes an "A" record must have before its words can be put in order.
inline constexpr std::size_t LegacyImportMinimumBytes = 1412;

// The first bytes of the two marked forms.
inline constexpr std::uint8_t LegacyRefusedMark = 0x40;  // "@"
inline constexpr std::uint8_t LegacySwappedMark = 0x41;  // "A"

// Puts the description in the order the engine reads, in place. Returns false, with reason
// set to why in words, for an empty file, one whose first byte is "@", and an "A" record
// shorter than LegacyImportMinimumBytes; the bytes are then unchanged.
bool PutLegacyRecordInOrder(std::span<std::uint8_t> record, std::string& reason);

// The bot file written for the legacy file at path: the path without its extension, then
// ".kvtd" (a name without a "." gets ".kvtd" appended).
std::string LegacyImportOutputPath(std::string_view path);

// Converts the legacy bot file at path into a bot file beside it (LegacyImportOutputPath)
// whose bot is named after the source file (its name without folder and extension). True
// when the bot file was written. False, with failure (when given) set to the path and the
// reason, when the file cannot be read, PutLegacyRecordInOrder refuses it, the engine refuses
// its description, or the bot file cannot be written; nothing is written then. The document's bot
// list does not change; its engine holds the record afterwards only until the current bot,
// if any, is loaded into it again, which the import does last.
bool ImportLegacyBotFile(QDocumentBase& document, std::string_view path,
                         std::string* failure = nullptr);

// ImportLegacyBotFile for a record already read from the file at path (put in order in place).
bool ImportLegacyBotRecord(QDocumentBase& document, std::span<std::uint8_t> record,
                           std::string_view path, std::string* failure = nullptr);
