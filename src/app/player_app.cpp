#include "app/player_app.h"

#include "app/sound_voices.h"
#include "app/web_pages.h"
#include "core/private_heap.h"
#include "gizmo/frame_step.h"
#include "gizmo/game_input.h"
#include "gizmo/gizmo_window.h"
#include "gizmo/hit_scoring.h"
#include "gizmo/scene_document.h"
#include "platform/clock.h"
#include "platform/cursor_file.h"
#include "platform/program_folder.h"
#include "render/light_map.h"
#include "view/q_render_view.h"
#include "view/texture_upkeep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The virtual key of trigger key keyIndex (0 for "1").
constexpr std::int32_t TriggerVirtualKey(std::int32_t keyIndex) { return 0x31 + keyIndex; }

}  // namespace

PlayerApp::PlayerApp(LayeredDisplay& target, PlayerDialogs& playerDialogs, bool virtualTime)
    : display(target),
      dialogs(playerDialogs),
      gizmoWindow(target),
      workAreas(target),
      cursor(target),
      isVirtualClock(virtualTime) {
    if (isVirtualClock) SetClockSource(&virtualClock);
    SetSoundSink(this);
    SetWorkAreaSource(&workAreas);
    SetCursorSource(&cursor);
    SetGizmoWindow(&gizmoWindow);
    SetWindowEventSink(this);
    dialogs.SetApp(this);
}

PlayerApp::~PlayerApp() {
    dialogs.SetApp(nullptr);
    UnloadGizmo(scene);
    SetWindowEventSink(nullptr);
    SetGizmoWindow(nullptr);
    SetCursorSource(nullptr);
    SetWorkAreaSource(nullptr);
    SetSoundSink(nullptr);
    if (isVirtualClock) SetClockSource(nullptr);
}

std::uint32_t PlayerApp::Now() const { return GetTickCount(); }

template <typename Show>
decltype(auto) PlayerApp::RunDialog(Show&& show) {
    // Closes the count whichever way the dialog ends.
    class Open {
    public:
        explicit Open(PlayerApp& owner) : app(owner) {
            if (app.openDialogCount++ == 0) app.display.SetDialogOpen(true);
        }
        ~Open() {
            if (--app.openDialogCount > 0) return;
            app.display.SetDialogOpen(false);
            app.display.Activate();
        }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

    private:
        PlayerApp& app;
    };
    const Open open(*this);
    return show();
}

void PlayerApp::InitInstance(const PlayerOptions& options) {
    // The player's own pointer, from its folder; the plain arrow when it cannot be read.
    std::string cursorWhyNot;
    const std::optional<CursorImage> pointer =
        LoadCursorFile(ProgramFolder() + std::string(PlayerCursorFileName), cursorWhyNot);
    display.SetWindowCursor(pointer ? &*pointer : nullptr);
    overlay = MeasureScoreOverlay();
    gizmoWindow.layout = overlay;
    timerPeriod = FrameTimerPeriod(settings.frameRate);
    settings.mute = options.isMuted;
    if (options.isGizmoNamed) {
        if (LoadAndShowGizmo(options.gizmoPath)) {
            SetGizmoFolderFromPath(settings, options.gizmoPath);
            ResetGameClock(clock, Now());
            ApplyGizmoGameSettings(settings, scene);
            scene.stepTime = settings.timeStep;
            scene.muted = settings.mute ? 1 : 0;
            PresentGizmoFrame();
            scene.paused = 0;
            return;
        }
        RunDialog([&] { dialogs.ShowMessage(LoadFailureText(scene, options.gizmoPath)); });
    }
    RunDialog([&] { dialogs.ShowStartSheet(*this); });
    if (scene.active == 0) isQuitting = true;
}

bool PlayerApp::LoadAndShowGizmo(const std::string& path) {
    gizmoWindow.ShowStartHint(false);
    gizmoWindow.ShowGameOverHint(false);
    if (LoadGizmo(path, scene) != 0) {
        // The gizmo that was playing is gone with the failed load; so is its picture.
        if (display.IsWindowShown()) lastWindowPlace = display.WindowRect();
        display.ShowWindow(false);
        return false;
    }
    // The gizmo plays; what it lacks (a texture's image, its parts then drawn plain) is told.
    for (const std::string& notice : scene.document->notices) {
        std::fprintf(stderr, "orbelle: %s\n", notice.c_str());
    }
    display.MoveWindow(scene.windowRect);
    PresentGizmoFrame();
    TellTextureBudgetRefusals();
    display.ShowWindow(true);
    return true;
}

