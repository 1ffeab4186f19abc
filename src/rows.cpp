// Row post-processing. Every operation runs all its tests before its first
// write, so a failure leaves the caller's row exactly as it was.
#include "norax_exchange/rows.hpp"

#include <algorithm>

namespace norax_exchange {
namespace {

constexpr std::uint32_t OFFSET_MAX_CYCLES = 0x80000;  // one delay word's full range

// Send word: Inst{20-3} = base_word, the word address the send reads from.
constexpr std::uint32_t SEND_BASE_MASK = 0x1FFFF8;
constexpr unsigned SEND_BASE_SHIFT = 3;
constexpr std::uint32_t SEND_BASE_MAX = 0x3FFFF;

// Pic delay word: Inst{12-0} = receive-window word, Inst{14} and Inst{16} set
// once a window is patched in; Inst{13}, Inst{15} and Inst{31-17} are kept
// (so are the cycles the word advances, Inst{25-19}).
constexpr std::uint32_t WINDOW_KEEP_MASK = 0xFFFEA000;
constexpr std::uint32_t WINDOW_BITS = 0x14000;
constexpr std::uint32_t WINDOW_BASE = 0x50000;
constexpr std::uint32_t WINDOW_WORD_MAX = 0x1FFF;

// Xpic delay word: Inst{12-0} = source tile.
constexpr std::uint32_t SOURCE_TILE_KEEP_MASK = 0xFFFFE000;
constexpr std::uint32_t SOURCE_TILE_MAX = 0x1FFF;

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
  if (byte_address % 4 != 0 || word_address > SEND_BASE_MAX || send == row.end()) {
    return std::unexpected(ExchangeError::Address(byte_address));
  }
  *send = (*send & ~SEND_BASE_MASK) | (word_address << SEND_BASE_SHIFT);
  return {};
}

Status patch_receiver_address(Row& row, std::uint32_t byte_address) noexcept {
  if (byte_address < WINDOW_BASE || byte_address % 4 != 0) {
    return std::unexpected(ExchangeError::Address(byte_address));
  }
  const std::uint32_t window_word = (byte_address - WINDOW_BASE) / 4;
  const auto window = std::find_if(row.begin(), row.end(), is_delay_pic);
  if (window_word > WINDOW_WORD_MAX || window == row.end()) {
    return std::unexpected(ExchangeError::Address(byte_address));
  }
  *window = (*window & WINDOW_KEEP_MASK) | WINDOW_BITS | window_word;
  return {};
}

std::optional<std::pair<std::size_t, std::uint32_t>> normalize_sender_instruction(
    std::span<std::uint32_t> words) noexcept {
  const auto send = std::find_if(words.begin(), words.end(), is_send);
  if (send == words.end()) return std::nullopt;
  const std::uint32_t original = *send;
  *send = original & ~SEND_BASE_MASK;
  return std::pair{static_cast<std::size_t>(send - words.begin()), original};
}

Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical) noexcept {
  // The index is a position in the finalised row, whose last word is the zero appended here.
  const std::uint32_t patch_index = row[0];
  if (patch_index >= ROW_WORDS - 1 || source_physical > SOURCE_TILE_MAX) {
    return std::unexpected(ExchangeError::Schedule("point receiver patch index"));
  }
  Row executable{};
  std::copy(row.begin() + 1, row.end(), executable.begin());
  executable[patch_index] = (executable[patch_index] & SOURCE_TILE_KEEP_MASK) | source_physical;
  return executable;
}

}  // namespace norax_exchange
