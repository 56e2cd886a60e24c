#include "app/player_window.h"

#include "app/headless_display.h"
#include "core/lcg_random.h"
#include "core/private_heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// round(c x a / 255) in each colour byte of p, alpha kept; 0 for alpha 0.
std::uint32_t PremultipliedByHand(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    if (a == 0) return 0;
    std::uint32_t expected = a << 24;
    for (int shift : {16, 8, 0}) {
        const double c = static_cast<double>((p >> shift) & 0xFF);
        expected |= static_cast<std::uint32_t>(std::floor(c * a / 255.0 + 0.5)) << shift;
    }
    return expected;
}

TEST(PlayerWindow, PremultiplyRoundsEveryColourByItsAlpha) {
    // Every colour byte against every alpha, in all three colour positions at once.
    std::vector<std::uint32_t> src;
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            src.push_back((a << 24) | (c << 16) | ((255 - c) << 8) | (c ^ 0x5A));
        }
    }
    std::vector<std::uint32_t> dst(src.size());
    PremultiplyPixels(src.data(), dst.data(), src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        ASSERT_EQ(dst[i], PremultipliedByHand(src[i])) << "pixel " << std::hex << src[i];
    }
}

TEST(PlayerWindow, PremultiplyMixesOpaqueClearAndPartialPixelsAtAnyOffset) {
    // Runs of opaque, clear and partial pixels of every length up to 19, so that runs of one
    // alpha start and end at every offset of the blocks the copy takes whole; an opaque pixel
    // beside alpha 254 and a clear one beside alpha 1 each spoil a block.
    std::vector<std::uint32_t> src;
    std::uint32_t state = 57;
    for (int run = 0; run < 400; ++run) {
        state = LcgNext(state);
        const std::uint32_t kind = (state >> 8) % 5;
        const std::uint32_t length = (state >> 16) % 20;
        for (std::uint32_t k = 0; k < length; ++k) {
            state = LcgNext(state);
            const std::uint32_t colour = state >> 8;
            const std::uint32_t alpha = kind == 0   ? 255
                                        : kind == 1 ? 0
                                        : kind == 2 ? 254
                                        : kind == 3 ? 1
                                                    : state >> 24;
            src.push_back((alpha << 24) | colour);
        }
    }
    for (const std::size_t count : {src.size(), src.size() - 3, std::size_t{7}, std::size_t{0}}) {
        std::vector<std::uint32_t> dst(count + 1, 0xDEADBEEFu);
        PremultiplyPixels(src.data(), dst.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(dst[i], PremultipliedByHand(src[i])) << "pixel " << i << " of " << count;
        }
        EXPECT_EQ(dst[count], 0xDEADBEEFu) << "written past " << count;
    }
}

TEST(PlayerWindow, PremultiplyChangedPixelsKeepsTheStoreEqualToAWholePremultiply) {
    // A frame changed a few words at a time, at its ends and in its middle, and once whole;
    // after each the store must hold what a whole premultiply of the frame gives, and the copy
    // the frame itself. 1,000 words leave a last stretch shorter than the others.
    constexpr std::size_t Count = 1'000;
    std::vector<std::uint32_t> frame(Count);
    std::uint32_t state = 11;
    for (std::uint32_t& word : frame) word = state = LcgNext(state);
    std::vector<std::uint32_t> previous = frame;
    std::vector<std::uint32_t> store(Count + 1, 0xDEADBEEFu);
    PremultiplyPixels(frame.data(), store.data(), Count);
    struct Change {
        std::size_t first;
        std::size_t count;
    };
    const Change changes[] = {{0, 1}, {999, 1}, {63, 2}, {500, 37}, {960, 40}, {0, Count}, {7, 0}};
    for (const Change& change : changes) {
        SCOPED_TRACE(testing::Message() << "change at " << change.first);
        for (std::size_t i = change.first; i < change.first + change.count; ++i) {
            state = LcgNext(state);
            frame[i] = state;
        }
        PremultiplyChangedPixels(frame.data(), previous.data(), store.data(), Count);
        std::vector<std::uint32_t> whole(Count);
        PremultiplyPixels(frame.data(), whole.data(), Count);
        ASSERT_EQ(std::vector<std::uint32_t>(store.begin(), store.begin() + Count), whole);
        EXPECT_EQ(previous, frame);
        EXPECT_EQ(store[Count], 0xDEADBEEFu);
    }
}

class PlayerWindowTest : public testing::Test {
protected:
    HeadlessDisplay display{""};
    PlayerWindow window{display};
};

