// corvane_virtual_machine against a scripted cloud: the calls of create,
// read, update and delete, the wait's state table, and the plan-time checks.
// The waits run on a fake clock, so the 10 s first delay costs nothing.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/values.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "plugin/clock.h"
#include "plugin/engine.h"

namespace corvane {
namespace {

using plugin::Value;
using ::testing::HasSubstr;

// One VM record: state, LCM state, inner TEMPLATE and USER_TEMPLATE.
std::string VM(int id, int state, int lcm, const std::string& tpl = "", const std::string& user = "",
               const std::string& name = "web") {
  // The permission bits are fixed: the owner may use and manage, the group may use, others may do
  // nothing. A read turns them into "640" (4+2, then 4, then 0). `tpl` and `user` go in unescaped,
  // so callers pass ready-made XML elements such as <CPU>1</CPU>.
  return "<VM><ID>" + std::to_string(id) + "</ID><UID>0</UID><GID>1</GID><UNAME>admin</UNAME><GNAME>users</GNAME>"
         "<NAME>" + name + "</NAME><PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A>"
         "<GROUP_U>1</GROUP_U><GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U><OTHER_M>0</OTHER_M>"
         "<OTHER_A>0</OTHER_A></PERMISSIONS><STATE>" + std::to_string(state) + "</STATE><LCM_STATE>" +
         std::to_string(lcm) + "</LCM_STATE><TEMPLATE>" + tpl + "</TEMPLATE><USER_TEMPLATE>" + user +
         "</USER_TEMPLATE></VM>";
}

// Folds a status into one string, so that a single comparison covers both the outcome and the
// exact message. The error's path is not shown here; the plan tests check paths through Diags.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

// Gives each test its own clock, scripted cloud and resource definition, so no answer, recorded
// call or elapsed time carries over from one test or table row to the next.
class VirtualMachineTest : public ::testing::Test {
 protected:
  // The clock has to be in place before the test body runs, because the waits inside create and
  // delete take their time from the default clock and not from an argument.
  void SetUp() override { plugin::SetDefaultClockForTesting(&clock_); }
  // The default clock is held as a pointer to a member of this fixture, so it must be taken back
  // before the fixture is destroyed.
  void TearDown() override { plugin::SetDefaultClockForTesting(nullptr); }

  // Reads the controller out of cloud_ at each call, so a test that assigns another FakeCloud
  // halfway gets the new controller from then on.
  plugin::Meta Meta() const { return cloud_.controller; }
  // Builds the accessor from raw attributes, with a timeout of 3 unless the test sets one. An
  // empty id is the state before a create; read, exists, delete and the wait need the machine's ID
  // here.
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = "") {
    if (!raw.count("timeout")) raw["timeout"] = Value::Int(3);
    return plugin::ResourceAccessor::FromRaw(resource_.Schema, raw, std::move(id));
  }
  std::string Calls() const { return cloud_.caller->Calls(); }
  // Names the element type outright, so the map's type does not depend on its entries and can be
  // compared with what the accessor returns.
  static Value Texts(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }

  plugin::FakeClock clock_;
  // Queued answers are used up in the order of the calls, so the order of the Answer lines in a
  // test is part of the script. AnswerAlways serves one method by name and takes nothing from that
  // queue.
  testing::FakeCloud cloud_;
  const plugin::Resource resource_ = resourceCorvaneVirtualMachine();
};

// One row of the wait's table: waitForVmState polls through `answers` with `target` and has to end
// with `want`, written as Show writes it.
struct WaitCase {
  const char* name;
  std::vector<std::string> answers;  // crv.vm.info answers in order; "!msg" answers an error
  const char* target;
  const char* want;
};

// Joins the fixture with the parameter interface, so each row runs as a test of its own with a
// fresh clock and an empty queue.
class WaitTable : public VirtualMachineTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTable, MapsTheMachineStates) {
  for (const std::string& a : GetParam().answers) {
    // The "!" only marks the answer as an error; substr(1) takes it off, and the rest becomes the
    // text of a NO_EXISTS refusal. Any other answer is sent as the body.
    if (a[0] == '!') {
      cloud_.caller->AnswerError(testing::CloudRefusal(crvapi::errors::CrvErrCode::NO_EXISTS, a.substr(1)));
    } else {
      cloud_.caller->AnswerBody(a);
    }
  }
  // The ID matches the records of the table, which all describe machine 5, and it is the number
  // that the failure messages repeat.
  auto d = Accessor({}, "5");
  VmWaitResult r = waitForVmState(d, cloud_.controller, GetParam().target);
  EXPECT_EQ(Show(r.status), GetParam().want);
  // A record comes back exactly when the wait succeeded, so a caller must look at the status
  // before it uses r.vm.
  EXPECT_EQ(r.vm.has_value(), r.status.ok());
}

