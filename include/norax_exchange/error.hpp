// The library's one error type, and the result types every fallible operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace norax_exchange {

/// One failure of a library operation. A small value: it owns nothing, and a
/// `Schedule` message always refers to a literal of the library.
struct ExchangeError {
  enum class Kind : std::uint8_t { Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address, HostPacket };

  Kind kind;
  std::uint32_t value;  // Tile: the logical tile number; Count: the count; Address: the byte address; else 0
  std::string_view message;  // Schedule only: a literal with static storage; else empty

  /// A logical tile number that the topology does not hold.
  static constexpr ExchangeError Tile(std::uint16_t logical) noexcept { return {Kind::Tile, logical, {}}; }
  /// A point-to-point exchange whose sender is its own receiver.
  static constexpr ExchangeError DuplicateTile() noexcept { return {Kind::DuplicateTile, 0, {}}; }
  /// A transfer size outside the accepted range.
  static constexpr ExchangeError Count(std::uint32_t count) noexcept { return {Kind::Count, count, {}}; }
  /// An unusable multicast receiver list.
  static constexpr ExchangeError ReceiverSet() noexcept { return {Kind::ReceiverSet, 0, {}}; }
  /// An operand, timing or row-shape failure; `message` names which.
  static constexpr ExchangeError Schedule(std::string_view message) noexcept {
    return {Kind::Schedule, 0, message};
  }
  /// A buffer address that a row patch cannot take.
  static constexpr ExchangeError Address(std::uint32_t byte_address) noexcept {
    return {Kind::Address, byte_address, {}};
  }
  /// A failure of the host packet, chunk planning or host program operations.
  static constexpr ExchangeError HostPacket() noexcept { return {Kind::HostPacket, 0, {}}; }

  /// Same variant and same payload; messages compare by their characters.
  friend constexpr bool operator==(const ExchangeError&, const ExchangeError&) noexcept = default;
};

/// Debug rendering: `Tile(5)`, `ReceiverSet`, `Schedule("sender delay")`.
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);
std::string debug_string(const ExchangeError& error);

template <class T>
using Result = std::expected<T, ExchangeError>;
using Status = std::expected<void, ExchangeError>;

}  // namespace norax_exchange
