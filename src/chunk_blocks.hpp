// Writing a run of chunks four at a time, each group of four the one before it
// plus fixed increments, with the widest plain stores the build has.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "norax_exchange/host_transfer.hpp"
#include "pass_paths.hpp"
#include "word_vectors.hpp"

namespace norax_exchange::detail {

/// Four consecutive chunks, as the twenty words they occupy in a list, in
/// five quads: quad `i` holds words 4i to 4i + 3.
struct ChunkFour {
  Quad quads[5];
};
static_assert(sizeof(ChunkFour) == 4 * sizeof(HostTransferChunk) && std::is_trivially_copyable_v<ChunkFour> &&
                  sizeof(HostTransferChunk) == 20 && std::is_trivially_copyable_v<HostTransferChunk>,
              "four chunks are twenty words with no padding");

/// Writes `fours` groups of four chunks to `out`: group 0 is `first`, and
/// every later group is the one before it with each word increased by the same
/// word of `step`. The caller picks steps under which no word passes 32 bits.
/// Both forms write the same bytes.
struct ChunkBlocks {
  /// With 16-byte stores, on every processor. Defined here, so that a short
  /// run can be written inline.
  static void portable(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                       std::size_t fours) noexcept;
  /// With 32-byte stores; defined only where `WIDE_PASSES_BUILT`.
  static void wide(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                   std::size_t fours) noexcept;
};

namespace chunk_quads {

inline void store(unsigned char* out, const Quad& quad) noexcept {
  std::memcpy(out, &quad, sizeof(Quad));
}

}  // namespace chunk_quads

// The words are held in named locals, which the compiler keeps in registers
// across the loop, and advanced by their steps from one group to the next, so
// a group costs five stores and five adds and nothing is stored and read back.
[[gnu::always_inline]] inline void ChunkBlocks::portable(HostTransferChunk* out, const ChunkFour& first,
                                                         const ChunkFour& step, std::size_t fours) noexcept {
  using chunk_quads::store;
  Quad w0 = first.quads[0], w1 = first.quads[1], w2 = first.quads[2], w3 = first.quads[3],
       w4 = first.quads[4];
  const Quad s0 = step.quads[0], s1 = step.quads[1], s2 = step.quads[2], s3 = step.quads[3],
             s4 = step.quads[4];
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

/// `ChunkBlocks` in the form this build and processor run.
inline void write_chunk_blocks(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                               std::size_t fours) noexcept {
  run_pass<ChunkBlocks>(out, first, step, fours);
}

}  // namespace norax_exchange::detail
