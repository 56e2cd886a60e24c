// The view's reduction level: a scene's "sample" value (or quick mode) makes the view render a
// frame of half, a quarter or an eighth of its size and expand it to the full size. The
// reduced picture is checked against a full-size render of the reduced frame by a view of its
// own, expanded here level by level with the filters written out independently.

#include "core/colour.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "render/cast_frame_pass.h"
#include "scenefile/scene_file_reader.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

std::int32_t Channel(std::uint32_t word, int c) {
    return static_cast<std::int32_t>((word >> (8 * c)) & 0xFF);
}

// Output k of a line of the finer level comes from pixel j = k / 2 + 2 of the coarser one (a
// level starts two of its pixels before the finer level's origin), an even output leaning
// towards j - 1 and an odd one towards j + 1. s holds j - 2 .. j + 2 of one channel.
std::int32_t Linear(const std::array<std::int32_t, 5>& s, bool isOdd) {
    // Three quarters of the own pixel and a quarter of the neighbour, each quarter truncated.
    return s[2] - s[2] / 4 + s[isOdd ? 3 : 1] / 4;
}

std::int32_t FiveTap(const std::array<std::int32_t, 5>& s, bool isOdd) {
    const std::int32_t sum = isOdd ? -s[0] - 3 * s[1] + 29 * s[2] + 11 * s[3] - 4 * s[4]
                                   : -4 * s[0] + 11 * s[1] + 29 * s[2] - 3 * s[3] - s[4];
    return std::clamp(sum, 0, 255 * 32) / 32;
}

// One line expanded to count outputs: source(i) is pixel i of the coarse line.
template <typename Source>
std::vector<std::uint32_t> ExpandLine(Source source, std::int32_t sourceCount, std::int32_t count,
                                      bool isFiveTap) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t j = k / 2 + 2;
        EXPECT_LT(j + 2, sourceCount);  // the margins hold every tap
        std::uint32_t word = 0;
        for (int c = 0; c < 4; ++c) {
            std::array<std::int32_t, 5> s{};
            for (int t = 0; t < 5; ++t)
                s[static_cast<std::size_t>(t)] = Channel(source(j - 2 + t), c);
            const std::int32_t v = isFiveTap ? FiveTap(s, (k & 1) != 0) : Linear(s, (k & 1) != 0);
            word |= static_cast<std::uint32_t>(v) << (8 * c);
        }
        out[static_cast<std::size_t>(k)] = word;
    }
    return out;
}

// The coarse picture doubled to width x height: its columns first, then the rows.
Picture Expand(const Picture& coarse, std::int32_t width, std::int32_t height, bool isFiveTap) {
    Picture half{coarse.width, height,
                 std::vector<std::uint32_t>(static_cast<std::size_t>(coarse.width) * height)};
    for (std::int32_t x = 0; x < coarse.width; ++x) {
        const auto column = ExpandLine([&](std::int32_t i) { return coarse.At(x, i); },
                                       coarse.height, height, isFiveTap);
        for (std::int32_t y = 0; y < height; ++y) {
            half.pixels[static_cast<std::size_t>(y) * coarse.width + x] =
                column[static_cast<std::size_t>(y)];
        }
    }
    Picture fine{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y) {
        const auto row = ExpandLine([&](std::int32_t i) { return half.At(i, y); }, coarse.width,
                                    width, isFiveTap);
        fine.pixels.insert(fine.pixels.end(), row.begin(), row.end());
    }
    return fine;
}

// Each level is half the finer one plus a margin of two pixels on either side, its centre
// moved with it.
struct LevelSize {
    std::int32_t width;
    std::int32_t height;
    double centreX;
    double centreY;
};

LevelSize CoarserLevel(const LevelSize& fine) {
    return LevelSize{(fine.width + 1) / 2 + 4, (fine.height + 1) / 2 + 4, fine.centreX * 0.5 + 2.0,
                     fine.centreY * 0.5 + 2.0};
}

// A few coloured spheres and a box around the origin, in front of the default camera; no
// shadows, whose maps are sized from the frame and so differ between frame sizes.
void AddParts(QDocumentBase& document) {
    QMorvanObjects& objects = *document.Objects();
    objects.AddShapeType1(0.18, ColourFromBytes(230, 40, 40), Vec3{-0.3, 0.05, 0.0});
    objects.AddShapeType1(0.12, ColourFromBytes(40, 200, 60), Vec3{0.28, -0.12, 0.1});
    objects.AddShapeType1(0.07, ColourFromBytes(255, 255, 255), Vec3{0.05, 0.2, -0.2});
    objects.AddShapeType4(0.12, 0.08, 0.1, ColourFromBytes(60, 80, 240), Vec3{0.0, -0.15, 0.0});
}

constexpr std::int32_t Width = 96;
constexpr std::int32_t Height = 64;

// Renders the document through view at Width x Height.
Picture RenderFull(QRenderView& view) {
    Picture picture{Width, Height, std::vector<std::uint32_t>(Width * Height, 0xDEADBEEFu)};
    view.viewSettings.shadowsOn = 0;
    EXPECT_TRUE(view.InitViewBuffers(Width * 4, picture.pixels.data(), Width, Height, true));
    EXPECT_EQ(view.RenderDocument(), CastDone);
    return picture;
}

