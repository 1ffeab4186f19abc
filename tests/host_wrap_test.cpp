/*
 * Pins the exact words that the host wrappers put around an operation, and the errors they return
 * instead. The wrapped programs share one shape: a mux word chosen by the tile, 0x438080A0, an
 * entry sync, the operation's body, three completion words and the final return word. The wrappers
 * differ in the entry sync, and the combined one also inserts an xreq send after the second body
 * word. Each wrapper returns a Result, so the tests either compare it whole or assert success
 * before looking inside.
 */
#include "norax_exchange/host_wrap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../checks/reference_vectors.hpp"
#include "host_test_support.hpp"
#include "norax_exchange/encoding.hpp"

namespace norax_exchange {
namespace {

using Wrapped = Result<Words>;

// Both shared operations end in the return word 0x43A00000, which the wrappers require as the last
// word and move behind the completion words.
const Words T2H_TARGET = as_words(tests::reference::TILE_260_TILE_TO_HOST.instructions);
const Words H2T_TARGET = {0x19800010, 0x438080A6, 0x782A02D3, 0x41800000, 0x43A00000};

TEST(HostWrappers, ReferencePrograms) {
  // The entry sync here is 0x4180000F, while the target wrapper below uses 0x41800007. The first
  // word ends in 0x604 for tile 4 and for tile 260 alike, so different tiles can share a mux word.
  EXPECT_EQ(wrap_host_xreq_operation(4, Words{0x782A0243, 0x43A00000}),
            Wrapped(Words{0x19800604, 0x438080A0, 0x4180000F, 0x782A0243, 0x41800007, 0x19800640, 0x438080A0,
                          0x43A00000}));
  EXPECT_EQ(
      wrap_host_target_operation(260, T2H_TARGET),
      Wrapped(Words{0x19800604, 0x438080A0, 0x41800007, 0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243,
                    0x40A00001, 0x782A02D3, 0x41800000, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000}));
  EXPECT_EQ(
      wrap_host_target_operation(260, Words{0x43A00000}),
      Wrapped(Words{0x19800604, 0x438080A0, 0x41800007, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000}));
  // The fourth and fifth words are the first two of H2T_TARGET. The send for xreq 0x50160,
  // 0x782A02C3, follows them, and the rest of the body comes after it.
  const Words combined = {0x19800600, 0x438080A0, 0x4180000F, 0x19800010, 0x438080A6, 0x782A02C3,
                          0x782A02D3, 0x41800000, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000};
  EXPECT_EQ(wrap_combined_host_operation(0, H2T_TARGET, 0x50160), Wrapped(combined));
  Words tile_nine = combined;
  // Only the first word depends on the tile, so the other eleven must stay equal.
  tile_nine[0] = 0x19800609;
  EXPECT_EQ(wrap_combined_host_operation(9, H2T_TARGET, 0x50160), Wrapped(tile_nine));
}

TEST(HostWrappers, GenericWrapperTakesAnyEntrySyncAndCopiesTheBodyAsItIs) {
  // Sync words in the body are copied like any other word.
  const Words operation = {SYNC_ALL_INSTRUCTION, 0x12345678, SYNC_HOST_INSTRUCTION, 0x43A00000};
  // The third word shows that the caller's entry sync goes in unaltered. Tile 31 gives 0x61D, not
  // 0x61F, so the mux value is not simply 0x600 plus the tile.
  EXPECT_EQ(wrap_host_operation(31, operation, 0xDEADBEEF),
            Wrapped(Words{setzi_m(8, 0x61D), 0x438080A0, 0xDEADBEEF, SYNC_ALL_INSTRUCTION, 0x12345678,
                          SYNC_HOST_INSTRUCTION, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000}));
}

TEST(HostWrappers, MuxWordOfEachTile) {
  const struct {
    std::uint16_t tile;
    std::uint32_t mux;
  } cases[] = {{116, 1588}, {582, 1540}, {1173, 1557}, {4095, 0x63D}};
  for (const auto& c : cases) {
    // The three wrappers must agree on the first word, whatever entry sync or send they add later.
    for (const auto& wrapped : {wrap_host_xreq_operation(c.tile, Words{0x43A00000}),
                                wrap_host_target_operation(c.tile, Words{0x43A00000}),
                                wrap_combined_host_operation(c.tile, H2T_TARGET, 0x50160)}) {
      // This must be an ASSERT, because reading through a Result that holds an error is undefined.
      ASSERT_TRUE(wrapped) << c.tile;
      EXPECT_EQ(wrapped->at(0), setzi_m(8, c.mux)) << c.tile;
    }
  }
}

TEST(HostWrappers, SizesFollowTheOperation) {
  // Bodies start at two words because the combined wrapper rejects shorter ones.
  for (std::size_t body = 2; body < 40; body += 7) {
    Words operation(body, 0x11111111);
    operation.push_back(ROW_RETURN_INSTRUCTION);
    const auto target = wrap_host_target_operation(260, operation);
    const auto combined = wrap_combined_host_operation(260, operation, 0x50160);
    ASSERT_TRUE(target && combined);
    // The six added words are the mux word, 0x438080A0, the entry sync and the three completion
    // words. The return word is already in the operation's size, and the combined wrapper adds a
    // seventh word, the xreq send.
    EXPECT_EQ(target->size(), operation.size() + 6);
    EXPECT_EQ(combined->size(), operation.size() + 7);
    // Equal capacity and size mean that the result was reserved at its final length, with no slack
    // left by growth.
    EXPECT_EQ(target->capacity(), target->size());
    EXPECT_EQ(combined->capacity(), combined->size());
  }
  // This is the shortest body the combined wrapper takes: the send lands after the last body word,
  // directly before the completion words.
  const auto two_word_body = wrap_combined_host_operation(0, Words{0xA, 0xB, 0x43A00000}, 0x50160);
  EXPECT_EQ(two_word_body, Wrapped(Words{0x19800600, 0x438080A0, 0x4180000F, 0xA, 0xB, 0x782A02C3, 0x41800007,
                                         0x19800640, 0x438080A0, 0x43A00000}));
}

TEST(HostWrappers, Errors) {
  const Words empty;
  // The return word is present but not last, so a check that merely searched for it would let this
  // operation through.
  const Words wrong_end = {0x43A00000, 0x41800000};
  const auto target_return = schedule_error("host target operation return");
  const auto local_return = schedule_error("local host operation return");
  const auto local_prefix = schedule_error("local host operation prefix");
  // The calls run while the table is being built, and the loop below only compares results. Rows
  // with two defects fix the order of the checks: return word, then body length and xreq
  // alignment, then tile, then the range of the xreq send. For example, 0x50164 is a multiple of 4
  // but not of 8 and fails before tile 4096 does, while 0x100000 is aligned and fails after it.
  const struct {
    const char* what;
    Wrapped computed;
    Wrapped expected;
  } cases[] = {
      {"xreq, empty", wrap_host_xreq_operation(4, empty), target_return},
      {"xreq, wrong end", wrap_host_xreq_operation(4, wrong_end), target_return},
      {"target, empty", wrap_host_target_operation(260, empty), target_return},
      {"target, wrong end", wrap_host_target_operation(260, wrong_end), target_return},
      {"generic, wrong end", wrap_host_operation(260, wrong_end, 0), target_return},
      {"combined, empty", wrap_combined_host_operation(0, empty, 0x50160), local_return},
      {"combined, wrong end", wrap_combined_host_operation(0, wrong_end, 0x50160), local_return},
      // The operation's shape is checked before the tile.
      {"xreq, tile 4096, empty", wrap_host_xreq_operation(4096, empty), target_return},
      {"target, tile 4096, wrong end", wrap_host_target_operation(4096, wrong_end), target_return},
      {"combined, tile 4096, wrong end", wrap_combined_host_operation(4096, wrong_end, 0x50160),
       local_return},
      {"combined, tile 4096, one-word body",
       wrap_combined_host_operation(4096, Words{0x19800010, 0x43A00000}, 0x50160), local_prefix},
      {"combined, tile 4096, misaligned xreq", wrap_combined_host_operation(4096, H2T_TARGET, 0x50164),
       local_prefix},
      {"xreq, tile 4096", wrap_host_xreq_operation(4096, Words{0x782A0243, 0x43A00000}), host_packet_error()},
      {"target, tile 4096", wrap_host_target_operation(4096, T2H_TARGET), host_packet_error()},
      {"combined, tile 4096", wrap_combined_host_operation(4096, H2T_TARGET, 0x50160), host_packet_error()},
      {"combined, one-word body", wrap_combined_host_operation(0, Words{0x19800010, 0x43A00000}, 0x50160),
       local_prefix},
      {"combined, misaligned xreq", wrap_combined_host_operation(0, H2T_TARGET, 0x50160 + 4), local_prefix},
      {"combined, xreq at 0x100000", wrap_combined_host_operation(0, H2T_TARGET, 0x100000),
       schedule_error("send instruction operand")},
      // The tile comes before the xreq send.
      {"combined, tile 4096, xreq at 0x100000", wrap_combined_host_operation(4096, H2T_TARGET, 0x100000),
       host_packet_error()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.computed, c.expected) << c.what;
}

TEST(HostWrappers, LocalCompletion) {
  Words words;
  // The helper appends in place and adds no return word, so a caller must push that itself. The
  // second call shows that words already in the vector stay in front.
  append_local_host_completion(words);
  EXPECT_EQ(words, (Words{0x41800007, 0x19800640, 0x438080A0}));
  Words longer = {1, 2};
  append_local_host_completion(longer);
  EXPECT_EQ(longer, (Words{1, 2, 0x41800007, 0x19800640, 0x438080A0}));
}

}  // namespace
}  // namespace norax_exchange
