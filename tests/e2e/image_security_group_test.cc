// corvane_image and corvane_security_group, with their data sources, under
// both real hosts (each skipped, with the reason, when it is not available)
// against a corvane-sim that each test starts with short life cycles.
// Images: registration and the wait for READY, a clone by name, a lock and a
// type change, an image that goes to ERROR and stays in the state tainted,
// destroy waiting until the images are gone. Security groups: two rules, a
// rule change committed and one not, a change of the description alone,
// import. After every create a second plan is empty. (The examples are
// validated with every other example by examples_test.cc.)
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ImageSecurityGroupHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options options;
    options.args = {"--lifecycle-ms", "100"};
    return options;
  }

  // Runs the host; with `trace`, under TF_LOG=TRACE into trace.log, which
  // must not show the host's complaints about what the provider planned or
  // returned.
  ProcessResult Run(std::vector<std::string> args, bool trace = false) {
    if (trace) std::filesystem::remove(log_);
    ProcessResult r =
        SimHostTest::Run(std::move(args), trace ? Env{{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", log_}} : Env{});
    if (trace) {
      const std::string text = TraceLog();
      EXPECT_THAT(text, Not(HasSubstr("Provider produced inconsistent")));
      EXPECT_THAT(text, Not(HasSubstr("was null, but now")));
    }
    return r;
  }

  // The ID of a resource in the host's state, or -1.
  int64_t StateID(const std::string& address) {
    nlohmann::json v = StateValues(address);
    if (!v.is_object() || !v["id"].is_string()) return -1;
    return std::stoll(v["id"].get<std::string>());
  }

  // "name TYPE STATE lock=L persistent=P" of every image in the simulator,
  // by name (the host creates them in parallel, in any order).
  std::string Images() {
    auto pool = ctl_.Images().Info({-2, -1, -1});
    if (!pool.ok()) return "error:" + pool.error().message();
    std::set<std::string> lines;
    for (const auto& img : pool->Images) {
      lines.insert(img.Name + " " + img.Type + " " + crvapi::dynamic::ValueOr(img.StateString(), "?") +
                   " lock=" + std::to_string(img.LockInfos ? img.LockInfos->Locked : 0) +
                   " persistent=" + std::to_string(img.Persistent.value_or(-1)) + "\n");
    }
    std::string s;
    for (const std::string& line : lines) s += line;
    return s;
  }

  crvapi::Status SimControl(const std::string& method, std::vector<crvapi::Arg> args) {
    auto r = client_->Call(method, std::move(args));
    if (!r.ok()) return r.error();
    return {};
  }

};

// The data sources name their entity through its resource's ID (an empty
// part of it), so that both hosts read them only once the entity exists: the
// old host reads a data source at plan time whenever its arguments are known.

// Two images made in parallel (one registered, one cloned by name from an
// image made outside the configuration) and a data source reading one.
std::string ImagesConfig(const std::string& disk_extra, const std::string& more = "") {
  return "resource \"corvane_image\" \"disk\" {\n"
         "  name         = \"disk\"\n"
         "  datastore_id = 1\n"
         "  path         = \"http://example.invalid/disk.qcow2\"\n"
         "  permissions  = \"640\"\n"
         "  driver       = \"qcow2\"\n"
         "  tags         = { env = \"prod\" }\n" +
         disk_extra +
         "}\n"
         "resource \"corvane_image\" \"copy\" {\n"
         "  name             = \"copy\"\n"
         "  datastore_id     = 1\n"
         "  clone_from_image = \"base\"\n"
         "  persistent       = true\n"
         "}\n"
         "data \"corvane_image\" \"disk\" {\n"
         "  name = \"${corvane_image.disk.name}${substr(corvane_image.disk.id, 0, 0)}\"\n"
         "}\n"
         "output \"disk_path\" { value = data.corvane_image.disk.path }\n" +
         more;
}

TEST_P(ImageSecurityGroupHostTest, ImagesAreWaitedForChangedAndDestroyed) {
  // the source's own keys are not the copy's: it keeps only what it declares
  auto base = ctl_.Images().Create("NAME=\"base\"\nPATH=\"/srv/base.qcow2\"\nDESCRIPTION=\"the base\"\nDRIVER=\"raw\"", 1);
  ASSERT_TRUE(base.ok()) << base.error().message();

  // The description holds the template grammar's own characters: it must
  // read back as written and add no pair of its own.
  const std::string first = "  type = \"OS\"\n  description = \"first \\\"q\\\" \\\\ ]\\nX=\\\"1\"\n";
  WriteConfig(ImagesConfig(first));
  ProcessResult r = Run({"apply", "-auto-approve"}, /*trace=*/true);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Images(), "base 0 READY lock=0 persistent=0\ncopy 0 READY lock=0 persistent=1\n"
                      "disk 0 READY lock=0 persistent=0\n");
  auto copy = ctl_.Image(StateID("corvane_image.copy")).Info(false);
  ASSERT_TRUE(copy.ok()) << copy.error().message();
  EXPECT_EQ(copy->CloningID, -1);  // the copy has finished
  EXPECT_FALSE(copy->Template.GetStr("DESCRIPTION").ok()) << copy->Template.String();
  EXPECT_FALSE(copy->Template.GetStr("DRIVER").ok()) << copy->Template.String();
  auto disk = ctl_.Image(StateID("corvane_image.disk")).Info(false);
  ASSERT_TRUE(disk.ok()) << disk.error().message();
  EXPECT_EQ(*disk->Template.Get("DESCRIPTION"), "first \"q\" \\ ]\nX=\"1");
  EXPECT_EQ(disk->Template.GetPairs("X").size(), 0u);
  EXPECT_EQ(*disk->Template.Get("DRIVER"), "qcow2");
  EXPECT_EQ(*disk->Template.Get("ENV"), "prod");
  nlohmann::json found = StateValues("data.corvane_image.disk");
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(found["type"], "OS");
  EXPECT_EQ(found["permissions"], "640");
  EXPECT_TRUE(found["tags"].is_null());  // the data source names no tag
  ExpectEmptyPlan("after the create");

  // The next image's copy fails: the create fails with the image's ID, and
  // the image stays in the state, tainted.
  ASSERT_TRUE(SimControl("sim.image_failure", {int64_t{-1}, "no space left"}).ok());
  const std::string broken =
      "resource \"corvane_image\" \"broken\" {\n"
      "  name = \"broken\"\n  datastore_id = 1\n  path = \"/srv/broken.img\"\n"
      "}\n";
  WriteConfig(ImagesConfig(first, broken));
  r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0);
  const int64_t broken_id = StateID("corvane_image.broken");
  ASSERT_GE(broken_id, 0) << "the failed image must stay in the state";
  const std::string id = std::to_string(broken_id);
  EXPECT_THAT(Flatten(r.err), HasSubstr("Error waiting for Image (" + id + ") to be in state READY: Image ID " + id +
                                        " entered error state: Error copying image in the datastore: no space left"));
  r = Run({"plan"});
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_image.broken is tainted, so must be replaced"));

  // Drop the broken image; change the type, the lock, the description and a
  // tag of the other in place.
  WriteConfig(ImagesConfig("  type = \"DATABLOCK\"\n  lock = \"MANAGE\"\n  description = \"second\"\n"));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_image.disk will be updated in-place"));
  r = Run({"apply", "-auto-approve"}, /*trace=*/true);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Images(), "base 0 READY lock=0 persistent=0\ncopy 0 READY lock=0 persistent=1\n"
                      "disk 2 READY lock=2 persistent=0\n");
  disk = ctl_.Image(StateID("corvane_image.disk")).Info(false);
  ASSERT_TRUE(disk.ok()) << disk.error().message();
  disk->Template.Del("CORVANE_CREATE_TOKEN");  // the create's proof, which no update touches
  EXPECT_EQ(disk->Template.String(), "DRIVER=\"qcow2\"\nENV=\"prod\"\nDESCRIPTION=\"second\"");
  ExpectEmptyPlan("after the update");

  // A locked image refuses its deletion: unlock it first.
  WriteConfig(ImagesConfig("  type = \"DATABLOCK\"\n  lock = \"UNLOCK\"\n  description = \"second\"\n"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Images(), "base 0 READY lock=0 persistent=0\ncopy 0 READY lock=0 persistent=1\n"
                      "disk 2 READY lock=0 persistent=0\n");
  ExpectEmptyPlan("after the unlock");

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Images(), "base 0 READY lock=0 persistent=0\n");  // destroy waited until they were gone
}

