#include "render/cast_frame_pass.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "core/quadric.h"
#include "render/part_order.h"
#include "render/render_interrupt.h"
#include "render/simd_lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>

namespace {

constexpr std::int32_t MaxEvents = 2 * RenderPartMaxSurfaces;

// One quadric surface set up for a row: a = (a2 X + a1) X + a0, b = b1 X + b0.
struct QuadricRow {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0;
    double b0 = 0.0, b1 = 0.0;
    double c = 0.0;
    double scaleOverC = 0.0;                // depthScale / c: the word of the far root is q x this
    std::uint64_t nearTag = 0, farTag = 0;  // the low bits of the roots' crossing keys
    std::int32_t surface = 0;
};

// One plane set up for a row: b = b1 X + b0, crossed where 1/t = -2 b / c.
struct PlaneRow {
    double b0 = 0.0, b1 = 0.0;
    double scaleOverC = 0.0;
    std::uint64_t tag = 0;  // the low bits of its crossing key
    std::int32_t surface = 0;
    bool isOutside = false;  // the eye lies outside the plane
};

// A crossing of the ray: its depth word and surface.
struct Event {
    std::int32_t word = 0;
    std::int32_t surface = 0;
};

// A part's surfaces sorted by kind once per part, and set up again for each row. Within each
// kind the surfaces the eye is outside of come first: they can show a miss, or a hit too far
// to win, before the rest are evaluated. A part of at most one quadric is cast in lanes
// (CastLanes), its rows set up in lanes for each run.
struct PartSetup {
    std::int32_t quadricCount = 0;
    std::int32_t planeCount = 0;
    std::uint32_t outsideMask = 0;  // bit s: the eye lies outside surface s
    std::int32_t outsideQuadricCount = 0;
    std::int32_t outsidePlaneCount = 0;
    QuadricRow quadrics[RenderPartMaxSurfaces];
    PlaneRow planes[RenderPartMaxSurfaces];
    const Matrix4W* forms = nullptr;

    bool IsCastInLanes() const { return quadricCount <= 1; }
};

// The low bits of a crossing key: (63 - slot) x 32 + surface (see CastPixel).
std::uint64_t CrossingTag(std::int32_t slot, std::int32_t surface) {
    return static_cast<std::uint64_t>(MaxEvents - 1 - slot) << 5 |
           static_cast<std::uint64_t>(surface);
}

void SetUpPart(PartSetup& setup, std::span<const Matrix4W> surfaces, double depthScale) {
    const auto surfaceCount = static_cast<std::int32_t>(surfaces.size());
    setup.quadricCount = 0;
    setup.planeCount = 0;
    setup.outsideMask = 0;
    setup.outsideQuadricCount = 0;
    setup.outsidePlaneCount = 0;
    setup.forms = surfaces.data();
    std::int32_t allQuadricCount = 0;
    for (std::int32_t s = 0; s < surfaceCount; ++s) {
        const Matrix4W& form = surfaces[static_cast<std::size_t>(s)];
        if (form.m[0] >= 0.0) setup.outsideMask |= 1u << s;
        if (!IsPlaneForm(form)) ++allQuadricCount;
    }
    // The slots are the surfaces' places in a walk over the quadrics (near root, far root)
    // and then the planes, in surface order; the outside surfaces are set up in a first round.
    for (const bool isOutsideRound : {true, false}) {
        std::int32_t quadricSlot = 0, planeSlot = 2 * allQuadricCount;
        for (std::int32_t s = 0; s < surfaceCount; ++s) {
            const Matrix4W& form = surfaces[static_cast<std::size_t>(s)];
            const auto& e = form.m;
            const bool isOutside = e[0] >= 0.0;
            const bool isPlane = IsPlaneForm(form);
            const std::int32_t slot = isPlane ? planeSlot++ : quadricSlot;
            if (!isPlane) quadricSlot += 2;
            if (isOutside != isOutsideRound) continue;
            if (isPlane) {
                PlaneRow& p = setup.planes[setup.planeCount++];
                p.surface = s;
                p.tag = CrossingTag(slot, s);
                p.isOutside = isOutside;
                setup.outsidePlaneCount += isOutside ? 1 : 0;
                p.b1 = e[1];
                p.scaleOverC = depthScale / e[0];
            } else {
                QuadricRow& q = setup.quadrics[setup.quadricCount++];
                q.surface = s;
                q.nearTag = CrossingTag(slot, s);
                q.farTag = CrossingTag(slot + 1, s);
                setup.outsideQuadricCount += isOutside ? 1 : 0;
                q.a2 = e[5];
                q.b1 = e[1];
                q.c = e[0];
                q.scaleOverC = depthScale / e[0];
            }
        }
    }
}

void SetUpRow(PartSetup& setup, double y, double focal) {
    for (std::int32_t i = 0; i < setup.quadricCount; ++i) {
        QuadricRow& q = setup.quadrics[i];
        const auto& e = setup.forms[q.surface].m;
        q.b0 = e[2] * y + e[3] * focal;
        q.a1 = 2.0 * (e[6] * y + e[7] * focal);
        q.a0 = e[10] * y * y + 2.0 * e[11] * focal * y + e[15] * focal * focal;
    }
    for (std::int32_t i = 0; i < setup.planeCount; ++i) {
        PlaneRow& p = setup.planes[i];
        const auto& e = setup.forms[p.surface].m;
        p.b0 = e[2] * y + e[3] * focal;
    }
}

// The depth word of w: a crossing too near the eye for 31 bits gets the largest word, and
// only such a crossing does.
inline std::int32_t ToWord(double w) {
    if (w >= 2147483647.0) return INT32_MAX;
    return w >= -2147483648.0 ? static_cast<std::int32_t>(w) : INT32_MIN;  // also a NaN
}

enum class PixelResult { Miss, Hit, Overflow };

// Finds where the ray through X (on the row the setup is for) enters the part.
//
// Only crossings in front of the eye (words from 0) are kept: the walk stops at the first
// one behind it, so the rest never count. A surface the eye lies outside of that the ray does
// not cross in front of keeps the ray outside the part: the pixel misses without the rest.
//
// A crossing too near the eye to have a word (a surface through or almost through the eye,
// which conditioning keeps just off it) is an overflow only when the ray enters the part
// there; otherwise it is walked as the nearest crossing, so a far part whose plane passes
// the eye costs the frame nothing.
// Puts the larger key first.
inline void OrderPair(std::uint64_t& first, std::uint64_t& second) {
    const std::uint64_t larger = std::max(first, second);
    second = std::min(first, second);
    first = larger;
}

// Sorts keys[0 .. count) largest first: up to eight by fixed compare-exchange networks (no
// branches on the data; the slots past count hold 0), more by insertion.
void SortKeys(std::uint64_t* keys, std::int32_t count) {
    static constexpr std::int8_t Four[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
    static constexpr std::int8_t Six[][2] = {{0, 1}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 5},
                                             {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {2, 3}};
    static constexpr std::int8_t Eight[][2] = {
        {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {2, 3},
        {4, 5}, {6, 7}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
    const auto run = [keys](const auto& network) {
        for (const auto& pair : network) OrderPair(keys[pair[0]], keys[pair[1]]);
    };
    if (count <= 2) {
        OrderPair(keys[0], keys[1]);
    } else if (count <= 4) {
        run(Four);
    } else if (count <= 6) {
        run(Six);
    } else if (count <= 8) {
        run(Eight);
    } else {
        for (std::int32_t i = 1; i < count; ++i) {
            const std::uint64_t key = keys[i];
            std::int32_t j = i - 1;
            while (j >= 0 && keys[j] < key) {
                keys[j + 1] = keys[j];
                --j;
            }
            keys[j + 1] = key;
        }
    }
}

// The crossing key of CastPixel: word x 2^11 + the crossing's tag.
inline std::uint64_t CrossingKey(std::int32_t word, std::uint64_t tag) {
    return static_cast<std::uint64_t>(word) << 11 | tag;
}

// The word of a plane's crossing at x when it is crossed in front of the eye (ToWord of it
// from 0), else -1.
inline std::int32_t PlaneWord(const PlaneRow& p, double x) {
    const double b = p.b1 * x + p.b0;
    const double w = -2.0 * b * p.scaleOverC;
    // Parallel to the plane, or crossed behind the eye (ToWord(w) < 0, or not a number).
    if (b == 0.0 || !(w > -1.0)) return -1;
    return static_cast<std::int32_t>(std::min(w, 2147483647.0));
}

#if defined(__SSE2__)
// Each lane's double truncated to int32 and back; INT32_MIN for a lane out of its range or
// not a number.
inline __m128d TruncateLanes(__m128d w) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(w)); }
#if defined(ORBELLE_AVX_LANES)
[[gnu::target("avx")]] inline __m256d TruncateLanes(__m256d w) {
    return _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(w));
}
#endif
#if defined(ORBELLE_AVX512_LANES)
[[ORBELLE_AVX512_TARGET]] inline __m512d TruncateLanes(__m512d w) {
    return _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_cvttpd_epi32(0xFF, w));
}
#endif

