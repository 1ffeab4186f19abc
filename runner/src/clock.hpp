// The scheduler's source of time, replaceable so that long waits can be tested
// without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace norax_runner::detail {

/// Tells the time and waits for a condition until a point in time.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  [[nodiscard]] virtual time_point now() = 0;

  /// Waits on `ready` (with `lock` held) until `done()` holds or this clock
  /// reaches `deadline`. True when `done()` held, false when the deadline came.
  virtual bool wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                          time_point deadline, const std::function<bool()>& done) = 0;
};

/// The system's steady clock.
class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }

  bool wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock, time_point deadline,
                  const std::function<bool()>& done) override {
    return ready.wait_until(lock, deadline, done);
  }
};

}  // namespace norax_runner::detail
