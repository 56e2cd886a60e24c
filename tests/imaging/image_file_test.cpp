/*
 * Tests the image front end against the private heap, libtiff and the image library: channel
 * reordering, TIFF coding in memory over the memory streams, loading files or buffers into a
 * requested channel order with error codes and the premultiplied flag, grey maps, saving by
 * extension, the TIFF frame writer, tints, premultiplying and Gaussian resampling. Each test runs
 * in the ImageFileTest fixture, whose SetUp counts the private heap's blocks and whose TearDown
 * expects the same count, so every pointer a call hands back must go to PrivateFree before the
 * test ends. Tests that must show no storage was asked for arm PrivateHeapRefuseNext before the
 * call and check afterwards that the refusal is still waiting.
 */
#include "imaging/image_file.h"

#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/crt_random.h"
#include "core/private_heap.h"
#include "imaging/image_mem_stream.h"
#include "imaging/jpeg_reference.h"
#include "imaging/pl_any_bmp.h"
#include "imaging/pl_any_pic_decoder.h"
#include "imaging/pl_filter_resize_gaussian.h"
#include "imaging/tiff_test_files.h"
#include "support/claimed_tiff.h"
#include "support/file_size_limit.h"
#include "support/libtiff_frame_file.h"
#include "support/special_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using tiff_test::Bytes;
using tiff_test::Layout;
using tiff_test::ReadFileBytes;
using tiff_test::WriteTiff;

// Checks that a test leaves no private-heap block behind.
class ImageFileTest : public testing::Test {
protected:
    // The count is taken before the test body runs, so any block a test allocates and keeps past
    // its end, including the pixel buffers LoadImageFile or DecodeTiffFromMemory return, shows up
    // in TearDown as a difference.
    void SetUp() override { blocksBefore = PrivateHeapBlockCount(); }
    void TearDown() override {
        // A test that stops on a failed ASSERT may leave a refusal armed; disarming it here keeps
        // it from reaching the next test's first allocation.
        PrivateHeapRefuseNext(0);
        EXPECT_EQ(PrivateHeapBlockCount(), blocksBefore) << "private-heap blocks leaked";
    }

    // "argb" words as bytes.
    static Bytes Words(std::initializer_list<std::uint32_t> words) {
        // Each word is stored little-endian, four bytes apart, so 0x80FF0000 lands as the bytes 00
        // 00 FF 80; read back as a word, its high byte is the a of "argb" and its low byte the b.
        Bytes bytes(4 * words.size());
        std::size_t at = 0;
        for (const std::uint32_t w : words) {
            StoreU32LE(&bytes[at], w);
            at += 4;
        }
        return bytes;
    }

    // TempFolder::WriteFile takes a string, so the bytes are copied into one; the returned path is
    // what the load and save calls are then given.
    static std::string WriteBytes(const TempFolder& folder, const char* name, const Bytes& bytes) {
        return folder.WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }

    // The private heap's block count at SetUp, compared again in TearDown.
    std::size_t blocksBefore = 0;
};

using ConvertChannelOrderTest = ImageFileTest;
using TiffMemoryTest = ImageFileTest;
using MemStreamTest = ImageFileTest;
using LoadImageFileTest = ImageFileTest;
using SaveImageFileTest = ImageFileTest;
using ResampleImageTest = ImageFileTest;

TEST_F(ConvertChannelOrderTest, RebuildsWordsOrBytes) {
    const Bytes src = Words({0x80FF0000, 0x11223344});
    Bytes dst(8, 0);
    // Under "argb" the word 0x80FF0000 is a = 0x80, r = 0xFF, g = b = 0; "abgr" swaps red and
    // blue, giving 0x800000FF, and 0x11223344 becomes 0x11443322 the same way.
    ConvertChannelOrder("argb", "abgr", src.data(), dst.data(), 2, 1, 8);
    EXPECT_EQ(dst, Words({0x800000FF, 0x11443322}));
    // The three-letter "rgb" output drops alpha and packs three bytes a pixel, red first, so the
    // two pixels fill six bytes: FF 00 00, then 22 33 44.
    ConvertChannelOrder("argb", "rgb", src.data(), dst.data(), 2, 1, 8);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 6), (Bytes{0xFF, 0x00, 0x00, 0x22, 0x33, 0x44}));
    // A letter missing from the source reads as the lowest byte.
    ConvertChannelOrder("rgb", "argb", src.data(), dst.data(), 1, 1, 8);
    EXPECT_EQ(LoadU32LE(dst.data()), 0x0080FF00u);
    // Equal orders copy the rows; the source advances by its stride, the output is packed.
    const Bytes rows = Words({1, 2, 3, 4});
    // Width 1, height 2, stride 8: row 0 is the word 1 and row 1 starts 8 bytes in, at the word 3,
    // so the packed output is 1 then 3 and the words 2 and 4 are never read.
    ConvertChannelOrder("argb", "argb", rows.data(), dst.data(), 1, 2, 8);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 8), Words({1, 3}));
}

// Encodes a 2 x 2 frame with each alpha setting the cases give, checks that a second encode gives
// the same stream, then decodes it back into "argb" and compares each word.
TEST_F(TiffMemoryTest, RoundTripKeepsColourAndAssociatedAlpha) {
    const Bytes pixels = Words({0x80C86432, 0x00000000, 0xFF0A141E, 0x40102030});
    struct Case {
        bool alpha;
        std::int16_t premultiplied;
        std::vector<std::uint32_t> expected;
    };
    // Without alpha the file has three samples and every word decodes with alpha 0xFF; with the
    // setting 1 all four words come back exactly, even 0x00000000; with 2 the colours come back
    // multiplied by alpha, and for the last word 0x10 * 0x40 / 255 gives 4, 0x20 gives 8 and 0x30
    // gives 0x0C.
    const Case cases[] = {
        {false, 0, {0xFFC86432, 0xFF000000, 0xFF0A141E, 0xFF102030}},
        {true, 1, {0x80C86432, 0x00000000, 0xFF0A141E, 0x40102030}},
        // Premultiplied first: 0xC8 * 0x80 / 255 = 0x64.
        {true, 2, {0x80643219, 0x00000000, 0xFF0A141E, 0x4004080C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.premultiplied);
        std::uint32_t size = 0;
        std::uint8_t* tiff =
            EncodeTiffToMemory("argb", pixels.data(), 2, 2, 8, c.alpha, c.premultiplied, size);
        ASSERT_NE(tiff, nullptr);
        // A second encode of the same frame must give the same length and the same bytes, so
        // nothing in the stream may change from one call to the next.
        std::uint32_t againSize = 0;
        std::uint8_t* again =
            EncodeTiffToMemory("argb", pixels.data(), 2, 2, 8, c.alpha, c.premultiplied, againSize);
        ASSERT_EQ(againSize, size);
        EXPECT_EQ(std::memcmp(tiff, again, size), 0) << "encoding is not repeatable";
        PrivateFree(again);

        std::int32_t width = 0, height = 0, samples = 0;
        std::uint8_t* decoded = DecodeTiffFromMemory(tiff, static_cast<std::int32_t>(size), "argb",
                                                     width, height, samples);
        // The decoded pixels are a private-heap block of their own, so the stream is freed as soon
        // as decoding is done; both blocks count against TearDown.
        PrivateFree(tiff);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 2);
        // samples reports the file's samples per pixel, 3 or 4, while the output here is four
        // bytes a pixel in either case.
        EXPECT_EQ(samples, c.alpha ? 4 : 3);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(LoadU32LE(decoded + 4 * i), c.expected[i]) << i;
        }
        PrivateFree(decoded);
    }
}

// Starts from a valid 2 x 1 stream and breaks it several ways: nothing at all, a bare
// little-endian header with no directory offset, the first 12 bytes, bytes 8 to 15 inverted, a
// directory offset of 0x7FFFFFF0 far past the end, and 64 zero bytes; each must decode to null.
TEST_F(TiffMemoryTest, BadStreamsGiveNull) {
    const Bytes pixels = Words({0xFF102030, 0xFF405060});
    std::uint32_t size = 0;
    std::uint8_t* tiff = EncodeTiffToMemory("argb", pixels.data(), 2, 1, 8, false, 0, size);
    ASSERT_NE(tiff, nullptr);
    const Bytes good(tiff, tiff + size);
    PrivateFree(tiff);

    Bytes garbled = good;
    for (std::size_t i = 8; i < 16; ++i) garbled[i] ^= 0xFF;
    Bytes badOffset = good;
    StoreU32LE(&badOffset[4], 0x7FFFFFF0);
    const Bytes cases[] = {Bytes{},
                           Bytes{'I', 'I', 42, 0},
                           Bytes(good.begin(), good.begin() + 12),
                           garbled,
                           badOffset,
                           Bytes(64, 0)};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::int32_t width = -1, height = -1, samples = -1;
        std::uint8_t* decoded =
            DecodeTiffFromMemory(cases[i].data(), static_cast<std::int32_t>(cases[i].size()),
                                 "argb", width, height, samples);
        EXPECT_EQ(decoded, nullptr);
        PrivateFree(decoded);
    }
    // Unusable arguments.
    EXPECT_EQ(EncodeTiffToMemory("argb", nullptr, 2, 1, 8, false, 0, size), nullptr);
    EXPECT_EQ(EncodeTiffToMemory("argb", pixels.data(), 2, 1, 4, false, 0, size), nullptr);
    EXPECT_EQ(size, 0u);
}

