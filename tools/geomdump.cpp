// geomdump FILE: reads a scene file, or a binary part block (as the modeller opens one, the
// file being the document's own), with the scene's own lights as the player opens a gizmo,
// and prints every part's built geometry as JSON (see geometry/geometry_dump.h): shape type,
// surfaces, bound, proxy and feature table. The exit status is the reader's result: 0 loaded,
// 1 unreadable, 2 invalid, 3 newer version, 4 out of memory; 64 for a wrong command line.
// Nothing is printed for a file that was not loaded; the error stream tells why.

#include "app/process_init.h"
#include "core/message_text.h"
#include "geometry/geometry_dump.h"
#include "memory_guard.h"
#include "model/q_document_base.h"
#include "model/q_lights.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_settings.h"
#include "tool_help.h"
#include "view/q_render_view.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    constexpr const char* Usage = "usage: geomdump FILE\n";
    if (AsksForHelp(argc, argv)) return PrintHelp(Usage);
    if (argc != 2) {
        std::fputs(Usage, stderr);
        return 64;
    }
    InitProcess();
    const int exitStatus = RunWithinMemory("geomdump", argv[1], [&] {
        int status = 0;
        QDocumentBase document;
        QRenderView view(&document);
        // The scene brings its own lights, as when the player opens a gizmo.
        view.viewSettings.lights.RemoveAll();
        document.filePath = argv[1];
        SceneSettings settings;
        std::string failure;
        status = LoadSceneFile(document, argv[1], &settings, &failure);
        if (status == SceneLoaded) {
            const std::string json = GeometryDumpJson(*document.Geometry());
            std::fwrite(json.data(), 1, json.size(), stdout);
        } else {
            const std::string where = failure.empty() ? MessagePath(argv[1]) : failure;
            std::fprintf(stderr, "geomdump: %s (%s)\n",
                         SceneLoadMessage(static_cast<std::int16_t>(status)), where.c_str());
        }
        return status;
    });
    ShutdownProcess();
    return exitStatus;
}
