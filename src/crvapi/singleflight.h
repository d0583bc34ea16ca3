// Sharing of identical read calls. When many operations read the same pool
// (the host refreshes hundreds of resources in parallel, and each read fetches
// the whole pool), one call serves them all instead of one call each.
//
// A caller never receives an answer older than a write this process finished
// before it asked (it could predate that change, such as the rule just
// created). With a count of finished writes (see the constructor), a caller
// joins the call on the wire when no write finished between that call's
// sending and its own asking: a wave of reads costs one call. Otherwise (or
// without the count) it waits for the next call, which it shares with
// everyone else who arrived meanwhile. So at most one call per key is on the
// wire and at most one is waiting to go.
//
// With the count, and for callers that allow it (CallKey::keep), the last
// good answer of a key also serves the callers that ask after its call ended,
// for as long as no write finished since that call was sent and it went out
// less than the allowed time ago: the waves of a plan, which writes nothing,
// share one answer. It is dropped at the next call of any key once too old
// for the caller that made it. An answer is kept only while the client it
// came from lives, so that a new client at the same address never receives
// it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crvapi/client.h"

namespace crvapi {

// What makes two calls the same: the caller (the API client; two clients may
// speak to different clouds or as different users), the method and the
// arguments. `owner`, when set, is the client object itself: an answer kept
// for the key is dropped once it has gone. `keep` is not part of what makes
// calls the same: it is how long after its sending this caller accepts an
// answer that ended before it asked (zero: never).
struct CallKey {
  const void* client = nullptr;
  std::string method;
  std::vector<Arg> args;
  std::weak_ptr<const void> owner{};
  std::chrono::steady_clock::duration keep{};

  friend bool operator==(const CallKey& a, const CallKey& b) {
    return a.client == b.client && a.method == b.method && a.args == b.args;
  }
};

// Shares calls whose answer is a V. Safe to use from any number of threads.
template <class V>
class SingleFlight {
 public:
  using Clock = std::chrono::steady_clock;

  // `writes` counts the writes this process has finished so far (it only
  // grows); nullptr: writes are not known, no caller joins a call that is
  // already on the wire and nothing is kept. `now` is the clock that the
  // age of kept answers is measured on.
  explicit SingleFlight(uint64_t (*writes)() = nullptr, Clock::time_point (*now)() = &Clock::now)
      : writes_(writes), now_(now) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `call` (a function returning V) or waits for a call with the same
  // key that another thread runs on behalf of both, and returns its answer.
  // An exception thrown by `call` reaches every caller that shares it.
  template <class F>
  V Do(const CallKey& key, F&& call) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t asked = Writes();  // writes that the answer must not predate
    DropStale(asked);
    Slot& slot = SlotFor(key);
    std::shared_ptr<Flight> flight;
    if (slot.kept && now_() - slot.kept->sent < key.keep) {
      // Sent after every write we must see, by a client that still lives
      // (DropStale left only such), and recently enough for this caller.
      std::shared_ptr<const Flight> kept = slot.kept;
      lock.unlock();
      return Answer(*kept);
    }
    if (!slot.running) {
      flight = NewFlight(key);
      slot.running = flight;
    } else if (writes_ != nullptr && slot.running->writes >= asked) {
      // The call on the wire was sent after every write we must see: share it.
      return Await(lock, slot.running);
    } else if (slot.next) {
      // The call after the one on the wire is already wanted: share it.
      return Await(lock, slot.next);
    } else {
      // A call is on the wire, sent before a write we must see: wait for it to
      // end, then send the next one for everyone who asked meanwhile.
      flight = NewFlight(key);
      slot.next = flight;
      cv_.wait(lock, [&] { return SlotFor(key).running == flight; });
    }
    lock.unlock();

    std::optional<V> value;
    std::exception_ptr failure;
    try {
      value.emplace(call());
    } catch (...) {
      failure = std::current_exception();
    }

    lock.lock();
    flight->value = std::move(value);
    flight->failure = failure;
    flight->done = true;
    Slot& mine = SlotFor(key);
    if (writes_ != nullptr && flight->keep > Clock::duration::zero() && flight->value && Good(*flight->value)) {
      mine.kept = flight;
    }
    mine.running = std::move(mine.next);  // the waiting call goes now
    mine.next = nullptr;
    if (mine.running) {
      mine.running->writes = Writes();  // read before it is sent
      mine.running->sent = now_();
    } else if (!mine.kept) {
      Erase(key);
    }
    cv_.notify_all();
    lock.unlock();
    return Answer(*flight);
  }

