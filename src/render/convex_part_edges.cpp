#include "render/convex_part_edges.h"

#include "core/quadric.h"
#include "render/edge_lines_internal.h"
#include "render/q_render.h"
#include "render/ray_probe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A part of more faces takes the pairs' general path.
constexpr std::size_t MaxConvexFaces = 12;

// Whether two planes' normals lie within about 1e-6 radians of one line.
bool AreParallel(const Matrix4W& p, const Matrix4W& q) {
    const auto& a = p.m;
    const auto& b = q.m;
    const double cx = a[2] * b[3] - a[3] * b[2];
    const double cy = a[3] * b[1] - a[1] * b[3];
    const double cz = a[1] * b[2] - a[2] * b[1];
    const double pp = a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
    const double qq = b[1] * b[1] + b[2] * b[2] + b[3] * b[3];
    return cx * cx + cy * cy + cz * cz <= 1e-12 * pp * qq;
}

// Sets the edge's silhouette terms when one of its faces p and q turns towards the eye (its
// constant above zero) and the other away (below). With b = e1 u + e2 v + e3 of each face along
// the ray (u, v, 1), a probe crosses a face at t = -e0 / 2b. Where the front face lies ahead
// (b_f below zero), it is crossed after the back face is left exactly where
// h = e0_f b_b - e0_b b_f is above zero, and there the back face lies ahead too; where the
// front face does not lie ahead, the ray misses the part anyway. h is linear in (u, v), zero on
// the edge's line.
void SetSilhouetteTerms(const Matrix4W& p, const Matrix4W& q, ConvexPartEdge& edge) {
    const bool isFrontFirst = p.m[0] > 0.0 && q.m[0] < 0.0;
    if (!isFrontFirst && !(q.m[0] > 0.0 && p.m[0] < 0.0)) return;
    const auto& f = (isFrontFirst ? p : q).m;
    const auto& b = (isFrontFirst ? q : p).m;
    for (std::size_t k = 0; k < 3; ++k) {
        edge.past[k] = f[0] * b[k + 1] - b[0] * f[k + 1];
        edge.pastSize[k] = std::fabs(f[0] * b[k + 1]) + std::fabs(b[0] * f[k + 1]);
    }
    edge.isSilhouette = true;
}

// Appends part's seen edges to edges; false when it is not a part of planes alone, each with an
// inverse depth and in no surface group. Along each face pair's line, the point at s is
// foot + s u; its inverse depth w on the first face and each other face's value there times w
// are linear in s, so the stretch before the eye (w > 0) within every other face is an interval.
bool FindConvexEdges(const QRender& render, PartIndex part, std::vector<ConvexPartEdge>& edges) {
    const auto faces = render.content.parts.Surfaces(part);
    if (faces.size() < 2 || faces.size() > MaxConvexFaces) return false;
    const SurfaceGroups groups = GroupsOf(render);
    std::array<std::array<double, 3>, MaxConvexFaces> centres{};
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto& e = faces[f].m;
        if (!IsPlaneForm(faces[f]) || e[0] == 0.0 ||
            groups.Of(PixelIdOf(part, static_cast<std::int32_t>(f))) != 0) {
            return false;
        }
        const double k = 2.0 / e[0];
        centres[f] = {e[1] * k, e[2] * k, e[3] * k};
    }
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        for (std::size_t j = i + 1; j < faces.size(); ++j) {
            // Two faces turned away from the eye meet where the part hides them; parallel faces
            // (a box's opposite sides) meet nowhere, though rounding might leave them a stretch.
            if (faces[i].m[0] < 0.0 && faces[j].m[0] < 0.0) continue;
            if (AreParallel(faces[i], faces[j])) continue;
            const auto& ci = centres[i];
            const auto& cj = centres[j];
            const double lx = ci[0] - cj[0], ly = ci[1] - cj[1], lz = ci[2] - cj[2];
            const double length = std::hypot(lx, ly);
            if (!(length > 0.0)) continue;
            ConvexPartEdge edge;
            edge.nx = lx / length;
            edge.ny = ly / length;
            edge.offset = lz / length;
            const double footX = -edge.offset * edge.nx, footY = -edge.offset * edge.ny;
            const double ux = -edge.ny, uy = edge.nx;
            double low = -infinity, high = infinity;
            // Keeps the s where alpha + beta s <= 0.
            const auto keep = [&](double alpha, double beta) {
                if (beta > 0.0) {
                    high = std::min(high, -alpha / beta);
                } else if (beta < 0.0) {
                    low = std::max(low, -alpha / beta);
                } else if (alpha > 0.0) {
                    low = infinity;
                }
            };
            const double w0 = -(ci[0] * footX + ci[1] * footY + ci[2]);
            const double w1 = -(ci[0] * ux + ci[1] * uy);
            keep(-w0, -w1);
            for (std::size_t k = 0; k < faces.size(); ++k) {
                if (k == i || k == j) continue;
                const auto& e = faces[k].m;
                keep(e[0] * w0 + 2.0 * (e[1] * footX + e[2] * footY + e[3]),
                     e[0] * w1 + 2.0 * (e[1] * ux + e[2] * uy));
            }
            if (!(low < high)) continue;
            edge.low = low;
            edge.high = high;
            SetSilhouetteTerms(faces[i], faces[j], edge);
            edge.centre = ci;
            edge.surfaceA = PixelIdOf(part, static_cast<std::int32_t>(i));
            edge.surfaceB = PixelIdOf(part, static_cast<std::int32_t>(j));
            edges.push_back(edge);
        }
    }
    return true;
}

}  // namespace