// States on the way, such as 1/0 and 3/2 for "running" or 3/11 for "done", make the wait poll
// again. LCM states 36, 39 and 40 end it at once with the machine's ERROR text, which is empty if
// there is none. A settled state other than the target also ends it: 3/3 while "hold" is wanted
// gives "unexpected state 'running'". The row names become test names, so they may hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTable,
    ::testing::Values(
        WaitCase{"RunningAfterPendingAndBoot", {VM(5, 1, 0), VM(5, 3, 2), VM(5, 3, 3)}, "running", "ok"},
        WaitCase{"HoldReached", {VM(5, 2, 0)}, "hold", "ok"},
        WaitCase{"DoneReached", {VM(5, 3, 11), VM(5, 6, 0)}, "done", "ok"},
        WaitCase{"BootFailureCarriesTheMachinesError",
                 {VM(5, 3, 2), VM(5, 3, 36, "", "<ERROR>Error deploying virtual machine: no disk</ERROR>")},
                 "running",
                 "error:VM ID 5 entered fail state, error message: Error deploying virtual machine: no disk"},
        WaitCase{"PrologFailureWithoutAnErrorPair", {VM(5, 3, 39)}, "running",
                 "error:VM ID 5 entered fail state, error message: "},
        WaitCase{"EpilogFailureWhileTerminating", {VM(5, 3, 40)}, "done",
                 "error:VM ID 5 entered fail state, error message: "},
        WaitCase{"RunningInsteadOfHold", {VM(5, 3, 3)}, "hold",
                 "error:unexpected state 'running', wanted target 'hold'. last error: <nil>"},
        WaitCase{"AMachineTheCloudNoLongerKnows", {"![crv.vm.info] Error getting virtual machine [5]."}, "running",
                 "error:unexpected state 'notfound', wanted target 'running'. last error: <nil>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualMachineTest, CreateFromATemplateKeepsItsContextAndDeclaresTheRest) {
  // The name lookup before the instantiation is answered by method name, so the queue below holds
  // only the template, the two IDs and the two machine records.
  cloud_.caller->AnswerAlways("crv.vmpool.info", "<VM_POOL/>");
  // The template has one context key that the configuration leaves alone (KEEP) and one that it
  // overrides (NETWORK), so the merge can be seen in the instantiate text.
  cloud_.caller->AnswerBody("<VMTEMPLATE><ID>12</ID><NAME>base</NAME><TEMPLATE><CPU>1</CPU>"
                            "<CONTEXT><KEEP>yes</KEEP><NETWORK>NO</NETWORK></CONTEXT></TEMPLATE></VMTEMPLATE>");
  cloud_.caller->AnswerInt(5);                 // instantiate
  cloud_.caller->AnswerBody(VM(5, 3, 3));      // the wait
  cloud_.caller->AnswerInt(5);                 // chmod
  cloud_.caller->AnswerBody(VM(5, 3, 3, "<CPU>1</CPU><MEMORY>256</MEMORY><CONTEXT><KEEP>yes</KEEP><NETWORK>YES</NETWORK></CONTEXT>"));
  // The context key is in lower case on purpose: it has to meet the template's NETWORK on the way
  // out and come back as "network" in the state.
  auto d = Accessor({{"template_id", Value::Int(12)},
                     {"name", Value::String("web")},
                     {"permissions", Value::String("640")},
                     {"context", Texts({{"network", Value::String("YES")}})}});
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineCreate(d, Meta())), "ok");
  // KEEP="yes" comes from the template and NETWORK="YES" from the configuration in place of NO.
  // The whole CONTEXT is sent, so a key left out of it would not be kept. Permissions "640" become
  // the bits 1,1,0, 1,0,0, 0,0,0 after the ID, and chmod follows the wait.
  EXPECT_EQ(Calls(),
            "crv.template.info(12, true, false)\n"
            "crv.vmpool.info(-3, -1, -1, -1)\ncrv.template.instantiate(12, \"web\", false, \"NAME=\"web\"\n"
            "CONTEXT=[\n    KEEP=\"yes\",\n    NETWORK=\"YES\" ]\nCORVANE_CREATE_TOKEN=\"T\"\", false)\n"
            "crv.vm.info(5, false)\n"
            "crv.vm.chmod(5, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n"
            "crv.vm.info(5, false)\n");
  EXPECT_EQ(d.Id(), "5");
  // No memory was configured; 256 comes from the record of the closing read.
  EXPECT_EQ(d.GetInt("memory"), 256);
  // KEEP is on the machine but was never declared, so it stays out of the state, where it would
  // show up as a difference in the next plan.
  EXPECT_EQ(DefaultForm(d.Get("context")), "map[network:YES]");
  // the wait's first poll came at once and found the machine running
  EXPECT_EQ(clock_.Elapsed(), plugin::Duration::zero());
}

