// Debug renderings of Plan and MulticastPlan, one-line and multi-line.
#include <ostream>
#include <sstream>
#include <string_view>

#include "norax_exchange/debug.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

// Compact: `[1, 2, 3]`. Pretty, for a list that starts at nesting `depth`:
// every element on a line of its own one level deeper, followed by a comma,
// and the closing bracket on a line of its own. An empty list is `[]` in both.
template <class Element, class WriteElement>
void write_list(std::ostream& out, const Element* begin, const Element* end, DebugStyle style, int depth,
                WriteElement&& write_element) {
  out << '[';
  // Leaving here keeps the Pretty branch below from putting the closing bracket of an empty list
  // on a new line.
  if (begin == end) {
    out << ']';
    return;
  }
  const auto indent = [&out](int level) {
    for (int i = 0; i < level; ++i)
      out << "    ";
  };
  for (const Element* element = begin; element != end; ++element) {
    if (style == DebugStyle::Pretty) {
      out << '\n';
      indent(depth + 1);
      // The element gets its own nesting level, so that a list inside it indents its entries and
      // closing bracket from there.
      write_element(*element, depth + 1);
      out << ',';
    } else {
      // Compact puts the separator before each element but the first, so none trails; Pretty ends
      // every element with a comma, the last included.
      if (element != begin) out << ", ";
      write_element(*element, depth + 1);
    }
  }
  if (style == DebugStyle::Pretty) {
    out << '\n';
    indent(depth);
  }
  out << ']';
}

// A row's words are plain numbers with nothing nested in them, so the writer ignores the depth it
// is handed.
void write_row(std::ostream& out, const Row& row, DebugStyle style, int depth) {
  write_list(out, row.data(), row.data() + row.size(), style, depth,
             [&out](std::uint32_t word, int) { out << word; });
}

// A record whose fields are written by `fields(write_field)`.
template <class Fields>
void write_record(std::ostream& out, std::string_view name, DebugStyle style, Fields&& fields) {
  out << name << " {";
  bool first = true;
  // `fields` receives this writer and calls it once per field, in output order. The value comes as
  // a callable, not as text, so it is streamed straight after its name.
  fields([&](std::string_view field, auto&& write_value) {
    if (style == DebugStyle::Pretty) {
      out << "\n    " << field << ": ";
      write_value();
      out << ',';
    } else {
      // `first` matters only in this branch, where it chooses between the opening space and a
      // comma.
      out << (first ? " " : ", ") << field << ": ";
      write_value();
    }
    first = false;
  });
  out << (style == DebugStyle::Pretty ? "\n}" : " }");
}

void write_plan(std::ostream& out, const Plan& plan, DebugStyle style) {
  write_record(out, "Plan", style, [&](auto&& field) {
    // Depth 1 matches the four spaces `write_record` puts before a field name, so the row's
    // closing bracket lines up with `sender`.
    field("sender", [&] { write_row(out, plan.sender, style, 1); });
    field("receiver", [&] { write_row(out, plan.receiver, style, 1); });
  });
}

void write_plan(std::ostream& out, const MulticastPlan& plan, DebugStyle style) {
  write_record(out, "MulticastPlan", style, [&](auto&& field) {
    field("sender", [&] { write_row(out, plan.sender, style, 1); });
    field("receivers", [&] {
      // The list starts at depth 1, so `write_list` hands each row depth 2: in Pretty style a
      // row's brackets are indented by 8 spaces and its words by 12.
      write_list(out, plan.receivers.data(), plan.receivers.data() + plan.receivers.size(), style, 1,
                 [&](const Row& row, int depth) { write_row(out, row, style, depth); });
    });
  });
}

template <class AnyPlan>
std::string render(const AnyPlan& plan, DebugStyle style) {
  // A fresh stream has default formatting, so the words come out in decimal.
  std::ostringstream out;
  write_plan(out, plan, style);
  // Calling `str()` on an rvalue stream lets the text be moved out of its buffer.
  return std::move(out).str();
}

}  // namespace

std::string debug_string(const Plan& plan, DebugStyle style) {
  return render(plan, style);
}
std::string debug_string(const MulticastPlan& plan, DebugStyle style) {
  return render(plan, style);
}

// Writes directly to the caller's stream, so flags set there, such as `std::hex`, apply to the row
// words, unlike in `debug_string`.
std::ostream& operator<<(std::ostream& out, const Plan& plan) {
  write_plan(out, plan, DebugStyle::Compact);
  return out;
}

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan) {
  write_plan(out, plan, DebugStyle::Compact);
  return out;
}

}  // namespace norax_exchange
