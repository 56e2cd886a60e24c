// The player's pointer as a user sees it: over the gizmo window the server shows the cursor
// file that lies beside the program, and the plain arrow when that file is missing or
// damaged. The shape is read back from the server, and compared with the file's pixels
// decoded here on their own.

#include "player_process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The bundled cursor as its script writes it: one 32 x 32 image of 32-bit straight-alpha
// pixels, rows bottom-up after the 6-byte directory, the 16-byte entry and the 40-byte
// bitmap header; the hotspot is in the entry.
PointerShape BundledCursor() {
    std::ifstream in(std::string(ORBELLE_PROJECT_DIR) + "/cursors/gloCurs.cur", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    PointerShape shape;
    if (bytes.size() < 62 + 32 * 32 * 4) return shape;
    shape.width = 32;
    shape.height = 32;
    shape.hotspotX = bytes[10] | (bytes[11] << 8);
    shape.hotspotY = bytes[12] | (bytes[13] << 8);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const unsigned char* p = &bytes[62 + static_cast<std::size_t>((31 - y) * 32 + x) * 4];
            const std::uint32_t a = p[3];
            const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            shape.pixels.push_back((a << 24) | (pre(p[2]) << 16) | (pre(p[1]) << 8) | pre(p[0]));
        }
    }
    return shape;
}

bool SameShape(const std::optional<PointerShape>& a, const PointerShape& b) {
    return a && a->width == b.width && a->height == b.height && a->hotspotX == b.hotspotX &&
           a->hotspotY == b.hotspotY && a->pixels == b.pixels;
}

class PlayerCursor : public testing::Test {
protected:
    void SetUp() override {
        if (!driver.IsReady() || !driver.Pointer()) {
            if (std::getenv("ORBELLE_REQUIRE_DISPLAY") != nullptr) {
                FAIL() << "a display with the XTest and XFixes extensions was promised";
            }
            GTEST_SKIP() << "no display with the XTest and XFixes extensions";
        }
        folder = fs::temp_directory_path() / ("orbelle-cursor-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }

    void TearDown() override {
        player.reset();
        if (!folder.empty()) fs::remove_all(folder);
    }

    // Starts the program on the demo, puts the pointer over the middle of its window and
    // returns the window.
    std::optional<ShownWindow> StartAndPointAtIt(const std::string& program) {
        // The pointer stands on the bare screen first, so that a shape seen later is the
        // window's.
        driver.MoveTo(driver.ScreenWidth() - 1, driver.ScreenHeight() - 1);
        player = std::make_unique<PlayerProcess>(
            program, std::vector<std::string>{ORBELLE_DEMO_GIZMO, "--mute"},
            (folder / "player.log").string());
        std::optional<ShownWindow> window;
        WaitUntil([&] { return (window = driver.GizmoWindow()).has_value(); }, 20s);
        if (window) driver.MoveTo(window->x + window->width / 2, window->y + window->height / 2);
        return window;
    }

    // A copy of the player in a folder of its own, with the cursor file given (none when
    // empty).
    std::string PlayerWithCursorFile(const std::vector<unsigned char>& cursorFile) {
        const fs::path program = folder / "orbelle";
        fs::copy_file(ORBELLE_PLAYER_PATH, program);
        if (!cursorFile.empty()) {
            std::ofstream out(folder / "gloCurs.cur", std::ios::binary);
            out.write(reinterpret_cast<const char*>(cursorFile.data()),
                      static_cast<std::streamsize>(cursorFile.size()));
        }
        return program.string();
    }

    XTestDriver driver;
    std::unique_ptr<PlayerProcess> player;
    fs::path folder;
};

TEST_F(PlayerCursor, OverTheWindowThePointerIsTheCursorFileBesideTheProgram) {
    const PointerShape bundled = BundledCursor();
    ASSERT_EQ(bundled.pixels.size(), 32U * 32U);
    ASSERT_TRUE(StartAndPointAtIt(ORBELLE_PLAYER_PATH).has_value()) << player->Output();
    EXPECT_TRUE(WaitUntil([&] { return SameShape(driver.Pointer(), bundled); }, 15s))
        << "the pointer over the window is not the bundled cursor";
    EXPECT_TRUE(player->IsRunning()) << player->Output();
}

TEST_F(PlayerCursor, AMissingOrDamagedCursorFileLeavesThePlainArrow) {
    const PointerShape bundled = BundledCursor();
    const std::optional<PointerShape> bareScreen = [&] {
        driver.MoveTo(driver.ScreenWidth() - 1, driver.ScreenHeight() - 1);
        return driver.Pointer();
    }();
    ASSERT_TRUE(bareScreen.has_value());
    // The damaged file: a cursor directory whose image lies past the end.
    const std::vector<unsigned char> damaged = {0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 2,
                                                0, 2, 0, 0, 1, 0, 0,  22, 0, 0, 0};
    for (const std::vector<unsigned char>& cursorFile : {std::vector<unsigned char>{}, damaged}) {
        SCOPED_TRACE(cursorFile.empty() ? "missing" : "damaged");
        const std::string program = PlayerWithCursorFile(cursorFile);
        ASSERT_TRUE(StartAndPointAtIt(program).has_value()) << player->Output();
        // The window's own shape replaces the screen's, and it is not the bundled one.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::optional<PointerShape> now = driver.Pointer();
                return now && !SameShape(now, *bareScreen) && !SameShape(now, bundled);
            },
            15s));
        EXPECT_TRUE(player->IsRunning()) << player->Output();
        player.reset();
        fs::remove(folder / "orbelle");
        fs::remove(folder / "gloCurs.cur");
    }
}

}  // namespace
