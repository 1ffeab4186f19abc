// The scheduler under a made-up clock: the long-running notice and the time
// limits, without waiting for them.
#include "scheduler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "front_end.hpp"

namespace {

using namespace std::chrono_literals;
using norax_runner::Environment;
using norax_runner::TestEntry;

/// A clock that moves only when told to, and whose waits reach their deadline
/// at once unless what they wait for is already there.
class FakeClock final : public norax_runner::detail::Clock {
 public:
  // The time is a plain count of nanoseconds that starts at zero for each new clock.
  time_point now() override { return time_point(std::chrono::nanoseconds(ticks_.load())); }

  void advance(std::chrono::nanoseconds by) { ticks_ += by.count(); }

  // The condition variable and the lock are not touched, so no real waiting happens here. True
  // means that the awaited thing was already there, false that the deadline was reached. The
  // condition is not asked again after before_deadline, so a wait that gets that far ends as a
  // deadline.
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline,
                  const std::function<bool()>& done) override {
    if (done()) return true;
    if (before_deadline) before_deadline();
    const auto target = deadline.time_since_epoch().count();
    // The clock is only ever raised to the deadline. If a check has advanced it further in the
    // meantime, the loop stops and leaves the later time in place. A failed exchange reloads the
    // current value, so the comparison is made afresh each round.
    for (auto current = ticks_.load(); current < target && !ticks_.compare_exchange_weak(current, target);) {
    }
    ++deadlines_reached;
    // This comes after the clock has moved, so a check released by it ends at the deadline's time
    // and not before.
    if (after_deadline) after_deadline();
    return false;
  }

  std::function<void()> before_deadline;
  std::function<void()> after_deadline;
  std::atomic<int> deadlines_reached{0};

 private:
  std::atomic<std::int64_t> ticks_{0};
};

// The clock of the run in progress, for the checks below.
FakeClock* current_clock = nullptr;

// The flags are global because a table entry holds a plain function pointer, which cannot carry
// state of its own.
std::atomic<bool> slow_began{false};
std::atomic<bool> slow_released{false};

// Stays running until the test lets it go.
void slow() {
  slow_began = true;
  slow_began.notify_all();
  // Returns at once if the release has already happened, so it does not matter which side comes
  // first.
  slow_released.wait(false);
}

