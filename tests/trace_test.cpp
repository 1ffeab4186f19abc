/*
 * Checks which trace events planning emits, what they carry and which subscriber gets them.
 * Point-to-point and multicast plans are the event source, and RecordingSubscriber copies what
 * arrives for later comparison. A scoped subscriber takes the events of its own thread; a thread
 * without one sends them to the process-wide subscriber. That subscriber and max_level are shared
 * by the whole process, so a test must leave none installed, and several check that the level is
 * Off at the start or end. The later tests repeat these rules while threads plan and subscribers
 * are swapped.
 */
#include "norax_exchange/trace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

using trace::Interest;
using trace::Level;
using trace::LevelFilter;

// A recorded value that owns its text.
using Owned = std::variant<std::uint64_t, std::string>;

// Owns copies of its strings, since text values arrive as views and the record is read long after
// the event call has returned.
struct Recorded {
  Level level;
  std::string target;
  std::string module_path;
  std::string file;
  std::uint32_t line;
  std::vector<std::string> fields;
  std::vector<Owned> values;
};

// Records every event it is given; counts how often it is asked about each site.
class RecordingSubscriber : public trace::Subscriber {
 public:
  // The three answers are fixed at construction. Recording itself doesn't look at them, so an
  // event found in a declining subscriber shows that the library delivered something it had to
  // hold back.
  explicit RecordingSubscriber(LevelFilter level = LevelFilter::Trace, Interest interest = Interest::Always,
                               bool wanted = true)
      : level_(level), interest_(interest), wanted_(wanted) {}

  // Keys the count by file and line, so two events in one file would count as separate sites. The
  // lock is needed because planners on several threads can reach a site at the same time.
  Interest register_site(const trace::Metadata& site) override {
    const std::lock_guard guard(lock_);
    ++asked_[std::string(site.file) + ":" + std::to_string(site.line)];
    return interest_;
  }
  LevelFilter max_level() const override { return level_; }
  bool enabled(const trace::Metadata&) override {
    enabled_calls_.fetch_add(1, std::memory_order_relaxed);
    return wanted_;
  }
  void event(const trace::Metadata& site, std::span<const trace::Value> values) override {
    // The record is built before the lock is taken, which keeps the copying of strings out of the
    // section that other planners wait for.
    Recorded recorded{site.level,
                      std::string(site.target),
                      std::string(site.module_path),
                      std::string(site.file),
                      site.line,
                      {},
                      {}};
    for (const std::string_view field : site.fields)
      recorded.fields.emplace_back(field);
    for (const trace::Value& value : values) {
      // A value is either a number or text. std::get throws for anything else, so a new kind of
      // value would have to be handled here.
      if (const auto* number = std::get_if<std::uint64_t>(&value)) {
        recorded.values.emplace_back(*number);
      } else {
        recorded.values.emplace_back(std::string(std::get<std::string_view>(value)));
      }
    }
    const std::lock_guard guard(lock_);
    events_.push_back(std::move(recorded));
  }

  // Returns a copy taken under the lock, so a caller can walk through it while other threads go on
  // recording.
  std::vector<Recorded> events() const {
    const std::lock_guard guard(lock_);
    return events_;
  }
  std::map<std::string, int> asked() const {
    const std::lock_guard guard(lock_);
    return asked_;
  }
  int enabled_calls() const { return enabled_calls_.load(); }

 private:
  // These three are const and so can be read from many threads without the lock, which guards
  // events_ and asked_.
  const LevelFilter level_;
  const Interest interest_;
  const bool wanted_;
  mutable std::mutex lock_;
  std::vector<Recorded> events_;
  std::map<std::string, int> asked_;
  std::atomic<int> enabled_calls_{0};
};

// The order matters: point_values and multicast_values list their values in the same order, with
// the message first.
const std::vector<std::string> POINT_FIELDS = {"message", "sender_logical", "receiver_logical", "count"};
const std::vector<std::string> MULTICAST_FIELDS = {"message", "sender_logical", "receiver_logical", "count",
                                                   "schedule_offset"};

