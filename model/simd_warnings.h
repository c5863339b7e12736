#pragma once
// GCC 12 reports false "uninitialized" and "array bounds" warnings inside its own AVX-512
// intrinsics when it inlines Eigen's vectorised code (exp, tanh, complex products): the operand
// it names is a deliberately undefined one, and the wide loads it flags sit on paths Eigen
// never takes for short vectors. Wrap code that inlines such Eigen expressions in these.
#if defined(__GNUC__) && !defined(__clang__)
#define TQ_SIMD_WARNINGS_OFF                                                                                           \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")                         \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")
#define TQ_SIMD_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define TQ_SIMD_WARNINGS_OFF
#define TQ_SIMD_WARNINGS_ON
#endif
