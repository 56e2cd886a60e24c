/*
 * Saves one bot alone as an XML file, loads such a file back as a new bot, and refills a
 * document's custom-object set from a bot. SaveBotFile and LoadBotFile wrap WriteXml and ReadXml
 * with file reading and writing and with failure text. After reading, LoadBotFile resets the new
 * bot's morph links, name, points, placement and history. LoadBotCustomObjects takes one of three
 * sources for the set, falling back to the bot's own file, then hands the bot's texture to the
 * set's objects and document.
 */
#include "scenefile/bot_file.h"

#include "core/file_names.h"
#include "core/matrix4.h"
#include "core/message_text.h"
#include "core/xml_document.h"
#include "model/custom_object_set.h"
#include "model/document_view.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "platform/file_bytes.h"
#include "scenefile/bot_xml.h"
#include "scenefile/custom_object_file.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_names.h"

namespace {

// Message 7 code: an object's or a document's texture changed.
constexpr std::int32_t TextureChanged = 1;

// Without a failure string nothing is recorded; otherwise it becomes the path as shown in
// messages, a colon and the reason.
void SetFailure(std::string* failure, std::string_view path, std::string_view reason) {
    if (failure != nullptr) *failure = MessagePath(path) + ": " + std::string(reason);
}

// The "CustObj" of the bot's own file into the set; false when the file cannot be found,
// read or parsed.
bool LoadCustomObjectsFromFile(const QToadObj& bot, CustomObjectSet& set,
                               const std::vector<std::string>& searchFolders) {
    // Only a bot-file extension is searched for by bare name in searchFolders; a "kvr" name is
    // used as the path itself; any other extension leaves path empty, so the load fails.
    const std::string extension = GetFileExtension(bot.fileName);
    std::string path;
    if (extension == BotFileExtension) {
        path = FindFileInFolders(searchFolders, bot.fileName);
    } else if (extension == "kvr") {
        path = bot.fileName;
    }
    if (path.empty()) return false;
    XmlDocument xml;
    if (!xml.Load(path)) return false;
    const std::int32_t root = xml.Element(0)->firstChild;
    if (root == 0 || !xml.FindElement(xml.GetElementName(root))) return false;
    // A scene file's bots stand in "Toads"; the bot's own element is the one of its name.
    if (extension != BotFileExtension) {
        // From here a missing section is not a failure: a scene file without bots, or without a
        // bot of this name, returns true with the set unchanged.
        if (!xml.EnterElement() || !xml.FindElement(BotsElement)) return true;
        bool found = false;
        xml.EnterElement();
        // Walks the bot elements until one whose name child equals bot.name; the cursor stays on
        // that element, which the custom-object lookup below enters.
        while (!found && xml.FindElement(BotElement)) {
            const std::int32_t toad = xml.CurrentPosition();
            const std::int32_t name = xml.FindElementPath(toad, 0, BotNameElement);
            found = name != 0 && xml.GetDataAt(name) == bot.name;
        }
        if (!found) return true;
    }
    if (!xml.EnterElement() || !xml.FindElement(BotCustomObjectsElement) || !xml.EnterElement()) {
        return true;
    }
    BuildCustomObjects(set, &xml, -1, -1, nullptr, nullptr, -1);
    if (set.view != nullptr) set.view->Redraw(true);
    return true;
}

// Announces only when asked and when the texture really differs, so reassigning the same texture
// sends no message; SetTexture is called either way.
void GiveTexture(QMorvanObject* object, QReferenceObject* texture, bool announce) {
    if (object == nullptr) return;
    const bool differs = object->Texture() != texture;
    object->SetTexture(texture, true);
    if (announce && differs) QReferenceObject::Broadcast(object, MessageChanged, TextureChanged);
}

}  // namespace

// A nonzero WriteXml result comes from the texture writer, so it is reported as the texture image
// failing to encode.
std::int16_t SaveBotFile(QToadObj& bot, std::string_view path, std::string* failure) {
    if (failure != nullptr) failure->clear();
    XmlDocument xml(SceneXmlDeclaration);
    if (WriteXml(bot, xml, path, false) != 0) {
        SetFailure(failure, path, "the texture's image could not be encoded");
        return BotFileTextureNotEncoded;
    }
    std::string result;
    std::uint32_t flags = 0;
    if (!XmlDocument::WriteTextFile(xml.Text(), result, path, flags)) {
        SetFailure(failure, path, result);
        return BotFileNotWritten;
    }
    return BotFileSaved;
}

