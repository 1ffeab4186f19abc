// The self-checking executable: the registry of every check, in name order.
#include <array>

#include "check.hpp"
#include "encoding_checks.hpp"

namespace {

constexpr std::array REGISTRY{
    tests::encodes_supervisor_send_fields_entry,
    tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow_entry,
};
static_assert(norax_runner::sorted_and_unique(REGISTRY),
              "the registry must be sorted by name, each name once");

}  // namespace

int main(int argc, char** argv) {
  norax_runner::test_main_static(REGISTRY, argc, argv);
}
