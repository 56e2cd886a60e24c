/*
 * Evaluates an inverse-arc-length function from a table of cubic pieces. The table is filled once,
 * by CubicTableIntegrate, from samples of g = 1 / L and its derivative. Pieces are indexed by a
 * float argument's bit pattern shifted right by 21, so each piece covers 2^21 consecutive float
 * codes, which is a quarter of a binade. Locate turns an argument into a piece index, an offset
 * and a width. InverseArcLengthReference stores a reference point in a strip record, and
 * InverseArcLength returns the table difference between the strip's point at u and that reference,
 * times strip.scale / strip.norm.
 */
#include "texture/inverse_arc_length.h"

#include <array>
#include <bit>
#include <cmath>

namespace {

constexpr std::int32_t LastLookupIndex = 160;  // the piece that starts at 2^20

const std::array<CubicPiece, InverseArcLengthPieceCount>& Table() {
    // A function-local static, so the table is built on the first call only, and C++ runs its
    // initialiser once even with concurrent callers.
    static const std::array<CubicPiece, InverseArcLengthPieceCount> table = [] {
        std::array<CubicPiece, InverseArcLengthPieceCount> t{};
        // g = 1 / L and g' = -sqrt(s^2 + 1) g^2, since L'(s) = sqrt(s^2 + 1).
        CubicTableIntegrate(t, std::ldexp(1.0, -20), std::ldexp(1.0, -20), [](double s) {
            const double root = std::sqrt(s * s + 1);
            // This is 1 / L with L(s) = (s sqrt(s^2 + 1) + asinh s) / 2, whose derivative is
            // sqrt(s^2 + 1).
            const double g = 2 / (s * root + std::asinh(s));
            return CubicTableSample{g, -root * g * g};
        });
        return t;
    }();
    return table;
}

struct Located {
    std::int32_t index = 0;
    double t = 0;      // offset into the piece
    double width = 0;  // the piece's width
};

float PieceStart(std::int32_t index) {
    // The index plus the base code, shifted into the top bits of a float. Within [1, 2), for
    // example, pieces start at 1, 1.25, 1.5 and 1.75.
    return std::bit_cast<float>(static_cast<std::uint32_t>(index + InverseArcLengthBaseCode) << 21);
}

Located Locate(float s) {
    std::int32_t index = 0;
    if (s >= PieceStart(0)) {  // NaN fails this and lands on the lowest piece
        index = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(s) >> 21) -
                InverseArcLengthBaseCode;
    }
    // Values below the first piece, NaN, and values from the last piece upward are clamped to that
    // piece's start. This gives an offset of 0 and keeps the index in [0, 160].
    if (index <= 0) {
        index = 0;
        s = PieceStart(0);
    } else if (index >= LastLookupIndex) {
        index = LastLookupIndex;
        s = PieceStart(LastLookupIndex);
    }
    const float start = PieceStart(index);
    // For a piece starting at 1.25, s = 1.3 gives t of about 0.05 and a width of 0.25. Both are
    // float differences widened to double.
    return {index, static_cast<double>(s - start),
            static_cast<double>(PieceStart(index + 1) - start)};
}

// (P(tb) - P(ta)) / (tb - ta) of one piece's cubic, formed without cancellation.
double DividedDifference(const CubicPiece& p, double ta, double tb) {
    // Uses (tb^2 - ta^2) / (tb - ta) = ta + tb and (tb^3 - ta^3) / (tb - ta) = ta^2 + ta tb +
    // tb^2. As a result c0 drops out and no large values are subtracted.
    return p.c1 + p.c2 * (ta + tb) + p.c3 * (ta * ta + ta * tb + tb * tb);
}

// G(b) - G(a) for a in a piece not after b's.
double Difference(const Located& a, const Located& b) {
    const auto& table = Table();
    const CubicPiece& pa = table[static_cast<std::size_t>(a.index)];
    const CubicPiece& pb = table[static_cast<std::size_t>(b.index)];
    if (a.index == b.index) return (b.t - a.t) * DividedDifference(pa, a.t, b.t);
    if (b.index == a.index + 1) {
        // About the common boundary: the rest of a's piece plus the start of b's.
        return (a.width - a.t) * DividedDifference(pa, a.t, a.width) +
               b.t * DividedDifference(pb, 0, b.t);
    }
    // For pieces farther apart, each end's value is built from its own piece, and the two are
    // subtracted once.
    const double ga = pa.c0 + a.t * DividedDifference(pa, 0, a.t);
    const double gb = pb.c0 + b.t * DividedDifference(pb, 0, b.t);
    return gb - ga;
}

}  // namespace

std::span<const CubicPiece> InverseArcLengthTable() { return Table(); }

void InverseArcLengthReference(StripArcRecord& strip) {
    // The argument 2 p0 p2 is the point InverseArcLength reaches at u = -1, where (1 - u) p0 + (1
    // + u) p1 equals 2 p0.
    const Located ref = Locate(static_cast<float>(2 * strip.p0 * strip.p2));
    strip.refIndex = ref.index;
    strip.refOffset = static_cast<float>(ref.t);
    strip.refValue = PieceStart(ref.index) + strip.refOffset;
}

double InverseArcLength(double u, const StripArcRecord& strip) {
    const float s = static_cast<float>(((1 - u) * strip.p0 + (1 + u) * strip.p1) * strip.p2);
    const Located b = Locate(s);
    Located a;
    // The stored index is clamped to [0, 160] and the offset to the piece's width, so any stored
    // reference indexes within the table.
    a.index = strip.refIndex < 0
                  ? 0
                  : (strip.refIndex > LastLookupIndex ? LastLookupIndex : strip.refIndex);
    a.width = static_cast<double>(PieceStart(a.index + 1) - PieceStart(a.index));
    a.t = std::fmin(std::fmax(static_cast<double>(strip.refOffset), 0.0), a.width);
    double difference = 0;
    // Difference needs a in a piece not after b's. When the point lies before the reference, the
    // arguments are swapped and the sign flipped.
    if (a.index < b.index || (a.index == b.index && a.t <= b.t)) {
        difference = Difference(a, b);
    } else {
        difference = -Difference(b, a);
    }
    return difference * strip.scale / strip.norm;
}
