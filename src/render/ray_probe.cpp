#include "render/ray_probe.h"

#include "core/quadric.h"

#include <bit>
#include <cmath>

namespace {

// Left uninitialised: a probe's list is written before it is read, and zeroing its 64 slots
// would cost more than the probe itself.
struct Crossing {
    double t;
    std::int32_t surface;
};

constexpr std::size_t ProbeMaxCrossings = 64;

void Insert(Crossing* list, std::size_t& count, double t, std::int32_t surface) {
    std::size_t i = count++;
    while (i > 0 && list[i - 1].t > t) {
        list[i] = list[i - 1];
        --i;
    }
    list[i] = Crossing{t, surface};
}

// ProbeRay for a part of planes alone (a box), without the sorted list. Each plane is crossed
// once at most, so after the first k crossings of the sorted walk the outside bits are those at
// the eye changed by k distinct planes: they are all clear only when those k planes are exactly
// the planes the eye lies outside. The walk therefore enters the part where it has crossed every
// such plane (the last of their crossings in its order: by t, and by surface among equal t, the
// order Insert keeps) before any other plane's crossing, and nowhere when one of them is not
// crossed ahead, when there is none, or when another plane's crossing comes first.
// The planes are told from other surfaces as they are walked: at the first surface that is not a
// plane it gives up (PlanesProbe::NotPlanes) for the general walk, unless a plane the eye lies
// outside is not crossed ahead before it, which leaves that plane's outside bit set for the whole
// general walk too: a miss in both.
enum class PlanesProbe { Miss, Hit, NotPlanes };

PlanesProbe ProbePlanes(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u, double v,
                        const SurfaceGroups& groups, RayHit& nearest) {
    const std::size_t surfaceCount = surfaces.size() < 32 ? surfaces.size() : 32;
    bool hasEntry = false;
    double entry = 0.0;
    std::size_t entrySurface = 0;
    bool hasExit = false;
    double exit = 0.0;
    std::size_t exitSurface = 0;
    for (std::size_t s = 0; s < surfaceCount; ++s) {
        if (!IsPlaneForm(surfaces[s])) return PlanesProbe::NotPlanes;
        const auto& e = surfaces[s].m;
        const double b = e[1] * u + e[2] * v + e[3];
        // The crossing t = -e0 / 2b lies ahead (t > 0) only where b has the sign opposite to
        // e0's (e0 zero gives t zero): the division is made only for the planes where it may.
        if (e[0] >= 0.0) {
            if (!(b < 0.0)) return PlanesProbe::Miss;
            const double t = -0.5 * e[0] / b;
            if (!(t > 0.0)) return PlanesProbe::Miss;
            // The later of equal crossings is the later surface.
            if (!hasEntry || !(t < entry)) {
                hasEntry = true;
                entry = t;
                entrySurface = s;
            }
        } else if (b > 0.0) {
            const double t = -0.5 * e[0] / b;
            if (t > 0.0 && (!hasExit || t < exit)) {
                hasExit = true;
                exit = t;
                exitSurface = s;
            }
        }
    }
    if (!hasEntry) return PlanesProbe::Miss;
    if (hasExit && (exit < entry || (exit == entry && exitSurface < entrySurface))) {
        return PlanesProbe::Miss;
    }
    const std::uint32_t id =
        static_cast<std::uint32_t>(partIndex + 1) * 32u + static_cast<std::uint32_t>(entrySurface);
    KeepProbeHit(entry, id, groups, nearest);
    return PlanesProbe::Hit;
}

// The general walk of ProbeRayCrossings over the sorted crossings, apart so that the planes'
// probe, which answers for most parts, does not make its frame.
[[gnu::noinline]] bool WalkRayCrossings(std::span<const Matrix4W> surfaces, PartIndex partIndex,
                                        double u, double v, const SurfaceGroups& groups,
                                        RayHit& nearest) {
    Crossing crossings[ProbeMaxCrossings];
    std::size_t count = 0;
    std::uint32_t outside = 0;
    const std::size_t surfaceCount = surfaces.size() < 32 ? surfaces.size() : 32;
    for (std::size_t s = 0; s < surfaceCount; ++s) {
        const auto& e = surfaces[s].m;
        const auto surface = static_cast<std::int32_t>(s);
        if (e[0] >= 0.0) outside |= 1u << s;
        const double b = e[1] * u + e[2] * v + e[3];
        if (IsPlaneForm(surfaces[s])) {
            if (b == 0.0) continue;
            const double t = -0.5 * e[0] / b;
            if (t > 0.0) Insert(crossings, count, t, surface);
            continue;
        }
        const double a = e[5] * u * u + 2.0 * e[6] * u * v + 2.0 * e[7] * u + e[10] * v * v +
                         2.0 * e[11] * v + e[15];
        const QuadricCrossings roots = QuadricCrossings::Of(a, b, e[0]);
        if (!roots.hasAny) continue;
        if (roots.first > 0.0) Insert(crossings, count, roots.first, surface);
        if (roots.hasSecond && roots.second > 0.0) Insert(crossings, count, roots.second, surface);
    }
    for (std::size_t i = 0; i < count; ++i) {
        outside ^= 1u << crossings[i].surface;
        if (outside != 0) continue;
        const std::uint32_t id = static_cast<std::uint32_t>(partIndex + 1) * 32u +
                                 static_cast<std::uint32_t>(crossings[i].surface);
        KeepProbeHit(crossings[i].t, id, groups, nearest);
        return true;
    }
    return false;
}

}  // namespace

bool ProbeRayCrossings(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u, double v,
                       const SurfaceGroups& groups, RayHit& nearest) {
    const PlanesProbe planes = ProbePlanes(surfaces, partIndex, u, v, groups, nearest);
    if (planes != PlanesProbe::NotPlanes) return planes == PlanesProbe::Hit;
    return WalkRayCrossings(surfaces, partIndex, u, v, groups, nearest);
}
