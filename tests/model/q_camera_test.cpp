/*
 * Tests QCamera's defaults and view matrix, its "Camera" XML element and the thumbnail it carries
 * as a base64 TIFF in the "mn" child. WriteAndReparse and ReadBack push a camera through WriteXml,
 * plain text and ReadXml, so the round trips show which values survive as floats. TiffTag reads
 * single tags out of the encoded image to check the stored format. The private heap's ceiling and
 * refusal hooks check that oversized or failed thumbnails leave no thumbnail and no leaked blocks.
 */
#include "model/q_camera.h"

#include "core/base64.h"
#include "core/byte_order.h"
#include "core/private_heap.h"
#include "core/scalar_maths.h"
#include "core/xml_document.h"
#include "core/xml_values.h"
#include "imaging/image_file.h"
#include "support/claimed_tiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Writes camera into a new document and parses the text back with the "Camera" element
// current.
XmlDocument WriteAndReparse(const QCamera& camera) {
    // The camera is written into its own document and the text is parsed into a second one, so the
    // test reads exactly what was serialised.
    XmlDocument written;
    camera.WriteXml(written);
    XmlDocument parsed(written.Text());
    // FindElement leaves the parsed document on the Camera element, which is where the callers'
    // ReadXml and EnterElement start.
    EXPECT_TRUE(parsed.FindElement("Camera"));
    return parsed;
}

QCamera ReadBack(const QCamera& camera) {
    XmlDocument parsed = WriteAndReparse(camera);
    QCamera read;
    read.ReadXml(parsed);
    return read;
}

// Opaque ARGB pixels: red grows by 20 per column, green by 30 per row, and blue by 7 for each step
// of x + y. Pixel (2, 1), for example, is 0xFF281E15.
std::vector<std::uint32_t> Gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            pixels.push_back(0xFF000000u | (x * 20u) << 16 | (y * 30u) << 8 | ((x + y) * 7u));
        }
    }
    return pixels;
}

// The value of a one-value SHORT or LONG tag in the first directory of a little-endian TIFF;
// -1 when the tag is absent or the bytes are not such a TIFF.
std::int64_t TiffTag(const std::vector<std::uint8_t>& tiff, std::uint16_t wanted) {
    // "II" followed by 42 marks a little-endian TIFF, and the word at byte 4 is the offset of the
    // first directory.
    if (tiff.size() < 8 || tiff[0] != 'I' || tiff[1] != 'I' || LoadU16LE(&tiff[2]) != 42) return -1;
    const std::size_t directory = LoadU32LE(&tiff[4]);
    if (directory + 2 > tiff.size()) return -1;
    const std::size_t count = LoadU16LE(&tiff[directory]);
    for (std::size_t i = 0; i < count; ++i) {
        // Directory entries follow a 2-byte entry count and are 12 bytes each: tag, type, value
        // count, then the value or its offset.
        const std::size_t entry = directory + 2 + 12 * i;
        if (entry + 12 > tiff.size()) return -1;
        if (LoadU16LE(&tiff[entry]) != wanted) continue;
        const std::uint16_t type = LoadU16LE(&tiff[entry + 2]);
        // Type 3 (SHORT) keeps its value in the first two bytes of the value field, and any other
        // type is read as a 32-bit word. The value count is not checked.
        return type == 3 ? LoadU16LE(&tiff[entry + 8]) : LoadU32LE(&tiff[entry + 8]);
    }
    return -1;
}

// A new camera has fov and m of 1, no thumbnail and a width of 0.
TEST(QCamera, DefaultsAndViewMatrix) {
    QCamera camera;
    EXPECT_EQ(camera.TypeId(), TypeIdPlain);
    EXPECT_EQ(camera.fov, 1.0);
    EXPECT_EQ(camera.m, 1.0);
    EXPECT_FALSE(camera.HasThumbnail());
    EXPECT_EQ(camera.ThumbnailWidth(), 0u);
    EXPECT_TRUE(IsIdentity(camera.GetViewMatrix()));

    camera.position = Vec3{1.0, -2.0, 3.5};
    const Matrix4 view = camera.GetViewMatrix();
    // With no rig transform and no orientation, the view only moves the world by the negated
    // position.
    const Matrix4 expected = MakeTranslation(-1.0, 2.0, -3.5);
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(view.m[i], expected.m[i]) << i;
}

