/*
 * Implements waiting that a stop request can cut short, a real and a manually driven clock, and
 * the text form of durations. A wait blocks on a condition variable whose predicate rereads the
 * guarded state, so a notification only prompts a new check. StopSignal keeps its flag and its
 * callbacks under separate mutexes, which lets a callback or a waiter query the flag while
 * callbacks run. FakeClock relies on this: its waiters hold the clock's mutex while they ask the
 * signal.
 */
#include "plugin/clock.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace plugin {

void StopSignal::Request() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (requested_) return;
    requested_ = true;
  }
  // The flag's mutex is free by now. Holding it while callbacks run could deadlock with
  // FakeClock::AwaitUntil, which takes the clock's mutex first and then the flag's, while its
  // callback needs the clock's.
  cv_.notify_all();
  std::lock_guard<std::mutex> lock(callbacks_mu_);
  for (auto& [id, fn] : callbacks_) {
    try {
      fn();
    } catch (...) {  // a callback's failure must not keep the others from running
    }
  }
  callbacks_.clear();
}

StopSignal::Registration StopSignal::OnRequest(std::function<void()> fn) const {
  std::unique_lock<std::mutex> lock(callbacks_mu_);
  // Checked under the callbacks lock so that no request is missed: if the flag is still unset,
  // Request has yet to take this lock and will find the new entry; if it is set, the callback runs
  // here and is never stored.
  if (Requested()) {
    lock.unlock();
    try {
      fn();
    } catch (...) {
    }
    return {};
  }
  const uint64_t id = next_id_++;
  callbacks_.emplace_back(id, std::move(fn));
  return Registration(this, id);
}

void StopSignal::Unregister(uint64_t id) const {
  std::lock_guard<std::mutex> lock(callbacks_mu_);
  callbacks_.remove_if([id](const auto& e) { return e.first == id; });
}

StopSignal::Registration& StopSignal::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Drops the callback held so far, which would otherwise stay registered with no owner.
    Reset();
    signal_ = o.signal_;
    id_ = o.id_;
    o.signal_ = nullptr;
  }
  return *this;
}

void StopSignal::Registration::Reset() {
  if (signal_ != nullptr) signal_->Unregister(id_);
  signal_ = nullptr;
}

bool StopSignal::Requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requested_;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate form returns the flag's final value, so a request wins even when the deadline
  // has also passed.
  return !cv_.wait_until(lock, deadline, [this] { return requested_; });
}

StopSignal& ProcessStopSignal() {
  static StopSignal* signal = new StopSignal();  // never destroyed: waits may run at exit
  return *signal;
}

void RequestStop() { ProcessStopSignal().Request(); }
bool StopRequested() { return ProcessStopSignal().Requested(); }

namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(TimePoint deadline, const StopSignal& stop) override { return stop.WaitUntil(deadline); }
};

std::atomic<Clock*> g_default_override{nullptr};

}  // namespace

Clock& RealClock() {
  static SteadyClock* clock = new SteadyClock();
  return *clock;
}

FakeClock::FakeClock() : start_(std::chrono::steady_clock::now()), now_(start_) {}

Clock::TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

// Looks at the stop signal only on entry, as it never blocks. Time never moves back: at 5s, a
// deadline of 3s records a zero sleep and leaves the time at 5s.
bool FakeClock::SleepUntil(TimePoint deadline, const StopSignal& stop) {
  if (stop.Requested()) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (deadline > now_) {
      sleeps_.push_back(deadline - now_);
      now_ = deadline;
    } else {
      sleeps_.push_back(Duration::zero());
    }
  }
  cv_.notify_all();
  return true;
}

bool FakeClock::AwaitUntil(TimePoint deadline, const StopSignal& wake) {
  // Must come before locking the clock's mutex: an already requested signal runs the callback
  // right here, and it takes that mutex. On return the lock, declared later, is released first, so
  // unregistering can wait for a running callback that needs it.
  StopSignal::Registration reg = wake.OnRequest([this] {
    std::lock_guard<std::mutex> lock(mu_);  // so that the waiter cannot miss the notification
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  awaiting_.push_back(deadline);
  cv_.notify_all();
  cv_.wait(lock, [&] { return wake.Requested() || now_ >= deadline; });
  // Removes a single entry, since several threads may wait for the same deadline.
  awaiting_.erase(std::find(awaiting_.begin(), awaiting_.end(), deadline));
  return !wake.Requested();
}

void FakeClock::Advance(Duration d) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }
  cv_.notify_all();
}

bool FakeClock::AdvanceToNextAwait(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mu_);
  // Only waits still blocked count: one whose deadline has come may not have left yet.
  auto blocked = [this] { return std::any_of(awaiting_.begin(), awaiting_.end(), [this](TimePoint d) { return d > now_; }); };
  if (!cv_.wait_for(lock, patience, blocked)) return false;
  // Picks the earliest deadline still ahead: with the time at 5s and waits for 5s, 8s and 9s, it
  // moves to 8s.
  TimePoint next = TimePoint::max();
  for (TimePoint d : awaiting_)
    if (d > now_ && d < next) next = d;
  now_ = next;
  lock.unlock();
  cv_.notify_all();
  return true;
}

Duration FakeClock::Elapsed() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_ - start_;
}

std::vector<Duration> FakeClock::Sleeps() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

Clock& DefaultClock() {
  Clock* c = g_default_override.load();
  return c != nullptr ? *c : RealClock();
}

Clock* SetDefaultClockForTesting(Clock* c) { return g_default_override.exchange(c); }

namespace {

// Appends `v` / 10^prec with the fraction's trailing zeros (and a bare point) removed.
std::string Fixed(uint64_t v, int prec) {
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  std::string out = std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Restores the leading zeros lost in the conversion: 1050000000 with precision 9 leaves
    // 50000000, padded to 050000000 and trimmed to give 1.05.
    digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Adding 1 before negating keeps the smallest int64 from overflowing; -5 becomes 4, then 5.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = Fixed(u, 3) + "\u00b5s";
    } else {
      out = Fixed(u, 6) + "ms";
    }
  } else {
    // For 90.5s, one minute is split off and 30.5s remains, giving 1m30.5s. Minutes are written
    // even when zero once there are hours, as in 1h0m0s.
    uint64_t secs_ns = u % 60000000000ULL;  // seconds part with its fraction, in ns
    uint64_t mins = u / 60000000000ULL;
    out = Fixed(secs_ns, 9) + "s";
    if (mins > 0) {
      uint64_t hours = mins / 60;
      out = std::to_string(mins % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace plugin
