// The frame of a check: NORAX_CHECK defines a check and its registry entry,
// and join_registry makes one table of the entries every check file lists.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include <norax_runner/assert.hpp>  // IWYU pragma: export
#include <norax_runner/runner.hpp>  // IWYU pragma: export

/// Defines the check `tests::name` and its registry entry `tests::name_entry`,
/// registered as "tests::name". Use it inside `namespace tests`, at column 1
/// of its line, followed by the check's body:
///
///   NORAX_CHECK(encodes_supervisor_send_fields) {
///     ...
///   }
///
/// The entry records this file, this line and the columns of the name, which
/// begins right after "NORAX_CHECK(" (column 13) and ends before the ")".
/// Each check file ends with a constant array of its checks' entries, and
/// main.cpp joins those arrays into the registry with `join_registry`.
#define NORAX_CHECK(check_name)                                    \
  inline void check_name();                                        \
  inline constexpr ::norax_runner::TestEntry check_name##_entry{   \
      .name = "tests::" #check_name,                               \
      .ignored = false,                                            \
      .ignore_message = {},                                        \
      .source_file = __FILE__,                                     \
      .start_line = __LINE__,                                      \
      .start_col = sizeof("NORAX_CHECK("),                         \
      .end_line = __LINE__,                                        \
      .end_col = sizeof("NORAX_CHECK(") + sizeof(#check_name) - 1, \
      .expected_to_fail = false,                                   \
      .kind = ::norax_runner::TestKind::Unit,                      \
      .function = &check_name,                                     \
  };                                                               \
  inline void check_name()

namespace tests {

/// Joins the registry entries that the check files list into one table,
/// sorted by name. Usable in constant expressions, so that the registry is
/// one constant table whose size and names a `static_assert` can check. An
/// entry listed twice stays twice.
template <std::size_t... Sizes>
constexpr std::array<::norax_runner::TestEntry, (Sizes + ... + 0)> join_registry(
    const std::array<::norax_runner::TestEntry, Sizes>&... groups) {
  std::array<::norax_runner::TestEntry, (Sizes + ... + 0)> registry{};
  auto next = registry.begin();
  ((next = std::ranges::copy(groups, next).out), ...);
  std::ranges::sort(registry, {}, &::norax_runner::TestEntry::name);
  return registry;
}

/// True when no two entries share a name. The check files list their entries
/// by hand, so an entry can be listed twice, by one file or by two; it would
/// then run twice under one name.
constexpr bool names_distinct(std::span<const ::norax_runner::TestEntry> entries) noexcept {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].name == entries[j].name) return false;
    }
  }
  return true;
}

}  // namespace tests
