// Debug renderings of the host packet types.
#include "norax_exchange/host_packet.hpp"

#include <ostream>

namespace norax_exchange {

std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header) {
  return out << "HostPacketHeader { word0: " << header.word0 << ", word1: " << header.word1 << " }";
}

std::ostream& operator<<(std::ostream& out, HostPacketSize size) {
  return out << (size == HostPacketSize::Short ? "Short" : "Long");
}

}  // namespace norax_exchange
