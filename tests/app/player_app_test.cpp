#include "app/player_app.h"

#include "app/headless_display.h"
#include "app/player_window.h"
#include "app/score_overlay.h"
#include "app/web_pages.h"
#include "gizmo/gizmo_scene.h"
#include "platform/window_events.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const std::string DemoGizmo = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/demo.kvp";

// Dialogs that remember what they were asked, as a user who clicks nothing.
class RecordingDialogs final : public PlayerDialogs {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::optional<std::string> ChooseGizmoFile(const std::string& folder) override {
        openFolders.push_back(folder);
        return chosen;
    }
    void ShowStartSheet(PlayerApp& app) override {
        ++sheetCount;
        if (onSheet) onSheet(app);
    }
    MenuCommand ShowContextMenu(ScreenPoint, const PlayerApp&) override { return menuChoice; }

    std::vector<std::string> messages;
    std::vector<std::string> openFolders;
    std::optional<std::string> chosen;
    MenuCommand menuChoice = MenuCommand::None;
    int sheetCount = 0;
    std::function<void(PlayerApp&)> onSheet;  // what the user does on the sheet
};

PlayerOptions Named(const std::string& path) {
    PlayerOptions options;
    options.gizmoPath = path;
    options.isGizmoNamed = true;
    return options;
}

// The demo gizmo loaded from the command line on the headless display.
class PlayerAppTest : public testing::Test {
protected:
    void SetUp() override {
        app.InitInstance(Named(DemoGizmo));
        ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
        ASSERT_EQ(app.Scene().active, 1);
    }

    // The overlay's box as frame (a frame the display holds, premultiplied) shows it.
    std::vector<std::uint32_t> OverlayBoxOf(const std::vector<std::uint32_t>& frame) const {
        const std::int32_t width = app.Scene().view->frameSettings.renderWidth;
        const std::int32_t height = app.Scene().view->frameSettings.renderHeight;
        const ScreenRect box = ScoreOverlayBox(MeasureScoreOverlay(), width, height);
        std::vector<std::uint32_t> pixels;
        for (std::int32_t y = box.top; y < box.bottom; ++y) {
            for (std::int32_t x = box.left; x < box.right; ++x) {
                pixels.push_back(frame[static_cast<std::size_t>(y) * width + x]);
            }
        }
        return pixels;
    }

    // The overlay's box as the display should show it with the game's score and its time at
    // elapsed milliseconds.
    std::vector<std::uint32_t> OverlayBoxAt(std::uint32_t elapsed) const {
        const std::int32_t width = app.Scene().view->frameSettings.renderWidth;
        const std::int32_t height = app.Scene().view->frameSettings.renderHeight;
        std::vector<std::uint32_t> straight(static_cast<std::size_t>(width) * height, 0);
        DrawScoreOverlay(straight.data(), width, height, MeasureScoreOverlay(), true,
                         GizmoScore(app.Scene()), elapsed);
        std::vector<std::uint32_t> shown(straight.size());
        PremultiplyPixels(straight.data(), shown.data(), shown.size());
        return OverlayBoxOf(shown);
    }

    // The gizmo's frame as the display shows it whole, premultiplied.
    std::vector<std::uint32_t> WholeFrame() const {
        const GizmoScene& scene = app.Scene();
        std::vector<std::uint32_t> whole(scene.viewBits.size());
        PremultiplyPixels(scene.viewBits.data(), whole.data(), whole.size());
        return whole;
    }