std::vector<Owned> point_values(std::uint64_t sender, std::uint64_t receiver, std::uint64_t count) {
  return {std::string("assembled point-to-point exchange"), sender, receiver, count};
}

// Receivers are one text value such as [274, 1286], not a list of numbers.
std::vector<Owned> multicast_values(std::uint64_t sender, std::string receivers, std::uint64_t count,
                                    std::uint64_t offset) {
  return {std::string("assembled multicast exchange"), sender, std::move(receivers), count, offset};
}

// Used on source paths, whose leading part depends on how the build was run. The size check comes
// first because the subtraction is unsigned and would wrap for a text shorter than the tail.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Trace, LevelsAndFilters) {
  EXPECT_TRUE(trace::admits(LevelFilter::Debug, Level::Debug));
  EXPECT_TRUE(trace::admits(LevelFilter::Trace, Level::Debug));
  EXPECT_TRUE(trace::admits(LevelFilter::Debug, Level::Error));
  EXPECT_FALSE(trace::admits(LevelFilter::Info, Level::Debug));
  EXPECT_FALSE(trace::admits(LevelFilter::Off, Level::Error));
}

TEST(Trace, NothingWantsEventsWithoutASubscriber) {
  // Depends on no subscriber being left over from a test that ran earlier in the same process.
  EXPECT_EQ(trace::max_level(), LevelFilter::Off);
  const Topology topology = Topology::q420();
  EXPECT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
  {
    RecordingSubscriber subscriber;
    // The scope has to refer to the subscriber, which can't be copied because of its mutex. The
    // subscriber is therefore declared first, so that it is destroyed after the scope.
    const trace::ScopedSubscriber scope(subscriber);
    EXPECT_EQ(trace::max_level(), LevelFilter::Trace);
    // Another thread, which has no subscriber, plans: this thread's subscriber sees nothing.
    std::thread other([&topology] {
      const std::uint16_t receivers[] = {1, 2};
      EXPECT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
      EXPECT_TRUE(topology.multicast(0, receivers, 3, 0).has_value());
    });
    other.join();
    EXPECT_TRUE(subscriber.events().empty());
  }
  EXPECT_EQ(trace::max_level(), LevelFilter::Off);
}

// The two plans use different tiles and counts, so swapped, doubled or stale values would show.
// The event's line is only checked to be non-zero, which lets the library's source move.
TEST(Trace, PointToPointEventOncePerPlan) {
  const Topology topology = Topology::q420();
  RecordingSubscriber subscriber;
  const trace::ScopedSubscriber scope(subscriber);
  ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
  ASSERT_TRUE(topology.point_to_point(1286, 1471, 4148).has_value());

  const auto events = subscriber.events();
  ASSERT_EQ(events.size(), 2u);
  for (const Recorded& event : events) {
    EXPECT_EQ(event.level, Level::Debug);
    EXPECT_EQ(event.target, "norax_exchange");
    EXPECT_EQ(event.module_path, "norax_exchange");
    EXPECT_TRUE(ends_with(event.file, "point_to_point.cpp")) << event.file;
    EXPECT_GT(event.line, 0u);
    EXPECT_EQ(event.fields, POINT_FIELDS);
  }
  EXPECT_EQ(events[0].values, point_values(0, 1286, 3));
  EXPECT_EQ(events[1].values, point_values(1286, 1471, 4148));
}

