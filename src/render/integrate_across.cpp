#include "core/private_heap.h"
#include "render/convex_part_edges.h"
#include "render/edge_lines_internal.h"
#include "render/q_render.h"
#include "render/ray_probe.h"
#include "render/semicircle_share.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>
#include <vector>

namespace {

// The probes of one footprint: the candidate parts with their surfaces looked up once, and the
// silhouette edges of the pixel's one part when it has them (a point past one misses the part
// unprobed). Probe gives what ProbeParts gives over the same parts.
struct FootprintProbe {
    std::span<const PartIndex> parts;
    std::span<const FootprintPart> looked;
    SurfaceGroups groups;
    const EdgeScratch& scratch;
    const PixelSilhouettes* past = nullptr;

    [[gnu::always_inline]] RayHit Probe(double x, double y) const {
        RayHit hit;
        if (past != nullptr && MissesPastSilhouette(scratch, *past, x, y)) return hit;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const FootprintPart& part = looked[i];
            if (part.isBall) {
                part.ball.Probe(parts[i], x, y, groups, hit);
            } else if (part.isBox) {
                part.box.Probe(parts[i], x, y, groups, hit);
            } else {
                ProbeRayCrossings(part.surfaces, parts[i], x, y, groups, hit);
            }
        }
        return hit;
    }
};

// Strips across the axis u no wider than this (pixels): within one the lines' crossings along
// its length are taken at its middle. At 0.3 a corner's share stays within 0.004 of the disc
// kernel's (about a level), with as few as half the patches (each probed, shadow-tested and
// shaded) that strips of 0.15 make.
constexpr double AcrossStripWidth = 0.3;

// A patch of less of the kernel than this takes no shading of its own (no shadow tests either)
// where a patch beside it in its strip, or else one in the strip before, shows the same surface:
// its weight goes to that patch.
// Only the shading moves, by where on the surface it is taken and by the light a shadow edge
// between the two takes away, on at most a hundredth of the pixel; the surfaces' shares stay.
// Where shadow edges cross close together, these slivers are about a third of the patches.
constexpr double LeastShadedPatch = 1e-2;

// The least width of a strip or patch between two of the lines' crossings (pixels): a
// narrower one is taken with the one before it (DropCloseCuts).
constexpr double LeastCutGap = 1e-2;

// The least sine of the angle between two surface boundary lines that meet at a corner.
constexpr double MinCornerSine = 0.26;

// How far across a corner the band test looks for the surfaces about it (pixels).
constexpr double CornerStep = 0.1;

// Whether the surfaces either side of the point (X, Y) (pixels about the pixel at (x, y)) along
// the unit normal (a, b) differ: a boundary between surfaces passes there.
bool SeparatesSurfaces(const FootprintProbe& probe, double focal, double x, double y, double X,
                       double Y, double a, double b) {
    const RayHit before =
        probe.Probe(x + (X - CornerStep * a) / focal, y + (Y - CornerStep * b) / focal);
    const RayHit after =
        probe.Probe(x + (X + CornerStep * a) / focal, y + (Y + CornerStep * b) / focal);
    return before.id != after.id;
}

// The outline bands of a footprint integrated along two axes: every point within half the
// outline width of a boundary between different surfaces. A point lies in a band when, from it,
// another surface is seen across a surface boundary line within that distance along the line's
// normal (a curved boundary's lines are its tangents, whose normals point at it), or when it
// lies that near a point where two such lines meet at a corner (a band's round end).
struct AcrossBands {
    double half = 0.0;  // half the outline width; 0 without bands
    std::vector<std::array<double, 2>>& corners;

