#include "render/map_part_solids.h"

#include "core/quadric.h"
#include "render/edge_lines_internal.h"
#include "render/light_origin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace {

// A part of more faces is not taken as a solid.
constexpr std::size_t MaxSolidFaces = 12;

// The visibility test keeps a point p (light space, q = p - origin) within a face e where
// e0 + 2 e . q <= 2 |e| t, t = 1.5 p.z / scale: with p.z = q.z + o.z, the linear constraint
// n . q <= h, n = (2 e1, 2 e2, 2 e3 - T |e|), h = T |e| o.z - e0, T = 3 / scale. T is taken a
// millionth larger (slack for a point in front of the light, p.z > 0, far above the test's
// rounding), and h grows by a rounding bound of its terms over the solid's size.
struct GrownFace {
    Vec3 n;
    double h = 0.0;
    double size = 0.0;  // |n|
};

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }

bool IsWithinFaces(std::span<const GrownFace> faces, const Vec3& v) {
    const double size = Length(v);
    return std::all_of(faces.begin(), faces.end(), [&](const GrownFace& f) {
        return Dot(f.n, v) <= f.h + 1e-9 * (f.size * size + std::fabs(f.h));
    });
}

// Whether the faces bound a solid: no direction d leaves all of them (n . d <= 0 for each).
// Such a direction, if any, can be taken along an edge of the cone of them, where two faces'
// planes through the origin meet, so each pair's cross product is tried both ways.
bool IsBounded(std::span<const GrownFace> faces) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
        for (std::size_t j = i + 1; j < faces.size(); ++j) {
            const Vec3 c = Cross(faces[i].n, faces[j].n);
            const double length = Length(c);
            if (!(length > 0.0)) continue;
            for (const double sign : {1.0, -1.0}) {
                const bool leaves =
                    std::any_of(faces.begin(), faces.end(), [&](const GrownFace& f) {
                        return sign * Dot(f.n, c) > 1e-9 * f.size * length;
                    });
                if (!leaves) return false;
            }
        }
    }
    return faces.size() >= 4;
}

// Appends the corners of the solid of faces to corners: where three faces' planes meet within
// the others. False where a corner stands where three planes meet at a narrow angle (its place
// is not trusted).
bool FindCorners(std::span<const GrownFace> faces, std::vector<Vec3>& corners) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
        for (std::size_t j = i + 1; j < faces.size(); ++j) {
            const Vec3 jk0 = Cross(faces[i].n, faces[j].n);
            for (std::size_t k = j + 1; k < faces.size(); ++k) {
                const Vec3& a = faces[i].n;
                const Vec3& b = faces[j].n;
                const Vec3& c = faces[k].n;
                const double det = Dot(c, jk0);
                if (det == 0.0) continue;
                const Vec3 bc = Cross(b, c), ca = Cross(c, a);
                const double hi = faces[i].h, hj = faces[j].h, hk = faces[k].h;
                const Vec3 v{(hi * bc.x + hj * ca.x + hk * jk0.x) / det,
                             (hi * bc.y + hj * ca.y + hk * jk0.y) / det,
                             (hi * bc.z + hj * ca.z + hk * jk0.z) / det};
                if (!IsWithinFaces(faces, v)) continue;
                if (std::fabs(det) < 1e-3 * faces[i].size * faces[j].size * faces[k].size) {
                    return false;
                }
                corners.push_back(v);
            }
        }
    }
    return true;
}

// The least eigenvalue of the symmetric block [[a, d, e], [d, b, f], [e, f, c]], less a margin
// far above its rounding.
double LeastEigenvalue(double a, double b, double c, double d, double e, double f) {
    const double size = std::fabs(a) + std::fabs(b) + std::fabs(c) +
                        2.0 * (std::fabs(d) + std::fabs(e) + std::fabs(f));
    const double q = (a + b + c) / 3.0;
    const double p2 =
        (a - q) * (a - q) + (b - q) * (b - q) + (c - q) * (c - q) + 2.0 * (d * d + e * e + f * f);
    const double p = std::sqrt(p2 / 6.0);
    double least = q;
    if (p > 0.0) {
        const double ba = (a - q) / p, bb = (b - q) / p, bc = (c - q) / p;
        const double bd = d / p, be = e / p, bf = f / p;
        const double det =
            ba * (bb * bc - bf * bf) - bd * (bd * bc - bf * be) + be * (bd * bf - bb * be);
        const double r = std::clamp(det / 2.0, -1.0, 1.0);
        least = q + 2.0 * p * std::cos(std::acos(r) / 3.0 + 2.0 * std::numbers::pi / 3.0);
    }
    return least - 1e-9 * size;
}

