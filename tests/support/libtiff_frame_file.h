#pragma once

// libtiff's own writer making a frame file: the tags TiffFrameWriter gives a frame, rows
// already in libtiff's sample order (red, green, blue, associated alpha), written through
// its scanline writer with the given coding (deflate with the frame writer's strips and
// level). A second reading of the frame writer's pictures, and its peer in the benchmarks.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// False when libtiff could not make the file or write a row.
inline bool WriteFrameWithLibtiff(const std::string& path, const std::vector<std::uint8_t>& rgba,
                                  std::int32_t width, std::int32_t height,
                                  std::uint16_t compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (compression == COMPRESSION_ADOBE_DEFLATE) {
        // The frame writer's strips and level: zlib's fastest.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    }
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    bool isWritten = true;
    for (std::int32_t y = 0; y < height && isWritten; ++y) {
        isWritten = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgba.data() + rowBytes * y),
                                      static_cast<std::uint32_t>(y), 0) >= 0;
    }
    TIFFClose(tif);
    return isWritten;
}
