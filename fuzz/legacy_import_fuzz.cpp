// replay: bots/legacy
// Imports arbitrary bytes as a legacy bot file: the record must be put in order and converted
// into a bot file, or refused with a reason and nothing written, never read past its end.

#include "app/process_init.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj_list.h"
#include "scenefile/legacy_bot_import.h"
#include "scratch_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string outputFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitProcess();
    outputFolder = fuzz_scratch::MakeFolder("orbelle_legacy_import_fuzz").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QDocumentBase document;
    std::vector<std::uint8_t> record(data, data + size);
    const std::string path = outputFolder + "/Bot.old";
    const std::string output = LegacyImportOutputPath(path);
    std::filesystem::remove(output);
    std::string failure;
    const bool imported = ImportLegacyBotRecord(document, record, path, &failure);
    // A refusal says why and writes nothing; no import leaves a bot in the document.
    if (imported != failure.empty() || imported != std::filesystem::exists(output)) std::abort();
    if (!document.BotList()->Bots().empty()) std::abort();
    return 0;
}