// A caller's cap is asked with the header's size and refuses before the pixel buffer is
// asked for: the heap's next request, set to be refused, is still waiting afterwards.
TEST_F(TiffMemoryTest, ACallersCapRefusesTheClaimBeforeThePixelsAreMade) {
    const Bytes pixels =
        Words({0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203});
    std::uint32_t size = 0;
    std::uint8_t* tiff = EncodeTiffToMemory("argb", pixels.data(), 3, 2, 12, false, 0, size);
    ASSERT_NE(tiff, nullptr);
    const Bytes threeByTwo(tiff, tiff + size);
    PrivateFree(tiff);
    struct Case {
        const char* what;
        Bytes file;
        std::int32_t mostSide;
        std::int32_t claimedWidth;
        std::int32_t claimedHeight;
        bool isTaken;
    };
    // FaxClaim builds a file that claims a size without its data. As "argb" output, 20852480 x 7
    // is 145967360 pixels, 583869440 bytes, under 1 GiB, so only the caller's cap of 4096 refuses
    // it; with 15 rows it is 312787200 pixels, 1251148800 bytes, past 1 GiB too. The 3 x 2 frame
    // is refused by a side limit of 2 and taken at 3.
    const Case cases[] = {
        {"a fax strip of millions of columns", FaxClaim(20852480, 7), 4096, 20852480, 7, false},
        {"past the 1 GiB cap as well", FaxClaim(20852480, 15), 4096, 20852480, 15, false},
        {"one column too many", threeByTwo, 2, 3, 2, false},
        {"at the cap", threeByTwo, 3, 3, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t askedWidth = -1, askedHeight = -1;
        // The caller's check: it records the size it was asked about and returns an empty string
        // to take the image or a reason to refuse it; the width and height it sees are the
        // header's claim, since nothing has been decoded yet.
        const auto takesSize = [&](std::int32_t width, std::int32_t height) {
            askedWidth = width;
            askedHeight = height;
            return width <= c.mostSide && height <= c.mostSide ? std::string() : "too large";
        };
        std::int32_t width = -1, height = -1, samples = -1;
        // For a refused case the heap's next request is armed to fail; had decoding asked for any
        // storage before refusing, it would have met the refusal itself and the later 16-byte
        // request would succeed.
        if (!c.isTaken) PrivateHeapRefuseNext(1);
        std::uint8_t* decoded =
            DecodeTiffFromMemory(c.file.data(), static_cast<std::int32_t>(c.file.size()), "argb",
                                 width, height, samples, takesSize);
        EXPECT_EQ(askedWidth, c.claimedWidth);
        EXPECT_EQ(askedHeight, c.claimedHeight);
        if (c.isTaken) {
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(width, 3);
            EXPECT_EQ(height, 2);
            // With a stride of 12 bytes for three pixels the frame is packed, so the 24 decoded
            // bytes equal the source words.
            EXPECT_EQ(Bytes(decoded, decoded + pixels.size()), pixels);
        } else {
            EXPECT_EQ(decoded, nullptr);
            // width and height keep their -1 on refusal: the claim reached only the check, not the
            // outputs.
            EXPECT_EQ(width, -1);
            EXPECT_EQ(height, -1);
            // The armed refusal is still waiting, so this 16-byte request is the one refused,
            // which shows the decode made no request of the heap.
            EXPECT_THROW(PrivateAllocZeroed(16), KVOutOfMemoryException);
        }
        PrivateHeapRefuseNext(0);
        PrivateFree(decoded);
    }
}

// With the first heap request refused, the encode throws KVOutOfMemoryException instead of
// returning null, and whatever it took before the throw must be given back for TearDown's count to
// match.
TEST_F(TiffMemoryTest, RefusedHeapThrowsOutOfMemoryWithoutLeaks) {
    const Bytes pixels = Words({0xFF102030});
    std::uint32_t size = 0;
    PrivateHeapRefuseNext(1);
    EXPECT_THROW(EncodeTiffToMemory("argb", pixels.data(), 1, 1, 4, true, 1, size),
                 KVOutOfMemoryException);
    PrivateHeapRefuseNext(0);
    // The stream's slot was given back: all 20 are free.
    std::vector<int> slots;
    // Opening MemStreamSlotCount write streams and finding the last at the top slot number shows
    // none was still held by the failed encode; all are closed again afterwards.
    for (int i = 0; i < MemStreamSlotCount; ++i) slots.push_back(MemStreamOpen(nullptr, 0, 'w'));
    EXPECT_EQ(slots.back(), MemStreamSlotCount - 1);
    for (const int slot : slots) MemStreamClose(slot);
}

TEST_F(MemStreamTest, ModesBoundsAndGrowth) {
    std::uint8_t data[4] = {1, 2, 3, 4};
    // A read stream needs data and a write stream must start empty: null data for 'r', data for
    // 'w' and any other mode letter give -1, as does reading from a slot no one opened.
    EXPECT_EQ(MemStreamOpen(nullptr, 0, 'r'), -1);
    EXPECT_EQ(MemStreamOpen(data, 4, 'w'), -1);
    EXPECT_EQ(MemStreamOpen(data, 4, 'x'), -1);
    EXPECT_EQ(MemStreamRead(3, data, 1), -1);  // a free slot

    const int reader = MemStreamOpen(data, 4, 'r');
    ASSERT_GE(reader, 0);
    std::uint8_t out[8] = {};
    // A read asking for more than is there reads nothing and returns 0, and the position does not
    // move, so the read of 3 that follows still succeeds.
    EXPECT_EQ(MemStreamRead(reader, out, 5), 0);  // more than is there: nothing
    EXPECT_EQ(MemStreamRead(reader, out, 3), 3);
    // Seek origins, as the results show: 0 from the start, 1 from the current place, 2 from the
    // end. 5 from the start passes the 4 bytes, -1 from the end gives 3, and -4 from 3 would fall
    // before the start; each failure returns -1.
    EXPECT_EQ(MemStreamSeek(reader, 5, 0), -1);  // past the bytes
    EXPECT_EQ(MemStreamSeek(reader, -1, 2), 3);
    EXPECT_EQ(MemStreamSeek(reader, -4, 1), -1);
    // A read stream refuses writes, and closing it leaves the caller's bytes as they were.
    EXPECT_EQ(MemStreamWrite(reader, out, 1), -1);
    EXPECT_EQ(MemStreamClose(reader), 0);
    EXPECT_EQ(data[0], 1);

    const int writer = MemStreamOpen(nullptr, 0, 'w');
    ASSERT_GE(writer, 0);
    EXPECT_EQ(MemStreamWrite(writer, data, 2), 2);
    // Seeking a write stream past its end grows its block but not its size; the write of 2 bytes
    // at 6 then makes the size 8 and leaves bytes 2 to 5 zero.
    EXPECT_EQ(MemStreamSeek(writer, 6, 0), 6);  // grows the block, not the size
    EXPECT_EQ(MemStreamSize(writer), 2);
    EXPECT_EQ(MemStreamWrite(writer, data + 2, 2), 2);
    EXPECT_EQ(MemStreamSize(writer), 8);
    std::uint32_t size = 0;
    // MemStreamTakeBlock hands the written block and its size to the caller, who frees it with
    // PrivateFree after closing the stream.
    std::uint8_t* block = MemStreamTakeBlock(writer, size);
    MemStreamClose(writer);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(Bytes(block, block + 8), (Bytes{1, 2, 0, 0, 0, 0, 3, 4}));
    PrivateFree(block);
}

// ImageFileMessage(code, isSave) gives a fixed text for codes 0 to 8; the load and save texts
// differ only at 6, the memory text, and at 8, empty for a load and the unknown-error text for a
// save.
TEST_F(ImageFileTest, MessagesAreVerbatim) {
    const char* load[] = {"",
                          "File Signature unrecognized or file possibly corrupt.",
                          "Unrecognized file format or compression setting.",
                          "File not found or file access denied.",
                          "This image file format is not supported.",
                          "Image file type not recognized.",
                          "Not enough memory to load image file",
                          "End of file reached before end of image. File possibly corrupt.",
                          ""};
    for (int code = 0; code <= 8; ++code) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(ImageFileMessage(code, false), load[code]);
        const char* save = code == 6   ? "Not enough memory to save image file"
                           : code == 8 ? "Unknown error saving file."
                                       : load[code];
        EXPECT_STREQ(ImageFileMessage(code, true), save);
    }
}

