// The self-checking executable: every check file's checks, joined into one
// registry in name order and handed to the runner.
#include "check.hpp"
#include "encoding_timing_checks.hpp"
#include "host_packet_checks.hpp"
#include "host_program_checks.hpp"
#include "rows_checks.hpp"
#include "topology_checks.hpp"

namespace {

constexpr auto REGISTRY =
    tests::join_registry(tests::ENCODING_TIMING_CHECKS, tests::TOPOLOGY_CHECKS, tests::ROWS_CHECKS,
                         tests::HOST_PACKET_CHECKS, tests::HOST_PROGRAM_CHECKS);
// The check files list their checks by hand: a check left out changes the
// count, and a check listed twice repeats a name.
static_assert(REGISTRY.size() == 24, "every check must be listed by its check file, once");
static_assert(tests::names_distinct(REGISTRY), "no check may be listed twice, by one check file or by two");

}  // namespace

int main(int argc, char** argv) {
  norax_runner::test_main_static(REGISTRY, argc, argv);
}