TEST_F(VirtualMachineTest, TemplateZeroIsInstantiated) {
  cloud_.caller->AnswerAlways("crv.vmpool.info", "<VM_POOL/>");
  // ID 0 is a valid template, so "is template_id set" must not be decided by comparing it with
  // zero. If it were, this create would stop with the error about the mandatory cpu.
  cloud_.caller->AnswerBody("<VMTEMPLATE><ID>0</ID><NAME>first</NAME><TEMPLATE><CPU>1</CPU></TEMPLATE></VMTEMPLATE>");
  cloud_.caller->AnswerInt(5);             // instantiate
  cloud_.caller->AnswerBody(VM(5, 3, 3));  // the wait
  cloud_.caller->AnswerBody(VM(5, 3, 3));  // the read
  // Without permissions there is no chmod, which is why the script goes straight from the wait to
  // the read.
  auto d = Accessor({{"template_id", Value::Int(0)}, {"name", Value::String("web")}});
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineCreate(d, Meta())), "ok");
  EXPECT_THAT(Calls(), ::testing::StartsWith("crv.template.info(0, true, false)\ncrv.vmpool.info(-3, -1, -1, -1)\n"
                                             "crv.template.instantiate(0, "));
  EXPECT_EQ(d.Id(), "5");
}

TEST_F(VirtualMachineTest, CreateWithoutTemplateNeedsTheSizesBeforeAnyCall) {
  // Each accessor lacks one of the two sizes, so each message is seen on its own.
  auto no_cpu = Accessor({{"memory", Value::Int(64)}});
  EXPECT_EQ(Show(resourceCorvaneVirtualMachineCreate(no_cpu, Meta())), "error:cpu is mandatory as template_id is not used");
  auto no_memory = Accessor({{"cpu", Value::Float(1)}});
  EXPECT_EQ(Show(resourceCorvaneVirtualMachineCreate(no_memory, Meta())),
            "error:memory is mandatory as template_id is not used");
  // The check comes before even the name lookup, so a refused create leaves nothing behind in the
  // cloud.
  EXPECT_EQ(Calls(), "");
}