TEST(Trace, MulticastEventOncePerPlan) {
  const Topology topology = Topology::q420();
  RecordingSubscriber subscriber;
  const trace::ScopedSubscriber scope(subscriber);
  const std::uint16_t pair[] = {274, 1286};
  const std::uint16_t single[] = {1};
  ASSERT_TRUE(topology.multicast(0, pair, 3, 0).has_value());
  ASSERT_TRUE(topology.multicast(5, single, 4148, 17).has_value());

  const auto events = subscriber.events();
  ASSERT_EQ(events.size(), 2u);
  for (const Recorded& event : events) {
    EXPECT_EQ(event.level, Level::Debug);
    EXPECT_EQ(event.target, "norax_exchange");
    EXPECT_TRUE(ends_with(event.file, "multicast.cpp")) << event.file;
    EXPECT_EQ(event.fields, MULTICAST_FIELDS);
  }
  EXPECT_EQ(events[0].values, multicast_values(0, "[274, 1286]", 3, 0));
  EXPECT_EQ(events[1].values, multicast_values(5, "[1]", 4148, 17));
}

// The failures come from different stages: a zero count, a sender equal to its receiver, a tile
// number past the last, a repeated receiver, and two schedules that run out of range. Silence in
// all of them requires the event to be emitted after the plan has succeeded, not on entry.
TEST(Trace, NothingOnFailure) {
  const Topology topology = Topology::q420();
  RecordingSubscriber subscriber;
  const trace::ScopedSubscriber scope(subscriber);
  EXPECT_FALSE(topology.point_to_point(0, 1, 0).has_value());
  EXPECT_FALSE(topology.point_to_point(3, 3, 1).has_value());
  EXPECT_FALSE(topology.point_to_point(0, 1472, 1).has_value());
  const std::uint16_t repeated[] = {1, 1};
  const std::uint16_t pair[] = {274, 1286};
  EXPECT_FALSE(topology.multicast(0, repeated, 1, 0).has_value());
  EXPECT_FALSE(topology.multicast(1472, pair, 1, 0).has_value());
  // The same pair and count plan without error at offset 0, so the offset alone causes this
  // failure.
  EXPECT_FALSE(topology.multicast(0, pair, 3, 4095).has_value());  // start cycle
  const std::uint16_t late[] = {100, 900};
  EXPECT_FALSE(topology.multicast(736, late, 52, 4095 - 34).has_value());  // receive cycle
  EXPECT_TRUE(subscriber.events().empty());
}

TEST(Trace, LevelGate) {
  const Topology topology = Topology::q420();
  const std::uint16_t pair[] = {274, 1286};
  {
    RecordingSubscriber info(LevelFilter::Info);
    const trace::ScopedSubscriber scope(info);
    EXPECT_EQ(trace::max_level(), LevelFilter::Info);
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    ASSERT_TRUE(topology.multicast(0, pair, 3, 0).has_value());
    EXPECT_TRUE(info.events().empty());
  }
  {
    // An outer scope that wants DEBUG raises the global level; the inner,
    // current one still receives nothing below its own level.
    RecordingSubscriber debug(LevelFilter::Debug);
    const trace::ScopedSubscriber outer(debug);
    RecordingSubscriber warn(LevelFilter::Warn);
    {
      const trace::ScopedSubscriber inner(warn);
      // The shared level is the more verbose of the two live ones, Debug over Warn. Passing it is
      // not enough for delivery, since the current subscriber's own level still applies.
      EXPECT_EQ(trace::max_level(), LevelFilter::Debug);
      ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    }
    EXPECT_TRUE(warn.events().empty());
    EXPECT_TRUE(debug.events().empty());
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());  // the outer scope is current again
    EXPECT_EQ(debug.events().size(), 1u);
  }
}

// Ten events come from two sites, one in each planner. The answer of register_site must be kept
// between plans, or the counts would reach five.
TEST(Trace, InterestIsAskedOncePerSite) {
  const Topology topology = Topology::q420();
  RecordingSubscriber subscriber;
  const trace::ScopedSubscriber scope(subscriber);
  const std::uint16_t pair[] = {274, 1286};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    ASSERT_TRUE(topology.multicast(0, pair, 3, 0).has_value());
  }
  EXPECT_EQ(subscriber.events().size(), 10u);
  const auto asked = subscriber.asked();
  ASSERT_EQ(asked.size(), 2u);  // the two sites of the library
  for (const auto& [site, times] : asked)
    EXPECT_EQ(times, 1) << site;
  EXPECT_EQ(subscriber.enabled_calls(), 0);  // interest "always" needs no enabled query
}

