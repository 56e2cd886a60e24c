/*
 * Builds a supersampled reference for a frame and measures a frame's error against it.
 * RenderKernelReference renders once point sampled, then once for each sub-sample from
 * FootprintKernelGrid, with CentreShift moving the projection centre each time. The sub-sample
 * frames' channels are summed by weight and divided by the total weight. MeasureFrameAccuracy
 * compares each pixel using PixelErrorAgainst and counts the pixels beyond each level. For the
 * edge figures it uses the pixels IsAccuracyEdgePixel selects, from stored flags or from the point
 * sample's own error.
 */
#include "render/frame_accuracy.h"

#include "render/light_map.h"
#include "render/q_render.h"
#include "render/shadow_rays.h"
#include "render/span_region.h"
#include "render/span_shade.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Channel 0, 1 and 2 are the red, green and blue of 0xAARRGGBB: 0x00112233 gives 17, 34 and 51.
double Channel(std::uint32_t pixel, std::int32_t c) {
    return static_cast<double>((pixel >> (16 - 8 * c)) & 0xFFu);
}

// Besides the dimensions, requires three rgb values per pixel, and requires that either the stored
// edge flags or the point-sampled frame has one entry per pixel.
bool SameSize(const FrameWords& frame, const AccuracyReference& reference) {
    const std::size_t pixels = frame.words.size();
    return frame.width == reference.width && frame.height == reference.height &&
           pixels == reference.rgb.size() / 3 &&
           (reference.edges.size() == pixels || reference.pointSampled.words.size() == pixels);
}

// Moves the projection centre for the length of a scope and puts it back at the end.
class CentreShift {
public:
    // The centre is saved here and written back by the destructor, on a normal exit or an
    // exception; copying is deleted so that only one object restores it.
    explicit CentreShift(QRender& renderer)
        : render(renderer),
          centreX(renderer.frameSettings.centreX),
          centreY(renderer.frameSettings.centreY) {}
    ~CentreShift() {
        render.frameSettings.centreX = centreX;
        render.frameSettings.centreY = centreY;
    }
    CentreShift(const CentreShift&) = delete;
    CentreShift& operator=(const CentreShift&) = delete;

    // A pixel's point sample at (x + 0.5 - centre) / focal falls on the sub-sample (dx, dy)
    // when the centre moves by (-dx, -dy).
    void MoveTo(double dx, double dy) {
        // Offsets are taken from the saved centre and are not added up: MoveTo(0.3, 0) followed by
        // MoveTo(-0.3, 0) leaves the centre at the saved centreX + 0.3.
        render.frameSettings.centreX = centreX - dx;
        render.frameSettings.centreY = centreY - dy;
    }

private:
    QRender& render;
    double centreX;
    double centreY;
};

}  // namespace

std::vector<KernelSample> FootprintKernelGrid(std::int32_t steps, double radius) {
    std::vector<KernelSample> samples;
    for (std::int32_t j = 0; j < steps; ++j) {
        for (std::int32_t i = 0; i < steps; ++i) {
            // Cell centres of a steps x steps grid over [-radius, radius]. With steps 2 and radius
            // 0.9, the offsets are ±0.45, r2 = 0.5, and all four samples weigh sqrt(0.5), about
            // 0.707.
            const double ox = radius * (2.0 * (i + 0.5) / steps - 1.0);
            const double oy = radius * (2.0 * (j + 0.5) / steps - 1.0);
            const double r2 = (ox * ox + oy * oy) / (radius * radius);
            // Points on or outside the circle would weigh zero or take the root of a negative
            // number.
            if (r2 >= 1.0) continue;
            samples.push_back({ox, oy, std::sqrt(1.0 - r2)});
        }
    }
    return samples;
}