// Fills the ball of a part of one surface, an ellipsoid (its quadratic block definite): the
// sphere about its centre through its farthest point,
// grown by the visibility test's tolerance at the sphere's farthest depth and a margin far
// above the rounding. A box and a ball whose grown solids share no point do not meet, so they
// have no edge to cast: the lines their pair could still give stand where the fit's roots were
// clamped, off the ball's outline, and are not kept. A block far from round is not taken (its
// centre's rounding grows with the ratio of its eigenvalues).
void MakeBall(const EdgeSpace& space, const Matrix4W& form, MapPartSolidMemo::Solid& solid) {
    // The surface is the same whichever side the form takes for its inside.
    const double sign = form.m[5] + form.m[10] + form.m[15] < 0.0 ? -1.0 : 1.0;
    std::array<double, 16> e{};
    for (std::size_t k = 0; k < e.size(); ++k) e[k] = sign * form.m[k];
    const double xx = e[5], yy = e[10], zz = e[15], xy = e[6], xz = e[7], yz = e[11];
    const double least = LeastEigenvalue(xx, yy, zz, xy, xz, yz);
    const double most = std::fabs(xx) + std::fabs(yy) + std::fabs(zz) +
                        2.0 * (std::fabs(xy) + std::fabs(xz) + std::fabs(yz));
    if (!(least > 1e-3 * most)) return;
    // The centre c solves Q c = -g.
    const Vec3 r0{xx, xy, xz}, r1{xy, yy, yz}, r2{xz, yz, zz};
    const Vec3 c12 = Cross(r1, r2);
    const double det = Dot(r0, c12);
    if (!(det > 0.0)) return;
    const Vec3 c20 = Cross(r2, r0), c01 = Cross(r0, r1);
    const Vec3 g{-e[1], -e[2], -e[3]};
    const Vec3 centre{(g.x * c12.x + g.y * c20.x + g.z * c01.x) / det,
                      (g.x * c12.y + g.y * c20.y + g.z * c01.y) / det,
                      (g.x * c12.z + g.y * c20.z + g.z * c01.z) / det};
    const double gLength = Length(g);
    const double cLength = Length(centre);
    // The form is (q - c) Q (q - c) - k.
    const double k = -(e[0] + e[1] * centre.x + e[2] * centre.y + e[3] * centre.z);
    const double kSlack = 1e-9 * (std::fabs(e[0]) + gLength * cLength + most * cLength * cLength);
    const double held =
        std::sqrt(std::max(0.0, k + kSlack) / least) * (1.0 + 1e-6) + 1e-9 * cLength;
    if (!(held < 1e300)) return;
    const double t = 1.5 * (1.0 + 1e-6) / space.focal;
    if (!(t < 0.5)) return;
    const double depth = std::max(0.0, centre.z + space.origin.z);
    solid.centre = centre;
    solid.radius = (held + t * depth) / (1.0 - t) * (1.0 + 1e-9);
    solid.isBall = true;
    const double nearest = centre.z + space.origin.z - solid.radius;
    solid.nearest =
        nearest - 1e-6 * (std::fabs(nearest) + solid.radius + cLength + Length(space.origin));
}