// A quadric and the planes of a part set up for a row as QuadricRow and PlaneRow, each value
// in every lane.
template <class L>
struct QuadricLanes {
    using Lanes = typename L::Lanes;
    Lanes a0, a1, a2;
    Lanes b0, b1;
    Lanes c;
    Lanes scaleOverC;
    Lanes nearTag, farTag;  // the tags as doubles
    Lanes isEyeInside;      // all bits set where the eye lies inside the quadric
};

template <class L>
struct PlaneLanes {
    using Lanes = typename L::Lanes;
    Lanes b0, b1;
    Lanes scaleOverC;
    Lanes tag;
};

template <class L>
struct PartLanes {
    QuadricLanes<L> quadric;
    PlaneLanes<L> planes[RenderPartMaxSurfaces];
};

// The part as set up for the row (SetUpRow), in lanes.
template <class L, bool HasQuadric>
[[gnu::always_inline]] inline void SetUpLanes(const PartSetup& setup, PartLanes<L>& lanes) {
    if constexpr (HasQuadric) {
        const QuadricRow& q = setup.quadrics[0];
        QuadricLanes<L>& l = lanes.quadric;
        l.a0 = L::Set1(q.a0);
        l.a1 = L::Set1(q.a1);
        l.a2 = L::Set1(q.a2);
        l.b0 = L::Set1(q.b0);
        l.b1 = L::Set1(q.b1);
        l.c = L::Set1(q.c);
        l.scaleOverC = L::Set1(q.scaleOverC);
        l.nearTag = L::Set1(static_cast<double>(q.nearTag));
        l.farTag = L::Set1(static_cast<double>(q.farTag));
        const typename L::Lanes zero = L::Set1(0.0);
        l.isEyeInside = setup.outsideQuadricCount == 0 ? L::Eq(zero, zero) : zero;
    }
    for (std::int32_t i = 0; i < setup.planeCount; ++i) {
        const PlaneRow& p = setup.planes[i];
        PlaneLanes<L>& l = lanes.planes[i];
        l.b0 = L::Set1(p.b0);
        l.b1 = L::Set1(p.b1);
        l.scaleOverC = L::Set1(p.scaleOverC);
        l.tag = L::Set1(static_cast<double>(p.tag));
    }
}

// The words (ToWord) of the lanes of w from -1, as doubles; other lanes hold any value.
template <class L>
[[gnu::always_inline]] inline typename L::Lanes WordLanes(const typename L::Lanes& w) {
    return TruncateLanes(L::Min(L::Set1(2147483647.0), w));
}

// b < a ? b : a and a < b ? b : a in each lane.
template <class L>
[[gnu::always_inline]] inline typename L::Lanes MinLanes(const typename L::Lanes& a,
                                                         const typename L::Lanes& b) {
    return L::Min(b, a);
}
template <class L>
[[gnu::always_inline]] inline typename L::Lanes MaxLanes(const typename L::Lanes& a,
                                                         const typename L::Lanes& b) {
    return L::Max(b, a);
}

// The crossing key at 1/t = w x depthScale in each lane (CrossingKey of ToWord(w)) as a
// double, exact below 2^42. Where the word is negative (behind the eye, or not a number) or
// isLost is set, the key is at most -1, below every key: such a lane's w is made a NaN (all
// bits set), whose truncation is INT32_MIN.
template <class L>
[[gnu::always_inline]] inline typename L::Lanes KeyLanes(const typename L::Lanes& w,
                                                         const typename L::Lanes& isLost,
                                                         const typename L::Lanes& tag) {
    return L::Add(L::Mul(WordLanes<L>(L::Or(w, isLost)), L::Set1(2048.0)), tag);
}

// A plane's crossing key in each lane (PlaneWord's word), none where parallel to the ray.
template <class L>
[[gnu::always_inline]] inline typename L::Lanes PlaneKeyLanes(const PlaneLanes<L>& p,
                                                              const typename L::Lanes& x) {
    const typename L::Lanes b = L::Add(L::Mul(p.b1, x), p.b0);
    const typename L::Lanes w = L::Mul(L::Mul(L::Set1(-2.0), b), p.scaleOverC);
    return KeyLanes<L>(w, L::Eq(b, L::Set1(0.0)), p.tag);
}

// The quadric's crossing keys in each lane, of its near root (a / q) and far root (q / c).
template <class L>
[[gnu::always_inline]] inline void QuadricKeyLanes(const QuadricLanes<L>& q,
                                                   const typename L::Lanes& x,
                                                   const typename L::Lanes& depthScale,
                                                   typename L::Lanes& nearKey,
                                                   typename L::Lanes& farKey) {
    using Lanes = typename L::Lanes;
    const Lanes zero = L::Set1(0.0);
    const Lanes sign = L::Set1(-0.0);
    const Lanes b = L::Add(L::Mul(q.b1, x), q.b0);
    const Lanes a = L::Add(L::Mul(L::Add(L::Mul(q.a2, x), q.a1), x), q.a0);
    const Lanes d = L::Sub(L::Mul(b, b), L::Mul(a, q.c));
    // Where the ray misses the surface (d below 0) the root and both words are not numbers.
    const Lanes root = L::Sqrt(d);
    // q = -(b + sign(b) root), the negations flipping the sign bit.
    const Lanes qq =
        L::Xor(L::Add(b, SelectLanes<L>(L::Ge(b, zero), root, L::Xor(root, sign))), sign);
    const Lanes isLost = L::Eq(qq, zero);
    nearKey = KeyLanes<L>(L::Div(L::Mul(depthScale, a), qq), isLost, q.nearTag);
    farKey = KeyLanes<L>(L::Mul(qq, q.scaleOverC), isLost, q.farTag);
}

// The hit's key (as CastPixel's walk would find it) of the pixels at x in the lanes, for a
// part of at most one quadric, or a key below 0 where the ray misses; whether it wins its cell
// is left to the caller. No crossings are sorted: each plane is crossed once and the quadric at
// most twice, so the walk's state after the crossing of key K is known. The ray is
// - inside every plane the eye is outside of when K is at most L, the smallest of their keys
//   (every one of them crossed in front of the eye, or the ray stays outside);
// - inside every other plane when K is above M, the largest of their keys;
// - inside the quadric when the eye is inside it or not by whether an odd number of its keys
//   are at least K.
// The hit is the first key at which all three hold: L when the quadric holds there, else the
// quadric's first key below L (where it turns to inside), and either only when above M. For
// the quadric alone that is its nearer crossing in front of the eye; for planes alone, L. The
// keys, and so the hit and its surface, ties included, are the walk's.
template <class L, bool HasQuadric, bool HasPlanes>
[[gnu::always_inline]] inline typename L::Lanes CastLanes(const PartSetup& setup,
                                                          const PartLanes<L>& lanes,
                                                          const typename L::Lanes& x,
                                                          const typename L::Lanes& depthScale) {
    using Lanes = typename L::Lanes;
    constexpr double AboveKeys = 0x1p62;
    const Lanes none = L::Set1(-1.0);
    Lanes nearKey{}, farKey{};
    if constexpr (HasQuadric) {
        QuadricKeyLanes<L>(lanes.quadric, x, depthScale, nearKey, farKey);
        if constexpr (!HasPlanes) return MaxLanes<L>(nearKey, farKey);
    }
    Lanes last = L::Set1(AboveKeys);  // L
    for (std::int32_t i = 0; i < setup.outsidePlaneCount; ++i) {
        last = MinLanes<L>(last, PlaneKeyLanes<L>(lanes.planes[i], x));
    }
    Lanes inside = none;  // M
    for (std::int32_t i = setup.outsidePlaneCount; i < setup.planeCount; ++i) {
        inside = MaxLanes<L>(inside, PlaneKeyLanes<L>(lanes.planes[i], x));
    }
    Lanes hitKey = last;
    if constexpr (HasQuadric) {
        // Without outside planes the eye is outside the quadric, and no key is above L.
        const Lanes isInside =
            L::Xor(L::Xor(L::Gt(nearKey, last), L::Gt(farKey, last)), lanes.quadric.isEyeInside);
        const Lanes below = MaxLanes<L>(SelectLanes<L>(L::Lt(nearKey, last), nearKey, none),
                                        SelectLanes<L>(L::Lt(farKey, last), farKey, none));
        hitKey = SelectLanes<L>(isInside, last, below);
    }
    return SelectLanes<L>(L::And(L::Ge(last, L::Set1(0.0)), L::Gt(hitKey, inside)), hitKey, none);
}
#endif

