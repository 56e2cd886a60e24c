#pragma once

// The image file front end: the only door between the image library and the rest of the
// system. Images cross it as plain buffers of 32-bit pixel words from the private heap,
// rows top-down, owned by the caller (PrivateFree), in a channel order named by four letters
// from the most significant byte down: "argb" is the word 0xAARRGGBB (stored blue, green,
// red, alpha), "abgr" the word of libtiff's RGBA raster (red in the lowest byte). A
// three-letter order ("rgb") names output bytes in memory order instead, alpha dropped. A
// resampled image comes back as a value that owns its words, since nothing keeps it longer
// than the caller that asked for it.
//
// Loads, saves and resamples never let an image-library error out: they return a result code
// from 0 to 8 and put a message into the caller's error text. An image library that was never
// initialised (ImagingInitProcess) gives code 8 with a message that says so. Only exhaustion
// of the private heap still throws KVOutOfMemoryException.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Result codes of the loads and saves; ImageFileMessage gives their texts.
enum ImageFileResult : std::int32_t {
    ImageFileOk = 0,
    ImageFileBadSignature = 1,
    ImageFileBadFormat = 2,
    ImageFileNotFound = 3,
    ImageFileNotSupported = 4,
    ImageFileUnknownType = 5,
    ImageFileNoMemory = 6,
    ImageFileEndOfFile = 7,
    ImageFileUnknownError = 8,
};

// The fixed message of a load (isSave false) or save result code; empty for 0 and for a
// code without a message.
const char* ImageFileMessage(std::int32_t code, bool isSave);

// Converts rows of 32-bit pixels from one channel order to another. dst takes strlen(to)
// bytes a pixel, rows packed; src advances srcStride bytes a row. Equal orders copy each
// row as it is. A letter missing from `from` reads as the lowest byte. Orders are 3 or 4
// letters from "argb" (checked).
void ConvertChannelOrder(std::string_view from, std::string_view to, const std::uint8_t* src,
                         std::uint8_t* dst, std::int32_t width, std::int32_t rows,
                         std::int32_t srcStride);

// Writes width x height pixels of the given order (rows stride bytes apart) as an LZW TIFF
// stream of RGB, or of RGBA when alpha is set: unassociated alpha for premultiplied below 1,
// associated otherwise, and with premultiplied 2 the colours are first multiplied by alpha.
// Returns a new private-heap block with its length in outSize; null (outSize 0) when libtiff
// fails, the arguments are unusable or the image library was not initialised. Throws
// KVOutOfMemoryException when the private heap refuses.
std::uint8_t* EncodeTiffToMemory(std::string_view order, const std::uint8_t* pixels,
                                 std::int32_t width, std::int32_t height, std::int32_t stride,
                                 bool alpha, std::int16_t premultiplied, std::uint32_t& outSize);

// A caller's own cap on the images it takes: asked with the width and height a header claims
// before a pixel is decoded, it gives the reason the image is of no use to the caller (say,
// "its 9000 x 2 pixels ..."), or nothing to let the decode go on.
using ImageClaimCheck = std::function<std::string(std::int32_t width, std::int32_t height)>;

// Reads a TIFF stream into a new private-heap buffer of packed pixels in the given order
// (associated alpha comes back as stored; RGB gets alpha 255). width, height and
// samplesPerPixel receive the header's values. Null when the stream does not open or
// cannot be read, the buffer is refused or the image library was not initialised. A caller
// that gives claimCheck has it asked with the header's size before the buffer is made: the
// image it refuses gives null, with width and height left as they were, and the reason is
// the caller's own to keep.
std::uint8_t* DecodeTiffFromMemory(const std::uint8_t* data, std::int32_t size,
                                   std::string_view order, std::int32_t& width,
                                   std::int32_t& height, std::int32_t& samplesPerPixel,
                                   const ImageClaimCheck& claimCheck = {});

