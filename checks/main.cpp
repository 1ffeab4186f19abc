// The self-checking executable: the registry of every check, in name order.
#include <array>

#include "check.hpp"
#include "encoding_checks.hpp"
#include "multicast_checks.hpp"
#include "row_checks.hpp"
#include "tile_plan_checks.hpp"
#include "timeline_checks.hpp"

namespace {

constexpr std::array REGISTRY{
    tests::encoder_places_receive_then_send_on_one_event_timeline_entry,
    tests::encodes_supervisor_send_fields_entry,
    tests::event_horizon_tracks_transfer_size_and_route_entry,
    tests::finalizes_point_receiver_for_direct_execution_entry,
    tests::multicast_matches_oracle_vectors_entry,
    tests::normalizes_only_the_sender_address_field_entry,
    tests::one_word_multicast_omits_zero_length_xpic_stage_entry,
    tests::plan_offsets_extend_beyond_route_timing_fields_entry,
    tests::point_to_point_matches_oracle_vectors_entry,
    tests::q420_mapping_is_a_permutation_entry,
    tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow_entry,
    tests::single_receiver_uses_the_directional_send_route_entry,
    tests::validates_limits_and_patches_addresses_entry,
};
static_assert(norax_runner::sorted_and_unique(REGISTRY),
              "the registry must be sorted by name, each name once");

}  // namespace

int main(int argc, char** argv) {
  norax_runner::test_main_static(REGISTRY, argc, argv);
}
