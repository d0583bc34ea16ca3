// context_wo of corvane_virtual_machine and corvane_template under both real
// hosts (each skipped, with the reason, when it is not available) against a
// corvane-sim: under a host that allows write-only attributes the pairs reach
// the cloud's CONTEXT beside `context`, while the secret is in none of the saved
// plan, the state (as shown and as stored) and the trace log; the next plan is
// empty; a new version rewrites the machine's and the template's context in place;
// a context change keeps the template's secret; a key in both maps is refused at
// plan; a failed create shows no secret. A host that does not allow them refuses
// the configuration at validation, naming the Terraform version needed.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/template.h"
#include "crvapi/vm.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFirst = "Wo-Secret-first-1f2e3d";
constexpr const char* kSecond = "Wo-Secret-second-4c5b6a";

class WriteOnlyContextHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options options;
    options.args = {"--lifecycle-ms", "0"};
    return options;
  }
  bool TraceEveryRun() const override { return true; }

  // The root password: an ephemeral variable (Terraform 1.10 and newer), which
  // the host keeps out of a saved plan as it keeps context_wo out; the old host
  // knows plain variables only.
  std::string PasswordVariable() const {
    if (tf_->old_host()) return "variable \"root_password\" {\n  type = string\n}\n";
    return "variable \"root_password\" {\n"
           "  type      = string\n"
           "  sensitive = true\n"
           "  ephemeral = true\n"
           "}\n";
  }
  // A template and a machine, both with a context and the root password as a
  // write-only context variable; `extra` adds to the template's context.
  std::string Config(const std::string& template_extra = {}) const {
    return PasswordVariable() +
           "variable \"password_version\" {\n"
           "  type = number\n"
           "}\n"
           "resource \"corvane_template\" \"t\" {\n"
           "  name               = \"wo-template\"\n"
           "  cpu                = 0.5\n"
           "  memory             = 128\n"
           "  context            = { NETWORK = \"YES\"" + template_extra + " }\n"
           "  context_wo         = { ROOT_PASSWORD = var.root_password }\n"
           "  context_wo_version = var.password_version\n"
           "}\n"
           "resource \"corvane_virtual_machine\" \"m\" {\n"
           "  name               = \"wo-machine\"\n"
           "  cpu                = 0.5\n"
           "  memory             = 128\n"
           "  context            = { NETWORK = \"YES\" }\n"
           "  context_wo         = { ROOT_PASSWORD = var.root_password }\n"
           "  context_wo_version = var.password_version\n"
           "}\n";
  }
  static Env Vars(const std::string& password, int version) {
    return {{"TF_VAR_root_password", password}, {"TF_VAR_password_version", std::to_string(version)}};
  }

  // "KEY=value KEY=value" of the CONTEXT vector of a template text.
  static std::string Context(const crvapi::dynamic::Template& tpl) {
    auto vec = tpl.GetVector("CONTEXT");
    if (!vec.ok()) return "<no CONTEXT>";
    std::string out;
    for (const crvapi::dynamic::Pair& p : vec.value()->Pairs()) out += (out.empty() ? "" : " ") + std::string(p.Key()) + "=" + p.Value.str();
    return out;
  }
  std::string MachineContext(const std::string& id) {
    auto vm = ctl_.VM(std::stoll(id)).Info(false);
    return vm.ok() ? Context(vm->Template) : "error:" + vm.error().message();
  }
  std::string TemplateContext(const std::string& id) {
    auto t = ctl_.Template(std::stoll(id)).Info(false, false);
    return t.ok() ? Context(t->Template) : "error:" + t.error().message();
  }

  // Everything the host keeps: the state as shown and as stored, and the log.
  // The secret is in none of what the host keeps or shows. Each place must
  // have been written: a search of a file that was never written would pass
  // whatever the provider does. The host writes a state backup from the
  // second apply on (`with_backup`).
  void ExpectNowhere(const std::string& secret, const std::string& step, bool with_backup = true) {
    ProcessResult shown = Run({"show", "-json"});
    ASSERT_EQ(shown.exit_code, 0) << step << "\n" << shown.out << shown.err;
    ASSERT_FALSE(shown.out.empty()) << step << ": terraform show -json printed nothing";
    EXPECT_THAT(shown.out, Not(HasSubstr(secret))) << step << ": terraform show -json";
    const struct {
      std::string path;
      const char* what;
    } places[] = {
        {tf_->work_dir() + "/terraform.tfstate", "state file"},
        {tf_->work_dir() + "/terraform.tfstate.backup", "state backup"},
        {log_, "trace log"},
    };
    for (const auto& p : places) {
      if (!with_backup && p.path.ends_with(".backup")) continue;
      ASSERT_TRUE(std::filesystem::exists(p.path)) << step << ": the " << p.what << " was never written: " << p.path;
      const std::string text = ReadFile(p.path);
      ASSERT_FALSE(text.empty()) << step << ": the " << p.what << " is empty: " << p.path;
      EXPECT_THAT(text, Not(HasSubstr(secret))) << step << ": " << p.what;
    }
  }

  void ExpectEmptyPlanWith(const Env& vars, const std::string& step) {
    ProcessResult r = Run({"plan", "-detailed-exitcode"}, vars);
    EXPECT_EQ(r.exit_code, 0) << step << ": the plan must be empty:\n" << r.out << r.err;
  }

  // The host's actions for a resource in a saved plan's JSON form.
  static std::string Actions(const nlohmann::json& plan, const std::string& address) {
    for (const auto& rc : plan["resource_changes"]) {
      if (rc.value("address", "") == address) return rc["change"]["actions"].dump();
    }
    return "<none>";
  }
};

