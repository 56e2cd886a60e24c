#pragma once

// Two doubles worked on at once, one in each lane; each lane rounds as the scalar operation
// does, so its doubles are the ones a value worked out alone gets.

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Double2 = double __attribute__((vector_size(16)));

inline Double2 SqrtLanes(Double2 a) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(a);
#else
    return Double2{std::sqrt(a[0]), std::sqrt(a[1])};
#endif
}
