/*
 * Runs WaitForState against scripted refreshes and checks its result, the times at which it polls
 * and the lines it logs. Conf() ties a configuration to the fixture's fake clock and stop signal,
 * so minutes of waiting pass without real sleep and poll times can be compared exactly. Where the
 * refresh returns by itself, the wait or the refresh moves that clock. Where it hangs, the wait
 * runs in a second thread while the test moves the clock or requests a stop, and the result is
 * read after the join. One test uses the real clock, to show that a stop ends a real delay.
 */
#include "plugin/waiter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/log.h"
#include "plugin/log_capture.h"

namespace plugin {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Collects log lines while alive.
using plugin_test::LogCapture;

// A refresh that reports the given states in order (the last one repeats) and records
// the fake time of every call.
struct Script {
  FakeClock* clock;
  std::vector<std::string> states;
  std::vector<int64_t> calls_ms;
  RefreshResult operator()() {
    // The index is taken before this call is recorded: with two states, calls one, two and three
    // read entries 0, 1 and 1. `states` must hold at least one entry, because size() - 1 wraps
    // around on an empty vector.
    size_t i = std::min(calls_ms.size(), states.size() - 1);
    calls_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->Elapsed()).count());
    // The object is numbered after the call is recorded, so the first call yields "object-1". A
    // test can tell from it which call's object the wait handed back.
    return {std::string("object-") + std::to_string(calls_ms.size()), states[i], {}};
  }
};

// The configurations point into this fixture, so a wait must end before its test does. gtest
// builds a new fixture for each test, which gives every test a clock at zero, an unrequested stop
// signal and an empty log.
class WaiterTest : public ::testing::Test {
 protected:
  // The configuration every caller of the provider uses.
  StateChangeConf Conf(StateRefreshFunc refresh, Duration timeout = minutes(5)) {
    StateChangeConf c;
    c.Pending = {"anythingelse"};
    c.Target = {"RUNNING"};
    c.Refresh = std::move(refresh);
    c.Timeout = timeout;
    c.clock = &clock_;
    c.stop = &stop_;
    return c;
  }
  FakeClock clock_;
  StopSignal stop_;
  LogCapture log_;
};

TEST_F(WaiterTest, RefreshesAtOnceThenBacksOffToTarget) {
  Script script{&clock_, {"anythingelse", "anythingelse", "anythingelse", "RUNNING"}, {}};
  // std::ref hands over a reference, so the call times land in this script and not in a copy that
  // the test can't read.
  WaitResult r = Conf(std::ref(script)).WaitForState();
  ASSERT_TRUE(r.ok()) << r.status.error().message;
  EXPECT_EQ(std::any_cast<std::string>(r.object), "object-4");
  // The waits double from 100 ms: 0, then 0 + 100, 100 + 200 and 300 + 400. The fourth state is
  // the target, so no wait follows it.
  EXPECT_EQ(script.calls_ms, (std::vector<int64_t>{0, 100, 300, 700}));
  EXPECT_EQ(log_.lines,
            "[DEBUG] Waiting for state to become: [RUNNING]\n"
            "[TRACE] Waiting 100ms before next try\n"
            "[TRACE] Waiting 200ms before next try\n"
            "[TRACE] Waiting 400ms before next try\n");
}