// Decodes an image file (or, with data given, dataSize bytes at data; fileName then only
// names it) into a new private-heap buffer of packed pixels in the given order; stride is
// width * 4. premultiplied tells whether the file's alpha is premultiplied (TIFF associated
// alpha, TGA attributes type 4) and no pixel contradicts it. Returns a result code; on
// failure errorText receives the message and pixels is untouched. A file that cannot be
// read (missing, not a regular file, or of more than 1 GiB and 1 MiB, refused unread)
// gives code 3, its message followed by the file and the reason in brackets. A header that
// claims more than 1 GiB of 32-bit pixels gives code 6, with the size in brackets, before a
// pixel is decoded. A caller with a cap of its own gives claimCheck, which is asked with the
// header's width and height before a pixel is decoded: the reason it gives refuses the image
// with code 6 and that reason as errorText.
std::int32_t LoadImageFile(std::string_view order, std::int32_t& width, std::uint8_t*& pixels,
                           std::string_view fileName, const std::uint8_t* data,
                           std::int32_t dataSize, bool& premultiplied, std::int32_t& height,
                           std::int32_t& stride, std::string& errorText,
                           const ImageClaimCheck& claimCheck = {});

// Decodes an image file into a new private-heap buffer of 8-bit grey, rows packed. Returns a
// result code; on failure errorText receives the message. The header's claim is held to the
// 1 GiB cap and to claimCheck, when given, before a pixel is decoded, as LoadImageFile holds
// it: code 6, with the cap's message and size or with the caller's reason as errorText.
std::int32_t LoadGrayscaleImage(std::int32_t& height, std::string& errorText, std::uint8_t*& pixels,
                                std::int32_t& width, std::string_view fileName,
                                const ImageClaimCheck& claimCheck = {});

// What a frame writer keeps between frames (its coder and last frame).
struct TiffFrameCoder;

// How SaveImageFile writes a buffer.
struct ImageSaveOptions {
    bool lzw = false;               // TIFF: LZW compression
    std::int32_t jpegQuality = 0;   // JPEG quality
    bool alpha = false;             // the alpha channel is saved
    std::int32_t tintMode = 0;      // 1 to 4 tints the picture, 0 none
    std::int32_t tintStrength = 0;  // 0 to 100
    bool releasePixels = false;     // frees the buffer and sets pixels to null once copied
    bool premultiplied = false;     // the buffer's colour is premultiplied by its alpha
    std::int32_t srcStride = 0;     // bytes from one row to the next; 0 packed
};

// Saves an "argb" buffer (rows options.srcStride bytes apart) as TIFF ("tif", "tiff"), JPEG
// ("jpg") or BMP ("bmp") by the file's extension in any case, as options say. The file is
// written beside its target and put in place only on success, so a failed or unsupported save
// leaves an existing file untouched. Returns a result code; on failure errorText receives the
// message. A file that cannot be made or written gives code 3 for a missing folder or denied
// access and 8 otherwise (a full disk), its message followed by the file and the system's
// reason in brackets.
std::int32_t SaveImageFile(std::uint8_t*& pixels, std::int32_t width, std::int32_t height,
                           std::string_view fileName, const ImageSaveOptions& options,
                           std::string& errorText);

// Writes a sequence of frames as TIFF files, faster than libtiff's own writer. Each file holds
// the tags and pixels SaveImageFile writes for an "argb" buffer with options {.lzw = true,
// .alpha = true, .premultiplied = true} (associated alpha, 72 dpi), whatever the file's
// extension, but deflate-coded (compression 8, zlib at its fastest level, strips of 64 rows)
// instead of LZW: a frame sequence is written faster than it plays, and a run's frames must
// not fill the disk (a frame of the game gizmo: about 145 kB, beside 810 kB with PackBits).
// libtiff and its tools, ImageMagick and this system's own loader read it. The strips are
// coded here through zlib and libtiff writes the file around them; a strip whose samples are
// those of the same strip of the writer's last frame (most of a scene stands still) is taken
// from that frame's coding, which gives the same bytes. The writer keeps its buffers, its
// zlib stream and its last frame from one frame to the next, and a file is written beside
// its target and renamed into place, as SaveImageFile does, but not flushed to disk: a frame
// lost to a system crash is written again by the next run. A target that is a symbolic link
// is saved through it as SaveImageFile saves it, flushed.
//
// One writer serves one thread at a time, and writers on several threads may write at once:
// each encodes through a libtiff handle of its own into its own buffers, libtiff's error
// reports are recorded per thread, the initialisation flag is atomic, and a new file's mode
// is worked out without setting the process's file-creation mask. The only state shared is
// read-only after start-up (libtiff's handlers and codecs).
class TiffFrameWriter {
public:
    TiffFrameWriter();
    ~TiffFrameWriter();
    TiffFrameWriter(const TiffFrameWriter&) = delete;
    TiffFrameWriter& operator=(const TiffFrameWriter&) = delete;

