#include "imaging/pack_bits_encode.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using PackedBytes = std::vector<std::uint8_t>;

// libtiff's own PackBits coding of row: the raw strip of a one-row, one-sample 8-bit file
// written through its scanline writer.
PackedBytes LibtiffPackBits(const PackedBytes& row, const std::string& path) {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (out == nullptr) return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(row.size()));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    PackedBytes scanline = row;
    const bool isWritten = TIFFWriteScanline(out, scanline.data(), 0, 0) >= 0;
    TIFFClose(out);
    if (!isWritten) return {};
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (in == nullptr) return {};
    PackedBytes coded(static_cast<std::size_t>(TIFFRawStripSize(in, 0)));
    const tmsize_t read =
        TIFFReadRawStrip(in, 0, coded.data(), static_cast<tmsize_t>(coded.size()));
    TIFFClose(in);
    if (read < 0) return {};
    coded.resize(static_cast<std::size_t>(read));
    return coded;
}

PackedBytes OurPackBits(const PackedBytes& row) {
    PackedBytes coded(PackBitsRowBound(row.size()) + 16, 0xA5);
    const std::size_t size = PackBitsEncodeRow(row, coded.data());
    EXPECT_LE(size, PackBitsRowBound(row.size()));
    for (std::size_t i = PackBitsRowBound(row.size()); i < coded.size(); ++i) {
        EXPECT_EQ(coded[i], 0xA5) << "wrote past the bound at " << i;
    }
    coded.resize(size);
    return coded;
}

// A row built of pieces: runs of one byte, and literals of bytes that each differ from the
// one before.
struct RowBuilder {
    PackedBytes row;
    RowBuilder& Run(std::size_t count, std::uint8_t value) {
        row.insert(row.end(), count, value);
        return *this;
    }
    RowBuilder& Literal(std::size_t count, std::uint8_t first) {
        for (std::size_t i = 0; i < count; ++i) {
            row.push_back(static_cast<std::uint8_t>(first + 2 * i % 251));
        }
        return *this;
    }
};

}  // namespace

// Rows that walk the coder's rules at their edges: runs either side of 128 and of its
// multiples, literals either side of 128 bytes, the run of two folded into the literal before
// it at each literal length near the limit, a run of two that is not followed by a single
// byte, and a row's first and last bytes.
TEST(PackBitsEncodeRow, CodesRowsAsLibtiffDoes) {
    TempFolder folder;
    struct Case {
        const char* name;
        PackedBytes row;
    };
    std::vector<Case> cases = {
        {"one byte", RowBuilder().Literal(1, 7).row},
        {"two equal bytes", RowBuilder().Run(2, 7).row},
        {"two bytes that differ", RowBuilder().Literal(2, 7).row},
    };
    for (const std::size_t run : {3u, 127u, 128u, 129u, 130u, 255u, 256u, 257u, 258u, 385u}) {
        cases.push_back({"a run", RowBuilder().Run(run, 9).row});
        cases.push_back({"a run after a literal", RowBuilder().Literal(5, 100).Run(run, 9).row});
        cases.push_back({"a run between literals",
                         RowBuilder().Literal(5, 100).Run(run, 9).Literal(3, 40).row});
        cases.push_back({"a literal after a run", RowBuilder().Run(run, 9).Literal(4, 40).row});
    }
    for (const std::size_t literal : {126u, 127u, 128u, 129u, 130u, 255u, 256u, 257u}) {
        cases.push_back({"a literal", RowBuilder().Literal(literal, 3).row});
    }
    for (std::size_t literal = 120; literal <= 130; ++literal) {
        cases.push_back({"literal, run of two, single",
                         RowBuilder().Literal(literal, 3).Run(2, 0).Literal(1, 50).row});
        cases.push_back({"literal, run of two, literal",
                         RowBuilder().Literal(literal, 3).Run(2, 0).Literal(6, 50).row});
        cases.push_back({"literal, run of two, run",
                         RowBuilder().Literal(literal, 3).Run(2, 0).Run(3, 50).row});
        cases.push_back({"literal, run of three, single",
                         RowBuilder().Literal(literal, 3).Run(3, 0).Literal(1, 50).row});
        cases.push_back({"literal, runs of two and singles in turn", RowBuilder()
                                                                         .Literal(literal, 3)
                                                                         .Run(2, 0)
                                                                         .Literal(1, 50)
                                                                         .Run(2, 7)
                                                                         .Literal(1, 60)
                                                                         .Run(2, 9)
                                                                         .Literal(2, 70)
                                                                         .row});
    }
    cases.push_back(
        {"a run of two after a run", RowBuilder().Run(5, 1).Run(2, 2).Literal(1, 9).row});
    cases.push_back({"a single after a run of 129",
                     RowBuilder().Literal(3, 1).Run(129, 2).Literal(1, 9).Run(2, 4).row});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.row.size()) + " bytes");
        const PackedBytes expected = LibtiffPackBits(c.row, folder.File("row.tif"));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(OurPackBits(c.row), expected);
    }
}

// Random rows of runs and literals of every length, over few byte values (so that runs meet
// runs of the same byte) and over many, and frame-like rows of four-byte pixels with long
// clear stretches.
TEST(PackBitsEncodeRow, CodesRandomRowsAsLibtiffDoes) {
    TempFolder folder;
    std::mt19937 random(20261214);
    for (int i = 0; i < 400; ++i) {
        const int values = i % 3 == 0 ? 3 : 256;
        const std::size_t size = 1 + random() % (i % 4 == 0 ? 40 : 3000);
        PackedBytes row;
        while (row.size() < size) {
            const std::uint8_t value = static_cast<std::uint8_t>(random() % values);
            if (i % 5 == 4) {
                // A pixel, repeated now and then, or a clear stretch.
                const std::size_t repeat = random() % 4 == 0 ? 1 + random() % 200 : 1;
                const bool isClear = random() % 6 == 0;
                const PackedBytes pixel = {value, static_cast<std::uint8_t>(value / 2),
                                           static_cast<std::uint8_t>(random() % values), 255};
                for (std::size_t r = 0; r < repeat; ++r) {
                    if (isClear) {
                        row.insert(row.end(), 4, 0);
                    } else {
                        row.insert(row.end(), pixel.begin(), pixel.end());
                    }
                }
            } else {
                const std::size_t length =
                    random() % 3 == 0 ? 1 + random() % 300 : 1 + random() % 3;
                row.insert(row.end(), length, value);
            }
        }
        row.resize(size);
        SCOPED_TRACE("row " + std::to_string(i) + ", " + std::to_string(size) + " bytes");
        const PackedBytes expected = LibtiffPackBits(row, folder.File("row.tif"));
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(OurPackBits(row), expected);
    }
}
