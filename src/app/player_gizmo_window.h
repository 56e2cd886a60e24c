#pragma once

// The player's window as the gizmo's frame step and input handlers reach it (GizmoWindow):
// the gizmo's frames are premultiplied straight into the display's frame store on their way
// to the screen, the window is moved on the display, and the score overlay is drawn into the
// frame when the game shows it. The player installs one at start-up (SetGizmoWindow) and sets
// the overlay's switch and game clock as the game starts and stops.
//
// A frame step changes only the pixels around the moving parts and the overlay, so the window
// keeps a copy of the straight frame it last presented and premultiplies again only the
// stretches that differ from it, within the pixels the caller says were written and the
// overlay's rows. This relies on the display's frame store keeping what the window wrote while
// its size stays the same and nothing else writes it; a store of another place or size is
// filled whole. The copy stays exact where pixels are left out, so a later present that looks
// at them shows what was written there.

#include "app/score_overlay.h"
#include "gizmo/gizmo_window.h"
#include "platform/layered_display.h"

#include <cstdint>
#include <vector>

class PlayerGizmoWindow final : public GizmoWindow {
public:
    // Over display (not owned; it must outlive this object).
    explicit PlayerGizmoWindow(LayeredDisplay& target) : display(&target) {}

    void MoveWindow(const ScreenRect& rect) override;
    // The overlay with the time since gameClockStart (GetTickCount), when isScoreShown.
    void DrawScoreOverlay(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                          std::int32_t score) override;
    // Throws KVOutOfMemoryException when the display's frame store cannot grow; a frame of
    // no pixels or a refusing display shows nothing.
    void PresentLayeredWindow(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                              std::int32_t left, std::int32_t top,
                              const ChangedArea& changed) override;
    void MoveAndPresent(const std::uint32_t* pixels, const ScreenRect& rect, std::int32_t oldLeft,
                        std::int32_t oldTop) override;

    // Shows or takes away the start hint (StartHintText), which says how to start a gizmo
    // that waits paused, and the game-over hint (GameOverHintText), which says the game has
    // ended and how to start a new one; the game-over hint stands in the start hint's place
    // while both are shown. A hint is drawn on the frame's way to the screen only, so the
    // frame keeps the scene under it; taken away, changed or moved, it leaves its place with
    // the next present, which then shows the frame whole.
    void ShowStartHint(bool isShown);
    void ShowGameOverHint(bool isShown);
    // True when the hint to be shown is not the one last presented: the window needs a
    // present to show it (a paused gizmo presents nothing of its own).
    bool IsHintPresentDue() const;

    ScoreOverlayLayout layout;
    bool isScoreShown = false;         // game mode and the score display both on
    std::uint32_t gameClockStart = 0;  // GetTickCount at the game's start

private:
    // The hint's text, or null for none.
    const char* Hint() const;

    LayeredDisplay* display;
    // The straight frame whose premultiplied words the store at presentedStore holds, of
    // presentedWidth x presentedHeight pixels; empty until a frame is presented whole.
    std::vector<std::uint32_t> presented;
    const std::uint32_t* presentedStore = nullptr;
    std::int32_t presentedWidth = 0;
    std::int32_t presentedHeight = 0;
    bool isStartHintShown = false;
    bool isGameOverHintShown = false;
    ScreenRect hintDrawn;  // where the store holds the hint; empty when it holds none
    const char* hintTextDrawn = nullptr;  // the hint the store holds, null for none
};