std::string SecurityGroups(const std::string& web_rule, const std::string& web_description,
                           const std::string& quiet_rule) {
  return "resource \"corvane_security_group\" \"web\" {\n"
         "  name        = \"web\"\n"
         "  description = \"" + web_description + "\"\n"
         "  tags        = { team = \"a\" }\n"
         "  rule {\n"
         "    protocol  = \"TCP\"\n"
         "    rule_type = \"INBOUND\"\n"
         "    range     = \"" + web_rule + "\"\n"
         "  }\n"
         "  rule {\n"
         "    protocol  = \"ICMP\"\n"
         "    rule_type = \"OUTBOUND\"\n"
         "  }\n"
         "}\n"
         "resource \"corvane_security_group\" \"quiet\" {\n"
         "  name   = \"quiet\"\n"
         "  commit = false\n"
         "  rule {\n"
         "    protocol  = \"UDP\"\n"
         "    rule_type = \"INBOUND\"\n"
         "    range     = \"" + quiet_rule + "\"\n"
         "  }\n"
         "}\n"
         "data \"corvane_security_group\" \"web\" {\n"
         "  name = \"${corvane_security_group.web.name}${substr(corvane_security_group.web.id, 0, 0)}\"\n"
         "}\n"
         "output \"web_rules\" { value = length(data.corvane_security_group.web.rule) }\n";
}