// Fills the solid of part in the light's memo.
void MakeSolid(const EdgeSpace& space, PartIndex part, MapPartSolidMemo::Light& light,
               MapPartSolidMemo::Solid& solid) {
    solid.isSolid = false;
    solid.isBall = false;
    solid.nearest = -1e300;
    solid.farthest = 1e300;
    solid.faceCount = 0;
    solid.cornerCount = 0;
    const auto forms = space.parts.Surfaces(part);
    if (forms.size() == 1 && !IsPlaneForm(forms[0]) && FormAtLight(forms[0], space.origin) != 0.0) {
        MakeBall(space, forms[0], solid);
        return;
    }
    if (forms.size() > MaxSolidFaces) return;
    std::array<GrownFace, MaxSolidFaces> grown{};
    std::array<double, MaxSolidFaces> sizes{};
    std::size_t count = 0;
    const Vec3& o = space.origin;
    const double t = 3.0 * (1.0 + 1e-6) / space.focal;
    for (const Matrix4W& form : forms) {
        // The visibility test reads the part's surfaces that have an inverse depth.
        if (FormAtLight(form, o) == 0.0) continue;
        if (!IsPlaneForm(form)) return;
        const auto& e = form.m;
        const double length = std::sqrt(e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
        const Vec3 n{2.0 * e[1], 2.0 * e[2], 2.0 * e[3] - t * length};
        grown[count] = GrownFace{n, t * length * o.z - e[0], Length(n)};
        sizes[count] = std::fabs(e[0]) + 2.0 * length * Length(o);
        ++count;
    }
    const std::span<GrownFace> faces(grown.data(), count);
    if (!IsBounded(faces)) return;
    // The corners once to learn the solid's size, then again with each face's slack for the
    // rounding of its terms at points of that size.
    std::vector<Vec3>& corners = light.corners;
    const std::size_t first = corners.size();
    const bool isFound = FindCorners(faces, corners);
    double most = 0.0;
    for (std::size_t k = first; k < corners.size(); ++k) most = std::max(most, Length(corners[k]));
    corners.resize(first);
    if (!isFound || !(most < 1e300)) return;
    for (std::size_t k = 0; k < count; ++k) {
        faces[k].h += 1e-12 * (sizes[k] + 2.0 * faces[k].size * most);
    }
    if (!FindCorners(faces, corners) || corners.size() - first < 4) {
        corners.resize(first);
        return;
    }
    solid.firstFace = static_cast<std::uint32_t>(light.faces.size());
    for (const GrownFace& f : faces) light.faces.push_back({f.n.x, f.n.y, f.n.z, f.size, f.h});
    solid.faceCount = static_cast<std::uint16_t>(count);
    solid.firstCorner = static_cast<std::uint32_t>(first);
    solid.cornerCount = static_cast<std::uint16_t>(corners.size() - first);
    solid.isSolid = true;
    // The solid holds the part, its faces grown by far more than the rounding of a probe's depth
    // (and the margin holds the corners' own rounding).
    double nearest = 1e300, farthest = -1e300;
    for (std::size_t k = first; k < corners.size(); ++k) {
        nearest = std::min(nearest, corners[k].z);
        farthest = std::max(farthest, corners[k].z);
    }
    nearest += o.z;
    farthest += o.z;
    solid.nearest = nearest - 1e-6 * (std::fabs(nearest) + most + Length(o));
    solid.farthest = farthest + 1e-6 * (std::fabs(farthest) + most + Length(o));
}

// Whether a face of solid a has every corner of solid b outside it, by more than the rounding
// of the products.
bool IsFaceApart(const MapPartSolidMemo::Light& light, const MapPartSolidMemo::Solid& a,
                 const MapPartSolidMemo::Solid& b) {
    for (std::uint32_t f = a.firstFace; f < a.firstFace + a.faceCount; ++f) {
        const auto& face = light.faces[f];
        const Vec3 n{face[0], face[1], face[2]};
        // Above the rounding of the products: a corner's length is below twice its largest
        // component.
        const double slack = 1e-9 * std::fabs(face[4]);
        const double per = 2e-9 * face[3];
        bool isApart = true;
        for (std::uint32_t k = b.firstCorner; k < b.firstCorner + b.cornerCount && isApart; ++k) {
            const Vec3& v = light.corners[k];
            const double size = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
            isApart = Dot(n, v) > face[4] + slack + per * size;
        }
        if (isApart) return true;
    }
    return false;
}

// Whether two solids stand apart: a face of either, or the plane across the line between their
// corners' centres, has the one's corners on one side and the other's on the other.
// The directions of a solid's edges, one for each set of nearly parallel ones (where two faces
// far from parallel meet), at most MaxEdgeDirections.
constexpr std::size_t MaxEdgeDirections = 6;

std::size_t EdgeDirections(const MapPartSolidMemo::Light& light, const MapPartSolidMemo::Solid& s,
                           std::array<Vec3, MaxEdgeDirections>& directions) {
    std::size_t count = 0;
    for (std::uint32_t i = s.firstFace; i < s.firstFace + s.faceCount; ++i) {
        for (std::uint32_t j = i + 1; j < s.firstFace + s.faceCount; ++j) {
            const auto& fi = light.faces[i];
            const auto& fj = light.faces[j];
            const Vec3 d = Cross(Vec3{fi[0], fi[1], fi[2]}, Vec3{fj[0], fj[1], fj[2]});
            const double length = Length(d);
            if (!(length > 0.3 * fi[3] * fj[3])) continue;
            const bool isKept = std::any_of(
                directions.begin(), directions.begin() + static_cast<std::ptrdiff_t>(count),
                [&](const Vec3& k) { return Length(Cross(k, d)) < 0.3 * Length(k) * length; });
            if (isKept) continue;
            directions[count++] = d;
            if (count == MaxEdgeDirections) return count;
        }
    }
    return count;
}

// Whether the corners of a and b lie on either side of a plane across axis, by more than the
// rounding of the products.
bool IsAxisApart(const MapPartSolidMemo::Light& light, const MapPartSolidMemo::Solid& a,
                 const MapPartSolidMemo::Solid& b, const Vec3& axis) {
    double aLeast = 1e300, aMost = -1e300, bLeast = 1e300, bMost = -1e300, size = 0.0;
    for (std::uint32_t k = a.firstCorner; k < a.firstCorner + a.cornerCount; ++k) {
        const double t = Dot(axis, light.corners[k]);
        aLeast = std::min(aLeast, t);
        aMost = std::max(aMost, t);
        size = std::max(size, Length(light.corners[k]));
    }
    for (std::uint32_t k = b.firstCorner; k < b.firstCorner + b.cornerCount; ++k) {
        const double t = Dot(axis, light.corners[k]);
        bLeast = std::min(bLeast, t);
        bMost = std::max(bMost, t);
        size = std::max(size, Length(light.corners[k]));
    }
    const double slack = 1e-9 * Length(axis) * size;
    return bLeast > aMost + slack || aLeast > bMost + slack;
}

// Whether a face of the solid a has the ball b wholly outside it, by more than the rounding.
bool IsBallOutsideAFace(const MapPartSolidMemo::Light& light, const MapPartSolidMemo::Solid& a,
                        const MapPartSolidMemo::Solid& b) {
    const double size = Length(b.centre);
    for (std::uint32_t f = a.firstFace; f < a.firstFace + a.faceCount; ++f) {
        const auto& face = light.faces[f];
        const Vec3 n{face[0], face[1], face[2]};
        const double slack = 1e-9 * (std::fabs(face[4]) + face[3] * (size + b.radius));
        if (Dot(n, b.centre) - face[4] > b.radius * face[3] + slack) return true;
    }
    return false;
}

// Whether two solids (neither a ball) stand one behind the other from the light, the depths of
// their corners apart: the quick answer, which a face's or an edges' plane of AreApart gives too
// after more work.
bool AreApartInDepth(const MapPartSolidMemo::Solid& a, const MapPartSolidMemo::Solid& b) {
    return a.isSolid && b.isSolid && (a.farthest < b.nearest || b.farthest < a.nearest);
}

bool AreApart(const MapPartSolidMemo::Light& light, const MapPartSolidMemo::Solid& a,
              const MapPartSolidMemo::Solid& b) {
    // A ball beside a box; two balls are not parted here (the line where two quadrics meet is
    // worked out to second order about the pixel, so its point is not held to either surface).
    if (a.isBall || b.isBall) {
        if (a.isBall == b.isBall) return false;
        return a.isBall ? IsBallOutsideAFace(light, b, a) : IsBallOutsideAFace(light, a, b);
    }
    if (IsFaceApart(light, a, b) || IsFaceApart(light, b, a)) return true;
    // Where no face parts them, an edge of each may: the plane along both.
    std::array<Vec3, MaxEdgeDirections> aEdges{}, bEdges{};
    const std::size_t aCount = EdgeDirections(light, a, aEdges);
    const std::size_t bCount = EdgeDirections(light, b, bEdges);
    for (std::size_t i = 0; i < aCount; ++i) {
        for (std::size_t j = 0; j < bCount; ++j) {
            const Vec3 axis = Cross(aEdges[i], bEdges[j]);
            if (Length(axis) > 1e-6 * Length(aEdges[i]) * Length(bEdges[j]) &&
                IsAxisApart(light, a, b, axis)) {
                return true;
            }
        }
    }
    const auto centre = [&light](const MapPartSolidMemo::Solid& s) {
        Vec3 c{};
        for (std::uint32_t k = s.firstCorner; k < s.firstCorner + s.cornerCount; ++k) {
            c = Vec3{c.x + light.corners[k].x, c.y + light.corners[k].y, c.z + light.corners[k].z};
        }
        const double n = s.cornerCount;
        return Vec3{c.x / n, c.y / n, c.z / n};
    };
    const Vec3 ca = centre(a), cb = centre(b);
    const Vec3 d{cb.x - ca.x, cb.y - ca.y, cb.z - ca.z};
    double aMost = -1e300, bLeast = 1e300, size = 0.0;
    for (std::uint32_t k = a.firstCorner; k < a.firstCorner + a.cornerCount; ++k) {
        aMost = std::max(aMost, Dot(d, light.corners[k]));
        size = std::max(size, Length(light.corners[k]));
    }
    for (std::uint32_t k = b.firstCorner; k < b.firstCorner + b.cornerCount; ++k) {
        bLeast = std::min(bLeast, Dot(d, light.corners[k]));
        size = std::max(size, Length(light.corners[k]));
    }
    return bLeast > aMost + 1e-9 * Length(d) * size;
}

}  // namespace