TEST(Trace, InterestNeverAndSometimes) {
  const Topology topology = Topology::q420();
  {
    RecordingSubscriber never(LevelFilter::Trace, Interest::Never, false);
    const trace::ScopedSubscriber scope(never);
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    EXPECT_TRUE(never.events().empty());
    // Never settles the matter by itself, so enabled isn't consulted.
    EXPECT_EQ(never.enabled_calls(), 0);
  }
  {
    RecordingSubscriber declining(LevelFilter::Trace, Interest::Sometimes, false);
    const trace::ScopedSubscriber scope(declining);
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    ASSERT_TRUE(topology.point_to_point(0, 1286, 4).has_value());
    EXPECT_TRUE(declining.events().empty());
    // Two plans, two questions: Sometimes must not be remembered as a yes or a no.
    EXPECT_EQ(declining.enabled_calls(), 2);  // asked per event
  }
  {
    RecordingSubscriber accepting(LevelFilter::Trace, Interest::Sometimes, true);
    const trace::ScopedSubscriber scope(accepting);
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    EXPECT_EQ(accepting.events().size(), 1u);
    EXPECT_EQ(accepting.enabled_calls(), 1);
  }
}

// The count argument works as a label for each plan: 3 goes to the first subscriber, 4 to the
// scoped one, 5 from the other thread to the first again, 6 to the second, and 7 to nobody.
TEST(Trace, GlobalSubscriberInstallReplaceRemove) {
  const Topology topology = Topology::q420();
  auto first = std::make_shared<RecordingSubscriber>();
  auto second = std::make_shared<RecordingSubscriber>();
  trace::set_global_subscriber(first);
  EXPECT_EQ(trace::max_level(), LevelFilter::Trace);
  ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
  {
    // A scoped subscriber takes this thread's events; other threads keep the global one.
    RecordingSubscriber scoped;
    const trace::ScopedSubscriber scope(scoped);
    ASSERT_TRUE(topology.point_to_point(0, 1286, 4).has_value());
    std::thread other([&topology] { EXPECT_TRUE(topology.point_to_point(0, 1286, 5).has_value()); });
    other.join();
    ASSERT_EQ(scoped.events().size(), 1u);
    EXPECT_EQ(scoped.events()[0].values, point_values(0, 1286, 4));
  }
  trace::set_global_subscriber(second);
  ASSERT_TRUE(topology.point_to_point(0, 1286, 6).has_value());
  trace::set_global_subscriber(nullptr);
  EXPECT_EQ(trace::max_level(), LevelFilter::Off);
  ASSERT_TRUE(topology.point_to_point(0, 1286, 7).has_value());

  const auto seen_first = first->events();
  ASSERT_EQ(seen_first.size(), 2u);
  EXPECT_EQ(seen_first[0].values, point_values(0, 1286, 3));
  EXPECT_EQ(seen_first[1].values, point_values(0, 1286, 5));
  ASSERT_EQ(second->events().size(), 1u);
  EXPECT_EQ(second->events()[0].values, point_values(0, 1286, 6));
}

constexpr int THREADS = 8;
constexpr int PLANS_PER_THREAD = 200;

