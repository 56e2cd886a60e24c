// What a view's settings ask of its picture reaches the picture: the inline colour filters, the
// sky gradient, the fog and the smooth edges, each checked against its formula worked here.

#include "core/colour.h"
#include "core/matrix4.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "render/cast_frame_pass.h"
#include "render/colour_matrix.h"
#include "render/span_shade.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr std::int32_t Width = 64;
constexpr std::int32_t Height = 48;

struct ViewFrame {
    QDocumentBase document;
    QRenderView view{&document};
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(Width * Height, 0u);

    ViewFrame() {
        EXPECT_TRUE(view.InitViewBuffers(Width * 4, pixels.data(), Width, Height, true));
    }
    ViewSettings& Settings() { return view.viewSettings; }
    void Render() { ASSERT_EQ(view.RenderDocument(), CastDone); }
    std::uint32_t At(std::int32_t x, std::int32_t y) const { return pixels[y * Width + x]; }
};

std::int32_t ChannelOf(std::uint32_t pixel, std::int32_t c) {
    return static_cast<std::int32_t>((pixel >> (16 - 8 * c)) & 0xFFu);
}

// The channel of an 8.8 value as the dither may show it: its whole part or one more, held to
// 0..255.
void ExpectDithered(std::uint32_t pixel, const std::array<std::int64_t, 3>& value) {
    for (std::int32_t c = 0; c < 3; ++c) {
        const std::int64_t low = std::clamp<std::int64_t>(value[c] >> 8, 0, 255);
        const std::int64_t high = std::clamp<std::int64_t>((value[c] >> 8) + 1, 0, 255);
        const std::int32_t shown = ChannelOf(pixel, c);
        EXPECT_TRUE(shown == low || shown == high) << "channel " << c << ": " << shown;
    }
}

}  // namespace

