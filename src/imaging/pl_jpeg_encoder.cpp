/*
 * Writes a 32-bit bitmap as JPEG to a data sink by driving libjpeg's compressor through its own
 * destination record. Compressed bytes collect in one OutputBufferSize buffer. The sink gets the
 * whole buffer each time it fills and the used part at termination. Anything the sink throws is
 * caught inside the callback and turned into libjpeg's write error, so libjpeg leaves through its
 * own error path; DoEncode rethrows it once libjpeg has returned. An Exif block given to SetExif
 * goes out as an APP1 marker with the next DoEncode only.
 */
#include "imaging/pl_jpeg_encoder.h"

#include "imaging/pl_bmp.h"
#include "imaging/pl_data_sink.h"
#include "imaging/pl_exif.h"
#include "imaging/pl_jpeg_internal.h"
#include "imaging/pl_pic_decoder.h"
#include "imaging/pl_text_exception.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr int ExifMarker = JPEG_APP0 + 1;
constexpr std::size_t OutputBufferSize = 8192;
// Rows go to libjpeg in batches of at most this many.
constexpr JDIMENSION MaxRowsPerWrite = 32;

// libjpeg's destination record with the sink it writes to. The library's field comes first
// so that the library's pointer converts back to this record.
struct JPEGDestination {
    jpeg_destination_mgr library{};
    PLDataSink* sink = nullptr;
    JOCTET* buffer = nullptr;
    // The sink's exception while libjpeg is still on the stack; thrown once it has returned.
    std::exception_ptr pendingError;
};

// Valid only while info->dest points at a JPEGDestination's library field, which DoEncode sets
// before compressing.
JPEGDestination& DestinationOf(j_compress_ptr info) {
    return *reinterpret_cast<JPEGDestination*>(info->dest);
}

void JPEGInitDestination(j_compress_ptr info) {
    JPEGDestination& destination = DestinationOf(info);
    // The buffer comes from libjpeg's image pool, which libjpeg frees when an image ends, so each
    // compression allocates a fresh one.
    destination.buffer = static_cast<JOCTET*>((*info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, OutputBufferSize));
    destination.library.next_output_byte = destination.buffer;
    destination.library.free_in_buffer = OutputBufferSize;
}

// Hands the first count bytes of the buffer to the sink. A sink that refuses them throws;
// the exception is kept and libjpeg's write error ends the compression, so nothing unwinds
// through libjpeg.
void WriteToSink(j_compress_ptr info, std::size_t count) {
    JPEGDestination& destination = DestinationOf(info);
    bool isWritten = false;
    try {
        // Count never exceeds OutputBufferSize, so the 32-bit cast keeps its value.
        destination.sink->WriteBytes(destination.buffer, static_cast<std::int32_t>(count));
        isWritten = true;
    } catch (...) {
        // libjpeg's frames are below this callback: whatever the sink threw is kept and
        // rethrown once libjpeg has returned.
        destination.pendingError = std::current_exception();
    }
    if (!isWritten) {
        // The kept exception takes precedence over this write error when DoEncode reports the
        // failure.
        info->err->msg_code = JERR_FILE_WRITE;
        (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
}

// libjpeg calls this only with the buffer full, so all OutputBufferSize bytes are sent, and the
// buffer restarts empty.
boolean JPEGEmptyOutputBuffer(j_compress_ptr info) {
    WriteToSink(info, OutputBufferSize);
    JPEGDestination& destination = DestinationOf(info);
    destination.library.next_output_byte = destination.buffer;
    destination.library.free_in_buffer = OutputBufferSize;
    return TRUE;
}

void JPEGTermDestination(j_compress_ptr info) {
    // For example, 8192 - 8000 free = 192 bytes still to write. An empty tail skips the sink.
    const std::size_t used = OutputBufferSize - DestinationOf(info).library.free_in_buffer;
    if (used > 0) WriteToSink(info, used);
}

}  // namespace

struct PLJPEGEncoder::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { jpeg_destroy_compress(&info); }

    jpeg_compress_struct info{};
    PLJPEGErrorManager errors;
    JPEGDestination destination;
};