// Finds the ray's hit at x, as described above. beat is a word (from -1, below the largest)
// at or below which a hit cannot win the cell: such a hit may be returned as a miss. A
// surface the eye is outside of bounds the hit's word by the largest word of its crossings
// in front of the eye (the walk has crossed it an odd number of times by the hit), so a pixel
// stops as soon as one such surface lies no nearer than beat.
PixelResult CastPixel(const PartSetup& setup, double x, double depthScale, std::int32_t beat,
                      Event& hit) {
    // Each crossing as one key, word x 2^11 + (63 - its slot) x 32 + surface, the slot its
    // place in a walk over the quadrics' near and far roots and then the planes in surface
    // order: the largest key is the nearest crossing and, among equal words, the first in that
    // walk. The eight slots the sorting networks read start at 0; the rest are written before
    // they are read.
    std::uint64_t keys[MaxEvents];
    std::fill_n(keys, 8, std::uint64_t{0});
    std::int32_t count = 0;
    std::uint32_t crossed = 0;  // bit s: surface s is crossed in front of the eye
    const auto add = [&](std::int32_t word, std::uint64_t tag, std::int32_t surface) {
        keys[count++] = CrossingKey(word, tag);
        crossed |= 1u << surface;
    };
    for (std::int32_t i = 0; i < setup.quadricCount; ++i) {
        const QuadricRow& q = setup.quadrics[i];
        const bool isOutside = i < setup.outsideQuadricCount;
        const double b = q.b1 * x + q.b0;
        const double a = (q.a2 * x + q.a1) * x + q.a0;
        const double d = b * b - a * q.c;
        // The ray misses the surface: outside it, it misses the part.
        if (!(d >= 0.0)) {
            if (isOutside) return PixelResult::Miss;
            continue;
        }
        const double root = std::sqrt(d);
        const double qq = -(b + (b >= 0.0 ? root : -root));
        if (qq == 0.0) {
            if (isOutside) return PixelResult::Miss;
            continue;
        }
        const std::int32_t nearWord = ToWord(depthScale * a / qq);
        const std::int32_t farWord = ToWord(qq * q.scaleOverC);
        if (isOutside && std::max(nearWord, farWord) <= beat) return PixelResult::Miss;
        if (nearWord >= 0) add(nearWord, q.nearTag, q.surface);
        if (farWord >= 0) add(farWord, q.farTag, q.surface);
    }
    for (std::int32_t i = 0; i < setup.planeCount; ++i) {
        const PlaneRow& p = setup.planes[i];
        const std::int32_t word = PlaneWord(p, x);
        if (word >= 0) {
            add(word, p.tag, p.surface);
        } else if (p.isOutside) {
            return PixelResult::Miss;
        }
        if (p.isOutside && word <= beat) return PixelResult::Miss;
    }
    // A surface the eye is outside of and the ray does not cross keeps the ray outside.
    if ((setup.outsideMask & ~crossed) != 0) return PixelResult::Miss;
    SortKeys(keys, count);
    std::uint32_t outside = setup.outsideMask;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto surface = static_cast<std::int32_t>(keys[i] & 31);
        outside ^= 1u << surface;
        if (outside == 0) {
            // Outside surfaces crossed nearer than beat do not keep the hit nearer: the ray may
            // leave a surface it is inside of and come back behind the stored hit.
            const auto word = static_cast<std::int32_t>(keys[i] >> 11);
            if (word <= beat) return PixelResult::Miss;
            if (word == INT32_MAX) return PixelResult::Overflow;
            hit = Event{word, surface};
            return PixelResult::Hit;
        }
    }
    return PixelResult::Miss;
}

// Narrows the pixels [low, high) of a row to one side of the pixel position boundary, where
// a condition a hit needs changes: with keepRight the pixels from it on, else those up to it,
// a pixel of margin kept. The cut stands only when the first pixel cut off misses for sure
// (misses(x)), which, the condition changing once along the row, holds for every pixel past
// it: the row casts as before, without the pixels that could not hit.
template <class Misses>
void CutRow(std::int32_t& low, std::int32_t& high, double boundary, bool keepRight,
            const Misses& misses) {
    if (!(std::abs(boundary) < 1e6)) return;  // far off the row, or not a number
    const auto at = static_cast<std::int32_t>(std::floor(boundary));
    if (keepRight) {
        const std::int32_t cut = at - 1;
        if (cut > low && misses(cut - 1)) low = std::min(cut, high);
    } else {
        const std::int32_t cut = at + 2;
        if (cut < high && misses(cut)) high = std::max(cut, low);
    }
}

// Narrows a row's pixels [low, high) (pixel x at X = x + offset on the row the setup is set
// up for) to those where the ray may enter the part, by conditions every hit meets:
// - a quadric the eye is outside of is crossed: b^2 - a c >= 0, a quadratic in X that opens
//   downwards when the surface's outline on the row is bounded;
// - a plane the eye is outside of is crossed in front of the eye (its word from 0), and before
//   every plane the eye is inside of (its word at least theirs): one plane's word is linear in
//   X, so each is one side of a point.
// Each cut is checked against the pixel's own arithmetic (CastPixel's) at the first pixel cut
// off, with a margin, and dropped when that pixel might hit.
void ClipRowToSurfaces(const PartSetup& setup, double offset, std::int32_t& low,
                       std::int32_t& high) {
    for (std::int32_t i = 0; i < setup.quadricCount && low < high; ++i) {
        const QuadricRow& q = setup.quadrics[i];
        if ((setup.outsideMask & (1u << q.surface)) == 0) continue;
        const double quadratic = q.b1 * q.b1 - q.a2 * q.c;
        const double linear = 2.0 * q.b1 * q.b0 - q.a1 * q.c;
        const double constant = q.b0 * q.b0 - q.a0 * q.c;
        if (!(quadratic < -1e-12 * (q.b1 * q.b1 + std::abs(q.a2 * q.c)))) continue;
        // Missed for sure: b^2 - a c below zero by far more than its rounding.
        const auto misses = [&q, offset](std::int32_t x) {
            const double rowX = x + offset;
            const double b = q.b1 * rowX + q.b0;
            const double a = (q.a2 * rowX + q.a1) * rowX + q.a0;
            const double d = b * b - a * q.c;
            return d < -1e-9 * (b * b + std::abs(a * q.c));
        };
        const double discriminant = linear * linear - 4.0 * quadratic * constant;
        const double vertex = -linear / (2.0 * quadratic) - offset;
        if (!(discriminant >= 0.0)) {
            // The ray misses the surface all along the row: check both pixels about the
            // outline's top, which is where the row comes nearest.
            if (!(std::abs(vertex) < 1e6)) continue;
            const auto x = static_cast<std::int32_t>(std::floor(vertex));
            if (misses(x) && misses(x + 1)) high = low;
            continue;
        }
        const double half = std::sqrt(discriminant) / (2.0 * quadratic);  // negative
        CutRow(low, high, vertex + half, true, misses);
        CutRow(low, high, vertex - half, false, misses);
    }
    // Plane words, computed as CastPixel does; only away from the largest word, so that no
    // word is clamped.
    const auto word = [offset](const PlaneRow& p, std::int32_t x) {
        const double b = p.b1 * (x + offset) + p.b0;
        return ToWord(-2.0 * b * p.scaleOverC);
    };
    const auto isModest = [&](const PlaneRow& p) {
        return std::abs(-2.0 * (p.b1 * (low + offset) + p.b0) * p.scaleOverC) < 0x1p30 &&
               std::abs(-2.0 * (p.b1 * (high - 1 + offset) + p.b0) * p.scaleOverC) < 0x1p30;
    };
    for (std::int32_t i = 0; i < setup.planeCount && low < high; ++i) {
        const PlaneRow& e = setup.planes[i];
        if ((setup.outsideMask & (1u << e.surface)) == 0) continue;
        // Crossed in front of the eye: the word rises towards the kept side.
        const double slope = -2.0 * e.b1 * e.scaleOverC;
        if (e.b1 != 0.0) {
            CutRow(low, high, -e.b0 / e.b1 - offset, slope > 0.0,
                   [&](std::int32_t x) { return word(e, x) < 0; });
        }
        if (low >= high || !isModest(e)) continue;
        for (std::int32_t j = 0; j < setup.planeCount && low < high; ++j) {
            const PlaneRow& l = setup.planes[j];
            if ((setup.outsideMask & (1u << l.surface)) != 0 || !isModest(l)) continue;
            // Crossed before l: the words' difference rises towards the kept side.
            const double gap = slope - (-2.0 * l.b1 * l.scaleOverC);
            if (gap == 0.0) continue;
            const double at = -2.0 * (e.b0 * e.scaleOverC - l.b0 * l.scaleOverC);
            CutRow(low, high, -at / gap - offset, gap > 0.0, [&](std::int32_t x) {
                return std::int64_t{word(e, x)} < std::int64_t{word(l, x)} - 8;
            });
        }
    }
}

