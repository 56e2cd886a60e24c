// Modeller scripts: a script with a fault is refused whole with its line and reason; a script
// that parses runs its events through the event entry and reports each one.

#include "modeller/modeller_script.h"

#include "core/private_heap.h"
#include "heap_bytes.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_morvan_objects.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using modeller_test::ModellerScene;

// A scene with one object (index 0) and a group "Parts", ready for scripts.
struct ScriptScene : ModellerScene {
    ScriptScene() {
        document.Objects()->AddDefaultShape(1);
        document.Groups()->AddGroup(std::make_unique<QGroup>("Parts"), true);
    }

    std::optional<ModellerScript> Parse(std::string_view text) {
        error.clear();
        return ParseModellerScript(std::string(text), document, view, error);
    }

    int Run(std::string_view text) {
        lines.clear();
        std::optional<ModellerScript> script = Parse(text);
        if (!script) return ScriptNotParsed;
        return RunModellerScript(
            *script, view, [this](const std::string& line) { lines.push_back(line); },
            (folder.Path() / "operations.log").string(), error);
    }

    TempFolder folder;
    std::string error;
    std::vector<std::string> lines;
};

// Each fault names its line and its reason, and nothing of the script is kept.
TEST(ModellerScript, AFaultyScriptIsRefusedWithItsLineAndReason) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"KVNoSuchCommand", "line 3: unknown event \"KVNoSuchCommand\""},
        {"KVClearScreen colour=ff0000 shade=1", "line 3: unknown field \"shade\""},
        {"KVSetLightBrightness number=inf", "line 3: number: inf is not a finite number"},
        {"KVSetLightBrightness number=nan", "line 3: number: nan is not a finite number"},
        {"KVSetLightBrightness number=1e999", "line 3: number: \"1e999\" is not a number"},
        {"KVSetLightBrightness number=two", "line 3: number: \"two\" is not a number"},
        {"KVClearScreen final=2", "line 3: final: 2 is outside 0..1"},
        {"press x=1.5", "line 3: x: \"1.5\" is not a whole number"},
        {"KVSelectLight light=7", "line 3: there is no light 7"},
        {"KVMakeCurrentGroup group=Wheels", "line 3: there is no group \"Wheels\""},
        {"KVMakeCurrentGroup group=5", "line 3: there is no group 5"},
        {"KVSelectToad bot=Spinner", "line 3: there is no bot \"Spinner\""},
        {"KVAssignTextureToSelected texture=0", "line 3: there is no texture 0"},
        {"KVSetObjColor object=9", "line 3: there is no object 9"},
        {"KVSelectAll ids=0,9", "line 3: ids: there is no object 9"},
        {"KVLoadKVFile path=\"a b.kvr", "line 3: a quote is not closed"},
        {"KVLoadKVFile view=left", "line 3: view: \"left\" is neither main nor secondary"},
        {"expect colour=1", "line 3: unknown field \"colour\""},
        {"tool", "line 3: tool takes 1 argument"},
        {"frame", "line 3: frame takes 1 argument"},
        {"undo now", "line 3: undo takes 0 arguments"},
        {"copy all", "line 3: copy takes 0 arguments"},
        {"copy ids=0", "line 3: copy takes no fields"},
        {"options axes=1", "line 3: unknown tool option \"axes\""},
        {"options moveMask=1.5",
         "line 3: moveMask: must be a whole number from -2147483648 to 2147483647"},
        {"options selectFlag=256", "line 3: selectFlag: must be a whole number from 0 to 255"},
        {"options fixedDepth=1e300", "line 3: fixedDepth: out of range"},
        // Words of the script are quoted with terminal controls as visible escapes.
        {"\x1b]0;owned\x07\x1b[2J", "line 3: unknown event \"\\x1b]0;owned\\x07\\x1b[2J\""},
        {"press x=\x1b[2J", "line 3: x: \"\\x1b[2J\" is not a whole number"},
        {"KVClearScreen \x9b"
         "2J=1",
         "line 3: unknown field \"\\x9b2J\""},
        {"KVMakeCurrentGroup group=\x1b[31mred", "line 3: there is no group \"\\x1b[31mred\""},
        {"options \x07=1", "line 3: unknown tool option \"\\x07\""},
        {"tool\x1b 1", "line 3: unknown event \"tool\\x1b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScriptScene scene;
        const std::string text =
            "KVSaveAsKVFile path=early.kvr\n# a comment\n" + std::string(c.line) + "\nKVNewFile\n";
        EXPECT_EQ(scene.Run(text), ScriptNotParsed);
        EXPECT_EQ(scene.error, c.error);
        EXPECT_TRUE(scene.lines.empty());
        EXPECT_EQ(scene.document.Objects()->Count(), 1);
    }
}

