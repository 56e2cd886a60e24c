/*
 * Exercises the player's settings helpers through table-driven cases. It covers the frame-timer
 * period, the action speed as a simulated time step, and a game clock that advances only while
 * unpaused. It also checks the game's time and score limits, the folder taken from a gizmo path,
 * and how the gizmo page's entries are applied. Each case starts from a default PlayerSettings or
 * GameClock, so the expected values also show the defaults the free functions fall back to.
 */
#include "app/player_settings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The period is round(1000 / rate) minus 8: 30 gives 33.3, rounded to 33, then 25; 16 gives 62.5,
// rounded up to 63, then 55. A rate of 0 is expected to give 992, as if the frame took a full
// second.
TEST(PlayerSettings, TimerPeriodIsTheRoundedFrameTimeLessEightMilliseconds) {
    const struct {
        std::int32_t frameRate;
        std::int32_t period;
    } cases[] = {{30, 25}, {10, 92}, {50, 12}, {40, 17}, {16, 55}, {0, 992}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameRate);
        EXPECT_EQ(FrameTimerPeriod(c.frameRate), c.period);
    }
}

TEST(PlayerSettings, ActionSpeedIsSimulatedTimePerRealTime) {
    PlayerSettings settings;
    EXPECT_EQ(ActionSpeedPercent(settings), 100);
    SetFrameRateAndActionSpeed(settings, 10, 250);
    EXPECT_EQ(settings.frameRate, 10);
    // At 10 frames a second each frame is 0.1 s of real time; at 250 percent that becomes 0.25 s
    // of simulated time.
    EXPECT_DOUBLE_EQ(settings.timeStep, 0.25);
    EXPECT_EQ(FrameTimerPeriod(settings.frameRate), 92);
    EXPECT_EQ(ActionSpeedPercent(settings), 250);
    // Outside the Prefs page's ranges the values are held to them.
    SetFrameRateAndActionSpeed(settings, 200, 1);
    EXPECT_EQ(settings.frameRate, MaxFrameRate);
    EXPECT_EQ(ActionSpeedPercent(settings), MinActionSpeed);
}

TEST(GameClock, StandsStillWhilePausedAndWrapsWithTheMillisecondClock) {
    GameClock clock;
    // start + 3000 overflows 32 bits, so the elapsed time only comes out as 3000 if the difference
    // is taken in unsigned arithmetic.
    const std::uint32_t start = 0xFFFFF000u;  // the millisecond clock wraps during the game
    ResetGameClock(clock, start);
    AdvanceGameClock(clock, false, start + 3000);
    EXPECT_EQ(clock.gameElapsed, 3000u);
    // Ten seconds paused add nothing.
    AdvanceGameClock(clock, true, start + 8000);
    AdvanceGameClock(clock, true, start + 13000);
    EXPECT_EQ(clock.gameElapsed, 3000u);
    // Only 500 ms is added: the paused ticks must still move the reference time, or the 10 s pause
    // would be counted on resuming.
    AdvanceGameClock(clock, false, start + 13500);
    EXPECT_EQ(clock.gameElapsed, 3500u);
    ResetGameClock(clock, start + 20000);
    AdvanceGameClock(clock, false, start + 20040);
    EXPECT_EQ(clock.gameElapsed, 40u);
}

TEST(GameClock, LimitsEndOnlyGamesAndCountAtTheLimit) {
    PlayerSettings game;
    game.gameMode = true;
    game.scoreLimitOn = true;
    GameClock clock;
    const struct {
        bool gameMode;
        std::uint32_t elapsed;
        std::int32_t score;
        bool reached;
    } cases[] = {
        {true, 599999, 0, false},  // not yet 600 whole seconds
        {true, 600000, 0, true},   // the first tick at 600 s
        {true, 1000, 9999, false},
        {true, 1000, 10000, true},      // a score exactly at the limit ends the game
        {false, 700000, 20000, false},  // outside game mode nothing ends
    };
    // The clock is shared across cases, but gameElapsed is set afresh each time, so no case
    // depends on the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        PlayerSettings settings = game;
        settings.gameMode = c.gameMode;
        clock.gameElapsed = c.elapsed;
        EXPECT_EQ(GameLimitReached(settings, clock, c.score), c.reached);
    }
    PlayerSettings noLimits = game;
    noLimits.timeLimitOn = false;
    noLimits.scoreLimitOn = false;
    // Elapsed time and score are both far past the default limits, yet nothing ends once both
    // limits are off.
    clock.gameElapsed = 0x7FFFFFFF;
    EXPECT_FALSE(GameLimitReached(noLimits, clock, 1 << 30));
}

