#include "plugin/waiter.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "plugin/log.h"

namespace plugin {
namespace {

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += sep;
    out += v[i];
  }
  return out;
}

std::string ExpectedState(const std::vector<std::string>& target) {
  if (target.empty()) return "resource to be gone";
  return "state to become '" + Join(target, ", ") + "'";
}

// What the wait remembers of the last refresh for its timeout error.
struct Last {
  std::any object;
  std::string state;
  std::optional<Error> error;
};

Error TimeoutError(const StateChangeConf& c, const Last& last) {
  std::vector<std::string> extra;
  if (!last.state.empty()) extra.push_back("last state: '" + last.state + "'");
  if (c.Timeout > Duration::zero()) extra.push_back("timeout: " + FormatDuration(c.Timeout));
  std::string suffix = extra.empty() ? "" : " (" + Join(extra, ", ") + ")";
  std::string msg = "timeout while waiting for " + ExpectedState(c.Target) + suffix;
  if (last.error) msg += ": " + last.error->message;
  return Error{msg};
}

Error StopError(const StateChangeConf& c) {
  return Error{"interrupted while waiting for " + ExpectedState(c.Target) + ": the provider was asked to stop"};
}

void LogTimeout(const StateChangeConf& c) {
  Logf("[WARN] WaitForState timeout after %s", FormatDuration(c.Timeout).c_str());
  Logf("[WARN] WaitForState starting %s refresh grace period", FormatDuration(kRefreshGracePeriod).c_str());
}

// One refresh on a thread of its own. The wait may end (stop, timeout) while
// the refresh still runs; the thread then finishes on its own and its result
// is dropped with the last reference to the task.
struct RefreshTask {
  std::mutex mu;
  bool done = false;        // guarded by mu
  RefreshResult result;     // guarded by mu; complete once done
  StopSignal finished;      // requested when done, or to wake the wait (stop)
};

RefreshResult CallRefresh(const StateRefreshFunc& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return {{}, {}, Error{std::string("refresh failed: ") + e.what()}};
  } catch (...) {
    return {{}, {}, Error{"refresh failed"}};
  }
}

std::shared_ptr<RefreshTask> StartRefresh(const StateRefreshFunc& refresh) {
  auto task = std::make_shared<RefreshTask>();
  auto run = [task, fn = refresh] {  // the thread keeps the task and a copy of the function
    RefreshResult r = CallRefresh(fn);
    {
      std::lock_guard<std::mutex> lock(task->mu);
      task->result = std::move(r);
      task->done = true;
    }
    task->finished.Request();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to be had: refresh here, as a blocking call
  }
  return task;
}

bool Done(RefreshTask& t) {
  std::lock_guard<std::mutex> lock(t.mu);
  return t.done;
}

// The longest interval after `waited` of waiting: a second, or a tenth of the
// time waited, whichever is longer, but never more than `max_interval` (10 s
// when zero). So the wait ends at most that long after the object reached
// its target, and a long wait does not poll more often than it must.
Duration BackOffCap(Duration waited, Duration max_interval) {
  const Duration cap = max_interval > Duration::zero() ? max_interval : Duration(std::chrono::seconds(10));
  return std::min(std::max(Duration(std::chrono::seconds(1)), waited / 10), cap);
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& e : v) {
    if (e == s) return true;
  }
  return false;
}

}  // namespace