    // The corners: where two surface boundary lines meet within reach of the footprint and the
    // surfaces about the meeting point differ.
    void FindCorners(const FootprintProbe& probe, double focal,
                     std::span<const EdgeLine> boundaries, double x, double y) {
        corners.clear();
        const double reach = EdgeFilterRadius + half;
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const EdgeLine& p = boundaries[i];
            for (std::size_t j = i + 1; j < boundaries.size(); ++j) {
                const EdgeLine& q = boundaries[j];
                const double det = p.a * q.b - p.b * q.a;
                // Nearly parallel lines are tangents of one curve, not a corner's sides.
                if (std::fabs(det) < MinCornerSine) continue;
                const double cx = (p.d * q.b - q.d * p.b) / det;
                const double cy = (p.a * q.d - q.a * p.d) / det;
                if (!(cx * cx + cy * cy < reach * reach)) continue;
                const double k = std::numbers::sqrt2 / 2.0;
                if (SeparatesSurfaces(probe, focal, x, y, cx, cy, k, k) ||
                    SeparatesSurfaces(probe, focal, x, y, cx, cy, k, -k)) {
                    corners.push_back({cx, cy});
                }
            }
        }
    }

    // Sets the signed offsets of the point (X, Y) from each surface boundary line, in line
    // order (offsets holds as many).
    static void SetOffsets(std::span<const EdgeLine> boundaries, double X, double Y,
                           std::span<double> offsets) {
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const EdgeLine& line = boundaries[i];
            offsets[i] = line.a * X + line.b * Y - line.d;
        }
    }

    // Whether the point (X, Y) lies in a band's round end about a corner: no probe needed.
    bool NearsCorner(double X, double Y) const {
        for (const auto& c : corners) {
            const double dx = X - c[0], dy = Y - c[1];
            if (dx * dx + dy * dy < half * half) return true;
        }
        return false;
    }

    // Whether the point (X, Y), which shows surface id and lies at the offsets from the
    // boundaries (SetOffsets), lies in a band along a boundary.
    bool NearsBoundary(const FootprintProbe& probe, double focal,
                       std::span<const EdgeLine> boundaries, std::span<const double> offsets,
                       double x, double y, double X, double Y, std::uint32_t id) const {
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const EdgeLine& line = boundaries[i];
            const double off = offsets[i];
            if (!(std::fabs(off) < half)) continue;
            const double step = off > 0.0 ? -half : half;
            const RayHit across =
                probe.Probe(x + (X + step * line.a) / focal, y + (Y + step * line.b) / focal);
            if (across.id != id) return true;
        }
        return false;
    }

    // Adds to cuts where the bands' edges cross the line t u + m v, given as the offset t along
    // u and the direction v, the positions m within (-limit, limit).
    void AddCuts(std::span<const EdgeLine> boundaries, double t, double ux, double uy, double vx,
                 double vy, double limit, std::vector<double>& cuts) const {
        if (!(half > 0.0)) return;
        const auto add = [&](double m) {
            if (m > -limit && m < limit) cuts.push_back(m);
        };
        for (const EdgeLine& line : boundaries) {
            const double s = line.a * vx + line.b * vy;
            if (std::fabs(s) < 1e-9) continue;
            const double at = (line.d - t * (line.a * ux + line.b * uy)) / s;
            add(at - half / s);
            add(at + half / s);
        }
        AddCornerCuts(t, ux, uy, vx, vy, limit, cuts);
    }

    // AddCuts along a strip's middle line, the boundaries given by their terms (LineTerms).
    void AddStripCuts(std::span<const std::array<double, 3>> terms, double t, double ux, double uy,
                      double vx, double vy, double limit, std::vector<double>& cuts) const {
        if (!(half > 0.0)) return;
        for (const auto& term : terms) {
            const double s = term[2];
            const double at = (term[0] - t * term[1]) / s;
            const double lo = at - half / s, hi = at + half / s;
            if (lo > -limit && lo < limit) cuts.push_back(lo);
            if (hi > -limit && hi < limit) cuts.push_back(hi);
        }
        AddCornerCuts(t, ux, uy, vx, vy, limit, cuts);
    }

    void AddCornerCuts(double t, double ux, double uy, double vx, double vy, double limit,
                       std::vector<double>& cuts) const {
        const auto add = [&](double m) {
            if (m > -limit && m < limit) cuts.push_back(m);
        };
        for (const auto& c : corners) {
            const double along = c[0] * vx + c[1] * vy;
            const double across = t - (c[0] * ux + c[1] * uy);
            const double chord = half * half - across * across;
            if (!(chord > 0.0)) continue;
            add(along - std::sqrt(chord));
            add(along + std::sqrt(chord));
        }
    }

    // The depth of a band at a point: that of the nearest surface boundary line, given the
    // point's offsets from them (SetOffsets).
    static double Depth(std::span<const EdgeLine> boundaries, std::span<const double> offsets) {
        double depth = 1e100, nearest = 1e100;
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const double off = std::fabs(offsets[i]);
            if (off < nearest) {
                nearest = off;
                depth = boundaries[i].depth;
            }
        }
        return depth;
    }
};

