// The receiver passes of a multicast list. The wide passes are built for
// x86-64 with GCC or clang only, as functions compiled for AVX2 and chosen at
// run time when the processor has them; the portable passes use no vector
// types and are what every other build and processor uses.
#include "receiver_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "mux_times.hpp"
#include "norax_exchange/encoding.hpp"
#include "pass_paths.hpp"
#include "word_vectors.hpp"

namespace norax_exchange::detail {
namespace {

#if NORAX_AVX2_PATHS
// Eight signed words, one 32-byte store, beside `Octet`: a vector type, so
// that the arithmetic is one instruction per eight words. Used only inside
// functions compiled for AVX2, and passed only by reference, so no value of
// it crosses a call.
typedef std::int32_t SignedOctet __attribute__((vector_size(32)));

// The mux times of eight receivers at a time, as `MuxTimesFrom::from_terms`
// works them out one by one:
//   mux = source.base[half] + (fixed - FIXED_BIAS) + |route_offset - source.offset|
// with the source's base for the receiver's half chosen lane by lane. Every
// field of the terms lies below bit 31, and every sum within a few thousand, so
// the signed lanes hold each value exactly.
class MuxLanes {
 public:
  __attribute__((target("avx2"))) explicit MuxLanes(std::uint32_t source) noexcept {
    const SourceTerms from(source);
    offset_ = SignedOctet{} + from.offset;
    base_ = SignedOctet{} + from.base[0];
    base_change_ = SignedOctet{} + (from.base[1] - from.base[0]);
  }

  __attribute__((target("avx2"), always_inline)) inline SignedOctet operator()(
      const SignedOctet& own) const noexcept {
    using Terms = DestinationTerms;
    constexpr auto ROUTE_MASK = static_cast<std::int32_t>(Terms::ROUTE_OFFSET.mask());
    constexpr auto FIXED_MAX = static_cast<std::int32_t>(Terms::FIXED.max());
    static_assert(Terms::ROUTE_OFFSET.shift == 0 && Terms::HALF.width == 1);
    const SignedOctet displacement = (own & ROUTE_MASK) - offset_;
    const SignedOctet distance = displacement < 0 ? -displacement : displacement;
    // -half is all ones for the second half and zero for the first.
    const SignedOctet half = (own >> static_cast<int>(Terms::HALF.shift)) & 1;
    const SignedOctet fixed = ((own >> static_cast<int>(Terms::FIXED.shift)) & FIXED_MAX) - Terms::FIXED_BIAS;
    return base_ + (base_change_ & -half) + fixed + distance;
  }

