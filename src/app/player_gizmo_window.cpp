#include "app/player_gizmo_window.h"

#include "app/player_window.h"
#include "core/private_heap.h"
#include "platform/clock.h"

#include <cstddef>
#include <span>

namespace {

// PremultiplyChangedPixels over the rows of frames width pixels wide.
void PremultiplyChangedRows(const std::uint32_t* pixels, std::uint32_t* previous,
                            std::uint32_t* store, std::int32_t width, const RowBand& rows) {
    if (rows.IsEmpty()) return;
    const std::size_t first = static_cast<std::size_t>(rows.top) * static_cast<std::size_t>(width);
    const std::size_t count =
        static_cast<std::size_t>(rows.bottom - rows.top) * static_cast<std::size_t>(width);
    PremultiplyChangedPixels(pixels + first, previous + first, store + first, count);
}

}  // namespace

void PlayerGizmoWindow::MoveWindow(const ScreenRect& rect) { display->MoveWindow(rect); }

void PlayerGizmoWindow::DrawScoreOverlay(std::uint32_t* pixels, std::int32_t width,
                                         std::int32_t height, std::int32_t score) {
    ::DrawScoreOverlay(pixels, width, height, layout, isScoreShown, score,
                       GetTickCount() - gameClockStart);
}

void PlayerGizmoWindow::PresentLayeredWindow(const std::uint32_t* pixels, std::int32_t width,
                                             std::int32_t height, std::int32_t left,
                                             std::int32_t top, const RowBand& changedRows) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const std::span<std::uint32_t> store =
        TranslateBadAlloc([&] { return display->FrameStore(width, height); });
    if (store.empty()) return;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (store.data() == presentedStore && width == presentedWidth && height == presentedHeight &&
        presented.size() == count) {
        // The overlay is drawn after the render, so its rows are looked at whatever the
        // render says; when the two bands meet they are looked at as one.
        const ScreenRect box = ScoreOverlayBox(layout, width, height);
        const RowBand overlay{box.top, box.bottom};
        RowBand rows = RowBandClip(changedRows, height);
        if (rows.IsEmpty() || rows.bottom < overlay.top || overlay.bottom < rows.top) {
            PremultiplyChangedRows(pixels, presented.data(), store.data(), width, overlay);
        } else {
            rows = RowBandUnion(rows, overlay);
        }
        PremultiplyChangedRows(pixels, presented.data(), store.data(), width, rows);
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
    display->UpdateLayeredWindow(left, top);
}

void PlayerGizmoWindow::MoveAndPresent(const std::uint32_t* pixels, const ScreenRect& rect,
                                       std::int32_t oldLeft, std::int32_t oldTop) {
    const bool moved = rect.left != oldLeft || rect.top != oldTop;
    if (moved) display->ShowWindow(false);
    display->MoveWindow(rect);
    PresentLayeredWindow(pixels, rect.right - rect.left, rect.bottom - rect.top, rect.left,
                         rect.top, AllRows);
    if (moved) display->ShowWindow(true);
}
