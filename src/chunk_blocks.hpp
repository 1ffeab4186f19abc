// Writing a run of chunks four at a time, each group of four the one before it
// plus fixed increments, with the widest plain stores the build has.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "norax_exchange/host_transfer.hpp"
#include "pass_paths.hpp"

namespace norax_exchange::detail {

/// Four consecutive chunks, as the twenty words they occupy in a list.
using ChunkFour = std::array<HostTransferChunk, 4>;
static_assert(sizeof(ChunkFour) == 80 && std::is_trivially_copyable_v<ChunkFour>,
              "four chunks are twenty words with no padding");

/// Writes `fours` groups of four chunks to `out`: group 0 is `first`, and
/// every later group is the one before it with each word increased by the same
/// word of `step`. The caller picks steps under which no word passes 32 bits.
/// Both forms write the same bytes.
struct ChunkBlocks {
  /// With 16-byte stores, on every processor.
  static void portable(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                       std::size_t fours) noexcept;
  /// With 32-byte stores; defined only where `WIDE_PASSES_BUILT`.
  static void wide(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                   std::size_t fours) noexcept;
};

/// `ChunkBlocks` in the form this build and processor run.
inline void write_chunk_blocks(HostTransferChunk* out, const ChunkFour& first, const ChunkFour& step,
                               std::size_t fours) noexcept {
  run_pass<ChunkBlocks>(out, first, step, fours);
}

}  // namespace norax_exchange::detail
