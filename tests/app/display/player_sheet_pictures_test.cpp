// The start sheet's pictures as a user sees them: the built player opens its sheet with Esc
// on the test's X display, and what the sheet shows is read back from the server and
// compared with the picture files beside the program, decoded here on their own. Without the
// files the places stay empty and the sheet works on.

#include "player_process.h"
#include "support/claimed_tiff.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int32_t SheetWidth = 480;
constexpr std::int32_t SheetHeight = 400;
constexpr std::int32_t SheetButtonRow = 359;
constexpr std::int32_t ExitButtonX = 293;
// The tabs' row along the top of the sheet.
constexpr std::int32_t TabRow = 15;
// The Camera page's tab, the third.
constexpr std::int32_t CameraTabX = 150;

// A picture file as its script writes it: a 24-bit BMP, rows bottom-up and padded to four
// bytes after the 54-byte headers; pixels as the server holds them on a 24-bit screen
// (0xRRGGBB).
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

Picture ReadPicture(const std::string& name) {
    std::ifstream in(std::string(ORBELLE_PROJECT_DIR) + "/pictures/" + name, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    Picture picture;
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24) return picture;
    const auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                         (bytes[at + 3] << 24));
    };
    const std::int32_t width = word(18);
    const std::int32_t height = word(22);
    const std::size_t offset = static_cast<std::size_t>(word(10));
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    if (width <= 0 || height <= 0 || bytes.size() < offset + stride * height) return picture;
    picture.width = width;
    picture.height = height;
    for (std::int32_t y = 0; y < height; ++y) {
        const unsigned char* row = &bytes[offset + stride * (height - 1 - y)];
        for (std::int32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * 3;
            picture.pixels.push_back((std::uint32_t{p[2]} << 16) | (p[1] << 8) | p[0]);
        }
    }
    return picture;
}

// A picture's place in the sheet: the file, where its top-left lies and how much of it shows
// (a part may be cut by the sheet's edge).
struct Place {
    const char* file;
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
};

// The About page: the logo and the page's picture (the backdrop shows only around them).
const Place AboutPictures[] = {
    {"logo.bmp", 72, 40, 336, 140},
    {"about.bmp", 20, 190, 120, 90},
};
// The backdrop where nothing lies over it: the strip left of the logo, above the picture.
const Place AboutBackdrop = {"back.bmp", 0, 30, 60, 150};
const Place CameraPictures[] = {
    {"camera_rotate.bmp", 20, 45, 64, 64},
    {"camera_resize.bmp", 20, 117, 64, 64},
    {"camera_perspective.bmp", 20, 189, 64, 64},
};

// The "What is it?" window: the product's logo, a picture and the maker's logo.
constexpr std::int32_t WhatWidth = 600;
constexpr std::int32_t WhatButtonX = 210;
constexpr std::int32_t WhatButtonY = 309;
constexpr std::int32_t WhatCloseX = 210;
constexpr std::int32_t WhatCloseY = 229;
const Place WhatPictures[] = {
    {"what_logo.bmp", 430, 15, 160, 60},
    {"what.bmp", 430, 85, 160, 110},
    {"maker_logo.bmp", 430, 210, 160, 40},
};

// The share of a grid of points in the place where a window (rows windowWidth pixels long)
// shows the picture's pixel.
double ShareShown(const std::vector<std::uint32_t>& sheet, const Place& place,
                  const Picture& picture, std::int32_t windowWidth = SheetWidth) {
    int alike = 0;
    int points = 0;
    for (std::int32_t y = 1; y < place.height; y += 7) {
        for (std::int32_t x = 1; x < place.width; x += 7) {
            const std::uint32_t shown =
                sheet[static_cast<std::size_t>(place.top + y) * windowWidth + place.left + x] &
                0xFFFFFF;
            alike += shown == picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            ++points;
        }
    }
    return points == 0 ? 0.0 : static_cast<double>(alike) / points;
}

// True when the place holds a single colour: nothing drawn there.
bool IsBlank(const std::vector<std::uint32_t>& sheet, const Place& place) {
    const std::uint32_t first =
        sheet[static_cast<std::size_t>(place.top + 2) * SheetWidth + place.left + 2] & 0xFFFFFF;
    for (std::int32_t y = 2; y < place.height - 2; y += 3) {
        for (std::int32_t x = 2; x < place.width - 2; x += 3) {
            const std::uint32_t shown =
                sheet[static_cast<std::size_t>(place.top + y) * SheetWidth + place.left + x] &
                0xFFFFFF;
            if (shown != first) return false;
        }
    }
    return true;
}

// The address space a copy of the player may take, in KiB; 0 for none.
constexpr long MemoryBoundKiB = ORBELLE_PLAYER_MEMORY_BOUND;

// What the pictures folder beside a copy of the player holds.
enum class PictureFiles { Missing, Damaged, Claiming };

