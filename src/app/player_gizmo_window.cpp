/*
 * Presents the gizmo's frames through the layered display. Only the stretches that differ from a
 * kept copy of the last straight frame are premultiplied into the display's frame store, or the
 * whole frame when the store, its size or the hint's box has changed. The start or game-over hint
 * is drawn into the store after the frame, and the box and text last drawn are kept so that
 * IsHintPresentDue and the next present can tell when the store must be refilled.
 */
#include "app/player_gizmo_window.h"

#include "app/player_window.h"
#include "core/private_heap.h"
#include "platform/clock.h"

#include <cstddef>
#include <span>

namespace {

// PremultiplyChangedPixels over the pixels of the width x height frames that changed may
// hold, and over the whole of the overlay's rows, which are drawn after the render.
void PremultiplyChangedArea(const std::uint32_t* pixels, std::uint32_t* previous,
                            std::uint32_t* store, std::int32_t width, std::int32_t height,
                            const ChangedArea& changed, const RowBand& overlay) {
    const RowBand rows = RowBandClip(RowBandUnion(changed.rows, overlay), height);
    for (std::int32_t y = rows.top; y < rows.bottom; ++y) {
        // Overlay rows take the whole width. Other rows take only the stretch ChangedArea gives
        // for them, and rows with no stretch are skipped.
        const ColumnStretch columns = y >= overlay.top && y < overlay.bottom
                                          ? ColumnStretch{0, width}
                                          : changed.ColumnsOf(y, width);
        if (columns.IsEmpty()) continue;
        // The offset is computed in size_t so that y x width cannot overflow int32. For example,
        // width 640, y 10 and left 100 give 6500.
        const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(columns.left);
        PremultiplyChangedPixels(pixels + first, previous + first, store + first,
                                 static_cast<std::size_t>(columns.right - columns.left));
    }
}

}  // namespace

void PlayerGizmoWindow::MoveWindow(const ScreenRect& rect) { display->MoveWindow(rect); }

void PlayerGizmoWindow::ShowStartHint(bool isShown) { isStartHintShown = isShown; }

void PlayerGizmoWindow::ShowGameOverHint(bool isShown) { isGameOverHintShown = isShown; }

const char* PlayerGizmoWindow::Hint() const {
    if (isGameOverHintShown) return GameOverHintText;
    return isStartHintShown ? StartHintText : nullptr;
}

// Compares text pointers, so a present is due when the hint switches from one text to the other,
// or to none.
bool PlayerGizmoWindow::IsHintPresentDue() const { return Hint() != hintTextDrawn; }

// The unsigned subtraction gives the time since the game's start even when the tick count wraps.
void PlayerGizmoWindow::DrawScoreOverlay(std::uint32_t* pixels, std::int32_t width,
                                         std::int32_t height, std::int32_t score) {
    ::DrawScoreOverlay(pixels, width, height, layout, isScoreShown, score,
                       GetTickCount() - gameClockStart);
}

void PlayerGizmoWindow::PresentLayeredWindow(const std::uint32_t* pixels, std::int32_t width,
                                             std::int32_t height, std::int32_t left,
                                             std::int32_t top, const ChangedArea& changed) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const std::span<std::uint32_t> store =
        TranslateBadAlloc([&] { return display->FrameStore(width, height); });
    if (store.empty()) return;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The store holds the hint where the copy says it holds the frame: once the hint moves
    // (the score display switched) or goes, the store is filled whole again.
    const char* const hintText = Hint();
    const ScreenRect hint = hintText != nullptr
                                ? WindowHintBox(layout, width, height, isScoreShown, hintText)
                                : ScreenRect{};
    // Any change of box drops the store's claim to match the copy, so the frame under the hint is
    // written whole. This includes a hint appearing or going, which is an empty rect.
    if (hint.left != hintDrawn.left || hint.top != hintDrawn.top || hint.right != hintDrawn.right ||
        hint.bottom != hintDrawn.bottom) {
        presentedStore = nullptr;
    }
    // The incremental path runs only when the store is the same buffer at the same size and the
    // copy holds every pixel.
    if (store.data() == presentedStore && width == presentedWidth && height == presentedHeight &&
        presented.size() == count) {
        const ScreenRect box = ScoreOverlayBox(layout, width, height);
        PremultiplyChangedArea(pixels, presented.data(), store.data(), width, height, changed,
                               RowBand{box.top, box.bottom});
    } else {
        // The copy is made before the store is written, so a refused copy leaves nothing
        // that claims to match the store.
        presentedStore = nullptr;
        TranslateBadAlloc([&] { presented.assign(pixels, pixels + count); });
        PremultiplyPixels(pixels, store.data(), count);
        presentedStore = store.data();
        presentedWidth = width;
        presentedHeight = height;
    }
    if (hintText != nullptr) {
        std::uint32_t plate = 0;
        // The plate colour is premultiplied like the frame, because the hint is drawn straight
        // into the premultiplied store.
        PremultiplyPixels(&ScoreOverlayPlate, &plate, 1);
        DrawWindowHint(store.data(), width, height, layout, isScoreShown, hintText, plate,
                       ScoreOverlayInk);
    }
    // These are recorded after drawing, so IsHintPresentDue turns false and the next present knows
    // where the hint lies.
    hintDrawn = hint;
    hintTextDrawn = hintText;
    display->UpdateLayeredWindow(left, top);
}

void PlayerGizmoWindow::MoveAndPresent(const std::uint32_t* pixels, const ScreenRect& rect,
                                       std::int32_t oldLeft, std::int32_t oldTop) {
    const bool moved = rect.left != oldLeft || rect.top != oldTop;
    // Only a change of top-left hides the window across the move and present; a resize in place
    // stays shown. AllRows makes the present cover every row.
    if (moved) display->ShowWindow(false);
    display->MoveWindow(rect);
    PresentLayeredWindow(pixels, rect.right - rect.left, rect.bottom - rect.top, rect.left,
                         rect.top, AllRows);
    if (moved) display->ShowWindow(true);
}
