// Far lights: the view's direction lights stand a million units off along their direction.
// Small balls before a wall and over a floor must shadow them as the shadow rays cast here say,
// pixel by pixel: the lit state of each pixel showing the receiver (its light bit) against a ray
// from the receiver's point at the pixel's centre toward the light, among the scene's solids.

#include "render/light_map.h"
#include "render/pixel_word.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using shadow_scene::Light;
using shadow_scene::ShadowFrame;
using shadow_scene::Solid;

constexpr std::int32_t Side = 160;
// The view's direction lights stand this far from the eye.
constexpr double ViewLightDistance = 1e6;

enum class Receiver { Wall, Floor };

// Four balls of radius r, 6 r apart, 4 r before a wall facing the eye or over a floor the eye
// looks down onto; part 0 is the receiver, the balls follow. centre is the balls' middle.
struct BallScene {
    std::vector<Solid> solids;
    Vec3 centre{};
};

BallScene SmallBalls(double r, Receiver receiver) {
    BallScene scene;
    const double depth = 8.0;
    if (receiver == Receiver::Wall) {
        scene.centre = Vec3{0.0, 0.0, depth};
        scene.solids.push_back(
            Solid{true, {0.0, 0.0, depth + 5.0 * r}, {60.0 * r, 60.0 * r, r}, 0xA0A0A0});
    } else {
        scene.centre = Vec3{0.0, 0.75 * depth, depth};
        scene.solids.push_back(
            Solid{true, {0.0, scene.centre.y + 5.0 * r, depth}, {60.0 * r, r, 60.0 * r}, 0xA0A0A0});
    }
    for (std::int32_t k = 0; k < 4; ++k) {
        const double a = (k & 1) != 0 ? 3.0 * r : -3.0 * r;
        const double b = (k & 2) != 0 ? 3.0 * r : -3.0 * r;
        const Vec3 offset = receiver == Receiver::Wall ? Vec3{a, b, 0.0} : Vec3{a, 0.0, b};
        scene.solids.push_back(
            Solid{false,
                  {scene.centre.x + offset.x, scene.centre.y + offset.y, scene.centre.z + offset.z},
                  {r, 0.0, 0.0},
                  0xC04040});
    }
    return scene;
}

// Where the view ray (x, y, 1) meets the receiver's face toward the eye.
Vec3 ReceiverPoint(const BallScene& scene, Receiver receiver, const Vec3& ray) {
    const Solid& base = scene.solids[0];
    const double depth = receiver == Receiver::Wall ? (base.centre.z - base.size.z)
                                                    : (base.centre.y - base.size.y) / ray.y;
    return Vec3{ray.x * depth, ray.y * depth, ray.z * depth};
}

// The first ball (1..4) a ray from point toward the light meets, or 0.
std::int32_t BlockingBall(const BallScene& scene, const Vec3& point, const Vec3& light) {
    const Vec3 d{light.x - point.x, light.y - point.y, light.z - point.z};
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const Vec3 from{point.x + d.x / length * 1e-9, point.y + d.y / length * 1e-9,
                    point.z + d.z / length * 1e-9};
    const Vec3 to{point.x + d.x / length * 10.0, point.y + d.y / length * 10.0,
                  point.z + d.z / length * 10.0};
    for (std::size_t i = 1; i < scene.solids.size(); ++i) {
        if (shadow_scene::SegmentEntry(scene.solids[i], from, to) < 1.0)
            return static_cast<std::int32_t>(i);
    }
    return 0;
}

// Each judged pixel's lit state against the shadow rays: wrong pixels away from the one-pixel
// band at true shadow edges, and within it.
struct LitStateCount {
    std::int32_t judged = 0;
    std::int32_t wrongAway = 0;
    std::int32_t band = 0;
    std::int32_t wrongInBand = 0;
    std::int32_t smallestShadow = 0;  // the fewest judged pixels one ball shadows
};