TEST_F(VirtualMachineTest, AFailedWaitKeepsTheIdAndNamesTheTarget) {
  cloud_.caller->AnswerAlways("crv.vmpool.info", "<VM_POOL/>");
  // The allocation succeeds and gives ID 7; only the wait after it fails.
  cloud_.caller->AnswerInt(7);
  cloud_.caller->AnswerBody(VM(7, 3, 3));  // running, but the machine was wanted on hold
  // `pending` has two effects to be checked below: the wait's target becomes "hold", and the last
  // argument of crv.vm.allocate is true.
  auto d = Accessor({{"cpu", Value::Float(1)}, {"memory", Value::Int(64)}, {"pending", Value::Bool(true)},
                     {"context", Texts({{"network", Value::String("YES")}})}});
  // The create puts the ID and the target in front of the wait's own message and leaves that
  // message whole.
  EXPECT_EQ(Show(resourceCorvaneVirtualMachineCreate(d, Meta())),
            "error:Error waiting for virtual machine (7) to be in state hold: unexpected state 'running', wanted "
            "target 'hold'. last error: <nil>");
  // The machine exists although the create failed. Without the ID in the state nothing would track
  // it, and a later delete could not find it.
  EXPECT_EQ(d.Id(), "7");
  // With no name configured, NAME is sent empty. The cpu is written with six decimals, so 1
  // becomes "1.000000", while memory stays a whole number.
  EXPECT_THAT(Calls(), HasSubstr("crv.vm.allocate(\"NAME=\"\"\nCONTEXT=[\n    NETWORK=\"YES\" ]\n"
                                 "CPU=\"1.000000\"\nMEMORY=\"64\"\nCORVANE_CREATE_TOKEN=\"T\"\", true)\n"));
}

TEST_F(VirtualMachineTest, ReadWritesSizesContextAndOnlyTheDeclaredTags) {
  // The record has one context key (TOKEN) and one user key (OTHER) that the configuration does
  // not declare; neither may reach the state.
  cloud_.caller->AnswerBody(VM(5, 3, 3, "<CPU>0.5</CPU><VCPU>2</VCPU><MEMORY>512</MEMORY>"
                                        "<CONTEXT><NETWORK>YES</NETWORK><TOKEN>YES</TOKEN></CONTEXT>",
                               "<ENV>prod</ENV><OTHER>x</OTHER>"));
  // The "?" values differ from the record, so a read that left the state untouched would fail the
  // comparisons below.
  auto d = Accessor({{"tags", Texts({{"env", Value::String("?")}, {"team", Value::String("?")}})},
                     {"context", Texts({{"network", Value::String("?")}})}},
                    "5");
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineRead(d, Meta())), "ok");
  // `env` is matched with ENV and keeps its declared spelling. `team` is declared but not on the
  // machine, so it drops out and the next plan can add it again.
  EXPECT_EQ(DefaultForm(d.Get("tags")), "map[env:prod]");
  EXPECT_EQ(DefaultForm(d.Get("context")), "map[network:YES]");
  EXPECT_EQ(d.GetFloat("cpu"), 0.5);
  EXPECT_EQ(d.GetInt("vcpu"), 2);
  // Worked out from the record's bits: owner 4+2, group 4, others 0.
  EXPECT_EQ(d.GetString("permissions"), "640");
  EXPECT_EQ(d.GetInt("lcmstate"), 3);
}

TEST_F(VirtualMachineTest, AnImportReadsTheWholeContextAndTheDefaults) {
  cloud_.caller->AnswerBody(VM(5, 3, 3, "<CONTEXT><NETWORK>YES</NETWORK><TOKEN>YES</TOKEN></CONTEXT>"));
  // Accessor would put a timeout in, which would hide whether the default is filled in by the code
  // under test.
  auto d = plugin::ResourceAccessor::FromRaw(resource_.Schema, {}, "5");  // only the ID, as an import gives it
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineRead(d, Meta())), "ok");
  // With no context in the state there is nothing to filter by, so the whole context is taken,
  // under the cloud's own upper-case names.
  EXPECT_EQ(DefaultForm(d.Get("context")), "map[NETWORK:YES TOKEN:YES]");
  EXPECT_EQ(d.GetInt("timeout"), 3);
}