TEST_F(LoadImageFileTest, DecodesFilesAndMemoryIntoTheRequestedOrder) {
    TempFolder folder;
    // A 2 x 1 TIFF with associated alpha whose first pixel is red 200, green 100, blue 50, alpha
    // 128; asked for "abgr" it reads back as 0x803264C8, alpha over blue, green and red, with rows
    // of 8 bytes.
    const Bytes file = WriteTiff({.width = 2,
                                  .samplesPerPixel = 4,
                                  .photometric = PHOTOMETRIC_RGB,
                                  .extraSamples = {EXTRASAMPLE_ASSOCALPHA}},
                                 {{200, 100, 50, 128, 0, 0, 0, 0}});
    const std::string path = WriteBytes(folder, "picture.tif", file);
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory);
        // LoadImageFile's outputs are passed by reference in its own argument order: width,
        // pixels, then premultiplied, height, stride and the error text.
        std::int32_t width = 0, height = 0, stride = 0;
        std::uint8_t* pixels = nullptr;
        bool premultiplied = false;
        std::string error;
        // The same file is loaded once from its path with no buffer and once from the buffer, and
        // both must give the same result.
        ASSERT_EQ(LoadImageFile("abgr", width, pixels, path, fromMemory ? file.data() : nullptr,
                                static_cast<std::int32_t>(file.size()), premultiplied, height,
                                stride, error),
                  0)
            << error;
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 1);
        EXPECT_EQ(stride, 8);
        EXPECT_TRUE(premultiplied);
        EXPECT_EQ(LoadU32LE(pixels), 0x803264C8u);
        PrivateFree(pixels);
    }

    // A transparent pixel with colour contradicts premultiplied alpha.
    const Bytes contradicting = WriteTiff({.width = 1,
                                           .samplesPerPixel = 4,
                                           .photometric = PHOTOMETRIC_RGB,
                                           .extraSamples = {EXTRASAMPLE_ASSOCALPHA}},
                                          {{10, 0, 0, 0}});
    std::int32_t width = 0, height = 0, stride = 0;
    std::uint8_t* pixels = nullptr;
    // Red 10 under alpha 0 cannot be a premultiplied pixel, so the flag, started true, comes back
    // false even though the file calls its alpha associated.
    bool premultiplied = true;
    std::string error;
    ASSERT_EQ(LoadImageFile("argb", width, pixels, "", contradicting.data(),
                            static_cast<std::int32_t>(contradicting.size()), premultiplied, height,
                            stride, error),
              0);
    EXPECT_FALSE(premultiplied);
    PrivateFree(pixels);
}

// Associated alpha is reported premultiplied until a pixel of alpha 0 with colour turns up,
// wherever it lies: in rows the TIFF decoder reads itself (strips of one row, one strip of
// the whole image) and in tiles libtiff's reader puts.
TEST_F(LoadImageFileTest, ColourUnderClearAlphaAnywhereEndsPremultiplied) {
    struct Case {
        const char* what;
        std::uint32_t rowsPerStrip;
        std::uint32_t tileSize;
    };
    const Case cases[] = {
        {"strips of one row", 1, 0},
        {"one strip", 100, 0},
        {"tiles", 1, 16},
    };
    // With tiles of 16, a 21 x 19 image has partial tiles on its right and bottom edges, and the
    // last pixel, at (20, 18), lies in the bottom-right partial one; rowsPerStrip 100 exceeds the
    // 19 rows, so one strip holds them all.
    constexpr std::uint32_t Width = 21;
    constexpr std::uint32_t Height = 19;
    for (const Case& c : cases) {
        for (const std::uint8_t lastRed : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", last red " << int{lastRed});
            // Clear black pixels throughout, and the last one clear with red lastRed.
            std::vector<Bytes> rows(Height, Bytes(4 * Width));
            for (std::uint32_t y = 0; y < Height; ++y) {
                for (std::uint32_t x = 0; x < Width; ++x) {
                    // About one pixel in three is clear and wholly black; the others have alpha 40
                    // + x and each colour half of it, so every pixel but the last is a valid
                    // premultiplied one.
                    const bool isClear = (x + y) % 3 == 0;
                    const auto v = static_cast<std::uint8_t>(isClear ? 0 : 40 + x);
                    std::uint8_t* p = &rows[y][4 * x];
                    p[0] = p[1] = p[2] = v / 2;
                    p[3] = v;
                }
            }
            // (20 + 18) % 3 is 2, so the loop made the last pixel a coloured one; it is
            // overwritten with alpha 0 and red lastRed, which contradicts premultiplied alpha only
            // when lastRed is 1.
            std::uint8_t* last = &rows[Height - 1][4 * (Width - 1)];
            last[0] = lastRed;
            last[1] = last[2] = last[3] = 0;
            const Bytes file = WriteTiff({.width = Width,
                                          .height = Height,
                                          .samplesPerPixel = 4,
                                          .photometric = PHOTOMETRIC_RGB,
                                          .compression = COMPRESSION_LZW,
                                          .extraSamples = {EXTRASAMPLE_ASSOCALPHA},
                                          .tileSize = c.tileSize,
                                          .rowsPerStrip = c.rowsPerStrip},
                                         rows);
            ASSERT_FALSE(file.empty());
            std::int32_t width = 0, height = 0, stride = 0;
            std::uint8_t* pixels = nullptr;
            // The flag starts opposite to the expected answer, so the test sees it written either
            // way.
            bool premultiplied = lastRed != 0;
            std::string error;
            ASSERT_EQ(LoadImageFile("argb", width, pixels, "", file.data(),
                                    static_cast<std::int32_t>(file.size()), premultiplied, height,
                                    stride, error),
                      0)
                << error;
            EXPECT_EQ(premultiplied, lastRed == 0);
            // The last word comes back as stored, red lastRed in bits 16 to 23 and alpha 0, so the
            // colour under clear alpha is not dropped.
            EXPECT_EQ(LoadU32LE(pixels + 4 * (std::size_t{Width} * Height - 1)),
                      std::uint32_t{lastRed} << 16);
            PrivateFree(pixels);
        }
    }
}

TEST_F(LoadImageFileTest, FailuresGiveCodesAndMessages) {
    TempFolder folder;
    // Five samples, two of them extra samples of kind 0, exceed the four channels a load takes.
    const Bytes fiveChannels = WriteTiff(
        {.width = 1, .samplesPerPixel = 5, .photometric = PHOTOMETRIC_RGB, .extraSamples = {0, 0}},
        {{1, 2, 3, 4, 5}});
    // A valid LZW file whose directory offset is then pointed at 0x7FFFFFF0, far past its end.
    Bytes corrupt = WriteTiff({.width = 4, .compression = COMPRESSION_LZW}, {{1, 2, 3, 4}});
    StoreU32LE(&corrupt[4], 0x7FFFFFF0);
    const Bytes whole = tiff_test::GreyTiffWithDirectoryFirst(4, 9);
    // GreyTiffWithDirectoryFirst puts the directory ahead of the rows, so cutting 7 * 4 bytes off
    // the end keeps the header readable and loses only pixel data.
    const Bytes cutEarly(whole.begin(), whole.end() - 7 * 4);  // rows 2 and on missing
    // The eight-byte PNG signature padded with zeros is recognised but has no decoder here, giving
    // code 4, while 64 zeros match no format at all, giving code 5.
    Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    png.resize(64, 0);
    struct Case {
        const char* what;
        std::string path;
        Bytes data;
        std::int32_t code;
        std::string message;
    };
    const std::string missing = (folder.Path() / "none.tif").string();
    const std::string pipe = MakeNamedPipe(folder, "pipe.tif");
    // 2 << 30 is 2147483648 bytes, the size the message names.
    const std::string huge = MakeSparseFile(folder, "huge.tif", std::uint64_t{2} << 30);
    // A missing file's message adds the path and the system's reason in parentheses; an escape
    // character in a name appears as the four characters \x1b, so a message printed to a terminal
    // shows it as text.
    const Case cases[] = {
        {"missing file",
         missing,
         {},
         3,
         "File not found or file access denied. (" + missing + ": No such file or directory)"},
        {"missing file whose name clears the screen",
         missing + "\x1b[2J",
         {},
         3,
         "File not found or file access denied. (" + missing +
             "\\x1b[2J: No such file or directory)"},
        // Neither is opened: a pipe no one writes would wait for ever.
        {"named pipe",
         pipe,
         {},
         3,
         "File not found or file access denied. (" + pipe + ": a named pipe, not a regular file)"},
        {"file too large",
         huge,
         {},
         3,
         "File not found or file access denied. (" + huge +
             ": 2147483648 bytes, more than the 1074790400 allowed)"},
        {"unknown type", "", Bytes(64, 0), 5, "Image file type not recognized."},
        {"format not built in", "", png, 4, "This image file format is not supported."},
        {"more than four channels", "", fiveChannels, 4,
         "This TIFF file has more than 4 channels. Morvane cannot load TIFF files with more "
         "than 4 channels (r,g,b & alpha)"},
        {"corrupt directory", "", corrupt, 2, "Unrecognized file format or compression setting."},
        {"rows missing early", "", cutEarly, 7,
         "End of file reached before end of image. File possibly corrupt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t width = 0, height = 0, stride = 0;
        std::uint8_t* pixels = nullptr;
        bool premultiplied = false;
        std::string error;
        EXPECT_EQ(
            LoadImageFile("argb", width, pixels, c.path, c.data.empty() ? nullptr : c.data.data(),
                          static_cast<std::int32_t>(c.data.size()), premultiplied, height, stride,
                          error),
            c.code);
        EXPECT_EQ(error, c.message);
        // No failure hands back a buffer, so nothing needs freeing.
        EXPECT_EQ(pixels, nullptr);
    }
}

TEST_F(LoadImageFileTest, TgaExtensionAreaTellsPremultipliedAlpha) {
    // A 1 x 1 true-colour TGA of 32 bits (blue 10, green 20, red 30, alpha 128), optionally
    // followed by a version 2.0 extension area with the given attributes type and the footer.
    const auto tga = [](int attributesType) {
        // The 18-byte header gives image type 2, width and height 1 at offsets 12 and 14, depth 32
        // and descriptor 0x28, eight attribute bits with the origin at the top left; the pixel
        // follows as blue, green, red, alpha.
        Bytes file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28, 10, 20, 30, 128};
        if (attributesType < 0) return file;
        const auto extensionOffset = static_cast<std::uint32_t>(file.size());
        // The TGA 2.0 extension area is 495 bytes, its first field its own size and its last byte
        // the attributes type; the footer after it holds the area's offset, a zero developer
        // offset and the signature with its closing zero byte.
        Bytes extension(495, 0);
        StoreU16LE(&extension[0], 495);
        extension[494] = static_cast<std::uint8_t>(attributesType);
        file.insert(file.end(), extension.begin(), extension.end());
        Bytes footer(8, 0);
        StoreU32LE(&footer[0], extensionOffset);
        const std::string signature = "TRUEVISION-XFILE.";
        footer.insert(footer.end(), signature.begin(), signature.end());
        footer.push_back(0);
        file.insert(file.end(), footer.begin(), footer.end());
        return file;
    };
    TempFolder folder;
    struct Case {
        int attributesType;  // -1: no footer
        bool loaded;         // as LoadImageFile reports it
        bool presumed;       // as ImageAlphaIsPremultiplied reports it
    };
    // With no footer LoadImageFile reports straight alpha while ImageAlphaIsPremultiplied presumes
    // premultiplied; attributes type 4 makes both say premultiplied, and type 3 makes both say
    // straight.
    const Case cases[] = {{-1, false, true}, {4, true, true}, {3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributesType);
        const std::string path = WriteBytes(folder, "picture.tga", tga(c.attributesType));
        std::int32_t width = 0, height = 0, stride = 0;
        std::uint8_t* pixels = nullptr;
        // Started opposite to the expected value, so the test sees the flag written.
        bool premultiplied = !c.loaded;
        std::string error;
        ASSERT_EQ(LoadImageFile("argb", width, pixels, path, nullptr, 0, premultiplied, height,
                                stride, error),
                  0)
            << error;
        EXPECT_EQ(premultiplied, c.loaded);
        // The word is the file's bytes, 0x80 over 30, 20 and 10, whichever the flag says: the
        // colours are not rescaled for either kind of alpha.
        EXPECT_EQ(LoadU32LE(pixels), 0x801E140Au);
        PrivateFree(pixels);
        std::int32_t result = -1;
        EXPECT_EQ(ImageAlphaIsPremultiplied(result, path, error), c.presumed);
        // result 0 means the file was read; the deflate case in a later test shows 1 with an error
        // text.
        EXPECT_EQ(result, 0);
    }
}

