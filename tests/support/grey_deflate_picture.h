#pragma once

// A picture far larger decoded than in its file: side x side pixels of one grey, an 8-bit TIFF
// coded with deflate by libtiff's own writer (strips of 64 rows). 8000 x 8000 takes about
// 93 KB and decodes to 64 MB of grey, 256 MB as 32-bit words.

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The file's bytes, written through scratchPath (removed afterwards); empty when libtiff could
// not write it.
inline std::vector<std::uint8_t> GreyDeflatePicture(const std::string& scratchPath,
                                                    std::uint32_t side) {
    TIFF* tif = TIFFOpen(scratchPath.c_str(), "w");
    if (tif == nullptr) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 9);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<std::uint8_t> row(side, 0x9C);
    bool isWritten = true;
    for (std::uint32_t y = 0; y < side && isWritten; ++y) {
        isWritten = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    std::vector<std::uint8_t> bytes;
    if (isWritten) {
        std::ifstream in(scratchPath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(scratchPath.c_str());
    return bytes;
}