TEST_F(VirtualMachineTest, ADoneOrVanishedMachineDoesNotExist) {
  // The cloud still answers with a record for a machine in state 6 (done), yet for the resource
  // such a machine is gone.
  cloud_.caller->AnswerBody(VM(5, 6, 0));
  auto done = Accessor({}, "5");
  auto r = resourceCorvaneVirtualMachineExists(done, Meta());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);

  // A NO_EXISTS refusal is an answer and not a failure: the result is ok and false, and the ID is
  // cleared.
  cloud_.caller->AnswerError(testing::CloudRefusal(crvapi::errors::CrvErrCode::NO_EXISTS, "Error getting virtual machine [6]."));
  auto gone = Accessor({}, "6");
  r = resourceCorvaneVirtualMachineExists(gone, Meta());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(gone.Id(), "");
}

TEST_F(VirtualMachineTest, DeleteTerminatesASecondTimeAfterAnEpilogFailure) {
  // The five answers trace the path: the wait fails on LCM state 40, a second read confirms that
  // state, and the terminate is sent once more. The delete then ends well without waiting again.
  cloud_.caller->AnswerBody(VM(5, 3, 3));   // read
  cloud_.caller->AnswerInt(5);              // terminate-hard
  cloud_.caller->AnswerBody(VM(5, 3, 40));  // the wait: EPILOG_FAILURE
  cloud_.caller->AnswerBody(VM(5, 3, 40));  // read again
  cloud_.caller->AnswerInt(5);              // terminate-hard again
  auto d = Accessor({}, "5");
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineDelete(d, Meta())), "ok");
  EXPECT_EQ(Calls(),
            "crv.vm.info(5, false)\n"
            "crv.vm.action(\"terminate-hard\", 5)\n"
            "crv.vm.info(5, false)\n"
            "crv.vm.info(5, false)\n"
            "crv.vm.action(\"terminate-hard\", 5)\n");
}

TEST_F(VirtualMachineTest, DeleteReportsTheWaitAndTheStatesOrTheFailedRead) {
  // Here the machine fails with LCM state 36, which earns no second terminate: the wait's error is
  // returned together with the states found by the read after it.
  cloud_.caller->AnswerBody(VM(5, 3, 3));
  cloud_.caller->AnswerInt(5);
  cloud_.caller->AnswerBody(VM(5, 3, 36));  // BOOT_FAILURE while waiting for DONE
  cloud_.caller->AnswerBody(VM(5, 3, 36));
  auto d = Accessor({}, "5");
  // The two spaces after "message:" are right: the record has no ERROR pair, so the machine's own
  // message is empty.
  EXPECT_EQ(Show(resourceCorvaneVirtualMachineDelete(d, Meta())),
            "error:Error waiting for virtual machine (5) to be in state DONE: VM ID 5 entered fail state, error "
            "message:  (state: ACTIVE, lcmState: BOOT_FAILURE)");

  // A new cloud starts the second half with an empty queue. Meta() is called again afterwards, so
  // it hands out this cloud's controller.
  testing::FakeCloud other;
  cloud_ = other;
  cloud_.caller->AnswerBody(VM(5, 3, 3));
  cloud_.caller->AnswerInt(5);
  cloud_.caller->AnswerBody(VM(5, 3, 36));
  // The read after the failed wait fails as well. The wait's error must still come first, with the
  // read's failure in place of the states.
  cloud_.caller->AnswerError(crvapi::Error::Plain("connection refused"));
  auto e = Accessor({}, "5");
  EXPECT_EQ(Show(resourceCorvaneVirtualMachineDelete(e, Meta())),
            "error:Error waiting for virtual machine (5) to be in state DONE: VM ID 5 entered fail state, error "
            "message:  (reading the machine afterwards failed: connection refused)");
}

