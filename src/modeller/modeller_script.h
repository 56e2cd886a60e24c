#pragma once

// Modeller scripts: a text of events and driver steps, one a line, that drives a document's
// mouse action without a window (the modeller-run tool, tests). The whole text is parsed
// before anything runs, so a script with a fault changes and writes nothing. A parsed script
// keeps its text and where each line that runs lies in it; a line becomes its step (with its
// event) only when it runs, so a script of a million lines costs its text and a few bytes a
// line, not an event's state per line.
//
// A line is a verb and its fields, name=value, separated by blanks; a value with blanks is
// written in double quotes (\" and \\ inside). Blank lines and lines starting with # are
// skipped. Verbs:
//   - a command by its dispatcher name (KVLoadKVFile) or an event type by number (77);
//   - a mouse event: press (1), release (2), move (5), drag (6), wheel (10), click (14);
//   - tool ID: the tool becomes current (ToolState::SelectTool);
//   - options: sets the tool options directly, each by its name (moveMask=3 selectMode=2
//     fixedDepth=12.5 ...; see ToolOptions);
//   - undo, redo: the document's undo walk;
//   - copy: the selected objects become the clipboard (CopySelection), which every later
//     event carries (the paste commands KVPasteGeom, KVPasteGeomCreateGroup and
//     KVPasteGeomIntoGroup read it); before the first copy events carry none;
//   - frame PATH: saves the view's picture as it stands (TIFF, JPEG or BMP by extension);
//   - expect: checks the last event's result, reply (code) and text (the start of the reply
//     text), and the document: modified, undo (the name of the step an undo would undo, ""
//     for none), path, version, and how many objects, lights, groups, textures, bots and
//     pending objects it holds.
// Event fields: path (a payload whose text is the file path), payload (a payload record with
// that text), text, switch, index, number, colour (RRGGBB in hex), ids (objects, comma
// separated, by their index in the collection as the selection counts them), final, history,
// x, y, mods, view (main or secondary), wheel, dolly, similar (the paint tool's similarity
// mode), drop and dropgroup (the file and the group name a drop hands the drop tools), near,
// far and sky (the fog's depths and the sky value of the commands that carry view settings),
// width, height and mode (of the render a path names), shadow, shadow2 and brightness (a
// light's shadow record, with colour),
// and the event's model object: object
// (by index), light (an index), group, bot or texture (a name or an index). Model objects
// are looked up in the document as it stands before the script runs, and again when their
// event runs.

#include "modeller/kv_event.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QDocumentBase;
class QRenderView;

// Exit codes of a script run: success, a script that does not parse (nothing ran), an expect
// that failed, a step that could not be carried out (an exception escaped its event, a frame
// could not be saved, or a model object it names is gone by the time it runs), memory that ran
// out in a step (the message is "line N: not enough memory (reason)").
inline constexpr int ScriptSucceeded = 0;
inline constexpr int ScriptNotParsed = 1;
inline constexpr int ScriptExpectFailed = 2;
inline constexpr int ScriptEventThrew = 3;
inline constexpr int ScriptOutOfMemory = 4;

// A model object an event names: its kind and its name or index (id for objects).
struct ScriptReference {
    enum class Kind { Object, Light, Group, Bot, Texture };
    Kind kind = Kind::Object;
    std::string name;  // empty: by index
    std::int32_t index = 0;
};

// What an expect line checks; fields it does not name are not checked.
struct ScriptExpectation {
    std::optional<std::int32_t> result;
    std::optional<std::int32_t> reply;
    std::optional<std::string> text;
    std::optional<std::int32_t> modified;
    std::optional<std::string> undo;
    std::optional<std::string> path;
    std::optional<std::int32_t> version;
    std::optional<std::int32_t> objects;
    std::optional<std::int32_t> lights;
    std::optional<std::int32_t> groups;
    std::optional<std::int32_t> textures;
    std::optional<std::int32_t> bots;
    std::optional<std::int32_t> pending;
};

