// The event entry and the command dispatcher: which events force a pending refresh, end a
// pending drag and reach which receiver, what the dispatcher logs and answers.

#include "core/operation_log.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/bot_commands.h"
#include "modeller/command_table.h"
#include "modeller/object_commands.h"
#include "modeller/texture_commands.h"
#include "shown_lights.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using modeller_test::ModellerScene;

// A scene with one object, rendered, then the object moved without a new render: the
// picture is stale until the view is drawn again in full.
struct StaleScene : ModellerScene {
    StaleScene() {
        object = document.Objects()->AddDefaultShape(1);
        view.RedrawAll(false);
        object->SetPosition(Vec3{1.5, 0.5, 0.0});
        stale = pixels;
    }
    // The picture a full render of the present scene gives.
    std::vector<std::uint32_t> FreshFrame() {
        view.RedrawAll(false);
        return pixels;
    }
    QMorvanObject* object = nullptr;
    std::vector<std::uint32_t> stale;
};

// With a refresh pending, a press of a tool above 100 and every command from 51 to 200 but
// the tool change (52) draw the view in full first and clear the mark; 52, commands below 51
// and presses of the view tools leave the picture and the mark alone.
TEST(QKVAction, APendingRefreshIsDrawnBeforeCommandsAndPressesOfTheObjectTools) {
    struct Case {
        std::int32_t type;
        std::int32_t tool;
        bool isForced;
    };
    const Case cases[] = {{51, 103, true},  {52, 103, false}, {53, 103, true},  {88, 103, true},
                          {157, 103, true}, {200, 103, true}, {31, 103, false}, {1, 103, true},
                          {1, 2, false},    {2, 103, false},  {1, 105, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " tool " << c.tool);
        StaleScene scene;
        ASSERT_NE(scene.stale, scene.FreshFrame());
        scene.pixels = scene.stale;
        scene.Action().tools.SelectTool(c.tool);
        scene.view.refreshPending = 1;
        KVEvent event;
        event.type = c.type;
        scene.Send(event);
        const std::vector<std::uint32_t> shown = scene.pixels;
        EXPECT_EQ(scene.view.refreshPending, c.isForced ? 0 : 1);
        if (c.isForced) {
            EXPECT_TRUE(shown == scene.FreshFrame());
        } else {
            EXPECT_TRUE(shown == scene.stale);
        }
    }
}

TEST(QKVAction, ProgressStagesLeaveARefreshPending) {
    ModellerScene scene;
    for (const auto& [stage, pending] : {std::pair{64, 0}, std::pair{128, 1}, std::pair{256, 2}}) {
        scene.view.refreshPending = 0;
        scene.view.ReportProgress(1, 0, 10, stage);
        EXPECT_EQ(scene.view.refreshPending, pending) << stage;
    }
}

// Every command from 51 to 200 ends the drawing out of a pending object: the object leaves
// the collection and the action. Commands below 51 keep it, and so do the bot drawing tool's
// own events; the other tools' events end it.
TEST(QKVAction, CommandsFrom51AndToolEventsEndAPendingDrag) {
    ModellerScene scene;
    QKVAction& action = scene.Action();
    QMorvanObjects& objects = *scene.document.Objects();
    objects.AddDefaultShape(1);
    const auto sendWithPending = [&](std::int32_t type, std::int32_t tool) {
        action.tools.SelectTool(tool);
        QMorvanObject* drawn =
            action.pending != nullptr ? action.DraggedObject() : objects.AddDefaultShape(3);
        action.pending = drawn;
        QReferenceObject::AddReference(drawn, &action, 0);
        KVEvent event;
        event.type = type;
        scene.Send(event);
        return action.pending == nullptr;
    };
    for (std::int32_t type = 51; type <= 200; ++type) {
        // What KVSelectAll selects must not reach KVDeleteSelected.
        objects.ClearSelection();
        EXPECT_TRUE(sendWithPending(type, 103)) << type;
        // The resets empty the document: the object that stays goes with the rest.
        const bool isReset =
            type == EventClearScreen || type == EventNewFile || type == EventFlushFile;
        EXPECT_EQ(objects.Count(), isReset ? 0 : 1) << type;
        if (isReset) objects.AddDefaultShape(1);
    }
    EXPECT_FALSE(sendWithPending(31, 103));
    EXPECT_FALSE(sendWithPending(50, 103));
    EXPECT_FALSE(sendWithPending(2, 203));
    EXPECT_EQ(objects.Count(), 2);
    EXPECT_TRUE(sendWithPending(2, 102));
    EXPECT_EQ(objects.Count(), 1);
}