    // Writes width x height pixels (rows stride bytes apart) to fileName. Returns a result
    // code as SaveImageFile does, with the same messages in errorText; a failed write leaves
    // an existing file untouched.
    std::int32_t Write(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                       std::int32_t stride, std::string_view fileName, std::string& errorText);

    // Write in two steps, so that frames can be encoded out of order and still be put in
    // place in order: Encode keeps the file's bytes in the writer, Put writes them to fileName.
    // Each returns a result code as Write does, with Write's messages. A failed Encode leaves
    // nothing to put: Put then gives code 8 without touching the file.
    std::int32_t Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                        std::int32_t stride, std::string& errorText);
    std::int32_t Put(std::string_view fileName, std::string& errorText);

private:
    std::unique_ptr<TiffFrameCoder> coder;  // made by the first Encode
    std::vector<std::uint8_t> bytes;        // the encoded file; only grows
    std::size_t encodedSize = 0;            // bytes of the file Encode made last; 0 when none
};

// Tells whether a file's alpha is premultiplied: presumed so unless the file says otherwise
// (TIFF with 4 samples and not exactly one associated extra sample, TGA extension area
// without attributes type 4) or a 32-bit pixel contradicts it. resultCode becomes 1 with
// errorText set when the file cannot be read, else 0. The header's claim is held to the 1 GiB
// cap and to claimCheck, when given, before a pixel is decoded, as LoadImageFile holds it: a
// refused claim gives resultCode 1 with the cap's message or the caller's reason as errorText.
bool ImageAlphaIsPremultiplied(std::int32_t& resultCode, std::string_view fileName,
                               std::string& errorText, const ImageClaimCheck& claimCheck = {});

// The CRC-32 of the decoded rows of a file in its own pixel format (width * bpp / 8 bytes a
// row); 0 when the file cannot be decoded, or when its header claims more than the 1 GiB cap
// or what claimCheck (when given) refuses: such a file is not decoded at all.
std::uint32_t ImageFileChecksum(std::string_view fileName, const ImageClaimCheck& claimCheck = {});

// 32-bit pixel words that own their storage: width x height words, rows packed top-down, in
// the channel order they were given in.
struct ResampledImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> words;
};

// Resamples width x height 32-bit pixels (rows stride bytes apart, packed when 0) to
// newWidth x newHeight with the Gaussian kernel of radius 0.5 that texture images and bump
// maps are scaled with. Each byte of a word is filtered on its own, so any channel order
// comes back as it went in. Returns a result code: 0 with out filled, else (out untouched,
// the image library's description in errorText) ImageFileBadSignature for a negative size
// or ImageFileNoMemory for sizes too large to hold. Throws KVOutOfMemoryException when the
// result's memory is refused.
std::int32_t ResampleImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::int32_t stride, std::int32_t newWidth, std::int32_t newHeight,
                           ResampledImage& out, std::string& errorText);

// The side of a scene thumbnail.
inline constexpr std::int32_t ThumbnailSide = 128;

// Turns a rendered frame of width x height "argb" words (rows stride bytes apart, packed when
// 0) into a ThumbnailSide x ThumbnailSide thumbnail: the centred square whose side is the
// short side (starting at (long - short) / 2 along the long side) is scaled with the narrow
// bilinear kernel. The thumbnail carries no alpha, so every word comes back opaque. Returns a
// result code: 0 with out filled, else (out untouched, the image library's description in
// errorText) ImageFileBadSignature for a size below 1. Throws KVOutOfMemoryException when the
// memory is refused.
std::int32_t ScaleToThumbnail(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                              std::int32_t stride, ResampledImage& out, std::string& errorText);

// Multiplies the three colour bytes of every 32-bit pixel by its alpha / 255 (integer), in
// place; alpha is kept.
void PremultiplyAlpha(std::uint8_t* pixels, std::int32_t width, std::int32_t height);