PLJPEGEncoder::PLJPEGEncoder() : state(std::make_unique<State>()) {
    jpeg_compress_struct& info = state->info;
    info.err = JPEGInitErrorManager(state->errors);
    auto create = [&info] { jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(info)); };
    if (!JPEGRun(state->errors, create)) JPEGRaiseError(state->errors);
    state->destination.library.init_destination = JPEGInitDestination;
    state->destination.library.empty_output_buffer = JPEGEmptyOutputBuffer;
    state->destination.library.term_destination = JPEGTermDestination;
}

PLJPEGEncoder::~PLJPEGEncoder() = default;

void PLJPEGEncoder::SetExif(const PLExif& exif) {
    const auto block = exif.GetRawData();
    exifBlock.assign(block.begin(), block.end());
}

void PLJPEGEncoder::DoEncode(const PLBmp& bmp, PLDataSink& sink) {
    // The Exif block serves this encode only, whatever its outcome.
    const std::vector<std::uint8_t> exif = std::exchange(exifBlock, {});
    // Only 32-bit rows match the four-component BGRX input declared below.
    if (bmp.GetBitsPerPixel() != 32) {
        PLPicDecoder::RaiseError(PLErrFormatNotSupported,
                                 "JPEG files are written from 32-bit bitmaps only.");
    }

    jpeg_compress_struct& info = state->info;
    JPEGDestination& destination = state->destination;
    destination.sink = &sink;
    destination.pendingError = nullptr;
    info.dest = &destination.library;

    info.image_width = static_cast<JDIMENSION>(bmp.GetWidth());
    info.image_height = static_cast<JDIMENSION>(bmp.GetHeight());
    // With BGRX input libjpeg reads 4 bytes a pixel and ignores the fourth.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;

    const PLPoint resolution = bmp.GetResolution();
    const auto height = static_cast<JDIMENSION>(bmp.GetHeight());
    JSAMPARRAY rows = const_cast<JSAMPARRAY>(bmp.GetLineArray());
    auto encode = [&] {
        // Defaults are reset on each encode. The bitmap's resolution is set first and then
        // replaced by densityX/densityY, in dots per inch, when either is nonzero; a quality of 0
        // keeps the default tables.
        jpeg_set_defaults(&info);
        info.X_density = static_cast<UINT16>(resolution.x);
        info.Y_density = static_cast<UINT16>(resolution.y);
        info.dct_method = JDCT_FLOAT;
        if (quality != 0) jpeg_set_quality(&info, quality, TRUE);
        info.optimize_coding = isOptimizeCoding ? TRUE : FALSE;
        info.smoothing_factor = smoothingFactor;
        if (densityX != 0 || densityY != 0) {
            info.density_unit = 1;
            info.X_density = static_cast<UINT16>(densityX);
            info.Y_density = static_cast<UINT16>(densityY);
        }
        jpeg_start_compress(&info, TRUE);
        // The marker has to follow jpeg_start_compress and come before any scanline, or libjpeg
        // rejects it.
        if (!exif.empty()) {
            jpeg_write_marker(&info, ExifMarker, exif.data(),
                              static_cast<unsigned int>(exif.size()));
        }
        JDIMENSION done = 0;
        while (done < height) {
            const JDIMENSION wanted = std::min(MaxRowsPerWrite, height - done);
            const JDIMENSION taken = jpeg_write_scanlines(&info, rows + done, wanted);
            // A call that takes no rows ends the loop rather than spinning.
            if (taken == 0) break;
            done += std::min(taken, height - done);
        }
        jpeg_finish_compress(&info);
    };
    const bool isEncoded = JPEGRun(state->errors, encode);
    // The sink is forgotten on both outcomes, so no later callback can reach a sink that may be
    // gone.
    destination.sink = nullptr;
    if (!isEncoded) {
        // Aborting returns the compressor to a state in which the next DoEncode can start.
        jpeg_abort_compress(&info);
        if (destination.pendingError)
            std::rethrow_exception(std::exchange(destination.pendingError, nullptr));
        JPEGRaiseError(state->errors);
    }
}