// Files of every kind the front end decodes straight into the caller's buffer (and some it
// converts), small enough that the buffer is a pooled slot of the private heap: loaded into
// slots left holding 0x00 and then 0xFF, they give the same bytes, so no byte of the result
// is one the decoder skipped; and the bytes are the image library's own decode converted to
// "argb".
TEST_F(LoadImageFileTest, PixelsDoNotDependOnWhatTheBufferHeldBefore) {
    // A linear congruential generator seeded with 5 fills each buffer, so the files are the same
    // on every run; each byte is bits 16 to 23 of the new state.
    std::uint32_t state = 5;
    const auto noise = [&state](std::size_t count) {
        Bytes bytes(count);
        for (std::uint8_t& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 16);
        }
        return bytes;
    };
    // A Windows bitmap with a 40-byte header, a palette below 16 bits, rows bottom-up padded
    // to 4 bytes.
    const auto bmp = [&noise](int bitCount, int width, int height) {
        // Rows are padded to whole 32-bit words: 5 pixels of 24 bits take 120 bits, rounded up to
        // 128, 16 bytes; at 16 bits they take 80, rounded to 96, 12 bytes.
        const int rowBytes = (width * bitCount + 31) / 32 * 4;
        // Depths up to 8 bits carry 2^bits palette entries of four bytes, 1024 bytes at 8 bits;
        // deeper ones have none, so their pixels start right after the 54 header bytes.
        const Bytes palette = noise(bitCount <= 8 ? std::size_t{4} << bitCount : 0);
        const auto offset = static_cast<std::uint32_t>(54 + palette.size());
        const auto rowsSize = static_cast<std::size_t>(rowBytes) * height;
        Bytes file(offset + rowsSize, 0);
        file[0] = 'B', file[1] = 'M';
        StoreU32LE(&file[2], static_cast<std::uint32_t>(file.size()));
        StoreU32LE(&file[10], offset);
        StoreU32LE(&file[14], 40);
        StoreI32LE(&file[18], width);
        // A positive height stores the rows bottom-up; the compression field at offset 30 stays 0,
        // uncompressed.
        StoreI32LE(&file[22], height);
        StoreU16LE(&file[26], 1);
        StoreU16LE(&file[28], static_cast<std::uint16_t>(bitCount));
        std::copy(palette.begin(), palette.end(), file.begin() + 54);
        const Bytes rows = noise(rowsSize);
        std::copy(rows.begin(), rows.end(), file.begin() + offset);
        return file;
    };
    // A true-colour TGA (image type 2, or 10 with every packet a run of two pixels).
    const auto tga = [&noise](int depth, int width, int height, bool isRunLength) {
        // Type 10 is run-length coded: each packet byte 0x81 is the run flag with a count of two,
        // followed by one pixel, so a 4 x 4 image takes eight packets; type 2 writes all the
        // pixels at once. Depth 32 sets eight alpha bits in the descriptor.
        Bytes file(18, 0);
        file[2] = static_cast<std::uint8_t>(isRunLength ? 10 : 2);
        StoreU16LE(&file[12], static_cast<std::uint16_t>(width));
        StoreU16LE(&file[14], static_cast<std::uint16_t>(height));
        file[16] = static_cast<std::uint8_t>(depth);
        file[17] = static_cast<std::uint8_t>(depth == 32 ? 8 : 0);
        const std::size_t pixelBytes = static_cast<std::size_t>(depth + 7) / 8;
        const std::size_t pixelCount = static_cast<std::size_t>(width) * height;
        for (std::size_t done = 0; done < pixelCount; done += isRunLength ? 2 : pixelCount) {
            if (isRunLength) file.push_back(0x81);
            const Bytes pixels = noise(isRunLength ? pixelBytes : pixelBytes * pixelCount);
            file.insert(file.end(), pixels.begin(), pixels.end());
        }
        return file;
    };
    const auto tiff = [&noise](Layout layout) {
        std::vector<Bytes> rows(layout.height);
        for (Bytes& row : rows) {
            // Each row is width * samples * bits / 8 bytes of noise, for example 3 * 3 * 16 / 8 =
            // 18 bytes for the 16-bit case.
            row = noise(layout.width * layout.samplesPerPixel * layout.bitsPerSample / 8);
        }
        return WriteTiff(layout, rows);
    };
    jpeg_reference::EncodeSettings jpegSettings;
    jpegSettings.width = 8;
    jpegSettings.height = 8;

    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"jpeg", jpeg_reference::Encode(jpegSettings, noise(8 * 8 * 4))},
        {"tiff rgb",
         tiff({.width = 5, .height = 3, .samplesPerPixel = 3, .photometric = PHOTOMETRIC_RGB})},
        {"tiff associated alpha", tiff({.width = 4,
                                        .height = 4,
                                        .samplesPerPixel = 4,
                                        .photometric = PHOTOMETRIC_RGB,
                                        .extraSamples = {EXTRASAMPLE_ASSOCALPHA}})},
        {"tiff unassociated alpha", tiff({.width = 4,
                                          .height = 4,
                                          .samplesPerPixel = 4,
                                          .photometric = PHOTOMETRIC_RGB,
                                          .extraSamples = {EXTRASAMPLE_UNASSALPHA}})},
        {"tiff rgb of 16 bits", tiff({.width = 3,
                                      .height = 3,
                                      .bitsPerSample = 16,
                                      .samplesPerPixel = 3,
                                      .photometric = PHOTOMETRIC_RGB})},
        {"tiff grey", tiff({.width = 6, .height = 2})},
        {"bmp 16 bits", bmp(16, 5, 3)},
        {"bmp 24 bits", bmp(24, 5, 3)},
        {"bmp 32 bits", bmp(32, 4, 4)},
        {"bmp 8 bits", bmp(8, 6, 2)},
        {"tga 16 bits", tga(16, 5, 3, false)},
        {"tga 24 bits", tga(24, 5, 3, false)},
        {"tga 32 bits", tga(32, 4, 4, false)},
        {"tga 32 bits run-length", tga(32, 4, 4, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.empty());
        // Loads the file into a buffer drawn from pooled slots first filled with dirt; an output
        // byte the decoder never wrote would carry that dirt and so differ between the two runs.
        const auto load = [&c](std::uint8_t dirt) {
            // Four free slots of every pooled size, the result's among them, hold dirt.
            std::vector<void*> slots;
            // One block of each pooled size from 4 to 256 bytes in steps of 4 is filled and freed,
            // so the next request of that size reuses dirty memory.
            for (std::uint32_t size = 4; size <= 256; size += 4) {
                slots.push_back(PrivateAlloc(size));
                std::memset(slots.back(), dirt, size);
            }
            for (void* slot : slots) PrivateFree(slot);
            std::int32_t width = 0, height = 0, stride = 0;
            std::uint8_t* pixels = nullptr;
            bool premultiplied = false;
            std::string error;
            const std::int32_t code = LoadImageFile("argb", width, pixels, "", c.file.data(),
                                                    static_cast<std::int32_t>(c.file.size()),
                                                    premultiplied, height, stride, error);
            EXPECT_EQ(code, 0) << error;
            if (code != 0) return Bytes{};
            // The result is stride * height bytes, every one of them compared, padding included.
            Bytes result(pixels, pixels + static_cast<std::size_t>(stride) * height);
            PrivateFree(pixels);
            return result;
        };
        const Bytes overZeros = load(0x00);
        const Bytes overOnes = load(0xFF);
        EXPECT_EQ(overZeros, overOnes);

        // The reference decode goes through PLAnyPicDecoder and a copy to A8R8G8B8; its rows of 4
        // * width bytes are joined end to end, so the match also shows the front end's rows are
        // packed.
        PLAnyBmp decoded;
        PLAnyPicDecoder().MakeBmpFromMemory(c.file.data(), static_cast<std::int32_t>(c.file.size()),
                                            decoded);
        PLAnyBmp argb;
        argb.CreateCopy(decoded, PLPixelFormat::A8R8G8B8);
        Bytes library;
        for (std::int32_t y = 0; y < argb.GetHeight(); ++y) {
            library.insert(library.end(), argb.GetLineArray()[y],
                           argb.GetLineArray()[y] + 4 * argb.GetWidth());
        }
        EXPECT_EQ(overZeros, library);
    }
}

