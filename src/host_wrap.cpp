// Host operation wrappers.
#include "norax_exchange/host_wrap.hpp"

#include "norax_exchange/host_packet.hpp"

namespace norax_exchange {
namespace {

// An operation ends with the return word; its body is everything before it.
bool ends_with_return(std::span<const std::uint32_t> operation) {
  // The empty test must come first, because `back()` on an empty span is undefined.
  return !operation.empty() && operation.back() == ROW_RETURN_INSTRUCTION;
}

void append_words(std::vector<std::uint32_t>& instructions, std::span<const std::uint32_t> words) {
  instructions.insert(instructions.end(), words.begin(), words.end());
}

// The completion words go in before the return word, since nothing placed after the return would
// run as part of the operation. This return stands in for the one the wrappers cut from the body.
void append_trailer(std::vector<std::uint32_t>& instructions) {
  append_local_host_completion(instructions);
  instructions.push_back(ROW_RETURN_INSTRUCTION);
}

}  // namespace

// Builds mux selection, `entry_sync`, body, completion words and one final return, in that order.
// A missing return or a tile without a mux gives an error before any word is assembled.
Result<std::vector<std::uint32_t>> wrap_host_operation(std::uint16_t physical_tile,
                                                       std::span<const std::uint32_t> operation,
                                                       std::uint32_t entry_sync) {
  if (!ends_with_return(operation)) {
    return std::unexpected(ExchangeError::Schedule("host target operation return"));
  }
  // The operation's own return is dropped; left in place, it would end the row before the
  // completion words.
  const auto body = operation.first(operation.size() - 1);
  const auto mux = host_mux_for_tile(physical_tile);
  if (!mux) return std::unexpected(mux.error());

  std::vector<std::uint32_t> instructions;
  // The body has `size() - 1` words, and three prefix words and the return bring that to `size() +
  // 3`, so three places remain for the completion words. This is only a capacity: a longer
  // completion would make the vector grow.
  instructions.reserve(operation.size() + 6);
  instructions.push_back(setzi_m(8, *mux));                               // m8 = the tile's host mux
  instructions.push_back(put_special_from_m8(detail::HOST_MUX_SPECIAL));  // select it
  instructions.push_back(entry_sync);
  append_words(instructions, body);
  append_trailer(instructions);
  return instructions;
}

Result<std::vector<std::uint32_t>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                            std::span<const std::uint32_t> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_HOST_INSTRUCTION);
}

Result<std::vector<std::uint32_t>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                              std::span<const std::uint32_t> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_ALL_INSTRUCTION);
}

// Unlike the other wrappers, this one splits the body: its first two words stay ahead of the
// inserted request send, and the rest follows it.
Result<std::vector<std::uint32_t>> wrap_combined_host_operation(std::uint16_t physical_tile,
                                                                std::span<const std::uint32_t> operation,
                                                                std::uint32_t xreq_packet_address) {
  if (!ends_with_return(operation)) {
    return std::unexpected(ExchangeError::Schedule("local host operation return"));
  }
  const auto body = operation.first(operation.size() - 1);
  // `first(2)` and `subspan(2)` below need at least two body words, not counting the return. The
  // address must be a multiple of 8: 24 passes, 20 is refused.
  if (body.size() < 2 || xreq_packet_address % 8 != 0) {
    return std::unexpected(ExchangeError::Schedule("local host operation prefix"));
  }
  const auto mux = host_mux_for_tile(physical_tile);
  if (!mux) return std::unexpected(mux.error());
  // The shift divides the address by four, so 24 is encoded as 6; the alignment test above means
  // no set bits are lost.
  const auto xreq_send =
      encode_send(1, detail::HOST_SEND_DIRECTION, xreq_packet_address >> 2);  // the two bitmap words
  if (!xreq_send) return std::unexpected(xreq_send.error());

  std::vector<std::uint32_t> instructions;
  // One place more than in `wrap_host_operation`, for the send word.
  instructions.reserve(operation.size() + 7);
  instructions.push_back(setzi_m(8, *mux));
  instructions.push_back(put_special_from_m8(detail::HOST_MUX_SPECIAL));
  instructions.push_back(SYNC_HOST_INSTRUCTION);
  append_words(instructions, body.first(2));
  instructions.push_back(*xreq_send);
  append_words(instructions, body.subspan(2));
  append_trailer(instructions);
  return instructions;
}

// Appends no return word, so a caller that ends its row here must add its own.
void append_local_host_completion(std::vector<std::uint32_t>& instructions) {
  append_words(instructions, detail::HOST_COMPLETION_WORDS);
}

}  // namespace norax_exchange
