#include "render/edge_lines.h"

#include <algorithm>
#include <cmath>

namespace {

// ReduceConicToLines where the quadratic terms are all zero (where two planes meet: most of a
// box's pairs), without the cubic: its terms vanish with them (T and rho 0, K = -n2), so that
// Z = -n2^3 is never above 0 and the general path takes its one line, worked out here with the
// same operations in the same order.
std::int32_t ReduceLinearToLine(double A, double B, double C, double D, double E, double G,
                                double r, EdgeLineFit out[2]) {
    const double n2 = D * D + E * E;
    const double n = std::sqrt(n2);
    if (!(std::fabs(G) < 2.0 * r * n)) return 0;
    // Zero, or not a number where D or E is infinite, as in the general path.
    const double q = A * D * D + 2.0 * B * D * E + C * E * E;
    if (!(n > 0.0)) return 0;
    const double sq = std::sqrt(std::max(0.0, n2 * n2 - q * G));
    const double d = -G / (n2 + sq) * n;
    if (!(d > -r && d < r)) return 0;
    out[0] = EdgeLineFit{D / n, E / n, d};
    return 1;
}

}  // namespace

std::int32_t ReduceConicToLines(double A, double B, double C, double D, double E, double G,
                                double r, EdgeLineFit out[2]) {
    if (!ConicMayReach(A, B, C, D, E, G, r)) return 0;
    return ReduceReachingConicToLines(A, B, C, D, E, G, r, out);
}

std::int32_t ReduceReachingConicToLines(double A, double B, double C, double D, double E, double G,
                                        double r, EdgeLineFit out[2]) {
    if (A == 0.0 && B == 0.0 && C == 0.0) return ReduceLinearToLine(A, B, C, D, E, G, r, out);
    const double n2 = D * D + E * E;
    const double n = std::sqrt(n2);
    const double T = A + C;
    const double rho = std::sqrt((A - C) * (A - C) / 4.0 + B * B);
    if (!(std::fabs(G) < 2.0 * r * n + (std::fabs(T) / 2.0 + rho) * r * r)) return 0;
    const double H = A * D * D + 2.0 * B * D * E + C * E * E;
    const double K = 4.0 * r * r * rho * rho - n2;
    const double Z = K * K * K + 27.0 * r * r * (H * H + ((A * C - B * B) * n2 - H * T) * n2);
    double ex = D, ey = E, c = n2, q = H;
    std::int32_t lines = 1;
    if (Z > 0.0) {
        const double lambda = T >= 0.0 ? T / 2.0 + rho : T / 2.0 - rho;
        if ((A - lambda) * (A - lambda) <= (C - lambda) * (C - lambda)) {
            ex = lambda - C;
            ey = B;
        } else {
            ex = B;
            ey = lambda - A;
        }
        c = ex * D + ey * E;
        q = A * ex * ex + 2.0 * B * ex * ey + C * ey * ey;
        lines = 2;
    }
    const double length = std::sqrt(ex * ex + ey * ey);
    if (!(length > 0.0)) return 0;
    const double sq = std::sqrt(std::max(0.0, c * c - q * G));
    double ts[2];
    if (lines == 1) {
        ts[0] = -G / (n2 + sq);
    } else {
        if (q == 0.0) return 0;
        ts[0] = (sq - c) / q;
        ts[1] = -(c + sq) / q;
    }
    std::int32_t written = 0;
    for (std::int32_t k = 0; k < lines; ++k) {
        const double d = ts[k] * length;
        if (!(d > -r && d < r)) continue;
        out[written++] = EdgeLineFit{ex / length, ey / length, d};
    }
    return written;
}