TEST_F(LoadImageFileTest, GreyscaleFromColourGreyAndBilevel) {
    TempFolder folder;
    struct Case {
        const char* name;
        Bytes file;
        Bytes grey;
    };
    const Case cases[] = {
        {"rgb.tif",
         WriteTiff({.width = 2, .samplesPerPixel = 3, .photometric = PHOTOMETRIC_RGB},
                   {{255, 255, 255, 255, 0, 0}}),
         {255, 54}},
        {"grey.tif", WriteTiff({.width = 2}, {{7, 200}}), {7, 200}},
        {"bilevel.tif",
         WriteTiff({.width = 10, .bitsPerSample = 1}, {{0xA0, 0x40}}),
         {255, 0, 255, 0, 0, 0, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBytes(folder, c.name, c.file);
        std::int32_t width = 0, height = 0;
        std::uint8_t* pixels = nullptr;
        std::string error;
        // LoadGrayscaleImage returns one byte a pixel, width * height bytes with no padding.
        ASSERT_EQ(LoadGrayscaleImage(height, error, pixels, width, path), 0) << error;
        EXPECT_EQ(Bytes(pixels, pixels + width * height), c.grey);
        PrivateFree(pixels);
    }
}

// A grey map's claim is held before anything is decoded, to the caller's cap (the caller's
// reason) and to the 1 GiB of any load; a claim within both is decoded as it was.
TEST_F(LoadImageFileTest, GreyscaleClaimsAreHeldBeforeDecoding) {
    TempFolder folder;
    const std::string sevenRows = WriteBytes(folder, "seven.tif", FaxClaim(20852480, 7));
    const std::string fifteenRows = WriteBytes(folder, "fifteen.tif", FaxClaim(20852480, 15));
    const std::string grey = WriteBytes(folder, "grey.tif", WriteTiff({.width = 2}, {{7, 200}}));
    // This caller's check takes only a 2 x 1 image and refuses any other claim with its own
    // reason.
    const auto onlyTwoByOne = [](std::int32_t width, std::int32_t height) {
        return width == 2 && height == 1 ? std::string() : std::string("not the image's size");
    };
    struct Case {
        const char* what;
        std::string path;
        ImageClaimCheck claimCheck;
        std::int32_t code;
        std::string message;
    };
    // Seven rows stay within the load's own cap, so the caller's check alone refuses them and its
    // reason is the whole message; fifteen rows, with no caller check, meet the load's cap and get
    // the memory text with the path and the claim.
    const Case cases[] = {
        {"the caller's cap", sevenRows, onlyTwoByOne, ImageFileNoMemory, "not the image's size"},
        {"past the load's cap",
         fifteenRows,
         {},
         ImageFileNoMemory,
         "Not enough memory to load image file (" + fifteenRows +
             ": its 20852480 x 15 pixels take more than the 1024 MiB an image may)"},
        {"within both", grey, onlyTwoByOne, ImageFileOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t width = 0, height = 0;
        std::uint8_t* pixels = nullptr;
        std::string error;
        // Refused cases arm the heap so that any allocation before the refusal would meet it; the
        // 16-byte request afterwards shows the refusal was still waiting.
        if (c.code != ImageFileOk) PrivateHeapRefuseNext(1);
        EXPECT_EQ(LoadGrayscaleImage(height, error, pixels, width, c.path, c.claimCheck), c.code);
        EXPECT_EQ(error, c.message);
        if (c.code == ImageFileOk) {
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(Bytes(pixels, pixels + 2), (Bytes{7, 200}));
        } else {
            EXPECT_EQ(pixels, nullptr);
            EXPECT_THROW(PrivateAllocZeroed(16), KVOutOfMemoryException);
        }
        PrivateHeapRefuseNext(0);
        PrivateFree(pixels);
    }
}

TEST_F(SaveImageFileTest, TiffAndBmpByExtension) {
    TempFolder folder;
    Bytes pixels = Words({0x80C86432, 0xFF0A141E, 0x40102030, 0x00000000, 0xFFFFFFFF, 0xFF000000,
                          0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
    for (const bool premultiplied : {false, true}) {
        SCOPED_TRACE(premultiplied);
        // The extension is matched regardless of case, so ".TIFF" writes a TIFF.
        const std::string path = (folder.Path() / "picture.TIFF").string();
        // SaveImageFile takes the pixel pointer as a variable because with releasePixels it frees
        // the buffer and clears the pointer, as a later test shows.
        std::uint8_t* source = pixels.data();
        std::string error;
        ASSERT_EQ(SaveImageFile(
                      source, 5, 2, path,
                      {.lzw = true, .alpha = true, .premultiplied = premultiplied, .srcStride = 20},
                      error),
                  0)
            << error;
        std::int32_t result = -1;
        // The premultiplied option is written into the file: ImageAlphaIsPremultiplied reads it
        // back, and LoadImageFile reports the same.
        EXPECT_EQ(ImageAlphaIsPremultiplied(result, path, error), premultiplied);
        EXPECT_EQ(result, 0);
        std::int32_t width = 0, height = 0, stride = 0;
        std::uint8_t* loaded = nullptr;
        bool isPremultiplied = !premultiplied;
        ASSERT_EQ(LoadImageFile("argb", width, loaded, path, nullptr, 0, isPremultiplied, height,
                                stride, error),
                  0);
        EXPECT_EQ(isPremultiplied, premultiplied);
        // Only premultiplied saves are compared byte for byte; the words include colours above
        // their alpha, such as 0x80C86432, which such a file gives back as they were.
        if (premultiplied) {
            EXPECT_EQ(Bytes(loaded, loaded + 40), pixels);
        }
        PrivateFree(loaded);
    }

    // BMP: 24-bit rows of 15 pixel bytes and one filler, bottom-up.
    const std::string bmpPath = (folder.Path() / "picture.bmp").string();
    std::uint8_t* source = pixels.data();
    std::string error;
    // Without the alpha option the BMP is 24-bit: 5 pixels of 3 bytes make 15, padded to 16, so
    // two rows and the 54-byte header give 86 bytes. Rows are stored bottom-up as blue, green,
    // red: the file's first row is image row 1, whose pixel 1, 0x11223344, sits at bytes 57 to 59,
    // and image row 0 starts at byte 70 with 0x80C86432, its alpha dropped.
    ASSERT_EQ(SaveImageFile(source, 5, 2, bmpPath, {.srcStride = 20}, error), 0);
    const Bytes bmp = ReadFileBytes(bmpPath);
    ASSERT_EQ(bmp.size(), 54u + 2 * 16);
    EXPECT_EQ(LoadU32LE(&bmp[2]), bmp.size());
    EXPECT_EQ(LoadU32LE(&bmp[10]), 54u);
    EXPECT_EQ(Bytes(bmp.begin() + 57, bmp.begin() + 60), (Bytes{0x44, 0x33, 0x22}));  // (1,1)
    EXPECT_EQ(bmp[54 + 15], 0);
    EXPECT_EQ(Bytes(bmp.begin() + 70, bmp.begin() + 73), (Bytes{0x32, 0x64, 0xC8}));  // (0,0)

    // The checksum covers the decoded rows in the file's own format.
    std::int32_t result = 0;
    // ImageFileChecksum gives 0 for a file that does not exist.
    EXPECT_EQ(ImageFileChecksum((folder.Path() / "none.tif").string()), 0u);
    const Bytes deflate = WriteTiff({.width = 1, .compression = COMPRESSION_ADOBE_DEFLATE}, {{9}});
    const std::string deflatePath = WriteBytes(folder, "deflate.tif", deflate);
    // ImageAlphaIsPremultiplied refuses the deflate TIFF with result 1 and a message, yet
    // ImageFileChecksum still decodes it: its value is the CRC-32 of the single grey byte 9.
    EXPECT_FALSE(ImageAlphaIsPremultiplied(result, deflatePath, error));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(error, "Morvane does not support this TIF compression format.");
    const std::uint8_t grey = 9;
    EXPECT_EQ(ImageFileChecksum(deflatePath), Crc32(&grey, 1));
}

TEST_F(SaveImageFileTest, JpegByExtensionWithQualityKeptIn1To100) {
    TempFolder folder;
    const Bytes pixels = jpeg_reference::TestPixels(16, 8, 4);
    struct Case {
        std::int32_t quality;
        int written;
    };
    // Qualities below 1 are written as 1 and those above 100 as 100; the file's first quantisation
    // table is compared with the reference encoder's table for the quality written.
    const Case cases[] = {{0, 1}, {-5, 1}, {75, 75}, {100, 100}, {150, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string path = (folder.Path() / "picture.JPG").string();
        Bytes copy = pixels;
        std::uint8_t* source = copy.data();
        std::string error;
        ASSERT_EQ(SaveImageFile(source, 16, 8, path,
                                {.jpegQuality = c.quality, .alpha = true, .srcStride = 64}, error),
                  0)
            << error;
        const Bytes file = ReadFileBytes(path);
        EXPECT_EQ(jpeg_reference::FirstQuantTable(file), jpeg_reference::QuantTable(c.written));

        std::int32_t width = 0, height = 0, stride = 0;
        std::uint8_t* loaded = nullptr;
        bool isPremultiplied = true;
        ASSERT_EQ(LoadImageFile("argb", width, loaded, path, nullptr, 0, isPremultiplied, height,
                                stride, error),
                  0)
            << error;
        EXPECT_EQ(width, 16);
        EXPECT_EQ(height, 8);
        // A JPEG holds no alpha: it loads as straight alpha with every alpha byte 255, though the
        // save was asked for alpha.
        EXPECT_FALSE(isPremultiplied);
        for (int i = 3; i < 16 * 8 * 4; i += 4) ASSERT_EQ(loaded[i], 255) << i;
        PrivateFree(loaded);
    }
}

TEST_F(SaveImageFileTest, FailedOrUnsupportedSavesLeaveTheTargetAlone) {
    TempFolder folder;
    Bytes pixels = Words({0xFF102030});
    struct Case {
        const char* name;
        std::int32_t code;
        std::string message;
    };
    // An unknown extension and no extension both give code 4; a folder that does not exist gives
    // code 3 with the path and the system's reason.
    const Case cases[] = {
        {"picture.png", 4, "This image file format is not supported."},
        {"picture", 4, "This image file format is not supported."},
        {"missing/picture.bmp", 3,
         "File not found or file access denied. (" +
             (folder.Path() / "missing/picture.bmp").string() + ": No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.Path() / c.name).string();
        const bool isMissingFolder = std::string(c.name).find('/') != std::string::npos;
        // Cases whose folder exists first get a file of old contents, which the failed save must
        // leave unchanged.
        if (!isMissingFolder) folder.WriteFile(c.name, "old contents");
        std::uint8_t* source = pixels.data();
        std::string error;
        EXPECT_EQ(SaveImageFile(source, 1, 1, path, {.srcStride = 4}, error), c.code);
        EXPECT_EQ(error, c.message);
        if (!isMissingFolder) {
            const Bytes kept = ReadFileBytes(path);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "old contents");
        }
    }
    // The folder should hold only picture.png and picture, the two files written above; a third
    // entry would be a leftover temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              2)
        << "a temporary file was left behind";

    // A released buffer is freed and the caller's pointer cleared.
    auto* owned = static_cast<std::uint8_t*>(PrivateAlloc(4));
    StoreU32LE(owned, 0xFF102030);
    std::string error;
    // releasePixels has the save free the private-heap buffer and clear the caller's pointer;
    // TearDown's block count then confirms it was freed.
    EXPECT_EQ(SaveImageFile(owned, 1, 1, (folder.Path() / "p.bmp").string(),
                            {.releasePixels = true, .srcStride = 4}, error),
              0);
    EXPECT_EQ(owned, nullptr);
}

// A save whose writing fails part-way (here the file size limit stands in for a full disk)
// is no missing file: the unknown error, with the file and the system's reason, and the old
// file kept.
TEST_F(SaveImageFileTest, FailedWritesTellTheSystemsReason) {
    TempFolder folder;
    Bytes pixels(4 * 64 * 64, 0x80);
    for (const char* name : {"picture.tif", "picture.jpg", "picture.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.WriteFile(name, "old contents");
        std::uint8_t* source = pixels.data();
        std::string error;
        {
            // The limit lasts only for this block, so the old file can be read back after it; each
            // format's file needs more than 100 bytes for this frame, so every save fails part-way
            // with code 8.
            const FileSizeLimit limit(100);
            EXPECT_EQ(SaveImageFile(source, 64, 64, path, {.jpegQuality = 90}, error), 8);
        }
        // The message is the unknown-error text with the path and the system's text for a file
        // grown past the size limit.
        EXPECT_EQ(error, "Unknown error saving file. (" + path + ": File too large)");
        const Bytes kept = ReadFileBytes(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old contents");
    }
    // The three old files are the only entries left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              3)
        << "a temporary file was left behind";
}

using TiffFrameWriterTest = ImageFileTest;

// What libtiff reads from a file: the tags a frame file sets and its decoded rows.
struct TiffContent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerPixel = 0;
    std::uint16_t photometric = 0;
    std::uint16_t planar = 0;
    std::uint16_t compression = 0;
    std::uint16_t resolutionUnit = 0;
    float xResolution = 0.0f;
    float yResolution = 0.0f;
    std::vector<std::uint16_t> extraSamples;
    // Every decoded scanline end to end, TIFFScanlineSize64 bytes each, so files of different
    // compression compare by their pixels.
    Bytes rows;
    // The defaulted comparison covers every field, rows included, so one == checks the tags and
    // the pixels together.
    bool operator==(const TiffContent&) const = default;
};

// Opens the file with libtiff, copies the tags a frame file sets, then reads each row in order
// with TIFFReadScanline. A file that cannot be opened gives zeros and no rows; a row that fails to
// read empties the rows, so a comparison with good content fails.
TiffContent ReadTiffContent(const std::string& path) {
    TiffContent content;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return content;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &content.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &content.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &content.bitsPerSample);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &content.samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &content.photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &content.planar);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &content.compression);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &content.resolutionUnit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &content.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &content.yResolution);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // The extra-samples tag gives a count and a pointer into libtiff's own storage, so the values
    // are copied out before TIFFClose.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1) {
        content.extraSamples.assign(extra, extra + extraCount);
    }
    const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    content.rows.resize(rowBytes * content.height);
    for (std::uint32_t y = 0; y < content.height; ++y) {
        if (TIFFReadScanline(tif, content.rows.data() + rowBytes * y, y, 0) < 0) {
            content.rows.clear();
            break;
        }
    }
    TIFFClose(tif);
    return content;
}

// The file at framePath is deflate-coded and otherwise holds what the file at savedPath
// (SaveImageFile's LZW) holds: the same tags and the same rows.
void ExpectFrameFileOf(const std::string& framePath, const std::string& savedPath) {
    // Each file's compression is checked first and then made equal, so the == compares every other
    // tag and the rows.
    TiffContent frame = ReadTiffContent(framePath);
    const TiffContent saved = ReadTiffContent(savedPath);
    ASSERT_FALSE(saved.rows.empty());
    EXPECT_EQ(saved.compression, COMPRESSION_LZW);
    EXPECT_EQ(frame.compression, COMPRESSION_ADOBE_DEFLATE);
    frame.compression = saved.compression;
    EXPECT_TRUE(frame == saved);
}

// Frames of changing size, content and row stride through one writer, each over the file of
// the one before (a large busy frame first, so that a later small one would show any stale
// byte of the kept buffers): every file holds, deflate-coded, the tags and rows that
// SaveImageFile writes for the same frame, with its permission bits, and no temporary is left.
TEST_F(TiffFrameWriterTest, WritesThePictureOfSaveImageFile) {
    TempFolder folder;
    struct Frame {
        std::int32_t width;
        std::int32_t height;
        std::int32_t strideWords;
        bool isNoise;
    };
    // Strides in words are at least the width, with padding words in the 310- and 20-word strides;
    // the 640 x 480 noise frame comes first and smaller frames follow it.
    const Frame frames[] = {
        {640, 480, 640, true}, {300, 200, 310, false}, {17, 5, 20, true},
        {1, 1, 1, false},      {300, 200, 300, false}, {64, 1, 64, true},
    };
    const std::string framePath = (folder.Path() / "frame.tif").string();
    TiffFrameWriter writer;
    // CrtSrand fixes CrtRand's sequence, so the noise is the same on every run.
    CrtSrand(57);
    for (std::size_t f = 0; f < std::size(frames); ++f) {
        SCOPED_TRACE(f);
        const Frame& frame = frames[f];
        Bytes pixels(4 * static_cast<std::size_t>(frame.strideWords) * frame.height);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            const std::size_t x = i / 4 % static_cast<std::size_t>(frame.strideWords);
            const std::size_t y = i / 4 / static_cast<std::size_t>(frame.strideWords);
            // Each colour is taken modulo alpha + 1, so it never exceeds alpha and the frame is
            // valid premultiplied data; in ramp frames alpha is x * 7 cut to a byte, so x = 40
            // gives 280 - 256 = 24.
            const auto alpha = static_cast<std::uint8_t>(frame.isNoise ? CrtRand() : x * 7);
            for (std::size_t c = 0; c < 3; ++c) {
                const int value = frame.isNoise ? CrtRand() : static_cast<int>(x + y * c);
                pixels[i + c] = static_cast<std::uint8_t>(value % (alpha + 1));
            }
            pixels[i + 3] = alpha;
        }
        std::string error;
        // The writer puts every frame at the same path, over the file of the one before, and keeps
        // its buffers from call to call.
        ASSERT_EQ(writer.Write(pixels.data(), frame.width, frame.height, 4 * frame.strideWords,
                               framePath, error),
                  ImageFileOk)
            << error;
        const std::string savedPath =
            (folder.Path() / ("saved" + std::to_string(f) + ".tif")).string();
        std::uint8_t* source = pixels.data();
        // SaveImageFile with LZW, alpha and premultiplied writes the reference of each frame to a
        // file of its own.
        ASSERT_EQ(SaveImageFile(source, frame.width, frame.height, savedPath,
                                {.lzw = true,
                                 .alpha = true,
                                 .premultiplied = true,
                                 .srcStride = 4 * frame.strideWords},
                                error),
                  ImageFileOk)
            << error;
        ExpectFrameFileOf(framePath, savedPath);
        // The frame file must get the same permission bits as a file SaveImageFile creates.
        EXPECT_EQ(std::filesystem::status(framePath).permissions(),
                  std::filesystem::status(savedPath).permissions());
    }
    // The six saved files and the frame file make seven entries; any more would be a leftover
    // temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(std::size(frames) + 1))
        << "a temporary file was left behind";

    // A target that is a symbolic link is written through it; the link stays.
    const std::string linkPath = (folder.Path() / "link.tif").string();
    // The link is relative, so it names saved0.tif in the same folder; writing through it replaces
    // that file's contents with the 1 x 1 frame, which is then compared with SaveImageFile's file
    // of the same pixel.
    std::filesystem::create_symlink("saved0.tif", linkPath);
    Bytes pixel = Words({0x80402010});
    std::string error;
    ASSERT_EQ(writer.Write(pixel.data(), 1, 1, 4, linkPath, error), ImageFileOk) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(linkPath));
    const std::string onePath = (folder.Path() / "one.tif").string();
    std::uint8_t* source = pixel.data();
    ASSERT_EQ(SaveImageFile(source, 1, 1, onePath,
                            {.lzw = true, .alpha = true, .premultiplied = true}, error),
              ImageFileOk);
    ExpectFrameFileOf((folder.Path() / "saved0.tif").string(), onePath);
}

