// Helpers shared by several checks.
#pragma once

#include <cstdint>

namespace tests {

/// The byte address a send word reads from: its base word address (bits 3-20)
/// times 4. Always a multiple of 4 below 0x100000; bits outside 3-20 never
/// reach it.
constexpr std::uint32_t send_address(std::uint32_t instruction) noexcept {
  const std::uint32_t base_word = (instruction & 0x1FFFF8) >> 3;
  return base_word * 4;
}

}  // namespace tests
