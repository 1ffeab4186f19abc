// The plain listing several formats share.
#include "reporter.hpp"

#include <ostream>

#include "text.hpp"

namespace norax_runner::detail {

// Prints entries in the order given; an empty counted listing is just "0 tests, 0 benchmarks", and
// an uncounted one writes nothing at all.
void write_name_listing(std::ostream& out, std::span<const TestEntry> entries, bool counted) {
  for (const TestEntry& entry : entries)
    out << entry.name << ": test\n";
  if (!counted) return;
  if (!entries.empty()) out << '\n';
  out << plural(entries.size(), "test") << ", 0 benchmarks\n";
}

}  // namespace norax_runner::detail