// The object reaches its target at `ready_ms`; the wait must see it within a
// second, or a tenth of the time waited, and must not poll more often than it
// needs to (the interval grows to 10 s on long waits).
TEST_F(WaiterTest, EndsSoonAfterTheObjectIsReady) {
  // `max_late_ms` follows from the interval rule. At 9'500 ms a tenth is 950, so the one-second
  // floor applies; at 30'000 a tenth is 3'000; at 170'000 a tenth would be 17'000, so the 10 s
  // ceiling applies. An object ready at 50 ms is seen by the poll at 100, hence 50 ms late and two
  // polls.
  struct Case {
    int64_t ready_ms;
    int64_t max_late_ms;
    size_t max_polls;
  } cases[] = {
      {0, 0, 1}, {50, 50, 2}, {1'000, 1'000, 6}, {9'500, 1'000, 15}, {30'000, 3'000, 27},
      {170'000, 10'000, 45}, {600'000, 10'000, 90},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    std::vector<int64_t> calls_ms;
    // The 20 minutes are needed for the last case: its object is ready after 10 minutes, past the
    // five that Conf() grants by default.
    StateChangeConf conf = Conf([&]() -> RefreshResult {
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Elapsed()).count();
      calls_ms.push_back(now);
      return {1, now >= c.ready_ms ? "RUNNING" : "anythingelse", {}};
    }, minutes(20));
    // Each case starts again at zero with its own clock. The wait must run on the same clock that
    // the refresh reads; left on `clock_`, it would advance one clock while the refresh saw the
    // other stand still.
    conf.clock = &clock;
    WaitResult r = conf.WaitForState();
    ASSERT_TRUE(r.ok()) << c.ready_ms << ": " << r.status.error().message;
    ASSERT_FALSE(calls_ms.empty());
    EXPECT_EQ(calls_ms.front(), 0) << c.ready_ms;
    EXPECT_LE(calls_ms.back() - c.ready_ms, c.max_late_ms) << c.ready_ms;
    EXPECT_LE(calls_ms.size(), c.max_polls) << c.ready_ms;
    for (size_t i = 1; i < calls_ms.size(); ++i) {
      // A poll at 20'000 ms may be followed by a gap of at most 2'001 ms. From 100'000 ms on, the
      // fixed limit of 10'000 is the tighter one.
      const int64_t gap = calls_ms[i] - calls_ms[i - 1];
      // (+1: the times are cut to whole milliseconds)
      EXPECT_LE(gap, std::max<int64_t>(1'000, calls_ms[i - 1] / 10 + 1)) << c.ready_ms << " poll " << i;
      EXPECT_LE(gap, 10'000) << c.ready_ms << " poll " << i;
    }
  }
}

TEST_F(WaiterTest, CallersDelayMinimumAndMaximumIntervalsHold) {
  struct Case {
    const char* name;
    Duration delay, min_interval, max_interval;
    std::vector<int64_t> want_ms;
  } cases[] = {
      {"delay and minimum", seconds(10), seconds(3), Duration::zero(), {10000, 13000, 16000, 19000, 22000}},
      {"maximum below a second", Duration::zero(), Duration::zero(), std::chrono::milliseconds(250),
       {0, 100, 300, 550, 800}},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Script script{&clock, {"anythingelse", "anythingelse", "anythingelse", "anythingelse", "RUNNING"}, {}};
    StateChangeConf conf = Conf(std::ref(script));
    conf.clock = &clock;
    conf.Delay = c.delay;
    conf.MinTimeout = c.min_interval;
    conf.MaxInterval = c.max_interval;
    ASSERT_TRUE(conf.WaitForState().ok()) << c.name;
    // In the first case the delay moves the first poll to 10 s, and the minimum lifts the short
    // early waits to 3 s. In the second the waits are 100, 200, 250 and 250 ms, the third being
    // cut from 400. A zero maximum sets no limit, as the 3 s gaps of the first case show.
    EXPECT_EQ(script.calls_ms, c.want_ms) << c.name;
  }
}

TEST_F(WaiterTest, StateOutsidePendingAndTargetFailsAtOnce) {
  Script script{&clock_, {"FAILED"}, {}};
  StateChangeConf c = Conf(std::ref(script));
  c.Target = {"RUNNING", "DONE"};
  WaitResult r = c.WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message, "unexpected state 'FAILED', wanted target 'RUNNING, DONE'. last error: <nil>");
  EXPECT_EQ(script.calls_ms, (std::vector<int64_t>{0}));
  // The object of the failing refresh still comes back with the error, so a caller can look at
  // what it found.
  EXPECT_EQ(std::any_cast<std::string>(r.object), "object-1");
}

TEST_F(WaiterTest, RefreshErrorEndsTheWaitWithThatError) {
  int calls = 0;
  WaitResult r = Conf([&]() -> RefreshResult {
                   // The error comes with no object and an empty state. It must win over both: the
                   // wait neither counts a miss nor reports an unexpected state.
                   if (++calls == 2) return {{}, "", Error{"crv.vm.info: no such VM"}};
                   return {1, "anythingelse", {}};
                 }).WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message, "crv.vm.info: no such VM");
  EXPECT_EQ(calls, 2);
}