// Concurrent planning, each thread with its own scoped subscriber: every
// subscriber sees exactly its own thread's events.
TEST(Trace, ConcurrentScopedSubscribersSeeOnlyTheirOwnThread) {
  const Topology topology = Topology::q420();
  // Held by pointer because the mutex makes a subscriber unmovable, and a growing vector would
  // have to move its elements.
  std::vector<std::unique_ptr<RecordingSubscriber>> subscribers;
  for (int t = 0; t < THREADS; ++t)
    subscribers.push_back(std::make_unique<RecordingSubscriber>());
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&topology, &subscribers, t] {
      const trace::ScopedSubscriber scope(*subscribers[static_cast<std::size_t>(t)]);
      const auto sender = static_cast<std::uint16_t>(t);
      // Receivers 100 to 107 stay clear of the senders 0 to 7 and of 1471, so no plan fails on a
      // repeated tile.
      const std::uint16_t receivers[] = {static_cast<std::uint16_t>(100 + t), 1471};
      for (int i = 0; i < PLANS_PER_THREAD; ++i) {
        const auto count = static_cast<std::uint32_t>(1 + i);
        EXPECT_TRUE(topology.point_to_point(sender, 1000, count).has_value());
        EXPECT_TRUE(topology.multicast(sender, receivers, count, static_cast<std::uint32_t>(t)).has_value());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < THREADS; ++t) {
    const auto events = subscribers[static_cast<std::size_t>(t)]->events();
    ASSERT_EQ(events.size(), 2u * PLANS_PER_THREAD);
    const std::string receivers = "[" + std::to_string(100 + t) + ", 1471]";
    // Each round plans point-to-point and then multicast, so the events of round i sit at 2i and
    // 2i + 1. For t = 2 and i = 3 these are indexes 6 and 7, with count 4 and receivers [102,
    // 1471].
    for (int i = 0; i < PLANS_PER_THREAD; ++i) {
      const auto count = static_cast<std::uint64_t>(1 + i);
      EXPECT_EQ(events[2 * static_cast<std::size_t>(i)].values,
                point_values(static_cast<std::uint64_t>(t), 1000, count));
      EXPECT_EQ(
          events[2 * static_cast<std::size_t>(i) + 1].values,
          multicast_values(static_cast<std::uint64_t>(t), receivers, count, static_cast<std::uint64_t>(t)));
    }
  }
  EXPECT_EQ(trace::max_level(), LevelFilter::Off);
}

// Concurrent planning while the process-wide subscriber is installed, replaced
// and removed over and over: no event is lost to a live subscriber or
// delivered half-made, and no subscriber is used after it was released.
TEST(Trace, ConcurrentPlanningWhileTheGlobalSubscriberChanges) {
  const Topology topology = Topology::q420();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<int> plans{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::uint16_t receivers[] = {static_cast<std::uint16_t>(200 + t)};
      while (!stop.load()) {
        EXPECT_TRUE(topology.point_to_point(static_cast<std::uint16_t>(t), 1286, 3).has_value());
        EXPECT_TRUE(topology.multicast(static_cast<std::uint16_t>(t), receivers, 3, 0).has_value());
        plans.fetch_add(1);
      }
    });
  }
  // The replacements begin once planning has, so that they overlap it even
  // when the planners' threads are slow to start.
  while (plans.load() == 0)
    std::this_thread::yield();
  // Weak pointers let the test see later whether a subscriber was freed, without keeping it alive
  // itself.
  std::vector<std::weak_ptr<RecordingSubscriber>> released;
  for (int round = 0; round < 100; ++round) {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    trace::set_global_subscriber(subscriber);
    std::this_thread::yield();
    // Even rounds leave the process with no subscriber. Odd rounds install one that nothing else
    // in the test owns, so the library's own hold must keep it alive while planners deliver to it.
    trace::set_global_subscriber(round % 2 == 0 ? nullptr : std::make_shared<RecordingSubscriber>());
    // A planner may still be delivering to this subscriber after it was replaced. The copy is
    // taken under the lock, so it holds whole records.
    for (const Recorded& event : subscriber->events()) {
      ASSERT_EQ(event.values.size(), event.fields.size());
      ASSERT_TRUE(event.values[0] == Owned(std::string("assembled point-to-point exchange")) ||
                  event.values[0] == Owned(std::string("assembled multicast exchange")));
    }
    released.push_back(subscriber);
  }
  // The removal drops the last installed subscriber, and joining ends any delivery that could
  // still hold one. The weak pointers can be expected to have expired after both steps, not
  // before.
  trace::set_global_subscriber(nullptr);
  stop.store(true);
  for (std::thread& thread : threads)
    thread.join();
  for (const auto& subscriber : released)
    EXPECT_TRUE(subscriber.expired());
  EXPECT_GT(plans.load(), 0);
  EXPECT_EQ(trace::max_level(), LevelFilter::Off);
}

