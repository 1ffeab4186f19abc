// Writing a run of chunks in blocks of eight, each block the one before it
// plus fixed increments, with the widest plain stores the processor has.
#pragma once

#include <array>
#include <cstddef>

#include "norax_exchange/host_transfer.hpp"
#include "pass_paths.hpp"

namespace norax_exchange::detail {

/// Eight consecutive chunks, as the forty words they occupy in a list.
using ChunkBlock = std::array<HostTransferChunk, 8>;

/// Writes `blocks` blocks of eight chunks to `out`: block 0 is `first`, and
/// every later block is the one before it with each word increased by the same
/// word of `step`. The caller picks steps under which no word passes 32 bits.
/// Both forms write the same bytes.
struct ChunkBlocks {
  /// With 16-byte stores, on every processor.
  static void portable(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                       std::size_t blocks) noexcept;
  /// With 32-byte stores; defined only where `WIDE_PASSES_BUILT`.
  static void wide(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                   std::size_t blocks) noexcept;
};

/// `ChunkBlocks` in the form this build and processor run.
inline void write_chunk_blocks(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                               std::size_t blocks) noexcept {
  run_pass<ChunkBlocks>(out, first, step, blocks);
}

}  // namespace norax_exchange::detail
