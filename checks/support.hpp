// Helpers shared by several checks: the address a send word reads from, a
// header's packet words, a plan's horizon, and word-list searches and slices
// whose reads are bounds-checked.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <norax_exchange/encoding.hpp>
#include <norax_exchange/host_packet.hpp>
#include <norax_exchange/timing.hpp>
#include <norax_exchange/topology.hpp>

#include "check.hpp"

namespace tests {

/// The byte address a send word reads from: its base word address times 4.
/// Always a multiple of 4 below 0x100000; bits outside the base field never
/// reach it.
constexpr std::uint32_t send_address(std::uint32_t instruction) noexcept {
  return norax_exchange::send_word::BASE_WORD.get(instruction) * 4;
}

/// A header as the two packet words it occupies, `word0` then `word1`.
constexpr std::array<std::uint32_t, 2> host_packet_words(const norax_exchange::HostPacketHeader& header) {
  return {header.word0, header.word1};
}

/// The horizon of a multicast plan: the largest cycle count over its rows, the
/// sender row first. Every row's count must come out; the sender row makes the
/// largest one exist.
inline std::uint32_t horizon(const norax_exchange::MulticastPlan& plan) {
  std::optional<std::uint32_t> largest;
  const auto consider = [&largest](const norax_exchange::Row& row) {
    const std::uint32_t cycles = norax_runner::expect_ok(norax_exchange::plan_event_cycles(row));
    if (!largest || cycles > *largest) largest = cycles;
  };
  consider(plan.sender);
  for (const norax_exchange::Row& row : plan.receivers)
    consider(row);
  return norax_runner::expect_some(largest);
}

/// The words of `instructions` in the class `opcode` under `LONG_OPCODE_MASK`, in program order.
inline std::vector<std::uint32_t> words_of_class(std::span<const std::uint32_t> instructions,
                                                 std::uint32_t opcode) {
  std::vector<std::uint32_t> words;
  for (const std::uint32_t word : instructions) {
    if ((word & norax_exchange::LONG_OPCODE_MASK) == opcode) words.push_back(word);
  }
  return words;
}

/// The send words of `instructions`, in program order.
inline std::vector<std::uint32_t> send_words(std::span<const std::uint32_t> instructions) {
  return words_of_class(instructions, norax_exchange::SEND_OPCODE);
}

inline bool contains(std::span<const std::uint32_t> words, std::uint32_t word) {
  return std::ranges::find(words, word) != words.end();
}

/// The position of the first word equal to `word`, if any.
inline std::optional<std::size_t> position_of(std::span<const std::uint32_t> words, std::uint32_t word) {
  const auto found = std::ranges::find(words, word);
  if (found == words.end()) return std::nullopt;
  return static_cast<std::size_t>(found - words.begin());
}

/// `count` words of `words` from position `start`, each read bounds-checked.
inline std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& words, std::size_t start,
                                        std::size_t count) {
  std::vector<std::uint32_t> part;
  for (std::size_t i = 0; i < count; ++i)
    part.push_back(norax_runner::at(words, norax_runner::checked_add(start, i)));
  return part;
}

/// A fixed array of words as a word list, to compare whole lists.
template <std::size_t N>
std::vector<std::uint32_t> as_list(const std::array<std::uint32_t, N>& words) {
  return {words.begin(), words.end()};
}

/// The first and last elements of a list, if it has any.
template <class T>
std::optional<T> first_of(const std::vector<T>& list) {
  if (list.empty()) return std::nullopt;
  return list.front();
}

template <class T>
std::optional<T> last_of(const std::vector<T>& list) {
  if (list.empty()) return std::nullopt;
  return list.back();
}

/// True when `holds(a, b)` for every two neighbouring elements of `list`.
template <class T, class Predicate>
bool all_neighbours(const std::vector<T>& list, Predicate holds) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (!holds(list[i - 1], list[i])) return false;
  }
  return true;
}

/// Cuts `words` into consecutive pairs (an even number of words) and tells
/// whether `holds(first, second)` for every pair.
template <class Predicate>
bool every_pair(std::span<const std::uint32_t> words, Predicate holds) {
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    if (!holds(words[i], words[i + 1])) return false;
  }
  return true;
}

/// Leaves out the first word, then tells whether `holds(word)` for the first
/// of the rest and every second one after it (the 2nd, 4th, 6th word, ...).
template <class Predicate>
bool every_second_after_first(std::span<const std::uint32_t> words, Predicate holds) {
  for (std::size_t i = 1; i < words.size(); i += 2) {
    if (!holds(words[i])) return false;
  }
  return true;
}

}  // namespace tests
