#include "app/player_gizmo_window.h"

#include "app/headless_display.h"
#include "app/player_window.h"
#include "core/lcg_random.h"
#include "platform/scripted_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

TEST(PlayerGizmoWindow, PresentsTheGizmosFramePremultipliedAndHidesOnlyForACornerMove) {
    HeadlessDisplay display("");
    PlayerGizmoWindow window(display);
    const std::vector<std::uint32_t> frame = {0xFF102030, 0x80FF8000, 0x00FFFFFF,
                                              0xA0FFFFFF, 0x40FF00FF, 0x01FFFFFF};
    window.PresentLayeredWindow(frame.data(), 3, 2, 40, 50, AllRows);
    EXPECT_EQ(display.LastFrame(),
              (std::vector<std::uint32_t>{0xFF102030, 0x80804000, 0, 0xA0A0A0A0, 0x40400040,
                                          0x01010101}));
    EXPECT_EQ(display.WindowRect().left, 40);
    EXPECT_EQ(frame[1], 0x80FF8000u);  // the gizmo's frame stays straight

    display.ShowWindow(true);
    window.MoveAndPresent(frame.data(), ScreenRect{40, 50, 43, 52}, 40, 50);
    EXPECT_EQ(display.HideCount(), 0);
    window.MoveAndPresent(frame.data(), ScreenRect{0, 0, 3, 2}, 40, 50);
    EXPECT_EQ(display.HideCount(), 1);
    EXPECT_EQ(display.ShowCount(), 2);
    EXPECT_TRUE(display.IsWindowShown());
    EXPECT_EQ(display.FrameCount(), 3);

    window.PresentLayeredWindow(nullptr, 3, 2, 0, 0, AllRows);  // no frame: nothing shown
    window.MoveWindow(ScreenRect{5, 6, 9, 16});
    EXPECT_EQ(display.FrameCount(), 3);
    EXPECT_EQ(display.WindowRect().bottom, 16);
}

TEST(PlayerGizmoWindow, FramesThatChangeInPlacesOrInSizeArePresentedWhole) {
    // The window premultiplies again only what changed since the frame it presented last; the
    // display must show each frame as a whole premultiply of it would, also after the size
    // changes and back (the store is filled afresh then).
    HeadlessDisplay display("");
    PlayerGizmoWindow window(display);
    std::uint32_t state = 3;
    const auto randomFrame = [&](std::size_t count) {
        std::vector<std::uint32_t> frame(count);
        for (std::uint32_t& word : frame) word = state = LcgNext(state);
        return frame;
    };
    const auto expectShown = [&](const std::vector<std::uint32_t>& frame) {
        std::vector<std::uint32_t> whole(frame.size());
        PremultiplyPixels(frame.data(), whole.data(), frame.size());
        EXPECT_EQ(display.LastFrame(), whole);
    };
    std::vector<std::uint32_t> frame = randomFrame(90 * 30);
    window.PresentLayeredWindow(frame.data(), 90, 30, 0, 0, AllRows);
    expectShown(frame);
    frame[5] = 0x80FFFFFFu;
    frame[90 * 30 - 1] = 0;
    window.PresentLayeredWindow(frame.data(), 90, 30, 0, 0, AllRows);
    expectShown(frame);
    // The same words as another shape: the store is filled afresh, then changed in place.
    window.PresentLayeredWindow(frame.data(), 30, 90, 0, 0, AllRows);
    expectShown(frame);
    frame[1000] = 0xFF000000u;
    window.PresentLayeredWindow(frame.data(), 30, 90, 0, 0, AllRows);
    expectShown(frame);
    const std::vector<std::uint32_t> other = randomFrame(90 * 30);
    window.PresentLayeredWindow(other.data(), 90, 30, 0, 0, AllRows);
    expectShown(other);
    EXPECT_EQ(display.FrameCount(), 5);
}