// A word as long as the script is quoted cut, with its length: the message stays small.
TEST(ModellerScript, ALongWordIsCutInItsMessage) {
    const std::string verb(4 << 20, 'w');
    const std::string value(4 << 20, '7');
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {verb, "line 1: unknown event \"" + std::string(64, 'w') + "... (4,194,304 bytes)\""},
        {"KVClearScreen final=" + value, "line 1: final: \"" + std::string(64, '7') +
                                             "... (4,194,304 bytes)\" is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.substr(0, 40));
        ScriptScene scene;
        EXPECT_EQ(scene.Run(c.line + "\n"), ScriptNotParsed);
        EXPECT_EQ(scene.error, c.error);
    }
}

// A script that parses runs every event through the event entry and reports each with its
// result, reply, the document's broadcasts and its log line; the names it uses resolve.
TEST(ModellerScript, EventsRunAndReportThemselves) {
    ScriptScene scene;
    const std::string saved = (scene.folder.Path() / "saved.kvr").string();
    const int status = scene.Run(
        "KVMakeCurrentGroup group=Parts\n"
        "KVSaveAsKVFile path=\"" +
        saved +
        "\"\n"
        "expect result=0 modified=0 path=\"" +
        saved +
        "\"\n"
        "77 index=2 final=0 ids=0\n"
        "expect result=0 pending=1 modified=1 objects=2\n"
        "press x=3 y=4 mods=0x1 view=secondary\n"
        "tool 104\n"
        "options viewSnapDegrees=2.5 panPlane=5 selectMode=7 fixedDepth=0.5\n"
        "KVClearScreen\n"
        "expect objects=0 groups=2 undo=\"\"\n"
        "133\n");
    EXPECT_EQ(status, ScriptSucceeded) << scene.error;
    ASSERT_EQ(scene.lines.size(), 6u);
    EXPECT_EQ(scene.lines[0],
              "{\"line\":1,\"type\":96,\"name\":\"KVMakeCurrentGroup\",\"result\":0,\"reply\":{"
              "\"code\":0,\"text\":\"\"},\"broadcasts\":[[7,5]],\"log\":\"CommandEvent: "
              "theEvent.type=KVMakeCurrentGroup\"}");
    EXPECT_EQ(scene.lines[2].rfind("{\"line\":4,\"type\":77,\"name\":\"77\",\"result\":0,", 0), 0u);
    EXPECT_NE(scene.lines[2].find("\"broadcasts\":[[7,4]]"), std::string::npos);
    // The move tool's press first selects what lies under the pointer, as the selection
    // tool would (the selection changes: 7, 2), and finds it selected; then its drag starts
    // drawing (the render's progress, 7, 17).
    EXPECT_EQ(scene.lines[3].rfind("{\"line\":6,\"type\":1,\"name\":\"press\",\"result\":0,", 0),
              0u);
    EXPECT_NE(scene.lines[3].find("[7,2],[7,4],[7,1],[7,17]"), std::string::npos) << scene.lines[3];
    EXPECT_NE(scene.lines[3].find("\"log\":\"\"}"), std::string::npos);
    EXPECT_NE(scene.lines[4].find("\"broadcasts\":[[7,13],"), std::string::npos);
    // A command given by its number is reported by its name.
    EXPECT_NE(scene.lines[5].find("\"type\":133,\"name\":\"KVFlushFile\""), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(saved));
    QKVAction& action = scene.Action();
    EXPECT_EQ(action.tools.PrimaryTool(), 104);
    EXPECT_EQ(action.options.viewSnapDegrees, 2.5);
    EXPECT_EQ(action.options.panPlane, 5);
    EXPECT_EQ(action.options.selectMode, 7);
    EXPECT_EQ(action.options.fixedDepth, 0.5f);
}

