// replay: scenefile/bots
// Reads arbitrary text as a bot file's "Toad" element into a new bot and writes it back: the
// element must be read or refused, and a refused one leaves no bot and no texture behind.

#include "app/process_init.h"
#include "core/xml_document.h"
#include "model/q_document_base.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "scenefile/bot_xml.h"
#include "scenefile/scene_names.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    XmlDocument xml(std::string_view(reinterpret_cast<const char*>(data), size));
    QDocumentBase document;
    try {
        auto bot = std::make_unique<QToadObj>(&document);
        if (ReadXml(xml, *bot, false) != 0) return 0;
        XmlDocument written(SceneXmlDeclaration);
        (void)WriteXml(*bot, written, {}, true);
        // What was written reads again.
        XmlDocument again(written.Text());
        auto copy = std::make_unique<QToadObj>(&document);
        if (ReadXml(again, *copy, false) != 0) std::abort();
    } catch (const BotObjectRecordsRejected&) {
        // The rejected bot is gone and brought no texture.
        if (!document.CollectReferrersByType(TypeIdBot).empty()) std::abort();
        if (!document.TextureList()->Textures().empty()) std::abort();
    }
    return 0;
}
