// Block writers for runs of chunks. A block of eight chunks is forty words,
// ten 16-byte or five 32-byte stores; the words are kept in registers and
// advanced by their steps from one block to the next, so a block costs its
// stores and as many adds.
//
// The 32-byte writer is built for x86-64 with GCC or clang only, as a function
// compiled for AVX2 and chosen at run time when the processor has it; the
// portable writer is the same loop with 16-byte words and is what every other
// build and processor uses.
#include "chunk_blocks.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pass_paths.hpp"
#include "word_vectors.hpp"

namespace norax_exchange::detail {
namespace {

static_assert(sizeof(ChunkBlock) == 160 && std::is_trivially_copyable_v<ChunkBlock>,
              "a block is forty words with no padding");

// Quad `i` of a block.
Quad quad_at(const ChunkBlock& block, std::size_t i) noexcept {
  Quad quad;
  std::memcpy(&quad, reinterpret_cast<const unsigned char*>(block.data()) + 16 * i, sizeof(Quad));
  return quad;
}

}  // namespace

void ChunkBlocks::portable(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                           std::size_t blocks) noexcept {
  Quad w[10];
  Quad s[10];
  for (std::size_t i = 0; i != 10; ++i) {
    w[i] = quad_at(first, i);
    s[i] = quad_at(step, i);
  }
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  for (std::size_t b = 0; b != blocks; ++b, bytes += sizeof(ChunkBlock)) {
    for (std::size_t i = 0; i != 10; ++i) {
      std::memcpy(bytes + 16 * i, &w[i], sizeof(Quad));
      add(w[i], s[i]);
    }
  }
}

#if NORAX_AVX2_PATHS
__attribute__((target("avx2"))) void ChunkBlocks::wide(HostTransferChunk* out, const ChunkBlock& first,
                                                       const ChunkBlock& step, std::size_t blocks) noexcept {
  const auto* first_bytes = reinterpret_cast<const unsigned char*>(first.data());
  const auto* step_bytes = reinterpret_cast<const unsigned char*>(step.data());
  Octet w0, w1, w2, w3, w4, s0, s1, s2, s3, s4;
  std::memcpy(&w0, first_bytes, 32);
  std::memcpy(&w1, first_bytes + 32, 32);
  std::memcpy(&w2, first_bytes + 64, 32);
  std::memcpy(&w3, first_bytes + 96, 32);
  std::memcpy(&w4, first_bytes + 128, 32);
  std::memcpy(&s0, step_bytes, 32);
  std::memcpy(&s1, step_bytes + 32, 32);
  std::memcpy(&s2, step_bytes + 64, 32);
  std::memcpy(&s3, step_bytes + 96, 32);
  std::memcpy(&s4, step_bytes + 128, 32);
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  for (std::size_t b = 0; b != blocks; ++b, bytes += sizeof(ChunkBlock)) {
    std::memcpy(bytes, &w0, 32);
    std::memcpy(bytes + 32, &w1, 32);
    std::memcpy(bytes + 64, &w2, 32);
    std::memcpy(bytes + 96, &w3, 32);
    std::memcpy(bytes + 128, &w4, 32);
    w0 += s0;
    w1 += s1;
    w2 += s2;
    w3 += s3;
    w4 += s4;
  }
}
#endif

}  // namespace norax_exchange::detail
