// modeller-run: drives the modeller's command layer without a window. It makes a modeller
// document with a render view of the given size and the view's secondary view, loads the
// scene when one is given (as the load command does), runs the script's events against it
// and prints one line of JSON per event; at the end it saves the scene (as the save command
// does) and the view's picture when asked. A gizmo file (.kvp) is seen as the player shows it:
// the camera aimed as the player aims it, the parts the player leaves undrawn hidden from the
// view; the view keeps its size, so the camera is then fitted to it (FitGizmoCamera) and the
// gizmo is seen whole. A frame that shows nothing of the scene is told on the error stream.
//
//   modeller-run [--scene IN] [--size WxH] [--save OUT] [--frame OUT] SCRIPT
//
// The script is parsed whole before anything runs (its language is described with
// ParseModellerScript, modeller/modeller_script.h). Exit status: 0 success; 1 a script that
// cannot be read or parsed, a scene that does not load, an output that cannot be written, a
// temporary folder where the operation log cannot be made or written (nothing is run or
// written when the fault is found before the run), memory that ran out
// anywhere (told with the file at hand and the reason, and inside an event with the script's
// line too); 2 an expect line that failed; 3 a step that
// could not be carried out (an event that ended with another exception, a frame that could not
// be saved); 64 a wrong command line (UsageStatus); 74 a standard output that cannot be
// written (the run stops at the event whose line is lost, and writes nothing). The outputs are
// written only after a run that succeeded, each through a temporary file that replaces the
// target only when complete.

#include "../memory_guard.h"
#include "../tool_help.h"
#include "app/process_init.h"
#include "core/file_names.h"
#include "core/message_text.h"
#include "geometry/scene_geometry.h"
#include "gizmo/gizmo_loader.h"
#include "model/q_document_base.h"
#include "modeller/command_table.h"
#include "modeller/kv_event.h"
#include "modeller/modeller_script.h"
#include "modeller/q_kv_action.h"
#include "object/q_abort_exception.h"
#include "platform/file_bytes.h"
#include "platform/standard_output.h"
#include "private_folder.h"
#include "render/frame_size.h"
#include "render/light_map.h"
#include "render/render_interrupt.h"
#include "view/q_render_view.h"
#include "view/texture_upkeep.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::string script;
    std::string scene;
    std::string save;
    std::string frame;
    std::int32_t width = 320;
    std::int32_t height = 240;
};

constexpr const char* Usage =
    "usage: modeller-run [--scene IN] [--size WxH] [--save OUT] [--frame OUT] [--] SCRIPT\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Runs SCRIPT against a modeller document with a view of WxH pixels (each side 8 to 8192;\n"
    "320x240 unless given), after loading the scene IN when given, and prints one line of\n"
    "JSON per event.\n"
    "\n"
    "A script holds one event or command a line; blank lines and lines starting with # are\n"
    "skipped. A line is a verb and its fields, name=value:\n"
    "  KVSelectAll, 77 index=1     a command by its name or its event number\n"
    "  press x=160 y=120           a mouse event: press, drag, release, move, wheel, click\n"
    "  tool 103                    the tool becomes current\n"
    "  options moveMask=3          sets tool options by name\n"
    "  undo, redo, copy            the undo walk; the selection becomes the clipboard\n"
    "  frame PATH                  saves the view's picture as it stands\n"
    "  expect result=0 modified=1  checks the last event and the document\n"
    "The whole language is described in src/modeller/modeller_script.h.\n"
    "\n"
    "  --save OUT   after the script, saves the scene as the save command does (a scene file)\n"
    "  --frame OUT  then writes the view's picture as the script left it (drawn first when\n"
    "               nothing drew it): TIFF, JPEG or BMP by the extension\n"
    "A gizmo file (IN ending .kvp) is seen as the player shows it: the camera aimed at it, the\n"
    "parts the player leaves undrawn hidden; the view keeps its size, so the camera is fitted\n"
    "to it: the whole gizmo is seen, the origin at the view's centre. A frame that shows\n"
    "nothing of the scene is told on the error stream.\n"
    "Exit status: 0 success; 1 a script or scene that cannot be read, an output that cannot be\n"
    "written, no folder for the operation log in the temporary folder (TMPDIR) or a log there\n"
    "that cannot be written (a full disk), or memory that ran out (told with the file and the\n"
    "reason); 2 an expect line that failed; 3 a step that could not be carried out;\n"
    "64 a wrong command line; 74 the standard output could not be written (the run stops\n"
    "there and writes no OUT).\n";

