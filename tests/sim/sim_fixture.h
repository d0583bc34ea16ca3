// A test fixture with one corvane-sim per test and a crvapi client and
// controller bound to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/vm.h"
#include "sim/sim_process.h"

namespace corvane_test {

class SimFixture : public ::testing::Test {
 protected:
  // Flags of the simulator; by default every life-cycle step is immediate.
  virtual std::vector<std::string> SimArgs() const { return {"--lifecycle-ms", "0"}; }

  void SetUp() override {
    SimProcess::Options o;
    o.args = SimArgs();
    o.state_file = state_file_;
    sim_ = std::make_unique<SimProcess>(o);
    Connect();
  }

  void Connect() {
    client_ = crvapi::NewDefaultClient(crvapi::NewConfig(sim_->user(), sim_->password(), sim_->url()));
    ctl_ = crvapi::Controller(client_);
  }

  crvapi::Result<crvapi::Response> Call(std::string_view method, std::vector<crvapi::Arg> args = {}) const {
    return client_->Call(method, std::move(args));
  }

  // The text of a failed result, or "ok".
  template <class R>
  static std::string Err(const R& r) {
    return r.ok() ? std::string("ok") : r.error().message();
  }

  // "STATE/LCM_STATE" of a machine, e.g. "ACTIVE/RUNNING", or the error.
  std::string VmState(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    if (!vm.ok()) return Err(vm);
    auto names = vm->StateString();
    if (!names.status.ok()) return names.status.error().message();
    return names.state + "/" + names.lcm_state;
  }

  // Moves the simulator's clock forward.
  void Advance(int64_t ms) { ASSERT_TRUE(Call("sim.clock", {ms}).ok()); }

  std::string state_file_;  // set before SetUp to use --state
  std::unique_ptr<SimProcess> sim_;
  std::shared_ptr<crvapi::Client> client_;
  crvapi::Controller ctl_;
};

}  // namespace corvane_test
