// What the planners and the row post-processing allocate, counted by a
// replaced global operator new on the calling thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"
#include "norax_exchange/rows.hpp"
#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace norax_exchange {
namespace {

// The allocations `work` makes on this thread.
template <class Work>
std::size_t allocations_of(Work&& work) {
  const std::size_t before = allocations;
  work();
  return allocations - before;
}

class Ignoring : public trace::Subscriber {
 public:
  explicit Ignoring(trace::Interest interest) : interest_(interest) {}
  trace::Interest register_site(const trace::Metadata&) override { return interest_; }
  void event(const trace::Metadata&, std::span<const trace::Value>) override {}

 private:
  trace::Interest interest_;
};

TEST(Allocation, PointToPointAllocatesNothing) {
  const Topology topology = Topology::q420();
  EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(topology.point_to_point(0, 1286, 65).has_value()); }), 0u);
  EXPECT_EQ(allocations_of([&] { EXPECT_FALSE(topology.point_to_point(0, 1472, 1).has_value()); }), 0u);
  // Nor when a subscriber takes the event: its values are numbers and literals.
  Ignoring wanting(trace::Interest::Always);
  const trace::ScopedSubscriber scope(wanting);
  EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(topology.point_to_point(0, 1286, 65).has_value()); }), 0u);
}

TEST(Allocation, MulticastAllocatesItsReceiverListOnce) {
  const Topology topology = Topology::q420();
  std::vector<std::uint16_t> receivers;
  for (std::uint16_t tile = 1; tile < Q420_TILE_COUNT; ++tile)
    receivers.push_back(tile);
  EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(topology.multicast(0, receivers, 1, 0).has_value()); }), 1u);
  // A receiver set that fails its test allocates nothing, and neither does a
  // schedule that fails: both are decided before the rows are laid out.
  const std::uint16_t repeated[] = {100, 900, 100};
  EXPECT_EQ(allocations_of([&] { EXPECT_FALSE(topology.multicast(736, repeated, 52, 0).has_value()); }), 0u);
  EXPECT_EQ(allocations_of([&] { EXPECT_FALSE(topology.multicast(0, receivers, 1, 4095).has_value()); }), 0u);
  std::vector<std::uint16_t> with_sender = receivers;
  with_sender.back() = 0;
  EXPECT_EQ(allocations_of([&] { EXPECT_FALSE(topology.multicast(0, with_sender, 1, 0).has_value()); }), 0u);
  const std::uint16_t late[] = {100, 900};
  EXPECT_EQ(allocations_of([&] { EXPECT_FALSE(topology.multicast(736, late, 52, 4095 - 34).has_value()); }),
            0u);
  {
    Ignoring declining(trace::Interest::Never);
    const trace::ScopedSubscriber scope(declining);
    EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(topology.multicast(0, receivers, 1, 0).has_value()); }), 1u);
  }
  {
    // Only a subscriber that wants the event has the receiver list rendered.
    Ignoring wanting(trace::Interest::Always);
    const trace::ScopedSubscriber scope(wanting);
    EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(topology.multicast(0, receivers, 1, 0).has_value()); }), 2u);
  }
}

TEST(Allocation, RowPostProcessingAllocatesNothing) {
  const Topology topology = Topology::q420();
  const auto plan = topology.point_to_point(0, 1286, 65);
  ASSERT_TRUE(plan.has_value());
  Row sender = plan->sender;
  const std::size_t made = allocations_of([&] {
    EXPECT_TRUE(patch_sender_address(sender, 0x100).has_value());
    EXPECT_TRUE(offset_plan(sender, 5000).has_value());
    EXPECT_TRUE(normalize_sender_instruction(sender).has_value());
    const auto runnable = finalize_point_receiver(plan->receiver, 0);
    ASSERT_TRUE(runnable.has_value());
    Row receiver = *runnable;
    EXPECT_TRUE(patch_receiver_address(receiver, 0x50000).has_value());
    EXPECT_FALSE(patch_receiver_address(receiver, 1).has_value());
  });
  EXPECT_EQ(made, 0u);
}

