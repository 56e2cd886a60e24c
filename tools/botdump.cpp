// botdump FILE [--roundtrip OUT]: prints every bot of FILE as JSON, one bot a line (a bot
// file, extension "kvtd", holds one; a scene file any number). With --roundtrip the bots are
// written back to OUT: a bot file as a bot file, a scene as a scene with everything it holds.
// botdump --import-legacy IN: converts the legacy bot file IN into the bot file beside it and
// prints that bot. The exit status is 0 on success, 1 when a file could not be read, converted
// or written (told on the error stream with the file and the reason), 64 for a wrong command
// line, 74 for a standard output that could not be written.

#include "app/process_init.h"
#include "core/file_names.h"
#include "core/message_text.h"
#include "memory_guard.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "platform/standard_output.h"
#include "scenefile/bot_file.h"
#include "scenefile/bot_xml.h"
#include "scenefile/legacy_bot_import.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/scene_dump.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_file_writer.h"
#include "scenefile/scene_names.h"
#include "tool_help.h"
#include "view/q_render_view.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

// A document for bots read outside a scene, with a render view as the program gives it.
struct BotDocument {
    QDocumentBase document;
    QRenderView view{&document};
};

void Print(const QToadObj& bot) { WriteStandardOutput(BotDumpJson(bot)); }

int Fail(const std::string& text) {
    std::fprintf(stderr, "botdump: %s\n", text.c_str());
    return 1;
}

int DumpBotFile(std::string_view path, const char* out) {
    BotDocument scene;
    std::string failure;
    std::unique_ptr<QToadObj> bot;
    try {
        bot = LoadBotFile(scene.document, path, &failure);
    } catch (const BotObjectRecordsRejected& rejected) {
        return Fail(MessagePath(path) + ": its custom objects are refused (code " +
                    std::to_string(rejected.code) + ")");
    }
    if (!bot) return Fail("Cannot load the bot file (" + failure + ")");
    Print(*bot);
    if (out != nullptr && SaveBotFile(*bot, out, &failure) != BotFileSaved) {
        return Fail("Cannot save the bot file (" + failure + ")");
    }
    return 0;
}

int DumpScene(const char* path, const char* out) {
    LoadedScene scene(path);
    if (scene.result != SceneLoaded) {
        return Fail(SceneLoadFailureText(scene.result, path, scene.failure, scene.isUnopened));
    }
    for (const QToadObj* bot : scene.document.BotList()->Bots()) Print(*bot);
    if (out == nullptr) return 0;
    std::string failure;
    const std::int16_t saved = SaveSceneFile(scene.document, out, SceneSaveMode::Everything,
                                             &scene.settings, {}, &failure);
    if (saved != SceneSaved) {
        return Fail(std::string(SceneSaveMessage(saved)) + " (" +
                    (failure.empty() ? MessagePath(out) : failure) + ")");
    }
    return 0;
}

int ImportLegacy(const char* path) {
    BotDocument scene;
    std::string failure;
    if (!ImportLegacyBotFile(scene.document, path, &failure)) return Fail(failure);
    return DumpBotFile(LegacyImportOutputPath(path), nullptr);
}

constexpr const char* Usage =
    "usage: botdump [--] FILE [--roundtrip OUT] | botdump --import-legacy IN\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Prints every bot of FILE as JSON, one bot a line: a bot file (extension kvtd) holds one,\n"
    "a scene file any number. With --import-legacy, converts a legacy bot file into a bot file.\n"
    "\n"
    "  FILE               the bot file or scene file to read (after --, a name that starts\n"
    "                     with -)\n"
    "  --roundtrip OUT    writes the bots back to OUT: a bot file as a bot file, a scene as a\n"
    "                     scene with everything it holds\n"
    "  --import-legacy IN converts the legacy bot file IN into the bot file beside it (IN's\n"
    "                     name with the extension kvtd) and prints that bot\n"
    "Exit status: 0 success; 1 a file that could not be read, converted or written (told on\n"
    "the error stream with the file and the reason) or memory that ran out; 64 a wrong command\n"
    "line; 74 the standard output could not be written.\n";

int Run(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("botdump", std::string(Usage) + HelpText);
    if (argc == 3 && std::string_view(argv[1]) == "--import-legacy") return ImportLegacy(argv[2]);
    // "--" ends the options: the file after it may start with "-".
    const int at = argc >= 2 && std::string_view(argv[1]) == "--" ? 2 : 1;
    const std::string_view first = at < argc ? argv[at] : "";
    const bool roundTrip = argc == at + 3 && std::string_view(argv[at + 1]) == "--roundtrip";
    if ((argc != at + 1 && !roundTrip) || (at == 1 && first.starts_with('-'))) {
        return RefuseUsage(Usage);
    }
    const char* out = roundTrip ? argv[at + 2] : nullptr;
    if (GetFileExtension(first) == BotFileExtension) return DumpBotFile(first, out);
    return DumpScene(argv[at], out);
}

}  // namespace

int main(int argc, char** argv) {
    InitProcess();
    const int status =
        RunWithinMemory("botdump", FirstFileArgument(argc, argv), [&] { return Run(argc, argv); });
    ShutdownProcess();
    return FinishStandardOutput("botdump", status);
}
