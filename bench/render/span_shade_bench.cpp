// A full shaded render (cast, span shading, no reduction) of fifty untextured spheres,
// ellipsoids, capped cylinders and boxes at 800 x 600, beside two peers: POV-Ray rendering the
// same shapes, placement, camera and light at the same size without anti-aliasing, on one
// thread (as ours runs), with no shadows, lit diffusely by one point light; and the memory
// traffic such a frame cannot avoid, as one memcpy of the bytes of its buffers.
//
// POV-Ray is timed by its own account: the render time its statistics report, without its
// start-up (most of a second), parsing and bounding, which its process time includes.

#include "render/span_shade.h"

#include "peer_ratio.h"
#include "render/q_render.h"
#include "support/fifty_parts_scene.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t Width = fifty_parts::FrameWidth;
constexpr std::int32_t Height = fifty_parts::FrameHeight;
constexpr double Focal = fifty_parts::FrameFocal;
const Vec3 LightInView = fifty_parts::LightInView;
using fifty_parts::SetUpFrame;

// The same scene for POV-Ray. Its y axis points up where ours points down the screen, so
// every point goes over as (x, -y, z).
std::string PovScene(const std::vector<fifty_parts::Shape>& shapes) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "camera { perspective location <0,0,0> direction <0,0,1> right <%.17g,0,0> "
                  "up <0,%.17g,0> }\n"
                  "light_source { <%.17g,%.17g,%.17g> color rgb 1 shadowless }\n"
                  "background { color rgb <0.5,0.5,0.5> }\n",
                  Width / Focal, Height / Focal, LightInView.x, -LightInView.y, LightInView.z);
    std::string pov = line;
    for (const fifty_parts::Shape& s : shapes) {
        const Vec3& z = s.size;
        switch (s.kind) {
            case fifty_parts::Kind::Sphere:
                std::snprintf(line, sizeof line, "sphere { 0, %.17g", z.x);
                break;
            case fifty_parts::Kind::Ellipsoid:
                std::snprintf(line, sizeof line, "sphere { 0, 1 scale <%.17g,%.17g,%.17g>", z.x,
                              z.y, z.z);
                break;
            case fifty_parts::Kind::Cylinder:
                std::snprintf(line, sizeof line, "cylinder { <0,%.17g,0>, <0,%.17g,0>, %.17g", -z.y,
                              z.y, z.x);
                break;
            case fifty_parts::Kind::Box:
                std::snprintf(line, sizeof line, "box { <%.17g,%.17g,%.17g>, <%.17g,%.17g,%.17g>",
                              -z.x, -z.y, -z.z, z.x, z.y, z.z);
                break;
        }
        pov += line;
        // A row-vector matrix <column 0; column 1; column 2; translation> of the y-flipped
        // placement.
        const auto& r = s.rotation.m;
        std::snprintf(line, sizeof line,
                      " matrix <%.17g,%.17g,%.17g, %.17g,%.17g,%.17g, %.17g,%.17g,%.17g, "
                      "%.17g,%.17g,%.17g>\n  pigment { color rgb <%.6f,%.6f,%.6f> } "
                      "finish { ambient 0 diffuse 1 specular 0 } }\n",
                      r[0], -r[3], r[6], r[1], -r[4], r[7], r[2], -r[5], r[8], s.at.x, -s.at.y,
                      s.at.z, ((s.colour >> 16) & 0xFF) / 255.0, ((s.colour >> 8) & 0xFF) / 255.0,
                      (s.colour & 0xFF) / 255.0);
        pov += line;
    }
    return pov;
}

// The render time POV-Ray reports in the "Render Time:" section of its statistics (stderr):
// the sum of its photon, radiosity and trace times, each printed as "(N seconds)" of wall time
// and "with N CPU-seconds total" of processor time.
struct PovRenderTime {
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    bool hasSeconds = false;
    bool hasCpuSeconds = false;
};

// The number at text[at] when the words after it are unit; adds it to sum.
bool AddReportedSeconds(const std::string& text, std::size_t at, const char* unit, double& sum) {
    const char* begin = text.c_str() + at;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || std::strncmp(end, unit, std::strlen(unit)) != 0 || !(value >= 0.0)) {
        return false;
    }
    sum += value;
    return true;
}