  // Callers waiting for a shared call with this key (those that will receive
  // the answer of a call someone else runs, on the wire or next); for tests
  // and diagnostics.
  std::size_t Sharers(const CallKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [k, slot] : slots_) {
      if (k == key) return (slot.running ? slot.running->sharers : 0) + (slot.next ? slot.next->sharers : 0);
    }
    return 0;
  }

  // Whether a call with this key waits to go once the one on the wire ends.
  bool NextWanted(const CallKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [k, slot] : slots_) {
      if (k == key) return slot.next != nullptr;
    }
    return false;
  }

  // Whether any call with this key is on the wire or waiting to go.
  bool Busy(const CallKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [k, slot] : slots_) {
      if (k == key) return slot.running != nullptr || slot.next != nullptr;
    }
    return false;
  }

  // Whether a kept answer would serve this key's caller asking now.
  bool Kept(const CallKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    DropStale(Writes());
    for (const auto& [k, slot] : slots_) {
      if (k == key) return slot.kept != nullptr && now_() - slot.kept->sent < key.keep;
    }
    return false;
  }

 private:
  struct Flight {
    bool done = false;
    uint64_t writes = 0;      // finished writes when it was sent
    Clock::time_point sent;   // when it was sent
    Clock::duration keep{};   // how long its answer is kept: its asker's CallKey::keep
    std::size_t sharers = 0;  // callers besides the one that runs it
    std::optional<V> value;
    std::exception_ptr failure;
    bool owned = false;               // whether `owner` was given
    std::weak_ptr<const void> owner;  // the client the call goes through
  };
  struct Slot {
    std::shared_ptr<Flight> running;  // on the wire
    std::shared_ptr<Flight> next;     // to be sent when `running` ends
    std::shared_ptr<Flight> kept;     // the last good answer, done
  };

  uint64_t Writes() const { return writes_ != nullptr ? writes_() : 0; }

  std::shared_ptr<Flight> NewFlight(const CallKey& key) {
    auto flight = std::make_shared<Flight>();
    flight->writes = Writes();
    flight->sent = now_();
    flight->owner = key.owner;
    flight->keep = key.keep;
    flight->owned = !key.owner.expired();  // the caller holds its client while it asks
    return flight;
  }

  // An answer is good to keep when it is not an error (for a Result, ok()).
  static bool Good(const V& v) {
    if constexpr (requires { v.ok(); }) {
      return v.ok();
    } else {
      return true;
    }
  }

  // Drops every kept answer that may no longer serve a caller asking after
  // `asked` finished writes: one sent before a write, longer ago than its
  // keeping time, or of a client that has gone. Slots left with nothing are
  // erased.
  void DropStale(uint64_t asked) {
    const Clock::time_point t = now_();
    for (auto it = slots_.begin(); it != slots_.end();) {
      Slot& slot = it->second;
      if (slot.kept) {
        const Flight& k = *slot.kept;
        if (k.writes < asked || t - k.sent >= k.keep || (k.owned && k.owner.expired())) slot.kept = nullptr;
      }
      if (!slot.running && !slot.next && !slot.kept) {
        it = slots_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Waits, as a sharer, for `flight` to be done; returns its answer.
  V Await(std::unique_lock<std::mutex>& lock, std::shared_ptr<Flight> flight) {
    ++flight->sharers;
    cv_.wait(lock, [&] { return flight->done; });
    lock.unlock();
    return Answer(*flight);
  }

  // A done flight no longer changes, so its answer is copied without the lock.
  static V Answer(const Flight& flight) {
    if (flight.failure) std::rethrow_exception(flight.failure);
    return *flight.value;
  }

  Slot& SlotFor(const CallKey& key) {
    for (auto& [k, slot] : slots_) {
      if (k == key) return slot;
    }
    slots_.emplace_back(key, Slot{});
    return slots_.back().second;
  }

  void Erase(const CallKey& key) {
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->first == key) {
        slots_.erase(it);
        return;
      }
    }
  }

  uint64_t (*const writes_)();
  Clock::time_point (*const now_)();
  std::mutex mu_;
  std::condition_variable cv_;
  // Few keys are busy or kept at once (one per pool being read), so a list
  // does.
  std::vector<std::pair<CallKey, Slot>> slots_;
};

}  // namespace crvapi
