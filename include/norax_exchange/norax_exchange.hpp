// The whole public API of norax-exchange in one include.
#pragma once

#include "norax_exchange/debug.hpp"          // IWYU pragma: export
#include "norax_exchange/encoding.hpp"       // IWYU pragma: export
#include "norax_exchange/error.hpp"          // IWYU pragma: export
#include "norax_exchange/host_packet.hpp"    // IWYU pragma: export
#include "norax_exchange/host_program.hpp"   // IWYU pragma: export
#include "norax_exchange/host_transfer.hpp"  // IWYU pragma: export
#include "norax_exchange/host_wrap.hpp"      // IWYU pragma: export
#include "norax_exchange/rows.hpp"           // IWYU pragma: export
#include "norax_exchange/timing.hpp"         // IWYU pragma: export
#include "norax_exchange/topology.hpp"       // IWYU pragma: export
#include "norax_exchange/trace.hpp"          // IWYU pragma: export
