// Every fallible operation of the public headers, called once with its result
// discarded. Each line marked "discarded" must draw an unused-result warning
// (expect_unused_result.cmake compiles this file and checks that it does);
// the rest of the file must compile without one.
#include <cstdint>
#include <utility>
#include <vector>

#include "norax_exchange/norax_exchange.hpp"

namespace norax_exchange {

void discard_every_result() {
  std::uint32_t word = delay(0);
  Row row{};
  const std::uint32_t words[] = {0};
  const HostTransferChunk chunks[] = {{}};
  const auto header = [](std::uint32_t, std::uint32_t, std::uint32_t) { return Result<HostPacketHeader>{}; };

  encode_br_m(0);                       // discarded
  encode_setzi_m(0, 0);                 // discarded
  encode_put_special_m(0, 0);           // discarded
  encode_call_m_immediate(0, 0);        // discarded
  encode_brz_m_immediate(0, 0);         // discarded
  encode_ld32_m_immediate(0, 0, 0, 0);  // discarded
  encode_st32_m_immediate(0, 0, 0, 0);  // discarded
  encode_add_m_immediate(0, 0, 0);      // discarded
  encode_and_m_immediate(0, 0, 0);      // discarded
  encode_send(0, 0, 0);                 // discarded
  set_instruction_advance(word, 3);     // discarded
  plan_event_cycles(words);             // discarded
  PlanProgramBuilder builder;
  builder.append_scheduled_row(row);  // discarded
  std::move(builder).finish(0);       // discarded

  validate_count(1);  // discarded
  const Topology topology = Topology::q420();
  topology.physical(0);                                        // discarded
  topology.point_to_point(0, 1, 1);                            // discarded
  topology.multicast(0, std::vector<std::uint16_t>{1}, 1, 0);  // discarded

  offset_plan(row, 1);              // discarded
  patch_sender_address(row, 0);     // discarded
  patch_receiver_address(row, 0);   // discarded
  finalize_point_receiver(row, 0);  // discarded

  validate_host_tile(0);                             // discarded
  host_hierarchy(0);                                 // discarded
  host_mux_for_tile(0);                              // discarded
  host_packet_size(0, 4);                            // discarded
  host_address_length(0, 4, HostPacketSize::Short);  // discarded
  host_to_tile_packet(0, 0, 0, 4);                   // discarded
  tile_to_host_packet(0, 0, 4);                      // discarded
  zero_byte_read_packet(0, 0);                       // discarded

  plan_host_transfer(0, 0, 4, 64, header);  // discarded
  plan_host_to_tile(0, 0, 0, 4);            // discarded
  plan_tile_to_host(0, 0, 0, 4);            // discarded

  assemble_host_xreq_program(0, 0);                        // discarded
  assemble_host_command_read_program(0, 0, 0);             // discarded
  assemble_host_to_tile_target_program(0, 0, 0, 4, 0);     // discarded
  assemble_tile_to_host_target_program(0, 0, 0, 4, 0, 0);  // discarded
  tile_to_host_target_instructions(chunks, 0, 0);          // discarded

  wrap_host_operation(0, words, 0);           // discarded
  wrap_host_xreq_operation(0, words);         // discarded
  wrap_host_target_operation(0, words);       // discarded
  wrap_combined_host_operation(0, words, 0);  // discarded
}

}  // namespace norax_exchange
