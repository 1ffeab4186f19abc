// The closed forms of the host chunk rule against the rule walked chunk by
// chunk: the runs of a page for every host offset in a page and every length
// that fits it, the runs of whole transfers across pages, and the chunk count
// that sizes the chunk loop's list.
#include "host_chunk_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

#include "norax_exchange/host_transfer.hpp"

namespace norax_exchange {
namespace {

// Whether `runs` are the chunks the rule cuts from `bytes` at `host_offset`,
// in order: each run's chunks are the rule's next chunks, and nothing of the
// transfer is left over. Written without assertions inside, so the
// exhaustive sweeps stay fast; a mismatch is reported by the caller.
template <std::size_t CAPACITY>
bool runs_follow_rule(const detail::ChunkRuns<CAPACITY>& runs, std::uint32_t host_offset, std::uint32_t bytes,
                      std::uint32_t long_max) {
  std::uint64_t host = host_offset;
  std::uint32_t remaining = bytes;
  std::size_t chunks = 0;
  for (const detail::ChunkRun& run : runs) {
    if (run.chunks == 0 || run.host_offset != host) return false;
    for (std::uint32_t i = 0; i < run.chunks; ++i) {
      if (remaining == 0 ||
          detail::host_chunk_bytes(static_cast<std::uint32_t>(host), remaining, long_max) != run.bytes) {
        return false;
      }
      host += run.bytes;
      remaining -= run.bytes;
    }
    chunks += run.chunks;
  }
  return remaining == 0 && chunks == runs.chunks;
}

template <std::size_t CAPACITY>
std::string describe(const detail::ChunkRuns<CAPACITY>& runs) {
  std::string text;
  for (const detail::ChunkRun& run : runs) {
    text += " {" + std::to_string(run.host_offset) + ", " + std::to_string(run.bytes) + " x " +
            std::to_string(run.chunks) + "}";
  }
  return text;
}

detail::ChunkRuns<detail::PAGE_RUNS> page_runs(std::uint32_t host_offset, std::uint32_t bytes,
                                               std::uint32_t long_max) {
  detail::ChunkRuns<detail::PAGE_RUNS> runs;
  detail::cut_page(runs, host_offset, bytes, long_max);
  return runs;
}

// The planners' domain in full: every host offset on a word boundary in a
// page, every whole-word length up to the page's end (none included), both
// longest chunks.
TEST(HostChunkRuns, PageRunsFollowTheRuleForEveryWordOffsetAndLength) {
  for (const std::uint32_t long_max : {TILE_TO_HOST_MAX_BYTES, HOST_TO_TILE_MAX_BYTES}) {
    for (std::uint32_t offset = 0; offset < HOST_PAGE_BYTES; offset += 4) {
      for (std::uint32_t bytes = 0; bytes <= HOST_PAGE_BYTES - offset; bytes += 4) {
        const auto runs = page_runs(offset, bytes, long_max);
        ASSERT_TRUE(runs_follow_rule(runs, offset, bytes, long_max))
            << "host offset " << offset << ", bytes " << bytes << ", longest " << long_max << ":"
            << describe(runs);
      }
    }
  }
}

// The chunk loop takes any offset, length and longest chunk of 64 bytes or
// more: every offset near each end of a page, every length up to 700 bytes
// and the whole rest of the page, longest chunks that are off a 64-byte
// multiple, that do not divide a page, or that pass it.
TEST(HostChunkRuns, PageRunsFollowTheRuleForAnyOffsetLengthAndLongestChunk) {
  for (const std::uint32_t long_max : {64u, 100u, 192u, 256u, 4096u, 5000u}) {
    for (std::uint32_t r = 0; r < 256; ++r) {
      const std::uint32_t offset = r < 128 ? r : HOST_PAGE_BYTES - (r - 127);
      const std::uint32_t page_rest = HOST_PAGE_BYTES - offset;
      // Every length up to 700 bytes, then the whole rest of the page.
      for (std::uint32_t bytes = 0; bytes <= page_rest;
           bytes = bytes < 700 ? bytes + 1 : std::max(bytes + 1, page_rest)) {
        const auto runs = page_runs(offset, bytes, long_max);
        ASSERT_TRUE(runs_follow_rule(runs, offset, bytes, long_max))
            << "host offset " << offset << ", bytes " << bytes << ", longest " << long_max << ":"
            << describe(runs);
      }
    }
  }
}

// Whole transfers: every word offset in a page, followed by no, one or two
// whole pages and a last page of many lengths, and transfers that end at the
// top of the 32-bit range.
template <std::uint32_t LONGEST>
void expect_transfer_runs_follow_rule() {
  const auto check = [](std::uint32_t offset, std::uint32_t bytes) {
    const auto runs = detail::cut_transfer<LONGEST>(offset, bytes);
    ASSERT_TRUE(runs_follow_rule(runs, offset, bytes, LONGEST))
        << "host offset " << offset << ", bytes " << bytes << ", longest " << LONGEST << ":"
        << describe(runs);
  };
  for (std::uint32_t offset = 0; offset < HOST_PAGE_BYTES; offset += 4) {
    const std::uint32_t page_rest = HOST_PAGE_BYTES - offset;
    for (const std::uint32_t short_of_rest : {4u, 32u, 60u, 64u, 68u}) {
      if (short_of_rest < page_rest) check(offset, page_rest - short_of_rest);
    }
    for (std::uint32_t pages = 0; pages <= 2; ++pages) {
      for (std::uint32_t tail = 0; tail < HOST_PAGE_BYTES; tail = tail < 264 ? tail + 4 : tail * 2 - 4) {
        check(offset, page_rest + pages * HOST_PAGE_BYTES + tail);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  for (const std::uint32_t bytes : {4u, 60u, 256u, 4096u, 0x10000u, 0x10004u}) {
    check(0xFFFFFFFC - bytes + 4 - 0x1000, bytes);  // ends one page below 2^32
    check(static_cast<std::uint32_t>((std::uint64_t{1} << 32) - bytes), bytes - 4);
  }
}

TEST(HostChunkRuns, TransferRunsFollowTheRuleAcrossPages) {
  expect_transfer_runs_follow_rule<TILE_TO_HOST_MAX_BYTES>();
  expect_transfer_runs_follow_rule<HOST_TO_TILE_MAX_BYTES>();
}

// The chunk count that sizes the chunk loop's list equals the number of
// chunks the rule walks, counting only chunks that start below 2^32, for any
// start, size and longest chunk.
TEST(HostChunkRuns, ChunkCountMatchesTheWalkedRule) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> any;
  const std::uint32_t longest[] = {64, 100, 256, 1024, 4096, 5000};
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t host_offset = (i % 3 == 0) ? any(random) : any(random) % 0x3000;
    const std::uint32_t bytes = (i % 5 == 0) ? any(random) % 0x40000 : any(random) % 0x2400;
    const std::uint32_t long_max = longest[static_cast<std::size_t>(i) % std::size(longest)];
    std::size_t walked = 0;
    std::uint64_t host = host_offset;
    for (std::uint32_t remaining = bytes; remaining != 0 && host <= 0xFFFFFFFF;) {
      const std::uint32_t count =
          detail::host_chunk_bytes(static_cast<std::uint32_t>(host), remaining, long_max);
      ++walked;
      host += count;
      remaining -= count;
    }
    ASSERT_EQ(detail::count_host_chunks(host_offset, bytes, long_max), walked)
        << "host offset " << host_offset << ", bytes " << bytes << ", longest " << long_max;
  }
  // Transfers that reach 2^32 or pass it; the count stops at 2^32.
  EXPECT_EQ(detail::count_host_chunks(0xFFFFF000, 0x1000, 256), 16u);
  EXPECT_EQ(detail::count_host_chunks(0xFFFFF000, 0x3000, 256), 16u);
  EXPECT_EQ(detail::count_host_chunks(0xFFFFFFFC, 0xFFFFFFFF, 1024), 1u);
  // 2^20 - 1 whole pages of four chunks, and a last page of 4095 bytes: three
  // of 1024, one of 960, then 63 bytes as 32 and 31.
  EXPECT_EQ(detail::count_host_chunks(0, 0xFFFFFFFF, 1024), 4u * (0x100000 - 1) + 6);
}

}  // namespace
}  // namespace norax_exchange