namespace {

// Whether another of parts (than part) covers the point at depth along (X, Y, 1): its probe
// there meets it nearer, as the visibility test of the pairs' lines has it.
bool IsCoveredByOthers(const QRender& render, std::span<const PartIndex> parts, PartIndex part,
                       double X, double Y, double depth) {
    const SurfaceGroups groups = GroupsOf(render);
    for (const PartIndex other : parts) {
        if (other == part) continue;
        RayHit hit;
        if (!ProbeRay(render.content.parts.Surfaces(other), other, X, Y, groups, hit)) continue;
        // The part's faces are in no group: a hit in a group is looked at by depth.
        if (hit.depth < depth * (1.0 - 1e-9)) return true;
    }
    return false;
}

// The view depths the ellipsoid q <= 0 spans (q = c + 2 l . p + p D p, D positive definite):
// about its centre m = -D^-1 l by sqrt(k (D^-1)_zz), k = l D^-1 l - c. False for another form.
bool EllipsoidDepths(const Matrix4W& q, double& nearZ, double& farZ) {
    const auto& e = q.m;
    const double xx = e[5], xy = e[6], xz = e[7], yy = e[10], yz = e[11], zz = e[15];
    // The cofactors of D, symmetric.
    const double cxx = yy * zz - yz * yz, cxy = xz * yz - xy * zz, cxz = xy * yz - xz * yy;
    const double cyy = xx * zz - xz * xz, cyz = xy * xz - xx * yz, czz = xx * yy - xy * xy;
    const double det = xx * cxx + xy * cxy + xz * cxz;
    if (IsPlaneForm(q) || !(xx > 0.0 && czz > 0.0 && det > 0.0)) return false;
    const double lx = e[1], ly = e[2], lz = e[3];
    const double mz = -(cxz * lx + cyz * ly + czz * lz) / det;
    const double lDl =
        (lx * (cxx * lx + cxy * ly + cxz * lz) + ly * (cxy * lx + cyy * ly + cyz * lz) +
         lz * (cxz * lx + cyz * ly + czz * lz)) /
        det;
    const double k = lDl - e[0];
    if (!(k > 0.0)) return false;
    const double half = std::sqrt(k * czz / det);
    nearZ = mz - half;
    farZ = mz + half;
    return true;
}

// Whether part's faces and bound are those entry's edges were found from, to the bit, and its
// faces are still in no surface group.
bool IsSameConvexPart(const QRender& render, const ConvexEdgeMemo::PartEdges& entry,
                      PartIndex part) {
    const auto faces = render.content.parts.Surfaces(part);
    if (faces.size() != entry.faces.size() ||
        std::memcmp(faces.data(), entry.faces.data(), faces.size_bytes()) != 0 ||
        std::memcmp(&render.content.parts.Part(part).bound, &entry.bound, sizeof(Matrix4W)) != 0) {
        return false;
    }
    const SurfaceGroups groups = GroupsOf(render);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (groups.Of(PixelIdOf(part, static_cast<std::int32_t>(f))) != 0) return false;
    }
    return true;
}

