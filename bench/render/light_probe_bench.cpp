// The light probe over a row of light-map cells: a cell at a time (LightProbeRay into an
// empty hit, as the cast did) beside a run at a time (LightProbeRun), for a ball (one
// surface) and a capped tube (a tube and two planes), the rays sweeping across the part.

#include "render/light_probe.h"

#include "core/quadric.h"
#include "core/vec3.h"
#include "render/ray_probe.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t RowCells = 1024;

// Seen from the light at the origin looking along +z: a ball of radius 2 ten units away, or a
// tube of radius 2 along y ten units away between the planes y = 1 and y = 3.
std::vector<Matrix4W> PartOf(std::int64_t kind) {
    std::vector<Matrix4W> surfaces;
    Matrix4W round;
    round.m[0] = 96.0;  // x^2 (+ y^2) + (z - 10)^2 - 4
    round.m[3] = -10.0;
    round.m[5] = 1.0;
    round.m[10] = kind == 0 ? 1.0 : 0.0;
    round.m[15] = 1.0;
    surfaces.push_back(round);
    if (kind == 0) return surfaces;
    Matrix4W below, above;  // y - 3 <= 0 and 1 - y <= 0
    below.m[0] = -3.0;
    below.m[2] = 0.5;
    above.m[0] = 1.0;
    above.m[2] = -0.5;
    for (Matrix4W* plane : {&below, &above}) {
        plane->m[15] = std::bit_cast<double>(QuadricPlaneMarkerBits);
        surfaces.push_back(*plane);
    }
    return surfaces;
}

std::vector<double> RowUs() {
    std::vector<double> us(RowCells);
    for (std::size_t i = 0; i < RowCells; ++i) us[i] = -0.25 + 0.5 * (i + 0.5) / RowCells;
    return us;
}

void BM_LightProbeCells(benchmark::State& state) {
    const std::vector<Matrix4W> surfaces = PartOf(state.range(0));
    const std::vector<double> us = RowUs();
    std::vector<LightProbeHit> hits(RowCells);
    for (auto _ : state) {
        for (std::size_t i = 0; i < RowCells; ++i) {
            hits[i] = LightProbeHit{};
            LightProbeRay(surfaces, 0, us[i], 0.2, hits[i], nullptr, 0, Vec3{});
        }
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(RowCells));
}
BENCHMARK(BM_LightProbeCells)->ArgName("tube")->Arg(0)->Arg(1);

void BM_LightProbeRun(benchmark::State& state) {
    const std::vector<Matrix4W> surfaces = PartOf(state.range(0));
    const std::vector<double> us = RowUs();
    std::vector<LightProbeHit> hits(RowCells);
    for (auto _ : state) {
        for (std::size_t i = 0; i < RowCells; i += 64) {
            LightProbeRun(surfaces, 0, us.data() + i, 64, 0.2, hits.data() + i,
                          LightProbeLanes::Widest, Vec3{});
        }
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(RowCells));
}
BENCHMARK(BM_LightProbeRun)->ArgName("tube")->Arg(0)->Arg(1);

}  // namespace