// What a pass writes into and with.
struct PassTarget {
    SampleCell* plane0 = nullptr;
    SampleCell* lastPlane = nullptr;
    std::int32_t samples = 1;
    std::size_t cellStride = 0;
    const std::uint16_t* groups = nullptr;
    std::size_t groupCount = 0;
    double focal = 0.0;
    double depthScale = 0.0;
    std::int32_t lightCount = 0;
    std::uint32_t lightMask = 0;  // bits of the lights the pass evaluates
    const Vec3* lightPositions[RenderLightSlotCount] = {};
};

std::uint16_t GroupOf(const PassTarget& target, std::uint32_t id) {
    const std::uint32_t index = id & PixelIdMask;
    return index < target.groupCount ? target.groups[index] : 0;
}

// True when hit (id n, word d) beats the stored (id m, word e).
bool Wins(const PassTarget& target, std::uint32_t n, std::int32_t d, const SampleCell& stored) {
    const std::uint16_t group = GroupOf(target, n);
    if (group != 0 && GroupOf(target, stored.pixel) == group)
        return n < (stored.pixel & PixelIdMask);
    return stored.depth < d;
}

std::uint32_t LightBits(const PassTarget& target, const Matrix4W& form, double x, double y,
                        std::int32_t word) {
    if (target.lightCount == 0 || word <= 0) return 0;
    const double t = target.depthScale / word;
    const Vec3 p{x * t, y * t, target.focal * t};
    const Vec3 g = FormGradient(form, p);
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < target.lightCount; ++i) {
        const Vec3& l = *target.lightPositions[i];
        if ((p.x - l.x) * g.x + (p.y - l.y) * g.y + (p.z - l.z) * g.z <= 0.0) {
            bits |= 0x80008000u >> i;
        }
    }
    return bits & target.lightMask;
}

// Offers a hit of a part to a cell, with its light bits (LightBits). Without a surface group
// in the part, depths alone decide, and the hit is known to beat the last plane (the cast
// returns no hit up to its word).
void Offer(const PassTarget& target, std::size_t cellIndex, std::uint32_t id, std::int32_t word,
           std::uint32_t lightBits, bool isGrouped) {
    SampleCell& last = target.lastPlane[cellIndex];
    if (isGrouped && !Wins(target, id, word, last)) return;
    SampleCell hit{id, lightBits, word};
    // The thin-part mark belongs to the cell, whatever surface it shows first: a part drawn
    // over a marked cell (an incremental frame over the background's cells) keeps the mark and
    // with it the chain of the thin parts behind.
    SampleCell& first = target.plane0[cellIndex];
    const std::uint32_t mark = first.pixel & PixelSmallPartChain;
    if (target.samples == 1) {
        hit.pixel |= mark;
        last = hit;
        return;
    }
    if (isGrouped ? Wins(target, id, word, first) : first.depth < word) {
        last = first;
        last.pixel &= ~PixelSmallPartChain;
        hit.pixel |= mark;
        first = hit;
    } else {
        last = hit;
    }
}

// True when a surface of the part is in a surface group, whose coincident hits win by id
// whatever their depths.
bool IsGrouped(const PassTarget& target, const RenderPart& part, std::uint32_t partId) {
    for (std::int32_t s = 0; s < part.surfaceCount; ++s) {
        if (GroupOf(target, partId + static_cast<std::uint32_t>(s)) != 0) return true;
    }
    return false;
}

// The stored depth from which a pixel inside a run is hidden behind nearer parts, for a part
// in no surface group: the part's key (the depth word of its bound's nearest point) with room
// for the rounding of a hit's word, so that no hit of the part could win there (nor be a
// crossing too near for a word). Beyond every word (nothing is skipped) when the key leaves
// no room below the largest word.
std::int64_t HiddenWord(const RenderPart& part) {
    const std::int64_t word = std::int64_t{part.key} + (part.key >> 20) + 2;
    return word < INT32_MAX ? word : INT64_MAX;
}

// One row of a part being cast, and where its hits go.
struct RowCast {
    const PassTarget* target = nullptr;
    const PartSetup* setup = nullptr;
    std::size_t rowCells = 0;  // the cell index of pixel -1 of the row
    double rowY = 0.0;
    double centreX = 0.0;
    std::int64_t hiddenWord = INT64_MAX;  // pixels whose cell holds this or nearer are skipped
    std::uint32_t partId = 0;
    bool isGrouped = false;

    std::size_t Cell(std::int32_t x) const { return rowCells + static_cast<std::size_t>(x + 1); }
    std::int32_t Stored(std::int32_t x) const { return target->lastPlane[Cell(x)].depth; }

    // The word at or below which a hit loses a cell holding stored: the stored word, unless
    // surface groups decide by id; a stored largest word still lets a hit overflow.
    std::int32_t Beat(std::int32_t stored) const {
        return isGrouped ? -1 : std::min(stored, INT32_MAX - 1);
    }

    void OfferHit(std::int32_t x, double rowX, const Event& hit) const {
        OfferHit(x, hit, LightBits(*target, setup->forms[hit.surface], rowX, rowY, hit.word));
    }

    void OfferHit(std::int32_t x, const Event& hit, std::uint32_t lightBits) const {
        Offer(*target, Cell(x), partId + static_cast<std::uint32_t>(hit.surface), hit.word,
              lightBits, isGrouped);
    }
};

// Casts the pixels [x0, x1) of the row one at a time, for a part of several quadrics.
// Returns false at a depth overflow, the pixels before it offered.
bool CastRun(const RowCast& row, std::int32_t x0, std::int32_t x1) {
    for (std::int32_t x = x0; x < x1; ++x) {
        const std::int32_t stored = row.Stored(x);
        if (stored >= row.hiddenWord) continue;
        const double rowX = x - row.centreX + 0.5;
        Event hit{};
        const PixelResult result =
            CastPixel(*row.setup, rowX, row.target->depthScale, row.Beat(stored), hit);
        if (result == PixelResult::Miss) continue;
        if (result == PixelResult::Overflow) return false;
        row.OfferHit(x, rowX, hit);
    }
    return true;
}

#if defined(__SSE2__)
// The lights that face the hits of keys (CastLanes, at least 0 where there is a hit) at the
// pixels x of the row, one to a lane: bit k of faces[i] set where light i faces lane k's hit,
// as LightBits finds it; lanes without a hit get any bits. Each lane's word and surface are
// its key's, and its arithmetic LightBits's in its order.
template <class L, bool HasQuadric, bool HasPlanes>
[[gnu::always_inline]] inline void FacesLanes(const RowCast& r, const typename L::Lanes& keys,
                                              const double* keyValues, const typename L::Lanes& x,
                                              std::uint32_t* faces) {
    using Lanes = typename L::Lanes;
    constexpr auto Width = static_cast<std::int32_t>(L::Width);
    const PassTarget& target = *r.target;
    const PartSetup& setup = *r.setup;
    // A key below 2^42 over 2048 is exact, and truncated its word.
    const Lanes word = TruncateLanes(L::Mul(keys, L::Set1(1.0 / 2048.0)));
    const Lanes t = L::Div(L::Set1(target.depthScale), word);
    const Lanes px = L::Mul(x, t);
    const Lanes py = L::Mul(L::Set1(r.rowY), t);
    const Lanes pz = L::Mul(L::Set1(target.focal), t);
    // The gradient of a lane's surface at p: a plane's linear terms, the quadric's form
    // applied to (1, p).
    Lanes gx{}, gy{}, gz{};
    // With planes, bit k set where lane k's hit is on the quadric.
    unsigned quadricBits = 0;
    if constexpr (HasPlanes) {
        const double* linear[Width];
        const std::int32_t quadric = HasQuadric ? setup.quadrics[0].surface : -1;
#pragma GCC unroll 8
        for (std::int32_t k = 0; k < Width; ++k) {
            const std::int32_t surface =
                keyValues[k] >= 0.0
                    ? static_cast<std::int32_t>(static_cast<std::int64_t>(keyValues[k]) & 31)
                    : setup.planes[0].surface;
            linear[k] = &setup.forms[surface].m[1];
            if (surface == quadric) quadricBits |= 1u << k;
        }
        gx = L::Gather(linear);
        for (const double*& e : linear) ++e;
        gy = L::Gather(linear);
        for (const double*& e : linear) ++e;
        gz = L::Gather(linear);
    }
    if constexpr (HasQuadric) {
        const std::int32_t surface = setup.quadrics[0].surface;
        const auto& e = setup.forms[surface].m;
        const auto row = [&](double c, double ex, double ey, double ez)
            __attribute__((always_inline)) {
            return L::Add(L::Set1(c),
                          L::Add(L::Add(L::Mul(L::Set1(ex), px), L::Mul(L::Set1(ey), py)),
                                 L::Mul(L::Set1(ez), pz)));
        };
        const Lanes qx = row(e[1], e[5], e[6], e[7]);
        const Lanes qy = row(e[2], e[6], e[10], e[11]);
        const Lanes qz = row(e[3], e[7], e[11], e[15]);
        if constexpr (HasPlanes) {
            const Lanes isQuadric = L::FromBits(quadricBits);
            gx = SelectLanes<L>(isQuadric, qx, gx);
            gy = SelectLanes<L>(isQuadric, qy, gy);
            gz = SelectLanes<L>(isQuadric, qz, gz);
        } else {
            gx = qx;
            gy = qy;
            gz = qz;
        }
    }
    const Lanes zero = L::Set1(0.0);
    for (std::int32_t i = 0; i < target.lightCount; ++i) {
        const Vec3& l = *target.lightPositions[i];
        const Lanes dot = L::Add(
            L::Add(L::Mul(L::Sub(px, L::Set1(l.x)), gx), L::Mul(L::Sub(py, L::Set1(l.y)), gy)),
            L::Mul(L::Sub(pz, L::Set1(l.z)), gz));
        faces[i] = static_cast<std::uint32_t>(L::Mask(L::Ge(zero, dot)));
    }
}

