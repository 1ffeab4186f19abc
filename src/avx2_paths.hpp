// Whether the library's AVX2 code paths exist in this build and may run on
// this processor. They are built for x86-64 with GCC or clang only, as
// functions compiled for AVX2 beside portable ones that every build has.
// Internal to the library: not installed.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NORAX_AVX2_PATHS 1
#else
#define NORAX_AVX2_PATHS 0
#endif

namespace norax_exchange::detail {

/// True when this build has the AVX2 paths and the processor runs AVX2.
[[nodiscard]] inline bool avx2_paths_available() noexcept {
#if NORAX_AVX2_PATHS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace norax_exchange::detail