// Concurrent planning with one process-wide subscriber: it receives every event.
TEST(Trace, ConcurrentPlanningWithOneGlobalSubscriber) {
  const Topology topology = Topology::q420();
  auto subscriber = std::make_shared<RecordingSubscriber>();
  trace::set_global_subscriber(subscriber);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&topology, t] {
      for (int i = 0; i < PLANS_PER_THREAD; ++i)
        EXPECT_TRUE(topology.point_to_point(static_cast<std::uint16_t>(t), 1286, 64).has_value());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Removed after the join, so no planner is left to finish a plan with nobody listening. 8
  // threads with 200 plans each must give 1600 events.
  trace::set_global_subscriber(nullptr);
  const auto events = subscriber->events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(THREADS * PLANS_PER_THREAD));
  std::map<std::uint64_t, int> per_sender;
  for (const Recorded& event : events)
    ++per_sender[std::get<std::uint64_t>(event.values[1])];
  ASSERT_EQ(per_sender.size(), static_cast<std::size_t>(THREADS));
  for (const auto& [sender, times] : per_sender)
    EXPECT_EQ(times, PLANS_PER_THREAD) << sender;
}

// The two ways of declining DEBUG: by level alone, and by interest.
struct DecliningKind {
  const char* name;
  LevelFilter level;
  Interest interest;
  bool wanted;
};
// The first kind answers Always and true, so its level alone must stop the event. The second lets
// every level through and relies on its interest.
constexpr DecliningKind DECLINING_KINDS[] = {
    {"max_level Error", LevelFilter::Error, Interest::Always, true},
    {"register_site Never, enabled false", LevelFilter::Trace, Interest::Never, false},
};

constexpr int PLANNERS = 4;
constexpr int REPLACEMENTS = 2000;

// Plans on `PLANNERS` threads until `stop` is set; `each_round` wraps every
// round of planning on the thread it runs on. Returns once every planner has
// planned at least once.
template <class Round>
std::vector<std::thread> start_planners(const Topology& topology, std::atomic<bool>& stop, Round each_round) {
  // The threads hold a reference to this local, which dies when the function returns. That works
  // because each thread adds to it once, after its first round, and the function waits for all
  // four. Without the counted flag, later rounds would write to a variable that no longer exists.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < PLANNERS; ++t) {
    // each_round is copied into each thread, but topology and stop are references, so the caller
    // must keep both alive until it has joined the threads.
    threads.emplace_back([&topology, &stop, &started, each_round, t] {
      const std::uint16_t receivers[] = {1, 274, 1286};
      bool counted = false;
      while (!stop.load()) {
        each_round(t, [&] {
          EXPECT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
          EXPECT_TRUE(topology.multicast(0, receivers, 3, 0).has_value());
        });
        if (!counted) started.fetch_add(1);
        counted = true;
      }
    });
  }
  while (started.load() < PLANNERS)
    std::this_thread::yield();
  return threads;
}

// Replaces the process-wide subscriber `REPLACEMENTS` times, alternately with
// `wanting` and `declining`, then removes it.
void alternate_global(const std::shared_ptr<RecordingSubscriber>& wanting,
                      const std::shared_ptr<RecordingSubscriber>& declining) {
  for (int round = 0; round < REPLACEMENTS; ++round) {
    // Even rounds install wanting, so after 2000 rounds the last one installed before the removal
    // is declining.
    trace::set_global_subscriber(round % 2 == 0 ? wanting : declining);
  }
  trace::set_global_subscriber(nullptr);
}