// The render time of the statistics, or nullopt when they hold no "Render Time:" section with
// a "Trace Time:" and a time in it. A time printed only in CPU-seconds stands for the wall
// time too (one thread).
std::optional<PovRenderTime> ParsePovRenderTime(const std::string& stats) {
    const std::size_t section = stats.find("Render Time:");
    if (section == std::string::npos || stats.find("Trace Time:", section) == std::string::npos) {
        return std::nullopt;
    }
    PovRenderTime time;
    std::istringstream lines(stats.substr(section));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t open = line.find('(');
        if (open != std::string::npos) {
            time.hasSeconds |= AddReportedSeconds(line, open + 1, " seconds)", time.seconds);
            time.hasCpuSeconds |=
                AddReportedSeconds(line, open + 1, " CPU-seconds)", time.cpuSeconds);
        }
        const std::size_t with = line.find("with ");
        if (with != std::string::npos) {
            time.hasCpuSeconds |=
                AddReportedSeconds(line, with + 5, " CPU-seconds", time.cpuSeconds);
        }
    }
    if (!time.hasSeconds && time.hasCpuSeconds) {
        time.seconds = time.cpuSeconds;
        time.hasSeconds = true;
    }
    if (!time.hasSeconds) return std::nullopt;
    return time;
}

// Runs the shell command and reads back what it writes on stderr (its stdout goes nowhere);
// nullopt when it cannot be started or does not exit with 0.
std::optional<std::string> StderrOfCommand(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1 > /dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return text;
}

std::optional<PovRenderTime> RunPovRay(const std::string& command) {
    const std::optional<std::string> stats = StderrOfCommand(command);
    return stats ? ParsePovRenderTime(*stats) : std::nullopt;
}

