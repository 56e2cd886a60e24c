#pragma once

// The texture image pyramid: a texture image's colour pixels (and optional 8-bit map, the
// bump map) as a stack of ever more blurred levels for textures seen from afar, and seven
// twice-magnified variants with different interpolation kernels for textures seen close up.
// The shader picks an entry by the pixel's footprint and builds a missing one on demand.
//
// Every entry stores a channel c (0..255) as s = c / 2 + 64: 0x40 is zero and 0xBF/0xC0 full,
// so blur and interpolation kernels may overshoot on either side without wrapping; the shader
// decodes 2 * (s - 64). A bordered image is surrounded by transparency (its edges do not
// wrap); an unbordered image tiles.
//
// All buffers live on the private heap, counted against the texture budget (private_heap.h).
// The builders report a refused allocation as -1 and leave the entry concerned null (a partly
// built entry is never kept), so the shader can retry. An entry whose buffers would pass the
// budget is refused the same way before anything is allocated, and the refusal is remembered:
// the entry is not tried again, by later pixels or frames, until the pyramid takes another
// picture or the budget is given bytes back. The pyramid counts such refusals for whoever
// tells a person of them.
// An image taken with TexPyramidTakeImage is built (padded source, level 0, corner map) only
// when it is first asked for, so a picture that is read and saved but never drawn is held once.

#include <array>
#include <cstdint>

inline constexpr int TexPyramidLevelCount = 13;
inline constexpr int TexPyramidMagnifiedCount = 7;

// Margin added on each side of a bordered image at each level.
inline constexpr std::array<std::int32_t, TexPyramidLevelCount> TexPyramidLevelMargins = {
    3, 5, 6, 7, 10, 13, 15, 20, 25, 29, 40, 51, 59};

struct TexPyramid {
    TexPyramid() = default;
    ~TexPyramid();
    TexPyramid(const TexPyramid&) = delete;
    TexPyramid& operator=(const TexPyramid&) = delete;

    // Level k: levelWidths[k] x levelHeights[k] pixels in the channel form.
    std::array<std::uint32_t*, TexPyramidLevelCount> colourLevels = {};
    // Variant m: magnifiedWidth x magnifiedHeight pixels in the channel form.
    std::array<std::uint32_t*, TexPyramidMagnifiedCount> colourMagnified = {};
    // The blur's scratch: one row with wrapped pixels on both sides, and the rows the column
    // pass keeps aside while it overwrites the level in row order.
    std::uint32_t* rowScratch = nullptr;
    // paddedWidth x paddedHeight plain 0xAARRGGBB pixels.
    std::uint32_t* paddedSource = nullptr;
    // The picture taken but not yet built, kept by its owner (rows imageSourcePitch pixels
    // apart, multiplied by its alpha as it is copied in when premultiplySource is set); null
    // once the padded source is built or when the image was set whole.
    const std::uint32_t* imageSource = nullptr;
    std::int32_t imageSourcePitch = 0;
    std::uint8_t premultiplySource = 0;

    // The map entries, one byte per pixel, same sizes as the colour entries.
    std::array<std::uint8_t*, TexPyramidLevelCount> mapLevels = {};
    std::array<std::uint8_t*, TexPyramidMagnifiedCount> mapMagnified = {};
    std::uint8_t* mapRowScratch = nullptr;
    std::uint8_t* paddedMapSource = nullptr;

    // Bordered images only: (height + 1) x (width + 1) corners, 0 when the four pixels around
    // a corner are all fully transparent, 3 when all are fully opaque, 2 otherwise.
    std::uint8_t* cornerMap = nullptr;

    // w1..w4 of the magnification built last.
    std::array<std::int32_t, 4> kernelWeights = {};
    std::array<std::int32_t, TexPyramidLevelCount> levelWidths = {};
    std::array<std::int32_t, TexPyramidLevelCount> levelHeights = {};
    std::int32_t paddedWidth = 0;
    std::int32_t paddedHeight = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t magnifiedWidth = 0;
    std::int32_t magnifiedHeight = 0;
    std::uint8_t bordered = 0;
    std::uint8_t borderedCopy = 0;

    // The entries the budget refused (bit k: level k, which for level 0 is the whole image
    // build; bit 13 + m: magnification m), valid while the budget's count of given-back bytes
    // is refusalReleases.
    std::uint32_t refusedEntries = 0;
    std::uint64_t refusalReleases = 0;
    // Refusals by the budget since the pyramid was made, remembered ones not counted again.
    std::uint32_t budgetRefusalCount = 0;
};