// The light bits (LightBits) of the count lanes from faces (FacesLanes), light by light, each
// lane's bit set without a branch.
template <std::int32_t Count>
[[gnu::always_inline]] inline void LightBitsOfFaces(const PassTarget& target,
                                                    const std::uint32_t* faces,
                                                    std::uint32_t* bits) {
    std::fill_n(bits, Count, 0u);
    for (std::int32_t i = 0; i < target.lightCount; ++i) {
        const std::uint32_t bit = (0x80008000u >> i) & target.lightMask;
#pragma GCC unroll 8
        for (std::int32_t k = 0; k < Count; ++k) bits[k] |= (0u - (faces[i] >> k & 1)) & bit;
    }
}

#if defined(ORBELLE_AVX512_LANES)
// The dwords of the cells of the lanes in a lane mask: a cell is three dwords (pixel, light
// mask, depth), so eight neighbouring cells are 24.
constexpr auto CellDwordMasks = [] {
    std::array<std::uint32_t, 256> masks{};
    for (std::uint32_t lanes = 0; lanes < masks.size(); ++lanes) {
        for (std::uint32_t k = 0; k < 8; ++k) {
            if ((lanes >> k & 1) != 0) masks[lanes] |= 7u << (3 * k);
        }
    }
    return masks;
}();

