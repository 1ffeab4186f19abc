// Shared helpers of the host transfer unit tests: readable failure output for
// results, and the word-list type the host programs use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "norax_exchange/error.hpp"

namespace norax_exchange {

using Words = std::vector<std::uint32_t>;

/// A fixed table of reference words as a word list, to compare with a program.
template <std::size_t N>
Words as_words(const std::array<std::uint32_t, N>& words) {
  return {words.begin(), words.end()};
}

// GoogleTest finds these through the error type's namespace and prints which
// case a result holds instead of its raw bytes.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (result) {
    *out << "value " << ::testing::PrintToString(*result);
  } else {
    *out << "error " << result.error();
  }
}

inline void PrintTo(const Status& status, std::ostream* out) {
  if (status) {
    *out << "ok";
  } else {
    *out << "error " << status.error();
  }
}

inline std::unexpected<ExchangeError> host_packet_error() {
  return std::unexpected(ExchangeError::HostPacket());
}
inline std::unexpected<ExchangeError> schedule_error(std::string_view message) {
  return std::unexpected(ExchangeError::Schedule(message));
}

}  // namespace norax_exchange