TEST_F(PlayerWindowTest, PresentsThePremultipliedViewAndKeepsTheViewStraight) {
    std::uint32_t* bits = window.CreateViewBitmap(3, 2);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(window.ViewBits(), bits);
    const std::vector<std::uint32_t> view = {0xFF102030, 0x80FF8000, 0x00FFFFFF,
                                             0xA0FFFFFF, 0x40FF00FF, 0x01FFFFFF};
    std::copy(view.begin(), view.end(), bits);

    ASSERT_TRUE(window.PresentLayeredWindow(40, 50, 3, 2));
    const std::vector<std::uint32_t> expected = {0xFF102030, 0x80804000, 0x00000000,
                                                 0xA0A0A0A0, 0x40400040, 0x01010101};
    EXPECT_EQ(display.LastFrame(), expected);
    EXPECT_EQ(display.WindowRect().left, 40);
    EXPECT_EQ(display.WindowRect().bottom, 52);
    // The view keeps straight alpha: an incremental frame reuses the pixels it does not redraw.
    EXPECT_EQ(std::vector<std::uint32_t>(bits, bits + 6), view);
}

TEST_F(PlayerWindowTest, PresentingBeyondTheViewIsTransparentAndWithinItCrops) {
    std::uint32_t* bits = window.CreateViewBitmap(2, 2);
    std::fill(bits, bits + 4, 0xFF0000FFu);
    ASSERT_TRUE(window.PresentLayeredWindow(0, 0, 3, 3));
    EXPECT_EQ(display.LastFrame(),
              (std::vector<std::uint32_t>{0xFF0000FF, 0xFF0000FF, 0, 0xFF0000FF, 0xFF0000FF, 0, 0,
                                          0, 0}));
    ASSERT_TRUE(window.PresentLayeredWindow(0, 0, 1, 2));
    EXPECT_EQ(display.LastFrame(), (std::vector<std::uint32_t>{0xFF0000FF, 0xFF0000FF}));
}

TEST_F(PlayerWindowTest, NothingIsPresentedWithoutAViewBitmap) {
    EXPECT_FALSE(window.PresentLayeredWindow(0, 0, 10, 10));
    EXPECT_EQ(window.CreateViewBitmap(0, 10), nullptr);
    EXPECT_EQ(window.ViewBits(), nullptr);
    EXPECT_FALSE(window.PresentLayeredWindow(0, 0, 10, 10));
    window.CreateViewBitmap(4, 4);
    EXPECT_FALSE(window.PresentLayeredWindow(0, 0, 0, 4));
    EXPECT_EQ(display.FrameCount(), 0);
}

TEST_F(PlayerWindowTest, ARefusedViewBitmapThrowsAndLeavesNone) {
    window.CreateViewBitmap(8, 8);
    PrivateHeapRefuseNext(2);
    EXPECT_THROW(window.CreateViewBitmap(64, 64), KVOutOfMemoryException);
    PrivateHeapRefuseNext(0);
    EXPECT_EQ(window.ViewBits(), nullptr);
    EXPECT_EQ(window.ViewWidth(), 0);
    // Sizes beyond the heap's 32-bit block sizes are refused the same way.
    EXPECT_THROW(window.CreateViewBitmap(65536, 65536), KVOutOfMemoryException);
}

TEST_F(PlayerWindowTest, MoveAndPresentHidesOnlyWhenTheCornerMoves) {
    window.CreateViewBitmap(10, 10);
    display.ShowWindow(true);
    ASSERT_TRUE(window.MoveAndPresent(5, 5, 15, 15, 5, 5));  // same corner, new size
    EXPECT_EQ(display.HideCount(), 0);
    EXPECT_EQ(display.ShowCount(), 1);
    ASSERT_TRUE(window.MoveAndPresent(20, 5, 30, 15, 5, 5));
    EXPECT_EQ(display.HideCount(), 1);
    EXPECT_EQ(display.ShowCount(), 2);
    EXPECT_TRUE(display.IsWindowShown());
    EXPECT_EQ(display.WindowRect().left, 20);
    EXPECT_EQ(display.WindowRect().right, 30);
    EXPECT_EQ(display.FrameCount(), 2);
}

TEST_F(PlayerWindowTest, WorkAreaAndCursorComeFromTheDisplay) {
    ScreenRect rect{5000, 5000, 5100, 5100};
    window.GetWorkArea(nullptr, rect, false);
    EXPECT_EQ(rect.right, 1024);
    EXPECT_EQ(rect.bottom, 768);
    rect = {};
    const ScreenPoint point{-30, 40};
    window.GetWorkArea(&point, rect, true);
    EXPECT_EQ(rect.right, 1024);

    display.SetCursorScreenPos({17, 23});
    EXPECT_EQ(window.GetCursorScreenPos().x, 17);
    EXPECT_EQ(window.GetCursorScreenPos().y, 23);
}

}  // namespace
