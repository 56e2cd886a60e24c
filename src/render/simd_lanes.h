#pragma once

// Lanes of doubles for the vector kernels, written once over a lane type L and built up to three
// times: in SSE2 (SseLanes), in AVX (AvxLanes) for functions built with [[gnu::target("avx")]]
// and called only where HasWideLanes(), and in AVX-512 (Avx512Lanes) where HasWidestLanes().
// Each operation is the IEEE operation of the scalar code, lane by lane, so every width gives
// the scalar results to the bit.

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// The lane operations of the vector kernels, two doubles at a time in SSE2 or four in AVX.
// Each is the IEEE operation of the scalar code, lane by lane, so both widths give the scalar
// results to the bit; the comparisons keep SSE2's answers for NaN (false but for not-equal).
struct SseLanes {
    using Lanes = __m128d;
    static constexpr std::size_t Width = 2;
    static Lanes Set1(double x) { return _mm_set1_pd(x); }
    static Lanes Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Lanes a) { _mm_storeu_pd(p, a); }
    static Lanes Add(Lanes a, Lanes b) { return _mm_add_pd(a, b); }
    static Lanes Sub(Lanes a, Lanes b) { return _mm_sub_pd(a, b); }
    static Lanes Mul(Lanes a, Lanes b) { return _mm_mul_pd(a, b); }
    static Lanes Div(Lanes a, Lanes b) { return _mm_div_pd(a, b); }
    static Lanes Sqrt(Lanes a) { return _mm_sqrt_pd(a); }
    static Lanes Min(Lanes a, Lanes b) { return _mm_min_pd(a, b); }
    static Lanes Max(Lanes a, Lanes b) { return _mm_max_pd(a, b); }
    static Lanes And(Lanes a, Lanes b) { return _mm_and_pd(a, b); }
    static Lanes AndNot(Lanes a, Lanes b) { return _mm_andnot_pd(a, b); }
    static Lanes Or(Lanes a, Lanes b) { return _mm_or_pd(a, b); }
    static Lanes Xor(Lanes a, Lanes b) { return _mm_xor_pd(a, b); }
    static Lanes Ge(Lanes a, Lanes b) { return _mm_cmpge_pd(a, b); }
    static Lanes Gt(Lanes a, Lanes b) { return _mm_cmpgt_pd(a, b); }
    static Lanes Lt(Lanes a, Lanes b) { return _mm_cmplt_pd(a, b); }
    static Lanes Eq(Lanes a, Lanes b) { return _mm_cmpeq_pd(a, b); }
    static Lanes Neq(Lanes a, Lanes b) { return _mm_cmpneq_pd(a, b); }
    static int Mask(Lanes a) { return _mm_movemask_pd(a); }
    // All bits set in the lanes whose bit is set in bits (bit 0 for the first lane).
    static Lanes FromBits(unsigned bits) {
        return _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>((bits >> 1) & 1),
                                               -static_cast<long long>(bits & 1)));
    }
    // The doubles at p[0], p[1], ..., one to a lane, built in registers (not stored and loaded
    // back, which would wait on the stores).
    static Lanes Gather(const double* const* p) { return _mm_set_pd(*p[1], *p[0]); }
};

// The AVX build of the kernels is GCC's: GCC inlines the kernel, written for any lanes, into
// the function built for AVX (gnu::flatten), where clang refuses AVX values passed between
// functions built for different targets. Elsewhere the SSE2 build alone gives the same bits.
#if !defined(__clang__)
#define ORBELLE_AVX_LANES 1

