// replay: modeller/scripts
// Takes arbitrary text as a modeller script: parsed against a fresh document with a small
// render view, and, when it parses, run through the document's mouse action with the view's
// overlay of handles made. A script must
// parse or be refused with a line and a reason, and every event it runs must end with a
// result, never a crash or a hang. The run happens in a scratch folder of its own, emptied
// after every input, and a script that names a file anywhere else (a path with a folder in
// it) is only parsed, so nothing outside is read or written and no input sees another's files.

#include "app/process_init.h"
#include "model/q_document_base.h"
#include "modeller/kv_event.h"
#include "modeller/modeller_script.h"
#include "modeller/q_kv_action.h"
#include "scratch_folder.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::int32_t ViewWidth = 48;
constexpr std::int32_t ViewHeight = 32;
// Scripts are parsed up to the size modeller-run reads, so a long script's memory shows here;
// only the first lines of a long one run, as more events take only more time.
constexpr std::size_t MaxScriptBytes = std::size_t{16} << 20;
constexpr std::size_t MaxRunLines = 256;

const std::filesystem::path& ScratchFolder() { return fuzz_scratch::Folder(); }

bool NamesOnlyScratchFiles(std::string_view text) {
    return text.find_first_of("/\\") == std::string_view::npos;
}

// Whether every text a step carries that could name a file names one in the scratch folder.
bool StaysInScratch(const ModellerScript& script) {
    for (std::size_t index = 0; index < script.lines.size(); ++index) {
        const ScriptStep step = ModellerScriptStep(script, index);
        if (!NamesOnlyScratchFiles(step.path) || !NamesOnlyScratchFiles(step.event.text)) {
            return false;
        }
        if (step.event.drop && (!NamesOnlyScratchFiles(step.event.drop->fileName) ||
                                !NamesOnlyScratchFiles(step.event.drop->groupName))) {
            return false;
        }
        for (const auto& payload : step.event.payloads) {
            const auto* text = dynamic_cast<const EventPayload*>(payload.get());
            if (text == nullptr || !NamesOnlyScratchFiles(text->text)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitProcess();
    InitModeller();
    std::filesystem::current_path(fuzz_scratch::MakeFolder("orbelle_script_fuzz"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxScriptBytes) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        QDocumentBase document;
        SetCurrentDocument(&document);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ViewWidth) * ViewHeight, 0u);
        QRenderView view(&document);
        view.InitViewBuffers(ViewWidth * 4, pixels.data(), ViewWidth, ViewHeight, true);
        std::string error;
        std::optional<ModellerScript> script =
            ParseModellerScript(std::string(text), document, view, error);
        // A refused script says where and why.
        if (!script && error.rfind("line ", 0) != 0) std::abort();
        if (script) script->lines.resize(std::min(script->lines.size(), MaxRunLines));
        if (script && StaysInScratch(*script)) {
            // The parse reads nothing of the handles; only a script that runs needs them.
            view.CreateSecondaryScene(true);
            std::string message;
            (void)RunModellerScript(
                *script, view, [](const std::string&) {}, {}, message);
        }
        SetCurrentDocument(nullptr);
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
    return 0;
}