// Works out entry at the part's first use in the pass, or keeps it from an earlier pass where
// it is a part of planes alone whose faces and bound are the same. Out of line: once a part a
// pass, its frame and spills would otherwise weigh on every pixel's call.
[[gnu::noinline]] void MakePartEntry(const QRender& render, ConvexEdgeMemo& memo,
                                     ConvexEdgeMemo::PartEdges& entry, std::uint64_t pass,
                                     PartIndex part) {
    const bool isCurrent = entry.generation == memo.generation;
    if (!(pass != 0 && isCurrent && entry.isConvex && IsSameConvexPart(render, entry, part))) {
        if (isCurrent) memo.leftBehind += entry.count;
        entry.generation = memo.generation;
        entry.first = memo.edges.size();
        entry.isConvex = FindConvexEdges(render, part, memo.edges);
        entry.count = memo.edges.size() - entry.first;
        const Matrix4W& bound = render.content.parts.Part(part).bound;
        entry.hasDepths = EllipsoidDepths(bound, entry.nearZ, entry.farZ);
        if (entry.isConvex) {
            const auto faces = render.content.parts.Surfaces(part);
            entry.faces.assign(faces.begin(), faces.end());
            entry.bound = bound;
        } else {
            entry.faces.clear();
        }
    }
    entry.pass = pass;
}

// The part's entry in the memo, worked out at its first use in the pass, or kept from an
// earlier pass where it is a part of planes alone whose faces and bound are the same.
[[gnu::always_inline]] inline ConvexEdgeMemo::PartEdges& PartEntry(const QRender& render,
                                                                   EdgeScratch& scratch,
                                                                   PartIndex part) {
    ConvexEdgeMemo& memo = scratch.convexEdges;
    const std::uint64_t pass = scratch.pass.viewTermsPass;
    if (pass == 0 || memo.pass != pass) {
        memo.nearMasks.clear();
        if (pass == 0 || memo.leftBehind > memo.edges.size() / 2) {
            memo.edges.clear();
            memo.leftBehind = 0;
            ++memo.generation;
        }
        memo.pass = pass;
    }
    const auto at = static_cast<std::size_t>(part);
    if (at >= memo.parts.size()) {
        memo.parts.resize(std::max(at + 1, static_cast<std::size_t>(render.content.parts.Count())));
    }
    ConvexEdgeMemo::PartEdges& entry = memo.parts[at];
    if (pass == 0 || entry.pass != pass) MakePartEntry(render, memo, entry, pass, part);
    return entry;
}

}  // namespace

