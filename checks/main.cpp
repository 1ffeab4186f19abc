// The self-checking executable: the registry of every check, in name order.
#include <array>

#include "check.hpp"
#include "encoding_checks.hpp"
#include "host_operation_checks.hpp"
#include "host_packet_checks.hpp"
#include "host_to_tile_checks.hpp"
#include "multicast_checks.hpp"
#include "row_checks.hpp"
#include "tile_plan_checks.hpp"
#include "tile_to_host_checks.hpp"
#include "timeline_checks.hpp"

namespace {

constexpr std::array REGISTRY{
    tests::encoder_places_receive_then_send_on_one_event_timeline_entry,
    tests::encodes_supervisor_send_fields_entry,
    tests::event_horizon_tracks_transfer_size_and_route_entry,
    tests::finalizes_point_receiver_for_direct_execution_entry,
    tests::groups_multi_packet_host_to_tile_as_one_stream_copy_entry,
    tests::groups_multi_packet_tile_to_host_payloads_entry,
    tests::host_command_read_encoder_preserves_packet_and_addresses_entry,
    tests::host_mux_uses_the_physical_tile_row_endpoint_entry,
    tests::host_packets_match_reference_vectors_entry,
    tests::host_packets_validate_both_size_classes_entry,
    tests::host_to_tile_target_preserves_packet_and_request_addresses_entry,
    tests::host_transfer_planner_covers_unaligned_and_large_ranges_entry,
    tests::multicast_matches_oracle_vectors_entry,
    tests::normalizes_only_the_sender_address_field_entry,
    tests::one_word_multicast_omits_zero_length_xpic_stage_entry,
    tests::plan_offsets_extend_beyond_route_timing_fields_entry,
    tests::point_to_point_matches_oracle_vectors_entry,
    tests::q420_mapping_is_a_permutation_entry,
    tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow_entry,
    tests::single_receiver_uses_the_directional_send_route_entry,
    tests::target_operations_match_logical_tile_100_oracle_entry,
    tests::tile_to_host_target_has_no_controller_xreq_or_sync_wrapper_entry,
    tests::tile_to_host_target_preserves_packet_and_payload_addresses_entry,
    tests::validates_limits_and_patches_addresses_entry,
};
static_assert(norax_runner::sorted_and_unique(REGISTRY),
              "the registry must be sorted by name, each name once");

}  // namespace

int main(int argc, char** argv) {
  norax_runner::test_main_static(REGISTRY, argc, argv);
}