std::unique_ptr<QToadObj> LoadBotFile(QDocumentBase& document, std::string_view path,
                                      std::string* failure) {
    if (failure != nullptr) failure->clear();
    // A file that does not begin as a bot file is refused before the rest is read.
    FileBytes file;
    if (file.Read(path, MaxXmlFileBytes, FileStartBytes, [](std::span<const std::uint8_t> head) {
            return FileStartRefusal(head, BotElement, "bot");
        }) != FileOpenError::None) {
        SetFailure(failure, path, file.ErrorText());
        return nullptr;
    }
    XmlDocument xml;
    const bool isParsed = xml.LoadBytes(file.TakeText());
    if (!isParsed) {
        SetFailure(failure, path, xml.ResultText());
        return nullptr;
    }
    const std::int32_t toad = xml.FindElementPath(0, 0, BotElement);
    // The scale check runs only when a top-level bot element exists; a file without one fails in
    // ReadXml instead, with "no bot in the file".
    if (const std::string refusal = BotElementRefusal(xml, toad); toad != 0 && !refusal.empty()) {
        SetFailure(failure, path, refusal);
        return nullptr;
    }
    auto bot = std::make_unique<QToadObj>(&document);
    if (ReadXml(xml, *bot, false) != 0) {
        SetFailure(failure, path, "no bot in the file");
        return nullptr;
    }
    // ReadXml already took a snapshot and built a companion; since these fields are reset
    // afterwards, the history is cleared and a new snapshot and companion are taken to match the
    // reset bot.
    bot->morphNext = nullptr;
    bot->morphPrev = nullptr;
    bot->morphHead = 0;
    bot->fileName = GetFileName(path);
    bot->name = StripExtension(bot->fileName);
    bot->points.clear();
    bot->matrix = MakeIdentity();
    bot->ClearHistory();
    bot->PushSnapshot(BotChangeMask);
    auto companion = std::make_unique<QToadObj>();
    QToadObj::CopyMasked(*companion, *bot, BotCopyAll);
    bot->companion = std::move(companion);
    return bot;
}

std::int16_t LoadBotCustomObjects(QToadObj& bot, const std::vector<std::string>& searchFolders) {
    CustomObjectSet* set = bot.ownerDoc != nullptr ? bot.ownerDoc->CustomObjects() : nullptr;
    if (set == nullptr || set->Document() == nullptr) return 0;
    std::int16_t code = 0;
    // Object source 1 builds from the texture containers; otherwise the stored primitives replace
    // every object in the set's document after the set's reference to each is dropped. Only the
    // file fallback can yield code 1.
    if (bot.objSource == 1) {
        BuildCustomObjects(*set, nullptr, -1, -1, nullptr, bot.texContainers.get(), -1);
    } else if (bot.customPrim0) {
        QMorvanObjects& objects = *set->Document()->Objects();
        for (std::int32_t i = 0; i < objects.Count(); ++i) {
            QReferenceObject::RemoveReference(objects.At(i), set, 0);
        }
        objects.ClearAll();
        BuildCustomObjects(*set, nullptr, -1, 0, bot.customPrim0.get(), nullptr, -1);
        if (bot.customPrim1) {
            BuildCustomObjects(*set, nullptr, -1, 1, bot.customPrim1.get(), nullptr, -1);
        }
        if (set->view != nullptr) set->view->Redraw(true);
    } else if (!LoadCustomObjectsFromFile(bot, *set, searchFolders)) {
        code = 1;
    }

    // The bot's texture goes to its custom objects and to the set's document.
    if (bot.objSource == 1) {
        // With object source 1 each object in the set's document gets the bot's texture with an
        // announcement; with no texture, none is touched.
        const QMorvanObjects& objects = *set->Document()->Objects();
        for (std::int32_t i = 0; i < objects.Count(); ++i) {
            if (bot.texture != nullptr) GiveTexture(objects.At(i), bot.texture, true);
        }
    } else if (bot.customSource0 != nullptr && bot.texture != nullptr) {
        GiveTexture(bot.customSource0, bot.texture, true);
    }
    // The selected object gets the texture silently, null included; the document's current texture
    // and one broadcast follow whatever source was used.
    GiveTexture(set->GetObjectClamped(set->selectedIndex), bot.texture, false);
    set->Document()->SetCurrentTexture(bot.texture);
    QReferenceObject::Broadcast(set->Document(), MessageChanged, TextureChanged);
    return code;
}