void MarkMapPartsApart(const EdgeSpace& space, std::int32_t lightIndex, std::uint64_t pass,
                       MapPartSolidMemo& memo, std::span<const PartIndex> parts,
                       std::span<std::uint64_t> apart, std::span<double> nearest) {
    std::fill(apart.begin(), apart.end(), 0);
    const auto at = static_cast<std::size_t>(lightIndex);
    if (at >= memo.lights.size()) memo.lights.resize(at + 1);
    MapPartSolidMemo::Light& light = memo.lights[at];
    if (pass == 0 || light.pass != pass || light.scale != space.focal) {
        light.pass = pass;
        light.scale = space.focal;
        ++light.epoch;
        light.faces.clear();
        light.corners.clear();
    }
    if (light.pairs.empty())
        light.pairs.resize(std::size_t{1} << MapPartSolidMemo::Light::PairBits);
    const auto partCount = static_cast<std::size_t>(space.parts.Count());
    if (light.parts.size() < partCount) light.parts.resize(partCount);
    const std::size_t count = std::min(apart.size(), parts.size());
    const auto pairSlot = [](PartIndex a, PartIndex b) {
        const auto low = static_cast<std::uint64_t>(std::min(a, b));
        const auto high = static_cast<std::uint64_t>(std::max(a, b));
        const std::uint64_t key = (low << 32) | high;
        return std::pair{key, static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >>
                                                       (64 - MapPartSolidMemo::Light::PairBits))};
    };
    // The pairs' entries lie scattered through the memo: their reads are begun together.
    for (std::size_t k = 1; k < count; ++k) {
        for (std::size_t j = 0; j < k; ++j) {
            __builtin_prefetch(&light.pairs[pairSlot(parts[j], parts[k]).second]);
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const auto part = static_cast<std::size_t>(parts[k]);
        MapPartSolidMemo::Solid& solid = light.parts[part];
        if (solid.epoch != light.epoch) {
            solid.epoch = light.epoch;
            MakeSolid(space, parts[k], light, solid);
        }
        if (k < nearest.size()) nearest[k] = solid.nearest;
        if (!solid.isSolid && !solid.isBall) continue;
        for (std::size_t j = 0; j < k; ++j) {
            const MapPartSolidMemo::Solid& other = light.parts[static_cast<std::size_t>(parts[j])];
            if (!other.isSolid && !other.isBall) continue;
            if (solid.isBall && other.isBall) continue;
            if (AreApartInDepth(solid, other)) {
                apart[k] |= std::uint64_t{1} << j;
                apart[j] |= std::uint64_t{1} << k;
                continue;
            }
            // The pair's answer kept through the pass: a pixel's neighbours read the same parts.
            const auto [key, slot] = pairSlot(parts[j], parts[k]);
            auto& entry = light.pairs[slot];
            if (entry.epoch != light.epoch || entry.key != key) {
                entry.epoch = light.epoch;
                entry.key = key;
                entry.isApart = AreApart(light, other, solid);
            }
            if (!entry.isApart) continue;
            apart[k] |= std::uint64_t{1} << j;
            apart[j] |= std::uint64_t{1} << k;
        }
    }
}
