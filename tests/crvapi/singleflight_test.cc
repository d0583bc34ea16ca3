// Sharing of pool reads: callers that ask while a call with the same key is
// on the wire share it when no write of this process finished since it was
// sent, and the next call otherwise (never one sent before such a write); a
// caller that asks after the calls are over receives the kept answer while it
// is young enough and no write finished since it was sent, and makes a call
// of its own otherwise; other keys and other clients never wait.
#include "crvapi/singleflight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "crvapi/acl.h"
#include "crvapi/controller.h"
#include "crvapi/zone.h"
#include "crvapi/vmgroup.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vdc.h"
#include "crvapi/user.h"
#include "crvapi/template.h"
#include "crvapi/securitygroup.h"
#include "crvapi/image.h"
#include "crvapi/host.h"
#include "crvapi/group.h"
#include "crvapi/datastore.h"
#include "crvapi/cluster.h"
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

  // Without a count of writes nothing is kept: a reader after everything
  // ended gets a fresh call.
  EXPECT_EQ(flights.Do(kPool, [&] { return ++calls; }), 3);
}

std::atomic<uint64_t> test_writes{0};
uint64_t TestWrites() { return test_writes.load(); }

TEST(SingleFlightTest, CallersJoinTheCallOnTheWireUnlessAWriteFinishedSinceItWasSent) {
  SingleFlight<int> flights(&TestWrites);
  std::atomic<int> calls{0};
  Gate gates[2];
  auto leader_call = [&] {
    const int n = ++calls;
    gates[n - 1].Wait();
    return n;
  };

  int got[4] = {};
  std::thread first([&] { got[0] = flights.Do(kPool, leader_call); });
  Until([&] { return calls.load() == 1; });
  // No write since the call went: the second reader takes its answer.
  std::thread second([&] { got[1] = flights.Do(kPool, [&] { return -1; }); });
  Until([&] { return flights.Sharers(kPool) == 1; });

  // A write finishes: readers from now on need a call sent after it.
  ++test_writes;
  std::thread third([&] { got[2] = flights.Do(kPool, leader_call); });
  std::thread fourth;
  // The third waits for the first call to end before it sends its own...
  Until([&] { return flights.NextWanted(kPool); });
  EXPECT_EQ(flights.Sharers(kPool), 1u);
  gates[0].Open();
  first.join();
  second.join();
  Until([&] { return calls.load() == 2; });
  // ...which the fourth, asking after the same write, may share.
  fourth = std::thread([&] { got[3] = flights.Do(kPool, [&] { return -1; }); });
  Until([&] { return flights.Sharers(kPool) == 1; });
  gates[1].Open();
  third.join();
  fourth.join();

  EXPECT_THAT(got, ::testing::ElementsAre(1, 1, 2, 2));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(flights.Busy(kPool));
}

// A clock that moves only when the test says so.
std::atomic<int64_t> fake_ms{0};
SingleFlight<int>::Clock::time_point FakeNow() {
  return SingleFlight<int>::Clock::time_point(std::chrono::milliseconds(fake_ms.load()));
}