// Offers the hits of keys (CastLanes) at the count (at most eight) pixels from x all at once,
// for a part in no surface group with one sample a pixel, where a hit that wins its cell
// replaces it but for the cell's thin-part mark (Offer). The cells are read and written as 24
// dwords under masks, the hits interleaved into them, so no pixel takes a branch. Each lane's
// test is the offer's: a cell not hidden (below the row's hidden word), a key of a hit, and a
// word above the one it must beat; its light bits are those of the lights facing it (faces,
// FacesLanes). False, with nothing written, when a winning hit's word overflows: the offers
// pixel by pixel then meet it in its place.
[[ORBELLE_AVX512_TARGET]] inline bool OfferEightInLanes(const RowCast& r, std::int32_t x,
                                                        std::int32_t count, const double* keyValues,
                                                        const std::uint32_t* faces) {
    auto* cells = reinterpret_cast<std::int32_t*>(&r.target->lastPlane[r.Cell(x)]);
    const auto lanes = static_cast<__mmask8>((1u << count) - 1);
    const std::uint32_t cellDwords = CellDwordMasks[lanes];
    const __m512i low = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(cellDwords), cells);
    const __m512i high =
        _mm512_maskz_loadu_epi32(static_cast<__mmask16>(cellDwords >> 16), cells + 16);
    const __m512i depthDwords =
        _mm512_setr_epi32(2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i stored = _mm512_maskz_cvtepi32_epi64(
        0xFF, _mm512_maskz_extracti64x4_epi64(
                  0xFF, _mm512_permutex2var_epi32(low, depthDwords, high), 0));
    const __m512d keys = _mm512_loadu_pd(keyValues);
    const __m512i keyBits = _mm512_maskz_cvttpd_epi64(0xFF, keys);  // exact: keys are below 2^42
    const __m512i words = _mm512_maskz_srai_epi64(0xFF, keyBits, 11);
    const __m512i beat = _mm512_maskz_min_epi64(0xFF, stored, _mm512_set1_epi64(INT32_MAX - 1));
    const __mmask8 wins = lanes & _mm512_cmp_pd_mask(keys, _mm512_setzero_pd(), _CMP_NLT_UQ) &
                          _mm512_cmplt_epi64_mask(stored, _mm512_set1_epi64(r.hiddenWord)) &
                          _mm512_cmpgt_epi64_mask(words, beat);
    if ((wins & _mm512_cmpeq_epi64_mask(words, _mm512_set1_epi64(INT32_MAX))) != 0) return false;
    if (wins == 0) return true;
    // The hits' dwords: ids (the part's first id plus the surface) 0 to 7 and light bits (none
    // for a hit no nearer than the eye) 8 to 15, then the words in the second vector.
    const __m512i ids = _mm512_add_epi64(_mm512_and_si512(keyBits, _mm512_set1_epi64(31)),
                                         _mm512_set1_epi64(r.partId));
    const __mmask8 isLit = _mm512_cmpgt_epi64_mask(words, _mm512_setzero_si512());
    __m512i idsAndBits = _mm512_maskz_inserti64x4(
        0xFF, _mm512_castsi256_si512(_mm512_maskz_cvtepi64_epi32(0xFF, ids)),
        _mm256_setzero_si256(), 1);
    const PassTarget& target = *r.target;
    for (std::int32_t i = 0; i < target.lightCount; ++i) {
        const auto facing = static_cast<__mmask16>((faces[i] & isLit) << 8);
        const auto bit = static_cast<std::int32_t>((0x80008000u >> i) & target.lightMask);
        idsAndBits = _mm512_mask_or_epi32(idsAndBits, facing, idsAndBits, _mm512_set1_epi32(bit));
    }
    const __m512i hitWords = _mm512_castsi256_si512(_mm512_maskz_cvtepi64_epi32(0xFF, words));
    const __m512i lowOrder =
        _mm512_setr_epi32(0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5);
    const __m512i highOrder =
        _mm512_setr_epi32(13, 21, 6, 14, 22, 7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0);
    // The thin-part marks, in the pixels' dwords: 0, 3, ..., 15 of the first vector, 2 and 5
    // of the second.
    constexpr auto M = static_cast<std::int32_t>(PixelSmallPartChain);
    const __m512i lowMarks = _mm512_setr_epi32(M, 0, 0, M, 0, 0, M, 0, 0, M, 0, 0, M, 0, 0, M);
    const __m512i highMarks = _mm512_setr_epi32(0, 0, M, 0, 0, M, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i lowCells = _mm512_or_si512(
        _mm512_permutex2var_epi32(idsAndBits, lowOrder, hitWords), _mm512_and_si512(low, lowMarks));
    const __m512i highCells =
        _mm512_or_si512(_mm512_permutex2var_epi32(idsAndBits, highOrder, hitWords),
                        _mm512_and_si512(high, highMarks));
    const std::uint32_t written = CellDwordMasks[wins];
    _mm512_mask_storeu_epi32(cells, static_cast<__mmask16>(written), lowCells);
    _mm512_mask_storeu_epi32(cells + 16, static_cast<__mmask16>(written >> 16), highCells);
    return true;
}
#endif

// CastRun for a part of at most one quadric, as many pixels at a time as L has lanes
// (CastLanes), each pixel's hit offered as CastRun offers it.
template <class L, bool HasQuadric, bool HasPlanes>
[[gnu::always_inline]] inline bool CastRunLanes(const RowCast& row, std::int32_t x0,
                                                std::int32_t x1) {
    using Lanes = typename L::Lanes;
    constexpr auto Width = static_cast<std::int32_t>(L::Width);
    const RowCast r = row;  // held in registers across the cells' writes
    PartLanes<L> lanes;
    SetUpLanes<L, HasQuadric>(*r.setup, lanes);
    const Lanes depthScale = L::Set1(r.target->depthScale);
    alignas(64) static constexpr double LaneOffsets[8] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    static_assert(L::Width <= std::size(LaneOffsets));
    const Lanes laneX = L::Load(LaneOffsets);
    const Lanes centreX = L::Set1(r.centreX);
    const Lanes half = L::Set1(0.5);
#if defined(ORBELLE_AVX512_LANES)
    // In a part in no surface group with one sample a pixel, the widest build offers eight
    // hits at once.
    const bool isOfferedInLanes = !r.isGrouped && r.target->samples == 1;
#endif
    // Offers the hit of key at pixel x; false at a depth overflow.
    const auto offerLane = [&r](std::int32_t x, std::int32_t stored, double key,
                                std::uint32_t lightBits) {
        if (stored >= r.hiddenWord || key < 0.0) return true;
        const auto bits = static_cast<std::int64_t>(key);
        const auto word = static_cast<std::int32_t>(bits >> 11);
        if (word <= r.Beat(stored)) return true;
        if (word == INT32_MAX) return false;
        // LightBits gives a hit that is no nearer than the eye no light.
        r.OfferHit(x, Event{word, static_cast<std::int32_t>(bits & 31)},
                   word > 0 && r.target->lightCount > 0 ? lightBits : 0);
        return true;
    };
    // Casts the pixels [x, x + count), count at most Width, the lanes past them unused. Inlined
    // by force: the wide builds' flatten does not reach the lane operations through the lambda,
    // and each would be a call. The loops over the lanes unroll to eight, the widest build's
    // count (the pragma takes no template constant).
    const auto castLanes = [&](std::int32_t x, std::int32_t count) __attribute__((always_inline)) {
        std::int32_t stored[Width] = {};
        bool isShown = false;
#pragma GCC unroll 8
        for (std::int32_t k = 0; k < count; ++k) {
            stored[k] = r.Stored(x + k);
            isShown = isShown || stored[k] < r.hiddenWord;
        }
        if (!isShown) return true;
        const Lanes rowX =
            L::Add(L::Sub(L::Add(L::Set1(static_cast<double>(x)), laneX), centreX), half);
        alignas(64) double keys[Width];
        const Lanes keyLanes =
            CastLanes<L, HasQuadric, HasPlanes>(*r.setup, lanes, rowX, depthScale);
        L::Store(keys, keyLanes);
        std::uint32_t faces[RenderLightSlotCount];
        FacesLanes<L, HasQuadric, HasPlanes>(r, keyLanes, keys, rowX, faces);
#if defined(ORBELLE_AVX512_LANES)
        if constexpr (std::is_same_v<L, Avx512Lanes>) {
            if (isOfferedInLanes && OfferEightInLanes(r, x, count, keys, faces)) return true;
        }
#endif
        std::uint32_t lightBits[Width];
        LightBitsOfFaces<Width>(*r.target, faces, lightBits);
#pragma GCC unroll 8
        for (std::int32_t k = 0; k < count; ++k) {
            if (!offerLane(x + k, stored[k], keys[k], lightBits[k])) return false;
        }
        return true;
    };
    // Two runs of Width pixels at a time: the keys and light bits of both, each a chain of
    // divisions and roots, are worked out before either is offered, so that the chains overlap.
    const auto castPair = [&](std::int32_t x) __attribute__((always_inline)) {
        std::int32_t stored[2 * Width];
        bool isShown = false;
#pragma GCC unroll 16
        for (std::int32_t k = 0; k < 2 * Width; ++k) {
            stored[k] = r.Stored(x + k);
            isShown = isShown || stored[k] < r.hiddenWord;
        }
        if (!isShown) return true;
        const auto rowXAt = [&](std::int32_t at) __attribute__((always_inline)) {
            return L::Add(L::Sub(L::Add(L::Set1(static_cast<double>(at)), laneX), centreX), half);
        };
        const Lanes rowX0 = rowXAt(x);
        const Lanes rowX1 = rowXAt(x + Width);
        const Lanes keys0 = CastLanes<L, HasQuadric, HasPlanes>(*r.setup, lanes, rowX0, depthScale);
        const Lanes keys1 = CastLanes<L, HasQuadric, HasPlanes>(*r.setup, lanes, rowX1, depthScale);
        alignas(64) double keys[2 * Width];
        L::Store(keys, keys0);
        L::Store(keys + Width, keys1);
        std::uint32_t faces0[RenderLightSlotCount], faces1[RenderLightSlotCount];
        FacesLanes<L, HasQuadric, HasPlanes>(r, keys0, keys, rowX0, faces0);
        FacesLanes<L, HasQuadric, HasPlanes>(r, keys1, keys + Width, rowX1, faces1);
        std::int32_t first = 0;  // the first hit left to offer pixel by pixel
#if defined(ORBELLE_AVX512_LANES)
        if constexpr (std::is_same_v<L, Avx512Lanes>) {
            if (isOfferedInLanes && OfferEightInLanes(r, x, Width, keys, faces0)) {
                if (OfferEightInLanes(r, x + Width, Width, keys + Width, faces1)) return true;
                first = Width;
            }
        }
#endif
        std::uint32_t lightBits[2 * Width];
        LightBitsOfFaces<Width>(*r.target, faces0, lightBits);
        LightBitsOfFaces<Width>(*r.target, faces1, lightBits + Width);
#pragma GCC unroll 16
        for (std::int32_t k = first; k < 2 * Width; ++k) {
            if (!offerLane(x + k, stored[k], keys[k], lightBits[k])) return false;
        }
        return true;
    };
    std::int32_t x = x0;
    for (; x + 2 * Width <= x1; x += 2 * Width) {
        if (!castPair(x)) return false;
    }
    for (; x + Width <= x1; x += Width) {
        if (!castLanes(x, Width)) return false;
    }
    return x < x1 ? castLanes(x, x1 - x) : true;
}

template <bool HasQuadric, bool HasPlanes>
bool CastRunInLanes(const RowCast& row, std::int32_t x0, std::int32_t x1) {
    return CastRunLanes<SseLanes, HasQuadric, HasPlanes>(row, x0, x1);
}

#if defined(ORBELLE_AVX_LANES)
// The same four pixels at a time, built for AVX; every lane operation is inlined into it, and
// the offers with them.
template <bool HasQuadric, bool HasPlanes>
[[gnu::target("avx"), gnu::flatten]] bool CastRunInWideLanes(const RowCast& row, std::int32_t x0,
                                                             std::int32_t x1) {
    return CastRunLanes<AvxLanes, HasQuadric, HasPlanes>(row, x0, x1);
}
#endif

#if defined(ORBELLE_AVX512_LANES)
// Eight pixels at a time, built for AVX-512: a division or square root takes as long at eight
// lanes as at four, and the cast of such a part is bound by them.
template <bool HasQuadric, bool HasPlanes>
[[ORBELLE_AVX512_TARGET, gnu::flatten]] bool CastRunInWidestLanes(const RowCast& row,
                                                                  std::int32_t x0,
                                                                  std::int32_t x1) {
    return CastRunLanes<Avx512Lanes, HasQuadric, HasPlanes>(row, x0, x1);
}
#endif
#endif

using CastRunFunction = bool (*)(const RowCast&, std::int32_t, std::int32_t);

// The build of the lane kernels a pass casts with, by how many lanes it has: 0 for two (SSE2),
// 1 for four (AVX), 2 for eight (AVX-512). The widest the processor runs and lanes allow.
std::size_t LaneBuildFor(CastPassLanes lanes) {
    if (lanes == CastPassLanes::Widest && HasWidestLanes()) return 2;
    if (lanes != CastPassLanes::Two && HasWideLanes()) return 1;
    return 0;
}

// How the part set up in setup casts a run: one pixel at a time (CastRun) with several
// quadrics, else in lanes, in the build laneBuild (LaneBuildFor).
CastRunFunction CastRunFor(const PartSetup& setup, std::size_t laneBuild) {
#if defined(__SSE2__)
    if (setup.IsCastInLanes()) {
        constexpr CastRunFunction Runs[][3] = {
            {&CastRunInLanes<false, true>, &CastRunInLanes<true, false>,
             &CastRunInLanes<true, true>},
#if defined(ORBELLE_AVX_LANES)
            {&CastRunInWideLanes<false, true>, &CastRunInWideLanes<true, false>,
             &CastRunInWideLanes<true, true>},
#endif
#if defined(ORBELLE_AVX512_LANES)
            {&CastRunInWidestLanes<false, true>, &CastRunInWidestLanes<true, false>,
             &CastRunInWidestLanes<true, true>},
#endif
        };
        const std::size_t kind = setup.quadricCount == 0 ? 0 : setup.planeCount == 0 ? 1 : 2;
        return Runs[std::min(laneBuild, std::size(Runs) - 1)][kind];
    }
#else
    static_cast<void>(laneBuild);
#endif
    return &CastRun;
}

// The least depth word of count neighbouring cells from cells, one by one.
std::int32_t LeastDepth(const SampleCell* cells, std::int32_t count) {
    std::int32_t least = INT32_MAX;
    for (std::int32_t i = 0; i < count; ++i) least = std::min(least, cells[i].depth);
    return least;
}

#if defined(ORBELLE_AVX512_LANES)
// The same sixteen dwords at a time: a cell is three dwords, its depth the third, so the
// depths of a vector loaded from dword 16 v are those at 2 - v (mod 3) in it.
[[ORBELLE_AVX512_TARGET]] std::int32_t LeastDepthInLanes(const SampleCell* cells,
                                                         std::int32_t count) {
    constexpr auto DepthDwords = [](std::int32_t phase) {
        unsigned mask = 0;
        for (std::int32_t p = 0; p < 16; ++p) {
            if ((p + phase) % 3 == 2) mask |= 1u << p;
        }
        return static_cast<__mmask16>(mask);
    };
    constexpr __mmask16 Depths[3] = {DepthDwords(0), DepthDwords(1), DepthDwords(2)};
    const auto* dwords = reinterpret_cast<const std::int32_t*>(cells);
    const std::int32_t total = 3 * count;
    __m512i least = _mm512_set1_epi32(INT32_MAX);
    for (std::int32_t at = 0, v = 0; at < total; at += 16, ++v) {
        const auto inRange =
            static_cast<__mmask16>(total - at >= 16 ? 0xFFFFu : (1u << (total - at)) - 1);
        const auto depths = static_cast<__mmask16>(Depths[v % 3] & inRange);
        least = _mm512_mask_min_epi32(least, depths, least,
                                      _mm512_maskz_loadu_epi32(depths, dwords + at));
    }
    // The least of the sixteen lanes, halving (the zero-masked extracts: GCC 12 warns of the
    // unset value the plain ones start from).
    const __m256i eight = _mm256_min_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, least, 0),
                                           _mm512_maskz_extracti64x4_epi64(0xFF, least, 1));
    __m128i four = _mm_min_epi32(_mm256_castsi256_si128(eight), _mm256_extracti128_si256(eight, 1));
    four = _mm_min_epi32(four, _mm_shuffle_epi32(four, 0x4E));
    four = _mm_min_epi32(four, _mm_shuffle_epi32(four, 0xB1));
    return _mm_cvtsi128_si32(four);
}
#endif

