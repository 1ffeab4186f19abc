// Shared pieces of the fuzz targets: reading operands from the fuzzer's bytes
// and stopping loudly when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#define NORAX_FUZZ_REQUIRE(condition)                                                        \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace norax_fuzz {

/// Hands out fixed-width values from the input; zeros once it runs dry.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  template <class T>
  T take() {
    T value{};
    const std::size_t n = sizeof(T) < remaining() ? sizeof(T) : remaining();
    if (n != 0) std::memcpy(&value, data_.data() + offset_, n);
    offset_ += n;
    return value;
  }

  /// A value below `bound` (bound > 0), or the full range for bound 0.
  std::uint32_t below(std::uint32_t bound) {
    const auto value = take<std::uint32_t>();
    return bound == 0 ? value : value % bound;
  }

  std::size_t remaining() const { return data_.size() - offset_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
};

}  // namespace norax_fuzz