WaitResult StateChangeConf::WaitForState() const {
  Logf("[DEBUG] Waiting for state to become: [%s]", Join(Target, " ").c_str());
  Clock& clk = clock != nullptr ? *clock : DefaultClock();
  const StopSignal& stop_signal = stop != nullptr ? *stop : ProcessStopSignal();
  const int not_found_checks = NotFoundChecks > 0 ? NotFoundChecks : 20;
  const int occurrences_needed = ContinuousTargetOccurence > 0 ? ContinuousTargetOccurence : 1;

  if (!Refresh) return {{}, Error{"state waiter has no refresh operation"}};
  if (stop_signal.Requested()) return {{}, StopError(*this)};

  const Clock::TimePoint started = clk.Now();
  const Clock::TimePoint deadline = started + Timeout;
  Last last;

  // Sleeps until `until`; ends the wait when stopped or when the deadline comes first.
  enum class Slept { kOk, kStopped, kTimedOut };
  auto sleep_until = [&](Clock::TimePoint until) {
    bool timed_out = until >= deadline;
    if (!clk.SleepUntil(timed_out ? deadline : until, stop_signal)) return Slept::kStopped;
    return timed_out ? Slept::kTimedOut : Slept::kOk;
  };
  auto after_sleep = [&](Slept s) -> std::optional<WaitResult> {
    if (s == Slept::kStopped) return WaitResult{{}, StopError(*this)};
    if (s == Slept::kTimedOut) {
      LogTimeout(*this);
      return WaitResult{{}, TimeoutError(*this, last)};
    }
    return std::nullopt;
  };

  if (Delay > Duration::zero()) {
    if (auto r = after_sleep(sleep_until(clk.Now() + Delay))) return *r;
  }

  Duration wait = Duration::zero();
  int not_found = 0;
  int occurrences = 0;
  for (;;) {
    if (wait > Duration::zero()) {
      if (auto r = after_sleep(sleep_until(clk.Now() + wait))) return *r;
    } else {
      wait = std::chrono::milliseconds(50);  // the first refresh runs at once; the first interval is 100 ms
    }
    if (stop_signal.Requested()) return {{}, StopError(*this)};

    // The refresh runs on its own thread; this one waits for its end, the
    // host's stop (which ends the wait at once) or the timeout (after which
    // the refresh gets the grace period to finish).
    std::shared_ptr<RefreshTask> task = StartRefresh(Refresh);
    StopSignal::Registration on_stop = stop_signal.OnRequest([t = task.get()] { t->finished.Request(); });
    bool timeout_logged = false;
    while (!Done(*task)) {
      if (stop_signal.Requested()) return {{}, StopError(*this)};
      const Clock::TimePoint now = clk.Now();
      if (now < deadline) {
        clk.AwaitUntil(deadline, task->finished);
        continue;
      }
      if (!timeout_logged) {
        LogTimeout(*this);
        timeout_logged = true;
      }
      if (now >= deadline + kRefreshGracePeriod) {
        Logf("[ERROR] WaitForState exceeded refresh grace period");
        return {{}, TimeoutError(*this, last)};
      }
      clk.AwaitUntil(deadline + kRefreshGracePeriod, task->finished);
    }
    on_stop.Reset();
    RefreshResult res;
    {
      std::lock_guard<std::mutex> lock(task->mu);
      res = std::move(task->result);
    }

    // Classify the refresh: done (target reached), failed (ends the wait) or pending.
    bool done = false;
    std::optional<Error> failure;
    if (!res.status.ok()) {
      failure = res.status.error();
    } else if (!res.object.has_value() && Target.empty()) {
      if (++occurrences == occurrences_needed) done = true;
    } else if (!res.object.has_value()) {
      if (++not_found > not_found_checks) {
        failure = Error{"couldn't find resource (" + std::to_string(not_found) + " retries)"};
      }
    } else {
      not_found = 0;
      bool found = false;
      if (Contains(Target, res.state)) {
        found = true;
        if (++occurrences == occurrences_needed) done = true;
      }
      if (!done && Contains(Pending, res.state)) {
        found = true;
        occurrences = 0;
      }
      if (!found && !Pending.empty()) {
        failure = Error{"unexpected state '" + res.state + "', wanted target '" + Join(Target, ", ") +
                        "'. last error: <nil>"};
      }
    }

    const Clock::TimePoint now = clk.Now();
    if (now >= deadline) {
      // The refresh was still running when the timeout passed: it counts only when it
      // ended within the grace period.
      if (!timeout_logged) LogTimeout(*this);
      if (now > deadline + kRefreshGracePeriod) {
        Logf("[ERROR] WaitForState exceeded refresh grace period");
        return {{}, TimeoutError(*this, last)};
      }
      if (done) return {std::move(res.object), {}};
      last = {std::move(res.object), res.state, failure};
      return {{}, TimeoutError(*this, last)};
    }
    if (done) return {std::move(res.object), {}};
    if (failure) return {std::move(res.object), *failure};
    last = {std::move(res.object), res.state, std::nullopt};

    // Back off between refreshes, except while the target must be seen again.
    if (occurrences == 0) wait *= 2;
    if (PollInterval > Duration::zero() && PollInterval < std::chrono::seconds(180)) {
      wait = PollInterval;
    } else {
      wait = std::max(std::min(wait, BackOffCap(clk.Now() - started, MaxInterval)), MinTimeout);
    }
    Logf("[TRACE] Waiting %s before next try", FormatDuration(wait).c_str());
  }
}

}  // namespace plugin