// A frame that cannot be written fails with the code and message SaveImageFile gives, and
// leaves an existing file as it was and no temporary behind.
TEST_F(TiffFrameWriterTest, FailsAsSaveImageFileFails) {
    TempFolder folder;
    folder.MakeFolder("folder.tif");
    const std::string kept = folder.WriteFile("kept.tif", "old contents");
    Bytes pixels(4 * 64 * 64, 0x80);
    struct Case {
        std::string path;
        rlim_t sizeLimit;  // 0 none
    };
    // A path under a missing folder, a path that is itself a folder, and an existing file written
    // under a 100-byte size limit.
    const Case cases[] = {
        {(folder.Path() / "missing/frame.tif").string(), 0},
        {(folder.Path() / "folder.tif").string(), 0},
        {kept, 100},  // a full disk
    };
    TiffFrameWriter writer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string frameError;
        std::string saveError;
        std::int32_t frameCode = 0;
        std::int32_t saveCode = 0;
        {
            // The limit is set only for the full-disk case and ends with the block, before
            // kept.tif is read back.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit != 0) limit.emplace(c.sizeLimit);
            frameCode = writer.Write(pixels.data(), 64, 64, 256, c.path, frameError);
            std::uint8_t* source = pixels.data();
            saveCode =
                SaveImageFile(source, 64, 64, c.path,
                              {.lzw = true, .alpha = true, .premultiplied = true}, saveError);
        }
        EXPECT_NE(frameCode, ImageFileOk);
        EXPECT_EQ(frameCode, saveCode);
        EXPECT_EQ(frameError, saveError);
        // Both messages name the target path.
        EXPECT_NE(frameError.find(c.path), std::string::npos) << frameError;
    }
    const Bytes contents = ReadFileBytes(kept);
    EXPECT_EQ(std::string(contents.begin(), contents.end()), "old contents");
    // Only folder.tif and kept.tif remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              2)
        << "a temporary file was left behind";

    // Nothing to write.
    std::string error;
    // Null pixels give the unknown-error code with the bare text and no path.
    EXPECT_EQ(writer.Write(nullptr, 4, 4, 16, kept, error), ImageFileUnknownError);
    EXPECT_EQ(error, "Unknown error saving file.");
}