// The status of memory that ran out, wherever it did (RunWithinMemory's).
constexpr int OutOfMemoryStatus = 1;

// Scripts are small texts; a larger file is no script.
constexpr std::size_t MaxScriptBytes = std::size_t{16} << 20;

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options o;
    bool isScript = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--" && !isScript && o.script.empty()) {
            isScript = true;
            continue;
        }
        if (isScript || !name.starts_with('-')) {
            if (!o.script.empty()) return std::nullopt;
            o.script = name;
            isScript = false;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (name == "--scene") {
            o.scene = value;
        } else if (name == "--save") {
            o.save = value;
        } else if (name == "--frame") {
            o.frame = value;
        } else if (name == "--size") {
            const std::optional<FrameSize> size = ParseFrameSize(value);
            if (!size) {
                std::fprintf(stderr, "modeller-run: %s\n", FrameSizeRefusal(value).c_str());
                return std::nullopt;
            }
            o.width = size->width;
            o.height = size->height;
        } else {
            return std::nullopt;
        }
    }
    if (o.script.empty()) return std::nullopt;
    return o;
}

// A modeller document, current while it lives, with a render view sized on pixels of its own
// and the view's secondary view.
struct Session {
    Session(std::int32_t width, std::int32_t height)
        : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u) {
        SetCurrentDocument(&document);
        view.InitViewBuffers(width * 4, pixels.data(), width, height, true);
        view.CreateSecondaryScene(true);
    }
    ~Session() { SetCurrentDocument(nullptr); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QDocumentBase document;
    QRenderView view{&document};
    std::vector<std::uint32_t> pixels;
};

// Sends the file command of type with path from the session's view; a failure is told with
// the command's reply, a failed load as every program that reads scenes tells it (a file that
// cannot be opened by its path and the system's reason). Returns true when the command
// succeeded.
bool SendFileCommand(Session& session, std::int32_t type, const std::string& path) {
    KVEvent event;
    event.type = type;
    event.view = &session.view;
    event.payloads.push_back(std::make_unique<EventPayload>(path));
    QKVAction& action = *MouseActionOf(session.document);
    if (action.HandleEvent(&event) == 0) return true;
    const bool isLoadTold = type == EventLoadFile && !action.loadFailure.empty();
    std::fprintf(stderr, "modeller-run: %s\n",
                 (isLoadTold ? action.loadFailure : event.replyText).c_str());
    return false;
}

// Draws the view whole when no whole render has drawn it since its document was loaded or
// reset (at first it holds nothing at all), so that the frame shows the document. Returns
// false, with the reason told, when the render is abandoned; memory that runs out goes on to
// the tool's guard, which names the frame's file.
bool DrawUndrawnView(QRenderView& view) {
    if (view.isFrameValid) return true;
    try {
        view.RedrawAll(false);
        return true;
    } catch (const QAbortException&) {
        std::fprintf(stderr, "modeller-run: the frame could not be drawn: it was abandoned\n");
    } catch (const UserAbortRender&) {
        std::fprintf(stderr, "modeller-run: the frame could not be drawn: it was abandoned\n");
    }
    return false;
}

// A gizmo file is seen as the player shows it: the camera aimed at the scene as the player
// aims it, the parts the player leaves undrawn (a flipper's far pose, invisible parts) hidden
// from the view (the document keeps them), and the view drawn again so that the script's
// pointer meets what the picture shows. False, with the reason told, when the camera cannot
// be aimed or the view not drawn.
bool ShowAsGizmo(Session& session, const std::string& path) {
    SceneGeometry* geometry = session.document.Geometry();
    if (geometry == nullptr) return true;
    HideUndrawnGizmoParts(session.document, *geometry);
    if (!AimGizmoCamera(session.view, *geometry)) {
        std::fprintf(stderr, "modeller-run: %s: %s\n", MessagePath(path).c_str(),
                     GizmoCameraPositionIsFinite(session.view)
                         ? "the camera stands at the centre of the scene"
                         : "the camera's position is not a finite number");
        return false;
    }
    // The view keeps its size: the gizmo is fitted into it, seen whole. A gizmo that cannot
    // be fitted (a part without end, nothing drawn) keeps the player's scale.
    FitGizmoCamera(session.view, *geometry, session.view.FrameWidth(), session.view.FrameHeight());
    session.view.isFrameValid = false;
    return DrawUndrawnView(session.view);
}

