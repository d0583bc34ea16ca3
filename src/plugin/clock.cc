#include "plugin/clock.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace plugin {

void StopSignal::Request() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    requested_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::Requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requested_;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mu_);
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

bool FakeClock::SleepUntil(TimePoint deadline, const StopSignal& stop) {
  if (stop.Requested()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (deadline > now_) {
    sleeps_.push_back(deadline - now_);
    now_ = deadline;
  } else {
    sleeps_.push_back(Duration::zero());
  }
  return true;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += d;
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
