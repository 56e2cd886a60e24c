// geomdump FILE: reads a scene file, or a binary part block (as the modeller opens one, the
// file being the document's own), with the scene's own lights as the player opens a gizmo,
// and prints every part's built geometry as JSON (see geometry/geometry_dump.h): shape type,
// surfaces, bound, proxy and feature table. The exit status is the reader's result: 0 loaded,
// 1 unreadable, 2 invalid, 3 newer version, 4 out of memory; 64 for a wrong command line; 74
// for a standard output that could not be written.
// Nothing is printed for a file that was not loaded; the error stream tells why (a file that
// cannot be opened at all by its path and the reason alone).

#include "app/process_init.h"
#include "geometry/geometry_dump.h"
#include "memory_guard.h"
#include "model/q_document_base.h"
#include "model/q_lights.h"
#include "platform/standard_output.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_settings.h"
#include "tool_help.h"
#include "view/q_render_view.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* Usage = "usage: geomdump [--] FILE\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Reads the scene file FILE (or a binary part block) with the scene's own lights, as the\n"
    "player opens a gizmo, and prints every part's built geometry as JSON: its shape type,\n"
    "surfaces, bound, proxy and feature table.\n"
    "\n"
    "  FILE  the scene file or part block to read (after --, a name that starts with -)\n"
    "Nothing is printed for a file that was not loaded; the error stream says why.\n"
    "Exit status: the reader's result: 0 loaded; 1 unreadable (a file that cannot be opened\n"
    "included); 2 invalid; 3 of a newer version; 4 out of memory; 64 a wrong command line;\n"
    "74 the standard output could not be written (the reason on the error stream).\n";

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("geomdump", std::string(Usage) + HelpText);
    const char* path = OnlyFileArgument(argc, argv);
    if (path == nullptr) return RefuseUsage(Usage);
    InitProcess();
    const int exitStatus = RunWithinMemory("geomdump", path, [&] {
        int status = 0;
        QDocumentBase document;
        QRenderView view(&document);
        // The scene brings its own lights, as when the player opens a gizmo.
        view.viewSettings.lights.RemoveAll();
        document.filePath = path;
        SceneSettings settings;
        std::string failure;
        bool isUnopened = false;
        const std::int16_t loaded =
            LoadSceneFile(document, path, &settings, &failure, nullptr, &isUnopened);
        status = loaded;
        if (loaded == SceneLoaded) {
            const std::string json = GeometryDumpJson(*document.Geometry());
            WriteStandardOutput(json);
        } else {
            std::fprintf(stderr, "geomdump: %s\n",
                         SceneLoadFailureText(loaded, path, failure, isUnopened).c_str());
        }
        return status;
    });
    ShutdownProcess();
    return FinishStandardOutput("geomdump", exitStatus);
}
