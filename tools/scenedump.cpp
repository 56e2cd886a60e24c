// scenedump FILE: reads a scene file and prints what was read as JSON (see
// scenefile/scene_dump.h). The exit status is the reader's result: 0 loaded, 1 unreadable,
// 2 invalid, 3 newer version, 4 out of memory; 64 for a wrong command line. Why a scene was
// refused, with its path, and what a person is told of a scene that loads (a texture image
// that cannot be read) go to the error stream.

#include "app/process_init.h"
#include "core/message_text.h"
#include "memory_guard.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/scene_dump.h"
#include "scenefile/scene_file_reader.h"
#include "tool_help.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    constexpr const char* Usage = "usage: scenedump FILE\n";
    if (AsksForHelp(argc, argv)) return PrintHelp(Usage);
    if (argc != 2) {
        std::fputs(Usage, stderr);
        return 64;
    }
    InitProcess();
    const int exitStatus = RunWithinMemory("scenedump", argv[1], [&] {
        int status = 0;
        const LoadedScene scene(argv[1]);
        for (const std::string& notice : scene.notices) {
            std::fprintf(stderr, "scenedump: %s\n", notice.c_str());
        }
        if (scene.result != SceneLoaded) {
            const std::string where = scene.failure.empty() ? MessagePath(argv[1]) : scene.failure;
            std::fprintf(stderr, "scenedump: %s (%s)\n", SceneLoadMessage(scene.result),
                         where.c_str());
        }
        const std::string json = SceneDumpJson(scene.document, scene.settings, scene.result);
        std::fwrite(json.data(), 1, json.size(), stdout);
        status = scene.result;
        return status;
    });
    ShutdownProcess();
    return exitStatus;
}