int Run(const Options& options, std::string& fileAtHand) {
    // The operation log's folder is made first: a run without it would report no log at all.
    const private_folder::PrivateFolder logFolder("operations.log");
    if (!logFolder.Failure().empty()) {
        std::fprintf(stderr,
                     "modeller-run: cannot make a folder for the operation log in the temporary "
                     "folder (%s: %s)\n",
                     MessagePath(logFolder.FailedFolder()).c_str(), logFolder.Failure().c_str());
        return ScriptNotParsed;
    }
    fileAtHand = options.script;
    std::string text;
    {
        FileBytes file;
        if (file.Read(options.script, MaxScriptBytes) != FileOpenError::None) {
            std::fprintf(stderr, "modeller-run: cannot read the script (%s: %s)\n",
                         MessagePath(options.script).c_str(), file.ErrorText().c_str());
            return ScriptNotParsed;
        }
        text = file.TakeText();
    }

    Session session(options.width, options.height);
    if (!options.scene.empty()) {
        fileAtHand = options.scene;
        if (!SendFileCommand(session, EventLoadFile, options.scene)) return ScriptNotParsed;
        // The scene is drawn; a texture whose picture could not be read leaves its parts plain.
        for (const std::string& notice : MouseActionOf(session.document)->loadNotices) {
            std::fprintf(stderr, "modeller-run: %s\n", notice.c_str());
        }
        if (GetFileExtension(options.scene) == "kvp" && !ShowAsGizmo(session, options.scene)) {
            return ScriptNotParsed;
        }
        fileAtHand = options.script;
    }

    std::string error;
    const std::optional<ModellerScript> script =
        ParseModellerScript(std::move(text), session.document, session.view, error);
    if (!script) {
        std::fprintf(stderr, "modeller-run: %s: %s\n", MessagePath(options.script).c_str(),
                     error.c_str());
        return ScriptNotParsed;
    }

    const auto warn = [&](const std::string& notice) {
        FlushStandardOutput();
        std::fprintf(stderr, "modeller-run: %s: %s\n", MessagePath(options.script).c_str(),
                     notice.c_str());
    };
    // A line that cannot be printed ends the run at its event: the runner ends a run at an
    // event's exception, and the tool then tells the output's failure alone.
    const auto print = [](const std::string& line) {
        WriteStandardOutput(line + "\n");
        if (StandardOutputFailed()) throw std::runtime_error("the standard output failed");
    };
    const int status =
        RunModellerScript(*script, session.view, print, logFolder.File(), error, warn);
    if (!FlushStandardOutput().empty()) return ScriptNotParsed;
    // A texture whose picture the texture budget refused is drawn all the same, and light maps
    // the light-map budget cut are cast coarser; both are told.
    const auto tellBudgetRefusals = [&] {
        for (const std::string& notice : TakeTextureBudgetNotices(session.document)) {
            std::fprintf(stderr, "modeller-run: %s\n", notice.c_str());
        }
        if (const std::optional<std::string> notice = TakeLightMapBudgetNotice(session.view)) {
            std::fprintf(stderr, "modeller-run: %s\n", notice->c_str());
        }
    };
    tellBudgetRefusals();
    if (status != ScriptSucceeded) {
        std::fprintf(stderr, "modeller-run: %s: %s\n", MessagePath(options.script).c_str(),
                     error.c_str());
        // Memory that ran out in an event ends the tool as it does anywhere else.
        return status == ScriptOutOfMemory ? OutOfMemoryStatus : status;
    }

    // Saved as the save command saves, which first ends the drawing out of a pending object.
    fileAtHand = options.save;
    if (!options.save.empty() && !SendFileCommand(session, EventSaveAsFile, options.save)) {
        return ScriptNotParsed;
    }
    fileAtHand = options.frame;
    if (!options.frame.empty()) {
        if (!DrawUndrawnView(session.view)) return ScriptEventThrew;
        if (const std::string failure = SaveScriptFrame(session.view, options.frame);
            !failure.empty()) {
            std::fprintf(stderr, "modeller-run: %s\n", failure.c_str());
            return ScriptNotParsed;
        }
        if (const std::string notice = BlankFrameNotice(session.view, options.frame);
            !notice.empty()) {
            std::fprintf(stderr, "modeller-run: %s\n", notice.c_str());
        }
        tellBudgetRefusals();
    }
    return ScriptSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("modeller-run", std::string(Usage) + HelpText);
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) return RefuseUsage(Usage);
    InitProcess();
    InitModeller();
    std::string fileAtHand;
    const int status =
        RunWithinMemory("modeller-run", fileAtHand, [&] { return Run(*options, fileAtHand); });
    ShutdownProcess();
    return FinishStandardOutput("modeller-run", status);
}