namespace {

// The most edges a part's near masks hold; a part of more is tested edge by edge.
constexpr std::size_t MaxNearMaskEdges = 64;
// The longest stretch, across x or y in pixels, of a part with near masks, and the farthest
// a masked pixel lies from the level's corner.
constexpr double MaxNearMaskPixels = 1024.0;
constexpr double MaxNearMaskCoordinate = 1 << 28;

// The floor of v, within MaxNearMaskCoordinate of zero (std::floor is a call or a long sequence
// without SSE4.1).
std::int32_t FloorOf(double v) {
    const auto t = static_cast<std::int32_t>(v);
    return static_cast<double>(t) > v ? t - 1 : t;
}

// Makes entry's near masks for the pass: for each edge, the pixel rows whose centres lie within
// the filter radius (and a margin far above the rounding of the edges' tests) of its stretch in
// y, and the columns whose centres lie within it in x. A part with an edge of a stretch longer than
// MaxNearMaskPixels (or unbounded) is left without masks: its edges are all tested.
[[gnu::noinline]] void MakeNearMasks(const RenderLevel& level, ConvexEdgeMemo& memo,
                                     ConvexEdgeMemo::PartEdges& entry) {
    // The centre of pixel (column, row) lies at (column, row) in pixels from the level's
    // corner, less a half.
    const double reach = EdgeFilterRadius + 0.01;
    struct Span {
        std::int32_t first = 0, last = -1;
    };
    bool isBounded = true;
    const auto spanOf = [&](double a, double b, double centre) {
        const double low = std::min(a, b) * level.focal + centre - 0.5 - reach;
        const double high = std::max(a, b) * level.focal + centre - 0.5 + reach;
        // Also false where an end is not a number (an unbounded stretch along an axis).
        if (!(high - low <= MaxNearMaskPixels && std::fabs(low) < MaxNearMaskCoordinate &&
              std::fabs(high) < MaxNearMaskCoordinate)) {
            isBounded = false;
            return Span{};
        }
        return Span{-FloorOf(-low), FloorOf(high)};
    };
    std::array<std::array<Span, 2>, MaxNearMaskEdges> spans;
    Span rows{0, -1}, columns{0, -1};
    for (std::size_t k = 0; k < entry.count && isBounded; ++k) {
        const ConvexPartEdge& edge = memo.edges[entry.first + k];
        const double footX = -edge.offset * edge.nx, footY = -edge.offset * edge.ny;
        spans[k] = {spanOf(footY + edge.low * edge.nx, footY + edge.high * edge.nx, level.centreY),
                    spanOf(footX - edge.low * edge.ny, footX - edge.high * edge.ny, level.centreX)};
        rows = k == 0 ? spans[k][0]
                      : Span{std::min(rows.first, spans[k][0].first),
                             std::max(rows.last, spans[k][0].last)};
        columns = k == 0 ? spans[k][1]
                         : Span{std::min(columns.first, spans[k][1].first),
                                std::max(columns.last, spans[k][1].last)};
    }
    entry.masksPass = memo.pass;
    entry.hasMasks = false;
    if (!isBounded) return;
    const auto countOf = [](Span s) {
        return s.first <= s.last ? static_cast<std::uint32_t>(s.last - s.first) + 1 : 0u;
    };
    const std::size_t firstMask = memo.nearMasks.size();
    const std::uint32_t rowCount = countOf(rows), columnCount = countOf(columns);
    memo.nearMasks.resize(firstMask + rowCount + columnCount, 0);
    std::uint64_t* const rowMasks = memo.nearMasks.data() + firstMask;
    std::uint64_t* const columnMasks = rowMasks + rowCount;
    for (std::size_t k = 0; k < entry.count; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        for (std::int32_t row = spans[k][0].first; row <= spans[k][0].last; ++row) {
            rowMasks[row - rows.first] |= bit;
        }
        for (std::int32_t column = spans[k][1].first; column <= spans[k][1].last; ++column) {
            columnMasks[column - columns.first] |= bit;
        }
    }
    entry.hasMasks = true;
    entry.firstMask = firstMask;
    entry.firstRow = rows.first;
    entry.firstColumn = columns.first;
    entry.rowCount = rowCount;
    entry.columnCount = columnCount;
}

}  // namespace

bool PartsLieApartInDepth(const QRender& render, EdgeScratch& scratch,
                          std::span<const PartIndex> parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The depths held in locals: a later part's entry may move the entries.
        const ConvexEdgeMemo::PartEdges& a = PartEntry(render, scratch, parts[i]);
        if (!a.hasDepths) return false;
        const double nearZ = a.nearZ, farZ = a.farZ;
        for (std::size_t j = 0; j < i; ++j) {
            const ConvexEdgeMemo::PartEdges& b =
                scratch.convexEdges.parts[static_cast<std::size_t>(parts[j])];
            if (!(farZ < b.nearZ * (1.0 - DepthApartShare) ||
                  b.farZ < nearZ * (1.0 - DepthApartShare))) {
                return false;
            }
        }
    }
    return true;
}

