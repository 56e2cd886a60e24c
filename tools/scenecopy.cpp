// scenecopy IN OUT [MODE]: reads the scene file IN and saves it as OUT in save mode MODE (0
// everything, the default; 1 without bots; 2 the view and groups only), as the modeller's
// save commands write a loaded scene. The exit status is 0 when OUT was written; the
// reader's result (1 to 4) when IN could not be read; 8 plus the writer's result (9 not
// written, 13 a texture image that cannot be encoded) when OUT was not written; 64 for a
// wrong command line; 74 for a standard output that could not be written (the help). A
// failure is told on the error stream with the file and the reason (a file that cannot be
// opened at all by its path and the reason alone), and so is what a person is told of a scene
// that loads (a texture image that cannot be found).

#include "app/process_init.h"
#include "core/message_text.h"
#include "memory_guard.h"
#include "platform/standard_output.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_file_writer.h"
#include "tool_help.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr const char* Usage = "usage: scenecopy [--] IN OUT [0|1|2]\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Reads the scene file IN and saves it as OUT as the modeller's save commands write a\n"
    "loaded scene. OUT is written through a temporary file that replaces it only when complete.\n"
    "\n"
    "  IN    the scene file to read\n"
    "  OUT   the scene file to write\n"
    "  0     save everything (the default)\n"
    "  1     save without the bots\n"
    "  2     save the view and the groups only\n"
    "  --    ends the options: IN and OUT may then start with -\n"
    "A failure, and what a person is told of a scene that loads (a texture image that cannot be\n"
    "found), goes to the error stream with the file and the reason.\n"
    "Exit status: 0 OUT was written; 1 to 4 IN could not be read (the reader's result); 9 OUT\n"
    "was not written, 13 a texture image could not be encoded (8 plus the writer's result);\n"
    "64 a wrong command line; 74 the standard output could not be written.\n";

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("scenecopy", std::string(Usage) + HelpText);
    const bool hasEnd = argc > 1 && std::string_view(argv[1]) == "--";
    const std::span<char* const> words(argv + 1 + (hasEnd ? 1 : 0),
                                       static_cast<std::size_t>(argc - 1 - (hasEnd ? 1 : 0)));
    const std::string_view mode = words.size() == 3 ? words[2] : "0";
    const bool isOption = !hasEnd && std::ranges::any_of(words, [](std::string_view word) {
        return word.starts_with('-');
    });
    if ((words.size() != 2 && words.size() != 3) || isOption ||
        (mode != "0" && mode != "1" && mode != "2")) {
        return RefuseUsage(Usage);
    }
    const char* in = words[0];
    const char* out = words[1];
    InitProcess();
    const int exitStatus = RunWithinMemory("scenecopy", in, [&] {
        int status = 0;
        LoadedScene scene(in);
        for (const std::string& notice : scene.notices) {
            std::fprintf(stderr, "scenecopy: %s\n", notice.c_str());
        }
        if (scene.result != SceneLoaded) {
            std::fprintf(
                stderr, "scenecopy: %s\n",
                SceneLoadFailureText(scene.result, in, scene.failure, scene.isUnopened).c_str());
            status = scene.result;
        } else {
            const auto saveMode = static_cast<SceneSaveMode>(mode[0] - '0');
            std::string failure;
            const std::int16_t saved =
                SaveSceneFile(scene.document, out, saveMode, &scene.settings, {}, &failure);
            if (saved != SceneSaved) {
                const std::string where = failure.empty() ? MessagePath(out) : failure;
                std::fprintf(stderr, "scenecopy: %s (%s)\n", SceneSaveMessage(saved),
                             where.c_str());
                status = 8 + saved;
            }
        }
        return status;
    });
    ShutdownProcess();
    return FinishStandardOutput("scenecopy", exitStatus);
}
