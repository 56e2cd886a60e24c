#pragma once

// Giving a texture its colour image: from pixels in memory or from the image file its image
// names, into the image's pyramid, with the bump map carried over and the default mapping
// built when asked, and then the image attached to the texture.

#include <cstdint>
#include <string>

class QTexture;
class QTextureImage;

// Results of ImportTextureImage.
enum TextureImportResult : std::int16_t {
    TextureImportOk = 0,
    TextureImportNoSource = 1,        // neither pixels nor an image name
    TextureImportUndecodable = 2,     // the image file could not be decoded
    TextureImportMappingFailed = 3,   // the default mapping could not be built or was cancelled
    TextureImportPremultiplied = 4,   // premultiplied alpha, and such images were refused
    TextureImportPyramidRefused = 5,  // the pyramid or the texture budget could not take it
};

// How ImportTextureImage takes an image.
struct TextureImportOptions {
    bool renderPreview = false;        // draws the preview picture after a successful import
    bool acceptPremultiplied = false;  // a file with premultiplied alpha is taken
    bool buildMapping = false;         // builds the default mapping (with the type flag set)
    bool premultiplied = false;        // the given pixels are premultiplied
    // The pyramid is built from the image's pixels when first drawn, not here: a scene read
    // that may never draw holds the picture once (a refusal then shows at the first frame).
    bool deferPyramid = false;
};

// What a texture read or import says of a picture of width x height that no texture takes:
// "its picture's size W x H is no texture's".
std::string NoTextureSizeText(std::int32_t width, std::int32_t height);

// Empty when the texture budget has room for a picture of width x height decoded, else why
// not: "its picture's size W x H takes N MiB decoded, more than the texture budget of B MiB"
// (or "than the L MiB left of" it while other pictures hold some).
std::string TextureBudgetRefusal(std::int32_t width, std::int32_t height);

// Empty when a texture's pyramid (bordered for a tiled texture) takes a picture of width x
// height and the texture budget has room for its decoded pixels together with its pyramid's
// full-size level (TexPyramidImageBytes), without which it is never drawn; else the reason
// (NoTextureSizeText's, or "its picture's size W x H takes N MiB decoded and built at full
// size, more than ..." as TextureBudgetRefusal words it): the size check a picture's header is
// read against, before any of its pixels is made.
std::string TextureSizeRefusal(std::int32_t width, std::int32_t height, bool bordered);

// Gives texture the colour image: width x height words 0xAARRGGBB in pixels (rows packed,
// kept by the caller; options.premultiplied says how), or without pixels the file named by
// image->imageName. The pixels land in image (a new private-heap copy) and its pyramid,
// bordered when the texture's type flag is set; the texture's previous bump map is resampled
// onto it; with options.buildMapping and the type flag set the default mapping is built,
// reporting through ReportTextureProgress. On success image becomes the texture's image (the
// old one is let go). On any failure the texture keeps its previous image, record image and
// mapping, image stays the caller's, and errorText receives the image loader's message for
// code 2 and the budget's reason for a code 5 the texture budget gave. With options.renderPreview
// the preview picture is drawn after a successful import (RenderTexturePreview). Throws
// KVOutOfMemoryException, and what drawing the preview throws.
std::int16_t ImportTextureImage(QTexture& texture, const std::uint32_t* pixels,
                                QTextureImage* image, TextureImportOptions options,
                                std::string& errorText, std::int32_t width, std::int32_t height);

// Progress of a mapping build, done out of total, announced where long operations report
// (the current document: stage 16, percentage, message 7 with argument 17). Throws
// QAbortException when a listener asked for the build to be abandoned. Does nothing when
// there is nowhere to report.
void ReportTextureProgress(int done, int total);