bool AddConvexPartEdges(const QRender& render, EdgeScratch& scratch, PartIndex part, double x,
                        double y, std::span<const PartIndex> others) {
    ConvexEdgeMemo::PartEdges& entry = PartEntry(render, scratch, part);
    ConvexEdgeMemo& memo = scratch.convexEdges;
    const std::uint64_t pass = scratch.pass.viewTermsPass;
    if (!entry.isConvex) return false;
    PixelSilhouettes& silhouettes = scratch.silhouettes;
    silhouettes.pass = pass;
    silhouettes.part = part;
    silhouettes.x = x;
    silhouettes.y = y;
    silhouettes.count = 0;
    const RenderLevel& level = render.Level();
    const double focal = level.focal;
    const double r = EdgeFilterRadius;
    const auto take = [&](std::size_t k) {
        const ConvexPartEdge& edge = memo.edges[k];
        // The line a x + b y = d in pixels about the pixel centre.
        const double d = -focal * (edge.nx * x + edge.ny * y + edge.offset);
        if (!(std::fabs(d) < r)) return;
        // The stretch's point nearest the pixel centre, within the filter radius of it.
        const double s = -edge.ny * x + edge.nx * y;
        const double nearest = std::clamp(s, edge.low, edge.high);
        const double along = focal * (s - nearest);
        if (!(along * along + d * d < r * r)) return;
        const double X = -edge.offset * edge.nx - nearest * edge.ny;
        const double Y = -edge.offset * edge.ny + nearest * edge.nx;
        const double w = -(edge.centre[0] * X + edge.centre[1] * Y + edge.centre[2]);
        if (others.size() > 1 && IsCoveredByOthers(render, others, part, X, Y, 1.0 / w)) return;
        // Filled in place: a line made aside and copied in is read back through stores of
        // other widths, which stalls.
        EdgeLine& line = scratch.lines.emplace_back();
        line.depth = 1.0 / w;
        line.distance = std::fabs(d);
        line.a = edge.nx;
        line.b = edge.ny;
        line.d = d;
        line.kind = EdgeKindSurface;
        line.surfaceA = edge.surfaceA;
        line.surfaceB = edge.surfaceB;
        if (edge.isSilhouette && silhouettes.count < silhouettes.edges.size()) {
            silhouettes.edges[silhouettes.count++] = k;
        }
    };
    // Within a pass, at a pixel centre, only the edges whose stretch comes near the pixel's row
    // in y and its column in x are tested: the others' nearest points lie farther than the
    // filter radius from the centre. Another point has its edges all tested.
    if (pass != 0 && entry.count <= MaxNearMaskEdges && entry.masksPass != pass) {
        MakeNearMasks(level, memo, entry);
    }
    const double pixelY = y * focal + level.centreY - 0.5;
    const double pixelX = x * focal + level.centreX - 0.5;
    const bool isInRange =
        std::fabs(pixelY) < MaxNearMaskCoordinate && std::fabs(pixelX) < MaxNearMaskCoordinate;
    const std::int32_t rowAt = isInRange ? FloorOf(pixelY + 0.5) : 0;
    const std::int32_t columnAt = isInRange ? FloorOf(pixelX + 0.5) : 0;
    if (pass == 0 || entry.count > MaxNearMaskEdges || !entry.hasMasks || !isInRange ||
        !(std::fabs(pixelY - rowAt) < 1e-6 && std::fabs(pixelX - columnAt) < 1e-6)) {
        for (std::size_t k = entry.first; k < entry.first + entry.count; ++k) take(k);
        return true;
    }
    const std::int64_t row = std::int64_t{rowAt} - entry.firstRow;
    const std::int64_t column = std::int64_t{columnAt} - entry.firstColumn;
    if (row < 0 || row >= std::int64_t{entry.rowCount} || column < 0 ||
        column >= std::int64_t{entry.columnCount}) {
        return true;
    }
    const std::uint64_t* const masks = memo.nearMasks.data() + entry.firstMask;
    for (std::uint64_t near = masks[row] & masks[entry.rowCount + column]; near != 0;
         near &= near - 1) {
        take(entry.first + static_cast<std::size_t>(std::countr_zero(near)));
    }
    return true;
}

bool MissesPastSilhouette(const EdgeScratch& scratch, const PixelSilhouettes& silhouettes, double u,
                          double v) {
    // The margin lies far above the rounding of h here and of any probe's crossings.
    for (std::size_t k = 0; k < silhouettes.count; ++k) {
        const ConvexPartEdge& edge = scratch.convexEdges.edges[silhouettes.edges[k]];
        const double h = edge.past[0] * u + edge.past[1] * v + edge.past[2];
        if (!(h > 0.0)) continue;
        const double size =
            edge.pastSize[0] * std::fabs(u) + edge.pastSize[1] * std::fabs(v) + edge.pastSize[2];
        if (h > 1e-9 * size) return true;
    }
    return false;
}
