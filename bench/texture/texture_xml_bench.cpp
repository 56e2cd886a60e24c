#include "texture/texture_xml.h"

#include "core/base64.h"
#include "core/private_heap.h"
#include "core/xml_document.h"
#include "support/grey_deflate_picture.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_import.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The text of a texture element holding a 1024 x 1024 noise image; type 1 also carries its
// saved default mapping.
std::string TextureElementText(std::uint8_t type) {
    constexpr int Side = 1024;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(Side) * Side);
    std::uint32_t state = 12345;
    for (auto& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = state | 0xFF000000u;
    }
    QTexture texture(nullptr);
    texture.type = type;
    auto* image = new QTextureImage();
    std::string errorText;
    if (ImportTextureImage(texture, pixels.data(), image,
                           {.acceptPremultiplied = true, .buildMapping = true}, errorText, Side,
                           Side) != TextureImportOk) {
        delete image;
        return {};
    }
    XmlDocument xml;
    if (WriteTextureXml(texture, xml, false) != 0) return {};
    return xml.Text();
}

// From the element's text to a texture whose pyramid holds level 0: parsing, base64, TIFF
// decoding, the image copy and premultiplication, pyramid level 0 and the saved mapping.
void BM_ReadTextureXml(benchmark::State& state) {
    const std::string text = TextureElementText(static_cast<std::uint8_t>(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("no texture element");
        return;
    }
    for (auto _ : state) {
        XmlDocument xml(text);
        QTexture texture(nullptr);
        const std::int16_t result = ReadTextureXml(nullptr, xml, texture, false, false);
        if (result != 0 || texture.Image() == nullptr) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(texture.Image());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadTextureXml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A type 1 texture element whose picture is side x side pixels of one grey, coded with deflate
// (GreyDeflatePicture).
std::string CompressedPictureElement(std::uint32_t side) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orbelle-bench-grey-" + std::to_string(getpid()) + ".tif"))
                                 .string();
    const std::vector<std::uint8_t> bytes = GreyDeflatePicture(path, side);
    if (bytes.empty()) return {};
    return "<KV_TEXTURE version=\"1.0\">\r\n<Type>1</Type>\r\n<Image>\r\n<ImgBuf>" +
           Base64Encode(bytes) + "</ImgBuf>\r\n</Image>\r\n</KV_TEXTURE>\r\n";
}

// The work a compressed picture makes for a first frame that sees it from afar and close up:
// the element read (decoding, the default mapping), then the pyramid's full-size level, its
// coarsest level with those below, and a magnification, each as far as the texture budget
// lets it. The counters give the bytes the budget counted at the end and the entries it
// refused.
void BM_CompressedPictureFirstFrame(benchmark::State& state) {
    const std::string text = CompressedPictureElement(static_cast<std::uint32_t>(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("libtiff wrote no picture");
        return;
    }
    double counted = 0;
    double refusals = 0;
    for (auto _ : state) {
        XmlDocument xml(text);
        QTexture texture(nullptr);
        ReadTextureXml(nullptr, xml, texture, false, false);
        if (QTextureImage* image = texture.Image(); image != nullptr) {
            TexPyramid& pyramid = *image->pyramid;
            if (TexPyramidBuildImage(pyramid) == 0) {
                TexPyramidBuildLevel(pyramid, TexPyramidLevelCount - 1);
                TexPyramidBuildMagnified(pyramid, 3);
            }
            counted = static_cast<double>(PrivateHeapCountedBytes());
            refusals = pyramid.budgetRefusalCount;
        }
        benchmark::DoNotOptimize(texture.Image());
    }
    state.counters["counted_MiB"] = counted / (1 << 20);
    state.counters["refusals"] = refusals;
}
BENCHMARK(BM_CompressedPictureFirstFrame)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(6000)
    ->Arg(8000)
    ->Arg(15000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
