// The one choice between the two forms of the library's passes over long
// lists: a wide form, built for x86-64 with GCC or clang as functions
// compiled for AVX2 and run only when the processor has AVX2, and a portable
// form that every build has. A build configured with NORAX_PORTABLE has the
// portable forms alone and contains no AVX2 code. Internal to the library:
// not installed.
#pragma once

#include <utility>

#if !defined(NORAX_PORTABLE) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NORAX_AVX2_PATHS 1
#else
#define NORAX_AVX2_PATHS 0
#endif

namespace norax_exchange::detail {

/// Whether this build has the wide forms of the passes.
inline constexpr bool WIDE_PASSES_BUILT = NORAX_AVX2_PATHS != 0;

/// True when this build has the wide forms and the processor runs them.
[[nodiscard]] inline bool wide_passes_available() noexcept {
#if NORAX_AVX2_PATHS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

/// Runs `Pass` in the form this build and this processor allow:
/// `Pass::wide` where `wide_passes_available()`, else `Pass::portable`. A
/// pass is a type with the two static functions, of one signature and one
/// result. `wide` is declared on every build but defined only where
/// `WIDE_PASSES_BUILT`; it is named only here and in code guarded by
/// `if constexpr (WIDE_PASSES_BUILT)`, so a portable build never refers to it.
template <class Pass, class... Args>
decltype(auto) run_pass(Args&&... args) noexcept(noexcept(Pass::portable(std::forward<Args>(args)...))) {
  if constexpr (WIDE_PASSES_BUILT) {
    if (wide_passes_available()) return Pass::wide(std::forward<Args>(args)...);
  }
  return Pass::portable(std::forward<Args>(args)...);
}

}  // namespace norax_exchange::detail