// Merges each patch from first on of less weight than LeastShadedPatch into the patch before it
// when that shows the same surface, else into the one after it when that does, else into the
// nearest patch of the same surface in the strip before (the patches from before to first).
void MergeSmallPatches(std::vector<EdgePatch>& patches, std::size_t before, std::size_t first) {
    const std::size_t end = patches.size();
    std::size_t kept = first;
    for (std::size_t i = first; i < end; ++i) {
        const EdgePatch& patch = patches[i];
        if (patch.weight < LeastShadedPatch) {
            if (kept > first && patches[kept - 1].piece.id == patch.piece.id) {
                patches[kept - 1].weight += patch.weight;
                continue;
            }
            if (i + 1 < end && patches[i + 1].piece.id == patch.piece.id) {
                patches[i + 1].weight += patch.weight;
                continue;
            }
            EdgePatch* nearest = nullptr;
            double nearestSquare = 1e300;
            for (std::size_t k = before; k < first; ++k) {
                EdgePatch& other = patches[k];
                const double dx = other.x - patch.x, dy = other.y - patch.y;
                if (other.piece.id == patch.piece.id && dx * dx + dy * dy < nearestSquare) {
                    nearest = &other;
                    nearestSquare = dx * dx + dy * dy;
                }
            }
            if (nearest != nullptr) {
                nearest->weight += patch.weight;
                continue;
            }
        }
        if (kept != i) patches[kept] = patch;
        ++kept;
    }
    patches.resize(kept);
}

// Drops from the sorted cuts each inner one nearer than LeastCutGap to the cut kept before it
// or to the last: a line found twice (by two parts, or by two lights along one edge) or two
// lines crossing there would cut off a strip or a patch of next to no weight, each of whose
// patches is probed (and, unless merged, shaded). The first and last cuts stay. Returns how
// many cuts stay, at the front.
[[gnu::always_inline]] inline std::size_t DropCloseCuts(double* cuts, std::size_t count) {
    const double end = cuts[count - 1];
    std::size_t kept = 1;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        if (cuts[i] - cuts[kept - 1] >= LeastCutGap) cuts[kept++] = cuts[i];
    }
    if (kept > 1 && end - cuts[kept - 1] < LeastCutGap) --kept;
    cuts[kept++] = end;
    return kept;
}

// The most cuts between a strip's chord ends whose shares are worked out in pairs (an even
// number: an odd count's last pair stays within it).
constexpr std::size_t MostPairedShares = 16;

// The most crossings between a strip's chord ends that SortInnerCuts puts in place by rank.
constexpr std::size_t RankedCuts = 8;

// Puts the cuts between the first and the last (of count) in order, equal ones as they came.
// A few are each put at their rank (how many others go before), without a branch to guess
// (which insertion would mispredict about once a strip); more, by insertion.
[[gnu::always_inline]] inline void SortInnerCuts(double* cuts, std::size_t count) {
    if (count < 4) return;
    double* const inner = cuts + 1;
    const std::size_t n = count - 2;
    if (n <= RankedCuts) {
        // Read whole before any is moved (a copy back would be made a block move, slow this short).
        std::array<double, RankedCuts> values;
        std::array<std::size_t, RankedCuts> ranks;
        for (std::size_t i = 0; i < n; ++i) {
            const double c = inner[i];
            std::size_t rank = 0;
            for (std::size_t j = 0; j < i; ++j) rank += static_cast<std::size_t>(inner[j] <= c);
            for (std::size_t j = i + 1; j < n; ++j) rank += static_cast<std::size_t>(inner[j] < c);
            values[i] = c;
            ranks[i] = rank;
        }
        for (std::size_t i = 0; i < n; ++i) inner[ranks[i]] = values[i];
        return;
    }
    for (std::size_t next = 1; next < n; ++next) {
        const double c = inner[next];
        std::size_t at = next;
        for (; at > 0 && inner[at - 1] > c; --at) inner[at] = inner[at - 1];
        inner[at] = c;
    }
}

