// What the planners and the row post-processing allocate, counted by a
// replaced global operator new on the calling thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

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
  // A failure found before the rows are built allocates nothing.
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

}  // namespace
}  // namespace norax_exchange