std::optional<ScreenRect> PlayerApp::GizmoWindowPlace() const {
    if (display.IsWindowShown()) return display.WindowRect();
    return lastWindowPlace;
}

void PlayerApp::UpdateGizmoWindow() {
    gizmoWindow.isScoreShown = settings.gameMode && settings.showScoreTime;
    gizmoWindow.gameClockStart = Now() - clock.gameElapsed;
}

void PlayerApp::PresentGizmoFrame() {
    if (scene.active == 0 || scene.view == nullptr || scene.world == nullptr) return;
    UpdateGizmoWindow();
    const std::int32_t width = scene.view->frameSettings.renderWidth;
    const std::int32_t height = scene.view->frameSettings.renderHeight;
    gizmoWindow.DrawScoreOverlay(scene.viewBits.data(), width, height, GizmoScore(scene));
    gizmoWindow.PresentLayeredWindow(scene.viewBits.data(), width, height, scene.windowRect.left,
                                     scene.windowRect.top, AllRows);
}

void PlayerApp::FollowDesktopMove() {
    if (scene.active == 0 || scene.view == nullptr || scene.windowDrag != 0 ||
        scene.manipulation != 0 || !display.IsWindowShown()) {
        return;
    }
    const ScreenRect shown = display.WindowRect();
    const std::int32_t dx = shown.left - scene.windowRect.left;
    const std::int32_t dy = shown.top - scene.windowRect.top;
    if (dx == 0 && dy == 0) return;
    // The picture moved with the window: its projection centre keeps its place in the window.
    ScreenRect& rect = scene.windowRect;
    rect = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
    scene.windowOrigin = {scene.windowOrigin[0] + dx, scene.windowOrigin[1] + dy};
    scene.workArea = GetNearestWorkArea(rect);
}

void PlayerApp::OnTimer() {
    FollowDesktopMove();
    const std::uint32_t elapsedBefore = clock.gameElapsed;
    AdvanceGameClock(clock, scene.paused != 0, Now());
    // The tick that reaches the time limit still steps and draws its frame, the overlay with
    // the final time; the game stands after it. A limit found reached before (a score's, or a
    // game resumed past its time) pauses at once.
    const bool isLastFrame = scene.active != 0 && ReachTimeLimit(settings, elapsedBefore, clock);
    const bool isOver =
        isLastFrame || (scene.active != 0 && GameLimitReached(settings, clock, GizmoScore(scene)));
    if (isOver && !isLastFrame) scene.paused = 1;
    UpdateGizmoWindow();
    // A gizmo that waited to be started runs: the frame this step presents shows it whole.
    if (scene.paused == 0) gizmoWindow.ShowStartHint(false);
    // A game that has ended stands paused with its final score and time, and the keys act on
    // the gizmo as ever (a trigger or Space resumes it only until the next tick ends it
    // again), so the window says the game is over and how to start a new one, until a
    // restart or a change of the limits or of game mode lets it run.
    gizmoWindow.ShowGameOverHint(isOver);
    FrameStep(scene);
    TellTextureBudgetRefusals();
    if (isLastFrame) scene.paused = 1;
    // A paused gizmo presents nothing of its own: a hint that came or went with this tick
    // (a score limit reached, a limit raised on the sheet) is shown now.
    if (gizmoWindow.IsHintPresentDue() && scene.windowDrag == 0 && scene.manipulation == 0 &&
        display.IsWindowShown()) {
        PresentGizmoFrame();
    }
}

void PlayerApp::TellTextureBudgetRefusals() {
    if (scene.document == nullptr || scene.document->document == nullptr) return;
    for (const std::string& notice :
         TranslateBadAlloc([&] { return TakeTextureBudgetNotices(*scene.document->document); })) {
        std::fprintf(stderr, "orbelle: %s\n", notice.c_str());
    }
    if (scene.view == nullptr) return;
    if (const std::optional<std::string> notice =
            TranslateBadAlloc([&] { return TakeLightMapBudgetNotice(*scene.view); })) {
        std::fprintf(stderr, "orbelle: %s\n", notice->c_str());
    }
}