TEST(PlayerGizmoWindow, AHintLimitsTheCompareToItsPixelsAndTheOverlaysAndKeepsTheCopyExact) {
    // A 40 x 30 frame whose overlay box covers rows 24..30. Each case changes some pixels and
    // presents with its hint (a band of rows, and maybe each row's columns): the display shows
    // the pixels of the hint and the overlay's rows as the frame has them, and the others as
    // they were shown before.
    constexpr std::int32_t W = 40;
    constexpr std::int32_t H = 30;
    constexpr std::int32_t OverlayTop = 24;
    HeadlessDisplay display("");
    PlayerGizmoWindow window(display);
    window.layout.box = ScreenRect{0, 0, 20, H - OverlayTop};
    std::uint32_t state = 11;
    std::vector<std::uint32_t> frame(W * H);
    for (std::uint32_t& word : frame) word = state = LcgNext(state);
    std::vector<std::uint32_t> seen = frame;  // the straight frame the display should show
    const auto expectShown = [&](const std::vector<std::uint32_t>& straight, int line) {
        std::vector<std::uint32_t> whole(straight.size());
        PremultiplyPixels(straight.data(), whole.data(), straight.size());
        EXPECT_EQ(display.LastFrame(), whole) << "case at line " << line;
    };
    window.PresentLayeredWindow(frame.data(), W, H, 0, 0, RowBand{});  // the first: whole
    expectShown(seen, __LINE__);

    struct Point {
        std::int32_t x, y;
    };
    struct Case {
        RowBand rows;
        std::vector<ColumnStretch> columns;  // none, or one for each row of rows
        std::vector<Point> changes;
        std::int32_t staleCount;  // pixels then shown otherwise than the frame has them
        int line;
    };
    const std::vector<Case> cases = {
        {{10, 20}, {}, {{7, 10}, {8, 15}, {9, 19}}, 0, __LINE__},
        {{10, 20}, {}, {{7, 9}, {8, 20}}, 2, __LINE__},     // just outside: stale
        {{10, 20}, {}, {{7, 24}, {39, 29}}, 2, __LINE__},   // the overlay's rows
        {{}, {}, {{7, 0}, {8, 23}, {9, 27}}, 4, __LINE__},  // no rows written: 2 more stale
        {{18, 24}, {}, {{7, 17}, {8, 18}, {9, 23}, {10, 24}}, 3, __LINE__},  // meets the overlay
        {{0, 3}, {}, {{7, 2}, {8, 3}, {9, 25}}, 3, __LINE__},                // apart from it
        {{-5, 1000}, {}, {{0, 0}, {9, 9}, {39, 20}, {5, 29}}, 0, __LINE__},  // every row
        // Columns: inside, at their ends, just past them, clipped to the frame, and an empty
        // stretch, which shows nothing of its row.
        {{4, 8},
         {{5, 10}, {-3, 2}, {38, 60}, {}},
         {{5, 4}, {9, 4}, {10, 4}, {4, 4}, {0, 5}, {2, 5}, {39, 6}, {37, 6}, {20, 7}},
         5,
         __LINE__},
        // Two bands apart: the overlay's rows are whole whatever the columns say.
        {{22, 26}, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, {{0, 22}, {5, 22}, {5, 25}}, 6, __LINE__},
    };
    for (const Case& c : cases) {
        for (const Point& p : c.changes) {
            frame[static_cast<std::size_t>(p.y) * W + static_cast<std::size_t>(p.x)] = state =
                LcgNext(state);
        }
        const ChangedArea hint =
            c.columns.empty() ? ChangedArea{c.rows} : ChangedArea{c.rows, c.columns};
        window.PresentLayeredWindow(frame.data(), W, H, 0, 0, hint);
        for (std::int32_t y = 0; y < H; ++y) {
            for (std::int32_t x = 0; x < W; ++x) {
                const bool isLookedAt =
                    y >= OverlayTop ||
                    (y >= c.rows.top && y < c.rows.bottom &&
                     (c.columns.empty() || (x >= c.columns[y - c.rows.top].left &&
                                            x < c.columns[y - c.rows.top].right)));
                const auto i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
                if (isLookedAt) seen[i] = frame[i];
            }
        }
        std::int32_t stale = 0;
        for (std::size_t i = 0; i < frame.size(); ++i) stale += frame[i] != seen[i] ? 1 : 0;
        expectShown(seen, c.line);
        EXPECT_EQ(stale, c.staleCount) << "case at line " << c.line;
    }
    // What the hints left out is still known to differ: a present that looks at every row
    // shows it, and so does one of another size whatever its hint.
    frame[3] = 0x80FFFFFFu;
    window.PresentLayeredWindow(frame.data(), W, H, 0, 0, AllRows);
    expectShown(frame, __LINE__);
    frame[5] = 0x40FFFFFFu;
    window.PresentLayeredWindow(frame.data(), H, W, 0, 0, RowBand{});
    expectShown(frame, __LINE__);
}

TEST(PlayerGizmoWindow, DrawsTheOverlayOnlyWhenTheGameShowsIt) {
    HeadlessDisplay display("");
    PlayerGizmoWindow window(display);
    std::vector<std::uint32_t> frame(200 * 100, 0);
    window.DrawScoreOverlay(frame.data(), 200, 100, 7);
    EXPECT_EQ(frame[99 * 200], 0u);
    ScriptedClock clock(5'000);
    const ScopedClockSource installed(clock);
    window.isScoreShown = true;
    window.gameClockStart = 4'000;
    window.DrawScoreOverlay(frame.data(), 200, 100, 7);
    // The plate at the bottom-left corner, as DrawScoreOverlay draws it with the same time.
    std::vector<std::uint32_t> expected(200 * 100, 0);
    DrawScoreOverlay(expected.data(), 200, 100, window.layout, true, 7, 1'000);
    EXPECT_EQ(frame, expected);
    EXPECT_NE(frame[99 * 200], 0u);
}

}  // namespace
