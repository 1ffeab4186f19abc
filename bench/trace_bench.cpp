// The logging facade: a disabled event site, and planning with subscribers
// that decline or record the event.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"

namespace {

using namespace norax_exchange;

// Times what event logging costs: first an event site run on its own, then the planning of one
// point-to-point route while a subscriber is installed. The two subscribers are opposites, one
// refusing sites at registration and one counting what it receives. Both go through plan_with,
// which holds the shared route and swaps the process-wide subscriber in and out around the timed
// loop.
constexpr std::array<std::string_view, 2> FIELDS{"message", "value"};

// Installs no subscriber itself, so the figure depends on plan_with having cleared the global one
// after its own runs.
void BM_DisabledEventSite(benchmark::State& state) {
  std::uint64_t value = 0;
  for (auto _ : state) {
    NORAX_EVENT_SITE(site, trace::Level::Debug, FIELDS);
    if (const auto dispatch = trace::enabled(site)) {
      // The values stand in the order of FIELDS, "message" then "value". Building them inside the
      // branch keeps that work out of the disabled path.
      const std::array<trace::Value, 2> values{std::string_view("benchmark event"), value};
      dispatch.record(values);
    }
    // The increment changes the event's value on each pass and gives the loop a result the
    // compiler must keep.
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(BM_DisabledEventSite);

class Declining final : public trace::Subscriber {
 public:
  // The refusal is given per site, at registration; the empty event() below does no work even if
  // it is called.
  trace::Interest register_site(const trace::Metadata&) override { return trace::Interest::Never; }
  void event(const trace::Metadata&, std::span<const trace::Value>) override {}
};

class Recording final : public trace::Subscriber {
 public:
  void event(const trace::Metadata&, std::span<const trace::Value> values) override {
    ++events;
    // An event with two values adds 1 to events and 2 to fields.
    fields += values.size();
  }
  std::uint64_t events = 0;
  std::uint64_t fields = 0;
};

// Takes the subscriber by value and moves it into the global slot. The topology is built first, so
// its construction is neither timed nor seen by the subscriber.
void plan_with(benchmark::State& state, std::shared_ptr<trace::Subscriber> subscriber) {
  const auto topology = Topology::q420();
  trace::set_global_subscriber(std::move(subscriber));
  for (auto _ : state) {
    auto plan = topology.point_to_point(0, 1286, 3);
    benchmark::DoNotOptimize(plan);
  }
  // The slot outlives this function, so without this reset the subscriber would still be installed
  // for benchmarks that run later in the process.
  trace::set_global_subscriber(nullptr);
}

void BM_PointToPointDecliningSubscriber(benchmark::State& state) {
  plan_with(state, std::make_shared<Declining>());
}
BENCHMARK(BM_PointToPointDecliningSubscriber);

void BM_PointToPointRecordingSubscriber(benchmark::State& state) {
  plan_with(state, std::make_shared<Recording>());
}
BENCHMARK(BM_PointToPointRecordingSubscriber);

}  // namespace