// libtiff reads a frame file back as the frame's own samples, red, green, blue and alpha in
// that order, worked out here from the words: frames with clear stretches, noise and smooth
// ramps, of odd sizes, one strip, several with a short last one, and rows so long that a
// strip holds fewer of them. libtiff also reads its own file of the frame, written with the
// same coding through its scanline writer, as the same samples.
TEST_F(TiffFrameWriterTest, LibtiffReadsTheFramesSamplesBack) {
    TempFolder folder;
    struct Frame {
        std::int32_t width;
        std::int32_t height;
        int kind;  // 0 clear with a noisy square, 1 noise, 2 ramps
    };
    // The 70000-pixel width makes rows long enough that a strip holds fewer of them; the 300 x 3
    // frame has no row inside the noisy square's rows, so it is wholly clear.
    const Frame frames[] = {{754, 621, 0}, {33, 17, 1}, {129, 130, 2},
                            {1, 1, 1},     {300, 3, 0}, {70000, 20, 2}};
    TiffFrameWriter writer;
    CrtSrand(91);
    for (const Frame& frame : frames) {
        SCOPED_TRACE(std::to_string(frame.width) + " x " + std::to_string(frame.height));
        std::vector<std::uint32_t> words(static_cast<std::size_t>(frame.width) * frame.height);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto x = static_cast<std::uint32_t>(i % static_cast<std::size_t>(frame.width));
            const auto y = static_cast<std::uint32_t>(i / static_cast<std::size_t>(frame.width));
            // Masking each byte to 0x7F keeps noise colours below the alpha of 0x80 they are
            // given, so noisy pixels are valid premultiplied data.
            const auto noise = static_cast<std::uint32_t>(CrtRand()) & 0x7F7F7F7Fu;
            // Ramps are opaque, with red x / 3 and green y, each wrapping at 256, and blue 40;
            // kind 0 is clear except for a noisy square over x 21 to 89 and y 6 to 39.
            words[i] = frame.kind == 1   ? noise | 0x80000000u
                       : frame.kind == 2 ? 0xFF000000u | (x / 3 & 0xFF) << 16 | (y & 0xFF) << 8 | 40
                       : x > 20 && x < 90 && y > 5 && y < 40 ? noise | 0x80000000u
                                                             : 0u;
        }
        const std::string framePath = folder.File("frame.tif");
        std::string error;
        ASSERT_EQ(writer.Write(reinterpret_cast<const std::uint8_t*>(words.data()), frame.width,
                               frame.height, 4 * frame.width, framePath, error),
                  ImageFileOk)
            << error;

        // The expected samples per pixel: red from bits 16 to 23, green from 8 to 15, blue from 0
        // to 7 and alpha from 24 to 31, in that order.
        Bytes rgba(4 * words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            rgba[4 * i] = static_cast<std::uint8_t>(words[i] >> 16);
            rgba[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
            rgba[4 * i + 2] = static_cast<std::uint8_t>(words[i]);
            rgba[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
        }
        const TiffContent written = ReadTiffContent(framePath);
        EXPECT_EQ(written.compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(written.width, static_cast<std::uint32_t>(frame.width));
        EXPECT_EQ(written.height, static_cast<std::uint32_t>(frame.height));
        EXPECT_TRUE(written.rows == rgba);

        const std::string referencePath = folder.File("reference.tif");
        // WriteFrameWithLibtiff writes the same samples with the same coding through libtiff's
        // scanline writer; its content, tags included, must equal the frame file's.
        ASSERT_TRUE(WriteFrameWithLibtiff(referencePath, rgba, frame.width, frame.height,
                                          COMPRESSION_ADOBE_DEFLATE));
        EXPECT_TRUE(ReadTiffContent(referencePath) == written);
    }
}

// A writer codes again only the strips that differ from its last frame's and takes the
// others as they were: each file is, byte for byte, the file a fresh writer makes of the same
// frame. A still frame with a moving square (first strip, a middle one, the short last one),
// the same pixels at another row stride, a frame of another size and back, all changed.
TEST_F(TiffFrameWriterTest, AFrameLikeTheLastIsTheFileAFreshWriterMakes) {
    TempFolder folder;
    constexpr std::int32_t Width = 97;
    constexpr std::int32_t Height = 150;  // strips of 64, 64 and 22 rows
    std::vector<std::uint32_t> still(static_cast<std::size_t>(Width) * Height);
    CrtSrand(5);
    // About one word in four is clear and the rest are 0xC0203040, colours below their alpha.
    for (std::uint32_t& word : still) {
        word = static_cast<std::uint32_t>(CrtRand()) % 4 == 0 ? 0u : 0xC0203040u;
    }
    // The still frame with a square of noise at row top, or the still frame alone (top < 0).
    const auto withSquare = [&](std::int32_t top) {
        std::vector<std::uint32_t> words = still;
        // The square covers 9 rows from top, cut at the last row, and columns 30 to 39; each call
        // draws new noise, so two squares at the same row differ.
        for (std::int32_t y = std::max(top, 0); top >= 0 && y < std::min(top + 9, Height); ++y) {
            for (std::int32_t x = 30; x < 40; ++x) {
                words[static_cast<std::size_t>(y) * Width + x] =
                    static_cast<std::uint32_t>(CrtRand()) | 0xFF000000u;
            }
        }
        return words;
    };
    struct Step {
        std::vector<std::uint32_t> words;
        std::int32_t width;
        std::int32_t height;
        std::int32_t strideWords;
    };
    std::vector<std::uint32_t> noise(still.size());
    for (std::uint32_t& word : noise) word = static_cast<std::uint32_t>(CrtRand()) * 2654435761u;
    // A square at 70 covers rows 70 to 78, all inside the middle strip of rows 64 to 127.
    const std::vector<std::uint32_t> moved = withSquare(70);
    // The same pixels at a stride of 100 words, each row's three extra words filled with
    // 0x01010101; the writer must see the same picture.
    std::vector<std::uint32_t> movedWide(static_cast<std::size_t>(Width + 3) * Height, 0x01010101u);
    for (std::int32_t y = 0; y < Height; ++y) {
        std::copy_n(moved.begin() + static_cast<std::ptrdiff_t>(y) * Width, Width,
                    movedWide.begin() + static_cast<std::ptrdiff_t>(y) * (Width + 3));
    }
    // Each step against the one before: the still frame; a square at 2, in the first strip; a
    // square at 70, changing the first and middle strips; the same at another stride; a square at
    // 140, in the short last strip of 22 rows; only 100 rows, strips of 64 and 36 with the square
    // outside them; the still frame again; all noise.
    const Step steps[] = {
        {withSquare(-1), Width, Height, Width},  {withSquare(2), Width, Height, Width},
        {moved, Width, Height, Width},           {movedWide, Width, Height, Width + 3},
        {withSquare(140), Width, Height, Width}, {withSquare(140), Width, 100, Width},
        {withSquare(-1), Width, Height, Width},  {noise, Width, Height, Width},
    };
    TiffFrameWriter writer;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(step.words.data());
        std::string error;
        const std::string keptPath = folder.File("kept.tif");
        ASSERT_EQ(
            writer.Write(pixels, step.width, step.height, 4 * step.strideWords, keptPath, error),
            ImageFileOk)
            << error;
        // A fresh writer has no last frame, so its file is the plain coding of the step; the kept
        // writer's file must match it byte for byte.
        TiffFrameWriter fresh;
        const std::string freshPath = folder.File("fresh.tif");
        ASSERT_EQ(
            fresh.Write(pixels, step.width, step.height, 4 * step.strideWords, freshPath, error),
            ImageFileOk)
            << error;
        const Bytes expected = ReadFileBytes(freshPath);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(ReadFileBytes(keptPath) == expected);
    }
}

TEST_F(SaveImageFileTest, TintsAreAppliedToTheSavedCopy) {
    TempFolder folder;
    // Blue 100, green 200, red 50.
    Bytes pixels = Words({0xFF32C864});
    struct Case {
        std::int32_t mode;
        std::int32_t strength;
        Bytes bgr;
    };
    const Case cases[] = {
        // t = 200; blue: 255 - 2 * 155 * 55 / 255 = 189; green 255 - 2 * 55 * 55 / 255 = 232;
        // red 255 - 2 * 205 * 55 / 255 = 167.
        {1, 100, {189, 232, 167}},
        {1, 130, {189, 232, 167}},  // strengths above 100 count as 100
        // Lightening, k = 0: blend = 0.5 * s + 0.5 with s = 72 / 128, so v = 55 and blue
        // becomes 255 - 155 * 55 / 255 = 222.
        {4, 0, {222, 244, 211}},
        {9, 50, {100, 200, 50}},  // unknown modes leave the pixels
    };
    // Each case saves the same 1 x 1 pixel to tinted.bmp, replacing the file of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = (folder.Path() / "tinted.bmp").string();
        std::uint8_t* source = pixels.data();
        std::string error;
        ASSERT_EQ(
            SaveImageFile(source, 1, 1, path,
                          {.tintMode = c.mode, .tintStrength = c.strength, .srcStride = 4}, error),
            0);
        // The one pixel of a 1 x 1 24-bit BMP starts right after the 54-byte header, blue first.
        const Bytes bmp = ReadFileBytes(path);
        EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 57), c.bgr);
    }
    EXPECT_EQ(pixels, Words({0xFF32C864})) << "the caller's pixels were tinted";
}

