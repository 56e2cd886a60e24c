/*
 * Encodes bitmaps to files. The narrow and wide entry points share EncodeToFile, which traces,
 * checks that the library is initialised, and bounds the output by MaxEncodedSize. It then opens a
 * file sink with that ceiling through the caller's callback and passes the sink to SaveBmp, which
 * runs the format's DoEncode.
 */
#include "imaging/pl_pic_encoder.h"

#include "imaging/imaging_init.h"
#include "imaging/pl_bmp.h"
#include "imaging/pl_bmp_internal.h"
#include "imaging/pl_file_sink.h"
#include "imaging/pl_pic_decoder.h"
#include "imaging/pl_text_exception.h"
#include "imaging/pl_trace.h"

#include <limits>
#include <string>

void PLPicEncoder::MakeFileFromBmp(std::string_view fileName, const PLBmp& bmp) {
    EncodeToFile(fileName, bmp, [fileName](PLFileSink& sink, std::int32_t maxSize) {
        return sink.Open(fileName, maxSize);
    });
}

void PLPicEncoder::MakeFileFromBmpW(std::u16string_view fileName, const PLBmp& bmp) {
    EncodeToFile(PLWideNameForMessages(fileName), bmp,
                 [fileName](PLFileSink& sink, std::int32_t maxSize) {
                     return sink.OpenWide(fileName, maxSize);
                 });
}

void PLPicEncoder::SaveBmp(const PLBmp& bmp, PLDataSink& sink) {
    ImagingRequireInitialised();
    DoEncode(bmp, sink);
}

std::int64_t PLPicEncoder::MaxEncodedSize(const PLBmp& bmp) {
    const std::int64_t rowBytes = PLRowBytes(bmp.GetWidth(), bmp.GetBitsPerPixel());
    // Rows are padded to a multiple of 4 bytes; a 9-byte row becomes 12. The bound is twice the
    // padded pixel data, 4 bytes per palette entry, and 65536.
    const std::int64_t paddedRow = (rowBytes + 3) / 4 * 4;
    return 2 * paddedRow * bmp.GetHeight() + 4 * bmp.GetPixelFormat().GetPaletteSize() + 65536;
}

void PLPicEncoder::EncodeToFile(
    std::string_view shownName, const PLBmp& bmp,
    const std::function<std::int32_t(PLFileSink&, std::int32_t)>& open) {
    if (PLTraceWants(1)) PLTrace(1, "--- Encoding file " + std::string(shownName) + ". ---\n");
    // Refused before the file is touched.
    ImagingRequireInitialised();
    const std::int64_t maxSize = MaxEncodedSize(bmp);
    // The ceiling is passed to the sink as a 32-bit value, so any larger estimate is refused
    // before the file is opened.
    if (maxSize > std::numeric_limits<std::int32_t>::max()) {
        PLPicDecoder::RaiseError(PLErrNoMemory, "Image too large to encode.");
    }
    PLFileSink sink;
    const std::int32_t code = open(sink, static_cast<std::int32_t>(maxSize));
    if (code != 0) {
        const std::string errorText = sink.ErrorText();
        PLPicDecoder::RaiseError(code,
                                 "Opening " + std::string(shownName) + " failed: " + errorText);
    }
    SaveBmp(bmp, sink);
    // Reached only when SaveBmp returns; a throw skips the explicit Close.
    sink.Close();
}
