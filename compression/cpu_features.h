// Processor features for the wide paths of inflate and CRC-32, as the C
// library found them at start-up (no probing of our own).
#pragma once

#if defined(__x86_64__)
// The C library's header spells booleans the C way.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif

inline bool cpu_has_pclmul() { return CPU_FEATURE_ACTIVE(PCLMULQDQ); }
inline bool cpu_has_wide_pclmul() { return CPU_FEATURE_ACTIVE(VPCLMULQDQ) && CPU_FEATURE_ACTIVE(AVX2); }
inline bool cpu_has_bmi2() { return CPU_FEATURE_ACTIVE(BMI2); }
inline bool cpu_has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }
#endif
