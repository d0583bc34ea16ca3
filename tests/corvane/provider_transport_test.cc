// What the provider's configure step gives its API client: the stall bound
// from the `stall_timeout` setting, and calls that the host's Stop ends.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>

#include "corvane/provider.h"
#include "crvapi/client/loopback_peer.h"
#include "crvapi/controller.h"
#include "plugin/clock.h"

namespace corvane {
namespace {

using crvapi::testing::LoopbackPeer;
using plugin::Value;

// The configured controller for a provider block with `settings`.
std::shared_ptr<crvapi::Controller> Configure(const std::map<std::string, Value>& settings) {
  const plugin::Provider p = Provider();
  auto d = plugin::ResourceAccessor::FromRaw(p.Schema, settings);
  plugin::Result<plugin::Meta> meta = providerConfigure(d);
  if (!meta.ok()) return nullptr;
  return std::any_cast<std::shared_ptr<crvapi::Controller>>(*meta);
}

std::map<std::string, Value> Settings(const std::string& url) {
  return {{"endpoint", Value::String(url)}, {"username", Value::String("u")}, {"password", Value::String("p")}};
}

std::string Outcome(const crvapi::Result<crvapi::Response>& r) { return r.ok() ? "ok" : r.error().message(); }

TEST(ProviderTransport, StallTimeoutSettingBoundsASilentCall) {
  LoopbackPeer peer([](int, const std::string&, LoopbackPeer& p) { p.HoldFor(30'000); });
  auto settings = Settings(peer.url());
  settings["stall_timeout"] = Value::Int(1);
  auto c = Configure(settings);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Outcome(c->Client->Call("crv.vm.info", {7, false})),
            "[crv.vm.info] " + peer.url() + ": http make request: the front end sent nothing for 1s (stall timeout)");
}

TEST(ProviderTransport, StallTimeoutBelowOneSecondIsRefused) {
  const plugin::Provider p = Provider();
  const plugin::Schema& s = p.Schema.at("stall_timeout");
  ASSERT_TRUE(s.ValidateFunc);
  plugin::ValidateResult r = s.ValidateFunc(Value::Int(0), "stall_timeout");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "\"stall_timeout\" must be at least 1 (seconds), got 0");
  EXPECT_TRUE(s.ValidateFunc(Value::Int(60), "stall_timeout").errors.empty());
}

// The host's Stop is for the whole process: this test comes last in the file
// (ctest runs each test in a process of its own).
TEST(ProviderTransport, HostStopAbortsACallInFlightAndLaterCalls) {
  LoopbackPeer peer([](int, const std::string&, LoopbackPeer& p) { p.HoldFor(30'000); });
  auto c = Configure(Settings(peer.url()));
  ASSERT_NE(c, nullptr);
  std::thread host([&] {
    while (peer.requests().empty()) std::this_thread::yield();  // the call is in flight
    plugin::RequestStop();
  });
  const std::string cancelled = "[crv.vm.info] " + peer.url() + ": http make request: the call was cancelled";
  EXPECT_EQ(Outcome(c->Client->Call("crv.vm.info", {7, false})), cancelled);
  host.join();
  EXPECT_EQ(Outcome(c->Client->Call("crv.vm.info", {8, false})), cancelled);
}

}  // namespace
}  // namespace corvane