// Tool options a script sets, by the option's name (SetToolOption), in the order written.
struct ScriptOptions {
    std::vector<std::pair<std::string, double>> values;
};

// Values the view and light commands take from an event line: fog near and far and the sky
// value over the view's own settings (the commands that carry view settings start from the
// view's when the event runs); the render's size and output mode (KVRenderImage, with its path);
// the current light's shadow record (KVSetLightShadowParms, with colour).
struct ScriptViewFields {
    std::optional<double> fogNear;
    std::optional<double> fogFar;
    std::optional<double> sky;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::optional<std::int32_t> mode;
    std::optional<double> shadow;
    std::optional<double> secondShadow;
    std::optional<double> brightness;
};

// One line of a script as it runs: what the line says, with the event it hands over.
struct ScriptStep {
    enum class Kind { Event, Tool, Options, Undo, Redo, Copy, Frame, Expect };
    Kind kind = Kind::Event;
    std::int32_t line = 0;
    std::string verb;  // the command's name or the mouse verb as written
    KVEvent event;     // Event: the event as parsed, without its view and model object
    bool isSecondaryView = false;
    std::optional<ScriptReference> reference;
    ScriptViewFields viewFields;  // Event
    std::int32_t tool = 0;        // Tool
    ScriptOptions options;        // Options
    std::string path;             // Frame
    ScriptExpectation expect;
};

// Where a line that runs lies in its script's text (24 bytes).
struct ScriptLineSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::int32_t line = 0;  // counted from 1
};

struct ModellerScript {
    std::string text;
    std::vector<ScriptLineSpan> lines;  // blank lines and comments left out
};

// Parses text against document (whose model objects the events name). Returns the script,
// which keeps the text, or nothing with error set to "line N: " and the reason: an unknown verb
// or field, a value that is no number or not finite, a model object the document does not
// hold. Throws std::bad_alloc.
std::optional<ModellerScript> ParseModellerScript(std::string text, const QDocumentBase& document,
                                                  const QRenderView& view, std::string& error);

// The step of the script's line at index (in lines), made from its text, without the check of
// the model objects it names. Throws std::bad_alloc, or std::invalid_argument with the reason
// for a line that does not parse (never for the lines of a script ParseModellerScript
// returned).
ScriptStep ModellerScriptStep(const ModellerScript& script, std::size_t index);

// Runs script on the mouse action of view's document (the view must be the document's
// sized render view). Every event is handed to QKVAction::HandleEvent from view, or from its
// secondary view, and reported to emit as one line of JSON: line, type, name, result, reply
// code and text, the document's broadcasts (message and argument), what the command wrote
// to the operation log and, for KVSpeedTest, the seconds its redraws took. With logPath set, the
// operation log is written there while the script runs and switched off afterwards; a log that
// cannot be made there runs nothing and gives ScriptNotParsed, message "cannot make the operation
// log (PATH: reason)"; an event whose lines cannot all be put in the log (a full disk) ends the
// run before its line is reported, with ScriptNotParsed and "the operation log cannot be
// written (PATH: reason)". Returns one of the exit codes above; message then tells the line and
// why.
// A frame line that saves a picture showing nothing of the document tells warn so
// (BlankFrameNotice), with its line, and the run goes on.
int RunModellerScript(const ModellerScript& script, QRenderView& view,
                      const std::function<void(const std::string&)>& emit,
                      const std::string& logPath, std::string& message,
                      const std::function<void(const std::string&)>& warn = {});

// Saves view's picture as it stands (TIFF, JPEG or BMP by the file's extension) through a
// temporary file. Returns the failure's text; empty on success.
std::string SaveScriptFrame(const QRenderView& view, const std::string& path);

// What to tell of the view's picture saved at path when nothing of the document is drawn in
// it (every pixel is the background, which the picture keeps clear: the camera sees none of
// the parts, or there are none); empty when something is drawn.
std::string BlankFrameNotice(const QRenderView& view, const std::string& path);
