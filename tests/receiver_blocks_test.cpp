// The receiver passes of a long multicast list against their definitions,
// receiver by receiver: the portable passes on every build, the
// eight-receiver passes where the build and the processor have them, so the
// fallback is tested on machines that never take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "mux_times.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/timing.hpp"
#include "pass_forms.hpp"
#include "receiver_blocks.hpp"

namespace norax_exchange {
namespace {

using detail::DestinationTerms;
using detail::MuxRange;

// Lists of every length up to beyond a few vectors, for table sizes from 1
// to 0x8000, now and then with one id at or past the end (the first id out,
// the largest id, the top bit alone) anywhere in the list: the answer must be
// whether every id is below the table size.
template <class Test>
void expect_inside(Test test) {
  std::mt19937 random(20261219);
  const auto below = [&random](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  };
  const std::size_t table_sizes[] = {1, 2, 17, 1472, 0x7FFF, 0x8000};
  for (int trial = 0; trial < 20000; ++trial) {
    const std::size_t tiles = table_sizes[below(std::size(table_sizes))];
    std::vector<std::uint16_t> ids(below(70));
    for (std::uint16_t& id : ids)
      id = static_cast<std::uint16_t>(below(static_cast<std::uint32_t>(tiles)));
    if (!ids.empty() && below(2) == 0) {
      const std::uint16_t outside[] = {static_cast<std::uint16_t>(tiles), 0xFFFF, 0x8000,
                                       static_cast<std::uint16_t>(tiles - 1)};
      ids[below(static_cast<std::uint32_t>(ids.size()))] = outside[below(std::size(outside))];
    }
    const bool expected =
        std::all_of(ids.begin(), ids.end(), [tiles](std::uint16_t id) { return id < tiles; });
    ASSERT_EQ(test(std::span<const std::uint16_t>(ids), tiles), expected)
        << "trial " << trial << ", " << ids.size() << " ids, " << tiles << " tiles";
  }
}

TEST(ReceiverBlocks, PortableBoundsTestIsTheBound) {
  expect_inside(detail::ReceiversInside::portable);
}

TEST(ReceiverBlocks, WideBoundsTestIsTheBoundWhereItExists) {
  testing::with_wide_form<detail::ReceiversInside>([](auto wide) { expect_inside(wide); });
}

TEST(ReceiverBlocks, DispatchingBoundsTestIsTheBound) {
  expect_inside(detail::receivers_inside);
}

// Every source against every destination (route timing reads bits 0-10 of
// each, so these are all the pairs there are), through a table that holds the
// terms of destination d at d: the ids are the destinations shuffled and cut
// to lengths that leave every remainder of eight. Exactly the listed tiles
// must be marked, each receiver's terms must be its table entry and its time
// `time_to_mux`, the range their smallest and largest.
template <class Walk>
void expect_walk(Walk walk) {
  std::vector<std::uint32_t> table(2048);
  for (std::uint32_t d = 0; d < table.size(); ++d)
    table[d] = DestinationTerms::of(d);
  std::vector<std::uint16_t> ids(table.size());
  std::iota(ids.begin(), ids.end(), std::uint16_t{0});
  std::mt19937 random(20261219);
  std::vector<std::uint8_t> map(table.size());
  std::vector<std::uint32_t> terms(ids.size());
  std::vector<std::int32_t> mux(ids.size());
  for (std::uint32_t source = 0; source < 2048; ++source) {
    std::shuffle(ids.begin(), ids.end(), random);
    const std::size_t length = ids.size() - source % 9;
    std::fill(map.begin(), map.end(), std::uint8_t{0});
    const MuxRange range = walk({std::span<const std::uint16_t>(ids.data(), length), table, source,
                                 map.data(), terms.data(), mux.data()});
    std::int32_t minimum = time_to_mux(source, ids[0]);
    std::int32_t maximum = minimum;
    for (std::size_t i = 0; i < length; ++i) {
      ASSERT_EQ(terms[i], table[ids[i]]) << "receiver " << i;
      const std::int32_t expected = time_to_mux(source, ids[i]);
      ASSERT_EQ(mux[i], expected) << source << " -> " << ids[i];
      minimum = std::min(minimum, expected);
      maximum = std::max(maximum, expected);
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
      ASSERT_EQ(map[ids[i]], i < length ? 1 : 0) << "tile " << ids[i] << ", source " << source;
    ASSERT_EQ(range.minimum, minimum) << "source " << source;
    ASSERT_EQ(range.maximum, maximum) << "source " << source;
  }
}

TEST(ReceiverBlocks, PortableWalkMarksAndTimesTheReceivers) {
  expect_walk(detail::WalkReceivers::portable);
}

TEST(ReceiverBlocks, WideWalkMarksAndTimesTheReceiversWhereItExists) {
  testing::with_wide_form<detail::WalkReceivers>([](auto wide) { expect_walk(wide); });
}

TEST(ReceiverBlocks, DispatchingWalkMarksAndTimesTheReceivers) {
  expect_walk(detail::walk_receivers);
}

// Random rows within the writers' preconditions: a shape of random words
// with the arrival word's cycle field clear, a start and mux times whose sums
// lie in the cycle field, and terms of random bits, of which only the phase
// may reach the window word. Lists of every length up to beyond two stages,
// appended after rows already in the list, for both window words.
template <class Writer>
void expect_rows(Writer writer) {
  std::mt19937 random(20261219);
  const auto below = [&random](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  };
  const Row guard{0xDEADBEEF, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int trial = 0; trial < 600; ++trial) {
    Row shape{};
    for (std::uint32_t& word : shape)
      word = static_cast<std::uint32_t>(random());
    shape[1] &= ~xpic_word::A.mask();
    const std::size_t window = 2 + below(2);
    const std::size_t count = trial < 300 ? static_cast<std::size_t>(trial) : below(1500);
    const auto start = static_cast<std::int32_t>(below(xpic_word::A.max() + 1));
    std::vector<std::int32_t> mux(count);
    std::vector<std::uint32_t> terms(count);
    for (std::size_t i = 0; i < count; ++i) {
      mux[i] = static_cast<std::int32_t>(below(xpic_word::A.max() + 1)) - start;
      terms[i] = static_cast<std::uint32_t>(random());
    }
    const std::size_t before = below(3);
    std::vector<Row> rows(before, guard);
    rows.reserve(before + count);
    writer(rows, detail::ReceiverRows{shape, window, mux.data(), terms.data(), count, start});
    ASSERT_EQ(rows.size(), before + count) << "trial " << trial;
    for (std::size_t i = 0; i < before; ++i)
      ASSERT_EQ(rows[i], guard);
    for (std::size_t i = 0; i < count; ++i) {
      Row expected = shape;
      expected[1] = shape[1] + xpic_word::A.place(static_cast<std::uint32_t>(start + mux[i]));
      expected[window] = shape[window] + (terms[i] & DestinationTerms::PHASE.mask());
      ASSERT_EQ(rows[before + i], expected) << "row " << i << " of trial " << trial;
    }
  }
}

TEST(ReceiverBlocks, PortableWriterWritesTheRows) {
  expect_rows(detail::AppendReceiverRows::portable);
}

TEST(ReceiverBlocks, WideWriterWritesTheRowsWhereItExists) {
  testing::with_wide_form<detail::AppendReceiverRows>([](auto wide) { expect_rows(wide); });
}

TEST(ReceiverBlocks, DispatchingWriterWritesTheRows) {
  expect_rows(detail::append_receiver_rows);
}

}  // namespace
}  // namespace norax_exchange
