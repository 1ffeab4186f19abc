// Writing a run of chunks in blocks of eight, each block the one before it
// plus fixed increments, with the widest plain stores the processor has.
#pragma once

#include <array>
#include <cstddef>

#include "norax_exchange/host_transfer.hpp"

namespace norax_exchange::detail {

/// Eight consecutive chunks, as the forty words they occupy in a list.
using ChunkBlock = std::array<HostTransferChunk, 8>;

/// Writes `blocks` blocks of eight chunks to `out`: block 0 is `first`, and
/// every later block is the one before it with each word increased by the same
/// word of `step`. The caller picks steps under which no word passes 32 bits.
/// Uses `write_chunk_blocks_wide` where it is available, else
/// `write_chunk_blocks_portable`; both write the same bytes.
void write_chunk_blocks(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                        std::size_t blocks) noexcept;

/// As `write_chunk_blocks`, with 16-byte stores, on every processor.
void write_chunk_blocks_portable(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                                 std::size_t blocks) noexcept;

/// As `write_chunk_blocks`, with 32-byte stores. Where the build or the
/// processor has none, it writes nothing and returns false.
bool write_chunk_blocks_wide(HostTransferChunk* out, const ChunkBlock& first, const ChunkBlock& step,
                             std::size_t blocks) noexcept;

}  // namespace norax_exchange::detail