LitStateCount CountWrongLitStates(double r, Receiver receiver, const Vec3& direction,
                                  double distance) {
    LitStateCount count;
    const BallScene scene = SmallBalls(r, receiver);
    const double n = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                               direction.z * direction.z);
    // A direction light as the view places it: along its direction from the eye; a nearer one
    // stands at its distance from the balls along the same direction.
    const Vec3 from = distance >= ViewLightDistance ? Vec3{} : scene.centre;
    const Vec3 light{from.x + direction.x / n * distance, from.y + direction.y / n * distance,
                     from.z + direction.z / n * distance};
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, scene.solids);
    // The light map covers the balls and their shadows, 2 cells a pixel.
    auto frame = std::make_unique<ShadowFrame>(geometry, Side, Side, std::vector<Light>{{light}},
                                               scene.centre, 14.0 * r, true, 2.0);
    EXPECT_TRUE(frame->ok);
    if (!frame->ok) return count;
    QRender& render = frame->render;
    render.edges.isRefined = true;
    // Ten pixels to r at the balls' depth, the balls in the middle of the frame.
    const double focal = 10.0 * scene.centre.z / r;
    render.frameSettings.focalScale = focal * render.frameSettings.viewDistance / 1000.0;
    render.frameSettings.centreX = Side / 2.0 - focal * scene.centre.x / scene.centre.z;
    render.frameSettings.centreY = Side / 2.0 - focal * scene.centre.y / scene.centre.z;
    render.RenderFrame(FrameRequest::Whole());

    // The truth at every pixel showing the receiver: -1 elsewhere, else the blocking ball.
    std::vector<std::int32_t> truth(static_cast<std::size_t>(Side * Side), -1);
    std::vector<std::int32_t> shadowed(scene.solids.size(), 0);
    for (std::int32_t y = 0; y < Side; ++y) {
        for (std::int32_t x = 0; x < Side; ++x) {
            const Vec3 ray = frame->Ray(x, y);
            const Vec3 far{ray.x * 100.0, ray.y * 100.0, ray.z * 100.0};
            double nearest = 2.0;
            std::size_t seen = 0;
            for (std::size_t i = 0; i < scene.solids.size(); ++i) {
                const double t = shadow_scene::SegmentEntry(scene.solids[i], Vec3{}, far);
                if (t < nearest) {
                    nearest = t;
                    seen = i;
                }
            }
            if (nearest >= 1.0 || seen != 0) continue;
            const std::int32_t ball =
                BlockingBall(scene, ReceiverPoint(scene, receiver, ray), light);
            truth[static_cast<std::size_t>(y * Side + x)] = ball;
            ++shadowed[static_cast<std::size_t>(ball)];
        }
    }
    count.smallestShadow = shadowed[1];
    for (std::size_t i = 2; i < shadowed.size(); ++i)
        count.smallestShadow = std::min(count.smallestShadow, shadowed[i]);

    for (std::int32_t y = 1; y + 1 < Side; ++y) {
        for (std::int32_t x = 1; x + 1 < Side; ++x) {
            const std::int32_t own = truth[static_cast<std::size_t>(y * Side + x)];
            if (own < 0) continue;
            std::uint32_t mask = 0;
            const std::uint32_t id = render.QueryPixel(x, y, &mask, nullptr, 0, nullptr);
            // A pixel the renderer shows another surface at is no question of shadows.
            if ((id & PixelIdMask) == 0 || PixelPartIndex(id & PixelIdMask) != 0) continue;
            ++count.judged;
            // Within one pixel of a true shadow edge: a neighbour showing the receiver is lit
            // where this one is not, or the other way.
            bool isBand = false;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t other =
                        truth[static_cast<std::size_t>((y + dy) * Side + x + dx)];
                    isBand = isBand || (other >= 0 && (other == 0) != (own == 0));
                }
            }
            const bool isShownLit = (mask & 0x80000000u) != 0;
            const bool isWrong = isShownLit != (own == 0);
            if (isBand) {
                ++count.band;
                count.wrongInBand += isWrong ? 1 : 0;
            } else {
                count.wrongAway += isWrong ? 1 : 0;
            }
        }
    }
    return count;
}

// Balls of radius 0.005 to 0.1 under lights along several directions, at the view's distance
// and 800 units off along the same direction: no pixel wrong away from the band at true shadow
// edges, at most 1 % wrong within it.
TEST(FarLights, SmallBallsShadowAsUnderANearLightAlongTheSameDirection) {
    const Vec3 wallLights[] = {{0.6, -0.4, -1.0}, {-0.7, 0.3, -1.0}, {0.2, 0.8, -1.0}};
    const Vec3 floorLights[] = {{0.5, -1.0, -0.3}, {-0.4, -1.0, 0.5}, {0.3, -1.0, -0.7}};
    for (const double r : {0.005, 0.01, 0.016, 0.03, 0.05, 0.1}) {
        for (const Receiver receiver : {Receiver::Wall, Receiver::Floor}) {
            for (std::size_t k = 0; k < 3; ++k) {
                const Vec3& direction = receiver == Receiver::Wall ? wallLights[k] : floorLights[k];
                for (const double distance : {ViewLightDistance, 800.0}) {
                    const LitStateCount count =
                        CountWrongLitStates(r, receiver, direction, distance);
                    const std::string figures =
                        "radius " + std::to_string(r) +
                        (receiver == Receiver::Wall ? " wall" : " floor") + " light " +
                        std::to_string(k) + " at " + std::to_string(distance) + ": judged " +
                        std::to_string(count.judged) + ", wrong away from edges " +
                        std::to_string(count.wrongAway) + ", wrong in the band " +
                        std::to_string(count.wrongInBand) + " of " + std::to_string(count.band) +
                        ", smallest shadow " + std::to_string(count.smallestShadow);
                    SCOPED_TRACE(figures);
                    if (std::getenv("ORBELLE_FAR_LIGHT_FIGURES") != nullptr)
                        std::printf("%s\n", figures.c_str());
                    EXPECT_GE(count.smallestShadow, 50);
                    EXPECT_EQ(count.wrongAway, 0);
                    EXPECT_LE(count.wrongInBand * 100, count.band);
                }
            }
        }
    }
}

}  // namespace