    // A hint's plate in the frame shown: the plate's and the ink's words within the hint's
    // box, the scene whole without.
    void ExpectHintAt(const ScreenRect& hint) const {
        const std::int32_t width = app.Scene().view->frameSettings.renderWidth;
        const std::int32_t height = app.Scene().view->frameSettings.renderHeight;
        const std::vector<std::uint32_t> shown = display.LastFrame();
        const std::vector<std::uint32_t> whole = WholeFrame();
        ASSERT_EQ(shown.size(), whole.size());
        std::int32_t inkCount = 0;
        std::int32_t otherCount = 0;
        std::int32_t changedOutsideCount = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                if (x >= hint.left && x < hint.right && y >= hint.top && y < hint.bottom) {
                    inkCount += shown[i] == 0xFF000000u ? 1 : 0;
                    otherCount += shown[i] != 0xFF000000u && shown[i] != 0xA0A0A0A0u ? 1 : 0;
                } else {
                    changedOutsideCount += shown[i] != whole[i] ? 1 : 0;
                }
            }
        }
        EXPECT_GT(inkCount, 200);
        EXPECT_EQ(otherCount, 0);
        EXPECT_EQ(changedOutsideCount, 0);
    }

    HeadlessDisplay display{""};
    RecordingDialogs dialogs;
    PlayerApp app{display, dialogs, true};
};

TEST_F(PlayerAppTest, DemoGizmoPlaysThreeHundredFramesHeadlessAndScores) {
    EXPECT_EQ(app.Scene().paused, 0);  // named on the command line, it plays at once
    EXPECT_EQ(dialogs.sheetCount, 0);
    EXPECT_TRUE(app.Settings().gameMode);  // the stage asks for a game
    EXPECT_EQ(app.TimerPeriod(), 25);
    EXPECT_TRUE(display.IsWindowShown());

    const std::int32_t shownAtStart = display.FrameCount();
    app.Run(300, {{60, 0}});
    EXPECT_EQ(app.TickCount(), 300);
    EXPECT_EQ(display.FrameCount() - shownAtStart, 300);
    EXPECT_GT(GizmoScore(app.Scene()), 0);
    // The game clock keeps to the motion: 300 steps of 1/30 s are 10 s of play, and the last
    // frame's plate reads "0 : 10".
    EXPECT_EQ(app.Clock().gameElapsed, 10000u);
    EXPECT_EQ(OverlayBoxOf(display.LastFrame()), OverlayBoxAt(10000));
    EXPECT_NE(OverlayBoxOf(display.LastFrame()), OverlayBoxAt(9999));

    // The last frame shows the score overlay's plate in the bottom-left corner,
    // premultiplied.
    const std::int32_t width = app.Scene().view->frameSettings.renderWidth;
    const std::int32_t height = app.Scene().view->frameSettings.renderHeight;
    const std::vector<std::uint32_t> frame = display.LastFrame();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    EXPECT_EQ(frame[static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(MeasureScoreOverlay().box.right - 1)],
              0xA0A0A0A0u);
}

TEST_F(PlayerAppTest, EachTickShowsTheWholeFrameThoughTheWindowLooksOnlyAtTheRowsWritten) {
    // The window compares only the rows the render says it wrote (and the overlay's) with
    // what it showed, so a writer of the view's pixels left out of those rows shows as stale
    // pixels. After every tick the display must hold the view's frame as a whole premultiply
    // of it: while the ball moves, the paddle and the bumper start and stop moving, the score
    // changes, the overlay is hidden and shown again, and a paused gizmo is reset.
    GizmoScene& scene = app.Scene();
    const auto isShownWhole = [&] {
        std::vector<std::uint32_t> whole(scene.viewBits.size());
        PremultiplyPixels(scene.viewBits.data(), whole.data(), whole.size());
        return display.LastFrame() == whole;
    };
    std::int32_t startCount = 0;
    std::int32_t stopCount = 0;
    std::int32_t scoreChangeCount = 0;
    for (std::int32_t tick = 0; tick < 200; ++tick) {
        if (tick == 50 || tick == 53) {
            dialogs.menuChoice = MenuCommand::ShowHideScore;
            app.OnContextMenu({5, 5});
            ASSERT_TRUE(isShownWhole()) << "the overlay switched at tick " << tick;
        }
        if (tick == 120) {
            app.OnKeyDown(0x20);  // Space: pause
            app.OnKeyDown(0x0D);  // Enter: reset, drawn at the next tick
        }
        const std::size_t movingCount = scene.movingPartList.size();
        const std::int32_t score = GizmoScore(scene);
        // The paddle's key, which also resumes the reset game.
        app.Run(1, tick % 30 == 3 || tick == 125 ? std::vector<ScriptedKey>{{0, 0}}
                                                 : std::vector<ScriptedKey>{});
        ASSERT_TRUE(isShownWhole()) << "tick " << tick;
        startCount += scene.movingPartList.size() > movingCount ? 1 : 0;
        stopCount += scene.movingPartList.size() < movingCount ? 1 : 0;
        scoreChangeCount += GizmoScore(scene) != score ? 1 : 0;
    }
    EXPECT_GT(startCount, 2);
    EXPECT_GT(stopCount, 2);
    EXPECT_GT(scoreChangeCount, 1);
}

