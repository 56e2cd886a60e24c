/*
 * Checks that DecodeCursorFile and LoadCursorFile turn cursor files into pixels with a hotspot, or
 * refuse them with a reason. Decoded pixels are top-down rows of premultiplied 0xAARRGGBB. Small
 * helpers build the files byte by byte. CurImage holds one image's rows, and BitmapOf packs it as
 * a bitmap: its colour table, bottom-up padded colour rows and a 1-bit mask. CursorFileOf puts a
 * directory in front, with each image's hotspot, size and offset. The tests decode whole files,
 * copies damaged at known offsets, truncations, randomly damaged copies and files read from disk.
 */
#include "platform/cursor_file.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v, low byte first; higher bits are dropped, so 0x12345 gives the
// bytes 45 23.
void PutU16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Little-endian 32 bits as two halves: 0x00FF0000 becomes 00 00 FF 00.
void PutU32(Bytes& b, std::uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// One image of a cursor file as its bitmap stores it: rows given top-down, each already
// packed in the image's depth (the builder pads and flips them).
struct CurImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t depth = 32;
    // Each entry is written as a little-endian 32-bit value, so it lands as blue, green, red,
    // zero.
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    // Rows shorter than the stride are padded with zeros, so an empty row means all-zero pixels or
    // no mask bits.
    std::vector<Bytes> colourRows;
    // One bit a pixel, most significant bit first; a set bit marks the pixel in the mask.
    std::vector<Bytes> maskRows;
    std::uint16_t hotspotX = 0;
    std::uint16_t hotspotY = 0;
};

// Writes the 40-byte header with the height doubled to span both row sets, one plane, the depth,
// four zero fields (so no compression) and the table's length as the colour count. The table and
// the two row sets follow. Later tests rely on these offsets: width at 4, height at 8, depth at
// 14, compression at 16, colour count at 32.
Bytes BitmapOf(const CurImage& image) {
    Bytes b;
    PutU32(b, 40);
    PutU32(b, static_cast<std::uint32_t>(image.width));
    PutU32(b, static_cast<std::uint32_t>(2 * image.height));
    PutU16(b, 1);
    PutU16(b, image.depth);
    for (int i = 0; i < 4; ++i) PutU32(b, 0);
    PutU32(b, static_cast<std::uint32_t>(image.palette.size()));
    PutU32(b, 0);
    for (std::uint32_t colour : image.palette) PutU32(b, colour);
    const auto putRows = [&b](const std::vector<Bytes>& rows, std::size_t stride) {
        // Rows are written last to first, because the bitmap stores its bottom row first.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            Bytes padded = *row;
            padded.resize(stride, 0);
            b.insert(b.end(), padded.begin(), padded.end());
        }
    };
    // The stride rounds width times depth up to whole 32-bit words: width 3 at 24 bits is 72 bits,
    // (72+31)/32 = 3 words, 12 bytes.
    putRows(image.colourRows, (static_cast<std::size_t>(image.width) * image.depth + 31) / 32 * 4);
    // The mask takes 1 bit a pixel, so any width up to 32 fits one 4-byte word.
    putRows(image.maskRows, (static_cast<std::size_t>(image.width) + 31) / 32 * 4);
    return b;
}

// Writes a 6-byte head (reserved 0, type 2, image count), then one 16-byte entry per image, then
// the bitmaps in the same order.
Bytes CursorFileOf(const std::vector<CurImage>& images) {
    Bytes b;
    PutU16(b, 0);
    PutU16(b, 2);
    PutU16(b, static_cast<std::uint32_t>(images.size()));
    std::vector<Bytes> bitmaps;
    // The first bitmap starts right after the entries: at 22 for one image, 38 for two. Each later
    // offset adds the previous bitmap's size.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const CurImage& image : images) {
        bitmaps.push_back(BitmapOf(image));
        // Width and height keep only their low byte here.
        b.push_back(static_cast<std::uint8_t>(image.width & 0xFF));
        b.push_back(static_cast<std::uint8_t>(image.height & 0xFF));
        b.push_back(0);
        b.push_back(0);
        // The hotspot fills the two 16-bit fields after the colour count and reserved byte.
        PutU16(b, image.hotspotX);
        PutU16(b, image.hotspotY);
        PutU32(b, static_cast<std::uint32_t>(bitmaps.back().size()));
        PutU32(b, offset);
        offset += static_cast<std::uint32_t>(bitmaps.back().size());
    }
    for (const Bytes& bitmap : bitmaps) b.insert(b.end(), bitmap.begin(), bitmap.end());
    return b;
}