void PlayerApp::AdvanceVirtualClock() {
    virtualMilliseconds += settings.timeStep * 1000.0;
    const auto target = static_cast<std::uint64_t>(std::llround(virtualMilliseconds));
    virtualClock.Advance(static_cast<std::uint32_t>(target - virtualAdvanced));
    virtualAdvanced = target;
}

void PlayerApp::TickWhileModal() {
    if (isVirtualClock) AdvanceVirtualClock();
    display.SetDialogOpen(true);
    SetWindowEventSink(&modalEvents);
    display.ProcessEvents();
    SetWindowEventSink(this);
    try {
        OnTimer();
    } catch (const KVOutOfMemoryException&) {
        FatalOutOfMemory();
    }
    display.SetDialogOpen(openDialogCount > 0);
}

void PlayerApp::Run(std::int32_t frameCount, const std::vector<ScriptedKey>& keys) {
    std::size_t nextKey = 0;
    auto due = SteadyClock::now();
    for (std::int32_t tick = 0; !isQuitting && (frameCount < 0 || tick < frameCount); ++tick) {
        if (!isVirtualClock) {
            // Between ticks the display's events are handled as they come.
            while (true) {
                display.ProcessEvents();
                if (isQuitting) break;
                const auto now = SteadyClock::now();
                if (now >= due) break;
                std::this_thread::sleep_for(
                    std::min<SteadyClock::duration>(due - now, std::chrono::milliseconds(2)));
            }
            if (isQuitting) break;
            due += std::chrono::milliseconds(timerPeriod);
            // A tick that ran late is not made up for by a burst of ticks.
            due = std::max(due, SteadyClock::now());
        } else {
            AdvanceVirtualClock();
        }
        for (; nextKey < keys.size() && keys[nextKey].frame <= tick; ++nextKey) {
            OnGameKey(scene, TriggerVirtualKey(keys[nextKey].keyIndex));
        }
        // The event loop is where exhausted memory ends the player with its message.
        try {
            OnTimer();
        } catch (const KVOutOfMemoryException&) {
            FatalOutOfMemory();
        }
        ++tickCount;
        if (!display.FrameTickEnded()) isQuitting = true;
    }
    // The run is over only when its frames are kept, so a frame that fails only now still
    // fails the run.
    if (!display.FlushFrames()) isQuitting = true;
}

void PlayerApp::ResetEveryObject() { TriggerControls(scene, TriggerResetAll, 0); }

void PlayerApp::RestartGame() {
    if (scene.active == 0 || scene.world == nullptr) return;
    ResetGameClock(clock, Now());
    ResetScores(*scene.world);
    ResetEveryObject();
    scene.paused = 0;
}

void PlayerApp::ToggleScoreDisplay() {
    if (!settings.gameMode) {
        if (scene.world != nullptr) ResetScores(*scene.world);
        ResetGameClock(clock, Now());
        settings.gameMode = true;
        settings.showScoreTime = true;
    } else {
        settings.showScoreTime = !settings.showScoreTime;
    }
    ShowScoreDisplay();
}

void PlayerApp::ShowScoreDisplay() {
    if (scene.active == 0 || scene.view == nullptr) return;
    if (!settings.gameMode || !settings.showScoreTime) {
        ClearScoreOverlay(scene.viewBits.data(), scene.view->frameSettings.renderWidth,
                          scene.view->frameSettings.renderHeight, overlay);
    }
    PresentGizmoFrame();
}

void PlayerApp::SetMute(bool isMuted) {
    settings.mute = isMuted;
    scene.muted = isMuted ? 1 : 0;
}

void PlayerApp::SetFrameRateAndSpeed(std::int32_t frameRate, std::int32_t actionSpeedPercent) {
    SetFrameRateAndActionSpeed(settings, frameRate, actionSpeedPercent);
    timerPeriod = FrameTimerPeriod(settings.frameRate);
    scene.stepTime = settings.timeStep;
}

void PlayerApp::OpenSheetPaused() {
    scene.savedPause = scene.paused;
    scene.paused = 1;
    RunDialog([&] { dialogs.ShowStartSheet(*this); });
    scene.paused = scene.savedPause;
    // A failed Open from the sheet took the gizmo with it: a sheet closed with none left
    // ends the player, as at start-up, rather than leave it with nothing on the screen.
    if (scene.active == 0) isQuitting = true;
}