TEST(QCamera, ViewMatrixUndoesTheRigThenThePositionThenTheOrientation) {
    QCamera camera;
    camera.transform = MakeTranslation(5.0, 0.0, 0.0);
    camera.position = Vec3{0.0, 1.0, 0.0};
    // A quarter turn about Z, so the camera's axes are the world's axes turned by 90 degrees.
    camera.orientation = Matrix3FromMatrix4(MakeRotationAboutAxis(Z_AXIS, HALF_PI));
    // The world point (5, 1, 0) is the rig origin moved to the camera position: it maps to
    // the camera's origin.
    const Vec3 origin = TransformPoint(camera.GetViewMatrix(), 5.0, 1.0, 0.0);
    EXPECT_NEAR(origin.x, 0.0, 1e-6);
    EXPECT_NEAR(origin.y, 0.0, 1e-6);
    // One unit further along x in the world is one unit along -y in the turned camera.
    const Vec3 beside = TransformPoint(camera.GetViewMatrix(), 6.0, 1.0, 0.0);
    EXPECT_NEAR(beside.x, 0.0, 1e-6);
    EXPECT_NEAR(beside.y, -1.0, 1e-6);
}

TEST(QCamera, WritesTheElementWithItsChildrenInOrder) {
    QCamera camera;
    // The quotes in the label must be escaped on writing and come back unchanged as the "l"
    // attribute.
    camera.label = "Front \"A\"";
    XmlDocument parsed = WriteAndReparse(camera);
    EXPECT_EQ(parsed.GetAttribute("l"), "Front \"A\"");
    // Each number is written as the base64 of its float value, so fov 1.0 and px 0.0 compare
    // against FloatToBase64 of those floats.
    EXPECT_EQ(parsed.GetAttribute("fov"), FloatToBase64(1.0f));
    EXPECT_EQ(parsed.GetAttribute("px"), FloatToBase64(0.0f));
    ASSERT_TRUE(parsed.EnterElement());
    std::vector<std::string> children;
    // Starts at the first "r" child and follows nextSibling until 0, so the check covers both
    // which children are written and their order.
    for (std::int32_t child = parsed.FindElementPath(parsed.ParentPosition(), 0, "r"); child != 0;
         child = parsed.Element(child)->nextSibling) {
        children.push_back(parsed.GetElementName(child));
    }
    EXPECT_EQ(children, (std::vector<std::string>{"r", "o", "mn"}));
}

TEST(QCamera, RoundTripKeepsTheValuesAsFloats) {
    const QCamera plain;
    const QCamera plainBack = ReadBack(plain);
    // A default camera holds only values that are exact as floats, so it compares equal after the
    // round trip.
    EXPECT_TRUE(plainBack.Equals(plain));
    EXPECT_EQ(plainBack.fov, 1.0);
    EXPECT_EQ(plainBack.m, 1.0);
    EXPECT_FALSE(plainBack.HasThumbnail());
    EXPECT_EQ(plainBack.ThumbnailWidth(), 0u);
    EXPECT_EQ(plainBack.ThumbnailHeight(), 0u);

    QCamera placed;
    placed.position = Vec3{0.1, 0.0, 0.0};
    placed.transform = MakeTranslation(2.0, 4.0, -8.0);
    placed.orientation = Matrix3FromMatrix4(MakeRotationAboutAxis(Y_AXIS, 0.5));
    placed.fov = 0.75;
    placed.m = 2.0;
    placed.label = "Top";
    const QCamera placedBack = ReadBack(placed);
    // Positions compare byte-wise, and 0.1 comes back as the float nearest to it.
    EXPECT_FALSE(placedBack.Equals(placed));
    EXPECT_EQ(placedBack.position.x, static_cast<double>(0.1f));
    // Element 11 holds the z translation (element 3 holds x, as the cases below use), and -8 is
    // exact as a float.
    EXPECT_EQ(placedBack.transform.m[11], -8.0);
    // orientation m[2] equals sin(0.5) rounded to float, showing that the matrix also passes
    // through float.
    EXPECT_EQ(placedBack.orientation.m[2], static_cast<double>(static_cast<float>(std::sin(0.5))));
    EXPECT_EQ(placedBack.fov, 0.75);
    EXPECT_EQ(placedBack.m, 2.0);
    EXPECT_EQ(placedBack.label, "Top");
}

