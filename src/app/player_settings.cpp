/*
 * Holds the arithmetic behind the player's settings: the frame timer and action speed, the game
 * clock on the wrapping millisecond count, and the game's end limits. It also covers how a loaded
 * gizmo and the start sheet's Gizmo page change the settings.
 */
#include "app/player_settings.h"

#include "gizmo/gizmo_scene.h"
#include "gizmo/hit_scoring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// The number at the start of text as the edit fields are read: leading blanks, an optional
// sign, then digits; 0 when there are none or the number does not fit.
std::int32_t LeadingNumber(std::string_view text) {
    // Only spaces and tabs are skipped. from_chars takes a leading "-" but not "+", so "+" is
    // removed first: "  +42abc" gives 42, while "abc" or an out-of-range number gives 0.
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() ? value : 0;
}

}  // namespace

std::int32_t FrameTimerPeriod(std::int32_t frameRate) {
    // A rate of 0 or less is read as 1, giving 1000 - 8 = 992. A rate of 45 gives 22 - 8 = 14.
    const double nominal = 1000.0 / std::max(frameRate, 1);
    return static_cast<std::int32_t>(std::lround(nominal)) - 8;
}

std::int32_t ActionSpeedPercent(const PlayerSettings& settings) {
    // After SetFrameRateAndActionSpeed(50, 150) the step is 0.03, so 50 x 0.03 x 100 gives 150.
    return static_cast<std::int32_t>(std::lround(settings.frameRate * settings.timeStep * 100.0));
}

void SetFrameRateAndActionSpeed(PlayerSettings& settings, std::int32_t frameRate,
                                std::int32_t actionSpeedPercent) {
    settings.frameRate = std::clamp(frameRate, MinFrameRate, MaxFrameRate);
    const std::int32_t speed = std::clamp(actionSpeedPercent, MinActionSpeed, MaxActionSpeed);
    // Uses the clamped rate, so the divisor is at least 10. For example, (60, 300) gives rate 50
    // and step 2.5 / 50 = 0.05.
    settings.timeStep = speed * 0.01 / settings.frameRate;
}

void ResetGameClock(GameClock& clock, std::uint32_t now) {
    clock.gameElapsed = 0;
    clock.gameClockStart = now;
}

void AdvanceGameClock(GameClock& clock, bool paused, std::uint32_t now) {
    if (paused) {
        // While paused, the start trails now by the elapsed time, so play resumes from it. Elapsed
        // 5000 at a paused tick at 20000 sets start to 15000, and an unpaused tick at 20040 then
        // gives 5040.
        clock.gameClockStart = now - clock.gameElapsed;
    } else {
        clock.gameElapsed = now - clock.gameClockStart;
    }
}

bool GameLimitReached(const PlayerSettings& settings, const GameClock& clock, std::int32_t score) {
    if (!settings.gameMode) return false;
    if (settings.timeLimitOn) {
        // The elapsed time is read as a signed count, as the clock's words always were.
        const auto seconds = static_cast<std::int32_t>(clock.gameElapsed) / 1000;
        if (seconds >= settings.timeLimit) return true;
    }
    return settings.scoreLimitOn && score >= settings.scoreLimit;
}

bool ReachTimeLimit(const PlayerSettings& settings, std::uint32_t elapsedBefore, GameClock& clock) {
    if (!settings.gameMode || !settings.timeLimitOn) return false;
    const auto secondsOf = [](std::uint32_t elapsed) {
        return static_cast<std::int32_t>(elapsed) / 1000;
    };
    // True only on the tick that crosses the limit: before it the time was below the limit, after
    // it the time is at or over it. Later ticks return false.
    if (secondsOf(elapsedBefore) >= settings.timeLimit ||
        secondsOf(clock.gameElapsed) < settings.timeLimit) {
        return false;
    }
    // Widened to 64 bits so that limit x 1000 cannot overflow. For example, limit 600 with elapsed
    // 600030 is held at 600000.
    const std::int64_t limit = std::int64_t{settings.timeLimit} * 1000;
    if (std::int64_t{static_cast<std::int32_t>(clock.gameElapsed)} > limit) {
        clock.gameElapsed = static_cast<std::uint32_t>(limit);
    }
    return true;
}

void ApplyGizmoGameSettings(PlayerSettings& settings, const GizmoScene& scene) {
    if (scene.world == nullptr) return;
    const bool keepsScore = SceneScoreOrTargetFlags(*scene.world, 1) != 0;
    settings.gameMode = keepsScore;
    settings.showScoreTime = keepsScore;
    // The scene's own defaults come first, then each non-negative override replaces them. An
    // overridden game mode sets the score display to match.
    if (scene.overrideGameMode >= 0) {
        settings.gameMode = scene.overrideGameMode != 0;
        settings.showScoreTime = settings.gameMode;
    }
    if (scene.overrideEndTime >= 0) settings.timeLimitOn = scene.overrideEndTime != 0;
    if (scene.overrideEndScore >= 0) settings.scoreLimitOn = scene.overrideEndScore != 0;
    if (scene.overrideTimeVal >= 0) settings.timeLimit = scene.overrideTimeVal;
    if (scene.overrideScoreVal >= 0) settings.scoreLimit = scene.overrideScoreVal;
}

std::int32_t GizmoScore(const GizmoScene& scene) {
    return scene.world != nullptr ? SceneScoreOrTargetFlags(*scene.world, 0) : 0;
}

void ApplyGizmoPage(PlayerSettings& settings, const GizmoPageValues& page) {
    if (page.isGameModeTouched) settings.gameMode = page.gameMode;
    settings.timeLimitOn = page.timeLimitOn;
    settings.scoreLimitOn = page.scoreLimitOn;
    settings.showScoreTime = page.showScoreTime;
    // 0 means the text was empty, zero or unreadable, and the limit is kept. "  90s" sets 90.
    if (const std::int32_t score = LeadingNumber(page.scoreText); score != 0) {
        settings.scoreLimit = score;
    }
    if (const std::int32_t time = LeadingNumber(page.timeText); time != 0) {
        settings.timeLimit = time;
    }
}

void SetGizmoFolderFromPath(PlayerSettings& settings, const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    // A leading separator gives an empty folder: "/a.kvp" sets the folder to "".
    if (slash != std::string::npos) settings.gizmoFolder = path.substr(0, slash);
}