// While planners run, the process-wide subscriber alternates between one that
// wants every event and one that declines DEBUG. The declining one receives
// nothing, even from a site whose interest was last worked out for the other.
TEST(Trace, ReplacingTheGlobalSubscriberNeverDeliversADeclinedEvent) {
  const Topology topology = Topology::q420();
  for (const DecliningKind& kind : DECLINING_KINDS) {
    SCOPED_TRACE(kind.name);
    auto wanting = std::make_shared<RecordingSubscriber>();
    auto declining = std::make_shared<RecordingSubscriber>(kind.level, kind.interest, kind.wanted);
    std::atomic<bool> stop{false};
    // Installed before the planners start, and start_planners returns once each of them has
    // planned. So wanting has events for certain, however the threads are scheduled during the
    // swaps.
    trace::set_global_subscriber(wanting);
    std::vector<std::thread> threads = start_planners(topology, stop, [](int, const auto& plan) { plan(); });
    alternate_global(wanting, declining);
    stop.store(true);
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(declining->events().size(), 0u);
    EXPECT_GT(wanting->events().size(), 0u);
    EXPECT_EQ(trace::max_level(), LevelFilter::Off);
  }
}

// The same replacements while every planner keeps opening scopes, alternately
// with a subscriber of its own that wants every event and one that declines
// DEBUG: a declining scope receives nothing, and a wanting scope receives
// every event planned inside it, whatever the process-wide subscriber does.
TEST(Trace, ScopedSubscribersKeepTheirInterestWhileTheGlobalOneIsReplaced) {
  const Topology topology = Topology::q420();
  for (const DecliningKind& kind : DECLINING_KINDS) {
    SCOPED_TRACE(kind.name);
    auto wanting = std::make_shared<RecordingSubscriber>();
    auto declining = std::make_shared<RecordingSubscriber>(kind.level, kind.interest, kind.wanted);
    std::vector<std::unique_ptr<RecordingSubscriber>> scoped_wanting;
    std::vector<std::unique_ptr<RecordingSubscriber>> scoped_declining;
    // Each planner writes its own element and the test reads them after the join, so plain int
    // needs no lock.
    std::vector<int> wanting_rounds(PLANNERS, 0);
    for (int t = 0; t < PLANNERS; ++t) {
      scoped_wanting.push_back(std::make_unique<RecordingSubscriber>());
      scoped_declining.push_back(
          std::make_unique<RecordingSubscriber>(kind.level, kind.interest, kind.wanted));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads = start_planners(topology, stop, [&](int t, const auto& plan) {
      const auto index = static_cast<std::size_t>(t);
      {
        // This scope ends with its block, before the declining one opens, so the two follow one
        // another instead of nesting.
        const trace::ScopedSubscriber scope(*scoped_wanting[index]);
        plan();
        ++wanting_rounds[index];
      }
      const trace::ScopedSubscriber scope(*scoped_declining[index]);
      plan();
    });
    alternate_global(wanting, declining);
    stop.store(true);
    for (std::thread& thread : threads)
      thread.join();
    // The planners plan only inside scopes, so neither global subscriber is due an event in this
    // test. The swaps are there to disturb the interest kept for the sites.
    EXPECT_EQ(declining->events().size(), 0u);
    for (std::size_t t = 0; t < PLANNERS; ++t) {
      EXPECT_EQ(scoped_declining[t]->events().size(), 0u) << "planner " << t;
      // A round makes one point-to-point and one multicast plan, hence two events. A lower count
      // would mean that a wanting scope was treated by another subscriber's answer or lost an
      // event.
      EXPECT_EQ(scoped_wanting[t]->events().size(), 2u * static_cast<std::size_t>(wanting_rounds[t]))
          << "planner " << t;
    }
    EXPECT_EQ(trace::max_level(), LevelFilter::Off);
  }
}

}  // namespace
}  // namespace norax_exchange
