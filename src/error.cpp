// Debug rendering of ExchangeError.
#include "norax_exchange/error.hpp"

#include <ostream>
#include <sstream>

namespace norax_exchange {
namespace {

// Renders an error as its kind name, followed in parentheses by the value or quoted message for
// the kinds that print one; debug_string sends the same operator into a fresh string stream, so a
// caller's stream flags cannot alter its text.
std::string_view kind_name(ExchangeError::Kind kind) {
  switch (kind) {
    case ExchangeError::Kind::Tile:
      return "Tile";
    case ExchangeError::Kind::DuplicateTile:
      return "DuplicateTile";
    case ExchangeError::Kind::Count:
      return "Count";
    case ExchangeError::Kind::ReceiverSet:
      return "ReceiverSet";
    case ExchangeError::Kind::Schedule:
      return "Schedule";
    case ExchangeError::Kind::Address:
      return "Address";
    case ExchangeError::Kind::HostPacket:
      return "HostPacket";
  }
  // Reached when kind holds a value that no case lists.
  return "Unknown";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  out << kind_name(error.kind);
  switch (error.kind) {
    case ExchangeError::Kind::Tile:
    case ExchangeError::Kind::Count:
    case ExchangeError::Kind::Address:
      out << '(' << error.value << ')';
      break;
    case ExchangeError::Kind::Schedule:
      out << "(\"";
      for (char c : error.message) {
        // Escaping keeps the closing quote unambiguous: the message a"b prints as
        // Schedule("a\"b"). Newlines and other characters pass through unchanged.
        if (c == '"' || c == '\\') out << '\\';
        out << c;
      }
      out << "\")";
      break;
    // The remaining kinds print their bare name, so a new kind that carries data needs its own
    // case here.
    default:
      break;
  }
  return out;
}

std::string debug_string(const ExchangeError& error) {
  std::ostringstream out;
  out << error;
  // Calling str() on an rvalue stream lets the buffer be moved out instead of copied.
  return std::move(out).str();
}

}  // namespace norax_exchange
