// The polling state waiter: calls a refresh operation until the object it reports reaches
// one of the target states, with a first delay, a growing interval between refreshes,
// a timeout with a grace period, and the host's stop request ending the wait at once.
// A StateChangeConf is a plain configuration; WaitForState may run on any thread (one
// wait per call). Each refresh runs on a thread of its own while the calling thread
// waits for it, for the host's stop and for the timeout, so that a refresh that hangs
// cannot hold the wait: a stop ends it at once and the timeout plus the grace period
// bounds it. Such a refresh is left to finish by itself, and its result is dropped. So
// the refresh must own what it uses (capture values and shared pointers, never
// references to the caller's locals), and it hands its findings back only through the
// object it returns, which the caller reads once the wait has ended.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "plugin/clock.h"
#include "plugin/diagnostics.h"

namespace plugin {

// What one refresh reports: the object (empty std::any: not found, a "miss"), its state,
// and an error (which ends the wait).
struct RefreshResult {
  std::any object;
  std::string state;
  Status status;
};
using StateRefreshFunc = std::function<RefreshResult()>;

struct WaitResult {
  std::any object;  // the last refresh's object; empty on timeout, stop and not-found
  Status status;    // ok when a target state was reached
  bool ok() const { return status.ok(); }
};

struct StateChangeConf {
  std::vector<std::string> Pending;  // states that continue the wait
  std::vector<std::string> Target;   // states that end it with success
  StateRefreshFunc Refresh;
  Duration Timeout{};                // whole wait, from the start
  Duration Delay{};                  // before the first refresh (none by default)
  Duration MinTimeout{};             // smallest interval between refreshes (none by default)
  Duration MaxInterval{};            // longest interval between refreshes; zero: 10 s
  Duration PollInterval{};           // fixed interval when > 0 and < 180 s
  int NotFoundChecks = 20;           // misses in a row that are tolerated
  int ContinuousTargetOccurence = 1; // target states in a row needed
  Clock* clock = nullptr;            // nullptr: DefaultClock()
  const StopSignal* stop = nullptr;  // nullptr: ProcessStopSignal()

  // Logs "[DEBUG] Waiting for state to become: [a b]", waits Delay, then refreshes at
  // once and after each interval, logging "[TRACE] Waiting %s before next try". The
  // interval starts at 100 ms and doubles, capped at one second or a tenth of the time
  // waited so far, whichever is longer, and at MaxInterval, then raised to MinTimeout:
  // without a Delay or a MinTimeout the wait ends within about a second,
  // or a tenth of the time waited, of the object reaching its target. Errors (exact texts):
  //   unexpected state 'S', wanted target 'T1, T2'. last error: <nil>
  //   couldn't find resource (21 retries)
  //   timeout while waiting for state to become 'T' (last state: 'S', timeout: 5m0s)[: err]
  //   interrupted while waiting for state to become 'T': the provider was asked to stop
  // A refresh that returns after the timeout still counts when it ends within the 30 s
  // grace period; one still running then ends the wait with the timeout error (the
  // wait does not end later than the timeout plus the grace period). A stop ends the
  // wait at once, also while a refresh runs.
  WaitResult WaitForState() const;
};

// The grace period after the timeout during which a running refresh may still succeed.
inline constexpr Duration kRefreshGracePeriod = std::chrono::seconds(30);

}  // namespace plugin