// A 32-bit image of one colour (0xAARRGGBB as stored), with no mask bits set.
CurImage SolidImage(std::int32_t side, std::uint32_t argb) {
    CurImage image;
    image.width = side;
    image.height = side;
    Bytes row;
    // Each pixel is stored blue, green, red, alpha. The empty mask rows pad to all zeros.
    for (std::int32_t x = 0; x < side; ++x) PutU32(row, argb);
    image.colourRows.assign(static_cast<std::size_t>(side), row);
    image.maskRows.assign(static_cast<std::size_t>(side), Bytes{});
    return image;
}

// Decodes and drops the reason, for tests that only need the image.
std::optional<CursorImage> Decode(const Bytes& bytes) {
    std::string whyNot;
    return DecodeCursorFile(bytes, whyNot);
}

TEST(CursorFile, DecodesEachDepthWithItsTransparency) {
    // 1 bit, two colours: a set mask bit is transparent, the rest opaque in its colour.
    CurImage mono;
    mono.width = 3;
    mono.height = 2;
    mono.depth = 1;
    mono.palette = {0x000000, 0xFFFFFF};
    // Top row pixels are 1, 0, 1 (white, black, white); the bottom row is 0, 1, 0. Only the top
    // row's third pixel is masked, so it decodes as 0.
    mono.colourRows = {{0b10100000}, {0b01000000}};
    mono.maskRows = {{0b00100000}, {0b00000000}};
    mono.hotspotX = 1;
    mono.hotspotY = 1;
    // 24 bits, three pixels a row (a row padded from 9 to 12 bytes), the middle one masked.
    CurImage rgb;
    rgb.width = 3;
    rgb.height = 1;
    rgb.depth = 24;
    // Bytes are blue, green, red: 30 20 10 decodes as 0xFF102030, and the masked white middle
    // pixel comes out 0.
    rgb.colourRows = {{0x30, 0x20, 0x10, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x01}};
    rgb.maskRows = {{0b01000000}};
    // 4 bits with a short colour table: an index past it reads as black.
    CurImage indexed;
    indexed.width = 2;
    indexed.height = 1;
    indexed.depth = 4;
    indexed.palette = {0x112233, 0x445566, 0x778899};
    // The high nibble is read first: index 2 gives 0x778899. The low nibble's index 5 is past the
    // three entries and gives opaque black.
    indexed.colourRows = {{0x25}};
    indexed.maskRows = {{0}};
    // 32 bits with alpha: premultiplied, the mask ignored.
    CurImage alpha;
    alpha.width = 2;
    alpha.height = 1;
    // The first pixel is blue FF, green 00, red FF, alpha 0x80. Premultiplying scales FF to 0x80,
    // giving 0x80800080. The second pixel has alpha 0 and becomes 0. The set mask bits change
    // neither pixel.
    alpha.colourRows = {{0xFF, 0x00, 0xFF, 0x80, 0x10, 0x20, 0x30, 0x00}};
    alpha.maskRows = {{0b11000000}};

    struct Case {
        const char* name;
        CurImage image;
        std::vector<std::uint32_t> pixels;
    };
    // Expected pixels run row by row from the top.
    const std::vector<Case> cases = {
        {"1 bit", mono, {0xFFFFFFFF, 0xFF000000, 0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000}},
        {"24 bits", rgb, {0xFF102030, 0x00000000, 0xFF010203}},
        {"4 bits", indexed, {0xFF778899, 0xFF000000}},
        {"32 bits with alpha", alpha, {0x80800080, 0x00000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        const std::optional<CursorImage> cursor = DecodeCursorFile(CursorFileOf({c.image}), whyNot);
        ASSERT_TRUE(cursor.has_value()) << whyNot;
        EXPECT_EQ(cursor->width, c.image.width);
        EXPECT_EQ(cursor->height, c.image.height);
        EXPECT_EQ(cursor->hotspotX, c.image.hotspotX);
        EXPECT_EQ(cursor->hotspotY, c.image.hotspotY);
        EXPECT_EQ(cursor->pixels, c.pixels);
    }
}

TEST(CursorFile, ThirtyTwoBitsWithoutAlphaTakeTheMask) {
    // Every pixel has alpha 0, so the mask decides. The set bits at (0,0) and (1,1) give 0; the
    // other two pixels are opaque red 0xFFFF0000.
    CurImage image = SolidImage(2, 0x00FF0000);
    image.maskRows = {{0b10000000}, {0b01000000}};
    const std::optional<CursorImage> cursor = Decode(CursorFileOf({image}));
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->pixels, (std::vector<std::uint32_t>{0, 0xFFFF0000, 0xFFFF0000, 0}));
}

TEST(CursorFile, PicksTheImageNearestToThirtyTwoAndTheLargerOfATie) {
    const auto sideOf = [](const std::vector<std::int32_t>& sides) {
        std::vector<CurImage> images;
        // Each image's blue byte equals its side, so the first decoded pixel shows which image was
        // chosen. Alpha FF leaves it unchanged by premultiplying.
        for (std::int32_t side : sides) images.push_back(SolidImage(side, 0xFF000000U + side));
        const std::optional<CursorImage> cursor = Decode(CursorFileOf(images));
        EXPECT_TRUE(cursor.has_value());
        if (!cursor) return 0;
        EXPECT_EQ(cursor->pixels[0] & 0xFF, static_cast<std::uint32_t>(cursor->width));
        return cursor->width;
    };
    // 32 matches exactly. 16 and 48 are both 16 away, and the tie goes to 48. 24 is 8 away,
    // against 32 for 64.
    EXPECT_EQ(sideOf({16, 48, 32}), 32);
    EXPECT_EQ(sideOf({16, 48}), 48);
    EXPECT_EQ(sideOf({64, 24}), 24);
}

TEST(CursorFile, AHotspotOutsideTheImageStandsOnItsLastPixel) {
    CurImage image = SolidImage(4, 0xFF000000);
    // Both coordinates are clamped to the last pixel: x 9 and y 4 on a 4-by-4 image become 3 and
    // 3.
    image.hotspotX = 9;
    image.hotspotY = 4;
    const std::optional<CursorImage> cursor = Decode(CursorFileOf({image}));
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->hotspotX, 3);
    EXPECT_EQ(cursor->hotspotY, 3);
}

