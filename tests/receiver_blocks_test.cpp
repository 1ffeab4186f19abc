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

TEST(ReceiverBlocks, BoundsTestIsTheBound) {
  expect_inside(detail::receivers_inside);
}

// A walk as the tests call it, over word marks: every form of the pass, and
// `walk_each` over bit marks through the adapter below.
using WalkOverWords = detail::WalkFound (*)(const detail::ReceiverWalk&, detail::WordMarks);

// `walk_each` over bit marks, as a walk over word marks: the words are turned
// into bits before the walk and the bits back into words after it.
detail::WalkFound walk_each_over_bits(const detail::ReceiverWalk& walk, detail::WordMarks marks) {
  std::vector<std::uint64_t> words((walk.table.size() + 63) / 64);
  for (std::size_t tile = 0; tile < walk.table.size(); ++tile)
    if (marks.words[tile] != 0) words[tile / 64] |= std::uint64_t{1} << (tile % 64);
  const detail::WalkFound found =
      detail::walk_each(walk, detail::BitMarks{words.data()}, detail::MuxTimesFrom(walk.source));
  for (std::size_t tile = 0; tile < walk.table.size(); ++tile)
    marks.words[tile] = static_cast<std::uint32_t>((words[tile / 64] >> (tile % 64)) & 1);
  return found;
}

// One walk checked against the definition, receiver by receiver: the marks
// afterwards are those before with every listed tile added, each receiver's
// terms are its table entry and its time `time_to_mux`, the range their
// smallest and largest, and a mark was found exactly when a listed tile was
// marked before the walk or appears earlier in the list.
void expect_one_walk(WalkOverWords walk, std::span<const std::uint32_t> table, std::uint32_t source,
                     std::span<const std::uint16_t> ids, std::vector<std::uint32_t> map) {
  std::vector<std::uint32_t> expected_map = map;
  bool expected_marked = false;
  for (const std::uint16_t id : ids) {
    expected_marked |= expected_map[id] != 0;
    expected_map[id] = 1;
  }
  std::vector<std::uint32_t> terms(ids.size());
  std::vector<std::int32_t> mux(ids.size());
  const detail::WalkFound found = walk({ids, table, source, terms.data(), mux.data()}, {map.data()});
  MuxRange expected_range = detail::EMPTY_MUX_RANGE;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(terms[i], table[ids[i]]) << "receiver " << i;
    const std::int32_t expected = time_to_mux(source, ids[i]);
    ASSERT_EQ(mux[i], expected) << source << " -> " << ids[i];
    expected_range = {std::min(expected_range.minimum, expected), std::max(expected_range.maximum, expected)};
  }
  ASSERT_EQ(map, expected_map) << "source " << source;
  ASSERT_EQ(found.range, expected_range) << "source " << source;
  ASSERT_EQ(found.marked_before, expected_marked) << "source " << source;
}

// A table that holds the terms of destination d at d, over every destination
// route timing reads (bits 0-10).
std::vector<std::uint32_t> every_destination() {
  std::vector<std::uint32_t> table(2048);
  for (std::uint32_t d = 0; d < table.size(); ++d)
    table[d] = DestinationTerms::of(d);
  return table;
}

// Lists whose range is known from the rule's worked examples, so that a walk
// cannot pass by taking its range from somewhere other than the times: a
// single receiver with a positive mux time (a walk that starts its minimum at
// 0 fails it), the same receiver twice, and nine times, so that it is also
// walked in a whole group of eight and in the tail after one.
struct RangeCase {
  std::uint32_t source;
  std::vector<std::uint16_t> ids;
  MuxRange range;
};

void expect_ranges(WalkOverWords walk) {
  const std::vector<std::uint32_t> table = every_destination();
  const RangeCase cases[] = {
      {1440, {0}, {112, 112}},
      {1440, {0, 0}, {112, 112}},
      {1440, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {112, 112}},
  };
  for (const RangeCase& c : cases) {
    std::vector<std::uint32_t> terms(c.ids.size());
    std::vector<std::int32_t> mux(c.ids.size());
    std::vector<std::uint32_t> map(table.size());
    const detail::WalkFound found = walk({c.ids, table, c.source, terms.data(), mux.data()}, {map.data()});
    EXPECT_EQ(found.range, c.range) << c.source << " to " << c.ids.size() << " receivers";
    EXPECT_EQ(found.marked_before, c.ids.size() > 1) << c.source << " to " << c.ids.size() << " receivers";
  }
}

// Every source against every destination (route timing reads bits 0-10 of
// each, so these are all the pairs there are): the ids are the destinations
// shuffled and cut to lengths that leave every remainder of eight, now and
// then with a repeat or a tile marked before the walk, at any place.
void expect_walk(WalkOverWords walk) {
  const std::vector<std::uint32_t> table = every_destination();
  std::vector<std::uint16_t> ids(table.size());
  std::iota(ids.begin(), ids.end(), std::uint16_t{0});
  std::mt19937 random(20261219);
  for (std::uint32_t source = 0; source < 2048; ++source) {
    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<std::uint16_t> list(ids.begin(), ids.end() - source % 9);
    std::vector<std::uint32_t> map(table.size());
    switch (source % 4) {
      case 1:  // a repeat of an earlier receiver
        list[1 + random() % (list.size() - 1)] = list[random() % list.size() / 2];
        break;
      case 2:  // a tile marked before the walk, as the sender is
        map[list[random() % list.size()]] = 1;
        break;
      case 3:  // a tile marked before the walk that no receiver names
        if (list.size() < ids.size()) map[ids.back()] = 1;
        break;
      default:
        break;
    }
    ASSERT_NO_FATAL_FAILURE(expect_one_walk(walk, table, source, list, map));
  }
  // A repeat at every pair of places within the first group of eight, and
  // from the first group into the second, so that a walk that reads a group's
  // marks before setting any of them fails.
  for (std::size_t later = 1; later < 16; ++later) {
    for (std::size_t earlier = 0; earlier < later && earlier < 8; ++earlier) {
      std::vector<std::uint16_t> list(ids.begin(), ids.begin() + 20);
      list[later] = list[earlier];
      ASSERT_NO_FATAL_FAILURE(expect_one_walk(walk, table, static_cast<std::uint32_t>(later), list,
                                              std::vector<std::uint32_t>(2048)));
    }
  }
}

TEST(ReceiverBlocks, PortableWalkIsTheRule) {
  expect_walk(detail::WalkReceivers::portable);
  expect_ranges(detail::WalkReceivers::portable);
}

TEST(ReceiverBlocks, WalkOverBitMarksIsTheRule) {
  expect_walk(walk_each_over_bits);
  expect_ranges(walk_each_over_bits);
}

TEST(ReceiverBlocks, WideWalkIsTheRuleWhereItExists) {
  testing::with_wide_form<detail::WalkReceivers>([](auto wide) {
    expect_walk(wide);
    expect_ranges(wide);
  });
}

TEST(ReceiverBlocks, DispatchingWalkIsTheRule) {
  expect_walk(detail::walk_receivers);
  expect_ranges(detail::walk_receivers);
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
    const auto window = below(2) == 0 ? detail::WindowWord::FirstStage : detail::WindowWord::SecondStage;
    const auto window_index = static_cast<std::size_t>(window);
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
      expected[window_index] = shape[window_index] + (terms[i] & DestinationTerms::PHASE.mask());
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