// AVX lanes are passed only between functions that are inlined into one built for AVX, so the
// ABI note GCC gives for AVX values in functions built without it (-Wpsabi) does not apply.
// GCC gives it as the unit ends, so the note stays off in every unit that includes this.
#pragma GCC diagnostic ignored "-Wpsabi"
struct AvxLanes {
    using Lanes = __m256d;
    static constexpr std::size_t Width = 4;
    [[gnu::target("avx")]] static Lanes Set1(double x) { return _mm256_set1_pd(x); }
    [[gnu::target("avx")]] static Lanes Load(const double* p) { return _mm256_loadu_pd(p); }
    [[gnu::target("avx")]] static void Store(double* p, Lanes a) { _mm256_storeu_pd(p, a); }
    [[gnu::target("avx")]] static Lanes Add(Lanes a, Lanes b) { return _mm256_add_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Sub(Lanes a, Lanes b) { return _mm256_sub_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Mul(Lanes a, Lanes b) { return _mm256_mul_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Div(Lanes a, Lanes b) { return _mm256_div_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Sqrt(Lanes a) { return _mm256_sqrt_pd(a); }
    [[gnu::target("avx")]] static Lanes Min(Lanes a, Lanes b) { return _mm256_min_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Max(Lanes a, Lanes b) { return _mm256_max_pd(a, b); }
    [[gnu::target("avx")]] static Lanes And(Lanes a, Lanes b) { return _mm256_and_pd(a, b); }
    [[gnu::target("avx")]] static Lanes AndNot(Lanes a, Lanes b) { return _mm256_andnot_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Or(Lanes a, Lanes b) { return _mm256_or_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Xor(Lanes a, Lanes b) { return _mm256_xor_pd(a, b); }
    [[gnu::target("avx")]] static Lanes Ge(Lanes a, Lanes b) {
        return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
    }
    [[gnu::target("avx")]] static Lanes Gt(Lanes a, Lanes b) {
        return _mm256_cmp_pd(a, b, _CMP_GT_OQ);
    }
    [[gnu::target("avx")]] static Lanes Lt(Lanes a, Lanes b) {
        return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
    }
    [[gnu::target("avx")]] static Lanes Eq(Lanes a, Lanes b) {
        return _mm256_cmp_pd(a, b, _CMP_EQ_OQ);
    }
    [[gnu::target("avx")]] static Lanes Neq(Lanes a, Lanes b) {
        return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ);
    }
    [[gnu::target("avx")]] static int Mask(Lanes a) { return _mm256_movemask_pd(a); }
    [[gnu::target("avx")]] static Lanes FromBits(unsigned bits) {
        return _mm256_castsi256_pd(_mm256_set_epi64x(
            -static_cast<long long>((bits >> 3) & 1), -static_cast<long long>((bits >> 2) & 1),
            -static_cast<long long>((bits >> 1) & 1), -static_cast<long long>(bits & 1)));
    }
    [[gnu::target("avx")]] static Lanes Gather(const double* const* p) {
        return _mm256_set_pd(*p[3], *p[2], *p[1], *p[0]);
    }
};

// Eight doubles at a time in AVX-512 (F and DQ), for functions built with
// [[gnu::target("avx512f,avx512dq")]] and called only where HasWidestLanes(). The comparisons
// give all-ones lanes, as SSE2's and AVX's do, so SelectLanes and Mask work alike. Operations
// whose plain intrinsic merges into an undefined vector (which GCC 12 reports as used
// uninitialized) take the zero-masked form with every lane kept.
#define ORBELLE_AVX512_LANES 1
#define ORBELLE_AVX512_TARGET gnu::target("avx512f,avx512dq")
struct Avx512Lanes {
    using Lanes = __m512d;
    static constexpr std::size_t Width = 8;
    [[ORBELLE_AVX512_TARGET]] static Lanes Set1(double x) { return _mm512_set1_pd(x); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Load(const double* p) { return _mm512_loadu_pd(p); }
    [[ORBELLE_AVX512_TARGET]] static void Store(double* p, Lanes a) { _mm512_storeu_pd(p, a); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Add(Lanes a, Lanes b) { return _mm512_add_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Sub(Lanes a, Lanes b) { return _mm512_sub_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Mul(Lanes a, Lanes b) { return _mm512_mul_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Div(Lanes a, Lanes b) { return _mm512_div_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Sqrt(Lanes a) { return _mm512_maskz_sqrt_pd(0xFF, a); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Min(Lanes a, Lanes b) {
        return _mm512_maskz_min_pd(0xFF, a, b);
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Max(Lanes a, Lanes b) {
        return _mm512_maskz_max_pd(0xFF, a, b);
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes And(Lanes a, Lanes b) { return _mm512_and_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes AndNot(Lanes a, Lanes b) {
        return _mm512_andnot_pd(a, b);
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Or(Lanes a, Lanes b) { return _mm512_or_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Xor(Lanes a, Lanes b) { return _mm512_xor_pd(a, b); }
    [[ORBELLE_AVX512_TARGET]] static Lanes Ge(Lanes a, Lanes b) {
        return Full(_mm512_cmp_pd_mask(a, b, _CMP_GE_OQ));
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Gt(Lanes a, Lanes b) {
        return Full(_mm512_cmp_pd_mask(a, b, _CMP_GT_OQ));
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Lt(Lanes a, Lanes b) {
        return Full(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ));
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Eq(Lanes a, Lanes b) {
        return Full(_mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ));
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Neq(Lanes a, Lanes b) {
        return Full(_mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ));
    }
    [[ORBELLE_AVX512_TARGET]] static int Mask(Lanes a) {
        return _mm512_movepi64_mask(_mm512_castpd_si512(a));
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes FromBits(unsigned bits) {
        return Full(static_cast<__mmask8>(bits));
    }
    [[ORBELLE_AVX512_TARGET]] static Lanes Gather(const double* const* p) {
        return _mm512_set_pd(*p[7], *p[6], *p[5], *p[4], *p[3], *p[2], *p[1], *p[0]);
    }

private:
    // All bits set in the lanes of mask.
    [[ORBELLE_AVX512_TARGET]] static Lanes Full(__mmask8 mask) {
        return _mm512_castsi512_pd(_mm512_movm_epi64(mask));
    }
};

#endif  // !defined(__clang__)

// A lambda in a kernel is not built for the kernel's target: one that takes or gives lanes is
// marked __attribute__((always_inline)), or an unoptimised build calls it across the ABIs.

// The lanes of yes where mask is set, of no elsewhere.
template <class L>
[[gnu::always_inline]] inline typename L::Lanes SelectLanes(const typename L::Lanes& mask,
                                                            const typename L::Lanes& yes,
                                                            const typename L::Lanes& no) {
    return L::Or(L::And(mask, yes), L::AndNot(mask, no));
}

// Each lane of a truncated to int32 (TruncToInt32) at out: INT32_MIN for not a number or
// outside the range.
inline void StoreTruncated(std::int32_t* out, __m128d a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvttpd_epi32(a));
}
#if defined(ORBELLE_AVX_LANES)
[[gnu::target("avx")]] inline void StoreTruncated(std::int32_t* out, __m256d a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(a));
}
#endif
#if defined(ORBELLE_AVX512_LANES)
[[ORBELLE_AVX512_TARGET]] inline void StoreTruncated(std::int32_t* out, __m512d a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvttpd_epi32(0xFF, a));
}
#endif

// Each lane's round-half-away-from-zero of a (RoundToInt), stored as int32 at out.
template <class L>
[[gnu::always_inline]] inline void StoreRounded(std::int32_t* out, typename L::Lanes a) {
    const auto zero = L::Set1(0.0);
    const auto half = L::Set1(0.5);
    StoreTruncated(out, SelectLanes<L>(L::Ge(a, zero), L::Add(a, half), L::Sub(a, half)));
}

// True when the kernels' AVX build is there and the processor runs AVX (and the system keeps
// its registers).
inline bool HasWideLanes() {
#if defined(ORBELLE_AVX_LANES)
    static const bool hasAvx = __builtin_cpu_supports("avx") != 0;
    return hasAvx;
#else
    return false;
#endif
}

// True when the kernels' AVX-512 build is there and the processor runs it.
inline bool HasWidestLanes() {
#if defined(ORBELLE_AVX512_LANES)
    static const bool hasAvx512 =
        __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
    return hasAvx512;
#else
    return false;
#endif
}
#else
// Without SSE2 there are no lanes; the kernels' callers take their scalar paths.
inline bool HasWideLanes() { return false; }
inline bool HasWidestLanes() { return false; }
#endif