// An expect that fails stops the run with exit 2 and what it found; an event that throws
// stops it with exit 3 and its line.
TEST(ModellerScript, FailuresStopTheRun) {
    {
        ScriptScene scene;
        EXPECT_EQ(scene.Run("KVFlushFile\nexpect modified=0 version=200 objects=0\nKVNewFile\n"),
                  ScriptExpectFailed);
        EXPECT_EQ(scene.error, "line 2: expected modified 0, got 1; version 200, got 210");
        EXPECT_EQ(scene.lines.size(), 1u);
    }
    {
        ScriptScene scene;
        EXPECT_EQ(scene.Run("expect reply=0 text=\"\"\nKVNewFile\nexpect text=Cannot\n"),
                  ScriptExpectFailed);
        EXPECT_EQ(scene.error, "line 3: expected text \"Cannot\", got \"\"");
    }
    {
        ScriptScene scene;
        std::optional<ModellerScript> script = scene.Parse("KVNewFile\nKVFlushFile\n");
        ASSERT_TRUE(script);
        PrivateHeapRefuseNext(1000);
        const int status = RunModellerScript(
            *script, scene.view, [](const std::string&) {}, "", scene.error);
        PrivateHeapRefuseNext(0);
        // Memory that runs out is told apart from an event that failed, so that a tool ends
        // with its status for memory (1) and the reason.
        EXPECT_EQ(status, ScriptOutOfMemory);
        EXPECT_EQ(scene.error, "line 1: not enough memory (the private heap refused a block)");
    }
}

// Parsing a script of many short lines takes, at its peak, the text twice (the caller's and
// the script's) and its table of lines once: the table is made at its size, not grown a line
// at a time (which held up to twice the lines, and three times while it moved, and a copy at
// the end).
TEST(ModellerScript, AScriptOfShortLinesParsesWithinItsTextAndOneLineTable) {
    ScriptScene scene;
    constexpr std::size_t LineCount = 200000;
    std::string text;
    for (std::size_t i = 0; i < LineCount; ++i)
        text += i % 100 == 0 ? "# a note\n\nundo\n" : "undo\n";
    const std::int64_t before = HeapBytesInUse();
    ResetHeapBytesPeak();
    std::optional<ModellerScript> script = scene.Parse(text);
    const std::int64_t peak = HeapBytesPeak() - before;
    ASSERT_TRUE(script) << scene.error;
    ASSERT_EQ(script->lines.size(), LineCount);
    EXPECT_EQ(script->lines.capacity(), LineCount);
    const auto table = static_cast<std::int64_t>(LineCount * sizeof(ScriptLineSpan));
    EXPECT_LT(peak, 2 * static_cast<std::int64_t>(text.size()) + table + (64 << 10));
}

// A parsed script holds its text and a few bytes a line, not an event's whole state per line
// (an event, with its id set and view settings, takes kilobytes): a script of tens of
// thousands of lines costs little more than its text, and its lines still run as written.
TEST(ModellerScript, ParsedLinesHoldOnlyTheirPlaceInTheText) {
    ScriptScene scene;
    std::string text = "tool 105\n# a comment\n\n";
    constexpr std::size_t EventCount = 30000;
    for (std::size_t i = 0; i < EventCount; ++i) {
        text += i % 2 == 0 ? "press x=1 y=2 mods=0x20000 final=1\n" : "KVFlushFile\n";
    }
    const std::size_t textBytes = text.size();
    const std::int64_t before = HeapBytesInUse();
    std::optional<ModellerScript> script = scene.Parse(text);
    const std::int64_t held = HeapBytesInUse() - before;
    ASSERT_TRUE(script) << scene.error;
    ASSERT_EQ(script->lines.size(), EventCount + 1);
    EXPECT_LT(held, static_cast<std::int64_t>(textBytes + 64 * (EventCount + 1)));

    const ScriptStep press = ModellerScriptStep(*script, 1);
    EXPECT_EQ(press.kind, ScriptStep::Kind::Event);
    EXPECT_EQ(press.line, 4);
    EXPECT_EQ(press.event.mouseY, 2);
    EXPECT_EQ(press.event.modifiers, 0x20000);
    const ScriptStep last = ModellerScriptStep(*script, EventCount);
    EXPECT_EQ(last.verb, "KVFlushFile");
    EXPECT_EQ(last.line, static_cast<std::int32_t>(EventCount + 3));
}

}  // namespace
