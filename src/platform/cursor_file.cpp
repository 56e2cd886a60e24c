/*
 * Decodes the Windows cursor format into one premultiplied, top-down image. DecodeCursorFile
 * checks the directory header, then picks the entry whose size is nearest 32 x 32 using
 * SizeDistance. It then checks that entry's bitmap header and bounds, and converts each pixel
 * through PixelAt and Premultiplied. Alpha comes from the 32-bit alpha bytes when any are set,
 * otherwise from the 1-bit mask. LoadCursorFile reads the file with FileBytes, capped at
 * MaxCursorFileBytes, and puts the path in front of any reason. Every refusal goes through Refuse,
 * which fills whyNot and returns empty.
 */
#include "platform/cursor_file.h"

#include "platform/file_bytes.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// The directory header holds three 16-bit fields (reserved, type, entry count), followed by one
// 16-byte entry per image.
constexpr std::size_t CursorDirectoryBytes = 6;
constexpr std::size_t CursorEntryBytes = 16;
constexpr std::uint32_t BitmapHeaderBytes = 40;
constexpr std::int32_t PreferredCursorSide = 32;

// Little-endian reads; the caller must make sure the bytes up to at + 1 (or at + 3) lie inside b.
std::uint16_t ReadU16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct CursorEntry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t hotspotX = 0;
    std::int32_t hotspotY = 0;
    std::uint32_t byteCount = 0;
    std::uint32_t offset = 0;
};

// The entry's bytes 4 and 6 hold the hotspot, and bytes 8 and 12 hold the image's length and
// offset in the file.
CursorEntry ReadEntry(std::span<const std::uint8_t> bytes, std::size_t at) {
    CursorEntry entry;
    // A side of 0 in the directory stands for 256.
    entry.width = bytes[at] == 0 ? 256 : bytes[at];
    entry.height = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
    entry.hotspotX = ReadU16(bytes, at + 4);
    entry.hotspotY = ReadU16(bytes, at + 6);
    entry.byteCount = ReadU32(bytes, at + 8);
    entry.offset = ReadU32(bytes, at + 12);
    return entry;
}

// How far an image's size is from the one a pointer is drawn at; the larger wins a tie.
std::int32_t SizeDistance(const CursorEntry& entry) {
    // The doubled distance plus 1 for a smaller side breaks ties toward the larger image: side 32
    // gives 0, 48 gives 32, and 16 gives 33.
    const std::int32_t side = std::max(entry.width, entry.height);
    return 2 * std::abs(side - PreferredCursorSide) + (side < PreferredCursorSide ? 1 : 0);
}

std::uint32_t Premultiplied(std::uint32_t alpha, std::uint32_t red, std::uint32_t green,
                            std::uint32_t blue) {
    // Rounds to nearest: alpha 128 and red 255 give (32640 + 127) / 255 = 128. Alpha 0 zeroes
    // every colour.
    const auto scale = [alpha](std::uint32_t c) { return (c * alpha + 127) / 255; };
    return (alpha << 24) | (scale(red) << 16) | (scale(green) << 8) | scale(blue);
}

