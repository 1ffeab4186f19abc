// The groups of words that the block writers store at once. Internal to the
// library: not installed.
#pragma once

#include <cstdint>

#include "pass_paths.hpp"

namespace norax_exchange::detail {

/// Four words, written with one 16-byte store: plain members, which the
/// compiler keeps in registers and adds one by one on every processor.
struct Quad {
  std::uint32_t a, b, c, d;
};

/// Adds `step` to `quad`, word by word.
constexpr void add(Quad& quad, const Quad& step) noexcept {
  quad.a += step.a;
  quad.b += step.b;
  quad.c += step.c;
  quad.d += step.d;
}

#if NORAX_AVX2_PATHS
/// Eight words, one 32-byte store; a vector type, so that arithmetic on them
/// is one instruction. Used only inside functions compiled for AVX2, and
/// passed only by reference, so no value of it crosses a call.
typedef std::uint32_t Octet __attribute__((vector_size(32)));
#endif

}  // namespace norax_exchange::detail
