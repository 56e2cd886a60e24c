#pragma once

// The background colour of a pixel that no part covers, and the weight of a surface's colour
// against the fog or depth-cue colour at a distance along a pixel's ray. Both read only the
// shade settings and cannot fail.
//
// The background image. With the background-mode byte set and an image given, the picture is
// laid over the image: a pixel where only the background shows takes image + colour - 128 in
// each channel (clamped to 0..255, alpha 0), and a boundary pixel of coverage c takes its
// integrated colour plus (image - 128) x (1 - c), the same mix of the surfaces and the
// background laid over the image. An image of 128 grey leaves the picture as it was.

#include "core/matrix4.h"
#include "core/vec3.h"
#include "render/shade_settings.h"

#include <array>
#include <cstdint>

// Full weight of the surface colour in DepthCueWeight's scale.
inline constexpr std::int32_t DepthCueFull = 16384;

// The background colour for the camera ray (x, y, 1), each channel on the scale c x 256: a
// gradient from the horizon colour (ray across the up direction) to the zenith colour (ray
// along it, up or down), or the flat background colour.
std::array<std::int32_t, 3> ShadeBackground(const ShadeSettings& settings, double x, double y);

// The sky gradient's weight of the zenith colour for the camera ray (x, y, 1), 0 (horizon)
// to 32768 (zenith). It depends on the camera and the gradient's shape, not on its colours.
std::int32_t SkyGradientWeight(const BackgroundSettings& background, double x, double y);

// The world's zenith: scenes stand with +y up (a gizmo's gravity pulls along -y, the default
// lights shine from above it). The sky's up direction is this direction seen from the camera.
inline constexpr Vec3 WorldZenith{0.0, 1.0, 0.0};

// The sky's up direction for the w-first view transform viewFromWorld: WorldZenith turned by
// its rotation into camera space, unit length. A rotation that takes the zenith to nothing
// (a degenerate transform) gives the screen's up, (0, -1, 0).
Vec3 SkyUpFromView(const Matrix4W& viewFromWorld);

// The gradient's colour at zenith weight w (SkyGradientWeight), each channel c x 256. Inline:
// span shading mixes it for every sky pixel.
inline std::array<std::int32_t, 3> SkyGradientColour(const BackgroundSettings& background,
                                                     std::int32_t w) {
    const std::int64_t hw = 32768 - w;
    const std::int64_t horizon = background.horizonColour;
    const std::int64_t zenith = background.zenithColour;
    return {static_cast<std::int32_t>(
                (((horizon >> 16) & 0xFF) * hw + ((zenith >> 16) & 0xFF) * w) >> 7),
            static_cast<std::int32_t>(((horizon & 0xFF00) * hw + (zenith & 0xFF00) * w) >> 15),
            static_cast<std::int32_t>(((horizon & 0xFF) * hw + (zenith & 0xFF) * w) >> 7)};
}

// The 14-bit weight (16384 = all surface) of a point at distance along the ray (x, y, 1):
// a smoothstep from 16384 at the near depth to 0 at the far depth, or exp(-tau L) through
// the enabled fog volumes, tau their optical depth up to the point's depth.
std::int32_t DepthCueWeight(const ShadeSettings& settings, double distance, double x, double y);

// The background image's word seen through pixel (column, row) of reduction level level: the
// pixel's place in the full-size frame of width x height (each level's x / 2 + 2 undone
// level times, held to the frame). Null when the background-mode byte is clear or there is
// no image.
const std::uint32_t* BackgroundImageWord(const ShadeSettings& settings, std::int32_t level,
                                         std::int32_t column, std::int32_t row, std::int32_t width,
                                         std::int32_t height);

// A pixel where only the background shows, laid over the image word: each channel
// image + pixel - 128, clamped to 0..255; alpha 0.
std::uint32_t OverBackgroundImage(std::uint32_t pixel, std::uint32_t image);

// A boundary pixel laid over the image word: the integrated channels (8.8, 65280 = 255) plus
// (image - 128) x (1 - coverage) each, rounded and clamped to 0..255, with the alpha byte.
std::uint32_t BoundaryOverBackgroundImage(const std::array<double, 3>& channels, double coverage,
                                          std::uint32_t alphaByte, std::uint32_t image);
