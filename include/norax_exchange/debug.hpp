// Debug renderings of the library's plan values: a one-line form for messages
// and a multi-line form for reading large values.
#pragma once

#include <iosfwd>
#include <string>

namespace norax_exchange {

/// `Compact` is the one-line form that `operator<<` writes; `Pretty` puts
/// every field and element on a line of its own, indented four blanks per level.
enum class DebugStyle { Compact, Pretty };

struct Plan;
struct MulticastPlan;

/// `Plan { sender: [..nine words..], receiver: [..nine words..] }`, words in decimal.
[[nodiscard]] std::string debug_string(const Plan& plan, DebugStyle style = DebugStyle::Compact);
/// `MulticastPlan { sender: [..], receivers: [[..], [..]] }`, words in decimal.
[[nodiscard]] std::string debug_string(const MulticastPlan& plan, DebugStyle style = DebugStyle::Compact);
std::ostream& operator<<(std::ostream& out, const Plan& plan);
std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);

}  // namespace norax_exchange