TEST_F(WaiterTest, TimeoutWithoutLastError) {
  Script script{&clock_, {"anythingelse"}, {}};
  WaitResult r = Conf(std::ref(script), minutes(1)).WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message,
            "timeout while waiting for state to become 'RUNNING' (last state: 'anythingelse', timeout: 1m0s)");
  EXPECT_FALSE(r.object.has_value());
  ASSERT_FALSE(script.calls_ms.empty());
  // A last poll before 54 s would be followed by a gap of at most 5.4 s, so another poll would
  // still fit before 60 s.
  EXPECT_GE(script.calls_ms.back(), 54000);  // polled up to the end (a tenth of the time waited apart)
  // The last wait is cut off at the timeout, and no grace period is added since no refresh is
  // running.
  EXPECT_EQ(clock_.Elapsed(), minutes(1));
  EXPECT_NE(log_.lines.find("[WARN] WaitForState timeout after 1m0s\n"), std::string::npos);
}

// The third call starts at 300 ms and ends at 40.3 s, which is after the timeout at 30 s but
// before the grace period ends at 60 s. Its error is therefore appended to the timeout message,
// and the message names no last state because that call reported an empty one.
TEST_F(WaiterTest, TimeoutWithLastErrorFromRefreshRunningAtTheTimeout) {
  int calls = 0;
  WaitResult r = Conf(
                     [&]() -> RefreshResult {
                       if (++calls < 3) return {1, "anythingelse", {}};
                       clock_.Advance(seconds(40));  // still running when the timeout passes
                       return {{}, "", Error{"connection reset"}};
                     },
                     seconds(30))
                     .WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message,
            "timeout while waiting for state to become 'RUNNING' (timeout: 30s): connection reset");
}

// The first call ends at 25 s, inside the timeout. The second one starts after that, so it ends
// past 50 s yet before the grace period is over at 80 s, and its target state counts as success.
TEST_F(WaiterTest, RefreshEndingWithinGracePeriodMayStillSucceed) {
  int calls = 0;
  auto refresh = [&]() -> RefreshResult {
    ++calls;
    clock_.Advance(seconds(25));  // ends 15 s after the timeout
    return {7, calls == 1 ? "anythingelse" : "RUNNING", {}};
  };
  WaitResult r = Conf(refresh, seconds(50)).WaitForState();
  ASSERT_TRUE(r.ok()) << r.status.error().message;
  EXPECT_EQ(std::any_cast<int>(r.object), 7);
  EXPECT_NE(log_.lines.find("[WARN] WaitForState starting 30s refresh grace period"), std::string::npos);
}

// The single call ends at 120 s, past 50 s plus the 30 s of grace. Even the target state is
// dropped then, and the message has no last state because no result was accepted.
TEST_F(WaiterTest, RefreshEndingAfterGracePeriodIsIgnored) {
  auto refresh = [&]() -> RefreshResult {
    clock_.Advance(minutes(2));
    return {7, "RUNNING", {}};
  };
  WaitResult r = Conf(refresh, seconds(50)).WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message, "timeout while waiting for state to become 'RUNNING' (timeout: 50s)");
  EXPECT_NE(log_.lines.find("[ERROR] WaitForState exceeded refresh grace period"), std::string::npos);
}

// A refresh without an object is a miss, whatever state it names. Twenty misses are tolerated and
// the 21st ends the wait; gaps of at most 10 s keep this far below the 60 minute timeout.
TEST_F(WaiterTest, MoreThanTwentyMissesEndWithNotFound) {
  int calls = 0;
  WaitResult r = Conf([&]() -> RefreshResult {
                   ++calls;
                   return {{}, "anythingelse", {}};
                 }, minutes(60)).WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message, "couldn't find resource (21 retries)");
  EXPECT_EQ(calls, 21);
}

