#pragma once

// What the modeller's drag redraw cache asks of a picture while a drag lasts. The eye
// distance of every pixel's sample is kept with the picture, so that an update of the fog or
// the sky finds the pixels that layer can change without casting again; a moved light finds
// the pixels it can reach (MarkAffectedPixels). Both answer from the working sample cells of
// the current level, so they serve only the picture they were taken from: the renderer drops
// the distances whenever it is sized or renders a frame.

#include "core/private_block.h"

#include <cstdint>
#include <limits>
#include <span>

class QRender;
class SpanRegion;

// The distance of a pixel that no surface covers.
inline constexpr float NoSurfaceDistance = std::numeric_limits<float>::max();

class EyeDistances {
public:
    bool IsHeld() const { return values != nullptr; }
    std::int32_t Width() const { return width; }
    std::int32_t Height() const { return height; }
    // The distance of pixel (x, y), inside Width() x Height() (not checked).
    float At(std::int32_t x, std::int32_t y) const {
        return values.get()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)];
    }

    // Stores, for every pixel of render's current level, the distance from the eye to the
    // surface point seen by the pixel's sample: sqrt(X^2 + Y^2 + Z^2) with Z from the cell's
    // depth word and X = (column - centre x + 0.5) / focal x Z, Y likewise from the row, or
    // NoSurfaceDistance where no surface covers the sample. Nothing is held after it when the
    // buffers are not sized. Throws KVOutOfMemoryException, holding nothing.
    void Store(const QRender& render);
    void Drop();

private:
    PrivateBlockPtr<float> values;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Region becomes the pixels of the distances' grid whose distance is at least from (every
// pixel that no surface covers among them). Throws KVOutOfMemoryException.
void PixelsFromDistance(const EyeDistances& distances, double from, SpanRegion& region);

// Region becomes the pixels of render's current level whose shade the listed light slots can
// change: the covered pixels whose surface point lies within a slot's range (with a margin of
// two pixels at the point's depth, for the integrated edge pixels), and every covered pixel
// for a slot without a range. Slots outside the light count add nothing. Throws
// KVOutOfMemoryException.
void MarkAffectedPixels(const QRender& render, std::span<const std::int32_t> lightSlots,
                        SpanRegion& region);