std::optional<bool> PlayerApp::ChooseAndLoadGizmo() {
    std::string folder;
    if (settings.firstOpen) {
        if (settings.gizmoFolder.empty()) settings.gizmoFolder = ProgramFolder() + "Gizmos";
        folder = settings.gizmoFolder;
    }
    const std::optional<std::string> path =
        RunDialog([&] { return dialogs.ChooseGizmoFile(folder); });
    if (!path) return std::nullopt;
    settings.firstOpen = false;
    if (!LoadAndShowGizmo(*path)) {
        RunDialog([&] { dialogs.ShowMessage(LoadFailureText(scene, *path)); });
        return false;
    }
    ResetGameClock(clock, Now());
    ApplyGizmoGameSettings(settings, scene);
    scene.stepTime = settings.timeStep;
    scene.muted = settings.mute ? 1 : 0;
    // The gizmo waits paused; its window says how to start it until it runs.
    gizmoWindow.ShowStartHint(true);
    PresentGizmoFrame();
    return true;
}

void PlayerApp::OnOpenGizmo() {
    const std::uint8_t wasPaused = scene.paused;
    scene.paused = 1;
    const std::optional<bool> loaded = ChooseAndLoadGizmo();
    if (!loaded) {
        scene.paused = wasPaused;
        return;
    }
    if (*loaded) {
        // A gizmo opened from a dialog waits for Space, "Pause/Resume" or "Start".
        scene.paused = 1;
        return;
    }
    // The failed load took the gizmo that was playing with it: the user is left the start
    // sheet, as at start-up, and the player ends when it closes with no gizmo.
    OpenSheetPaused();
}

bool PlayerApp::OpenGizmoFromSheet() {
    const std::optional<bool> loaded = ChooseAndLoadGizmo();
    return loaded.value_or(false);
}

void PlayerApp::OnMenuCommand(MenuCommand command) {
    switch (command) {
        case MenuCommand::InfoSettings:
        case MenuCommand::Stop:
        case MenuCommand::Exit:
            OpenSheetPaused();
            break;
        case MenuCommand::ShowHideScore:
            ToggleScoreDisplay();
            break;
        case MenuCommand::MuteSound:
            SetMute(!settings.mute);
            break;
        case MenuCommand::PauseResume:
            scene.paused = scene.paused != 0 ? 0 : 1;
            break;
        case MenuCommand::Start:
            RestartGame();
            break;
        case MenuCommand::Open:
            OnOpenGizmo();
            break;
        case MenuCommand::GameInstructions:
            OpenPage(PlayingWebPage(scene.fileID));
            break;
        case MenuCommand::None:
            break;
    }
}

void PlayerApp::OpenPage(const std::string& address) {
    const std::string failure = webOpener(address);
    if (failure.empty()) return;
    RunDialog([&] { dialogs.ShowMessage(failure); });
}

void PlayerApp::FatalOutOfMemory() {
    scene.active = 0;
    RunDialog([&] { dialogs.ShowMessage("Not enough memory. Orbelle has to close"); });
    std::exit(0);
}

void PlayerApp::PlaySoundByName(std::string_view name, float gain, float pitch,
                                float listenerGain) {
    ::PlaySoundByName(name, gain, pitch, listenerGain);
}

void PlayerApp::OnKeyDown(std::int32_t virtualKey) {
    OnGameKey(scene, virtualKey);
    if (virtualKey == VirtualKeyEscape) OpenSheetPaused();
}

void PlayerApp::OnLeftButtonDown(ScreenPoint screenPoint, std::int32_t modifiers) {
    FollowDesktopMove();
    OnGizmoPress(scene, screenPoint, modifiers);
}

void PlayerApp::OnLeftButtonUp() { OnGizmoRelease(scene); }

void PlayerApp::OnContextMenu(ScreenPoint screenPoint) {
    // The menu and the command chosen from it count as one dialog: the window is made active
    // only once both are done, so that raising it and asking for the keys never race a sheet
    // or an Open dialog the command brings up (the window manager and the dialogs' own
    // connection may take them in either order).
    RunDialog([&] {
        const std::uint8_t wasPaused = scene.paused;
        scene.paused = 1;
        const MenuCommand command =
            RunDialog([&] { return dialogs.ShowContextMenu(screenPoint, *this); });
        scene.paused = wasPaused;
        OnMenuCommand(command);
    });
}
