// Time for code that waits: the Clock interface (real or fake), the stop signal that the
// host's Stop call raises, and the text form of durations used in log lines and errors.
// RealClock and FakeClock are safe to use from many threads; a StopSignal too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace plugin {

using Duration = std::chrono::nanoseconds;

// A stop request that ends waits: once requested it stays requested, every running
// SleepUntil on it returns at once and every later one fails at once.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  bool Requested() const;
  // Blocks until `deadline` (steady clock) or a stop request; false when stopped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ = false;
};

// The process-wide signal raised by the host's Stop call.
StopSignal& ProcessStopSignal();
// Raises ProcessStopSignal(): running and future waits of this process fail.
void RequestStop();
bool StopRequested();

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Sleeps until `deadline` or until `stop` is requested; false when stopped (also when
  // it was requested before the call).
  virtual bool SleepUntil(TimePoint deadline, const StopSignal& stop) = 0;
  bool SleepFor(Duration d, const StopSignal& stop) { return SleepUntil(Now() + d, stop); }
};

// The steady clock; sleeps wait on the stop signal's condition variable.
Clock& RealClock();

// A clock for tests: time moves only by Advance and by sleeps, which return at once
// (after moving the time to their deadline). Records every sleep's length.
class FakeClock : public Clock {
 public:
  FakeClock();
  TimePoint Now() override;
  bool SleepUntil(TimePoint deadline, const StopSignal& stop) override;
  void Advance(Duration d);
  // Time since construction.
  Duration Elapsed();
  std::vector<Duration> Sleeps();

 private:
  std::mutex mu_;
  TimePoint start_;
  TimePoint now_;
  std::vector<Duration> sleeps_;
};

// The clock used by waiters that name none: RealClock() unless replaced. Tests of code
// that waits deep inside (resources) replace it; pass nullptr to restore the real one.
// Returns the previous override (nullptr for the real clock).
Clock& DefaultClock();
Clock* SetDefaultClockForTesting(Clock* c);

// Text form of a duration: "0s", "100ms", "3s", "1m30s", "5m0s", "1h0m0s", "1.5s".
std::string FormatDuration(Duration d);

}  // namespace plugin