TEST(QCamera, ThumbnailTravelsAsAnLzwRgbTiff) {
    const std::vector<std::uint32_t> pixels = Gradient(7, 5);
    QCamera camera;
    camera.SetThumbnail(pixels, 7, 5);
    XmlDocument parsed = WriteAndReparse(camera);

    ASSERT_TRUE(parsed.EnterElement());
    ASSERT_TRUE(parsed.FindElement("mn"));
    const std::vector<std::uint8_t> tiff = Base64Decode(parsed.GetData());
    // Tags 256, 257, 259, 262 and 277 are the standard TIFF width, height, compression,
    // photometric and samples-per-pixel tags; the trailing comments give the values expected.
    EXPECT_EQ(TiffTag(tiff, 256), 7);   // width
    EXPECT_EQ(TiffTag(tiff, 257), 5);   // height
    EXPECT_EQ(TiffTag(tiff, 259), 5);   // LZW compression
    EXPECT_EQ(TiffTag(tiff, 262), 2);   // RGB
    EXPECT_EQ(TiffTag(tiff, 277), 3);   // samples per pixel
    EXPECT_EQ(TiffTag(tiff, 338), -1);  // no extra (alpha) sample

    // Every Gradient pixel has alpha 0xFF, so the pixels read back equal to the originals even
    // though the file stores RGB only.
    const QCamera back = ReadBack(camera);
    ASSERT_TRUE(back.HasThumbnail());
    ASSERT_EQ(back.ThumbnailWidth(), 7u);
    ASSERT_EQ(back.ThumbnailHeight(), 5u);
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 7; ++x) {
            EXPECT_EQ(back.ThumbnailPixel(x, y), pixels[y * 7 + x]) << x << "," << y;
        }
    }
}

TEST(QCamera, UndecodableThumbnailLeavesNone) {
    // None of the three "mn" bodies decodes to an image, and one of them is empty. The thumbnail
    // set beforehand must be dropped rather than kept.
    const char* const texts[] = {"<Camera><mn>AAAAAAAA</mn></Camera>",
                                 "<Camera><mn>SUkqAAgAAAA=</mn></Camera>",
                                 "<Camera><mn/></Camera>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QCamera camera;
        camera.SetThumbnail(Gradient(2, 2), 2, 2);
        XmlDocument document(text);
        ASSERT_TRUE(document.FindElement("Camera"));
        camera.ReadXml(document);
        EXPECT_FALSE(camera.HasThumbnail());
        EXPECT_EQ(camera.ThumbnailWidth(), 0u);
        EXPECT_EQ(camera.ThumbnailHeight(), 0u);
    }
}

TEST(QCamera, MissingAttributesAndChildren) {
    const std::string r = Matrix4ToBase64(MakeTranslation(1.0, 2.0, 3.0));
    const std::string o = Matrix3ToBase64(Matrix3SetDiagonal(2.0));
    // Each case starts from a camera with translation x 7, orientation diagonal 3 and a 3x2
    // thumbnail. An absent "r" or "o" keeps the earlier matrix, a present "mn" replaces the
    // thumbnail even when it fails to decode, and an absent "mn" keeps it.
    struct Case {
        const char* name;
        std::string text;
        double expectedTranslationX;  // element 3 of the transform
        double expectedOrientation0;  // element 0 of the orientation
        bool keepsThumbnail;          // no "mn" to replace the one the camera had
    };
    const Case cases[] = {
        {"no r", "<Camera><o>" + o + "</o><mn/></Camera>", 7.0, 2.0, false},
        {"no o", "<Camera><r>" + r + "</r><mn>AAAA</mn></Camera>", 1.0, 3.0, false},
        {"no mn", "<Camera><r>" + r + "</r><o>" + o + "</o></Camera>", 1.0, 2.0, true},
        {"no children", "<Camera/>", 7.0, 3.0, true},
        {"both", "<Camera><r>" + r + "</r><o>" + o + "</o><mn/></Camera>", 1.0, 2.0, false},
    };
    const std::vector<std::uint32_t> pixels = Gradient(3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument document(c.text);
        ASSERT_TRUE(document.FindElement("Camera"));
        QCamera camera;
        // These starting values differ from those in the text (1 and 2), so each expectation shows
        // whether the child was read.
        camera.transform = MakeTranslation(7.0, 0.0, 0.0);
        camera.orientation = Matrix3SetDiagonal(3.0);
        camera.SetThumbnail(pixels, 3, 2);
        camera.ReadXml(document);
        EXPECT_EQ(camera.transform.m[3], c.expectedTranslationX);
        EXPECT_EQ(camera.orientation.m[0], c.expectedOrientation0);
        // Absent attributes read as 0.0 and an empty label.
        EXPECT_EQ(camera.fov, 0.0);
        EXPECT_EQ(camera.m, 0.0);
        EXPECT_EQ(camera.label, "");
        // An "mn" that does not decode leaves no thumbnail, and no size without pixels.
        EXPECT_EQ(camera.HasThumbnail(), c.keepsThumbnail);
        EXPECT_EQ(camera.ThumbnailWidth(), c.keepsThumbnail ? 3u : 0u);
        EXPECT_EQ(camera.ThumbnailHeight(), c.keepsThumbnail ? 2u : 0u);
        if (c.keepsThumbnail) {
            // Pixel (2, 1) of a 3-wide image is index 1 * 3 + 2 = 5.
            EXPECT_EQ(camera.ThumbnailPixel(2, 1), pixels[5]);
        }
        // The reader leaves the document on the camera element.
        EXPECT_EQ(document.GetElementName(document.CurrentPosition()), "Camera");
    }
}