// Ours and POV-Ray in turn (RunBesidePeer). The counters peer_ms, ratio and ratio_min are
// against POV-Ray's reported render time (medians, and the fastest runs); peer_cpu_ms is its
// reported processor time and peer_process_ms the time of its whole process.
void BM_ShadedFrame50PartsBesidePovRay(benchmark::State& state) {
    const std::vector<fifty_parts::Shape> shapes = fifty_parts::Shapes();
    std::vector<std::uint32_t> pixels;
    QRender render;
    SetUpFrame(render, pixels, shapes);
    if (!render.BuffersReady()) {
        state.SkipWithError("SetSize failed");
        return;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string stem = "orbelle_pov_" + std::to_string(static_cast<long>(::getpid()));
    const std::filesystem::path scene = folder / (stem + ".pov");
    const std::filesystem::path image = folder / (stem + ".png");
    std::ofstream(scene) << PovScene(shapes);
    const std::string command = "povray -I" + scene.string() + " -O" + image.string() + " +W" +
                                std::to_string(Width) + " +H" + std::to_string(Height) +
                                " -A -D +WT1 +FN";
    const auto removeFiles = [&] {
        std::error_code ignored;
        std::filesystem::remove(scene, ignored);
        std::filesystem::remove(image, ignored);
    };
    if (!RunPovRay(command)) {
        state.SkipWithError(
            "povray is not installed (Debian package povray), failed, or its statistics on "
            "stderr held no \"Render Time:\" section with a trace time");
        removeFiles();
        return;
    }

    std::vector<double> oursSeconds;
    std::vector<PovRenderTime> povTimes;
    bool isEveryRunParsed = true;
    auto frame = [&] {
        benchmark::DoNotOptimize(RenderShadedFrame(render));
        benchmark::ClobberMemory();
    };
    RunBesidePeer(
        state, [&] { oursSeconds.push_back(PeerRatioSeconds(frame)); },
        [&] {
            const std::optional<PovRenderTime> time = RunPovRay(command);
            if (time) {
                povTimes.push_back(*time);
            } else {
                isEveryRunParsed = false;
            }
        });
    removeFiles();
    if (!isEveryRunParsed || povTimes.empty() || oursSeconds.empty()) {
        state.SkipWithError("a povray run failed or printed no render time");
        return;
    }
    std::vector<double> povSeconds;
    std::vector<double> povCpuSeconds;
    for (const PovRenderTime& time : povTimes) {
        povSeconds.push_back(time.seconds);
        if (time.hasCpuSeconds) povCpuSeconds.push_back(time.cpuSeconds);
    }
    const double povMedian = PeerRatioMedian(povSeconds);
    const double povMin = *std::min_element(povSeconds.begin(), povSeconds.end());
    state.counters["peer_process_ms"] = state.counters["peer_ms"];
    state.counters["peer_ms"] = 1e3 * povMedian;
    if (!povCpuSeconds.empty())
        state.counters["peer_cpu_ms"] = 1e3 * PeerRatioMedian(povCpuSeconds);
    state.counters["ratio"] = PeerRatioMedian(oursSeconds) / povMedian;
    state.counters["ratio_min"] =
        *std::min_element(oursSeconds.begin(), oursSeconds.end()) / povMin;
    state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(BM_ShadedFrame50PartsBesidePovRay)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// The floor of a frame's memory traffic. The frame at level 0 touches two frame-sized
// buffers: the cast writes every cell of sample buffer 0, border included (it clears them,
// then writes the nearest hit), and span shading reads the cells back and writes every word
// of the target; the reduced frames stay untouched at level 0, and the parts, tables and
// regions are a few kilobytes. The floor is a memcpy of as many bytes as those two buffers
// hold, between buffers of its own, so that each byte is read once and written once.
//
// The floor is measured the same way in every run, so that the ratio is a stable figure: warm
// (its buffers copied FloorWarmCopies times first, untimed), then FloorCopies copies in a row,
// each timed, their median. A copy alternated with frames instead meets whatever the frame
// left in the caches, and read 0.29 to 0.47 ms from run to run for the same bytes. The floor
// is measured before the frames and again after them, and the median is taken over both
// blocks. The frame is the median of its iterations, as the other frame benchmarks give it.
// The counters: ours_ms and peer_ms (the floor) are medians, ratio is ours_ms / peer_ms and
// ratio_min the fastest frame over the fastest copy; floor_MB and floor_GBps give the bytes
// and the copy's bandwidth.
constexpr std::int32_t FloorWarmCopies = 5;
constexpr std::int32_t FloorCopies = 25;

void TimeFloorCopies(std::vector<std::byte>& to, const std::vector<std::byte>& from,
                     std::vector<double>& seconds) {
    const auto copy = [&] {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    };
    for (std::int32_t k = 0; k < FloorWarmCopies; ++k) copy();
    for (std::int32_t k = 0; k < FloorCopies; ++k) seconds.push_back(PeerRatioSeconds(copy));
}

void BM_ShadedFrame50PartsBesideMemcpy(benchmark::State& state) {
    std::vector<std::uint32_t> pixels;
    QRender render;
    SetUpFrame(render, pixels, fifty_parts::Shapes());
    if (!render.BuffersReady()) {
        state.SkipWithError("SetSize failed");
        return;
    }
    const std::size_t cellBytes = render.PlaneCells() *
                                  static_cast<std::size_t>(render.SamplesPerPixel()) *
                                  sizeof(SampleCell);
    const std::size_t frameBytes = static_cast<std::size_t>(Height) *
                                   static_cast<std::size_t>(render.TargetStride()) *
                                   sizeof(std::uint32_t);
    const std::size_t bytes = cellBytes + frameBytes;
    std::vector<std::byte> from(bytes, std::byte{0x5A});
    std::vector<std::byte> to(bytes, std::byte{0});
    std::vector<double> floorSeconds;
    TimeFloorCopies(to, from, floorSeconds);
    RenderShadedFrame(render);
    std::vector<double> frameSeconds;
    const auto frame = [&] {
        benchmark::DoNotOptimize(RenderShadedFrame(render));
        benchmark::ClobberMemory();
    };
    for (auto _ : state) {
        const double seconds = PeerRatioSeconds(frame);
        frameSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    TimeFloorCopies(to, from, floorSeconds);
    const double frameMedian = PeerRatioMedian(frameSeconds);
    const double floorMedian = PeerRatioMedian(floorSeconds);
    state.counters["ours_ms"] = 1e3 * frameMedian;
    state.counters["peer_ms"] = 1e3 * floorMedian;
    state.counters["ratio"] = frameMedian / floorMedian;
    state.counters["ratio_min"] = *std::min_element(frameSeconds.begin(), frameSeconds.end()) /
                                  *std::min_element(floorSeconds.begin(), floorSeconds.end());
    state.counters["floor_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["floor_GBps"] = static_cast<double>(bytes) / floorMedian / 1e9;
    state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(BM_ShadedFrame50PartsBesideMemcpy)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

// The whole shaded render on its own (warm caches), and the shading alone over the cells of
// one cast.
// Renders the frame once, then for every iteration of state again, or with isShadeOnly only
// its span shading.
void RunShading(benchmark::State& state, QRender& render, bool isShadeOnly) {
    if (!render.BuffersReady()) {
        state.SkipWithError("SetSize failed");
        return;
    }
    RenderShadedFrame(render);
    for (auto _ : state) {
        if (isShadeOnly) {
            ShadeObjectSpans(render, render.regions.changeRegion);
        } else {
            benchmark::DoNotOptimize(RenderShadedFrame(render));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Width * Height);
}

void BM_ShadedFrame50Parts(benchmark::State& state) {
    std::vector<std::uint32_t> pixels;
    QRender render;
    SetUpFrame(render, pixels, fifty_parts::Shapes());
    RunShading(state, render, state.range(0) != 0);
}
BENCHMARK(BM_ShadedFrame50Parts)
    ->ArgName("shadeOnly")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Span shading alone over one cast of the fifty parts made shiny (highlight size 0.05 to 0.11,
// strength 0.8), with broad highlights, and with those, the depth cue and a sky gradient.
void BM_ShadeSpans50PartsShiny(benchmark::State& state) {
    std::vector<std::uint32_t> pixels;
    QRender render;
    SetUpFrame(render, pixels, fifty_parts::Shapes());
    fifty_parts::MakeShiny(render, state.range(0) != 0);
    RunShading(state, render, true);
}
BENCHMARK(BM_ShadeSpans50PartsShiny)
    ->ArgName("fogAndSky")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