 private:
  SignedOctet offset_;
  SignedOctet base_;
  SignedOctet base_change_;
};

// Eight receivers at a time, as `walk_each` takes them one by one: each id
// is read on its own, as the index of its mark and of its terms; each mark is
// read and then set, in the receivers' order, so a repeat within the eight
// finds the mark of the earlier one; and the eight terms are gathered into
// the lanes of one vector, whose mux times are then worked out together.
__attribute__((target("avx2"))) WalkFound walk_wide(const ReceiverWalk& walk, WordMarks marks) noexcept {
  const MuxLanes lanes(walk.source);
  // Held in locals, as in `walk_each`.
  const std::uint16_t* ids = walk.ids.data();
  const std::uint32_t* table = walk.table.data();
  std::uint32_t* map = marks.words;
  std::uint32_t* terms = walk.terms;
  std::int32_t* mux = walk.mux;
  SignedOctet low = SignedOctet{} + EMPTY_MUX_RANGE.minimum;
  SignedOctet high = SignedOctet{} + EMPTY_MUX_RANGE.maximum;
  std::uint64_t seen = 0;
  const std::size_t n = walk.ids.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::size_t t0 = ids[i], t1 = ids[i + 1], t2 = ids[i + 2], t3 = ids[i + 3];
    const std::size_t t4 = ids[i + 4], t5 = ids[i + 5], t6 = ids[i + 6], t7 = ids[i + 7];
    seen |= map[t0];
    map[t0] = 1;
    seen |= map[t1];
    map[t1] = 1;
    seen |= map[t2];
    map[t2] = 1;
    seen |= map[t3];
    map[t3] = 1;
    seen |= map[t4];
    map[t4] = 1;
    seen |= map[t5];
    map[t5] = 1;
    seen |= map[t6];
    map[t6] = 1;
    seen |= map[t7];
    map[t7] = 1;
    const Octet gathered{table[t0], table[t1], table[t2], table[t3],
                         table[t4], table[t5], table[t6], table[t7]};
    const SignedOctet own = __builtin_convertvector(gathered, SignedOctet);
    const SignedOctet time = lanes(own);
    low = time < low ? time : low;
    high = time > high ? time : high;
    std::memcpy(terms + i, &gathered, sizeof gathered);
    std::memcpy(mux + i, &time, sizeof time);
  }
  MuxRange range = EMPTY_MUX_RANGE;
  for (std::size_t lane = 0; lane < 8; ++lane)
    range = {std::min(range.minimum, low[lane]), std::max(range.maximum, high[lane])};
  return walk_each(walk, marks, MuxTimesFrom(walk.source), i, {range, seen != 0});
}

// Eight rows are 72 words, nine vectors of eight words: lane `l` of vector
// `j` holds word (8j + l) % 9 of row (8j + l) / 9. A vector is the shape's
// words in those lanes with the row's own words laid over them.
constexpr std::size_t GROUP_ROWS = 8;
constexpr std::size_t GROUP_VECTORS = GROUP_ROWS * ROW_WORDS / 8;
// 9 KB, well inside the first-level cache beside the lines being appended
// to.
constexpr std::size_t STAGE_ROWS = 256;
static_assert(GROUP_ROWS * ROW_WORDS == 8 * GROUP_VECTORS && STAGE_ROWS % GROUP_ROWS == 0);

// Word 9r + k of a group lies in vector (9r + k) / 8, in lane (9r + k) % 8 =
// (r + k) % 8. So the eight arrival words (k = 1), turned one lane up, stand
// each in the lane its row needs in every vector, and the eight window words
// (k = WINDOW) likewise turned WINDOW lanes up: each vector is then the
// shape's lanes with some lanes taken from those two, a blend lane for lane.
//
// The lane of a blend of vector `vector` that holds word `WORD` of its row
// from the second operand (lanes 8 to 15), every other lane from the first.
template <std::size_t WORD>
constexpr int blend_lane(std::size_t vector, std::size_t lane) {
  return static_cast<int>((8 * vector + lane) % ROW_WORDS == WORD ? 8 + lane : lane);
}

// The lanes of `words` turned up by TURN: lane l takes lane (l - TURN) % 8.
template <std::size_t TURN>
constexpr int turned_lane(std::size_t lane) {
  return static_cast<int>((lane + 8 - TURN) % 8);
}

template <std::size_t TURN>
__attribute__((target("avx2"), always_inline)) inline void turn_up(Octet& words) {
  words = __builtin_shufflevector(words, words, turned_lane<TURN>(0), turned_lane<TURN>(1),
                                  turned_lane<TURN>(2), turned_lane<TURN>(3), turned_lane<TURN>(4),
                                  turned_lane<TURN>(5), turned_lane<TURN>(6), turned_lane<TURN>(7));
}

// Vector `J` of a group: the shape's lanes, with the arrival and the window
// words (already turned) in theirs, stored at its place in the group.
template <std::size_t WINDOW, std::size_t J>
__attribute__((target("avx2"), always_inline)) inline void store_vector(unsigned char* group,
                                                                        const Octet& shape,
                                                                        const Octet& arrival,
                                                                        const Octet& window) {
  const Octet with_arrival = __builtin_shufflevector(
      shape, arrival, blend_lane<1>(J, 0), blend_lane<1>(J, 1), blend_lane<1>(J, 2), blend_lane<1>(J, 3),
      blend_lane<1>(J, 4), blend_lane<1>(J, 5), blend_lane<1>(J, 6), blend_lane<1>(J, 7));
  const Octet words =
      __builtin_shufflevector(with_arrival, window, blend_lane<WINDOW>(J, 0), blend_lane<WINDOW>(J, 1),
                              blend_lane<WINDOW>(J, 2), blend_lane<WINDOW>(J, 3), blend_lane<WINDOW>(J, 4),
                              blend_lane<WINDOW>(J, 5), blend_lane<WINDOW>(J, 6), blend_lane<WINDOW>(J, 7));
  std::memcpy(group + sizeof(Octet) * J, &words, sizeof(Octet));
}

template <std::size_t WINDOW, std::size_t... J>
__attribute__((target("avx2"), always_inline)) inline void store_group(unsigned char* group,
                                                                       const Octet (&pattern)[GROUP_VECTORS],
                                                                       const Octet& arrival,
                                                                       const Octet& window,
                                                                       std::index_sequence<J...>) {
  (store_vector<WINDOW, J>(group, pattern[J], arrival, window), ...);
}

// Lane `lane` of vector `vector` of the shape's pattern, from the shape's
// words 0-7 (lanes 0-7) and 1-8 (lanes 8-15): word (8 * vector + lane) % 9.
constexpr int pattern_lane(std::size_t vector, std::size_t lane) {
  const std::size_t word = (8 * vector + lane) % ROW_WORDS;
  return static_cast<int>(word < 8 ? word : 8 + (word - 1));
}

template <std::size_t J>
__attribute__((target("avx2"), always_inline)) inline void make_pattern_vector(Octet& out, const Octet& low,
                                                                               const Octet& high) {
  out = __builtin_shufflevector(low, high, pattern_lane(J, 0), pattern_lane(J, 1), pattern_lane(J, 2),
                                pattern_lane(J, 3), pattern_lane(J, 4), pattern_lane(J, 5),
                                pattern_lane(J, 6), pattern_lane(J, 7));
}

// The shape's words laid out as the nine vectors of a group.
template <std::size_t... J>
__attribute__((target("avx2"), always_inline)) inline void make_pattern(Octet (&pattern)[GROUP_VECTORS],
                                                                        const Octet& low, const Octet& high,
                                                                        std::index_sequence<J...>) {
  (make_pattern_vector<J>(pattern[J], low, high), ...);
}

// The rows of a list whose window word is word `WINDOW`, eight at a time:
// the eight arrival words are shape[1] plus each receive cycle in the cycle
// field, the eight window words shape[WINDOW] plus each phase, as
// `set_receiver_words` makes them one by one.
template <std::size_t WINDOW>
__attribute__((target("avx2"))) void append_wide(std::vector<Row>& rows, const ReceiverRows& input) {
  Octet pattern[GROUP_VECTORS];
  {
    Octet low;
    Octet high;
    std::memcpy(&low, input.shape.data(), sizeof low);
    std::memcpy(&high, input.shape.data() + 1, sizeof high);
    make_pattern(pattern, low, high, std::make_index_sequence<GROUP_VECTORS>{});
  }
  const SignedOctet start = SignedOctet{} + input.start;
  const Octet arrival_base = Octet{} + input.shape[1];
  const Octet window_base = Octet{} + input.shape[WINDOW];
  // Aligned to a cache line, so that every 32-byte store of a group (288
  // bytes, nine whole vectors) lies inside one line.
  alignas(64) std::array<Row, STAGE_ROWS> stage;
  for (std::size_t first = 0; first < input.count; first += STAGE_ROWS) {
    const std::size_t length = std::min(STAGE_ROWS, input.count - first);
    auto* group = reinterpret_cast<unsigned char*>(stage.data());
    std::size_t i = 0;
    for (; i + GROUP_ROWS <= length; i += GROUP_ROWS, group += GROUP_ROWS * sizeof(Row)) {
      SignedOctet mux;
      Octet terms;
      std::memcpy(&mux, input.mux + first + i, sizeof mux);
      std::memcpy(&terms, input.terms + first + i, sizeof terms);
      // start + mux lies in 0..A.max() (the caller's check), so it is the
      // receive cycle as it is, and placing it passes no bit outside the field.
      const SignedOctet signed_cycle = mux + start;
      const Octet cycle = __builtin_convertvector(signed_cycle, Octet);
      Octet arrival = arrival_base + (cycle << xpic_word::A.shift);
      Octet window = window_base + (terms & DestinationTerms::PHASE.mask());
      turn_up<1>(arrival);
      turn_up<WINDOW>(window);
      store_group<WINDOW>(group, pattern, arrival, window, std::make_index_sequence<GROUP_VECTORS>{});
    }
    std::fill(stage.begin() + static_cast<std::ptrdiff_t>(i),
              stage.begin() + static_cast<std::ptrdiff_t>(length), input.shape);
    set_receiver_words(stage.data() + i, input, first + i, length - i);
    rows.insert(rows.end(), stage.begin(), stage.begin() + static_cast<std::ptrdiff_t>(length));
  }
}
#endif

}  // namespace

