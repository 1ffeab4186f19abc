// The groups of words that the block writers store at once. Internal to the
// library: not installed.
#pragma once

#include <cstdint>

#include "pass_paths.hpp"

namespace norax_exchange::detail {

#if defined(__SSE2__) || defined(__ARM_NEON)
/// Four words, written with one 16-byte store. Where the target has 16-byte
/// vectors (SSE2, which every x86-64 processor has, and Advanced SIMD, which
/// every aarch64 processor has) a vector type, so that GCC and clang keep it in
/// one vector register and add it with one instruction; passed only by
/// reference, so no value of it crosses a call.
typedef std::uint32_t Quad __attribute__((vector_size(16)));

/// Adds `step` to `quad`, word by word.
inline void add(Quad& quad, const Quad& step) noexcept {
  quad += step;
}
#else
/// Four words, written with one 16-byte store: plain members, for a target
/// without 16-byte vectors.
struct Quad {
  std::uint32_t a, b, c, d;
};

/// Adds `step` to `quad`, word by word.
inline void add(Quad& quad, const Quad& step) noexcept {
  quad.a += step.a;
  quad.b += step.b;
  quad.c += step.c;
  quad.d += step.d;
}
#endif
static_assert(sizeof(Quad) == 16);

#if NORAX_AVX2_PATHS
/// Eight words, one 32-byte store; a vector type, so that arithmetic on them
/// is one instruction. Used only inside functions compiled for AVX2, and
/// passed only by reference, so no value of it crosses a call.
typedef std::uint32_t Octet __attribute__((vector_size(32)));
#endif

}  // namespace norax_exchange::detail
