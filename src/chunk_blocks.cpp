// Block writers for runs of chunks. Four chunks are twenty words, five 16-byte
// stores; eight are forty words, five 32-byte stores. The words are held in
// named locals, which the compiler keeps in registers across the loop, and
// advanced by their steps from one group to the next, so a group costs its
// stores and as many adds. Nothing is stored and read back inside the loop.
//
// The 32-byte writer is built for x86-64 with GCC or clang only, as a function
// compiled for AVX2 and chosen at run time when the processor has it; the
// portable writer is what every other build and processor uses. Both write
// chunk 4k + j as `first[j]` plus k times `step[j]`, word by word: the
// portable writer by adding `step` once per group of four, the wide writer by
// adding twice `step` once per group of eight that starts with `first` and
// `first` + `step`.
#include "chunk_blocks.hpp"

#include <array>
#include <cstring>

#include "pass_paths.hpp"
#include "word_vectors.hpp"

namespace norax_exchange::detail {
namespace {

// Quad `i` of four chunks.
Quad quad_at(const ChunkFour& four, std::size_t i) noexcept {
  Quad quad;
  std::memcpy(&quad, reinterpret_cast<const unsigned char*>(four.data()) + 16 * i, sizeof(Quad));
  return quad;
}

void store(unsigned char* out, const Quad& quad) noexcept {
  std::memcpy(out, &quad, sizeof(Quad));
}

}  // namespace

void ChunkBlocks::portable(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                           std::size_t fours) noexcept {
  Quad w0 = quad_at(first, 0), w1 = quad_at(first, 1), w2 = quad_at(first, 2), w3 = quad_at(first, 3),
       w4 = quad_at(first, 4);
  const Quad s0 = quad_at(step, 0), s1 = quad_at(step, 1), s2 = quad_at(step, 2), s3 = quad_at(step, 3),
             s4 = quad_at(step, 4);
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  for (std::size_t g = 0; g != fours; ++g, bytes += sizeof(ChunkFour)) {
    store(bytes, w0);
    store(bytes + 16, w1);
    store(bytes + 32, w2);
    store(bytes + 48, w3);
    store(bytes + 64, w4);
    add(w0, s0);
    add(w1, s1);
    add(w2, s2);
    add(w3, s3);
    add(w4, s4);
  }
}

#if NORAX_AVX2_PATHS
__attribute__((target("avx2"))) void ChunkBlocks::wide(HostTransferChunk* out, const ChunkFour& first,
                                                       const ChunkFour& step, std::size_t fours) noexcept {
  // Eight chunks, `first` and `first` + `step`, and what they gain in eight
  // steps: twice `step` for each.
  std::array<HostTransferChunk, 8> block;
  std::array<HostTransferChunk, 8> block_step;
  for (std::size_t j = 0; j != 4; ++j) {
    const HostTransferChunk& a = first[j];
    const HostTransferChunk& s = step[j];
    block[j] = a;
    block[j + 4] =
        HostTransferChunk{a.tile_address + s.tile_address, a.host_offset + s.host_offset, a.bytes + s.bytes,
                          HostPacketHeader{a.header.word0 + s.header.word0, a.header.word1 + s.header.word1}};
    block_step[j] = block_step[j + 4] =
        HostTransferChunk{2 * s.tile_address, 2 * s.host_offset, 2 * s.bytes,
                          HostPacketHeader{2 * s.header.word0, 2 * s.header.word1}};
  }
  const auto* first_bytes = reinterpret_cast<const unsigned char*>(block.data());
  const auto* step_bytes = reinterpret_cast<const unsigned char*>(block_step.data());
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
  for (std::size_t b = 0; b != fours / 2; ++b, bytes += 2 * sizeof(ChunkFour)) {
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
  // An odd group left: the first four chunks of the next eight, words 0 to 19.
  if (fours % 2 != 0) {
    std::memcpy(bytes, &w0, 32);
    std::memcpy(bytes + 32, &w1, 32);
    std::memcpy(bytes + 64, &w2, 16);
  }
}
#endif

}  // namespace norax_exchange::detail