TEST_F(VirtualMachineTest, DeleteOfAMachineAlreadyDoneMakesNoCall) {
  cloud_.caller->AnswerBody(VM(5, 6, 0));
  auto d = Accessor({}, "5");
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineDelete(d, Meta())), "ok");
  // The read is needed to learn that the machine is done; neither a terminate nor a wait follows
  // it.
  EXPECT_EQ(Calls(), "crv.vm.info(5, false)\n");
}

TEST_F(VirtualMachineTest, UpdateRenamesAndRemovesATagTakenOutOfTheConfiguration) {
  const plugin::Type t = plugin::ImpliedType(resource_.Schema, true);
  // Between the two states the name changes, `env` goes away and `team` goes from "a" to "b".
  Value old_state = Value::Object({{"id", Value::String("5")}, {"name", Value::String("web")}, {"timeout", Value::Int(3)},
                                   {"tags", Texts({{"env", Value::String("prod")}, {"team", Value::String("a")}})}},
                                  t);
  Value new_state = Value::Object({{"id", Value::String("5")}, {"name", Value::String("web2")}, {"timeout", Value::Int(3)},
                                   {"tags", Texts({{"team", Value::String("b")}})}},
                                  t);
  // An update needs both sides, so the accessor is built from the old and the new state and not
  // through FromRaw.
  plugin::ResourceAccessor d(resource_.Schema, old_state, new_state);
  // KEEP is on the machine but in neither state: the update must carry it over.
  cloud_.caller->AnswerBody(VM(5, 3, 3, "", "<ENV>prod</ENV><TEAM>a</TEAM><KEEP>1</KEEP>"));
  cloud_.caller->AnswerInt(5);
  // This record, read after the rename, has an empty user template. The update text below still
  // holds KEEP, so it is built from the first read.
  cloud_.caller->AnswerBody(VM(5, 3, 3, "", "", "web2"));
  cloud_.caller->AnswerInt(5);                                               // update
  cloud_.caller->AnswerBody(VM(5, 3, 3, "", "<TEAM>b</TEAM><KEEP>1</KEEP>", "web2"));  // the read that ends it
  ASSERT_EQ(Show(resourceCorvaneVirtualMachineUpdate(d, Meta())), "ok");
  // The text sent is the whole user template that is to remain: KEEP as found, TEAM with its new
  // value, and ENV removed by being left out.
  EXPECT_EQ(Calls(),
            "crv.vm.info(5, false)\n"
            "crv.vm.rename(5, \"web2\")\n"
            "crv.vm.info(5, false)\n"
            "crv.vm.update(5, \"KEEP=\"1\"\nTEAM=\"b\"\", 0)\n"
            "crv.vm.info(5, false)\n");
  EXPECT_EQ(d.Get("tags"), Texts({{"team", Value::String("b")}}));
}

// ---- plan-time checks -------------------------------------------------------------

class PlanTest : public ::testing::Test {
 protected:
  // An empty `prior` is planned as a create, from a null state. The configuration also serves as
  // the proposed state, and the Meta has no controller, so these checks work without a cloud.
  plugin::engine::PlanResult Plan(const std::map<std::string, Value>& prior, const std::map<std::string, Value>& config) {
    const plugin::Type t = plugin::ImpliedType(resource_.Schema, true);
    Value c = Value::Object(config, t);
    Value p = prior.empty() ? Value::Null(t) : Value::Object(prior, t);
    return plugin::engine::PlanResourceChange(resource_, p, c, c, "", plugin::Meta());
  }
  const plugin::Resource resource_ = resourceCorvaneVirtualMachine();
};

// Writes one line per diagnostic, path first, so a comparison also catches an error reported at
// the wrong attribute or an extra one.
std::string Diags(const plugin::engine::PlanResult& p) {
  std::string s;
  for (const auto& d : p.diagnostics) s += plugin::PathString(d.path) + ": " + d.summary + "\n";
  return s;
}