TEST_P(ImageSecurityGroupHostTest, SecurityGroupRulesAreCommittedAndImported) {
  WriteConfig(SecurityGroups("22,80", "web servers", "53"));
  ProcessResult r = Run({"apply", "-auto-approve"}, /*trace=*/true);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("web_rules = 2"));
  const int64_t web = StateID("corvane_security_group.web");
  const int64_t quiet = StateID("corvane_security_group.quiet");
  auto rec = ctl_.SecurityGroup(web).Info(false);
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  // The rules are a set: the cloud holds them in the set's order. The create
  // token stays where the create put it, once.
  EXPECT_EQ(rec->Template.GetStrs("CORVANE_CREATE_TOKEN").size(), 1u);
  rec->Template.Del("CORVANE_CREATE_TOKEN");
  EXPECT_EQ(rec->Template.String(),
            "RULE=[\n    PROTOCOL=\"ICMP\",\n    RULE_TYPE=\"OUTBOUND\" ]\n"
            "RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"INBOUND\",\n    RANGE=\"22,80\" ]\nDESCRIPTION=\"web servers\"\nTEAM=\"a\"");
  ExpectEmptyPlan("after the create");

  // A machine that uses both groups shows which group's change was committed.
  auto net = ctl_.VirtualNetworks().Create("NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"4\"]", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  auto vm = ctl_.VMs().Create("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"" + std::to_string(*net) +
                                  "\",SECURITY_GROUPS=\"" + std::to_string(web) + "," + std::to_string(quiet) + "\"]",
                              false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  auto outdated = [&](int64_t id) {
    auto g = ctl_.SecurityGroup(id).Info(false);
    return g.ok() ? g->OutdatedVMs.ID.size() : 99u;
  };

  WriteConfig(SecurityGroups("22,443", "web servers", "53,123"));
  r = Run({"apply", "-auto-approve"}, /*trace=*/true);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  rec = ctl_.SecurityGroup(web).Info(false);
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  EXPECT_EQ(*rec->Template.GetRules().at(1).Get("RANGE"), "22,443");
  EXPECT_EQ(rec->Template.GetRules().size(), 2u);
  EXPECT_EQ(outdated(web), 0u) << "the change of web is committed";
  EXPECT_EQ(outdated(quiet), 1u) << "the change of quiet is not";
  ExpectEmptyPlan("after the rule change");

  // A change of the description alone is written, also when it holds the
  // template grammar's own characters.
  WriteConfig(SecurityGroups("22,443", "front \\\"end\\\" \\\\ ]", "53,123"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  rec = ctl_.SecurityGroup(web).Info(false);
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  EXPECT_EQ(*rec->Template.Get("DESCRIPTION"), "front \"end\" \\ ]");
  EXPECT_EQ(rec->Template.GetRules().size(), 2u);
  ExpectEmptyPlan("after the description change");

  // Import reads the whole group: name, rules, description.
  r = Run({"state", "rm", "corvane_security_group.web"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"import", "corvane_security_group.web", std::to_string(web)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  nlohmann::json v = StateValues("corvane_security_group.web");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v["name"], "web");
  ASSERT_EQ(v["rule"].size(), 2u);
  EXPECT_EQ(v["rule"][1]["range"], "22,443");
  EXPECT_EQ(v["rule"][0]["protocol"], "ICMP");
  EXPECT_EQ(v["description"], "front \"end\" \\ ]");
  // Tags are read for configured keys only, and `commit` lives only in the
  // host's state: the first apply after an import records both.
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectEmptyPlan("after the import");

  ASSERT_TRUE(ctl_.VM(*vm).TerminateHard().ok());
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto pool = ctl_.SecurityGroups().Info({-2, -1, -1});
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->SecurityGroups.size(), 1u);  // the seeded default group
}

INSTANTIATE_TEST_SUITE_P(Hosts, ImageSecurityGroupHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