TEST_F(PlayerAppTest, AGameEndsPausedAtItsTimeOrScoreLimit) {
    app.Settings().timeLimit = 2;
    const std::int32_t shownAtStart = display.FrameCount();
    app.Run(59, {});
    EXPECT_EQ(OverlayBoxOf(display.LastFrame()), OverlayBoxAt(1967));  // "0 : 01"
    app.Run(21, {});
    EXPECT_EQ(app.Scene().paused, 1);
    // The 60th tick, at 2000 ms, is the game's last frame, drawn with the final time "0 : 02";
    // the clock stands still afterwards.
    EXPECT_EQ(display.FrameCount() - shownAtStart, 60);
    EXPECT_EQ(app.Clock().gameElapsed, 2000u);
    EXPECT_EQ(OverlayBoxOf(display.LastFrame()), OverlayBoxAt(2000));
    // A trigger resumes a game past its time for a tick, which ends it again before its frame.
    const std::int32_t shownAtEnd = display.FrameCount();
    app.Run(3, {{0, 0}});
    EXPECT_EQ(app.Scene().paused, 1);
    EXPECT_EQ(display.FrameCount(), shownAtEnd);

    app.RestartGame();
    EXPECT_EQ(app.Scene().paused, 0);
    EXPECT_EQ(GizmoScore(app.Scene()), 0);
    app.Settings().timeLimitOn = false;
    app.Settings().scoreLimitOn = true;
    app.Settings().scoreLimit = 100;
    // The demo's ball rests on the paddle until its key throws it.
    app.Run(200, {{0, 0}});
    EXPECT_EQ(app.Scene().paused, 1);
    EXPECT_EQ(GizmoScore(app.Scene()), 100);
}

TEST(PlayerApp, AFailedLoadSaysWhyAndTheSheetWithNoGizmoQuits) {
    HeadlessDisplay display("");
    RecordingDialogs dialogs;
    PlayerApp app(display, dialogs, true);
    app.InitInstance(PlayerOptions{});  // no gizmo named: the sheet alone
    EXPECT_TRUE(dialogs.messages.empty());
    app.InitInstance(Named(""));  // a lone quote on the command line
    app.InitInstance(Named(std::string(ORBELLE_TEST_DATA_DIR) + "/missing.kvp"));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0], "Cannot load a scene file\nno file was named");
    EXPECT_EQ(dialogs.messages[1], std::string("Cannot load a scene file\n") +
                                       ORBELLE_TEST_DATA_DIR + "/missing.kvp: no such file");
    EXPECT_EQ(dialogs.sheetCount, 3);
    EXPECT_EQ(app.Scene().active, 0);
    EXPECT_TRUE(app.IsQuitting());
    EXPECT_FALSE(display.IsWindowShown());
}

