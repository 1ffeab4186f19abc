// Row post-processing. Every operation runs all its tests before its first
// write, so a failure leaves the caller's row exactly as it was.
#include "norax_exchange/rows.hpp"

#include <algorithm>

namespace norax_exchange {
namespace {

// The most cycles one offset inserts: one delay word's full range.
constexpr std::uint32_t OFFSET_MAX_CYCLES = delay_word::MAX_ADVANCE;

// A patched window word keeps every bit outside the receive-window word and
// the two window bits, so the cycles the word advances stay.
constexpr std::uint32_t WINDOW_KEEP_MASK = ~(pic_word::WINDOW_WORD.mask() | pic_word::WINDOW_BITS);
static_assert((WINDOW_KEEP_MASK & pic_word::A.mask()) == pic_word::A.mask());

constexpr bool is_send(std::uint32_t word) noexcept {
  return (word & LONG_OPCODE_MASK) == SEND_OPCODE;
}
constexpr bool is_delay_pic(std::uint32_t word) noexcept {
  return (word & PIC_OPCODE_MASK) == DELAY_PIC_OPCODE;
}

}  // namespace

Status offset_plan(Row& row, std::uint32_t cycles) noexcept {
  if (cycles == 0) return {};
  if (row[0] != ROW_ENTRY_INSTRUCTION) return std::unexpected(ExchangeError::Schedule("plan offset entry"));
  const auto end = std::find(row.begin(), row.end(), ROW_RETURN_INSTRUCTION);
  if (end == row.end()) return std::unexpected(ExchangeError::Schedule("plan offset return"));
  if (end + 1 == row.end() || cycles > OFFSET_MAX_CYCLES) {
    return std::unexpected(ExchangeError::Schedule("plan offset range"));
  }
  // Words 1..end move to 2..end+1; the word after the return word is overwritten.
  std::copy_backward(row.begin() + 1, end + 1, end + 2);
  row[1] = delay(cycles - 1);  // advances exactly `cycles`
  return {};
}

Status patch_sender_address(Row& row, std::uint32_t byte_address) noexcept {
  const std::uint32_t word_address = byte_address / 4;
  const auto send = std::find_if(row.begin(), row.end(), is_send);
  if (byte_address % 4 != 0 || !send_word::BASE_WORD.fits(word_address) || send == row.end()) {
    return std::unexpected(ExchangeError::Address(byte_address));
  }
  *send = send_word::BASE_WORD.set(*send, word_address);
  return {};
}

Status patch_receiver_address(Row& row, std::uint32_t byte_address) noexcept {
  if (byte_address < EXCHANGE_WINDOW_BASE || byte_address % 4 != 0) {
    return std::unexpected(ExchangeError::Address(byte_address));
  }
  const std::uint32_t window_word = (byte_address - EXCHANGE_WINDOW_BASE) / 4;
  const auto window = std::find_if(row.begin(), row.end(), is_delay_pic);
  if (!pic_word::WINDOW_WORD.fits(window_word) || window == row.end()) {
    return std::unexpected(ExchangeError::Address(byte_address));
  }
  *window = (*window & WINDOW_KEEP_MASK) | pic_word::WINDOW_BITS | pic_word::WINDOW_WORD.place(window_word);
  return {};
}

std::optional<std::pair<std::size_t, std::uint32_t>> normalize_sender_instruction(
    std::span<std::uint32_t> words) noexcept {
  const auto send = std::find_if(words.begin(), words.end(), is_send);
  if (send == words.end()) return std::nullopt;
  const std::uint32_t original = *send;
  *send = send_word::BASE_WORD.set(original, 0);
  return std::pair{static_cast<std::size_t>(send - words.begin()), original};
}

Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical) noexcept {
  // The index is a position in the finalised row, whose last word is the zero appended here.
  const std::uint32_t patch_index = row[0];
  if (patch_index >= ROW_WORDS - 1 || !xpic_word::SOURCE_TILE.fits(source_physical)) {
    return std::unexpected(ExchangeError::Schedule("point receiver patch index"));
  }
  Row executable{};
  std::copy(row.begin() + 1, row.end(), executable.begin());
  executable[patch_index] = xpic_word::SOURCE_TILE.set(executable[patch_index], source_physical);
  return executable;
}

}  // namespace norax_exchange
