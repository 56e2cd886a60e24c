/*
 * Checks that when the image library's process start-up has not run, its entry points report "not
 * initialised" rather than a fault in the file. That covers the decoders and encoders inside the
 * library and the front-end load, save, checksum and in-memory TIFF functions, and nothing may be
 * written. LibraryNotStarted shuts the library down when built and starts it again when destroyed,
 * so the inner scope brackets the not-started checks. The image is saved before that scope, and a
 * load after it shows the library works again.
 */
#include "imaging/imaging_init.h"

#include "core/private_heap.h"
#include "imaging/decoder_test_util.h"
#include "imaging/image_file.h"
#include "imaging/pl_any_bmp.h"
#include "imaging/pl_any_pic_decoder.h"
#include "imaging/pl_bmp_encoder.h"
#include "imaging/pl_text_exception.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using decoder_test::CodeOf;

// The exact error text the front-end functions return when start-up has not run; the checks
// compare the whole string.
constexpr const char* NotInitialisedText =
    "The image library was not initialised (the process start-up did not run).";

// The image library as a program that skipped the process start-up has it, for the life of
// the object; the start-up runs again afterwards so later tests find the library ready.
class LibraryNotStarted {
public:
    LibraryNotStarted() { ImagingShutdownProcess(); }
    LibraryNotStarted(const LibraryNotStarted&) = delete;
    LibraryNotStarted& operator=(const LibraryNotStarted&) = delete;
    // Running start-up in the destructor restores the library even when a failed ASSERT leaves the
    // scope early.
    ~LibraryNotStarted() { ImagingInitProcess(); }
};

TEST(ImagingInit, WithoutStartUpEveryDoorSaysSoInsteadOfBlamingTheFile) {
    TempFolder tmp;
    const std::string image = tmp.Str() + "/red.bmp";
    // Four pixels of four bytes each, making the 2x2 image that is saved and later read back.
    std::array<std::uint8_t, 16> words = {0, 0, 255, 255, 0, 0, 255, 255,
                                          0, 0, 255, 255, 0, 0, 255, 255};
    std::uint8_t* source = words.data();
    std::string error;
    ASSERT_EQ(SaveImageFile(source, 2, 2, image, {}, error), ImageFileOk) << error;

    {
        const LibraryNotStarted notStarted;
        EXPECT_FALSE(ImagingIsInitialised());

        // Inside the library: its own code, from decoders and encoders alike.
        PLAnyBmp bmp;
        std::string text;
        EXPECT_EQ(CodeOf([&] { PLAnyPicDecoder().MakeBmpFromFile(image, bmp); }, &text),
                  PLErrNotInitialised);
        EXPECT_NE(text.find("not initialised"), std::string::npos) << text;
        // A 1x1 bitmap gives the encoder something to write, so its failure can only come from the
        // missing start-up.
        bmp.CreateFromData(1, 1, PLPixelFormat::X8R8G8B8, nullptr, 0, {0, 0});
        EXPECT_EQ(CodeOf([&] { PLBmpEncoder().MakeFileFromBmp(tmp.Str() + "/x.bmp", bmp); }),
                  PLErrNotInitialised);

        // At the front end: result code 8 with a message naming the cause.
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t stride = 0;
        bool premultiplied = false;
        std::uint8_t* pixels = nullptr;
        error.clear();
        EXPECT_EQ(LoadImageFile("argb", width, pixels, image, nullptr, 0, premultiplied, height,
                                stride, error),
                  ImageFileUnknownError);
        EXPECT_EQ(error, NotInitialisedText);
        error.clear();
        EXPECT_EQ(LoadGrayscaleImage(height, error, pixels, width, image), ImageFileUnknownError);
        EXPECT_EQ(error, NotInitialisedText);
        EXPECT_EQ(pixels, nullptr);

        std::int32_t resultCode = 0;
        error.clear();
        EXPECT_FALSE(ImageAlphaIsPremultiplied(resultCode, image, error));
        // On this failure the function returns false and sets the result code to 1.
        EXPECT_EQ(resultCode, 1);
        EXPECT_EQ(error, NotInitialisedText);
        // A checksum of 0 is how this function reports that it could not read the image.
        EXPECT_EQ(ImageFileChecksum(image), 0u);

        for (const char* name : {"out.bmp", "out.jpg", "out.tif"}) {
            SCOPED_TRACE(name);
            error.clear();
            EXPECT_EQ(
                SaveImageFile(source, 2, 2, tmp.Str() + "/" + name, {.jpegQuality = 75}, error),
                ImageFileUnknownError);
            EXPECT_EQ(error, NotInitialisedText);
        }
        // Starting at 1 means the check below proves the failed encode resets the size to 0.
        std::uint32_t size = 1;
        EXPECT_EQ(EncodeTiffToMemory("argb", source, 2, 2, 8, false, 0, size), nullptr);
        EXPECT_EQ(size, 0u);
    }
    // Nothing was written beside the image.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);

    // The scope has ended, so the destructor has run start-up again.
    EXPECT_TRUE(ImagingIsInitialised());
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    bool premultiplied = false;
    std::uint8_t* pixels = nullptr;
    ASSERT_EQ(LoadImageFile("argb", width, pixels, image, nullptr, 0, premultiplied, height, stride,
                            error),
              ImageFileOk)
        << error;
    EXPECT_EQ(width, 2);
    // The first pixel's third byte reads back as the 255 it was saved with.
    EXPECT_EQ(pixels[2], 255);
    // Loaded pixels are released with PrivateFree.
    PrivateFree(pixels);
}

}  // namespace