// Calls 1 to 19 and 21 to 39 miss, 38 in all. Without the reset at call 20 the 21st miss would end
// the wait before call 40.
TEST_F(WaiterTest, MissCounterResetsWhenTheObjectIsFound) {
  int calls = 0;
  WaitResult r = Conf([&]() -> RefreshResult {
                   ++calls;
                   if (calls == 40) return {1, "RUNNING", {}};
                   if (calls % 20 == 0) return {1, "anythingelse", {}};
                   return {{}, "", {}};
                 }, minutes(60)).WaitForState();
  ASSERT_TRUE(r.ok()) << r.status.error().message;
  EXPECT_EQ(calls, 40);
}

TEST_F(WaiterTest, StopDuringWaitEndsItAndLaterWaitsFailAtOnce) {
  int calls = 0;
  WaitResult r = Conf([&]() -> RefreshResult {
                   ++calls;
                   stop_.Request();  // the host's Stop arrives while the wait runs
                   return {1, "anythingelse", {}};
                 }).WaitForState();
  ASSERT_FALSE(r.ok());
  const std::string kStopped =
      "interrupted while waiting for state to become 'RUNNING': the provider was asked to stop";
  EXPECT_EQ(r.status.error().message, kStopped);
  EXPECT_EQ(calls, 1);

  // A stop request stays in force: this refresh would report the target at once, but it is not
  // called, so `calls` remains 1.
  WaitResult again = Conf([&]() -> RefreshResult {
                       ++calls;
                       return {1, "RUNNING", {}};
                     }).WaitForState();
  EXPECT_EQ(again.status.error().message, kStopped);
  EXPECT_EQ(calls, 1);
}

TEST_F(WaiterTest, StopEndsARealSleepingWait) {
  StateChangeConf c = Conf([] { return RefreshResult{1, "RUNNING", {}}; }, minutes(30));
  c.clock = &RealClock();
  c.Delay = minutes(20);  // would block far longer than the test runs
  WaitResult r;
  std::thread waiter([&] { r = c.WaitForState(); });
  // The request may arrive before the waiter has begun its delay or during it. Both orders must
  // give the same result, so the test needs no synchronisation.
  stop_.Request();
  waiter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message,
            "interrupted while waiting for state to become 'RUNNING': the provider was asked to stop");
}

// The timeout also covers the initial delay: 5 s pass before the 10 s delay ends, so no state is
// known.
TEST_F(WaiterTest, TimeoutDuringFirstDelayRefreshesNever) {
  int calls = 0;
  StateChangeConf c = Conf([&] { ++calls; return RefreshResult{1, "RUNNING", {}}; }, seconds(5));
  c.Delay = seconds(10);
  WaitResult r = c.WaitForState();
  EXPECT_EQ(r.status.error().message, "timeout while waiting for state to become 'RUNNING' (timeout: 5s)");
  EXPECT_EQ(calls, 0);
}

// A refresh that hangs until the test opens its gate, then reports `state`. It owns
// the gate, so it may outlive the wait (and the test's locals).
struct Gate {
  // `mu` guards both flags. Two kinds of waiters share `cv`, the test waiting for `entered` and
  // the refresh waiting for `open`, so every change notifies all and each waiter tests its own
  // flag.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  // Blocks until the refresh is inside its call. Returns at once if that has already happened,
  // since the flag is checked before waiting.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return entered; });
  }
};
StateRefreshFunc HangingRefresh(std::shared_ptr<Gate> gate, std::string state) {
  return [gate, state] {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->entered = true;
    gate->cv.notify_all();
    // Waiting releases the lock, without which Open() could not set the flag. An early Open() is
    // not lost, because the predicate is tested first.
    gate->cv.wait(lock, [&] { return gate->open; });
    return RefreshResult{7, state, {}};
  };
}

