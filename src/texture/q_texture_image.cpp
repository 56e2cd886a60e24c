/*
 * Implements the image's colour pixels and bump map and how they feed the pyramid. Colour pixels
 * enter through CopyColourPixelsFrom or TakeColourPixels, which settle any pending pyramid build
 * before replacing them. Bump maps enter through SetBumpMap, which loads them from a file or takes
 * them as given, resamples them to the pyramid's image size and records their CRC-32 as bumpId.
 * The two Copy methods hand back packed private-heap copies, rows without padding. ResampleGreyMap
 * reuses the colour resampler by carrying the bump bytes in the alpha byte.
 */
#include "texture/q_texture_image.h"

#include "core/crc32.h"
#include "core/private_heap.h"
#include "imaging/image_file.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "colour words are handled as blue, green, red, alpha bytes");

namespace {

// The product is formed in unsigned 32-bit arithmetic; for example, 100 x 50 x 4 gives 20000.
std::uint32_t ByteCount(std::int32_t width, std::int32_t height, std::int32_t bytesPerPixel) {
    return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) *
           static_cast<std::uint32_t>(bytesPerPixel);
}

// Bump maps of another size are resampled as the alpha byte of otherwise black 32-bit pixels,
// so they get the same Gaussian kernel as colour images. Null when the sizes are refused.
PrivateBlockPtr<std::uint8_t> ResampleGreyMap(const std::uint8_t* pixels, std::int32_t width,
                                              std::int32_t height, std::int32_t newWidth,
                                              std::int32_t newHeight) {
    std::vector<std::uint32_t> words;
    TranslateBadAlloc(
        [&] { words.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)); });
    // Each grey byte becomes the alpha byte of a word with zero colour bytes, so 0x80 becomes
    // 0x80000000.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::uint32_t{pixels[i]} << 24;
    ResampledImage resized;
    std::string errorText;
    if (ResampleImage(reinterpret_cast<const std::uint8_t*>(words.data()), width, height, 0,
                      newWidth, newHeight, resized, errorText) != ImageFileOk) {
        return nullptr;
    }
    auto resampled = PrivateAllocBlock<std::uint8_t>(ByteCount(newWidth, newHeight, 1));
    // Only the alpha byte is read back, since the colour bytes carry nothing.
    for (std::size_t i = 0; i < resized.words.size(); ++i) {
        resampled.get()[i] = static_cast<std::uint8_t>(resized.words[i] >> 24);
    }
    return resampled;
}

}  // namespace

QTextureImage::QTextureImage() : QTextureImage(std::string_view{}) {}

QTextureImage::QTextureImage(std::string_view name) {
    typeId = TypeIdTextureImage;
    // Auto-delete lets the image delete itself when its last texture lets go.
    SetAutoDelete(true);
    TranslateBadAlloc([&] {
        imageName = name;
        pyramid = std::make_unique<TexPyramid>();
    });
    TexPyramidInit(*pyramid);
}

QTextureImage::~QTextureImage() { Broadcast(this, MessageDestroyed, 0); }

