// Time for code that waits: the Clock interface (real or fake), the stop signal that the
// host's Stop call raises, and the text form of durations used in log lines and errors.
// RealClock and FakeClock are safe to use from many threads; a StopSignal too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace plugin {

using Duration = std::chrono::nanoseconds;

// A stop request that ends waits: once requested it stays requested, every running
// SleepUntil on it returns at once and every later one fails at once.
class StopSignal {
 public:
  // Keeps a callback registered with OnRequest; unregisters it when destroyed
  // (waiting for a call of it that is running), so that it never runs after.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : signal_(o.signal_), id_(o.id_) { o.signal_ = nullptr; }
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    // Unregisters now.
    void Reset();
    // Leaves the callback registered for the signal's life.
    void Detach() { signal_ = nullptr; }

   private:
    friend class StopSignal;
    Registration(const StopSignal* s, uint64_t id) : signal_(s), id_(id) {}
    const StopSignal* signal_ = nullptr;
    uint64_t id_ = 0;
  };

  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  bool Requested() const;
  // Blocks until `deadline` (steady clock) or a stop request; false when stopped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  // Calls `fn` once when the signal is requested: on the requesting thread, or
  // at once on this one when it already is. `fn` must be quick and must not
  // register or unregister on this signal. The signal must outlive the
  // registration.
  [[nodiscard]] Registration OnRequest(std::function<void()> fn) const;

 private:
  void Unregister(uint64_t id) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ = false;
  mutable std::mutex callbacks_mu_;  // held while callbacks run, so unregistering waits for them
  mutable std::list<std::pair<uint64_t, std::function<void()>>> callbacks_;  // guarded by callbacks_mu_
  mutable uint64_t next_id_ = 1;                                               // guarded by callbacks_mu_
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
  // Waits while other threads work: until `deadline` or until `wake` is
  // requested; false when woken. A real clock waits as SleepUntil does; a fake
  // one does not move its time by itself here (see FakeClock).
  virtual bool AwaitUntil(TimePoint deadline, const StopSignal& wake) { return SleepUntil(deadline, wake); }
};

// The steady clock; sleeps wait on the stop signal's condition variable.
Clock& RealClock();

// A clock for tests: time moves only by Advance and by sleeps, which return at once
// (after moving the time to their deadline). Records every sleep's length.
// AwaitUntil (a wait for work on another thread, such as a running refresh)
// really blocks, until its signal is requested or until the time reaches its
// deadline through Advance or AdvanceToNextAwait from another thread.
class FakeClock : public Clock {
 public:
  FakeClock();
  TimePoint Now() override;
  bool SleepUntil(TimePoint deadline, const StopSignal& stop) override;
  bool AwaitUntil(TimePoint deadline, const StopSignal& wake) override;
  void Advance(Duration d);
  // Waits (in real time, at most `patience`) until a thread blocks in
  // AwaitUntil before its deadline, then moves the time to that deadline, which ends it.
  // False when no thread came to wait.
  bool AdvanceToNextAwait(std::chrono::milliseconds patience = std::chrono::seconds(10));
  // Time since construction.
  Duration Elapsed();
  std::vector<Duration> Sleeps();

 private:
  std::mutex mu_;
  std::condition_variable cv_;  // time moved, a wait began or a wake came
  TimePoint start_;
  TimePoint now_;
  std::vector<Duration> sleeps_;
  std::vector<TimePoint> awaiting_;  // deadlines of the threads in AwaitUntil
};

// The clock used by waiters that name none: RealClock() unless replaced. Tests of code
// that waits deep inside (resources) replace it; pass nullptr to restore the real one.
// Returns the previous override (nullptr for the real clock).
Clock& DefaultClock();
Clock* SetDefaultClockForTesting(Clock* c);

// Text form of a duration: "0s", "100ms", "3s", "1m30s", "5m0s", "1h0m0s", "1.5s".
std::string FormatDuration(Duration d);

}  // namespace plugin
