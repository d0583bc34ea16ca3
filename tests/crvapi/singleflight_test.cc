// Sharing of pool reads: callers that ask while a call with the same key is
// on the wire share the next call (never the one already sent); a caller that
// asks after the calls are over makes a call of its own; other keys and other
// clients never wait.
#include "crvapi/singleflight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crvapi/acl.h"
#include "crvapi/controller.h"
#include "crvapi/internal/shared_calls.h"
#include "crvapi/vm.h"

namespace crvapi {
namespace {

// A gate the running call waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Spins (yielding) until `done` holds: the threads under test block on
// condition variables, so there is nothing to sleep for.
template <class F>
void Until(F done) {
  while (!done()) std::this_thread::yield();
}

const CallKey kPool{nullptr, "crv.acl.info", {}};

TEST(SingleFlightTest, CallersDuringACallShareTheNextOneAndLaterCallersCallAgain) {
  SingleFlight<int> flights;
  std::atomic<int> calls{0};
  Gate first_gate;

  int first = 0;
  std::thread leader([&] {
    first = flights.Do(kPool, [&] {
      ++calls;
      first_gate.Wait();
      return 1;
    });
  });
  Until([&] { return calls.load() == 1; });

  // Five more readers while the first call is on the wire: they must not take
  // its answer (sent before they asked); they share one call after it.
  constexpr int kReaders = 5;
  std::vector<int> got(kReaders, 0);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] { got[i] = flights.Do(kPool, [&] { return ++calls; }); });
  }
  Until([&] { return flights.Sharers(kPool) == kReaders - 1; });
  EXPECT_EQ(calls.load(), 1);
  first_gate.Open();
  leader.join();
  for (auto& t : readers) t.join();

  EXPECT_EQ(first, 1);
  EXPECT_THAT(got, ::testing::Each(2));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(flights.Busy(kPool));  // nothing outlives the calls

  // A reader after everything ended gets a fresh call, not a kept answer.
  EXPECT_EQ(flights.Do(kPool, [&] { return ++calls; }), 3);
}

TEST(SingleFlightTest, OtherKeysDoNotWait) {
  SingleFlight<int> flights;
  Gate gate;
  std::atomic<bool> running{false};
  std::thread blocked([&] {
    flights.Do(kPool, [&] {
      running = true;
      gate.Wait();
      return 0;
    });
  });
  Until([&] { return running.load(); });

  const std::vector<CallKey> others = {
      {nullptr, "crv.vmpool.info", {}},             // another method
      {nullptr, "crv.acl.info", {Arg(int64_t{1})}},  // other arguments
      {&flights, "crv.acl.info", {}},                // another client
  };
  for (const CallKey& key : others) {
    EXPECT_EQ(flights.Do(key, [] { return 7; }), 7) << key.method;
  }
  gate.Open();
  blocked.join();
}

TEST(SingleFlightTest, AnExceptionReachesEverySharer) {
  SingleFlight<int> flights;
  Gate gate;
  std::atomic<bool> running{false};
  std::thread leader([&] {
    flights.Do(kPool, [&] {
      running = true;
      gate.Wait();
      return 0;
    });
  });
  Until([&] { return running.load(); });
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      try {
        flights.Do(kPool, []() -> int { throw std::runtime_error("lost"); });
      } catch (const std::runtime_error&) {
        ++failures;
      }
    });
  }
  Until([&] { return flights.Sharers(kPool) == 2; });
  gate.Open();
  leader.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 3);
  EXPECT_FALSE(flights.Busy(kPool));
}

// A caller whose pool calls block until the test lets them go, counting the
// calls of each method.
class BlockingCaller : public RPCCaller {
 public:
  Result<Response> Call(std::string_view method, std::vector<Arg>) const override {
    std::unique_lock<std::mutex> lock(mu_);
    const int n = ++calls_[std::string(method)];
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ >= n; });
    if (method == "crv.acl.info") return Response("<ACL_POOL></ACL_POOL>", 0);
    return Response("<VM_POOL><VM><ID>4</ID><NAME>web</NAME></VM></VM_POOL>", 0);
  }
  int Calls(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = calls_.find(method);
    return it == calls_.end() ? 0 : it->second;
  }
  // Lets the calls up to the n-th of each method answer.
  void Release(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = n;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, int> calls_;
  int released_ = 0;
};

TEST(SingleFlightTest, PoolReadsOfAControllerShareCalls) {
  auto caller = std::make_shared<BlockingCaller>();
  const Controller c(caller);

  std::vector<std::thread> readers;
  std::atomic<int> ok{0};
  readers.emplace_back([&] { ok += c.ACLs().Info().ok(); });
  Until([&] { return caller->Calls("crv.acl.info") == 1; });
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { ok += c.ACLs().Info().ok(); });
  const CallKey key = internal::KeyOf(c, "crv.acl.info", {});
  Until([&] { return internal::Flights<Result<schemas::acl::Pool>>().Sharers(key) == 3; });
  // The lookup by name shares the raw answer of its pool the same way.
  std::atomic<int64_t> found{-1};
  std::thread by_name([&] {
    auto id = c.VMs().ByName("web");
    if (id.ok()) found = *id;
  });
  Until([&] { return caller->Calls("crv.vmpool.info") == 1; });
  caller->Release(2);
  for (auto& t : readers) t.join();
  by_name.join();

  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(caller->Calls("crv.acl.info"), 2);  // the first call and one shared after it
  EXPECT_EQ(found.load(), 4);

  // Another client reads on its own, at once.
  auto other = std::make_shared<BlockingCaller>();
  other->Release(1);
  EXPECT_TRUE(Controller(other).ACLs().Info().ok());
  EXPECT_EQ(other->Calls("crv.acl.info"), 1);

  // A later read makes a new call.
  caller->Release(3);
  EXPECT_TRUE(c.ACLs().Info().ok());
  EXPECT_EQ(caller->Calls("crv.acl.info"), 3);
}

}  // namespace
}  // namespace crvapi