// The duration is a template argument because the table needs functions without parameters. Such a
// check takes no real time; it moves the clock of the current run, so it may be called only while
// run_with has set that clock.
template <int MILLISECONDS>
void takes() {
  current_clock->advance(std::chrono::milliseconds(MILLISECONDS));
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult run_with(FakeClock& clock, std::span<const TestEntry> table, std::vector<std::string> args,
                   const Environment& environment = {}) {
  current_clock = &clock;
  // The program name goes in front before the views are made. The views point into the strings of
  // args, which must not change from here until the run returns.
  args.insert(args.begin(), "norax-exchange-check");
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      norax_runner::detail::run(table, views, environment, out, err, norax_runner::spawn_named_thread, clock);
  // The clock belongs to the caller and may be gone after this call, so the pointer is not kept.
  current_clock = nullptr;
  return {status, out.str(), err.str()};
}

class LongRunning : public ::testing::Test {
 protected:
  // Each test gets a new fixture and a new clock, but the flags outlive it. Without the reset the
  // second test would find the check already released, and it could end before the deadline.
  void SetUp() override {
    slow_began = false;
    slow_released = false;
    // The deadline comes once the check is under way; the check ends after it.
    clock.before_deadline = [] { slow_began.wait(false); };
    clock.after_deadline = [] {
      slow_released = true;
      slow_released.notify_all();
    };
  }

  FakeClock clock;
  static constexpr std::array TABLE{TestEntry{.name = "tests::slow", .function = &slow}};
};

TEST_F(LongRunning, ACheckPastSixtySecondsGetsOneLineAndRunsOn) {
  // Two threads are needed, as a run on one thread sets no deadline. The clock jumps from 0 to 60
  // seconds at the deadline, which is the whole time the check is seen to take.
  const auto result = run_with(clock, TABLE, {"--test-threads", "2", "--report-time"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "\nrunning 1 test\n"
      "test tests::slow has been running for over 60 seconds\n"
      "test tests::slow ... ok <60.000s>\n"
      "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 60.00s\n\n");
  // Exactly one deadline passes, so the notice is not repeated while the check goes on.
  EXPECT_EQ(clock.deadlines_reached, 1);
}

TEST_F(LongRunning, JsonReportsItAsATimeoutEvent) {
  const auto result = run_with(clock, TABLE, {"--test-threads", "2", "--format", "json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({ "type": "suite", "event": "started", "test_count": 1 }
{ "type": "test", "event": "started", "name": "tests::slow" }
{ "type": "test", "event": "timeout", "name": "tests::slow" }
{ "type": "test", "name": "tests::slow", "event": "ok" }
{ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 60 }
)");
}

TEST(Scheduler, OneThreadAtATimeSetsNoDeadline) {
  FakeClock clock;
  // The check takes 120 seconds, twice the time that brings the notice with more threads, and
  // still only its result line may appear.
  constexpr std::array table{TestEntry{.name = "tests::long", .function = &takes<120000>}};
  const auto result = run_with(clock, table, {"--test-threads", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "\nrunning 1 test\n"
            "test tests::long ... ok\n"
            "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
            "120.00s\n\n");
  EXPECT_EQ(clock.deadlines_reached, 0);
}

// The times lie on and just below the default limits of 1 and 5 seconds. The letters at the start
// of the names keep the same order when sorted.
constexpr std::array TIMED_TABLE{
    TestEntry{.name = "tests::a_at_warn", .function = &takes<1000>},
    TestEntry{.name = "tests::b_below_critical", .function = &takes<4999>},
    TestEntry{.name = "tests::c_at_critical", .function = &takes<5000>},
    TestEntry{.name = "tests::d_quick", .function = &takes<0>},
};

TEST(Scheduler, EnsureTimeFailsAChecksAtItsCriticalTime) {
  FakeClock clock;
  // One thread keeps the times apart: all checks move the same clock, so checks running side by
  // side would add to each other's time. 4999ms passes and 5000ms fails, as the critical time
  // itself is already too long. The sum of 10999ms is printed as 11.00s.
  const auto result = run_with(clock, TIMED_TABLE, {"--ensure-time", "--test-threads", "1"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out,
            "\nrunning 4 tests\n"
            "test tests::a_at_warn ... ok <1.000s>\n"
            "test tests::b_below_critical ... ok <4.999s>\n"
            "test tests::c_at_critical ... FAILED (time limit exceeded) <5.000s>\n"
            "test tests::d_quick ... ok <0.000s>\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n"
            "    tests::c_at_critical\n"
            "\ntest result: FAILED. 3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
            "11.00s\n\n");
}

TEST(Scheduler, TimeLimitsComeFromTheSetting) {
  FakeClock clock;
  Environment environment;
  // The first number is the warning time and the second the critical time, both in milliseconds.
  // With 1000 as the critical time, the checks of 1000, 4999 and 5000ms fail and only the one of
  // 0ms passes.
  environment.time_limits = "999,1000";
  auto result =
      run_with(clock, TIMED_TABLE, {"--ensure-time", "--test-threads", "1", "--format", "json"}, environment);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out,
            R"({ "type": "suite", "event": "started", "test_count": 4 }
{ "type": "test", "event": "started", "name": "tests::a_at_warn" }
{ "type": "test", "name": "tests::a_at_warn", "event": "failed", "exec_time": 1, "reason": "time limit exceeded" }
{ "type": "test", "event": "started", "name": "tests::b_below_critical" }
{ "type": "test", "name": "tests::b_below_critical", "event": "failed", "exec_time": 4.999, "reason": "time limit exceeded" }
{ "type": "test", "event": "started", "name": "tests::c_at_critical" }
{ "type": "test", "name": "tests::c_at_critical", "event": "failed", "exec_time": 5, "reason": "time limit exceeded" }
{ "type": "test", "event": "started", "name": "tests::d_quick" }
{ "type": "test", "name": "tests::d_quick", "event": "ok", "exec_time": 0 }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 3, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 10.999 }
)");

  // Without --ensure-time the times are shown, coloured by the limits, and nothing fails.
  result =
      run_with(clock, TIMED_TABLE,
               {"--report-time", "--test-threads", "1", "--color", "always", "d_quick", "a_"}, environment);
  EXPECT_EQ(result.status, 0);
  // The two name filters leave a_at_warn and d_quick, whose lines must follow each other. The
  // first has reached the critical time, so its time is red while its result stays a green ok.
  EXPECT_NE(result.out.find("test tests::a_at_warn ... \x1b[32mok\x1b[0m \x1b[31m<1.000s>\x1b[0m\n"
                            "test tests::d_quick ... \x1b[32mok\x1b[0m <0.000s>\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
