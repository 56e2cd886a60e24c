#pragma once

// The player: its start-up, its frame tick and its commands. One PlayerApp plays one gizmo
// at a time in the window of one layered display (an X window, or the headless display that
// writes frames to files), with the dialogs the run has (FLTK on a desktop, the console
// otherwise).
//
// A tick (OnTimer) advances the game clock (standing still while the gizmo is paused), ends
// a game by pausing it when it reaches its time or score limit, and runs the gizmo's frame
// step (FrameStep), which draws the frame with its score overlay and presents it through
// the player's gizmo window.
//
// While it lives the application is the process's sound sink, work-area source, cursor
// source, gizmo window and window event sink (and, with a virtual clock, its clock); it removes
// them when it goes.

#include "app/player_command_line.h"
#include "app/player_dialogs.h"
#include "app/player_gizmo_window.h"
#include "app/player_settings.h"
#include "app/score_overlay.h"
#include "app/web_pages.h"
#include "gizmo/gizmo_run.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/sound_sink.h"
#include "platform/cursor_position.h"
#include "platform/scripted_clock.h"
#include "platform/window_events.h"
#include "platform/work_area.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PlayerApp final : public SoundSink, public WindowEventSink {
public:
    // Plays on display with dialogs (neither owned; both must outlive the application). A
    // virtual clock stands in for the real one, so a run without a screen plays the same
    // frames however fast it runs: each tick comes after the time its frame's motion covers
    // (the step time), as the first timer tick comes one period after start-up, so the game
    // clock reads the time the gizmo has played (300 ticks at the default step: 10 s).
    PlayerApp(LayeredDisplay& display, PlayerDialogs& dialogs, bool isVirtualClock);
    ~PlayerApp() override;
    PlayerApp(const PlayerApp&) = delete;
    PlayerApp& operator=(const PlayerApp&) = delete;

    // Start-up: measures the overlay, sets the timer period, then plays the gizmo the options
    // name (running at once), or shows the start sheet when none is named or its load fails
    // (after a message with the load's reason). Quits when no gizmo is loaded once the sheet
    // has closed.
    void InitInstance(const PlayerOptions& options);

    // One frame tick.
    void OnTimer();

    // The frame tick as modal dialogs run it from their own loops: the display's repaints and
    // queued events are taken (keys and presses go nowhere meanwhile, as the dialog has the
    // user, but a release still ends a window drag begun before the dialog opened), then one
    // tick. The display counts a dialog open throughout, so the window stays below the
    // dialog, a mapping told of late or a hide and show included.
    void TickWhileModal();

    // Runs the frame timer until the player quits or, when frameCount is not negative, for
    // that many ticks, pressing the scripted keys at their ticks. Real-clock runs wait out
    // each timer period and process the display's events between ticks. The run ends once the
    // display has kept every frame it records (FlushFrames).
    void Run(std::int32_t frameCount, const std::vector<ScriptedKey>& keys);

    // Loads the gizmo at path in place of the one playing and shows its first frame. False,
    // with the loader's message in the scene's errorText, when it does not load (no gizmo is
    // loaded then).
    bool LoadAndShowGizmo(const std::string& path);

    // The commands of the context menu, the start sheet and the keyboard.
    void OnMenuCommand(MenuCommand command);
    // The menu's "Open...": the gizmo is paused while the Open dialog is up, and a gizmo
    // opened waits paused. A file that fails to load is told in a message and leaves no
    // gizmo, so the start sheet follows, as at start-up; the player quits when the sheet
    // closes with no gizmo.
    void OnOpenGizmo();
    // The sheet's "Open Gizmo...": true when a gizmo loaded (it waits paused); a failure is
    // told in a message and leaves no gizmo.
    bool OpenGizmoFromSheet();
    // The start sheet over the gizmo, paused meanwhile; its buttons decide the pause after
    // it. Once it closes with no gizmo (a failed Open from it took the one playing), the
    // player quits, as at start-up.
    void OpenSheetPaused();
    void RestartGame();       // clock and scores reset, every object reset, the gizmo runs
    void ResetEveryObject();  // the controls back at their first pose, the flyers at their start
    void ToggleScoreDisplay();
    // Draws the overlay when game mode and the score display are both on, else clears its
    // box, and presents the frame. Nothing without a gizmo.
    void ShowScoreDisplay();
    void SetMute(bool isMuted);
    // The Prefs page's frame rate and action speed: the timer's period and the step follow.
    void SetFrameRateAndSpeed(std::int32_t frameRate, std::int32_t actionSpeedPercent);
    void Quit() { isQuitting = true; }
    // Opens a web page in the browser; when it cannot, says why in a message box.
    void OpenPage(const std::string& address);
    // What opens the web pages: OpenWebPage unless a test puts another in its place. It
    // returns the message to show, empty when the page opened.
    std::function<std::string(const std::string&)> webOpener = OpenWebPage;

    // Draws the overlay as the settings show it into the gizmo's frame and presents the frame
    // at the window's place. Nothing without a gizmo.
    void PresentGizmoFrame();

    // Tells on the error stream, once a texture, of the gizmo's textures whose pictures the
    // texture budget refused in the frames drawn so far, and once of the view's light maps
    // that the light-map budget cast coarser.
    void TellTextureBudgetRefusals();

    // Shows the out-of-memory message and ends the process with status 0.
    [[noreturn]] void FatalOutOfMemory();

    // SoundSink: plays on the process's sound voices.
    void PlaySoundByName(std::string_view name, float gain, float pitch,
                         float listenerGain) override;

    // WindowEventSink.
    void OnKeyDown(std::int32_t virtualKey) override;
    void OnLeftButtonDown(ScreenPoint screenPoint, std::int32_t modifiers) override;
    void OnLeftButtonUp() override;
    void OnContextMenu(ScreenPoint screenPoint) override;
    // The desktop's close ends the player as its own Exit does: the run ends after the
    // tick under way, with every frame it records kept.
    void OnCloseRequest() override { Quit(); }
    // A window another client destroyed ends the player as the desktop's close does.
    void OnWindowDestroyed() override { Quit(); }

    GizmoScene& Scene() { return scene; }
    const GizmoScene& Scene() const { return scene; }
    PlayerSettings& Settings() { return settings; }
    const PlayerSettings& Settings() const { return settings; }
    // The display the gizmo window is on (the dialogs place themselves on its monitors).
    const LayeredDisplay& Display() const { return display; }
    // Where the gizmo window stands, or stood when a failed load took it off the screen (the
    // dialogs centre on it); nullopt before any gizmo was shown.
    std::optional<ScreenRect> GizmoWindowPlace() const;
    const GameClock& Clock() const { return clock; }
    std::int32_t TimerPeriod() const { return timerPeriod; }
    bool IsQuitting() const { return isQuitting; }
    std::int32_t TickCount() const { return tickCount; }
    PlayerDialogs& Dialogs() { return dialogs; }
    // The milliseconds the clock stands at.
    std::uint32_t Now() const;

