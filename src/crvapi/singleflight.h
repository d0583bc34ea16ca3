// Sharing of identical read calls that are wanted at the same moment. When
// many operations read the same pool at once (the host refreshes hundreds of
// resources in parallel, and each read fetches the whole pool), one call
// serves them all instead of one call each.
//
// A caller never receives an answer older than a write this process finished
// before it asked (it could predate that change, such as the rule just
// created). With a count of finished writes (see the constructor), a caller
// joins the call on the wire when no write finished between that call's
// sending and its own asking: a wave of reads costs one call. Otherwise (or
// without the count) it waits for the next call, which it shares with
// everyone else who arrived meanwhile. So at most one call per key is on the
// wire and at most one is waiting to go; nothing is kept once a call's
// callers have their answer: this is no cache.
#pragma once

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
// arguments.
struct CallKey {
  const void* client = nullptr;
  std::string method;
  std::vector<Arg> args;

  friend bool operator==(const CallKey&, const CallKey&) = default;
};

// Shares calls whose answer is a V. Safe to use from any number of threads.
template <class V>
class SingleFlight {
 public:
  // `writes` counts the writes this process has finished so far (it only
  // grows); nullptr: writes are not known, and no caller joins a call that
  // is already on the wire.
  explicit SingleFlight(uint64_t (*writes)() = nullptr) : writes_(writes) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `call` (a function returning V) or waits for a call with the same
  // key that another thread runs on behalf of both, and returns its answer.
  // An exception thrown by `call` reaches every caller that shares it.
  template <class F>
  V Do(const CallKey& key, F&& call) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t asked = Writes();  // writes that the answer must not predate
    Slot& slot = SlotFor(key);
    std::shared_ptr<Flight> flight;
    if (!slot.running) {
      flight = std::make_shared<Flight>();
      flight->writes = Writes();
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
      flight = std::make_shared<Flight>();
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
    mine.running = std::move(mine.next);  // the waiting call goes now
    mine.next = nullptr;
    if (mine.running) {
      mine.running->writes = Writes();  // read before it is sent
    } else {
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
      if (k == key) return true;
    }
    return false;
  }

 private:
  struct Flight {
    bool done = false;
    uint64_t writes = 0;      // finished writes when it was sent
    std::size_t sharers = 0;  // callers besides the one that runs it
    std::optional<V> value;
    std::exception_ptr failure;
  };
  struct Slot {
    std::shared_ptr<Flight> running;  // on the wire
    std::shared_ptr<Flight> next;     // to be sent when `running` ends
  };

  uint64_t Writes() const { return writes_ != nullptr ? writes_() : 0; }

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
  std::mutex mu_;
  std::condition_variable cv_;
  // Few keys are busy at once (one per pool being read), so a list does.
  std::vector<std::pair<CallKey, Slot>> slots_;
};

}  // namespace crvapi