PrivateBlockPtr<std::uint32_t> QTextureImage::CopyColorBuffer(std::int32_t& outWidth,
                                                              std::int32_t& outHeight,
                                                              bool& outPremultiplied) const {
    // A missing pyramid or a zero size also counts as having no pixels, and the outputs stay
    // untouched.
    if (!pyramid || !colourPixels || width <= 0 || height <= 0) return nullptr;
    auto copy = PrivateAllocBlock<std::uint32_t>(ByteCount(width, height, 1));
    // The stored rows are stride bytes apart, but the copy packs them width words apart; with
    // width 3 and stride 16, the 4 padding bytes of each row are dropped.
    for (std::int32_t y = 0; y < height; ++y) {
        std::memcpy(copy.get() + static_cast<std::size_t>(y) * width,
                    reinterpret_cast<const std::uint8_t*>(colourPixels.get()) +
                        static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
    }
    outWidth = width;
    outHeight = height;
    outPremultiplied = premultiplied;
    return copy;
}

PrivateBlockPtr<std::uint8_t> QTextureImage::CopyBumpBuffer(std::int32_t& outWidth,
                                                            std::int32_t& outHeight) const {
    if (!pyramid || !TexPyramidHasMap(*pyramid)) return nullptr;
    const TexPyramid& p = *pyramid;
    // The plain bytes as they were set sit centred in the padded source; level 0 holds them
    // in the halved channel form and would lose the low bit on every save.
    const std::int32_t top = (p.paddedHeight - p.height) / 2;
    // The padding is split evenly, so with paddedWidth 70 and width 64 each row of the map starts
    // 3 bytes into its padded row.
    const std::int32_t left = (p.paddedWidth - p.width) / 2;
    auto copy = PrivateAllocBlock<std::uint8_t>(ByteCount(p.width, p.height, 1));
    for (std::int32_t y = 0; y < p.height; ++y) {
        std::memcpy(copy.get() + static_cast<std::size_t>(y) * p.width,
                    p.paddedMapSource + static_cast<std::size_t>(y + top) * p.paddedWidth + left,
                    static_cast<std::size_t>(p.width));
    }
    outWidth = p.width;
    outHeight = p.height;
    return copy;
}

int QTextureImage::SetBumpMap(const std::uint8_t* pixels, std::int32_t mapWidth,
                              std::int32_t mapHeight, std::string_view path) {
    PrivateBlockPtr<std::uint8_t> loaded;
    // Without pixels the map comes from path. With no path there is nothing to install, which
    // counts as success only when a colour image exists.
    if (pixels == nullptr) {
        const bool hasImage = TexPyramidHasImage(*pyramid);
        if (path.empty()) return hasImage ? 0 : BumpMapNoColourImage;
        if (!hasImage) return BumpMapNoColourImage;
        std::uint8_t* raw = nullptr;
        std::string errorText;
        const std::int32_t code = LoadGrayscaleImage(mapHeight, errorText, raw, mapWidth, path);
        // From here, loaded owns the loader's buffer, so every return frees it.
        loaded.reset(raw);
        if (code != 0) return code;
        // A load that succeeds but yields no pixels installs nothing and still returns 0.
        if (raw == nullptr) return 0;
        pixels = raw;
    }

    const TexPyramid& p = *pyramid;
    PrivateBlockPtr<std::uint8_t> resampled;
    // A map can lie only on a colour image, and it takes its size from the pyramid's image.
    bool usable = TexPyramidHasImage(p) && mapWidth > 0 && mapHeight > 0;
    if (usable && (mapWidth != p.width || mapHeight != p.height)) {
        resampled = ResampleGreyMap(pixels, mapWidth, mapHeight, p.width, p.height);
        // The loaded buffer can go once the resampled copy replaces it.
        loaded.reset();
        pixels = resampled.get();
        usable = pixels != nullptr;
    }
    // The id describes the map the image holds: none after a refusal, since the pyramid drops
    // its old map before it takes a new one.
    if (!usable || TexPyramidSetMap(*pyramid, pixels, p.width) != 0) {
        TexPyramidDropMap(*pyramid);
        bumpId = 0;
        return BumpMapRefused;
    }
    // The id covers exactly the width x height bytes the pyramid was given, so equal maps give
    // equal ids.
    bumpId = Crc32(pixels, static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    return 0;
}

bool QTextureImage::CopyColourPixelsFrom(const std::uint32_t* source, std::int32_t newWidth,
                                         std::int32_t newHeight, std::int32_t newStride,
                                         bool isPremultiplied) {
    const std::size_t bytes =
        static_cast<std::size_t>(newStride) * static_cast<std::size_t>(newHeight);
    // Checking the budget first means a refused copy allocates nothing. TakeColourPixels may still
    // refuse the copy, in which case it is freed and false is returned.
    if (!PrivateBudgetTakes(bytes)) return false;
    auto copy = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(bytes));
    std::memcpy(copy.get(), source, bytes);
    // Releasing the byte block into a word-typed block passes ownership without copying the pixels
    // a second time.
    return TakeColourPixels(
        PrivateBlockPtr<std::uint32_t>(reinterpret_cast<std::uint32_t*>(copy.release())), newWidth,
        newHeight, newStride, isPremultiplied);
}

void QTextureImage::SettlePyramid() {
    // A set imageSource means the pyramid still waits to build its image from the colour pixels;
    // building now makes its own copy.
    if (!pyramid || pyramid->imageSource == nullptr) return;
    // A refused build frees the pyramid rather than leave it waiting on pixels that are about to
    // change or go.
    if (TexPyramidBuildImage(*pyramid) != 0) TexPyramidFree(*pyramid);
}

bool QTextureImage::TakeColourPixels(PrivateBlockPtr<std::uint32_t> source, std::int32_t newWidth,
                                     std::int32_t newHeight, std::int32_t newStride,
                                     bool isPremultiplied) {
    // A refusal returns before anything changes, and source is freed as it goes out of scope.
    if (!PrivateCountBlock(source.get())) return false;
    // Settling must come before the swap, because reassigning colourPixels frees the old pixels
    // that the pyramid may still be waiting to build from.
    SettlePyramid();
    colourPixels = std::move(source);
    width = newWidth;
    height = newHeight;
    stride = newStride;
    premultiplied = isPremultiplied;
    return true;
}