// The matrices of a few filter settings worked out by hand from the luminance weights 0.32,
// 0.55, 0.13, each element x 1024 rounded half away from zero, on the flat background colour
// (200, 100, 50):
// - brightness 0.1, saturation 0: every row (328, 563, 133), offset 0.1 x 65280 = 6528;
//   (328 x 200 + 563 x 100 + 133 x 50) x 256 / 1024 = 32137.5, floored, + 6528 = 38665.
// - contrast 0.5: d = -0.5, rows (860, -282, -67), (-164, 742, -67), (-164, -282, 957),
//   offset (1 - 0.5) / 2 x 65280 = 16320.
// - hue 2 pi / 3: the turn about the grey axis takes red to green, green to blue and blue to
//   red; the rows are (0, 0, 1024), (1024, 0, 0), (0, 1024, 0).
// - the identity (0, 1, 1, 0) changes nothing, and with the switch off nothing changes.
TEST(ViewSceneLook, ColourFiltersOnAFlatColour) {
    struct Case {
        const char* name;
        bool isOn;
        std::array<double, 4> filters;  // brightness, contrast, saturation, hue
        std::array<std::int64_t, 3> value;
    };
    const double third = 2.0 * std::numbers::pi / 3.0;
    for (const Case& c : {
             Case{"grey and brighter", true, {0.1, 1.0, 0.0, 0.0}, {38665, 38665, 38665}},
             Case{"less contrast",
                  true,
                  {0.0, 0.5, 1.0, 0.0},
                  {(860 * 200 - 282 * 100 - 67 * 50) / 4 + 16320,
                   ((-164 * 200 + 742 * 100 - 67 * 50) >> 2) + 16320,
                   ((-164 * 200 - 282 * 100 + 957 * 50) >> 2) + 16320}},
             Case{
                 "hue turned a third", true, {0.0, 1.0, 1.0, third}, {50 << 8, 200 << 8, 100 << 8}},
             Case{"identity", true, {0.0, 1.0, 1.0, 0.0}, {200 << 8, 100 << 8, 50 << 8}},
             Case{"switched off", false, {0.1, 1.0, 0.0, 0.0}, {200 << 8, 100 << 8, 50 << 8}},
         }) {
        SCOPED_TRACE(c.name);
        ViewFrame f;
        f.Settings().colours[0] = ColourFromBytes(200, 100, 50);
        f.Settings().isInlineFiltersOn = c.isOn;
        f.Settings().viewDoubles = c.filters;
        f.Render();
        const std::array<double, 4> identity{0.0, 1.0, 1.0, 0.0};
        EXPECT_EQ(f.view.shade.isColourMatrixOn, c.isOn && c.filters != identity);
        for (const std::uint32_t pixel : f.pixels) {
            ASSERT_EQ(pixel >> 24, 0u);
            ExpectDithered(pixel, c.value);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// On a lit sphere every pixel (surface, rim and background) is the matrix of the unfiltered
// pixel, to within the dither of both; the identity filter leaves the frame byte for byte.
TEST(ViewSceneLook, ColourFiltersOnALitFrameAreTheMatrixOfTheUnfilteredFrame) {
    ViewFrame f;
    f.document.Objects()->AddShapeType1(0.25, ColourFromBytes(230, 120, 60), Vec3{});
    f.Render();
    const std::vector<std::uint32_t> plain = f.pixels;
    std::int32_t surface = 0;
    for (const std::uint32_t pixel : plain) surface += pixel >> 24 == 0xFF ? 1 : 0;
    ASSERT_GT(surface, 100);

    f.Settings().isInlineFiltersOn = true;
    f.Settings().viewDoubles = {0.0, 1.0, 1.0, 0.0};
    f.Render();
    EXPECT_EQ(f.pixels, plain);

    const std::array<double, 4> filters{0.04, 1.1, 0.6, 0.5};
    f.Settings().viewDoubles = filters;
    f.Render();
    const ColourMatrix m = BuildColourMatrix(filters[0], filters[1], filters[2], filters[3]);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pixel " << i);
        ASSERT_EQ(f.pixels[i] >> 24, plain[i] >> 24);
        for (std::int32_t c = 0; c < 3; ++c) {
            double sum = m.offset / 256.0;
            for (std::int32_t k = 0; k < 3; ++k) {
                sum += m.rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] / 1024.0 *
                       ChannelOf(plain[i], k);
            }
            // Each unfiltered channel is within one of its value, the rows' weights sum to
            // about 1.5 in size, and the filtered pixel has its own dither.
            ASSERT_NEAR(ChannelOf(f.pixels[i], c), std::clamp(sum, 0.0, 255.0), 3.0)
                << "channel " << c;
        }
    }
}

// The gradient sky is the world's: its zenith is the world's +y seen from the camera. With the
// ray (x, y, 1) through a pixel's centre and that up direction u in camera space,
// h = u . (x, y, 1), t = h^2 / (x^2 + y^2 + 1) and s = t / (k^2 (1 - t) + t) with k the tangent
// of the gradient angle; the pixel is the horizon colour x (1 - s) + the zenith colour x s.
// The cameras: level (the rig unturned, the world's y along the screen's), and pitched by
// 0.45 rad about x, whose rig R = [1 0 0; 0 c -s; 0 s c] turns the zenith into
// R^T (0, 1, 0) = (0, c, -s); its horizon lies where c y = s, at y = tan 0.45, inside the
// frame at 40 pixels per unit. The top, horizon and bottom rows of each are checked.
TEST(ViewSceneLook, TheGradientSkyIsTheWorldsSeenFromTheCamera) {
    const std::array<double, 3> horizon{250.0, 40.0, 0.0};
    const std::array<double, 3> zenith{0.0, 60.0, 250.0};
    const double pitch = 0.45;
    const double c = std::cos(pitch);
    const double s = std::sin(pitch);
    struct Case {
        const char* name;
        Matrix4 rig;
        std::array<double, 3> up;
    };
    Matrix4 pitched;
    pitched.m[5] = c;
    pitched.m[6] = -s;
    pitched.m[9] = s;
    pitched.m[10] = c;
    for (const Case& camera :
         {Case{"level", Matrix4{}, {0.0, 1.0, 0.0}}, Case{"pitched", pitched, {0.0, c, -s}}}) {
        SCOPED_TRACE(camera.name);
        ViewFrame f;
        f.Settings().tailFlags[ViewFlagSkyGradient] = 1;
        f.Settings().colours[6] = ColourFromBytes(250, 40, 0);
        f.Settings().colours[7] = ColourFromBytes(0, 60, 250);
        f.Settings().viewAngle = 0.3f;
        f.Settings().camera.transform = camera.rig;
        f.Settings().camera.m = 0.04;
        f.Render();
        const RenderLevel& level = f.view.Level();
        ASSERT_NEAR(level.focal, 40.0, 1e-9);
        const double k = std::tan(0.3f);
        const auto& u = camera.up;
        const double horizonY = -u[2] / u[1];
        const auto horizonRow =
            static_cast<std::int32_t>(std::floor(level.centreY + level.focal * horizonY));
        ASSERT_GT(horizonRow, 0);
        ASSERT_LT(horizonRow, Height - 1);
        double leastHorizon = 1.0;
        double mostZenith = 0.0;
        for (const std::int32_t row : {0, horizonRow, Height - 1}) {
            for (std::int32_t column = 0; column < Width; column += 7) {
                SCOPED_TRACE(testing::Message() << "pixel " << column << ", " << row);
                const double x = (column - level.centreX + 0.5) / level.focal;
                const double y = (row - level.centreY + 0.5) / level.focal;
                const double h = u[0] * x + u[1] * y + u[2];
                const double t = h * h / (x * x + y * y + 1.0);
                const double w = t / (k * k * (1.0 - t) + t);
                if (row == horizonRow) leastHorizon = std::min(leastHorizon, 1.0 - w);
                mostZenith = std::max(mostZenith, w);
                for (std::int32_t channel = 0; channel < 3; ++channel) {
                    const auto at = static_cast<std::size_t>(channel);
                    EXPECT_NEAR(ChannelOf(f.At(column, row), channel),
                                horizon[at] * (1.0 - w) + zenith[at] * w, 1.0)
                        << "channel " << channel;
                }
            }
        }
        // The horizon row is (nearly) the horizon colour; the frame spans much of the gradient.
        EXPECT_GT(leastHorizon, 0.9);
        EXPECT_GT(mostZenith, 0.5);
    }
}

// Fog: the depth cue weight w = 3 e^2 - 2 e^3 with e = (far - d) / (far - near), held to 0..1,
// at the surface's distance d blends the lit colour with the fog colour, the background colour
// moved by the difference of the means of the first two reference colours ((79, 79, 111) and
// (151, 151, 159): -64), each channel held to 0..255. Near and far are placed about the
// distance of the sphere's nearest pixel: all surface, half way, a quarter of the way from far,
// all fog.
TEST(ViewSceneLook, FogBlendsTowardsTheFogColourByTheDepthCue) {
    ViewFrame f;
    f.Settings().colours[0] = ColourFromBytes(200, 150, 40);
    const std::array<double, 3> fog{136.0, 86.0, 0.0};
    f.document.Objects()->AddShapeType1(0.3, ColourFromBytes(230, 200, 120), Vec3{});
    f.Render();
    const std::int32_t cx = Width / 2;
    const std::int32_t cy = Height / 2;
    const std::uint32_t plain = f.At(cx, cy);
    ASSERT_EQ(plain >> 24, 0xFFu);
    std::uint32_t mask = 0;
    double depth = 0.0;
    ASSERT_NE(f.view.QueryPixel(cx, cy, &mask, &depth, 0, nullptr), 0u);
    const RenderLevel& level = f.view.Level();
    const double x = (cx - level.centreX + 0.5) / level.focal;
    const double y = (cy - level.centreY + 0.5) / level.focal;
    const double d = depth * std::sqrt(x * x + y * y + 1.0);

    f.Settings().isFogOn = true;
    struct Case {
        double nearDepth;
        double farDepth;
        double weight;
    };
    for (const Case& c :
         {Case{d + 1.0, d + 2.0, 1.0}, Case{d - 1.0, d + 1.0, 0.5},
          Case{d - 3.0, d + 1.0, 3.0 / 16.0 - 2.0 / 64.0}, Case{d - 2.0, d - 1.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "weight " << c.weight);
        f.Settings().nearDepth = c.nearDepth;
        f.Settings().farDepth = c.farDepth;
        f.Render();
        EXPECT_EQ(f.view.shade.fog.fogColour, 0x885600u);
        const std::uint32_t fogged = f.At(cx, cy);
        EXPECT_EQ(fogged >> 24, 0xFFu);
        for (std::int32_t c2 = 0; c2 < 3; ++c2) {
            const double expected = ChannelOf(plain, c2) * c.weight +
                                    fog[static_cast<std::size_t>(c2)] * (1 - c.weight);
            EXPECT_NEAR(ChannelOf(fogged, c2), expected, 1.5) << "channel " << c2;
        }
    }
}

// Smooth edges: every full-quality frame runs the pixel pass, so a sphere's rim pixels take the
// share of the pixel the sphere covers as their alpha, within a small tolerance of a 16 x 16
// supersampled coverage of the same sphere (the pass integrates over a round footprint, not
// the pixel's square). The quick look (the wr switch) keeps point samples.
TEST(ViewSceneLook, SilhouettePixelsFollowTheSpheresCoverage) {
    ViewFrame f;
    // A sphere of radius 2 at depth 100 straight ahead, in view space.
    const Vec3 centre{0.3, -0.2, 100.0};
    const double r = 2.0;
    Matrix4W sphere;
    sphere.m[0] = centre.x * centre.x + centre.y * centre.y + centre.z * centre.z - r * r;
    sphere.m[1] = sphere.m[4] = -centre.x;
    sphere.m[2] = sphere.m[8] = -centre.y;
    sphere.m[3] = sphere.m[12] = -centre.z;
    sphere.m[5] = sphere.m[10] = sphere.m[15] = 1.0;
    const auto coverage = [&](std::int32_t px, std::int32_t py) {
        const RenderLevel& level = f.view.Level();
        std::int32_t hits = 0;
        for (std::int32_t j = 0; j < 16; ++j) {
            for (std::int32_t i = 0; i < 16; ++i) {
                const Vec3 ray{(px + (i + 0.5) / 16.0 - level.centreX) / level.focal,
                               (py + (j + 0.5) / 16.0 - level.centreY) / level.focal, 1.0};
                const double a = ray.x * ray.x + ray.y * ray.y + 1.0;
                const double b = ray.x * centre.x + ray.y * centre.y + centre.z;
                hits += b * b - a * (centre.x * centre.x + centre.y * centre.y +
                                     centre.z * centre.z - r * r) >=
                                0.0
                            ? 1
                            : 0;
            }
        }
        return hits / 256.0;
    };
    for (const bool isQuickLook : {false, true}) {
        SCOPED_TRACE(isQuickLook ? "quick look" : "full quality");
        f.view.SetDrawMode(isQuickLook ? 1 : 0);
        f.view.PrepareRender(f.view.viewSettings);
        EXPECT_EQ(f.view.edges.isRefined, !isQuickLook);
        f.view.content.parts.Clear();
        f.view.content.parts.AddPart(1);
        f.view.content.parts.SetViewForms(0, {&sphere, 1}, sphere);
        f.view.content.parts.Part(0).colour = 0xFFFFFF;
        ASSERT_EQ(RenderShadedFrame(f.view), CastDone);
        std::int32_t rim = 0;
        double worst = 0.0;
        double total = 0.0;
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                const double covered = coverage(x, y);
                const double alpha = (f.At(x, y) >> 24) / 255.0;
                if (covered == 0.0 || covered == 1.0) {
                    // Away from the rim the pixel is the sphere or the background alone.
                    if (covered == 1.0 && coverage(x - 1, y) == 1.0 && coverage(x + 1, y) == 1.0 &&
                        coverage(x, y - 1) == 1.0 && coverage(x, y + 1) == 1.0) {
                        EXPECT_EQ(alpha, 1.0) << x << ", " << y;
                    }
                    continue;
                }
                ++rim;
                worst = std::max(worst, std::abs(alpha - covered));
                total += std::abs(alpha - covered);
            }
        }
        ASSERT_GT(rim, 30);
        if (isQuickLook) {
            // Point samples are all or nothing: far from the coverage somewhere on the rim.
            EXPECT_GT(worst, 0.4);
        } else {
            EXPECT_LT(worst, 0.15);
            EXPECT_LT(total / rim, 0.08);
        }
    }
}