// A stored thumbnail whose header claims more than 1024 a side is refused before its pixels
// are made: the camera has none, as for one that does not decode. The heap's ceiling keeps a
// decode that was not refused from costing the claimed pixels.
TEST(QCamera, AThumbnailClaimingMoreThanAThumbnailIsRefusedFromItsHeader) {
    // Encodes a one-row image of the given width, every byte 0x33, and copies the TIFF out of the
    // private heap before freeing it.
    const auto encoded = [](std::int32_t width) {
        const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 4, 0x33);
        std::uint32_t size = 0;
        std::uint8_t* tiff =
            EncodeTiffToMemory("argb", pixels.data(), width, 1, width * 4, false, 0, size);
        std::vector<std::uint8_t> bytes(tiff, tiff + size);
        PrivateFree(tiff);
        return bytes;
    };
    struct Case {
        std::uint32_t width;
        std::vector<std::uint8_t> file;
        bool isTaken;
    };
    // 1024 is the largest accepted side, so 1024 is kept while 1025 and the very large claimed
    // width are refused.
    const Case cases[] = {
        {1024, encoded(1024), true},
        {1025, encoded(1025), false},
        {20852480, FaxClaim(20852480, 7), false},
    };
    const std::size_t ceiling = PrivateHeapCeiling();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_FALSE(c.file.empty());
        XmlDocument document("<Camera><mn>" + Base64Encode(c.file) + "</mn></Camera>");
        ASSERT_TRUE(document.FindElement("Camera"));
        QCamera camera;
        // For the read only, the ceiling is 64 MiB (67108864 bytes) above current use. It is then
        // restored so later tests keep the earlier ceiling.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (std::size_t{64} << 20));
        camera.ReadXml(document);
        PrivateHeapSetCeiling(ceiling);
        EXPECT_EQ(camera.HasThumbnail(), c.isTaken);
        // A refused thumbnail reports width 0 as well, never the width its header claimed.
        EXPECT_EQ(camera.ThumbnailWidth(), c.isTaken ? c.width : 0u);
    }
}

TEST(QCamera, AssignCopiesTheThumbnailOrClearsItWithItsSize) {
    const std::vector<std::uint32_t> pixels = Gradient(3, 2);
    QCamera source;
    source.SetThumbnail(pixels, 3, 2);
    source.label = "S";
    source.fov = 0.5;

    // The copy constructor copies the pixels, their size, the label and fov, so Equals holds.
    QCamera copy(source);
    ASSERT_TRUE(copy.HasThumbnail());
    EXPECT_EQ(copy.ThumbnailWidth(), 3u);
    EXPECT_EQ(copy.ThumbnailHeight(), 2u);
    EXPECT_EQ(copy.ThumbnailPixel(2, 1), pixels[5]);
    EXPECT_EQ(copy.label, "S");
    EXPECT_TRUE(copy.Equals(source));

    const QCamera bare;
    // Assigning a camera with no thumbnail clears the pixels and also resets the width and height
    // to 0.
    copy.Assign(bare);
    EXPECT_FALSE(copy.HasThumbnail());
    EXPECT_EQ(copy.ThumbnailWidth(), 0u);
    EXPECT_EQ(copy.ThumbnailHeight(), 0u);
    EXPECT_EQ(copy.label, "");
    // With no pixels the camera writes and reads back without a thumbnail.
    EXPECT_FALSE(ReadBack(copy).HasThumbnail());
}

TEST(QCamera, RefusedThumbnailCopyLeavesTheTargetAsItWas) {
    const std::vector<std::uint32_t> pixels = Gradient(4, 4);
    QCamera source;
    source.SetThumbnail(pixels, 4, 4);
    source.fov = 0.25;
    QCamera target;
    target.label = "kept";
    const std::size_t blocksBefore = PrivateHeapBlockCount();
    // Makes the heap refuse an allocation during Assign, so the thumbnail copy throws
    // KVOutOfMemoryException; 0 turns the refusal off again.
    PrivateHeapRefuseNext(2);
    EXPECT_THROW(target.Assign(source), KVOutOfMemoryException);
    PrivateHeapRefuseNext(0);
    // The target keeps its own fov and label, takes no thumbnail, and the unchanged block count
    // shows that the failed copy freed what it took.
    EXPECT_EQ(target.fov, 1.0);
    EXPECT_EQ(target.label, "kept");
    EXPECT_FALSE(target.HasThumbnail());
    EXPECT_EQ(PrivateHeapBlockCount(), blocksBefore);
}

}  // namespace