// IntegrateAcross's own arrays, kept from pixel to pixel and written over: a footprint's
// outline band corners, its candidate parts' surfaces (looked up once for its probes), its
// surface boundaries in line order and a point's offsets from them, the terms of its lines'
// crossings of the strips' middle lines (each line's d and the u and v components of its
// normal, the lines nearly along u left out, two lines to a pair; the boundaries' alone), and
// a strip's cuts. Given room for a pixel of many lines at the first use, so that a drag's step
// that meets a few more lines than any pixel before does not allocate.
struct AcrossArrays {
    std::vector<std::array<double, 2>> corners;
    std::vector<FootprintPart> footprintParts;
    std::vector<EdgeLine> boundaryLines;
    std::vector<double> boundaryOffsets;
    std::vector<std::array<double, 6>> linePairs;
    std::vector<std::array<double, 3>> boundaryTerms;
    std::vector<double> cuts;
};

// This thread's arrays, given their room at the first call. Throws std::bad_alloc.
AcrossArrays& TheAcrossArrays() {
    thread_local AcrossArrays arrays;
    if (arrays.cuts.capacity() == 0) {
        GiveRoom(arrays.corners, arrays.footprintParts, arrays.boundaryLines,
                 arrays.boundaryOffsets, arrays.linePairs, arrays.boundaryTerms, arrays.cuts);
    }
    return arrays;
}

}  // namespace