FrameWords FrameWordsFrom(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                          std::size_t stride) {
    FrameWords frame;
    frame.width = width;
    frame.height = height;
    frame.words.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
        std::copy(row, row + width, frame.words.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    return frame;
}

AccuracyReference RenderKernelReference(QRender& render,
                                        const std::function<void()>& renderPointSampled,
                                        const std::uint32_t* target, std::int32_t width,
                                        std::int32_t height, std::size_t stride,
                                        std::int32_t steps) {
    AccuracyReference reference;
    reference.width = width;
    reference.height = height;
    const std::size_t pixelCount =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    reference.rgb.assign(3 * pixelCount, 0.0);

    // The frame point sampled, its shadows cast again by rays and the frame shaded again from
    // them over the whole level.
    SpanRegion level;
    // Rays and reshading run only while shadows are active; otherwise each frame is used as
    // renderPointSampled drew it.
    const auto renderWithRays = [&] {
        renderPointSampled();
        if (!ShadowsActive(render)) return;
        CastShadowRaysIntoCells(render, ShadowRayCaster(render.content.parts));
        RegionSetRect(level, 0, 0, render.Level().width, render.Level().height);
        ShadeObjectSpans(render, level);
    };
    CentreShift shift(render);
    renderWithRays();
    reference.pointSampled = FrameWordsFrom(target, width, height, stride);

    const std::vector<KernelSample> grid = FootprintKernelGrid(steps);
    double total = 0.0;
    for (const KernelSample& sample : grid) {
        shift.MoveTo(sample.dx, sample.dy);
        renderWithRays();
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint32_t* row = target + static_cast<std::size_t>(y) * stride;
            double* out = &reference.rgb[3 * static_cast<std::size_t>(y) * width];
            for (std::int32_t x = 0; x < width; ++x) {
                for (std::int32_t c = 0; c < 3; ++c) *out++ += sample.weight * Channel(row[x], c);
            }
        }
        total += sample.weight;
    }
    // With no sub-samples (steps of 0 or less), total stays 0 and rgb stays all zeros.
    if (total > 0.0) {
        for (double& value : reference.rgb) value /= total;
    }
    return reference;
}

bool IsAccuracyEdgePixel(const AccuracyReference& reference, std::size_t i) {
    // Stored flags win whenever present. Otherwise a point sample more than AccuracyEdgeLevels
    // plus the tie margin off marks an edge.
    if (!reference.edges.empty()) return reference.edges[i] != 0;
    return PixelErrorAgainst(reference.pointSampled.words[i], &reference.rgb[3 * i]).largest >
           AccuracyEdgeLevels + AccuracyTieLevels;
}

PixelError PixelErrorAgainst(std::uint32_t pixel, const double* referenceRgb) {
    PixelError error;
    double sum = 0.0;
    for (std::int32_t c = 0; c < 3; ++c) {
        const double d = std::fabs(Channel(pixel, c) - referenceRgb[c]);
        sum += d;
        error.largest = std::max(error.largest, d);
    }
    error.mean = sum / 3.0;
    return error;
}

bool MeasureFrameAccuracy(const FrameWords& frame, const AccuracyReference& reference,
                          FrameAccuracy& accuracy) {
    // On a size mismatch accuracy is untouched, because the result is built locally and written
    // only at the end.
    if (!SameSize(frame, reference)) return false;
    FrameAccuracy result;
    std::vector<double> edgeErrors;
    double summed = 0.0;
    double edgeSummed = 0.0;
    for (std::size_t i = 0; i < frame.words.size(); ++i) {
        const PixelError error = PixelErrorAgainst(frame.words[i], &reference.rgb[3 * i]);
        summed += error.mean;
        result.maxError = std::max(result.maxError, error.largest);
        for (std::size_t k = 0; k < AccuracyLevelSteps.size(); ++k) {
            // A pixel may count at several steps: one 5 levels off counts beyond 1, 2 and 4.
            if (error.largest > AccuracyLevelSteps[k] + AccuracyTieLevels) ++result.overCounts[k];
        }
        if (IsAccuracyEdgePixel(reference, i)) {
            edgeErrors.push_back(error.largest);
            edgeSummed += error.mean;
        }
    }
    result.pixelCount = static_cast<std::int64_t>(frame.words.size());
    result.edgePixelCount = static_cast<std::int64_t>(edgeErrors.size());
    if (result.pixelCount > 0) result.meanError = summed / static_cast<double>(result.pixelCount);
    if (!edgeErrors.empty()) {
        result.edgeMeanError = edgeSummed / static_cast<double>(edgeErrors.size());
        std::sort(edgeErrors.begin(), edgeErrors.end());
        // Nearest rank: the least error that at least 99 % of the edge pixels do not exceed.
        const auto rank =
            static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(edgeErrors.size())));
        // With 150 edge pixels the rank is ceil(148.5) = 149, which is index 148, the second
        // largest; with 50 pixels it is index 49, the largest.
        result.edgeP99Error = edgeErrors[std::max<std::size_t>(rank, 1) - 1];
        result.edgeMaxError = edgeErrors.back();
    }
    accuracy = result;
    return true;
}
