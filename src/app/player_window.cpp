#include "app/player_window.h"

#include "core/private_heap.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace {

// round(c * a / 255) for the bytes c of the lanes of lanes (bits 0..7 and 16..23) and a byte
// a, exact for every pair: with t = c * a + 128, (t + (t >> 8)) >> 8 is the rounded quotient.
// t stays below 2^16, so the two lanes never carry into each other.
inline std::uint32_t MulDiv255Lanes(std::uint32_t lanes, std::uint32_t a) {
    constexpr std::uint32_t Mask = 0x00FF00FFu;
    const std::uint32_t t = lanes * a + 0x00800080u;
    return ((t + ((t >> 8) & Mask)) >> 8) & Mask;
}

// One pixel; alpha 255 gives every byte back and alpha 0 gives 0, as the quotient does.
inline std::uint32_t PremultiplyPixel(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    return (a << 24) | MulDiv255Lanes(p & 0x00FF00FFu, a) |
           (MulDiv255Lanes((p >> 8) & 0xFFu, a) << 8);
}

}  // namespace

void PremultiplyPixels(const std::uint32_t* src, std::uint32_t* dst, std::size_t count) {
    // Blocks of one alpha throughout, opaque or clear, as most of a view is, are copied or
    // cleared; the others are worked out without branches, so that they run on vectors.
    constexpr std::size_t Block = 8;
    std::size_t i = 0;
    for (; i + Block <= count; i += Block) {
        std::uint32_t all = 0xFFFFFFFFu, any = 0;
        for (std::size_t k = 0; k < Block; ++k) {
            all &= src[i + k];
            any |= src[i + k];
        }
        if ((all >> 24) == 0xFFu) {
            std::copy_n(src + i, Block, dst + i);
        } else if ((any >> 24) == 0) {
            std::fill_n(dst + i, Block, 0u);
        } else {
            for (std::size_t k = 0; k < Block; ++k) dst[i + k] = PremultiplyPixel(src[i + k]);
        }
    }
    for (; i < count; ++i) dst[i] = PremultiplyPixel(src[i]);
}

void PremultiplyChangedPixels(const std::uint32_t* src, std::uint32_t* previous, std::uint32_t* dst,
                              std::size_t count) {
    // A frame step changes a small part of the frame; comparing stretches of 64 words reads
    // two words a pixel and writes none where nothing changed.
    constexpr std::size_t Stretch = 64;
    for (std::size_t i = 0; i < count; i += Stretch) {
        const std::size_t n = std::min(Stretch, count - i);
        if (std::memcmp(src + i, previous + i, n * sizeof(std::uint32_t)) == 0) continue;
        std::copy_n(src + i, n, previous + i);
        PremultiplyPixels(src + i, dst + i, n);
    }
}

PlayerWindow::PlayerWindow(LayeredDisplay& target) : display(target) {}

std::uint32_t* PlayerWindow::CreateViewBitmap(std::int32_t width, std::int32_t height) {
    viewBits.reset();
    viewWidth = 0;
    viewHeight = 0;
    if (width <= 0 || height <= 0) return nullptr;
    const std::uint64_t count =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // The heap takes 32-bit sizes; a view too large for them is refused like any other.
    if (count > UINT32_MAX / sizeof(std::uint32_t)) ThrowOutOfMemory();
    viewBits = PrivateAllocBlock<std::uint32_t>(static_cast<std::uint32_t>(count));
    viewWidth = width;
    viewHeight = height;
    return viewBits.get();
}

bool PlayerWindow::PresentLayeredWindow(std::int32_t left, std::int32_t top, std::int32_t width,
                                        std::int32_t height) {
    if (!viewBits || width <= 0 || height <= 0) return false;
    const std::span<std::uint32_t> store =
        TranslateBadAlloc([&] { return display.FrameStore(width, height); });
    if (store.empty()) return false;
    const std::int32_t copyWidth = std::min(width, viewWidth);
    const std::int32_t copyHeight = std::min(height, viewHeight);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint32_t* out =
            store.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        std::int32_t done = 0;
        if (y < copyHeight) {
            PremultiplyPixels(
                viewBits.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(viewWidth),
                out, static_cast<std::size_t>(copyWidth));
            done = copyWidth;
        }
        std::fill(out + done, out + width, 0u);
    }
    return display.UpdateLayeredWindow(left, top);
}

bool PlayerWindow::MoveAndPresent(std::int32_t left, std::int32_t top, std::int32_t right,
                                  std::int32_t bottom, std::int32_t oldLeft, std::int32_t oldTop) {
    const bool moved = left != oldLeft || top != oldTop;
    if (moved) display.ShowWindow(false);
    display.MoveWindow({left, top, right, bottom});
    const bool presented = PresentLayeredWindow(left, top, right - left, bottom - top);
    if (moved) display.ShowWindow(true);
    return presented;
}

void PlayerWindow::GetWorkArea(const ScreenPoint* point, ScreenRect& rect, bool nearest) const {
    const std::optional<MonitorInfo> monitor =
        point != nullptr ? MonitorFromPoint(display.Monitors(), *point)
                         : MonitorFromRect(display.Monitors(), rect, nearest);
    if (monitor) rect = monitor->workArea;
}

ScreenPoint PlayerWindow::GetCursorScreenPos() { return display.CursorScreenPos(); }
