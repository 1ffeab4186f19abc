// The host chunk rule in closed form: the chunks `detail::host_chunk_bytes`
// cuts from a transfer, as a few runs of equal chunks, worked out from the
// shape of the rule instead of by walking it chunk by chunk. This is a second
// form of the rule, kept because the planners write lists of thousands of
// chunks from a handful of runs and size them before writing anything; the
// tests pin it to the rule for every host offset in a page. Internal to the
// library: not installed.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "norax_exchange/host_transfer.hpp"

namespace norax_exchange::detail {

/// `chunks` consecutive chunks of `bytes` each, the first at `host_offset`.
struct ChunkRun {
  std::uint32_t host_offset;
  std::uint32_t bytes;
  std::uint32_t chunks;

  friend constexpr bool operator==(const ChunkRun&, const ChunkRun&) = default;
};

/// Runs of chunks in transfer order, at most `CAPACITY` of them.
template <std::size_t CAPACITY>
struct ChunkRuns {
  std::array<ChunkRun, CAPACITY> runs;  // the first `count` hold the runs; the rest stay unset
  std::size_t count = 0;
  std::size_t chunks = 0;  // the chunks of all runs

  /// Appends a run; a run of no chunks is left out.
  constexpr void add(std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t run_chunks) noexcept {
    if (run_chunks == 0) return;
    runs[count++] = ChunkRun{host_offset, bytes, run_chunks};
    chunks += run_chunks;
  }
  [[nodiscard]] constexpr const ChunkRun* begin() const noexcept { return runs.data(); }
  [[nodiscard]] constexpr const ChunkRun* end() const noexcept { return runs.data() + count; }
};

/// The most runs one page's bytes are cut into: one 32-byte chunk to reach a
/// 64-byte boundary, then `cut_aligned`'s four.
inline constexpr std::size_t PAGE_RUNS = 5;
/// The most runs of a transfer whose longest chunk divides a page: the first
/// page, one run of whole pages, the last page (which starts on a page boundary).
inline constexpr std::size_t TRANSFER_RUNS = 2 * PAGE_RUNS;

/// Adds the runs the rule cuts from `bytes` at `host_offset`, which lies on a
/// 64-byte boundary, where the bytes end no later than the host page. The host
/// offset stays on a 64-byte boundary while whole units are taken, so the rule
/// takes its longest chunk (`long_max_bytes` down to whole units) while that
/// much is left, then what is left in whole 64-byte units; the rest, below 64
/// bytes, is one chunk when it is at most 60 bytes, else 32 bytes and then the
/// rest below 32.
template <std::size_t CAPACITY>
constexpr void cut_aligned(ChunkRuns<CAPACITY>& runs, std::uint32_t host_offset, std::uint32_t bytes,
                           std::uint32_t long_max_bytes) noexcept {
  const std::uint32_t longest = long_max_bytes - long_max_bytes % LONG_UNIT_BYTES;
  assert(longest != 0);
  const std::uint32_t longs = bytes / longest;
  runs.add(host_offset, longest, longs);
  host_offset += longs * longest;
  bytes -= longs * longest;
  const std::uint32_t units = bytes - bytes % LONG_UNIT_BYTES;
  runs.add(host_offset, units, units != 0 ? 1 : 0);
  host_offset += units;
  bytes -= units;
  if (bytes > SHORT_MAX_BYTES) {
    runs.add(host_offset, 32, 1);
    host_offset += 32;
    bytes -= 32;
  }
  runs.add(host_offset, bytes, bytes != 0 ? 1 : 0);
}

/// Adds the runs the rule cuts from `bytes` at `host_offset`, where the bytes
/// end no later than the host page, so each chunk is the rule's choice with
/// what is left of these bytes; no bytes, no chunks:
/// - on a 64-byte boundary: as `cut_aligned`;
/// - off it, with at most 60 bytes: one chunk of them;
/// - at an odd multiple of 32: one 32-byte chunk reaches a 64-byte boundary,
///   then as `cut_aligned`;
/// - at any other offset the offset stays off a 32-byte boundary, so the rule
///   takes 32 bytes while more than 60 are left, then the rest (29 to 60 bytes).
template <std::size_t CAPACITY>
constexpr void cut_page(ChunkRuns<CAPACITY>& runs, std::uint32_t host_offset, std::uint32_t bytes,
                        std::uint32_t long_max_bytes) noexcept {
  if (bytes == 0) return;
  if (host_offset % LONG_UNIT_BYTES == 0) {
    cut_aligned(runs, host_offset, bytes, long_max_bytes);
  } else if (bytes <= SHORT_MAX_BYTES) {
    runs.add(host_offset, bytes, 1);
  } else if (host_offset % 32 == 0) {
    runs.add(host_offset, 32, 1);
    cut_aligned(runs, host_offset + 32, bytes - 32, long_max_bytes);
  } else {
    const std::uint32_t halves = (bytes - SHORT_MAX_BYTES + 31) / 32;
    runs.add(host_offset, 32, halves);
    runs.add(host_offset + 32 * halves, bytes - 32 * halves, 1);
  }
}

/// The chunks of one page's bytes, from its runs.
constexpr std::size_t page_chunks(std::uint32_t host_offset, std::uint32_t bytes,
                                  std::uint32_t long_max_bytes) noexcept {
  ChunkRuns<PAGE_RUNS> runs;
  cut_page(runs, host_offset, bytes, long_max_bytes);
  return runs.chunks;
}

/// The runs of a whole transfer whose end, `host_offset` + `bytes`, stays
/// within 32 bits, for a longest chunk of whole 64-byte units that divides a
/// page. Chunks never cross a page, so the transfer is its pages cut one by
/// one: the first from `host_offset`, then whole pages, each `HOST_PAGE_BYTES
/// / LONGEST` chunks of `LONGEST`, so together one run, then the last page.
template <std::uint32_t LONGEST>
constexpr ChunkRuns<TRANSFER_RUNS> cut_transfer(std::uint32_t host_offset, std::uint32_t bytes) noexcept {
  static_assert(LONGEST % LONG_UNIT_BYTES == 0 && LONGEST != 0 && HOST_PAGE_BYTES % LONGEST == 0);
  static_assert(page_chunks(0, HOST_PAGE_BYTES, LONGEST) == HOST_PAGE_BYTES / LONGEST,
                "a whole page is chunks of the longest size alone");
  ChunkRuns<TRANSFER_RUNS> runs;
  const std::uint32_t page_rest = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
  const std::uint32_t first = std::min(bytes, page_rest);
  cut_page(runs, host_offset, first, LONGEST);
  const std::uint32_t rest = bytes - first;
  const std::uint32_t page = host_offset + first;  // a page boundary when anything is left
  const std::uint32_t pages = rest / HOST_PAGE_BYTES;
  runs.add(page, LONGEST, pages * (HOST_PAGE_BYTES / LONGEST));
  cut_page(runs, page + pages * HOST_PAGE_BYTES, rest % HOST_PAGE_BYTES, LONGEST);
  return runs;
}

}  // namespace norax_exchange::detail