// A transform tool's press with nothing selected in either document answers 3 without an
// error; the selection tool's press goes to the tool handler.
TEST(QKVAction, TransformToolsWithNothingSelectedAnswerThree) {
    for (const std::int32_t tool : {102, 103, 104, 105}) {
        SCOPED_TRACE(tool);
        ModellerScene scene;
        scene.Action().tools.SelectTool(tool);
        KVEvent press;
        press.type = EventButtonDown;
        EXPECT_EQ(scene.Send(press), tool == 105 ? 0 : EventNothingSelected);
        EXPECT_TRUE(press.replyText.empty());
        EXPECT_EQ(scene.Action().tools.CurrentTool(), tool);
    }
}

// The transform tools' presses go to the secondary view's document first. When something
// is selected there (a handle), the main document sees the press at no position, except with
// the scale tool; with nothing selected there the secondary view's dirty rectangle is cleared
// and, with nothing selected in the main document either, the answer is 3.
TEST(QKVAction, PressesOfTheTransformToolsGoToTheSecondaryDocumentFirst) {
    struct Case {
        std::int32_t tool;
        bool isHandleSelected;
        bool isPositionKept;
        bool isDirtyCleared;
        std::int32_t result;
    };
    const Case cases[] = {
        {102, true, false, false, 0}, {103, true, false, false, 0}, {104, true, true, false, 0},
        {105, true, false, false, 0}, {102, false, true, true, 3},  {103, false, true, true, 3},
        {104, false, true, true, 3},  {105, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.isHandleSelected);
        // A light shown in the view, its ball seen at pixel (140, 60); the press is there
        // when the handle is selected (the click under the selection tool keeps it so), else
        // away from it.
        ModellerScene scene(160, 120);
        modeller_test::ShowLightHandles(scene, {{Vec3{0.6, 0.0, 0.0}, true}});
        QRenderView* secondary = scene.view.OverlayView();
        ASSERT_NE(secondary, nullptr);
        if (c.isHandleSelected) scene.view.OverlayDocument()->Objects()->At(0)->SetSelected(true);
        secondary->dirtyRect = FrameRect{1, 2, 30, 40};
        scene.Action().tools.SelectTool(c.tool);
        const std::int32_t x = c.isHandleSelected ? 140 : 12;
        const std::int32_t y = c.isHandleSelected ? 60 : 7;
        KVEvent press;
        press.type = EventButtonDown;
        press.mouseX = x;
        press.mouseY = y;
        EXPECT_EQ(scene.Send(press), c.result);
        EXPECT_EQ(press.type, EventButtonDown);
        EXPECT_EQ(press.mouseX, c.isPositionKept ? x : EventNoPosition);
        EXPECT_EQ(press.mouseY, c.isPositionKept ? y : EventNoPosition);
        EXPECT_EQ(secondary->dirtyRect.IsEmpty(), c.isDirtyCleared);
        EXPECT_EQ(scene.Action().tools.CurrentTool(), c.tool);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Types without a command log their number and answer 0; a command logs its name, but 77,
// which has none, logs its number. A command this build does not carry out fails visibly.
TEST(QKVAction, TheDispatcherLogsEveryCommand) {
    ModellerScene scene;
    TempFolder folder;
    const std::string logPath = (folder.Path() / "operations.log").string();
    OperationLogSetPath(logPath);
    const std::uint8_t loggingOn = 1;
    OperationLogSetSwitch(&loggingOn);

    std::ostringstream expected;
    std::vector<std::int32_t> plainTypes{31, 88};
    for (std::int32_t type = 158; type <= 200; ++type) plainTypes.push_back(type);
    for (const std::int32_t type : plainTypes) {
        KVEvent event;
        event.type = type;
        EXPECT_EQ(scene.Send(event), 0) << type;
        EXPECT_EQ(event.replyCode, 0) << type;
        expected << "CommandEvent: theEvent.type=" << type << "\n";
    }
    KVEvent replace;
    replace.type = EventReplacePending;
    scene.Send(replace);
    expected << "CommandEvent: theEvent.type=77\n";
    KVEvent key;
    key.type = EventKeyDown;
    EXPECT_EQ(scene.Send(key), 0);
    expected << "CommandEvent: theEvent.type=KVKeyDown\n";

    OperationLogSetSwitch(nullptr);
    OperationLogSetPath("");
    EXPECT_EQ(ReadFile(logPath), expected.str());
}

// Every row of the table: the key and reset commands run, the rows without a command answer 0
// with no reply, the file commands refuse an event without their argument, the texture
// commands run (with no current texture most do nothing), and so does every other command: each
// row with a name has its handler.
TEST(QKVAction, TheCommandTableNamesEveryCommand) {
    ModellerScene scene;
    std::int32_t namedCount = 0;
    std::int32_t commandCount = 0;
    for (std::int32_t type = FirstTableCommand; type <= LastTableCommand; ++type) {
        SCOPED_TRACE(type);
        const std::string name(CommandName(type));
        if (!name.empty()) ++namedCount;
        if (HasCommand(type)) ++commandCount;
        KVEvent event;
        event.type = type;
        const std::int32_t result = scene.Send(event);
        if (type == EventKeyDown || type == EventKeyUp || !HasCommand(type) ||
            type == EventClearScreen || type == EventNewFile || type == EventFlushFile) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(event.replyCode, 0);
            continue;
        }
        // The view, camera, fog, sky, render, light and shadow commands run on the event's
        // defaults (some then refuse their arguments); none is left unbuilt.
        if ((type >= 59 && type <= 75) || type == 52 || type == 54 || type == 55 || type == 94 ||
            type == 101 || type == 107 || (type >= 110 && type <= 112) ||
            (type >= 125 && type <= 128) || type == 137 || type == 141 ||
            (type >= 150 && type <= 152)) {
            EXPECT_NE(event.replyCode, ReplyCommandNotBuilt);
            continue;
        }
        // The file commands without their file path or shape kind.
        if (type == EventLoadFile || type == EventSaveAsFile || type == EventUpdateTemplate ||
            type == EventReplacePending || type == EventLoadLegacyBot) {
            EXPECT_EQ(result, CommandFailed);
            EXPECT_EQ(event.replyCode, ReplyBadArgument);
            continue;
        }
        // The texture, selection, object, group and bot commands run too.
        EXPECT_NE(CommandHandlerOf(type), nullptr);
        EXPECT_NE(event.replyCode, ReplyCommandNotBuilt);
    }
    EXPECT_EQ(commandCount, 105);
    EXPECT_EQ(namedCount, 104);
    EXPECT_EQ(CommandName(53), "KVLoadKVFile");
    EXPECT_EQ(CommandName(102), "KVSelectToad");
    EXPECT_EQ(CommandName(157), "KVZeroObjsLocation");
    for (const std::int32_t type : {31, 34, 51, 57, 58, 88, 158}) {
        EXPECT_FALSE(HasCommand(type)) << type;
    }
}

// A command clears the dirty rectangle of the main view's secondary view first.
TEST(QKVAction, ACommandClearsTheSecondaryViewsDirtyRectangle) {
    ModellerScene scene;
    scene.view.CreateSecondaryScene(true);
    QRenderView* secondary = scene.view.OverlayView();
    ASSERT_NE(secondary, nullptr);
    secondary->dirtyRect = FrameRect{1, 2, 30, 40};
    KVEvent event;
    event.type = 88;
    scene.Send(event);
    EXPECT_EQ(secondary->dirtyRect, FrameRect{});
}

// Copies of an event own clones of its payloads and gradient bytes: freeing a thousand
// copies and the original frees each record once (checked under the sanitizers).
TEST(KVEvent, CopiesOwnTheirPayloads) {
    KVEvent event;
    event.type = 53;
    event.text = "text";
    event.payloads.push_back(std::make_unique<EventPayload>("scene.kvr"));
    event.payloads.push_back(std::make_unique<QReferenceObject>());
    event.gradientBytes = PrivateAllocBlock<std::uint8_t>(3);
    event.gradientBytes.get()[1] = 7;
    event.gradientByteCount = 3;
    event.ids.Insert(4);
    event.drop = EventDropRecord{"parts.kvr", "Group", nullptr};

    std::vector<KVEvent> copies;
    for (int i = 0; i < 1000; ++i) copies.push_back(event.Copy());
    for (const KVEvent& copy : copies) {
        ASSERT_EQ(copy.payloads.size(), 2u);
        EXPECT_NE(copy.payloads[0].get(), event.payloads[0].get());
        const auto* payload = dynamic_cast<const EventPayload*>(copy.payloads[0].get());
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(payload->text, "scene.kvr");
        EXPECT_NE(copy.gradientBytes.get(), event.gradientBytes.get());
        EXPECT_EQ(copy.gradientBytes.get()[1], 7);
        EXPECT_EQ(copy.type, 53);
        EXPECT_TRUE(copy.ids.Contains(4));
        ASSERT_TRUE(copy.drop.has_value());
        EXPECT_EQ(copy.drop->groupName, "Group");
    }
    copies.clear();
    EXPECT_EQ(dynamic_cast<const EventPayload&>(*event.payloads[0]).text, "scene.kvr");
}

}  // namespace
