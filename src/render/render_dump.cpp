/*
 * Turns the renderer's state into text and an image for inspection. CellDump writes the level's
 * width and height, then one line per row of level 0's sample buffer, holding one field of each
 * cell: RenderIdDump chooses the pixel id bits and RenderDepthDump the depth word.
 * RenderSurfacesDump lists each part's header values, then its bound and each surface form on a
 * line of their own. RenderIdPreview draws the parts into a caller's 32-bit pixel array, coloured
 * by part and shaded by how squarely each surface faces the eye.
 */
#include "render/render_dump.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// std::to_chars without a format writes the shortest text that reads back as the same double, and
// 32 bytes hold any such text.
void AppendNumber(std::string& text, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, result.ptr);
}

// 24 bytes hold any 64-bit integer with its sign, which needs at most 20 characters.
void AppendInteger(std::string& text, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, result.ptr);
}

template <typename Field>
std::string CellDump(const QRender& render, Field field) {
    std::string text;
    const SampleCell* cells = render.SampleBuffer(0);
    // Without ready buffers or a level-0 buffer the result is the empty string, not even the size
    // line.
    if (!render.BuffersReady() || cells == nullptr) return text;
    const RenderLevel& level = render.Level();
    AppendInteger(text, level.width);
    text += ' ';
    AppendInteger(text, level.height);
    text += '\n';
    for (std::int32_t y = 0; y < level.height; ++y) {
        // Frame cell (x, y) is buffer cell (x + 1, y + 1), with cellStride cells to a buffer row,
        // so the buffer's first row and first column never appear in the dump.
        const SampleCell* row =
            cells + static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(level.cellStride) +
            1;
        for (std::int32_t x = 0; x < level.width; ++x) {
            if (x > 0) text += ' ';
            AppendInteger(text, field(row[x]));
        }
        text += '\n';
    }
    return text;
}

void AppendForm(std::string& text, const char* name, std::int32_t index, const Matrix4W& form) {
    text += name;
    if (index >= 0) {
        text += ' ';
        AppendInteger(text, index);
    }
    for (const double e : form.m) {
        text += ' ';
        // NaN is spelled out here, so it is written as plain nan whatever its sign bit.
        if (std::isnan(e)) {
            text += "nan";
        } else {
            AppendNumber(text, e);
        }
    }
    text += '\n';
}

// A colour for a part without one: the index's bits spread over the three channels.
std::uint32_t IndexColour(std::int32_t index) {
    // The product wraps modulo 2^32 and scatters neighbouring indices. The mask keeps the low 24
    // bits and clears bit 6 of each channel, and the OR sets that bit again, so every channel lies
    // in 0x40..0xFF and the colour is never 0. For index 1, n = 0x9E3779B1; its low bytes 0x3779B1
    // become 0x7779F1. Index 0 gives 0x404040.
    const std::uint32_t n = static_cast<std::uint32_t>(index) * 2654435761u;
    return 0x404040u | (n & 0xBFBFBFu);
}

}  // namespace

std::string RenderIdDump(const QRender& render) {
    return CellDump(render,
                    [](const SampleCell& c) -> std::int64_t { return c.pixel & PixelIdMask; });
}

std::string RenderDepthDump(const QRender& render) {
    return CellDump(render, [](const SampleCell& c) -> std::int64_t { return c.depth; });
}

std::string RenderSurfacesDump(const QRender& render) {
    std::string text;
    for (std::int32_t i = 0; i < render.content.parts.Count(); ++i) {
        const RenderPart& part = render.content.parts.Part(i);
        text += "part ";
        AppendInteger(text, i);
        text += " visible ";
        AppendInteger(text, part.visible);
        text += " key ";
        AppendInteger(text, part.key);
        text += " surfaces ";
        AppendInteger(text, part.surfaceCount);
        text += '\n';
        AppendForm(text, "bound", -1, part.bound);
        const auto surfaces = render.content.parts.Surfaces(i);
        for (std::size_t s = 0; s < surfaces.size(); ++s) {
            AppendForm(text, "surface", static_cast<std::int32_t>(s), surfaces[s]);
        }
    }
    return text;
}

void RenderIdPreview(const QRender& render, std::uint32_t* pixels, std::int32_t width,
                     std::int32_t height, std::int32_t stride) {
    if (!render.BuffersReady() || pixels == nullptr) return;
    // The caller's size is clipped to the render size, so only pixels that QueryPixel can answer
    // are written.
    width = std::min(width, render.frameSettings.renderWidth);
    height = std::min(height, render.frameSettings.renderHeight);
    const RenderLevel& level = render.Level();
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint32_t* out = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            Vec3 normal{};
            const std::uint32_t word = render.QueryPixel(x, y, nullptr, nullptr, 0, &normal);
            const std::int32_t part = PixelPartIndex(word);
            // Words with no part, or with an index past the part list, show the background colour
            // with its alpha byte cleared.
            if (part < 0 || part >= render.content.parts.Count()) {
                out[x] = render.frameSettings.backgroundColour & 0x00FFFFFFu;
                continue;
            }
            // Lit from the eye: the cosine between the facing normal and the way back to it.
            const Vec3 back{-(x - level.centreX + 0.5), -(y - level.centreY + 0.5), -level.focal};
            // One square root covers both lengths. A zero length, such as a zero normal, counts as
            // facing the eye head-on.
            const double lengths = std::sqrt(Vec3Dot(normal, normal) * Vec3Dot(back, back));
            const double facing =
                lengths > 0.0 ? std::max(0.0, Vec3Dot(normal, back) / lengths) : 1.0;
            // The shade runs from 0.3 for an edge-on surface to 1.0 for one facing the eye. For
            // example, a channel of 200 at facing 0.5 gets shade 0.65 and becomes 130.
            const double shade = 0.3 + 0.7 * facing;
            std::uint32_t colour = render.content.parts.Part(part).colour & 0xFFFFFFu;
            if (colour == 0) colour = IndexColour(part);
            std::uint32_t shaded = 0xFF000000u;
            for (const int shift : {16, 8, 0}) {
                const double channel = ((colour >> shift) & 0xFF) * shade;
                shaded |= static_cast<std::uint32_t>(std::lround(std::min(channel, 255.0)))
                          << shift;
            }
            out[x] = shaded;
        }
    }
}