TEST(GameClock, TheTickThatReachesTheTimeLimitIsTheLastFrameAndStandsAtTheLimit) {
    const struct {
        const char* name;
        bool gameMode;
        bool timeLimitOn;
        std::uint32_t before;  // the clock before the tick advanced it
        std::uint32_t after;
        bool isLast;
        std::uint32_t shown;  // the clock afterwards
    } cases[] = {
        {"crossing the limit late", true, true, 59980, 60013, true, 60000},
        {"reaching it exactly", true, true, 59975, 60000, true, 60000},
        {"a stall of seconds", true, true, 58000, 63500, true, 60000},
        {"still short of it", true, true, 59950, 59999, false, 59999},
        {"already past it", true, true, 60000, 60025, false, 60025},
        {"the limit off", true, false, 59980, 60013, false, 60013},
        {"no game", false, true, 59980, 60013, false, 60013},
    };
    // The tick is the last one when before is under 60 000 ms and after has reached it. The shown
    // clock is then held at exactly 60 000, however far the tick overshot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerSettings settings;
        settings.gameMode = c.gameMode;
        settings.timeLimitOn = c.timeLimitOn;
        settings.timeLimit = 60;
        GameClock clock;
        clock.gameElapsed = c.after;
        EXPECT_EQ(ReachTimeLimit(settings, c.before, clock), c.isLast);
        EXPECT_EQ(clock.gameElapsed, c.shown);
    }
}

TEST(PlayerSettings, GizmoFolderIsThePathUpToItsLastSeparator) {
    PlayerSettings settings;
    SetGizmoFolderFromPath(settings, "/home/me/gizmos/demo.kvp");
    EXPECT_EQ(settings.gizmoFolder, "/home/me/gizmos");
    // A backslash counts as a separator as well as a slash.
    SetGizmoFolderFromPath(settings, "C:\\Gizmos\\old.kvr");
    EXPECT_EQ(settings.gizmoFolder, "C:\\Gizmos");
    // With no separator the folder set before is kept.
    SetGizmoFolderFromPath(settings, "plain.kvp");
    EXPECT_EQ(settings.gizmoFolder, "C:\\Gizmos");
}

}  // namespace

namespace {

// Leading spaces, a sign and trailing words are accepted. Empty, zero, non-numeric or out-of-range
// text keeps the defaults, 600 for time and 10000 for score.
TEST(PlayerSettings, GizmoPageKeepsALimitItsEntryDoesNotGive) {
    const struct {
        const char* text;
        std::int32_t limit;
    } cases[] = {
        {"450", 450}, {"  75 seconds", 75}, {"-20", -20}, {"+30", 30},
        {"", 600},    {"0", 600},           {"abc", 600}, {"99999999999", 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PlayerSettings settings;
        GizmoPageValues page;
        page.timeText = c.text;
        page.scoreText = c.text;
        ApplyGizmoPage(settings, page);
        EXPECT_EQ(settings.timeLimit, c.limit);
        EXPECT_EQ(settings.scoreLimit, c.limit == 600 ? 10000 : c.limit);
    }
}

TEST(PlayerSettings, GizmoPageSetsGameModeOnlyWhenItsBoxWasClicked) {
    PlayerSettings settings;
    settings.gameMode = true;
    GizmoPageValues page;
    page.timeLimitOn = false;
    page.scoreLimitOn = true;
    page.showScoreTime = true;
    ApplyGizmoPage(settings, page);
    EXPECT_TRUE(settings.gameMode);
    EXPECT_FALSE(settings.timeLimitOn);
    EXPECT_TRUE(settings.scoreLimitOn);
    // Once the box is marked touched, the page's game-mode value replaces the setting.
    page.isGameModeTouched = true;
    ApplyGizmoPage(settings, page);
    EXPECT_FALSE(settings.gameMode);
}

}  // namespace