private:
    // What the window's events reach while a dialog has the user: the release ends a window
    // drag; a key or a press goes to no gizmo but brings the waiting dialog back, so that a
    // dialog the desktop minimised or hid never leaves the player without input.
    class ModalEventSink final : public WindowEventSink {
    public:
        explicit ModalEventSink(PlayerApp& owner) : app(owner) {}
        void OnKeyDown(std::int32_t) override { app.dialogs.BringBackWaitingDialog(); }
        void OnLeftButtonDown(ScreenPoint, std::int32_t) override {
            app.dialogs.BringBackWaitingDialog();
        }
        void OnLeftButtonUp() override { app.OnLeftButtonUp(); }
        void OnContextMenu(ScreenPoint) override { app.dialogs.BringBackWaitingDialog(); }
        // The dialog has the user, as the gizmo window's own commands wait for it: the
        // desktop's close brings it back rather than end the player under it.
        void OnCloseRequest() override { app.dialogs.BringBackWaitingDialog(); }
        // A destroyed window cannot come back: the player ends once the dialog is done.
        void OnWindowDestroyed() override { app.Quit(); }

    private:
        PlayerApp& app;
    };

    // The overlay's switch and clock as the gizmo window draws them.
    void UpdateGizmoWindow();

    // Takes over a move of the window that the desktop made (a window manager's drag, a
    // pager), so that the next frame is presented, and the next drag starts, where the window
    // stands. Nothing while the player moves the window itself (a window drag, a camera
    // manipulation), or while it is hidden.
    void FollowDesktopMove();

    // The Open dialog and the load of the file chosen, as the menu and the sheet share them:
    // nullopt when the user cancels, else whether the gizmo loaded (a failure has been told
    // in a message, and no gizmo is left).
    std::optional<bool> ChooseAndLoadGizmo();

    // Runs show(), which runs one of the dialogs, and returns what it returns. The display
    // counts a dialog open meanwhile, so nothing raises the window over it; dialogs open over
    // one another (a message over the sheet), and once the last has closed the window is the
    // active one again.
    template <typename Show>
    decltype(auto) RunDialog(Show&& show);

    LayeredDisplay& display;
    PlayerDialogs& dialogs;
    PlayerGizmoWindow gizmoWindow;
    DisplayWorkAreas workAreas;
    DisplayCursor cursor;
    // Moves the virtual clock on by the step time, kept to the millisecond over the run.
    void AdvanceVirtualClock();

    ScriptedClock virtualClock;
    double virtualMilliseconds = 0.0;   // step times the virtual clock has advanced by
    std::uint64_t virtualAdvanced = 0;  // the same, as the clock's whole milliseconds
    ModalEventSink modalEvents{*this};
    GizmoScene scene;
    PlayerSettings settings;
    GameClock clock;
    ScoreOverlayLayout overlay;
    std::optional<ScreenRect> lastWindowPlace;  // the window's place when a failed load hid it
    std::int32_t tickCount = 0;
    std::int32_t openDialogCount = 0;  // dialogs of RunDialog's still open
    std::int32_t timerPeriod = 25;
    bool isVirtualClock = false;
    bool isQuitting = false;
};