TEST(SingleFlightTest, AKeptAnswerServesLaterCallersUntilAWriteOrItsAge) {
  using Answer = Result<int>;
  SingleFlight<Answer> flights(&TestWrites, &FakeNow);
  auto client = std::make_shared<int>(0);
  const CallKey key{client.get(), "crv.acl.info", {}, client, std::chrono::seconds(10)};
  int calls = 0;
  auto call = [&]() -> Answer { return ++calls; };
  auto failing = [&]() -> Answer {
    ++calls;
    return Error::Plain("refused");
  };
  // Each step: what the reader receives (the answer, or "error"), and the
  // calls made so far.
  std::string log;
  auto read = [&](auto&& f) {
    Answer a = flights.Do(key, f);
    log += (a.ok() ? std::to_string(*a) : std::string("error")) + "/" + std::to_string(calls) + " ";
  };

  fake_ms = 0;
  read(call);                  // 1/1: the first call
  fake_ms = 9'999;
  read(call);                  // 1/1: kept, sent 9.999 s ago
  fake_ms = 10'000;
  read(call);                  // 2/2: too old, a new call
  ++test_writes;
  read(call);                  // 3/3: sent before a write that finished since
  read(failing);               // 3/3: the kept answer, no call
  ++test_writes;
  read(failing);               // error/4: an error is not kept...
  read(call);                  // 5/5: ...so the next reader calls again
  EXPECT_EQ(log, "1/1 1/1 2/2 3/3 3/3 error/4 5/5 ");
  EXPECT_TRUE(flights.Kept(key));
  EXPECT_FALSE(flights.Busy(key));  // kept, not on the wire

  // A caller that allows no kept answer (or a younger one) calls again.
  CallKey fresh = key;
  fresh.keep = {};
  EXPECT_EQ(*flights.Do(fresh, call), 6);
  fake_ms += 2'000;
  fresh.keep = std::chrono::seconds(1);
  EXPECT_EQ(*flights.Do(fresh, call), 7);
  EXPECT_EQ(*flights.Do(key, call), 7);  // which the first caller may take

  // A new client at the same address never receives the old client's answer.
  client.reset();
  auto again = std::make_shared<int>(0);
  const CallKey same_address{key.client, "crv.acl.info", {}, again, std::chrono::seconds(10)};
  EXPECT_FALSE(flights.Kept(same_address));
  EXPECT_EQ(*flights.Do(same_address, call), 8);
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

// A caller whose pool calls ("*.info") block until the test lets them go,
// counting the calls of each method; the n-th answer of "crv.acl.info" holds
// one rule, of ID n. Other calls (writes) answer at once.
class BlockingCaller : public RPCCaller {
 public:
  Result<Response> Call(std::string_view method, std::vector<Arg>) const override {
    std::unique_lock<std::mutex> lock(mu_);
    const int n = ++calls_[std::string(method)];
    cv_.notify_all();
    if (!method.ends_with(".info")) return Response("", 0);
    cv_.wait(lock, [&] { return released_ >= n; });
    if (method == "crv.acl.info") {
      return Response("<ACL_POOL><ACL><ID>" + std::to_string(n) + "</ID></ACL></ACL_POOL>", 0);
    }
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

// The ID of the one rule of the pool a reader received, or -1.
int64_t RuleOf(const Result<std::shared_ptr<const ACLPool>>& pool) {
  if (!pool.ok() || (*pool)->pool().ACLs.size() != 1) return -1;
  return (*pool)->pool().ACLs[0].ID;
}

TEST(SingleFlightTest, PoolReadsOfAControllerShareOneDecodedAnswer) {
  auto caller = std::make_shared<BlockingCaller>();
  Controller c(caller);
  c.PoolAnswerAge = std::chrono::hours(1);
  const CallKey key = internal::KeyOf(c, "crv.acl.info", {});
  auto& flights = internal::Flights<Result<std::shared_ptr<const ACLPool>>>();

  // A wave of reads: those asking while the first call is on the wire share
  // it, and receive the very same decoded pool.
  std::vector<Result<std::shared_ptr<const ACLPool>>> got(5, Error::Plain("unset"));
  std::vector<std::thread> readers;
  readers.emplace_back([&] { got[0] = c.ACLs().Shared(); });
  Until([&] { return caller->Calls("crv.acl.info") == 1; });
  for (int i = 1; i < 5; ++i) readers.emplace_back([&, i] { got[i] = c.ACLs().Shared(); });
  Until([&] { return flights.Sharers(key) == 4; });
  // The lookup by name shares the raw answer of its pool the same way.
  std::atomic<int64_t> found{-1};
  std::thread by_name([&] {
    auto id = c.VMs().ByName("web");
    if (id.ok()) found = *id;
  });
  Until([&] { return caller->Calls("crv.vmpool.info") == 1; });
  caller->Release(1);
  for (auto& t : readers) t.join();
  by_name.join();
  EXPECT_EQ(caller->Calls("crv.acl.info"), 1);
  for (const auto& g : got) {
    ASSERT_TRUE(g.ok()) << g.error().message();
    EXPECT_EQ(g->get(), got[0]->get());  // one pool, not copies
  }
  EXPECT_EQ(RuleOf(got[0]), 1);
  EXPECT_NE(got[0].value()->Find(1), nullptr);
  EXPECT_EQ(got[0].value()->Find(2), nullptr);
  EXPECT_EQ(found.load(), 4);

  // A reader after the wave, with no write between, takes the kept answer.
  EXPECT_EQ(c.ACLs().Shared()->get(), got[0]->get());
  EXPECT_EQ(c.VMs().ByName("web").value(), 4);
  EXPECT_EQ(caller->Calls("crv.acl.info"), 1);
  EXPECT_EQ(caller->Calls("crv.vmpool.info"), 1);

  // A read after this process's own write never gets an answer sent before
  // it: the read after the first create makes the second call; a second
  // create finishes while that call is on the wire, so the read after it
  // waits for a third call.
  ASSERT_TRUE(c.ACLs().CreateRule("100000001", "1000000001", "1").ok());
  int64_t before_write = -1, after_write = -1;
  std::thread early([&] { before_write = RuleOf(c.ACLs().Shared()); });
  Until([&] { return caller->Calls("crv.acl.info") == 2; });
  ASSERT_TRUE(c.ACLs().CreateRule("100000002", "1000000002", "1").ok());
  std::thread late([&] { after_write = RuleOf(c.ACLs().Shared()); });
  Until([&] { return flights.NextWanted(key); });  // it does not take the answer on the wire
  caller->Release(3);
  early.join();
  late.join();
  EXPECT_EQ(before_write, 2);
  EXPECT_EQ(after_write, 3);
  EXPECT_EQ(caller->Calls("crv.acl.info"), 3);
  // The lookup by name after the writes reads its pool again too.
  EXPECT_EQ(c.VMs().ByName("web").value(), 4);
  EXPECT_EQ(caller->Calls("crv.vmpool.info"), 2);

  // A controller of the same client that allows no kept answer calls again.
  caller->Release(4);
  EXPECT_EQ(RuleOf(Controller(caller).ACLs().Shared()), 4);

  // Another client reads on its own, at once; a copy is had from Info().
  auto other = std::make_shared<BlockingCaller>();
  other->Release(1);
  auto copy = Controller(other).ACLs().Info();
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->ACLs.size(), 1u);
  EXPECT_EQ(other->Calls("crv.acl.info"), 1);

  // The shared pool cannot be changed through what the readers receive.
  static_assert(std::is_same_v<decltype(c.ACLs().Shared()), Result<std::shared_ptr<const ACLPool>>>);
}

// Answers every pool call with an empty pool of its kind, counting calls.
class EmptyPools : public RPCCaller {
 public:
  Result<Response> Call(std::string_view method, std::vector<Arg>) const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_[std::string(method)];
    static const std::map<std::string, std::string, std::less<>> kRoots = {
        {"crv.clusterpool.info", "CLUSTER_POOL"}, {"crv.datastorepool.info", "DATASTORE_POOL"},
        {"crv.grouppool.info", "GROUP_POOL"},     {"crv.hostpool.info", "HOST_POOL"},
        {"crv.imagepool.info", "IMAGE_POOL"},     {"crv.secgrouppool.info", "SECURITY_GROUP_POOL"},
        {"crv.templatepool.info", "VMTEMPLATE_POOL"}, {"crv.userpool.info", "USER_POOL"},
        {"crv.vdcpool.info", "VDC_POOL"},         {"crv.vnpool.info", "VNET_POOL"},
        {"crv.vmpool.info", "VM_POOL"},           {"crv.vmgrouppool.info", "VM_GROUP_POOL"},
        {"crv.zonepool.info", "ZONE_POOL"},
    };
    auto it = kRoots.find(method);
    return Response(it == kRoots.end() ? "" : "<" + it->second + "/>", 0);
  }
  int Calls(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_.count(method) ? calls_.at(method) : 0;
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, int> calls_;
};

TEST(SingleFlightTest, EveryPoolIsSharedByItsReaders) {
  auto caller = std::make_shared<EmptyPools>();
  Controller c(caller);
  c.PoolAnswerAge = std::chrono::hours(1);
  // Each read: the address of the pool it received, or null on an error.
  const struct {
    const char* method;
    std::function<const void*()> read;
  } cases[] = {
      {"crv.clusterpool.info", [&] { auto p = c.Clusters().Shared(false); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.datastorepool.info", [&] { auto p = c.Datastores().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.grouppool.info", [&] { auto p = c.Groups().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.hostpool.info", [&] { auto p = c.Hosts().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.imagepool.info", [&] { auto p = c.Images().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.secgrouppool.info", [&] { auto p = c.SecurityGroups().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.templatepool.info", [&] { auto p = c.Templates().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.userpool.info", [&] { auto p = c.Users().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.vdcpool.info", [&] { auto p = c.VDCs().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.vnpool.info", [&] { auto p = c.VirtualNetworks().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.vmpool.info", [&] { auto p = c.VMs().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.vmgrouppool.info", [&] { auto p = c.VMGroups().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
      {"crv.zonepool.info", [&] { auto p = c.Zones().Shared(); return p.ok() ? (const void*)p->get() : nullptr; }},
  };
  for (const auto& k : cases) {
    const void* first = k.read();
    ASSERT_NE(first, nullptr) << k.method;
    EXPECT_EQ(k.read(), first) << k.method;  // the same pool, not a copy
    EXPECT_EQ(caller->Calls(k.method), 1) << k.method;
  }
}

}  // namespace
}  // namespace crvapi