TEST_F(PlayerAppTest, KeysAndMenuCommandsPauseResetAndMute) {
    GizmoScene& scene = app.Scene();

    app.OnKeyDown(0x20);  // Space
    EXPECT_EQ(scene.paused, 1);
    const std::int32_t shownAtStart = display.FrameCount();
    app.Run(3, {});
    EXPECT_EQ(display.FrameCount(), shownAtStart);  // a paused gizmo draws nothing
    app.OnKeyDown(0x0D);  // Enter while paused: reset, shown once, still paused
    EXPECT_EQ(scene.redrawWhilePaused, 1);
    app.Run(1, {});
    EXPECT_EQ(display.FrameCount(), shownAtStart + 1);
    EXPECT_EQ(scene.paused, 1);
    app.OnKeyDown(0x31);  // "1": a trigger resumes the game
    EXPECT_EQ(scene.paused, 0);

    // The context menu pauses while it is up and runs its command afterwards.
    dialogs.menuChoice = MenuCommand::PauseResume;
    app.OnContextMenu({5, 5});
    EXPECT_EQ(scene.paused, 1);
    dialogs.menuChoice = MenuCommand::MuteSound;
    app.OnContextMenu({5, 5});
    EXPECT_TRUE(app.Settings().mute);
    EXPECT_EQ(scene.muted, 1);
    dialogs.menuChoice = MenuCommand::ShowHideScore;
    app.OnContextMenu({5, 5});
    EXPECT_TRUE(app.Settings().gameMode);
    EXPECT_FALSE(app.Settings().showScoreTime);

    // The Prefs page's frame rate and action speed reach the timer and the step.
    app.SetFrameRateAndSpeed(10, 250);
    EXPECT_EQ(app.TimerPeriod(), 92);
    EXPECT_DOUBLE_EQ(scene.stepTime, 0.25);

    // Esc opens the start sheet paused and gives the pause state back.
    scene.paused = 0;
    app.OnKeyDown(0x1B);
    EXPECT_EQ(dialogs.sheetCount, 1);
    EXPECT_EQ(scene.paused, 0);
}

TEST_F(PlayerAppTest, GameInstructionsOpenTheGizmosPageOrSayWhyNot) {
    std::vector<std::string> opened;
    std::string failure;
    app.webOpener = [&](const std::string& address) {
        opened.push_back(address);
        return failure;
    };
    dialogs.menuChoice = MenuCommand::GameInstructions;
    app.OnContextMenu({5, 5});
    ASSERT_EQ(opened.size(), 1u);
    const std::string page = "Orbelle_Playing.html?gizmo=orbelle-demo";
    EXPECT_EQ(opened[0].substr(0, WebSite.size()), WebSite);
    EXPECT_EQ(opened[0].substr(WebSite.size()), page);
    EXPECT_TRUE(dialogs.messages.empty());

    failure = "no opener";
    app.OnContextMenu({5, 5});
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"no opener"});
}

TEST_F(PlayerAppTest, ModalDialogsKeepTheTickGoing) {
    const std::int32_t shownAtStart = display.FrameCount();
    app.TickWhileModal();
    app.TickWhileModal();
    EXPECT_EQ(display.FrameCount(), shownAtStart + 2);
    EXPECT_EQ(app.Clock().gameElapsed, 67u);  // two steps of 1/30 s
    // The window's events go back to the application after each tick.
    EXPECT_EQ(CurrentWindowEventSink(), &app);
}

TEST_F(PlayerAppTest, OpenDialogStartsInTheGizmoFolderOnceAndLeavesTheNewGizmoPaused) {
    dialogs.chosen = DemoGizmo;
    app.OnMenuCommand(MenuCommand::Open);
    app.OnMenuCommand(MenuCommand::Open);
    ASSERT_EQ(dialogs.openFolders.size(), 2u);
    EXPECT_EQ(dialogs.openFolders[0], std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos");
    EXPECT_EQ(dialogs.openFolders[1], "");
    EXPECT_EQ(app.Scene().active, 1);
    EXPECT_EQ(app.Scene().paused, 1);

    // A failed open from the sheet says why; the sheet stays, so nothing else opens.
    dialogs.chosen = std::string(ORBELLE_TEST_DATA_DIR) + "/missing.kvp";
    EXPECT_FALSE(app.OpenGizmoFromSheet());
    EXPECT_EQ(dialogs.sheetCount, 0);
    dialogs.chosen = DemoGizmo;
    EXPECT_TRUE(app.OpenGizmoFromSheet());

    // A failed open from the menu leaves no gizmo, says why and brings up the start sheet,
    // as at start-up; the sheet closed with no gizmo ends the player.
    dialogs.chosen = std::string(ORBELLE_TEST_DATA_DIR) + "/missing.kvp";
    app.OnMenuCommand(MenuCommand::Open);
    EXPECT_EQ(app.Scene().active, 0);
    EXPECT_FALSE(display.IsWindowShown());
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1], std::string("Cannot load a scene file\n") +
                                       ORBELLE_TEST_DATA_DIR + "/missing.kvp: no such file");
    EXPECT_EQ(dialogs.sheetCount, 1);
    EXPECT_TRUE(app.IsQuitting());
}