// What a view shows at reduction level level: the frame of that level rendered at full size
// by a view of its own (half the focal length a level, the level's centre), expanded level by
// level as the renderer does.
Picture ExpectedAtLevel(QDocumentBase& document, std::int32_t level, bool isPointSampled = false) {
    std::vector<LevelSize> sizes{LevelSize{Width, Height, Width * 0.5, Height * 0.5}};
    for (std::int32_t k = 0; k < level; ++k) sizes.push_back(CoarserLevel(sizes.back()));
    const LevelSize& coarse = sizes.back();

    QRenderView small(&document);
    small.viewSettings.shadowsOn = 0;
    small.drawState.isWireframe = isPointSampled;
    small.viewSettings.camera.m = 1.0 / static_cast<double>(1 << level);
    Picture picture{coarse.width, coarse.height,
                    std::vector<std::uint32_t>(
                        static_cast<std::size_t>(coarse.width) * coarse.height, 0xDEADBEEFu)};
    EXPECT_TRUE(small.InitViewBuffers(coarse.width * 4, picture.pixels.data(), coarse.width,
                                      coarse.height, true));
    small.frameSettings.centreX = coarse.centreX;
    small.frameSettings.centreY = coarse.centreY;
    EXPECT_EQ(small.RenderDocument(), CastDone);
    // The levels below the threshold expand linearly, the others with the five-tap filter.
    const std::int32_t threshold = small.frameSettings.cubicFromLevel;
    for (std::int32_t k = level - 1; k >= 0; --k) {
        const LevelSize& fine = sizes[static_cast<std::size_t>(k)];
        picture = Expand(picture, fine.width, fine.height, k >= threshold);
    }
    return picture;
}

std::int32_t CountDifferences(const Picture& a, const Picture& b) {
    std::int32_t count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) count += a.pixels[i] != b.pixels[i] ? 1 : 0;
    return count;
}

TEST(ViewReducedLevel, TheSampleValueRendersAtItsLevelAndExpandsToTheFullFrame) {
    QDocumentBase document;
    QRenderView view(&document);
    AddParts(document);
    const Picture full = RenderFull(view);
    for (const std::int32_t level : {1, 2, 3}) {
        SCOPED_TRACE("sample " + std::to_string(level));
        view.sampleLevel = level;
        const Picture reduced = RenderFull(view);
        EXPECT_EQ(view.frameSettings.reductionLevel, level);
        const Picture expected = ExpectedAtLevel(document, level);
        ASSERT_EQ(expected.width, Width);
        ASSERT_EQ(expected.height, Height);
        EXPECT_EQ(CountDifferences(reduced, expected), 0);
        // The reduced picture is not the full one: its edges are softened.
        EXPECT_GT(CountDifferences(reduced, full), 50);
    }
    // Back at 0 the full picture returns, pixel for pixel.
    view.sampleLevel = 0;
    EXPECT_EQ(CountDifferences(RenderFull(view), full), 0);
}

TEST(ViewReducedLevel, QuickModeRendersAtItsOwnLevel) {
    QDocumentBase document;
    QRenderView view(&document);
    AddParts(document);
    struct Case {
        std::int32_t sample;
        bool isQuick;
        std::int32_t quickLevel;
        std::int32_t level;
    };
    // A value beyond the renderer's levels takes the nearest it has; quick mode draws at its
    // own level whatever the sample says.
    const Case cases[] = {{0, false, 1, 0}, {2, false, 1, 2}, {-3, false, 1, 0}, {9, false, 1, 4},
                          {0, true, 1, 1},  {3, true, 1, 1},  {3, true, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample) + (c.isQuick ? " quick" : ""));
        view.sampleLevel = c.sample;
        view.isQuickMode = c.isQuick;
        view.quickModeLevel = c.quickLevel;
        view.PrepareRender(view.viewSettings);
        EXPECT_EQ(view.frameSettings.reductionLevel, c.level);
    }
    // The quick picture is the half-size one, shadows, lines and smooth edges left out.
    view.isQuickMode = true;
    view.quickModeLevel = 1;
    view.SetDrawMode(3);
    view.viewSettings.shadowsOn = 1;
    std::vector<std::uint32_t> pixels(Width * Height);
    ASSERT_TRUE(view.InitViewBuffers(Width * 4, pixels.data(), Width, Height, true));
    ASSERT_EQ(view.RenderDocument(), CastDone);
    EXPECT_FALSE(view.options.shadows);
    const Picture expected = ExpectedAtLevel(document, 1, true);
    EXPECT_EQ(CountDifferences(Picture{Width, Height, pixels}, expected), 0);
}

// A scene file's "sample" reaches the view that the reader fills, as the render tool and the
// player read their scenes.
TEST(ViewReducedLevel, TheSceneFilesSampleValueReachesTheView) {
    std::ifstream source(
        std::string(ORBELLE_PROJECT_DIR) + "/tests/data/scenefile/corpus/good_scene.kvr",
        std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(source), {}};
    const std::size_t at = text.find("sample=\"1\"");
    ASSERT_NE(at, std::string::npos);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "orbelle_view_reduced_level";
    std::filesystem::create_directories(folder);
    for (const std::int32_t sample : {0, 2, 7}) {
        SCOPED_TRACE(sample);
        const std::filesystem::path path = folder / ("sample" + std::to_string(sample) + ".kvr");
        {
            std::string scene = text;
            scene.replace(at, 10, "sample=\"" + std::to_string(sample) + "\"");
            std::ofstream file(path, std::ios::binary);
            file << scene;
        }
        QDocumentBase document;
        QRenderView view(&document);
        std::string failure;
        ASSERT_EQ(LoadSceneFile(document, path.string(), nullptr, &failure), 0) << failure;
        EXPECT_EQ(view.sampleLevel, sample);
        view.PrepareRender(view.viewSettings);
        EXPECT_EQ(view.frameSettings.reductionLevel, std::min(sample, 4));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