class PlayerSheetPictures : public testing::Test {
protected:
    void SetUp() override {
        if (!driver.IsReady()) {
            if (std::getenv("ORBELLE_REQUIRE_DISPLAY") != nullptr) {
                FAIL() << "a display with the XTest extension was promised";
            }
            GTEST_SKIP() << "no display with the XTest extension";
        }
        folder = fs::temp_directory_path() / ("orbelle-pictures-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }

    void TearDown() override {
        player.reset();
        if (!folder.empty()) fs::remove_all(folder);
    }

    // Starts the program on the demo and opens the sheet with Esc once the gizmo has the keys.
    std::optional<ShownWindow> StartAndOpenSheet(const std::string& program) {
        player = std::make_unique<PlayerProcess>(
            program, std::vector<std::string>{ORBELLE_DEMO_GIZMO, "--mute"},
            (folder / "player.log").string());
        std::optional<ShownWindow> gizmo;
        if (!WaitUntil([&] { return (gizmo = driver.GizmoWindow()).has_value(); }, 20s)) {
            return std::nullopt;
        }
        WaitUntil([&] { return driver.HasFocus(gizmo->id); }, 15s);
        driver.TapKey("Escape");
        std::optional<ShownWindow> sheet;
        WaitUntil([&] { return (sheet = driver.SheetWindow(SheetWidth, SheetHeight)).has_value(); },
                  15s);
        // The sheet's pixels are read from the screen, so it must stand above the gizmo (a still
        // gizmo over it would read as settled pixels).
        if (sheet) WaitUntil([&] { return driver.IsAbove(sheet->id, gizmo->id); }, 15s);
        return sheet;
    }

    // The sheet's pixels once two reads a moment apart agree (the page has been drawn).
    std::vector<std::uint32_t> SettledPixels(const ShownWindow& sheet) {
        std::vector<std::uint32_t> before = driver.Pixels(sheet.id);
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::this_thread::sleep_for(200ms);
            std::vector<std::uint32_t> now = driver.Pixels(sheet.id);
            if (!now.empty() && now == before) return now;
            before = std::move(now);
        }
        return before;
    }

    // Waits until the sheet's settled pixels pass shows; the pixels last read.
    template <typename Shows>
    std::vector<std::uint32_t> WaitForSheet(const ShownWindow& sheet, const Shows& shows) {
        std::vector<std::uint32_t> pixels;
        WaitUntil(
            [&] {
                pixels = SettledPixels(sheet);
                return pixels.size() == static_cast<std::size_t>(SheetWidth) * SheetHeight &&
                       shows(pixels);
            },
            15s);
        return pixels;
    }

    // Waits until every place shows its picture; the pixels last read.
    std::vector<std::uint32_t> WaitForPictures(const ShownWindow& sheet,
                                               const std::vector<Place>& places, double share) {
        return WaitForSheet(sheet, [&](const std::vector<std::uint32_t>& pixels) {
            return std::ranges::all_of(places, [&](const Place& place) {
                return ShareShown(pixels, place, ReadPicture(place.file)) >= share;
            });
        });
    }

    // Waits until every place holds a single colour; the pixels last read. A slow machine may
    // show what lay under the sheet for a while before the page is drawn, and that reads as
    // settled pixels; a place the page draws anything on stays so and fails the test.
    std::vector<std::uint32_t> WaitForBlankPlaces(const ShownWindow& sheet,
                                                  std::span<const Place> places) {
        return WaitForSheet(sheet, [&](const std::vector<std::uint32_t>& pixels) {
            return std::ranges::all_of(places,
                                       [&](const Place& place) { return IsBlank(pixels, place); });
        });
    }

    // A copy of the player in a folder of its own, with a pictures folder whose files are
    // all damaged or all claim millions of pixels (or with none). The claiming files' player
    // runs within an address space of 1.5 GB (MemoryBoundKiB; no bound under the
    // sanitizers), where their seven pictures, decoded, would not fit (583 MB each).
    std::string PlayerWithPictures(PictureFiles files) {
        const fs::path program = folder / "orbelle";
        fs::copy_file(ORBELLE_PLAYER_PATH, program);
        if (files == PictureFiles::Missing) return program.string();
        fs::create_directories(folder / "Pictures");
        // A BMP header whose pixels lie past the end of the file.
        const char header[] = "BM\x36\x10\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x40\0\0\0";
        const std::vector<std::uint8_t> claim = FaxClaim(20852480, 7);
        for (const fs::directory_entry& entry :
             fs::directory_iterator(std::string(ORBELLE_PROJECT_DIR) + "/pictures")) {
            if (entry.path().extension() != ".bmp") continue;
            std::ofstream out(folder / "Pictures" / entry.path().filename(), std::ios::binary);
            if (files == PictureFiles::Damaged) {
                out.write(header, sizeof header - 1);
            } else {
                out.write(reinterpret_cast<const char*>(claim.data()),
                          static_cast<std::streamsize>(claim.size()));
            }
        }
        if (files == PictureFiles::Damaged || MemoryBoundKiB == 0) return program.string();
        const fs::path bounded = folder / "bounded";
        std::ofstream(bounded) << "#!/bin/sh\nulimit -v " << MemoryBoundKiB << "\nexec \""
                               << program.string() << "\" \"$@\"\n";
        fs::permissions(bounded, fs::perms::owner_all);
        return bounded.string();
    }

    void ExitThroughTheSheet(const ShownWindow& sheet) {
        driver.Click(sheet.x + ExitButtonX, sheet.y + SheetButtonRow, 1);
        EXPECT_EQ(player->WaitForExit(15s).value_or(-1), 0) << player->Output();
    }

    XTestDriver driver;
    std::unique_ptr<PlayerProcess> player;
    fs::path folder;
};

TEST_F(PlayerSheetPictures, TheSheetPagesAndWhatIsItShowThePicturesBesideTheProgram) {
    for (const Place& place : AboutPictures) {
        ASSERT_GT(ReadPicture(place.file).width, 0) << place.file;
    }
    const std::optional<ShownWindow> sheet = StartAndOpenSheet(ORBELLE_PLAYER_PATH);
    ASSERT_TRUE(sheet.has_value()) << player->Output();

    // The sheet opens on the About page: the logo and the picture whole, the backdrop where
    // nothing covers it.
    std::vector<std::uint32_t> pixels =
        WaitForPictures(*sheet, {std::begin(AboutPictures), std::end(AboutPictures)}, 1.0);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SheetWidth) * SheetHeight);
    for (const Place& place : AboutPictures) {
        EXPECT_EQ(ShareShown(pixels, place, ReadPicture(place.file)), 1.0) << place.file;
    }
    EXPECT_GE(ShareShown(pixels, AboutBackdrop, ReadPicture(AboutBackdrop.file)), 0.95);

    // "What is it?" opens over the sheet with its three pictures, and closes again.
    driver.Click(sheet->x + WhatButtonX, sheet->y + WhatButtonY, 1);
    std::optional<ShownWindow> what;
    ASSERT_TRUE(
        WaitUntil([&] { return (what = driver.NamedWindow("What is it?")).has_value(); }, 15s));
    ASSERT_EQ(what->width, WhatWidth);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::uint32_t> shown = driver.Pixels(what->id);
            if (shown.size() != static_cast<std::size_t>(what->width) * what->height) return false;
            for (const Place& place : WhatPictures) {
                if (ShareShown(shown, place, ReadPicture(place.file), WhatWidth) < 1.0) {
                    return false;
                }
            }
            return true;
        },
        15s))
        << "the window does not show its pictures";
    driver.Click(what->x + WhatCloseX, what->y + WhatCloseY, 1);
    ASSERT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(what->id); }, 15s));

    // The Camera page, the third tab: a picture beside each of its three lines.
    driver.Click(sheet->x + CameraTabX, sheet->y + TabRow, 1);
    pixels = WaitForPictures(*sheet, {std::begin(CameraPictures), std::end(CameraPictures)}, 1.0);
    for (const Place& place : CameraPictures) {
        EXPECT_EQ(ShareShown(pixels, place, ReadPicture(place.file)), 1.0) << place.file;
    }
    EXPECT_TRUE(player->IsRunning()) << player->Output();
    ExitThroughTheSheet(*sheet);
}