TEST_F(WaiterTest, HungRefreshEndsTheWaitAtTheTimeoutPlusTheGracePeriod) {
  auto gate = std::make_shared<Gate>();
  StateChangeConf c = Conf(HangingRefresh(gate, "RUNNING"), seconds(1));
  WaitResult r;
  std::thread waiter([&] { r = c.WaitForState(); });
  // The two steps take the clock to 1 s and then to 31 s. The gate stays shut until after the
  // join, so the join proves that the wait does not depend on the refresh returning.
  ASSERT_TRUE(clock_.AdvanceToNextAwait());  // the timeout passes while the refresh hangs
  ASSERT_TRUE(clock_.AdvanceToNextAwait());  // and so does the grace period
  waiter.join();
  // Lets the refresh, still blocked after the wait has ended, run to its end.
  gate->Open();
  EXPECT_EQ(r.status.error().message, "timeout while waiting for state to become 'RUNNING' (timeout: 1s)");
  EXPECT_EQ(clock_.Elapsed(), seconds(31));
  EXPECT_NE(log_.lines.find("[WARN] WaitForState timeout after 1s\n[WARN] WaitForState starting 30s refresh grace "
                             "period\n[ERROR] WaitForState exceeded refresh grace period\n"),
            std::string::npos)
      << log_.lines;
}

TEST_F(WaiterTest, HungRefreshThatEndsWithinTheGracePeriodStillCounts) {
  auto gate = std::make_shared<Gate>();
  StateChangeConf c = Conf(HangingRefresh(gate, "RUNNING"), seconds(1));
  WaitResult r;
  std::thread waiter([&] { r = c.WaitForState(); });
  ASSERT_TRUE(clock_.AdvanceToNextAwait());  // the timeout passes
  // The clock moves to 11 s before the gate opens. That is short of the end of the grace period at
  // 31 s, so the wait is still listening when the result arrives.
  clock_.Advance(seconds(10));
  gate->Open();  // the refresh ends 10 s into the grace period
  waiter.join();
  ASSERT_TRUE(r.ok()) << r.status.error().message;
  EXPECT_EQ(std::any_cast<int>(r.object), 7);
  EXPECT_EQ(clock_.Elapsed(), seconds(11));
}

TEST_F(WaiterTest, StopEndsTheWaitAtOnceWhileARefreshHangs) {
  auto gate = std::make_shared<Gate>();
  WaitResult r;
  StateChangeConf c = Conf(HangingRefresh(gate, "RUNNING"), minutes(30));
  std::thread waiter([&] { r = c.WaitForState(); });
  // Without this the stop could end the wait before the refresh had started, and the test would
  // not cover a blocked call.
  gate->WaitEntered();
  stop_.Request();  // the host's Stop, while the refresh is blocked in a call
  waiter.join();
  gate->Open();
  EXPECT_EQ(r.status.error().message,
            "interrupted while waiting for state to become 'RUNNING': the provider was asked to stop");
  EXPECT_EQ(clock_.Elapsed(), Duration::zero());  // the first refresh ran at once
}

// The second Request() adds no further "a", `dropped` is destroyed before the first request and so
// adds no "b", and `late` adds its "c" while registering.
TEST(StopSignalTest, CallbacksRunOnceOnRequestAndNeverAfterUnregistering) {
  StopSignal s;
  std::string calls;
  StopSignal::Registration kept = s.OnRequest([&] { calls += "a"; });
  {
    StopSignal::Registration dropped = s.OnRequest([&] { calls += "b"; });
  }
  s.Request();
  s.Request();
  StopSignal::Registration late = s.OnRequest([&] { calls += "c"; });  // already requested: runs at once
  EXPECT_EQ(calls, "ac");
}

// Once minutes or hours appear, the smaller units are written even when zero, as in "1h0m0s".
// Below one second a single smaller unit is used, and a fraction of a second stays a decimal, as
// in "1.5s".
TEST(FormatDurationTest, CompactUnitForms) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration::zero(), "0s"},
      {std::chrono::milliseconds(100), "100ms"},
      {std::chrono::milliseconds(1500), "1.5s"},
      {seconds(3), "3s"},
      {seconds(90), "1m30s"},
      {minutes(5), "5m0s"},
      {minutes(60), "1h0m0s"},
      {std::chrono::hours(2) + seconds(1), "2h0m1s"},
      {std::chrono::microseconds(2), "2\u00b5s"},
      {std::chrono::nanoseconds(7), "7ns"},
      {-seconds(3), "-3s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace plugin
