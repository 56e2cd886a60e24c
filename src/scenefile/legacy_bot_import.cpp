/*
 * Converts a legacy bot description into a bot file. ImportLegacyBotFile reads the bytes and
 * passes a copy to ImportLegacyBotRecord. That function puts an "A" record in order, lets the
 * document's engine parse it, copies the engine's parameters into a new bot and writes that bot as
 * the root of a new XML file beside the source. Every refusal goes through Refuse, which words the
 * failure with the path.
 */
#include "scenefile/legacy_bot_import.h"

#include "core/byte_order.h"
#include "core/file_names.h"
#include "core/message_text.h"
#include "core/xml_document.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "platform/file_bytes.h"
#include "scenefile/bot_xml.h"
#include "scenefile/scene_names.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A legacy file is one bot record of a few kilobytes; anything far larger is no bot.
constexpr std::size_t MaxLegacyBotFileBytes = std::size_t{1} << 20;

// The words the other byte order reverses: 286 from byte 4, two from byte 1404.
constexpr std::size_t FirstSwappedOffset = 4;
// The 286 words are 1144 bytes, so the first run covers bytes 4 to 1147. The second run covers
// bytes 1404 to 1411, which is where LegacyImportMinimumBytes of 1412 comes from.
constexpr std::size_t FirstSwappedWords = 286;
constexpr std::size_t SecondSwappedOffset = 1404;
constexpr std::size_t SecondSwappedWords = 2;

// Reverses each 4-byte word in place: bytes 01 02 03 04 become 04 03 02 01.
void ReverseWords(std::uint8_t* at, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, at += 4) {
        std::swap(at[0], at[3]);
        std::swap(at[1], at[2]);
    }
}

// Always returns false, so callers can return its result directly. A null failure gets no text.
bool Refuse(std::string* failure, std::string_view path, std::string_view reason) {
    if (failure != nullptr) {
        *failure = "Cannot import the legacy bot file " + MessagePath(path) + ": " +
                   std::string(reason) + ".";
    }
    return false;
}

}  // namespace

bool PutLegacyRecordInOrder(std::span<std::uint8_t> record, std::string& reason) {
    if (record.empty()) {
        reason = "the file is empty";
        return false;
    }
    // This check comes before any size check, so even a one-byte "@" file is refused with this
    // reason.
    if (record[0] == LegacyRefusedMark) {
        reason = "its first byte is \"@\", which marks no bot description the import converts";
        return false;
    }
    // A first byte other than "@" or "A" passes with no size check and no reversal.
    if (record[0] != LegacySwappedMark) return true;
    // The size is checked before any reversal, so a short record is left untouched and nothing
    // past its end is read.
    if (record.size() < LegacyImportMinimumBytes) {
        reason = std::to_string(record.size()) + " bytes, too short for an \"A\" bot record";
        return false;
    }
    ReverseWords(record.data() + FirstSwappedOffset, FirstSwappedWords);
    ReverseWords(record.data() + SecondSwappedOffset, SecondSwappedWords);
    return true;
}

std::string LegacyImportOutputPath(std::string_view path) { return StripExtension(path) + ".kvtd"; }

bool ImportLegacyBotFile(QDocumentBase& document, std::string_view path, std::string* failure) {
    if (failure != nullptr) failure->clear();
    FileBytes file;
    // Larger or unreadable files are refused with FileBytes' own error text.
    if (file.Read(path, MaxLegacyBotFileBytes) != FileOpenError::None) {
        return Refuse(failure, path, file.ErrorText());
    }
    // The bytes are copied into a vector because PutLegacyRecordInOrder edits them in place. The
    // file's buffer is then released.
    std::vector<std::uint8_t> record(file.Bytes().begin(), file.Bytes().end());
    file.Clear();
    return ImportLegacyBotRecord(document, record, path, failure);
}

bool ImportLegacyBotRecord(QDocumentBase& document, std::span<std::uint8_t> record,
                           std::string_view path, std::string* failure) {
    // The failure text is cleared here as well, because this function can be called without
    // ImportLegacyBotFile.
    if (failure != nullptr) failure->clear();
    std::string reason;
    if (!PutLegacyRecordInOrder(record, reason)) return Refuse(failure, path, reason);

    // The current bot is loaded into the engine again however the import ends, so the
    // document's working values are those it had before.
    struct EngineRestore {
        QDocumentBase& document;
        // Runs on every return below, refusals included, and when an exception leaves the
        // function.
        ~EngineRestore() {
            if (QToadObj* current = document.CurrentBot()) current->LoadIntoEngine();
        }
    } restore{document};

    // This bot is owned only here and is freed on return. It is made before the engine parses the
    // record.
    auto bot = std::make_unique<QToadObj>(&document);
    const std::int32_t loaded =
        document.ReadLegacyBotData(record.data(), static_cast<std::uint32_t>(record.size()));
    // Only a negative result counts as a refusal.
    if (loaded < 0) return Refuse(failure, path, "the bot generator refuses its description");
    // This has to follow ReadLegacyBotData: the bot takes what the engine holds now.
    bot->TakeEngineParameters();
    bot->name = StripExtension(GetFileName(path));

    XmlDocument xml(SceneXmlDeclaration);
    // Written as a bot file: its picture comes from a ".tif" beside the legacy file when there is
    // one, and its texture is written whole.
    WriteXml(*bot, xml, path, false);
    const std::string output = LegacyImportOutputPath(path);
    std::string result;
    std::uint32_t flags = 0;
    // On failure, result holds the writer's text, which goes into the message.
    if (!XmlDocument::WriteTextFile(xml.Text(), result, output, flags)) {
        return Refuse(
            failure, path,
            "the bot file " + MessagePath(output) + " cannot be written (" + result + ")");
    }
    return true;
}