// Corner map values.
inline constexpr std::uint8_t TexCornerTransparent = 0;
inline constexpr std::uint8_t TexCornerMixed = 2;
inline constexpr std::uint8_t TexCornerOpaque = 3;

// Puts the pyramid into the empty state, freeing whatever it held.
void TexPyramidInit(TexPyramid& pyramid);

// Frees every buffer; the pyramid is empty afterwards.
void TexPyramidFree(TexPyramid& pyramid);

// Frees the map levels, map magnifications, map scratch and padded map source.
void TexPyramidDropMap(TexPyramid& pyramid);

// True when the pyramid holds an image (SetImage or TakeImage succeeded and nothing was freed
// since), built or not yet built.
bool TexPyramidHasImage(const TexPyramid& pyramid);

// True when the pyramid holds a map beside its image.
bool TexPyramidHasMap(const TexPyramid& pyramid);

// True while the budget's refusal of colour level k (0: the image build; padded source, level 0
// and corner map) holds, so that asking for it again gives -1 at once.
bool TexPyramidLevelRefused(const TexPyramid& pyramid, int k);

// The bytes building an image of width x height pixels takes (TexPyramidBuildImage: the blur's
// scratch, the padded source, level 0 and, bordered, the corner map): what the pyramid needs of
// the texture budget before the image can be drawn at all. For a size TexPyramidTakesSize takes.
std::uint64_t TexPyramidImageBytes(std::int32_t width, std::int32_t height, bool bordered);

// True when an image of width x height pixels fits the pyramid's buffers (each side at most
// 2^20 pixels, no buffer beyond 4 GB), so that a picture can be refused before it is decoded.
bool TexPyramidTakesSize(std::int32_t width, std::int32_t height, bool bordered);

// Takes a new colour image of width x height 0xAARRGGBB pixels, rows rowPitch pixels apart,
// and builds level 0 (and the corner map when bordered). The pyramid holds premultiplied
// colour: with premultiply the pixels are taken unpremultiplied and multiplied by their alpha
// as they are copied in, so that no premultiplied copy of a whole picture is made beside it.
// Returns 0 or -1. An unusable size (not positive, pitch below the width, buffers beyond 4 GB)
// gives -1 and leaves the pyramid as it was; a refused allocation gives -1 and leaves it without
// image or map.
int TexPyramidSetImage(TexPyramid& pyramid, const std::uint32_t* pixels, std::int32_t rowPitch,
                       std::int32_t width, std::int32_t height, bool bordered,
                       bool premultiply = false);

// Takes the image as TexPyramidSetImage does, sizes and all, but builds nothing: the pixels are
// kept by pointer and must stay, unchanged, until the pyramid takes another image or is freed.
// TexPyramidBuildImage (or any level or magnification asked for) builds from them. Returns 0,
// or -1 for an unusable size, leaving the pyramid as it was.
int TexPyramidTakeImage(TexPyramid& pyramid, const std::uint32_t* pixels, std::int32_t rowPitch,
                        std::int32_t width, std::int32_t height, bool bordered,
                        bool premultiply = false);

// Builds the padded source, level 0 and the corner map of an image taken and not yet built.
// Returns 0 (also when they are built already), or -1 when there is no image or an allocation
// or the budget is refused; after a refusal nothing is kept but the image taken, so a later
// call may retry (at once after the heap's refusal; after the budget's, once it holds no more).
int TexPyramidBuildImage(TexPyramid& pyramid);

// Takes a new 8-bit map of the image's size, rows rowPitchBytes apart, and builds map level 0.
// Returns 0, or -1 when there is no image, the pitch is below the width, or an allocation is
// refused; after -1 the pyramid holds no map.
int TexPyramidSetMap(TexPyramid& pyramid, const std::uint8_t* pixels, std::int32_t rowPitchBytes);

// Builds colour level k (and map level k when a map is present), building missing lower levels
// first. Returns 0, or -1 when there is no image, k is outside 0..12, an allocation is refused
// or the missing levels up to k would pass the budget (then none of them is built).
int TexPyramidBuildLevel(TexPyramid& pyramid, int k);

// Builds colour magnification m (and map magnification m when a map is present). Returns 0, or
// -1 when there is no image, m is outside 0..6, an allocation is refused or the magnification
// would pass the budget.
int TexPyramidBuildMagnified(TexPyramid& pyramid, int m);

// The kernel weights w1..w4 of magnification m (0..6); they sum to 64.
std::array<std::int32_t, 4> TexPyramidMagnifyWeights(int m);
