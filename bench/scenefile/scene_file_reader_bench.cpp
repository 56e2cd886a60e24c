/*
 * Builds the scene text once, writes it to a temporary file on first use, and times LoadSceneFile
 * reading that file into a fresh document and view on each iteration. The texture elements come
 * from WriteTextureXml, so the reader parses what the texture writer produces. Construction and
 * destruction of the document and view run with timing paused. After the loop, the counters come
 * from the smallest measured load time and, when it succeeds, the xmllint timing of the same path.
 */
#include "scenefile/scene_file_reader.h"

#include "bench_textures.h"
#include "core/xml_document.h"
#include "core/xml_values.h"
#include "model/q_document_base.h"
#include "model/q_lights.h"
#include "model/q_texture_list.h"
#include "scenefile/scene_settings.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "texture/texture_import.h"
#include "texture/texture_xml.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Reading a whole scene: 2,000 objects of three shape types in eleven groups, ten textures
// with 128 x 128 images and their mappings, from the file to a document with its geometry
// built. The same file is checked by xmllint --noout (a parse of the XML alone, in another
// process) when xmllint is installed, and the counters give its best wall time and the
// ratio of ours to it.

namespace {

// Objects lie on a grid of 50 per row, so 2,000 objects make 40 rows.
constexpr int ObjectCount = 2000;
constexpr int TextureCount = 10;
constexpr int GroupCount = 10;
constexpr int ImageSide = 128;

// Every float attribute and parameter is written as the base64 text from FloatToBase64, not as
// decimal.
std::string Float(float v) { return FloatToBase64(v); }

// Each texture is made in a throwaway document and serialized into its own XmlDocument. The texts
// are appended in index order, so texture t is the t-th element of the Textures block.
std::string TextureElements() {
    QDocumentBase document;
    std::string text;
    for (int t = 0; t < TextureCount; ++t) {
        QTexture* texture = AddBenchTexture(document, t, ImageSide);
        XmlDocument xml;
        WriteTextureXml(*texture, xml, false);
        text += xml.Text();
    }
    return text;
}

std::string SceneText() {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
        "<KVXMLFile version=\"2.1\">\r\n<View_0>\r\n<Groups>\r\n"
        "<Group name=\"[Default]\" parms=\"\"/>\r\n";
    // These ten groups follow the default group, eleven in all, matching the objects' gi = i % 11,
    // which covers 0 to 10; object 23 gets gi 1.
    for (int g = 1; g <= GroupCount; ++g) {
        text += "<Group name=\"Group " + std::to_string(g) + "\" parms=\"&lt;Game/&gt;\"/>\r\n";
    }
    text += "</Groups>\r\n<KVR version=\"3\" numGroups=\"1\" flags=\"192\">\r\n";
    // Types cycle by i % 3. Type 4 gets three parameters and the others as many as their type
    // number: i = 1 gives type 2 with n = 2, and i = 5 gives type 4 with n = 3.
    const int types[3] = {1, 2, 4};
    for (int i = 0; i < ObjectCount; ++i) {
        const int type = types[i % 3];
        const int params = type == 4 ? 3 : type;
        // For i = 123: x = 23 * 40 - 1000 = -80 and z = 2 * 40 - 800 = -720.
        const auto x = static_cast<float>((i % 50) * 40 - 1000);
        const auto z = static_cast<float>((i / 50) * 40 - 800);
        text += "<Obj o=\"" + std::to_string(type) + "\" f=\"0\" g=\"" + std::to_string(i + 1) +
                "\" c=\"" + std::to_string(0x203040 + i) + "\" n=\"" + std::to_string(params) +
                "\" e=\"0\" px=\"" + Float(x) + "\" py=\"" + Float(0.0f) + "\" pz=\"" + Float(z) +
                "\" rx=\"" + Float(0.0f) + "\" ry=\"" + Float(0.25f) + "\" rz=\"" + Float(0.0f) +
                "\" ti=\"" + std::to_string(i % TextureCount) + "\" gi=\"" +
                std::to_string(i % (GroupCount + 1)) + "\" ct=\"" + Float(0.5f) +
                "\" tn=\"0\" tc=\"0\" an=\"0\" mox=\"" + Float(0.0f) + "\" moy=\"" + Float(0.0f) +
                "\" moz=\"" + Float(0.0f) + "\" glv=\"" + Float(1.0f) +
                "\" glc=\"16777215\" tb=\"-1\" t=\"Part " + std::to_string(i) + "\">\r\n";
        // One P element per parameter, valued 10, 11, 12 and so on, as many as the n attribute
        // declares.
        for (int p = 0; p < params; ++p)
            text += "<P>" + Float(10.0f + static_cast<float>(p)) + "</P>\r\n";
        text += "<ToadOp sc=\"0\" c=\"11\" fs=\"" + Float(0.0f) +
                "\" k=\"0\" m=\"0\" s=\"11000\" "
                "sp=\"13\" co=\"0\" mo=\"0\"/>\r\n</Obj>\r\n";
    }
    text += "</KVR>\r\n<Lights sel=\"0\"><L on=\"1\" px=\"" + Float(100.0f) + "\" py=\"" +
            Float(500.0f) + "\" pz=\"" + Float(300.0f) + "\" i=\"" + Float(0.6f) +
            "\" col=\"16777215\"/></Lights>\r\n</View_0>\r\n<Output x=\"640\" y=\"480\"/>\r\n"
            "<Textures>\r\n" +
            TextureElements() + "</Textures>\r\n<Toads/>\r\n</KVXMLFile>\r\n";
    return text;
}

const std::string& ScenePath() {
    // The static initializer runs once per process, so the file is written only on the first call
    // and later calls return the same path.
    static const std::string path = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / "orbelle_bench_scene.kvr";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Binary mode keeps the \r\n line ends unchanged.
        std::ofstream(file, std::ios::binary) << SceneText();
        return file.string();
    }();
    return path;
}