// The ids are read four at a time, as the 16-bit lanes of a 64-bit word; a
// lane holding id r gets its top bit from
//   r | ((r & 0x7FFF) + (0x8000 - tiles)),
// which is set exactly when r >= 0x8000 or r & 0x7FFF >= tiles, that is when
// r >= tiles. The sum is at most 0x7FFF + 0x7FFF, so it never carries into
// the next lane. The top bits are gathered with `or`, so one test answers for
// the whole list.
bool receivers_inside(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept {
  constexpr std::uint64_t LOW_BITS = 0x7FFF7FFF7FFF7FFF;
  constexpr std::uint64_t TOP_BITS = ~LOW_BITS;
  const std::uint64_t bias = (std::uint64_t{0x8000} - tiles) * 0x0001000100010001;
  std::uint64_t flags = 0;
  std::size_t i = 0;
  for (; i + 4 <= ids.size(); i += 4) {
    std::uint64_t lanes = 0;
    std::memcpy(&lanes, ids.data() + i, sizeof lanes);
    flags |= lanes | ((lanes & LOW_BITS) + bias);
  }
  for (; i < ids.size(); ++i) {
    const std::uint64_t id = ids[i];
    flags |= id | ((id & LOW_BITS) + bias);
  }
  return (flags & TOP_BITS) == 0;
}

WalkFound WalkReceivers::portable(const ReceiverWalk& walk, WordMarks marks) noexcept {
  return walk_each(walk, marks, MuxTimeTable(walk.source));
}

// Each block's rows are appended as copies of the shape, which the vector
// writes straight into its storage, and then given their two words of their
// own (`set_receiver_words`) while the block's lines are still in the
// first-level cache: every row ends as `ReceiverRows` defines it, written in
// place and never read back.
void AppendReceiverRows::portable(std::vector<Row>& rows, const ReceiverRows& input) {
  constexpr std::size_t BLOCK = 32;
  for (std::size_t first = 0; first < input.count; first += BLOCK) {
    const std::size_t length = std::min(BLOCK, input.count - first);
    const std::size_t at = rows.size();
    rows.insert(rows.end(), length, input.shape);
    set_receiver_words(rows.data() + at, input, first, length);
  }
}

#if NORAX_AVX2_PATHS
WalkFound WalkReceivers::wide(const ReceiverWalk& walk, WordMarks marks) noexcept {
  return walk_wide(walk, marks);
}

void AppendReceiverRows::wide(std::vector<Row>& rows, const ReceiverRows& input) {
  switch (input.window) {
    case WindowWord::FirstStage:
      append_wide<static_cast<std::size_t>(WindowWord::FirstStage)>(rows, input);
      return;
    case WindowWord::SecondStage:
      append_wide<static_cast<std::size_t>(WindowWord::SecondStage)>(rows, input);
      return;
  }
}
#endif

}  // namespace norax_exchange::detail