TEST_F(PlanTest, SizesAreRequiredWithoutATemplateUnlessTheyAreKnownOnlyLater) {
  // Both sizes are reported in one plan, so the user need not fix them one at a time.
  EXPECT_EQ(Diags(Plan({}, {{"name", Value::String("a")}})),
            "cpu: cpu is mandatory as template_id is not used\nmemory: memory is mandatory as template_id is not used\n");
  EXPECT_EQ(Diags(Plan({}, {{"cpu", Value::Float(1)}})), "memory: memory is mandatory as template_id is not used\n");
  // template 0 is a template like any other
  EXPECT_EQ(Diags(Plan({}, {{"template_id", Value::Int(0)}})), "");
  // An unknown value is not a missing one: memory may still get a number at apply time, so the
  // plan must not refuse it. The same holds for an unknown template_id in the next check.
  EXPECT_EQ(Diags(Plan({}, {{"cpu", Value::Float(1)}, {"memory", Value::Unknown(plugin::Type::Number())}})), "");
  EXPECT_EQ(Diags(Plan({}, {{"template_id", Value::Unknown(plugin::Type::Number())}})), "");
  EXPECT_EQ(Diags(Plan({}, {{"template_id", Value::Int(3)}})), "");
}

// A space follows each path, the last one too, so the expected strings read "memory " and not
// "memory".
std::string Replaced(const plugin::engine::PlanResult& p) {
  std::string replace;
  for (const auto& path : p.requires_replace) replace += plugin::PathString(path) + " ";
  return replace;
}

TEST_F(PlanTest, SizesChangeInPlaceAndOnlyWhatNoCallChangesReplaces) {
  const std::map<std::string, Value> prior = {{"id", Value::String("5")}, {"cpu", Value::Float(1)},
                                              {"memory", Value::Int(64)}, {"timeout", Value::Int(3)},
                                              {"template_id", Value::Int(3)}, {"lcmstate", Value::Int(3)}};
  // The cpu goes from 1 to 2, the memory from 64 to 128 and the timeout from 3 to 9, all with the
  // same template: no path may force a replacement.
  plugin::engine::PlanResult p = Plan(prior, {{"cpu", Value::Float(2)}, {"memory", Value::Int(128)},
                                              {"template_id", Value::Int(3)}, {"timeout", Value::Int(9)}});
  EXPECT_EQ(Diags(p), "");
  EXPECT_EQ(Replaced(p), "");
  EXPECT_EQ(p.planned_state.Attr("memory")->AsInt(), 128);
  // Only the template differs, 3 against 4, and it is the one path reported.
  p = Plan(prior, {{"cpu", Value::Float(1)}, {"memory", Value::Int(64)}, {"template_id", Value::Int(4)}});
  EXPECT_EQ(Diags(p), "");
  EXPECT_EQ(Replaced(p), "template_id ");
  // A replacement without a template needs the sizes, as a create does.
  p = Plan(prior, {{"cpu", Value::Float(2)}});
  // The stored memory of 64 does not count, because the replacement is a new machine and only the
  // configuration describes it.
  EXPECT_EQ(Diags(p), "memory: memory is mandatory as template_id is not used\n");
}

TEST_F(PlanTest, AMachineInBootFailureIsReplacedWithTheNewValues) {
  const std::map<std::string, Value> prior = {{"id", Value::String("5")}, {"cpu", Value::Float(1)},
                                              {"memory", Value::Int(64)}, {"timeout", Value::Int(3)},
                                              {"lcmstate", Value::Int(36)}};
  // On a running machine the memory change would be made in place. Here the stored LCM state 36
  // forces the replacement, so the path reported is lcmstate and not memory.
  plugin::engine::PlanResult p = Plan(prior, {{"cpu", Value::Float(1)}, {"memory", Value::Int(128)}, {"timeout", Value::Int(3)}});
  EXPECT_EQ(Diags(p), "");
  EXPECT_EQ(Replaced(p), "lcmstate ");
}