TEST_P(WriteOnlyContextHostTest, SecretsReachTheCloudAndNothingTheHostKeeps) {
  WriteConfig(Config());
  if (tf_->old_host()) {
    ProcessResult r = Run({"validate"}, Vars(kFirst, 1));
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    const std::string out = Flatten(r.out + r.err);
    EXPECT_THAT(out, HasSubstr("Write-only attribute needs Terraform 1.11 or newer"));
    EXPECT_THAT(out, HasSubstr("\"context_wo\" is write-only"));
    EXPECT_THAT(out, HasSubstr("in resource \"corvane_template\" \"t\""));
    EXPECT_THAT(out, HasSubstr("in resource \"corvane_virtual_machine\" \"m\""));
    EXPECT_THAT(out, Not(HasSubstr(kFirst)));
    return;
  }

  // Created from a saved plan that holds no secret.
  ProcessResult r = Run({"plan", "-out=first.plan"}, Vars(kFirst, 1));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"show", "-json", "first.plan"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr(kFirst))) << "the saved plan";
  EXPECT_THAT(r.out, HasSubstr("\"context_wo_keys\":[\"ROOT_PASSWORD\"]"));
  r = Run({"apply", "first.plan"}, Vars(kFirst, 1));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kFirst)));

  const std::string machine = StateID("corvane_virtual_machine.m");
  const std::string tpl = StateID("corvane_template.t");
  EXPECT_EQ(MachineContext(machine), "NETWORK=YES ROOT_PASSWORD=" + std::string(kFirst));
  EXPECT_EQ(TemplateContext(tpl), "NETWORK=YES ROOT_PASSWORD=" + std::string(kFirst));
  nlohmann::json values = StateValues("corvane_virtual_machine.m");
  EXPECT_EQ(values["context"].dump(), R"({"NETWORK":"YES"})");
  EXPECT_EQ(values["context_wo_keys"].dump(), R"(["ROOT_PASSWORD"])");
  EXPECT_TRUE(values["context_wo"].is_null()) << values.dump();
  EXPECT_EQ(StateValues("corvane_template.t")["context"].dump(), R"({"NETWORK":"YES"})");
  ExpectNowhere(kFirst, "after create", /*with_backup=*/false);

  r = Run({"plan", "-detailed-exitcode"}, Vars(kFirst, 1));
  EXPECT_EQ(r.exit_code, 0) << "the next plan must be empty:\n" << r.out << r.err;

  // Another value under the same version changes nothing.
  r = Run({"plan", "-detailed-exitcode"}, Vars(kSecond, 1));
  EXPECT_EQ(r.exit_code, 0) << "a new value without a new version plans nothing:\n" << r.out << r.err;

  // A new version: the machine and the template are updated in place.
  r = Run({"plan", "-out=second.plan"}, Vars(kSecond, 2));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"show", "-json", "second.plan"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr(kSecond))) << "the saved plan";
  auto plan = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(Actions(plan, "corvane_virtual_machine.m"), R"(["update"])");
  EXPECT_EQ(Actions(plan, "corvane_template.t"), R"(["update"])");
  r = Run({"apply", "second.plan"}, Vars(kSecond, 2));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateID("corvane_virtual_machine.m"), machine);
  EXPECT_EQ(StateID("corvane_template.t"), tpl);
  EXPECT_EQ(MachineContext(machine), "NETWORK=YES ROOT_PASSWORD=" + std::string(kSecond));
  EXPECT_EQ(TemplateContext(tpl), "NETWORK=YES ROOT_PASSWORD=" + std::string(kSecond));
  ExpectNowhere(kSecond, "after the new version");
  ExpectEmptyPlanWith(Vars(kSecond, 2), "after the new version");

  // A change of the template's context alone rewrites CONTEXT and keeps the secret.
  WriteConfig(Config(", SET_HOSTNAME = \"web\""));
  r = Run({"apply", "-auto-approve"}, Vars(kSecond, 2));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(TemplateContext(tpl), "NETWORK=YES SET_HOSTNAME=web ROOT_PASSWORD=" + std::string(kSecond));
  ExpectEmptyPlanWith(Vars(kSecond, 2), "after the context change");

  // A failed create names the machine and its error, never the secret.
  WriteConfig(Config(", SET_HOSTNAME = \"web\"") +
              "resource \"corvane_virtual_machine\" \"fails\" {\n"
              "  name       = \"wo-fails\"\n"
              "  cpu        = 0.5\n"
              "  memory     = 128\n"
              "  context_wo = { ROOT_PASSWORD = var.root_password }\n"
              "}\n");
  ASSERT_TRUE(client_->Call("sim.vm_failure", {int64_t{-1}, "boot", "the guest did not boot"}).ok());
  r = Run({"apply", "-auto-approve"}, Vars(kFirst, 2));
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out + r.err), HasSubstr("the guest did not boot"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kFirst)));
  ExpectNowhere(kFirst, "after the failed create");
  ExpectNowhere(kSecond, "after the failed create");

  r = Run({"destroy", "-auto-approve"}, Vars(kSecond, 2));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_P(WriteOnlyContextHostTest, KeysThatNameOneContextVariableAreRefusedAtPlan) {
  if (tf_->old_host()) GTEST_SKIP() << "the old host refuses context_wo at validation";
  WriteConfig(PasswordVariable() +
              "resource \"corvane_template\" \"both\" {\n"
              "  name       = \"wo-both\"\n"
              "  context    = { network = \"YES\" }\n"
              "  context_wo = { NETWORK = var.root_password }\n"
              "}\n"
              "resource \"corvane_virtual_machine\" \"cases\" {\n"
              "  name       = \"wo-cases\"\n"
              "  cpu        = 0.5\n"
              "  memory     = 128\n"
              "  context_wo = { root_password = var.root_password, ROOT_PASSWORD = \"x\", \"bad-key\" = \"y\" }\n"
              "}\n");
  ProcessResult r = Run({"plan"}, {{"TF_VAR_root_password", kFirst}});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string out = Flatten(r.out + r.err);
  EXPECT_THAT(out, HasSubstr("context_wo: key \"NETWORK\" is also set in context (as \"network\")"));
  EXPECT_THAT(out, HasSubstr("context_wo: keys \"ROOT_PASSWORD\" and \"root_password\" name the same context key "
                             "ROOT_PASSWORD"));
  EXPECT_THAT(out, HasSubstr("context_wo: key \"bad-key\" is not a valid context key"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kFirst)));
  EXPECT_THAT(TraceLog(), Not(HasSubstr(kFirst)));
}

INSTANTIATE_TEST_SUITE_P(Hosts, WriteOnlyContextHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
