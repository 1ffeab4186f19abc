// PlanProgramBuilder: one tile's rows laid onto a single event timeline.
#include "norax_exchange/timing.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace norax_exchange {
PlanProgramBuilder::PlanProgramBuilder() : words_{ROW_ENTRY_INSTRUCTION} {}

Status PlanProgramBuilder::append_scheduled_row(const Row& row) {
  if (row[0] != ROW_ENTRY_INSTRUCTION) return std::unexpected(ExchangeError::Schedule("exchange row entry"));
  const auto end = std::find(row.begin(), row.end(), ROW_RETURN_INSTRUCTION);
  if (end == row.end()) return std::unexpected(ExchangeError::Schedule("exchange row return"));

  // A body holds at most seven words; work on a copy so a failure changes nothing.
  std::array<std::uint32_t, ROW_WORDS - 2> body{};
  const auto body_length = static_cast<std::size_t>(end - row.begin()) - 1;
  std::copy(row.begin() + 1, end, body.begin());
  const std::span<std::uint32_t> body_words(body.data(), body_length);

  if (event_cycles_ != 0) {
    const auto first_timed = std::find_if(body_words.begin(), body_words.end(),
                                          [](std::uint32_t word) { return instruction_advance(word) != 0; });
    if (first_timed == body_words.end()) {
      return std::unexpected(ExchangeError::Schedule("exchange row has no timed event"));
    }
    const std::uint32_t first_advance = instruction_advance(*first_timed);
    if (first_advance <= event_cycles_) {
      return std::unexpected(ExchangeError::Schedule("overlapping tile exchange roles"));
    }
    if (auto rewritten = set_instruction_advance(*first_timed, first_advance - event_cycles_); !rewritten) {
      return rewritten;
    }
  }

  // The appended body ends where its own row ends, at most seven full delays
  // from the row's entry, so the new total cannot overflow.
  auto body_cycles = plan_event_cycles(body_words);
  if (!body_cycles) return std::unexpected(body_cycles.error());
  words_.insert(words_.end(), body_words.begin(), body_words.end());
  event_cycles_ += *body_cycles;
  return {};
}

Result<std::vector<std::uint32_t>> PlanProgramBuilder::finish(std::uint32_t horizon) && {
  // The builder is consumed whether finishing succeeds or not.
  std::vector<std::uint32_t> words = std::move(words_);
  words_.clear();
  if (horizon < event_cycles_) {
    return std::unexpected(ExchangeError::Schedule("plan horizon precedes tile events"));
  }
  const std::uint32_t padding = horizon - event_cycles_;
  const std::uint32_t full_delays = padding / delay_word::MAX_ADVANCE;
  const std::uint32_t last_delay = padding % delay_word::MAX_ADVANCE;
  words.reserve(words.size() + full_delays + (last_delay != 0 ? 1u : 0u) + 1);
  for (std::uint32_t i = 0; i < full_delays; ++i)
    words.push_back(delay(delay_word::MAX_ADVANCE - 1));
  if (last_delay != 0) words.push_back(delay(last_delay - 1));
  words.push_back(ROW_RETURN_INSTRUCTION);
  return words;
}

}  // namespace norax_exchange