using Clock = std::chrono::steady_clock;

// The best of five runs of xmllint --noout on the file, in milliseconds; 0 when xmllint is
// not installed or fails.
double XmllintBestMs(const std::string& path) {
    if (std::system("command -v xmllint > /dev/null 2>&1") != 0) return 0.0;
    const std::string command = "xmllint --noout '" + path + "'";
    double best = 0.0;
    for (int run = 0; run < 5; ++run) {
        const Clock::time_point start = Clock::now();
        if (std::system(command.c_str()) != 0) return 0.0;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The first run seeds best. A failure on any later run discards the earlier runs and
        // returns 0.
        best = run == 0 ? ms : std::min(best, ms);
    }
    return best;
}

void BM_LoadSceneFile(benchmark::State& state) {
    const std::string& path = ScenePath();
    double bestMs = 0.0;
    bool first = true;
    for (auto _ : state) {
        // Pausing here keeps setup, and the destructors at the closing brace, out of the measured
        // time.
        state.PauseTiming();
        {
            QDocumentBase document;
            QRenderView view(&document);
            view.viewSettings.lights.RemoveAll();
            SceneSettings settings;
            state.ResumeTiming();
            // This clock reading brackets only the load call, so best_ms excludes the pause and
            // resume overhead that the framework's own time includes.
            const Clock::time_point start = Clock::now();
            const std::int16_t result = LoadSceneFile(document, path, &settings);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            state.PauseTiming();
            if (result != SceneLoaded) state.SkipWithError("the scene did not load");
            bestMs = first ? ms : std::min(bestMs, ms);
            first = false;
        }
        state.ResumeTiming();
    }
    state.counters["best_ms"] = bestMs;
    // xmllint runs after the loop, outside the measured iterations. A ratio above 1 means our load
    // took longer than xmllint's parse.
    const double xmllintMs = XmllintBestMs(path);
    if (xmllintMs > 0.0) {
        state.counters["xmllint_ms"] = xmllintMs;
        state.counters["ratio"] = bestMs / xmllintMs;
    }
    state.counters["file_kib"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
}

// Wall-clock time is reported instead of CPU time, and runs continue for at least two seconds.
BENCHMARK(BM_LoadSceneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