TEST(Allocation, ChunkPlannersAllocateTheirListOnce) {
  EXPECT_EQ(allocations_of([] { EXPECT_TRUE(plan_tile_to_host(2, 0x100000, 0, 1u << 20).has_value()); }), 1u);
  EXPECT_EQ(allocations_of([] { EXPECT_TRUE(plan_tile_to_host(2, 0x60004, 4, 2200).has_value()); }), 1u);
  EXPECT_EQ(allocations_of([] { EXPECT_TRUE(plan_host_to_tile(63, 0x50000, 0x40, 0x1000).has_value()); }),
            1u);
  // A transfer refused at the entry allocates nothing.
  EXPECT_EQ(allocations_of([] { EXPECT_FALSE(plan_host_to_tile(0, 0x50004, 0, 4).has_value()); }), 0u);
}

TEST(Allocation, TransfersThatFailAllocateNothing) {
  // Each fails only at its last chunk or after many: almost 4 GiB that passes
  // 32 bits at its end, a `Short` chunk at host offset 2^29 after four pages,
  // a host-to-tile stream that reaches the window's end, and one off a 32-byte
  // host boundary that goes on into a second page.
  EXPECT_EQ(allocations_of([] { EXPECT_FALSE(plan_tile_to_host(0, 0, 0, 0xFFFFFFFC).has_value()); }), 0u);
  EXPECT_EQ(
      allocations_of([] {
        EXPECT_FALSE(assemble_tile_to_host_target_program(0, 0, 0, 0xFFFFFFFC, 0x50160, 0x501A0).has_value());
      }),
      0u);
  EXPECT_EQ(allocations_of(
                [] { EXPECT_FALSE(plan_tile_to_host(0, 0x1000, (1u << 29) - 0x4000, 0x4004).has_value()); }),
            0u);
  EXPECT_EQ(allocations_of([] { EXPECT_FALSE(plan_host_to_tile(0, 0x50000, 0, 0xFFFFFFFC).has_value()); }),
            0u);
  EXPECT_EQ(allocations_of([] {
              EXPECT_FALSE(assemble_host_to_tile_target_program(0, 0x50000, 0, 0x4004, 0x50160).has_value());
            }),
            0u);
  EXPECT_EQ(allocations_of([] { EXPECT_FALSE(plan_host_to_tile(0, 0x50000, 4, 0x1000).has_value()); }), 0u);
}

TEST(Allocation, HostProgramWritersAllocateEachReturnedListOnce) {
  // A program holds two lists; a target writer also plans its chunk list.
  EXPECT_EQ(allocations_of([] { EXPECT_TRUE(assemble_host_xreq_program(260, 0x50120).has_value()); }), 2u);
  EXPECT_EQ(allocations_of([] {
              EXPECT_TRUE(assemble_host_command_read_program(0x50160, 0x50180, 0x1000).has_value());
            }),
            2u);
  EXPECT_EQ(
      allocations_of([] {
        EXPECT_TRUE(assemble_host_to_tile_target_program(63, 0x50000, 0x40, 0x1000, 0x54000).has_value());
      }),
      3u);
  EXPECT_EQ(
      allocations_of([] {
        EXPECT_TRUE(
            assemble_tile_to_host_target_program(2, 0x52000, 0x40, 0x800, 0x50160, 0x501A0).has_value());
      }),
      3u);
  const std::uint32_t operation[] = {0x19800010, 0x438080A6, 0x782A02D3, 0x41800000, 0x43A00000};
  EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(wrap_host_target_operation(260, operation).has_value()); }), 1u);
  EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(wrap_host_xreq_operation(4, operation).has_value()); }), 1u);
  EXPECT_EQ(
      allocations_of([&] { EXPECT_TRUE(wrap_combined_host_operation(0, operation, 0x50160).has_value()); }),
      1u);
  std::vector<std::uint32_t> instructions;
  instructions.reserve(3);
  EXPECT_EQ(allocations_of([&] { append_local_host_completion(instructions); }), 0u);
}

}  // namespace
}  // namespace norax_exchange