// The least depth of the last plane's cells in each block of 32 cells along the pass's rows,
// worked out when first asked for after a cell of the block was last offered a hit. A part
// drawn nearest first skips the cells that already hold its key or nearer at the ends of its
// runs; behind a wall of nearer parts those are whole rows, which the blocks skip 32 cells at
// a time, and a row whose blocks all hold the key is skipped before its span is worked out.
// A write that may lower a depth (a part in a surface group, whose hits win by id) makes a
// block unknown. Any other hit only raises the depth it replaces, so the block's least depth
// stays a lower bound: it still holds every key at or below it, and the block is scanned
// again only for a key above it.
class DepthBlocks {
public:
    // Sizes the blocks for the pass's rectangle [x0, x1) x [y0, y1), all unknown; a block is
    // scanned in lanes when inLanes and the processor has AVX-512.
    void Reset(const PassTarget& target, std::int32_t x0, std::int32_t x1, std::int32_t y0,
               std::int32_t y1, bool inLanes) {
        target_ = &target;
        leastDepth_ = &LeastDepth;
#if defined(ORBELLE_AVX512_LANES)
        if (inLanes && HasWidestLanes()) leastDepth_ = &LeastDepthInLanes;
#else
        static_cast<void>(inLanes);
#endif
        originX_ = x0;
        endX_ = x1;
        originY_ = y0;
        blocksPerRow_ = (x1 - x0 + BlockCells - 1) / BlockCells;
        TranslateBadAlloc([&] {
            const auto count =
                static_cast<std::size_t>(blocksPerRow_) * static_cast<std::size_t>(y1 - y0);
            least_.assign(count, Unknown);
            isExact_.assign(count, 0);
        });
    }

    // Marks the blocks of the cells [x0, x1) of row y as written, by hits that only raise
    // the depths they replace unless mayLower.
    void Touch(std::int32_t x0, std::int32_t x1, std::int32_t y, bool mayLower) {
        if (x0 >= x1) return;
        const auto first = static_cast<std::ptrdiff_t>(Index(x0, y));
        const auto end = static_cast<std::ptrdiff_t>(Index(x1 - 1, y)) + 1;
        std::fill(isExact_.begin() + first, isExact_.begin() + end, 0);
        if (mayLower) std::fill(least_.begin() + first, least_.begin() + end, Unknown);
    }

    // The cells of [x0, x1) on row y left after skipping those holding at least key from
    // each end.
    void SkipEnds(std::int32_t& x0, std::int32_t& x1, std::int32_t y, std::int32_t key) {
        while (x0 < x1 && Depth(x0, y) >= key) {
            const bool isBlockStart = ((x0 - originX_) & (BlockCells - 1)) == 0;
            x0 = isBlockStart && BlockHolds(x0, y, key) ? std::min(x0 + BlockCells, x1) : x0 + 1;
        }
        while (x1 > x0 && Depth(x1 - 1, y) >= key) {
            const bool isBlockEnd = ((x1 - originX_) & (BlockCells - 1)) == 0;
            x1 = isBlockEnd && BlockHolds(x1 - 1, y, key) ? std::max(x1 - BlockCells, x0) : x1 - 1;
        }
    }

    // True when every cell of the blocks meeting [x0, x1) on row y holds at least key. The
    // end cells are looked at first: a row the part shows on seldom holds the key there.
    bool Holds(std::int32_t x0, std::int32_t x1, std::int32_t y, std::int32_t key) {
        if (x0 >= x1 || Depth(x0, y) < key || Depth(x1 - 1, y) < key) return false;
        for (std::int32_t x = x0; x < x1; x = NextBlock(x)) {
            if (!BlockHolds(x, y, key)) return false;
        }
        return true;
    }

private:
    static constexpr std::int32_t BlockCells = 32;
    static constexpr std::int32_t Unknown = INT32_MIN;

    std::size_t Index(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y - originY_) * static_cast<std::size_t>(blocksPerRow_) +
               static_cast<std::size_t>(static_cast<std::uint32_t>(x - originX_) / BlockCells);
    }

    std::size_t Cell(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y + 1) * target_->cellStride +
               static_cast<std::size_t>(x + 1);
    }

    std::int32_t Depth(std::int32_t x, std::int32_t y) const {
        return target_->lastPlane[Cell(x, y)].depth;
    }

    std::int32_t NextBlock(std::int32_t x) const {
        return originX_ + ((x - originX_) / BlockCells + 1) * BlockCells;
    }

    // True when every cell of the block of cell x on row y holds at least key: known from the
    // block's least depth, or its lower bound when that holds the key, else scanned again.
    bool BlockHolds(std::int32_t x, std::int32_t y, std::int32_t key) {
        const std::size_t index = Index(x, y);
        if (least_[index] >= key) return true;
        if (isExact_[index] == 0) {
            const std::int32_t start = x - (x - originX_) % BlockCells;
            const std::int32_t end = std::min(start + BlockCells, endX_);
            least_[index] = leastDepth_(&target_->lastPlane[Cell(start, y)], end - start);
            isExact_[index] = 1;
        }
        return least_[index] >= key;
    }

    const PassTarget* target_ = nullptr;
    std::int32_t (*leastDepth_)(const SampleCell*, std::int32_t) = &LeastDepth;
    std::int32_t originX_ = 0, endX_ = 0, originY_ = 0;
    std::int32_t blocksPerRow_ = 0;
    std::vector<std::int32_t> least_;    // each block's least depth, or a lower bound of it
    std::vector<std::uint8_t> isExact_;  // 1 where least_ is the least depth itself
};

}  // namespace

