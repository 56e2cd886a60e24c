// The sculpture's knob dragged along its rail through real pointer events: the knob is found
// on the screen by its colour, pressed and dragged, and the picture shows it where the
// pointer took it.

#include "player_process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Spot {
    double x = 0.0;
    double y = 0.0;
    std::int32_t count = 0;
};

// The centre of the knob's pixels in the window: its red, well lit or in shade, and nothing
// else of the sculpture's is red.
Spot KnobIn(const std::vector<std::uint32_t>& pixels, std::int32_t width) {
    Spot spot;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint32_t r = (p >> 16) & 0xFF;
        const std::uint32_t g = (p >> 8) & 0xFF;
        const std::uint32_t b = p & 0xFF;
        if (r > 70 && r > 2 * g && r > 2 * b) {
            spot.x += static_cast<double>(static_cast<std::int32_t>(i) % width);
            spot.y += static_cast<double>(static_cast<std::int32_t>(i) / width);
            ++spot.count;
        }
    }
    if (spot.count > 0) {
        spot.x /= spot.count;
        spot.y /= spot.count;
    }
    return spot;
}

TEST(PlayerSlider, TheSculpturesKnobFollowsARealDragAlongItsRail) {
    XTestDriver driver;
    if (!driver.IsReady()) {
        if (std::getenv("ORBELLE_REQUIRE_DISPLAY") != nullptr) {
            FAIL() << "a display with the XTest extension was promised";
        }
        GTEST_SKIP() << "no display with the XTest extension";
    }
    const std::string output = (std::filesystem::temp_directory_path() /
                                ("orbelle-slider-" + std::to_string(getpid()) + ".log"))
                                   .string();
    PlayerProcess player(ORBELLE_PLAYER_PATH,
                         {std::string(ORBELLE_PROJECT_DIR) + "/gizmos/sculpture.kvp", "--mute"},
                         output);
    std::optional<ShownWindow> window;
    ASSERT_TRUE(WaitUntil([&] { return (window = driver.GizmoWindow()).has_value(); }, 20s))
        << player.Output();

    // The sculpture's moving parts pass in front of the knob now and then, so its place is
    // taken only once two looks in a row see the same whole knob.
    Spot before;
    Spot seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const Spot last = seen;
            seen = KnobIn(driver.Pixels(window->id), window->width);
            before = seen;
            return seen.count > 20 && seen.count == last.count && seen.x == last.x &&
                   seen.y == last.y;
        },
        15s))
        << "no knob at rest on the screen";
    // Along the rail: it runs to the left of the knob on the screen.
    const auto x = static_cast<std::int32_t>(before.x);
    const auto y = static_cast<std::int32_t>(before.y);
    driver.Drag(window->x + x, window->y + y, -90, 0, {}, 12);

    Spot after;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = KnobIn(driver.Pixels(window->id), window->width);
            // It follows the pointer about one to one along the rail, which runs across
            // the screen.
            return after.count > 20 && std::abs(after.x - before.x + 90.0) < 30.0 &&
                   std::abs(after.y - before.y) < 10.0;
        },
        15s))
        << "the knob stood at (" << before.x << ", " << before.y << ") and stands at (" << after.x
        << ", " << after.y << ")";
    // The window stayed where it was: the press took the knob, not the window.
    const std::optional<ShownWindow> now = driver.GizmoWindow();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->x, window->x);
    EXPECT_EQ(now->y, window->y);
    EXPECT_TRUE(player.IsRunning()) << player.Output();
    std::filesystem::remove(output);
}

}  // namespace
