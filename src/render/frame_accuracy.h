#pragma once

// Whole-frame accuracy: how close a rendered frame comes to the picture it stands for.
//
// The truth is a reference frame made without the pixel pass and without the light maps. The
// frame is rendered point sampled once for every sub-sample of the pass's footprint (a disc of
// the filter radius, 0.9 pixel, on a grid of steps x steps), each time with the projection
// centre moved so that every pixel's centre falls on that sub-sample, and the frames are
// averaged with the footprint kernel's weights. In each of them the point a pixel shows is lit
// or shadowed by a ray from it to each shadow light against the parts themselves
// (shadow_rays.h), and the frame is shaded again from those lit bits: the reference stays
// where it is when the light maps change. The kernel is sqrt(1 - (r / R)^2) over the disc of radius
// R: its profile across any straight edge is the pass's own 0.75 (1 - t^2) (the integral of a
// half-disc power along a chord), so where the pass integrates a straight edge exactly the
// reference agrees with it, and what it reads as error is the pass's own.
//
// Errors are in levels of the red, green and blue channels (0..255). A pixel is n levels off
// when one of its channels is more than n from the reference's; the means are of the
// channels' absolute differences. Edge pixels are those whose point sample (the reference's
// own, its shadows from the rays) is more than 2 levels off: silhouettes, creases and shadow
// boundaries alike. Away from them the point sample is the truth within the dither, and a frame
// that moves pixels there moves what no edge explains.

#include "render/edge_lines.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QRender;

// The grid the reference is sampled on, a side.
inline constexpr std::int32_t AccuracyGridSteps = 24;

// A point sample's distance from the reference, in levels, beyond which its pixel is an edge
// pixel.
inline constexpr double AccuracyEdgeLevels = 2.0;

// How far beyond a level an error must lie to count as beyond it: the reference's averages of
// whole levels land on a level but for rounding, which would otherwise decide (a stored
// reference rounds them otherwise than one just made).
inline constexpr double AccuracyTieLevels = 1e-6;

// The error levels the report counts pixels beyond.
inline constexpr std::array<double, 6> AccuracyLevelSteps{1.0, 2.0, 4.0, 8.0, 16.0, 32.0};

// One sub-sample of a pixel's footprint: its offset from the pixel's centre in pixels and its
// kernel weight (not normalised).
struct KernelSample {
    double dx = 0.0;
    double dy = 0.0;
    double weight = 0.0;
};

// The sub-samples of the footprint kernel sqrt(1 - (r / radius)^2): the centres of a steps x
// steps grid over the square about the disc of the radius, row by row from the top, those on
// or outside the circle left out.
std::vector<KernelSample> FootprintKernelGrid(std::int32_t steps, double radius = EdgeFilterRadius);

// A frame as the check reads it: width x height words 0xAARRGGBB, rows packed.
struct FrameWords {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> words;
};

// Copies width x height words from rows stride words apart.
FrameWords FrameWordsFrom(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                          std::size_t stride);

// The reference of a frame with the frame point sampled at the pixels' centres beside it, or
// (a reference read back from a file) which pixels that point sample marks as edge pixels.
struct AccuracyReference {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<double> rgb;  // red, green, blue (0..255) of each pixel, rows packed
    FrameWords pointSampled;
    // 1 for an edge pixel, rows packed; when empty, the edge pixels are found from pointSampled.
    std::vector<std::uint8_t> edges;
};

// True when pixel i (rows packed) of the reference is an edge pixel.
bool IsAccuracyEdgePixel(const AccuracyReference& reference, std::size_t i);

// Builds the reference of the frame the renderer draws into target (width x height, rows
// stride words apart): renderPointSampled draws a whole frame without the pixel pass, once
// unmoved and once for each sub-sample of the kernel grid with the projection centre moved
// against it, each frame's shadows then cast again by shadow rays and the frame shaded again
// (CastShadowRaysIntoCells). The centre is put back afterwards, also when renderPointSampled
// throws.
AccuracyReference RenderKernelReference(QRender& render,
                                        const std::function<void()>& renderPointSampled,
                                        const std::uint32_t* target, std::int32_t width,
                                        std::int32_t height, std::size_t stride,
                                        std::int32_t steps = AccuracyGridSteps);

// How far a pixel's colour channels lie from a reference colour, in levels.
struct PixelError {
    double mean = 0.0;     // the mean of the three channels' absolute differences
    double largest = 0.0;  // the largest of them: how many levels off the pixel is
};

// The error of pixel against referenceRgb (red, green, blue).
PixelError PixelErrorAgainst(std::uint32_t pixel, const double* referenceRgb);

// What the check reports of a frame.
struct FrameAccuracy {
    std::int64_t pixelCount = 0;
    std::int64_t edgePixelCount = 0;
    double meanError = 0.0;      // mean channel error over every pixel
    double edgeMeanError = 0.0;  // mean channel error over the edge pixels (0 without any)
    double edgeP99Error = 0.0;   // nearest-rank 99th percentile of the edge pixels' levels off
    double edgeMaxError = 0.0;   // the most levels off of an edge pixel
    double maxError = 0.0;       // the most levels off of any pixel
    // Pixels more than AccuracyLevelSteps[i] levels off.
    std::array<std::int64_t, AccuracyLevelSteps.size()> overCounts{};
};

// Measures frame against the reference. False (and nothing measured) when the sizes differ.
bool MeasureFrameAccuracy(const FrameWords& frame, const AccuracyReference& reference,
                          FrameAccuracy& accuracy);