// A machine on hold cannot be resized or reconfigured (the cloud refuses
// those calls until it runs or is powered off): such a change replaces it,
// anything else still changes in place, and so does a running machine. A
// machine on hold that `pending` releases changes in place once it runs; one
// that has started cannot be held again, so `pending` set to true replaces it.
TEST_F(PlanTest, AMachineOnHoldIsReplacedWhereNoCallCanChangeIt) {
  // Builds both stored states and configurations. A negative `state` leaves out id, state and
  // lcmstate, which a configuration cannot set. An empty `pending` leaves the attribute out, which
  // is not the same as false.
  auto machine = [](int64_t state, int64_t memory, const char* role, std::optional<bool> pending) {
    std::map<std::string, Value> m = {{"cpu", Value::Float(1)}, {"memory", Value::Int(memory)},
                                      {"timeout", Value::Int(3)}, {"name", Value::String("m")},
                                      {"context", Value::Map(plugin::Type::String(), {{"ROLE", Value::String(role)}})}};
    if (pending) m["pending"] = Value::Bool(*pending);
    if (state >= 0) {
      m["id"] = Value::String("5");
      m["state"] = Value::Int(state);
      m["lcmstate"] = Value::Int(state == 3 ? 3 : 0);
    }
    return m;
  };
  auto config = [&](int64_t memory, const char* role, const char* name, std::optional<bool> pending = std::nullopt) {
    auto m = machine(-1, memory, role, pending);
    m["name"] = Value::String(name);
    return m;
  };
  // The stored machine has memory 64, role "web" and name "m", so each row changes only what its
  // label says. State 2 is on hold, 3 running, 8 powered off and 1 waiting for a host. A machine
  // in state 1 has not started, so it can still be held in place, while 3 and 8 need a
  // replacement.
  const struct {
    const char* what;
    int64_t state;
    std::optional<bool> pending;  // as stored
    std::map<std::string, Value> config;
    const char* replaced;
    bool state_known;  // the plan keeps the stored `state`
  } cases[] = {
      {"on hold, memory", 2, std::nullopt, config(128, "web", "m"), "memory ", true},
      {"on hold, context", 2, std::nullopt, config(64, "db", "m"), "context ", true},
      {"on hold, a rename", 2, std::nullopt, config(64, "web", "n"), "", true},
      {"running, memory and context", 3, std::nullopt, config(128, "db", "m"), "", true},
      {"on hold, kept on hold, memory", 2, true, config(128, "web", "m", true), "memory ", true},
      {"on hold, released", 2, true, config(64, "web", "m", false), "", false},
      {"on hold, released, memory and context", 2, true, config(128, "db", "m", false), "", false},
      {"running, held", 3, false, config(64, "web", "m", true), "pending ", true},
      {"powered off, held", 8, false, config(64, "web", "m", true), "pending ", true},
      {"waiting for a host, held", 1, false, config(64, "web", "m", true), "", false},
      {"released outside, pending taken back", 3, true, config(64, "web", "m", false), "", true},
  };
  for (const auto& c : cases) {
    plugin::engine::PlanResult p = Plan(machine(c.state, 64, "web", c.pending), c.config);
    EXPECT_EQ(Diags(p), "") << c.what;
    EXPECT_EQ(Replaced(p), c.replaced) << c.what;
    const Value* state = p.planned_state.Attr("state");
    ASSERT_NE(state, nullptr) << c.what;
    // The flag matters only for changes in place: releasing or holding a machine moves its state,
    // so the plan must leave it unknown, while other changes keep the stored number. The flag of a
    // row that replaces is not looked at.
    if (std::string(c.replaced).empty()) {
      EXPECT_EQ(state->IsKnown(), c.state_known) << c.what;
    }
  }
}

}  // namespace
}  // namespace corvane
