// The fixture the resource end-to-end tests share: each test runs one real host
// (skipped, with the reason, when it is not available) against a corvane-sim it
// starts, with the provider's settings passed in the environment.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "e2e/terraform_harness.h"
#include "sim/sim_process.h"

namespace e2e {

class SimHostTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    host_ = FindHost(GetParam());
    if (host_.path.empty()) GTEST_SKIP() << host_.missing;
    if (StartsInSetUp()) Start(SimOptions());
  }

  // The simulator's options for the start in SetUp.
  virtual corvane_test::SimProcess::Options SimOptions() const { return {}; }
  // Whether SetUp starts the simulator and the host; a test that starts them
  // itself, with its own options, calls Start.
  virtual bool StartsInSetUp() const { return true; }
  // Whether every Run writes a TF_LOG=TRACE log to TraceLogPath().
  virtual bool TraceEveryRun() const { return false; }
  virtual std::string TraceLogPath() const { return tf_->work_dir() + "/trace.log"; }

  void Start(const corvane_test::SimProcess::Options& options) {
    sim_ = std::make_unique<corvane_test::SimProcess>(options);
    client_ = crvapi::NewDefaultClient(crvapi::NewConfig(sim_->user(), sim_->password(), sim_->url()));
    ctl_ = crvapi::Controller(client_);
    tf_ = std::make_unique<TerraformHarness>(host_, CORVANE_PROVIDER_DIR);
    log_ = TraceLogPath();
  }

  // The configuration: the provider's settings come from the environment.
  void WriteConfig(const std::string& resources) {
    tf_->WriteFile("main.tf",
                   "terraform {\n"
                   "  required_providers {\n"
                   "    corvane = { source = \"corvane/corvane\" }\n"
                   "  }\n"
                   "}\n"
                   "provider \"corvane\" {}\n" +
                       resources);
  }

  Env ProviderEnv() const {
    return {{"CORVANE_ENDPOINT", sim_->url()}, {"CORVANE_USERNAME", sim_->user()}, {"CORVANE_PASSWORD", sim_->password()}};
  }

  // Runs the host without colours; `extra` adds to (or overrides) the environment.
  ProcessResult Run(std::vector<std::string> args, const Env& extra = {}) {
    args.push_back("-no-color");
    Env env = ProviderEnv();
    if (TraceEveryRun()) {
      env["TF_LOG"] = "TRACE";
      env["TF_LOG_PATH"] = log_;
    }
    for (const auto& [k, v] : extra) env[k] = v;
    return tf_->Run(args, env);
  }

  // What the runs have written to the trace log so far.
  std::string TraceLog() const { return ReadFile(log_); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void ExpectEmptyPlan(const std::string& step) {
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << step << ": the plan must be empty:\n" << r.out << r.err;
  }

  // Applies, then expects the next plan to be empty.
  void ApplyThenEmptyPlan(const std::string& step) {
    ProcessResult r = Run({"apply", "-auto-approve"});
    ASSERT_EQ(r.exit_code, 0) << step << "\n" << r.out << r.err;
    r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << step << ": the next plan must be empty:\n" << r.out << r.err;
  }

  // The values of a resource or data source in the host's state (null when absent).
  nlohmann::json StateValues(const std::string& address) {
    ProcessResult r = Run({"show", "-json"});
    if (r.exit_code != 0) return nullptr;
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded()) return nullptr;
    for (const auto& res : j["values"]["root_module"]["resources"]) {
      if (res.value("address", "") == address) return res["values"];
    }
    return nullptr;
  }
  // The ID of a resource in the host's state, or "<none>".
  std::string StateID(const std::string& address) {
    nlohmann::json v = StateValues(address);
    return v.is_object() ? v.value("id", "<none>") : "<none>";
  }

  Host host_;
  std::unique_ptr<corvane_test::SimProcess> sim_;
  std::shared_ptr<crvapi::Client> client_;
  crvapi::Controller ctl_;
  std::unique_ptr<TerraformHarness> tf_;
  std::string log_;
};

}  // namespace e2e
