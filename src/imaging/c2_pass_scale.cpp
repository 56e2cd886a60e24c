/*
 * Resizes an 8-bit RGB or RGBA image in two separable passes. Each source row is first scaled
 * across into an intermediate image that is destWidth pixels wide and sourceHeight tall. Each
 * intermediate column is then scaled down into the destination. PLBuildContributions turns the
 * filter into a window of input indices for each output pixel, with integer weights meant to add
 * up to 256, so that blending is fixed-point. The intermediate image is capped at 1 GiB, and
 * allocation failures become PLTextException.
 */
#include "imaging/c2_pass_scale.h"

#include "core/float_convert.h"
#include "imaging/pl_contrib_def.h"
#include "imaging/pl_text_exception.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The same ceiling as bitmaps: the intermediate image is one more of them.
constexpr std::int64_t MaxIntermediateBytes = std::int64_t{1} << 30;

// One output pixel: the weighted sum of count source pixels step bytes apart.
template <int Bpp>
void BlendPixel(const std::uint8_t* source, std::size_t step, const PLContribution& c,
                std::uint8_t* out) {
    std::int32_t sums[Bpp] = {};
    for (std::int32_t i = c.left; i <= c.right; ++i) {
        const std::int32_t weight = c.weights[static_cast<std::size_t>(i - c.left)];
        // step is Bpp in the row pass and rowBytes in the column pass, so this one routine walks
        // either direction.
        const std::uint8_t* p = source + static_cast<std::size_t>(i) * step;
        for (int ch = 0; ch < Bpp; ++ch) sums[ch] += p[ch] * weight;
    }
    for (int ch = 0; ch < Bpp; ++ch) {
        // Adding 128 rounds the fixed-point sum. For example, pixels 10 and 11 weighted 128 each
        // give 2688, and (2688+128)/256 = 11. The clamp keeps any sum outside 0..255, such as one
        // from negative weights, within a byte.
        out[ch] = static_cast<std::uint8_t>(std::clamp((sums[ch] + 128) / 256, 0, 255));
    }
}

}  // namespace

std::vector<PLContribution> PLBuildContributions(const PLContribDef& contribDef,
                                                 std::int32_t outputCount,
                                                 std::int32_t inputCount) {
    // There is one entry per output pixel. When there is no input, the entries are left
    // default-constructed.
    std::vector<PLContribution> table(static_cast<std::size_t>(std::max(outputCount, 0)));
    if (inputCount <= 0) return table;
    const double scale = static_cast<double>(outputCount) / inputCount;
    double width = contribDef.GetWidth();
    double factor = 1.0;
    // When shrinking, the filter's support is widened by 1/scale and its argument and value are
    // multiplied by scale. For example, width 1 at scale 0.25 becomes width 4.
    if (scale < 1.0) {
        width = width / scale;
        factor = scale;
    }
    // Width 4 gives a window of 2*4+1 = 9 inputs.
    const std::int32_t windowSize = 2 * TruncToInt32(std::ceil(width)) + 1;

    for (std::int32_t u = 0; u < outputCount; ++u) {
        PLContribution& entry = table[static_cast<std::size_t>(u)];
        // This maps the output pixel's centre into input coordinates. For example, u=0 at scale
        // 0.25 gives 0.5/0.25-0.5 = 1.5, so left = max(0, -3) = 0 and right = 6.
        const double center = (u + 0.5) / scale - 0.5;
        entry.left = std::max(0, FloorToInt32(center - width));
        entry.right = std::min(TruncToInt32(std::ceil(center + width)), inputCount - 1);
        // Flooring one end and ceiling the other can give one input too many. For example, centre
        // 10.5 with width 4 spans 6..15, which is 10 inputs, so left moves to 7.
        if (entry.right - entry.left + 1 > windowSize) {
            if (entry.left < inputCount) {
                ++entry.left;
            } else {
                --entry.right;
            }
        }
        entry.weights.assign(static_cast<std::size_t>(std::max(entry.right - entry.left + 1, 0)),
                             0);
        std::int32_t total = 0;
        for (std::int32_t i = entry.left; i <= entry.right; ++i) {
            const std::int32_t weight =
                TruncToInt32(contribDef.Filter(factor * (center - i)) * factor * 256.0);
            entry.weights[static_cast<std::size_t>(i - entry.left)] = weight;
            total += weight;
        }
        // Normalise so the weights add up to exactly 256; the last takes the rounding.
        if (total > 0 && !entry.weights.empty()) {
            // For example, weights 100, 100 and 50 (total 250) become 102, 102 and then 256-204 =
            // 52. When the total is zero or negative, the raw weights stay.
            std::int32_t others = 0;
            for (std::size_t k = 0; k + 1 < entry.weights.size(); ++k) {
                entry.weights[k] = entry.weights[k] * 256 / total;
                others += entry.weights[k];
            }
            entry.weights.back() = 256 - others;
        }
    }
    return table;
}

template <class DataClass>
void C2PassScale<DataClass>::Scale(const std::uint8_t* const* sourceLines, std::int32_t sourceWidth,
                                   std::int32_t sourceHeight, std::uint8_t* const* destLines,
                                   std::int32_t destWidth, std::int32_t destHeight) const {
    constexpr int Bpp = DataClass::BytesPerPixel;
    if (sourceWidth <= 0 || sourceHeight <= 0 || destWidth <= 0 || destHeight <= 0) return;
    // The size is computed in 64 bits so that large dimensions cannot overflow before the check.
    const std::int64_t intermediateBytes = std::int64_t{destWidth} * sourceHeight * Bpp;
    if (intermediateBytes > MaxIntermediateBytes) {
        throw PLTextException(PLErrNoMemory, "Out of memory resizing image.");
    }
    std::vector<std::uint8_t> intermediate;
    std::vector<PLContribution> across;
    std::vector<PLContribution> down;
    // A failure in any of the three allocations is reported the same way as the size check.
    try {
        intermediate.assign(static_cast<std::size_t>(intermediateBytes), 0);
        across = PLBuildContributions(contribDef, destWidth, sourceWidth);
        down = PLBuildContributions(contribDef, destHeight, sourceHeight);
    } catch (const std::bad_alloc&) {
        throw PLTextException(PLErrNoMemory, "Out of memory resizing image.");
    }

    const std::size_t rowBytes = static_cast<std::size_t>(destWidth) * Bpp;
    for (std::int32_t y = 0; y < sourceHeight; ++y) {
        std::uint8_t* out = intermediate.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::int32_t u = 0; u < destWidth; ++u) {
            BlendPixel<Bpp>(sourceLines[y], Bpp, across[static_cast<std::size_t>(u)],
                            out + static_cast<std::size_t>(u) * Bpp);
        }
    }
    // Column x of the intermediate image starts at byte x*Bpp and steps one intermediate row per
    // source row.
    for (std::int32_t v = 0; v < destHeight; ++v) {
        const PLContribution& c = down[static_cast<std::size_t>(v)];
        for (std::int32_t x = 0; x < destWidth; ++x) {
            BlendPixel<Bpp>(intermediate.data() + static_cast<std::size_t>(x) * Bpp, rowBytes, c,
                            destLines[v] + static_cast<std::size_t>(x) * Bpp);
        }
    }
}

// Explicit instantiation lets the template's body stay in this file for the two pixel layouts.
template class C2PassScale<CDataRGBA_UBYTE>;
template class C2PassScale<CDataRGB_UBYTE>;
