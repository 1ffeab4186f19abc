// The block writers against the progression they write, chunk by chunk: the
// portable writer on every build, the 32-byte writer where the build and the
// processor have it, so the fallback is tested on machines that never take it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "chunk_blocks.hpp"
#include "norax_exchange/host_transfer.hpp"
#include "pass_forms.hpp"

namespace norax_exchange {
namespace {

using detail::ChunkFour;

// Chunk `k` of `fours` groups, word by word: the first group's chunk plus
// the step's chunk once per group before it.
HostTransferChunk expected_chunk(const ChunkFour& first, const ChunkFour& step, std::size_t k) {
  const auto times = static_cast<std::uint32_t>(k / 4);
  const HostTransferChunk& a = first[k % 4];
  const HostTransferChunk& s = step[k % 4];
  return HostTransferChunk{
      a.tile_address + times * s.tile_address, a.host_offset + times * s.host_offset,
      a.bytes + times * s.bytes,
      HostPacketHeader{a.header.word0 + times * s.header.word0, a.header.word1 + times * s.header.word1}};
}

// Random groups whose words stay within 32 bits over `fours` groups: first
// words below 2^31, steps below 2^31 / 128. Odd and even counts both occur,
// so a writer of eight chunks at a time also writes a last group of four.
struct Case {
  ChunkFour first;
  ChunkFour step;
  std::size_t fours;
};

Case random_case(std::mt19937& random) {
  std::uniform_int_distribution<std::uint32_t> word(0, (1u << 31) - 1);
  std::uniform_int_distribution<std::uint32_t> step_word(0, (1u << 31) / 128);
  std::uniform_int_distribution<std::size_t> count(0, 127);
  Case c{};
  for (std::size_t k = 0; k != 4; ++k) {
    c.first[k] = HostTransferChunk{word(random), word(random), word(random), {word(random), word(random)}};
    c.step[k] = HostTransferChunk{
        step_word(random), step_word(random), step_word(random), {step_word(random), step_word(random)}};
  }
  c.fours = count(random);
  return c;
}

// Runs `writer` on random cases into a list with a guard chunk on each side
// and checks every chunk written and that the guards are untouched.
template <class Writer>
void expect_progressions(Writer writer) {
  std::mt19937 random(20261219);
  const HostTransferChunk guard{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, {0xDEADBEEF, 0xDEADBEEF}};
  for (int n = 0; n != 500; ++n) {
    const Case c = random_case(random);
    std::vector<HostTransferChunk> out(4 * c.fours + 2, guard);
    writer(out.data() + 1, c.first, c.step, c.fours);
    ASSERT_EQ(out.front(), guard);
    ASSERT_EQ(out.back(), guard);
    for (std::size_t k = 0; k != 4 * c.fours; ++k)
      ASSERT_EQ(out[k + 1], expected_chunk(c.first, c.step, k)) << "chunk " << k << " of case " << n;
  }
}

TEST(ChunkBlocks, PortableWriterWritesTheProgression) {
  expect_progressions(detail::ChunkBlocks::portable);
}

TEST(ChunkBlocks, WideWriterWritesTheProgressionWhereItExists) {
  testing::with_wide_form<detail::ChunkBlocks>([](auto wide) { expect_progressions(wide); });
}

TEST(ChunkBlocks, DispatchingWriterWritesTheProgression) {
  expect_progressions(detail::write_chunk_blocks);
}

}  // namespace
}  // namespace norax_exchange
