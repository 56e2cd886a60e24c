// scenedump FILE: reads a scene file and prints what was read as JSON (see
// scenefile/scene_dump.h). The exit status is the reader's result: 0 loaded, 1 unreadable,
// 2 invalid, 3 newer version, 4 out of memory; 64 for a wrong command line; 74 for a standard
// output that could not be written. Why a scene was
// refused, with its path, and what a person is told of a scene that loads (a texture image
// that cannot be read) go to the error stream; a file that cannot be opened at all is told by
// its path and the reason alone.

#include "app/process_init.h"
#include "memory_guard.h"
#include "platform/standard_output.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/scene_dump.h"
#include "scenefile/scene_file_reader.h"
#include "tool_help.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* Usage = "usage: scenedump [--] FILE\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Reads the scene file FILE as the player reads a gizmo and prints what was read as one\n"
    "JSON object, the reader's result with it.\n"
    "\n"
    "  FILE  the scene file to read (after --, a name that starts with -)\n"
    "Why a scene was refused, with its path, and what a person is told of a scene that loads\n"
    "(a texture image that cannot be read) go to the error stream.\n"
    "Exit status: the reader's result: 0 loaded; 1 unreadable (a file that cannot be opened\n"
    "included); 2 invalid; 3 of a newer version; 4 out of memory; 64 a wrong command line;\n"
    "74 the standard output could not be written (the reason on the error stream).\n";

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("scenedump", std::string(Usage) + HelpText);
    const char* path = OnlyFileArgument(argc, argv);
    if (path == nullptr) return RefuseUsage(Usage);
    InitProcess();
    const int exitStatus = RunWithinMemory("scenedump", path, [&] {
        int status = 0;
        const LoadedScene scene(path);
        for (const std::string& notice : scene.notices) {
            std::fprintf(stderr, "scenedump: %s\n", notice.c_str());
        }
        if (scene.result != SceneLoaded) {
            std::fprintf(
                stderr, "scenedump: %s\n",
                SceneLoadFailureText(scene.result, path, scene.failure, scene.isUnopened).c_str());
        }
        const std::string json = SceneDumpJson(scene.document, scene.settings, scene.result);
        WriteStandardOutput(json);
        status = scene.result;
        return status;
    });
    ShutdownProcess();
    return FinishStandardOutput("scenedump", exitStatus);
}