TEST(CursorFile, RefusesWhatIsNotACursorOrIsCutShort) {
    const Bytes good = CursorFileOf({SolidImage(4, 0xFF000000)});
    const auto with = [&good](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    constexpr std::size_t Header = 22;  // the directory and its one entry
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    Bytes png = good;
    // The bitmap's first four bytes become the start of the PNG signature.
    png[Header] = 0x89;
    png[Header + 1] = 'P';
    png[Header + 2] = 'N';
    png[Header + 3] = 'G';
    // Directory offsets: 2 is the type (1 means an icon), 4 the count, 21 the top byte of the
    // image offset. Bitmap offsets: +5 set to 2 makes the width 516. +8 set to 7 makes the doubled
    // height odd. +32 set to 1 claims a table the file lacks, so the rows come up short.
    const std::vector<Case> cases = {
        {"empty", {}, "not a cursor file"},
        {"an icon", with(2, 1), "not a cursor file"},
        {"no image", with(4, 0), "holds no image"},
        {"directory cut", Bytes(good.begin(), good.begin() + 12), "cut short in its directory"},
        {"image past the end", with(21, 0x7F), "past the end of the file"},
        {"image cut short", Bytes(good.begin(), good.end() - 1), "past the end of the file"},
        {"png", png, "PNG picture"},
        {"bad header size", with(Header, 12), "bad header"},
        {"zero width", with(Header + 4, 0), "size is out of range"},
        {"odd double height", with(Header + 8, 7), "size is out of range"},
        {"too wide", with(Header + 5, 2), "size is out of range"},
        {"16 bits", with(Header + 14, 16), "colour depth 16 is not read"},
        {"compressed", with(Header + 16, 3), "compressed"},
        {"long colour table", with(Header + 32, 1), "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        EXPECT_FALSE(DecodeCursorFile(c.bytes, whyNot).has_value());
        // The reason only has to contain the listed words.
        EXPECT_NE(whyNot.find(c.reason), std::string::npos) << whyNot;
    }
    // A 1-bit image whose table claims more than two colours.
    CurImage mono;
    mono.width = 1;
    mono.height = 1;
    mono.depth = 1;
    // Three entries for a 1-bit image, which can index only two.
    mono.palette = {0, 0xFFFFFF, 0x808080};
    mono.colourRows = {{0}};
    mono.maskRows = {{0}};
    std::string whyNot;
    EXPECT_FALSE(DecodeCursorFile(CursorFileOf({mono}), whyNot).has_value());
    EXPECT_NE(whyNot.find("colour table is too long"), std::string::npos) << whyNot;
}

TEST(CursorFile, EveryTruncationAndRandomDamageIsDecodedOrRefusedSafely) {
    CurImage mono;
    mono.width = 5;
    mono.height = 3;
    mono.depth = 8;
    mono.palette = {0x102030, 0x405060};
    mono.colourRows = {{0, 1, 0, 1, 0}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}};
    mono.maskRows = {{0xF0}, {0}, {0x08}};
    // The solid 3-by-3 image comes first, so truncations cut through the directory and both
    // bitmaps.
    const Bytes good = CursorFileOf({SolidImage(3, 0x80FFFFFF), mono});
    // A prefix may decode or be refused, but a refusal must give a reason.
    for (std::size_t size = 0; size < good.size(); ++size) {
        std::string whyNot;
        if (!DecodeCursorFile(std::span(good.data(), size), whyNot)) {
            EXPECT_FALSE(whyNot.empty());
        }
    }
    // The fixed seed makes the same damage on every run.
    std::mt19937 random(7);
    for (int trial = 0; trial < 2000; ++trial) {
        Bytes damaged = good;
        for (int hits = 0; hits < 3; ++hits) {
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        }
        std::string whyNot;
        const std::optional<CursorImage> cursor = DecodeCursorFile(damaged, whyNot);
        // An accepted result must hold exactly width times height pixels and a hotspot inside the
        // image.
        if (cursor) {
            EXPECT_EQ(cursor->pixels.size(),
                      static_cast<std::size_t>(cursor->width) * cursor->height);
            EXPECT_LT(cursor->hotspotX, cursor->width);
            EXPECT_LT(cursor->hotspotY, cursor->height);
        }
    }
}

TEST(CursorFile, LoadingNamesThePathAndTheReason) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orbelle-cursor-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string missing = (folder / "gloCurs.cur").string();
    std::string whyNot;
    EXPECT_FALSE(LoadCursorFile(missing, whyNot).has_value());
    // rfind from position 0 tests for a prefix: the reason must start with the path and a colon.
    EXPECT_EQ(whyNot.rfind(missing + ": ", 0), 0U) << whyNot;

    const std::string text = (folder / "text.cur").string();
    std::ofstream(text) << "not a cursor";
    EXPECT_FALSE(LoadCursorFile(text, whyNot).has_value());
    // A file that opens but is not a cursor gives exactly the path, then the decoder's reason.
    EXPECT_EQ(whyNot, text + ": not a cursor file");

    EXPECT_FALSE(LoadCursorFile(folder.string(), whyNot).has_value());
    EXPECT_EQ(whyNot.rfind(folder.string() + ": ", 0), 0U) << whyNot;
    std::filesystem::remove_all(folder);
}