// Fills scratch.patches with the footprint of the pixel at (x, y) cut along two axes: strips
// across u at the lines' crossings and at most AcrossStripWidth apart, each weighted by the
// one-axis kernel, cut along v = u turned a quarter by the lines' crossings of its middle
// line; a patch takes the share of its strip that the kernel's profile along that line (a
// semicircle over the disc's chord) gives it, and one of less than LeastShadedPatch goes to a
// patch of the same surface beside it. With an outline width, the strips and patches are
// cut at the outline bands' edges too, and a patch within a band becomes part of it.
void IntegrateAcross(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                     double x, double y, double ux, double uy, double outlineWidth) {
    AcrossArrays& own = TheAcrossArrays();
    const double r = EdgeFilterRadius;
    const double focal = render.Level().focal;
    const double vx = -uy, vy = ux;
    const std::span<const EdgeLine> lines = scratch.lines;
    AcrossBands bands{0.5 * outlineWidth, own.corners};
    // The entries are kept from pixel to pixel and written over, not made again (a box's
    // probe is some 500 bytes).
    auto& kept = own.footprintParts;
    if (kept.size() < parts.size()) kept.resize(parts.size());
    const std::span<FootprintPart> looked(kept.data(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        FootprintPart& entry = looked[i];
        entry.surfaces = render.content.parts.Surfaces(parts[i]);
        entry.isBall = IsBallPart(entry.surfaces);
        if (entry.isBall) entry.ball = BallProbe::Of(entry.surfaces[0]);
        entry.isBox = !entry.isBall && BoxProbe::Of(entry.surfaces, entry.box);
    }
    const FootprintProbe probe{parts, looked, GroupsOf(render), scratch,
                               SilhouettesOf(scratch, parts, x, y)};
    // The band tests read only the surface boundaries, a few of the lines where many shadow
    // edges cross the footprint (the tests run for every patch).
    auto& boundaryList = own.boundaryLines;
    boundaryList.clear();
    if (bands.half > 0.0) {
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(boundaryList),
                     [](const EdgeLine& line) { return line.kind == EdgeKindSurface; });
    }
    const std::span<const EdgeLine> boundaries = boundaryList;
    if (bands.half > 0.0) bands.FindCorners(probe, focal, boundaries, x, y);
    // Each line's terms for its crossing of a strip's middle line t u + m v: there
    // m = (d - t (n . u)) / (n . v). The lines' terms are kept two lines to a pair, each term's
    // two values side by side (d d', n . u n' . u, n . v n' . v), so that a strip crosses two
    // lines at once; an odd last line is paired with a line past every chord. Every line is
    // crossed in every strip: without a branch a line, two lines cost about what one did with a
    // test of whether the strip lies within the line's reach of the chord (those past it cross
    // outside the chord, and are dropped with the others that do).
    auto& linePairs = own.linePairs;
    linePairs.clear();
    std::size_t lineCount = 0;
    for (const EdgeLine& line : lines) {
        const double s = line.a * vx + line.b * vy;
        if (std::fabs(s) < 1e-9) continue;
        const std::size_t lane = lineCount++ % 2;
        if (lane == 0) linePairs.push_back({0.0, 2.0 * r, 0.0, 0.0, 0.0, 1.0});
        auto& pair = linePairs.back();
        pair[lane] = line.d;
        pair[2 + lane] = line.a * ux + line.b * uy;
        pair[4 + lane] = s;
    }
    auto& boundaryTerms = own.boundaryTerms;
    boundaryTerms.clear();
    for (const EdgeLine& line : boundaries) {
        const double s = line.a * vx + line.b * vy;
        if (std::fabs(s) < 1e-9) continue;
        boundaryTerms.push_back({line.d, line.a * ux + line.b * uy, s});
    }
    // A strip's first and last cuts are its chord's ends.
    static const double StripStartShare = SemicircleShare(-1.0);
    static const double StripEndShare = SemicircleShare(1.0);
    auto& cuts = own.cuts;
    cuts.clear();
    cuts.push_back(-r);
    for (const EdgeCrossing& c : scratch.crossings) {
        if (c.t > -r && c.t < r) cuts.push_back(c.t);
    }
    // Across u, the bands' edges lie where they cross the line through the centre along u.
    bands.AddCuts(boundaries, 0.0, vx, vy, ux, uy, r, cuts);
    cuts.push_back(r);
    std::sort(cuts.begin(), cuts.end());
    cuts.resize(DropCloseCuts(cuts.data(), cuts.size()));
    // A strip's cuts: its chord's ends, the lines' crossings within it and, with bands, where
    // their edges cross it. Sized once for the chord and the lines' crossings.
    auto& along = scratch.bandEnds;
    const std::size_t alongSize = lineCount + 2;
    along.resize(alongSize);
    own.boundaryOffsets.resize(boundaries.size());
    const std::span<double> offsets = own.boundaryOffsets;
    // The strips, their patches probed and weighted: with bands or without, each its own loop
    // (the band tests kept out of the loop that has none). The footprint's numbers are copied in,
    // so that a patch reads each once, not through a reference.
    const auto integrate = [&, x, y, ux, uy, vx, vy, focal, r]<bool HasBands>() {
        const std::size_t strips = cuts.size() - 1;
        std::size_t stripBefore = scratch.patches.size();
        for (std::size_t k = 0; k < strips; ++k) {
            const double lo = cuts[k], hi = cuts[k + 1];
            const auto count =
                static_cast<std::int32_t>(std::max(1.0, std::ceil((hi - lo) / AcrossStripWidth)));
            // Each strip starts where the one before it ends, with the kernel's integral there.
            double t1 = lo;
            double integralAfter = EdgeKernelIntegral(lo / r);
            for (std::int32_t j = 0; j < count; ++j) {
                const double t0 = t1;
                const double integralBefore = integralAfter;
                t1 = lo + (hi - lo) * (j + 1) / count;
                integralAfter = EdgeKernelIntegral(t1 / r);
                const double weight = integralAfter - integralBefore;
                const double t = 0.5 * (t0 + t1);
                const double half = std::sqrt(std::max(r * r - t * t, 0.0));
                if (!(weight > 0.0) || !(half > 0.0)) continue;
                // Every line's crossing, two lines at a time, each written and those within the
                // chord kept: no branch to guess.
                if (along.size() < alongSize) along.resize(alongSize);
                double* cut = along.data();
                cut[0] = -half;
                std::size_t cutCount = 1;
                const __m128d atStrip = _mm_set1_pd(t);
                const __m128d chordLow = _mm_set1_pd(-half), chordHigh = _mm_set1_pd(half);
                for (const auto& pair : linePairs) {
                    const __m128d offset = _mm_sub_pd(_mm_loadu_pd(&pair[0]),
                                                      _mm_mul_pd(atStrip, _mm_loadu_pd(&pair[2])));
                    const __m128d at = _mm_div_pd(offset, _mm_loadu_pd(&pair[4]));
                    const int within = _mm_movemask_pd(
                        _mm_and_pd(_mm_cmpgt_pd(at, chordLow), _mm_cmplt_pd(at, chordHigh)));
                    _mm_storel_pd(cut + cutCount, at);
                    cutCount += static_cast<std::size_t>(within & 1);
                    _mm_storeh_pd(cut + cutCount, at);
                    cutCount += static_cast<std::size_t>(within >> 1);
                }
                if constexpr (HasBands) {
                    along.resize(cutCount);
                    bands.AddStripCuts(boundaryTerms, t, ux, uy, vx, vy, half, along);
                    along.push_back(half);
                    cut = along.data();
                    cutCount = along.size();
                } else {
                    cut[cutCount++] = half;
                }
                // The chord's ends bound the crossings: only those between are put in order.
                SortInnerCuts(cut, cutCount);
                cutCount = DropCloseCuts(cut, cutCount);
                const std::size_t stripFirst = scratch.patches.size();
                // Each cut's share is worked out once, for the patches either side of it: those
                // between the chord's ends two at a time where they are few (an odd one's pair
                // is the chord's end, its share not read).
                const std::size_t last = cutCount - 1;
                const bool isPaired = last - 1 <= MostPairedShares;
                std::array<double, MostPairedShares> shares;
                if (isPaired) {
                    const __m128d scale = _mm_set1_pd(half);
                    for (std::size_t i = 0; i + 1 < last; i += 2) {
                        _mm_storeu_pd(&shares[i],
                                      SemicircleSharePair(_mm_loadu_pd(cut + i + 1), scale));
                    }
                }
                double below = StripStartShare;
                bool hasSmall = false;
                for (std::size_t i = 0; i < last; ++i) {
                    const double above = i + 1 == last ? StripEndShare
                                         : isPaired    ? shares[i]
                                                       : SemicircleShare(cut[i + 1] / half);
                    const double share = above - below;
                    below = above;
                    if (!(share > 0.0)) continue;
                    const double m = 0.5 * (cut[i] + cut[i + 1]);
                    const double X = t * ux + m * vx, Y = t * uy + m * vy;
                    const double px = x + X / focal;
                    const double py = y + Y / focal;
                    // A patch in a band shows the band whatever its probe sees: about a corner,
                    // which needs no probe, it is not probed.
                    EdgePiece piece{t0, t1, 0, 1e100};
                    bool isBand = false;
                    if constexpr (HasBands) {
                        AcrossBands::SetOffsets(boundaries, X, Y, offsets);
                        isBand = bands.NearsCorner(X, Y);
                    }
                    if (!isBand) {
                        const RayHit hit = probe.Probe(px, py);
                        piece.id = hit.id;
                        piece.depth = hit.depth;
                        isBand = HasBands && bands.NearsBoundary(probe, focal, boundaries, offsets,
                                                                 x, y, X, Y, hit.id);
                    }
                    if (isBand) {
                        piece.id = EdgeOutlineBand;
                        piece.depth = AcrossBands::Depth(boundaries, offsets);
                    }
                    const double patchWeight = weight * share;
                    hasSmall |= patchWeight < LeastShadedPatch;
                    scratch.patches.push_back(EdgePatch{patchWeight, px, py, piece});
                }
                if (hasSmall) MergeSmallPatches(scratch.patches, stripBefore, stripFirst);
                stripBefore = stripFirst;
            }
        }
    };
    if (bands.half > 0.0) {
        integrate.operator()<true>();
    } else {
        integrate.operator()<false>();
    }
}