TEST_F(ImageFileTest, PremultiplyAlphaScalesColoursOnly) {
    Bytes pixels = Words({0x80C86432, 0x00FFFFFF});
    // 0x80C86432 becomes 0x80643219: each colour is scaled by 0x80 / 255 with the alpha byte kept,
    // and alpha 0 takes white down to 0x00000000.
    PremultiplyAlpha(pixels.data(), 2, 1);
    EXPECT_EQ(pixels, Words({0x80643219, 0x00000000}));
}

// The front end's resample is the library's Gaussian resize of radius 0.5, to the bit,
// growing and shrinking, with rows packed or wider than the image.
TEST_F(ResampleImageTest, MatchesTheGaussianFilterBitForBit) {
    struct Case {
        std::int32_t width, height, stride, newWidth, newHeight;
    };
    // Growing 7 x 5 to 12 x 9, shrinking 16 x 12 to 5 x 3, rows of 64 bytes for a 9-pixel image,
    // growing one pixel to 3 x 2, and keeping 6 x 8 as it is; a stride of 0 means packed rows.
    const Case cases[] = {
        {7, 5, 0, 12, 9}, {16, 12, 0, 5, 3}, {9, 4, 64, 9, 11}, {1, 1, 4, 3, 2}, {6, 8, 0, 6, 8},
    };
    CrtSrand(11);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The reference bitmap needs the real stride, 4 * width when the case gives 0, while
        // ResampleImage itself is handed the 0.
        const std::int32_t stride = c.stride != 0 ? c.stride : 4 * c.width;
        Bytes pixels(static_cast<std::size_t>(stride) * c.height);
        // Padding bytes past each row's pixels are random too.
        for (std::uint8_t& b : pixels) b = static_cast<std::uint8_t>(CrtRand());

        PLAnyBmp source;
        source.CreateFromData(c.width, c.height, PLPixelFormat::A8R8G8B8, pixels.data(), stride,
                              {0, 0});
        PLAnyBmp expected;
        PLFilterResizeGaussian(c.newWidth, c.newHeight, 0.5).Apply(source, expected);

        // ResampledImage packs newWidth words to a row, so each row is compared with the library's
        // row over 4 * newWidth bytes.
        ResampledImage out;
        std::string errorText;
        ASSERT_EQ(ResampleImage(pixels.data(), c.width, c.height, c.stride, c.newWidth, c.newHeight,
                                out, errorText),
                  ImageFileOk);
        ASSERT_EQ(out.width, c.newWidth);
        ASSERT_EQ(out.height, c.newHeight);
        ASSERT_EQ(out.words.size(), static_cast<std::size_t>(c.newWidth) * c.newHeight);
        for (std::int32_t y = 0; y < c.newHeight; ++y) {
            const std::size_t rowBytes = 4 * static_cast<std::size_t>(c.newWidth);
            EXPECT_EQ(std::memcmp(out.words.data() + static_cast<std::size_t>(y) * c.newWidth,
                                  expected.GetLineArray()[y], rowBytes),
                      0)
                << "row " << y;
        }
    }
}

// Sizes the library refuses come back as codes with its description; the output keeps what
// it held.
TEST_F(ResampleImageTest, UnusableSizesGiveCodesAndLeaveTheOutputAlone) {
    struct Case {
        const char* name;
        std::int32_t width, height, newWidth, newHeight;
        std::int32_t expected;
    };
    // Negative sizes give ImageFileBadSignature; 2^20 x 2^20 is 2^40 pixels, more than can be
    // held, and gives ImageFileNoMemory.
    const Case cases[] = {
        {"negative source", -2, 2, 4, 4, ImageFileBadSignature},
        {"negative target", 2, 2, 4, -4, ImageFileBadSignature},
        {"target too large to hold", 2, 2, 1 << 20, 1 << 20, ImageFileNoMemory},
    };
    const Bytes pixels = Words({0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResampledImage out;
        // out is filled first so a failure can be seen to leave its width and words as they were.
        out.width = 3;
        out.words.assign(3, 0x12345678u);
        std::string errorText;
        EXPECT_EQ(ResampleImage(pixels.data(), c.width, c.height, 0, c.newWidth, c.newHeight, out,
                                errorText),
                  c.expected);
        // Each failure also fills errorText with the library's description.
        EXPECT_FALSE(errorText.empty());
        EXPECT_EQ(out.width, 3);
        EXPECT_EQ(out.words, std::vector<std::uint32_t>(3, 0x12345678u));
    }
}

}  // namespace