// A picture file claiming far more than the sheet can show is refused from its header, before
// its pixels are made, and leaves its place empty as a damaged one does.
TEST_F(PlayerSheetPictures, MissingOrDamagedPictureFilesLeaveTheirPlacesEmpty) {
    for (const PictureFiles files :
         {PictureFiles::Missing, PictureFiles::Damaged, PictureFiles::Claiming}) {
        SCOPED_TRACE(static_cast<int>(files));
        const std::optional<ShownWindow> sheet = StartAndOpenSheet(PlayerWithPictures(files));
        ASSERT_TRUE(sheet.has_value()) << player->Output();
        std::vector<std::uint32_t> pixels = WaitForBlankPlaces(*sheet, AboutPictures);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SheetWidth) * SheetHeight);
        for (const Place& place : AboutPictures) {
            EXPECT_TRUE(IsBlank(pixels, place)) << place.file;
        }
        driver.Click(sheet->x + CameraTabX, sheet->y + TabRow, 1);
        std::this_thread::sleep_for(500ms);
        pixels = WaitForBlankPlaces(*sheet, CameraPictures);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SheetWidth) * SheetHeight);
        for (const Place& place : CameraPictures) {
            EXPECT_TRUE(IsBlank(pixels, place)) << place.file;
        }
        EXPECT_TRUE(player->IsRunning()) << player->Output();
        ExitThroughTheSheet(*sheet);
        player.reset();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
}

}  // namespace
