#pragma once
// Inlining for the per-sample hot loops. Eigen's vectorised exp and tanh are plain `inline`
// templates; once a translation unit has grown by GCC's default share through inlining (a unity
// batch does, and so does the LSTM source alone) they are emitted out of line: a call per vector
// with every live register spilled around it, which cost small recurrent layers a third of their
// time. These attributes mark the functions whose callees must all be inlined; GCC still weighs
// flattening against the unit's growth, so the sources using them also raise that limit
// (model/CMakeLists.txt). Check the result with `objdump -dr`: no call in the marked functions.
#if defined(__GNUC__)
// Every call in the function, and in what it calls, is inlined where it can be.
#define TQ_INLINE_CALLEES __attribute__((flatten))
#define TQ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define TQ_INLINE_CALLEES
#define TQ_ALWAYS_INLINE inline
#endif