TEST(CursorFile, TheBundledCursorIsAnArrowWithItsHotspotOnTheTip) {
    std::string whyNot;
    const std::optional<CursorImage> cursor =
        LoadCursorFile(std::string(ORBELLE_PROJECT_DIR) + "/cursors/gloCurs.cur", whyNot);
    ASSERT_TRUE(cursor.has_value()) << whyNot;
    ASSERT_EQ(cursor->width, 32);
    ASSERT_EQ(cursor->height, 32);
    // Rows run top-down, 32 pixels each, so (x, y) sits at y*32+x.
    const auto at = [&](std::int32_t x, std::int32_t y) {
        return cursor->pixels[static_cast<std::size_t>(y * 32 + x)];
    };
    // The tip is mostly covered and dark, the shaft's inside opaque white, the far corner
    // empty.
    EXPECT_GT(at(cursor->hotspotX, cursor->hotspotY) >> 24, 0x80U);
    EXPECT_LT(at(cursor->hotspotX, cursor->hotspotY) & 0xFF, 0x80U);
    EXPECT_EQ(at(4, 12), 0xFFFFFFFFU);
    EXPECT_EQ(at(31, 31), 0U);
    EXPECT_EQ(cursor->hotspotX, 2);
    EXPECT_EQ(cursor->hotspotY, 2);
}

}  // namespace
