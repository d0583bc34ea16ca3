// Ctrl-C under both real hosts while the front end sits on a call: the
// current host's Stop reaches the provider, which aborts the call in flight,
// so the apply ends with the call's cancellation instead of waiting for the
// front end; under 0.13, which sends no Stop, the stall bound ends it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crvapi/client.h"
#include "e2e/subprocess.h"
#include "e2e/terraform_harness.h"
#include "sim/sim_process.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class StopHostTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StopHostTest, InterruptAbortsACallTheFrontEndSitsOn) {
  Host host = FindHost(GetParam());
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  corvane_test::SimProcess sim;
  auto client = crvapi::NewDefaultClient(crvapi::NewConfig(sim.user(), sim.password(), sim.url()));
  TerraformHarness tf(host, CORVANE_PROVIDER_DIR);
  tf.WriteFile("main.tf",
               "terraform {\n  required_providers {\n    corvane = { source = \"corvane/corvane\" }\n  }\n}\n"
               // 0.13 sends its providers no Stop on an interrupt while an
               // operation runs (its log shows none): there the stall bound ends the call.
               "provider \"corvane\" {\n" + std::string(host.old ? "  stall_timeout = 3\n" : "") + "}\n" +
               "resource \"corvane_acl\" \"r\" {\n  user = \"#3\"\n  resource = \"VM/#10\"\n  rights = \"USE\"\n}\n");
  const Env settings{{"CORVANE_ENDPOINT", sim.url()}, {"CORVANE_USERNAME", sim.user()},
                     {"CORVANE_PASSWORD", sim.password()}};
  ProcessResult v = tf.Run({"validate", "-no-color"}, settings);  // the old host's init, too
  ASSERT_EQ(v.exit_code, 0) << v.out << v.err;

  // The front end takes the rule and then says nothing for two minutes.
  ASSERT_TRUE(client->Call("sim.fault", {"crv.acl.addrule", "delay", int64_t{1}, int64_t{120'000}, ""}).ok());
  Env env = tf.BaseEnv();
  for (const auto& [k, val] : settings) env[k] = val;
  ChildProcess apply;
  ASSERT_TRUE(apply.Start({host.path, "apply", "-auto-approve", "-no-color"}, env, tf.work_dir())) << apply.error();

  // Wait (bounded) until the call has reached the front end.
  bool in_flight = false;
  for (int i = 0; i < 6000 && !in_flight; ++i) {
    auto calls = client->Call("sim.calls", {});
    in_flight = calls.ok() && calls->Body().find("\"crv.acl.addrule\"") != std::string::npos;
    if (!in_flight) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(in_flight) << apply.Stderr();

  const auto interrupted = std::chrono::steady_clock::now();
  apply.Signal(SIGINT);
  std::optional<int> code = apply.Wait(std::chrono::seconds(60));  // a guard, far below the front end's delay
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
  ASSERT_TRUE(code.has_value()) << "the host still waits after the interrupt";
  const std::string out = apply.ReadRest() + apply.Stderr();
  EXPECT_NE(*code, 0) << out;
  EXPECT_THAT(Flatten(out), HasSubstr(host.old ? "the front end sent nothing for 3s (stall timeout)"
                                                : "the call was cancelled"))
      << out;
  RecordProperty("seconds_from_interrupt_to_exit", std::to_string(seconds));
  std::printf("[%s host] exit %.2f s after the interrupt\n", GetParam().c_str(), seconds);
}

INSTANTIATE_TEST_SUITE_P(Hosts, StopHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