// A failed Open from the sheet takes the gizmo that was playing: the sheet then closed with no
// gizmo (Escape, its close box) ends the player instead of leaving it with nothing on the
// screen.
TEST_F(PlayerAppTest, TheSheetClosedAfterAFailedOpenFromItEndsThePlayer) {
    const std::string missing = std::string(ORBELLE_TEST_DATA_DIR) + "/missing.kvp";
    dialogs.onSheet = [&](PlayerApp& sheetApp) {
        dialogs.chosen = missing;
        EXPECT_FALSE(sheetApp.OpenGizmoFromSheet());
        EXPECT_EQ(sheetApp.Scene().active, 0);
    };
    app.OnKeyDown(0x1B);  // Esc
    EXPECT_EQ(dialogs.sheetCount, 1);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(app.IsQuitting());
}

TEST_F(PlayerAppTest, AGoodOpenFromTheSheetAfterAFailedOneGoesOnWithTheNewGizmo) {
    dialogs.onSheet = [&](PlayerApp& sheetApp) {
        dialogs.chosen = std::string(ORBELLE_TEST_DATA_DIR) + "/missing.kvp";
        EXPECT_FALSE(sheetApp.OpenGizmoFromSheet());
        dialogs.chosen = DemoGizmo;
        EXPECT_TRUE(sheetApp.OpenGizmoFromSheet());
    };
    app.OnKeyDown(0x1B);
    EXPECT_EQ(app.Scene().active, 1);
    EXPECT_TRUE(display.IsWindowShown());
    EXPECT_FALSE(app.IsQuitting());
}

// A gizmo opened from the Open dialog waits paused, and its window says how to start it: the
// hint's plate against the left edge above the score display, as wide as its 31 characters
// of 6 pixels and two 6-pixel margins, in the plate's and the ink's words only, with the
// scene whole everywhere else; in the corner once the score display is off. Once the gizmo
// runs, the window shows the frame whole again.
TEST_F(PlayerAppTest, AGizmoOpenedFromTheDialogSaysHowToStartItUntilItRuns) {
    const GizmoScene& scene = app.Scene();
    ASSERT_EQ(display.LastFrame(), WholeFrame());  // none from the command line

    dialogs.chosen = DemoGizmo;
    app.OnMenuCommand(MenuCommand::Open);
    ASSERT_EQ(scene.active, 1);
    EXPECT_EQ(scene.paused, 1);
    const std::int32_t width = scene.view->frameSettings.renderWidth;
    const std::int32_t height = scene.view->frameSettings.renderHeight;
    ASSERT_TRUE(app.Settings().gameMode && app.Settings().showScoreTime);
    const ScreenRect score = ScoreOverlayBox(MeasureScoreOverlay(), width, height);
    ExpectHintAt({0, score.top - 13, 6 + 31 * 6 + 6, score.top});
    // With the score display switched off, the hint moves down to the corner, and its old
    // place shows the scene again.
    dialogs.menuChoice = MenuCommand::ShowHideScore;
    app.OnContextMenu({5, 5});
    ASSERT_FALSE(app.Settings().showScoreTime);
    ExpectHintAt({0, height - 13, 6 + 31 * 6 + 6, height});

    // Paused, nothing is shown anew; Space starts it, and the frame it shows is whole.
    const std::int32_t framesBefore = display.FrameCount();
    app.Run(3, {});
    EXPECT_EQ(display.FrameCount(), framesBefore);
    app.OnKeyDown(0x20);
    EXPECT_EQ(scene.paused, 0);
    app.Run(1, {});
    EXPECT_EQ(display.LastFrame(), WholeFrame());
}

