// Makes a gizmo whose first texture's picture is a small file that decodes to a large one:
//
//   compressed_picture_gizmo GIZMO OUT SIDE
//
// reads the gizmo GIZMO, writes SIDE x SIDE pixels of one grey as an 8-bit TIFF coded with
// deflate (libtiff's own writer, strips of 64 rows), and saves GIZMO with its first "ImgBuf"
// element replaced by that picture as OUT. An 8000 x 8000 picture takes about 93 KB, the
// gizmo a third of a megabyte; decoded, the picture takes 256 MB. Exit status 0, or 1 with a
// line on the error stream when a file cannot be read or written.

#include "core/base64.h"
#include "support/grey_deflate_picture.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t side = 0;
    const std::string_view sideText = argc == 4 ? argv[3] : "";
    if (argc != 4 ||
        std::from_chars(sideText.data(), sideText.data() + sideText.size(), side).ec !=
            std::errc{} ||
        side == 0) {
        std::fputs("usage: compressed_picture_gizmo GIZMO OUT SIDE\n", stderr);
        return 1;
    }
    const std::string gizmo = ReadText(argv[1]);
    const std::size_t start = gizmo.find("<ImgBuf");
    const std::size_t end = gizmo.find("</ImgBuf>", start);
    if (start == std::string::npos || end == std::string::npos) {
        std::fprintf(stderr, "compressed_picture_gizmo: %s holds no picture\n", argv[1]);
        return 1;
    }
    const std::string out = argv[2];
    const std::vector<std::uint8_t> picture = GreyDeflatePicture(out + ".tif", side);
    if (picture.empty()) {
        std::fprintf(stderr, "compressed_picture_gizmo: libtiff could not write %s.tif\n",
                     out.c_str());
        return 1;
    }
    std::ofstream file(out, std::ios::binary);
    file << gizmo.substr(0, start) << "<ImgBuf>" << Base64Encode(picture) << gizmo.substr(end);
    file.close();
    if (!file) {
        std::fprintf(stderr, "compressed_picture_gizmo: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