// The colour-table index or colour of pixel x of a row, in the row's own depth.
std::uint32_t PixelAt(std::span<const std::uint8_t> row, std::int32_t x, std::uint32_t depth) {
    // 1-bit pixels take the most significant bit first and 4-bit pixels the high nibble first. A
    // 24-bit pixel's stored blue, green, red bytes become 0x00RRGGBB, and a 32-bit pixel keeps its
    // alpha in the top byte.
    switch (depth) {
        case 1:
            return (row[static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1U;
        case 4:
            return (row[static_cast<std::size_t>(x) / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFU;
        case 8:
            return row[static_cast<std::size_t>(x)];
        case 24: {
            const std::size_t at = static_cast<std::size_t>(x) * 3;
            return row[at] | (row[at + 1] << 8) | (row[at + 2] << 16);
        }
        default:
            return ReadU32(row, static_cast<std::size_t>(x) * 4);
    }
}

std::size_t RowBytes(std::int32_t width, std::uint32_t depth) {
    // Each stored row is padded to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, rounded
    // up to 16.
    return (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
}

std::optional<CursorImage> Refuse(std::string& whyNot, std::string reason) {
    whyNot = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<CursorImage> DecodeCursorFile(std::span<const std::uint8_t> bytes,
                                            std::string& whyNot) {
    // The first field must be 0 and the type field 2 (a cursor, not an icon).
    if (bytes.size() < CursorDirectoryBytes || ReadU16(bytes, 0) != 0 || ReadU16(bytes, 2) != 2) {
        return Refuse(whyNot, "not a cursor file");
    }
    const std::size_t entryCount = ReadU16(bytes, 4);
    if (entryCount == 0) return Refuse(whyNot, "the cursor file holds no image");
    // The entry count is at most 65535, so this product cannot overflow.
    if (bytes.size() < CursorDirectoryBytes + entryCount * CursorEntryBytes) {
        return Refuse(whyNot, "the cursor file is cut short in its directory");
    }
    CursorEntry entry = ReadEntry(bytes, CursorDirectoryBytes);
    for (std::size_t i = 1; i < entryCount; ++i) {
        const CursorEntry other = ReadEntry(bytes, CursorDirectoryBytes + i * CursorEntryBytes);
        // Strict comparison keeps the earlier entry when two are equally near.
        if (SizeDistance(other) < SizeDistance(entry)) entry = other;
    }
    // Comparing against the remaining length avoids overflowing offset + byteCount.
    if (entry.offset > bytes.size() || entry.byteCount > bytes.size() - entry.offset) {
        return Refuse(whyNot, "the cursor image lies past the end of the file");
    }
    const std::span<const std::uint8_t> image = bytes.subspan(entry.offset, entry.byteCount);
    constexpr std::array<std::uint8_t, 4> PngSignature = {0x89, 'P', 'N', 'G'};
    if (image.size() >= 4 && std::equal(PngSignature.begin(), PngSignature.end(), image.begin())) {
        return Refuse(whyNot, "the cursor image is a PNG picture, which is not read");
    }
    if (image.size() < BitmapHeaderBytes) return Refuse(whyNot, "the cursor image is cut short");
    const std::uint32_t headerBytes = ReadU32(image, 0);
    const auto width = static_cast<std::int32_t>(ReadU32(image, 4));
    const auto doubleHeight = static_cast<std::int32_t>(ReadU32(image, 8));
    const std::uint32_t depth = ReadU16(image, 14);
    const std::uint32_t compression = ReadU32(image, 16);
    const std::uint32_t coloursUsed = ReadU32(image, 32);
    if (headerBytes < BitmapHeaderBytes || headerBytes > image.size()) {
        return Refuse(whyNot, "the cursor image has a bad header");
    }
    // The stored height counts the colour rows and the mask rows together, so it must be even.
    if (width <= 0 || width > MaxCursorSide || doubleHeight <= 0 || doubleHeight % 2 != 0 ||
        doubleHeight / 2 > MaxCursorSide) {
        return Refuse(whyNot, "the cursor image's size is out of range");
    }
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
        return Refuse(whyNot,
                      "the cursor image's colour depth " + std::to_string(depth) + " is not read");
    }
    if (compression != 0) return Refuse(whyNot, "the cursor image is compressed");
    const std::int32_t height = doubleHeight / 2;

    // A colour table follows the header: the pixels' colours at 8 bits or fewer, and an
    // optional table, unused here, of the length the header gives at higher depths.
    std::size_t paletteCount = coloursUsed;
    if (depth <= 8) {
        // With no count given the table is full: depth 4 gives 16 entries.
        if (paletteCount == 0) paletteCount = std::size_t{1} << depth;
        if (paletteCount > (std::size_t{1} << depth)) {
            return Refuse(whyNot, "the cursor image's colour table is too long");
        }
    }
    const std::size_t colourRows = headerBytes + paletteCount * 4;
    const std::size_t colourStride = RowBytes(width, depth);
    const std::size_t maskStride = RowBytes(width, 1);
    // colourRows and maskRows are byte offsets within the image. For 32 x 32 at 32 bits with a
    // 40-byte header: colour rows at 40 with stride 128, mask at 4136 with stride 4, so 4264 bytes
    // are needed.
    const std::size_t maskRows = colourRows + colourStride * static_cast<std::size_t>(height);
    if (maskRows + maskStride * static_cast<std::size_t>(height) > image.size()) {
        return Refuse(whyNot, "the cursor image is cut short");
    }

    CursorImage cursor;
    cursor.width = width;
    cursor.height = height;
    // A hotspot past the image is clamped onto its last column or row.
    cursor.hotspotX = std::min(entry.hotspotX, width - 1);
    cursor.hotspotY = std::min(entry.hotspotY, height - 1);
    cursor.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));

    // Rows are stored bottom-up.
    const auto colourRow = [&](std::int32_t y) {
        // Row y counted from the top is stored at row height - 1 - y.
        return image.subspan(colourRows + colourStride * static_cast<std::size_t>(height - 1 - y),
                             colourStride);
    };
    const auto maskRow = [&](std::int32_t y) {
        return image.subspan(maskRows + maskStride * static_cast<std::size_t>(height - 1 - y),
                             maskStride);
    };
    bool hasAlpha = false;
    // One non-zero alpha byte anywhere switches the whole image to per-pixel alpha; the scan stops
    // at the first one.
    if (depth == 32) {
        for (std::int32_t y = 0; y < height && !hasAlpha; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                if ((PixelAt(colourRow(y), x, depth) >> 24) != 0) {
                    hasAlpha = true;
                    break;
                }
            }
        }
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const auto colours = colourRow(y);
        const auto mask = maskRow(y);
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t bgr = PixelAt(colours, x, depth);
            if (depth <= 8) {
                // An index past a short colour table reads as black.
                bgr = bgr < paletteCount ? ReadU32(image, headerBytes + bgr * 4) : 0;
            }
            std::uint32_t alpha = 255;
            if (hasAlpha) {
                alpha = bgr >> 24;
            } else if (PixelAt(mask, x, 1) != 0) {
                // Transparent; a set mask bit over a colour would invert the screen, which a
                // colour cursor cannot show, so it stays transparent too.
                alpha = 0;
            }
            cursor.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)] =
                Premultiplied(alpha, (bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF);
        }
    }
    return cursor;
}

std::optional<CursorImage> LoadCursorFile(std::string_view path, std::string& whyNot) {
    FileBytes file;
    // A file over the limit, or one that is not a regular file, fails here with FileBytes' reason.
    if (file.Read(path, MaxCursorFileBytes) != FileOpenError::None) {
        whyNot = std::string(path) + ": " + file.ErrorText();
        return std::nullopt;
    }
    std::string reason;
    std::optional<CursorImage> cursor = DecodeCursorFile(file.Bytes(), reason);
    // On success whyNot is left as it was.
    if (!cursor) whyNot = std::string(path) + ": " + reason;
    return cursor;
}