// A game that has reached its limit stands paused, and its window says the game is over and
// how to start a new one: the game-over hint, 39 characters wide, where the start hint stands.
// It comes with the last frame of a time limit, and at once at a score limit, though a paused
// gizmo draws nothing of its own. The keys act on the gizmo as ever and the game stays over;
// a limit raised while the game stands (the sheet's Gizmo page) takes the hint away at once,
// and so does the menu's "Start", which the hint names.
TEST_F(PlayerAppTest, AGameAtItsEndSaysSoAndHowToStartANewOne) {
    const GizmoScene& scene = app.Scene();
    const std::int32_t width = scene.view->frameSettings.renderWidth;
    const std::int32_t height = scene.view->frameSettings.renderHeight;
    const ScreenRect score = ScoreOverlayBox(MeasureScoreOverlay(), width, height);
    const ScreenRect overHint{0, score.top - 13, 6 + 39 * 6 + 6, score.top};
    ASSERT_TRUE(app.Settings().gameMode && app.Settings().showScoreTime);

    app.Settings().timeLimit = 2;
    app.Run(59, {});
    EXPECT_EQ(display.LastFrame(), WholeFrame());
    app.Run(1, {});
    ASSERT_EQ(scene.paused, 1);
    ExpectHintAt(overHint);
    for (const std::int32_t key : {0x20, 0x31, 0x5A, 0x0D}) {  // Space, 1, Z, Enter
        SCOPED_TRACE(key);
        app.OnKeyDown(key);
        app.Run(2, {});
        EXPECT_EQ(scene.paused, 1);
        ExpectHintAt(overHint);
    }

    app.Settings().timeLimit = 100;
    const std::int32_t framesBefore = display.FrameCount();
    app.Run(1, {});
    EXPECT_EQ(display.FrameCount(), framesBefore + 1);
    EXPECT_EQ(display.LastFrame(), WholeFrame());
    EXPECT_EQ(scene.paused, 1);
    app.Settings().timeLimit = 2;
    app.Run(1, {});
    ExpectHintAt(overHint);

    dialogs.menuChoice = MenuCommand::Start;
    app.OnContextMenu({5, 5});
    app.Run(1, {});
    EXPECT_EQ(scene.paused, 0);
    EXPECT_EQ(display.LastFrame(), WholeFrame());

    app.Settings().timeLimitOn = false;
    app.Settings().scoreLimitOn = true;
    app.Settings().scoreLimit = 100;
    // The demo's ball rests on the paddle until its key throws it.
    app.Run(200, {{0, 0}});
    ASSERT_EQ(scene.paused, 1);
    ASSERT_EQ(GizmoScore(scene), 100);
    ExpectHintAt(overHint);
    // Without the score display the hint stands in the corner.
    dialogs.menuChoice = MenuCommand::ShowHideScore;
    app.OnContextMenu({5, 5});
    ASSERT_FALSE(app.Settings().showScoreTime);
    ExpectHintAt({0, height - 13, 6 + 39 * 6 + 6, height});
}

}  // namespace

namespace {

TEST(PlayerAppDeathTest, OutOfMemoryEndsThePlayerWithItsMessage) {
    HeadlessDisplay display("");
    ConsoleDialogs dialogs;
    PlayerApp app(display, dialogs, true);
    app.InitInstance(Named(DemoGizmo));
    EXPECT_EXIT(app.FatalOutOfMemory(), testing::ExitedWithCode(0),
                "Not enough memory. Orbelle has to close");
}

}  // namespace