std::int32_t CastFramePass(QRender& render, const SpanRegion& region, const std::int32_t* partList,
                           bool complement, std::int32_t buffer, double centreX, double centreY,
                           CastPassLanes lanes) {
    ORBELLE_CHECK(render.BuffersReady());
    ORBELLE_CHECK(buffer >= 0 && buffer < RenderSampleBufferCount);
    SampleCell* cells = render.SampleBuffer(buffer);
    ORBELLE_CHECK(cells != nullptr);
    if (buffer != 0) render.backgroundLitEdges.Forget();
    const RenderLevel& level = render.Level();
    ORBELLE_CHECK(level.width <= render.AllocatedWidth() &&
                  level.height <= render.AllocatedHeight());

    PassTarget target;
    target.plane0 = cells;
    target.samples = render.SamplesPerPixel();
    target.lastPlane = cells + render.PlaneCells() * static_cast<std::size_t>(target.samples - 1);
    target.cellStride = static_cast<std::size_t>(level.cellStride);
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    target.groups = slots.table;
    target.groupCount = slots.entries;
    target.focal = level.focal;
    target.depthScale = render.castState.depthScale;
    target.lightCount = render.LightCount();
    for (std::int32_t i = 0; i < target.lightCount; ++i) {
        target.lightMask |= 0x80008000u >> i;
        target.lightPositions[i] = &render.LightSlot(i).source.position;
    }

    RenderParts& parts = render.content.parts;
    const std::int32_t partCount = parts.Count();
    const auto listed = ListEntries(partList);
    const bool useOrder = partList == nullptr;
    if (useOrder) {
        if (render.castState.partOrder.size() < static_cast<std::size_t>(partCount)) {
            TranslateBadAlloc([&] {
                render.castState.partOrder.resize(static_cast<std::size_t>(partCount));
                render.castState.partSortScratch.resize(static_cast<std::size_t>(partCount));
            });
        }
        ComputePartKeys(parts, render.castState.depthScale, level.focal);
        SortPartsByKey(parts, render.castState.partOrder, render.castState.partSortScratch);
    } else if (complement) {
        for (std::int32_t i = 0; i < partCount; ++i) parts.Part(i).mark = 0;
        for (const std::int32_t i : listed) {
            if (i >= 0 && i < partCount) parts.Part(i).mark = 1;
        }
    }

    // The pass's rectangle: the region's bounds within the bordered frame.
    const RegionRect bounds = RegionGetBounds(region);
    const std::int32_t clipX0 = std::max(bounds.x0, -1);
    const std::int32_t clipX1 = std::min(bounds.x1, level.width + 1);
    const std::int32_t clipY0 = std::max(bounds.y0, -1);
    const std::int32_t clipY1 = std::min(bounds.y1, level.height + 1);
    if (clipX0 >= clipX1 || clipY0 >= clipY1) return CastDone;
    const auto cellIndex = [&target](std::int32_t x, std::int32_t y) {
        return static_cast<std::size_t>(y + 1) * target.cellStride +
               static_cast<std::size_t>(x + 1);
    };

    if (useOrder || complement) {
        for (std::int32_t y = clipY0; y < clipY1; ++y) {
            for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
                const std::int32_t x0 = std::max<std::int32_t>(t[0], clipX0);
                const std::int32_t x1 = std::min<std::int32_t>(t[1], clipX1);
                if (x0 >= x1) continue;
                for (std::int32_t s = 0; s < target.samples; ++s) {
                    SampleCell* row = cells + render.PlaneCells() * static_cast<std::size_t>(s);
                    std::memset(static_cast<void*>(row + cellIndex(x0, y)), 0,
                                static_cast<std::size_t>(x1 - x0) * sizeof(SampleCell));
                }
            }
        }
    }

    DepthBlocks blocks;
    const std::size_t laneBuild = LaneBuildFor(lanes);
    if (useOrder) blocks.Reset(target, clipX0, clipX1, clipY0, clipY1, laneBuild == 2);
    PartSetup setup;
    const std::int32_t selectedCount =
        useOrder || complement ? partCount : static_cast<std::int32_t>(listed.size());
    for (std::int32_t n = 0; n < selectedCount; ++n) {
        std::int32_t index = 0;
        if (useOrder) {
            index = render.castState.partOrder[static_cast<std::size_t>(n)];
        } else if (complement) {
            index = n;
            if (parts.Part(index).mark != 0) continue;
        } else {
            index = listed[static_cast<std::size_t>(n)];
            if (index < 0 || index >= partCount) continue;
        }
        const RenderPart& part = parts.Part(index);
        if (part.visible == 0 || part.surfaceCount == 0) continue;
        SetUpPart(setup, parts.Surfaces(index), target.depthScale);
        if (setup.outsideMask == 0) return CastEyeInside;
        const CastRunFunction castRun = CastRunFor(setup, laneBuild);

        const SilhouetteConic conic = SilhouetteOf(part.bound, level.focal);
        const SilhouetteKind kind = SilhouetteKindOf(conic, part.bound);
        if (kind == SilhouetteKind::Hidden) continue;
        std::int32_t rowLow = clipY0, rowHigh = clipY1;
        std::int32_t columnLow = clipX0, columnHigh = clipX1;
        if (kind == SilhouetteKind::Ellipse) {
            ClipSpanToConic(rowLow, rowHigh, conic, true, centreY);
            ClipSpanToConic(columnLow, columnHigh, conic, false, centreX);
            if (rowLow >= rowHigh || columnLow >= columnHigh) continue;
        }
        const bool clipRows = kind != SilhouetteKind::Unbounded;
        const std::uint32_t partId = PixelIdOf(index, 0);
        const bool isGrouped = IsGrouped(target, part, partId);
        const std::int64_t hiddenWord =
            useOrder && !isGrouped ? HiddenWord(part) : std::int64_t{INT64_MAX};

        for (std::int32_t y = rowLow; y < rowHigh; ++y) {
            const double rowY = y - centreY + 0.5;
            const RowCast row{&target, &setup,     cellIndex(-1, y), rowY,
                              centreX, hiddenWord, partId,           isGrouped};
            std::int32_t spanLow = columnLow, spanHigh = columnHigh;
            // A row hidden all along the part's columns would skip every run's cells.
            if (useOrder && blocks.Holds(columnLow, columnHigh, y, part.key)) {
                spanHigh = spanLow;
            } else if (clipRows) {
                ClipRowToConic(spanLow, spanHigh, conic, rowY, centreX);
            }
            bool isRowSetUp = false;
            for (const std::int16_t* t = region.Row(y); spanLow < spanHigh && t[0] != SpanRowEnd;
                 t += 2) {
                std::int32_t x0 = std::max<std::int32_t>(t[0], spanLow);
                std::int32_t x1 = std::min<std::int32_t>(t[1], spanHigh);
                // Where a hit at least as near as the whole part is stored, skip.
                if (useOrder) blocks.SkipEnds(x0, x1, y, part.key);
                if (x0 >= x1) continue;
                if (!isRowSetUp) {
                    SetUpRow(setup, rowY, level.focal);
                    isRowSetUp = true;
                }
                // After the ends' skip, so that a part hidden there costs no more than the
                // skip.
                ClipRowToSurfaces(setup, 0.5 - centreX, x0, x1);
                if (!castRun(row, x0, x1)) return CastDepthOverflow;
                if (useOrder) blocks.Touch(x0, x1, y, isGrouped || target.samples > 1);
            }
            RenderPollAfterRow(render.poll, y);
        }
    }
    return CastDone;
}

std::int32_t RenderCastFrame(QRender& render, CastPassLanes lanes) {
    if (!render.BuffersReady()) return CastNotSized;
    // The backups a view left to be made hold the picture this frame replaces.
    render.MakePendingBackups();
    if (render.frameSettings.renderWidth < RenderMinSide ||
        render.frameSettings.renderHeight < RenderMinSide ||
        render.frameSettings.renderWidth > render.AllocatedWidth() ||
        render.frameSettings.renderHeight > render.AllocatedHeight()) {
        return CastNotSized;
    }
    render.BuildLevelTable();
    const RenderLevel& level = render.Level();
    render.SetDepthScale(render.frameSettings.depthConstant, level.focal);
    RegionSetRect(render.regions.selectionRegion, -1, -1, level.width + 1, level.height + 1);
    RegionSetRect(render.regions.changeRegion, 0, 0, level.width, level.height);
    std::int32_t result = CastDone;
    for (std::int32_t rerun = 0;; ++rerun) {
        result = CastFramePass(render, render.regions.selectionRegion, nullptr, false, 0,
                               level.centreX, level.centreY, lanes);
        if (result != CastDepthOverflow || rerun == CastMaxReruns) break;
        render.HalveDepthScale();
    }
    if (result == CastEyeInside) {
        std::uint32_t* out = render.frameSettings.reductionLevel == 0
                                 ? render.Target()
                                 : render.ReducedFrame(render.frameSettings.reductionLevel);
        const std::size_t stride = render.frameSettings.reductionLevel == 0
                                       ? static_cast<std::size_t>(render.TargetStride())
                                       : static_cast<std::size_t>(level.width);
        if (out != nullptr) {
            for (std::int32_t y = 0; y < level.height; ++y) {
                std::fill_n(out + static_cast<std::size_t>(y) * stride, level.width, 0xFF000000u);
            }
        }
    }
    return result;
}
