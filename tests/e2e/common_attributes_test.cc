// The attributes the six resources with an owner share, one table over them,
// under both real hosts (each skipped, with the reason, when it is not
// available) against a corvane-sim:
//   - drift made through the API (every tag removed, one tag changed, the
//     group and the permissions changed) shows in the plan and the apply
//     repairs it;
//   - a group change plans gid and gname unknown, and a resource that uses
//     gname gets the new name in the same apply;
//   - an import with a configuration that does not name `group` plans no
//     change, and the apply moves nothing;
//   - an import takes no pair of the template for a tag: the tags the
//     configuration declares are written again (the same values), and the
//     pairs it does not name stay the cloud's, through the apply.
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using crvapi::schemas::shared::Permissions;

// What the cloud holds of one entity's common attributes.
struct Held {
  std::string gname;
  std::string permissions;  // "640"
  crvapi::dynamic::Template tags_template;
};

std::string Unix(const Permissions& p) {
  const int owner = p.OwnerU * 4 + p.OwnerM * 2 + p.OwnerA;
  const int group = p.GroupU * 4 + p.GroupM * 2 + p.GroupA;
  const int other = p.OtherU * 4 + p.OtherM * 2 + p.OtherA;
  return std::to_string(owner) + std::to_string(group) + std::to_string(other);
}

Permissions Flags(const std::string& text) {
  Permissions p;
  auto digit = [&](size_t i) { return text[i] - '0'; };
  p.OwnerU = digit(0) >> 2 & 1, p.OwnerM = digit(0) >> 1 & 1, p.OwnerA = digit(0) & 1;
  p.GroupU = digit(1) >> 2 & 1, p.GroupM = digit(1) >> 1 & 1, p.GroupA = digit(1) & 1;
  p.OtherU = digit(2) >> 2 & 1, p.OtherM = digit(2) >> 1 & 1, p.OtherA = digit(2) & 1;
  return p;
}

template <class Record>
Held HeldOf(const Record& r, const crvapi::dynamic::Template& tags) {
  return Held{r.GName, r.Permissions ? Unix(*r.Permissions) : "", tags};
}

// One resource type: its configuration's own arguments and its calls.
struct Kind {
  const char* type = "";
  const char* body = "";  // the arguments but name, tags, permissions and group
  std::function<Held(const crvapi::Controller&, int64_t)> info;
  std::function<crvapi::Status(const crvapi::Controller&, int64_t, const std::string&)> replace_tags_template;
  std::function<crvapi::Status(const crvapi::Controller&, int64_t, int64_t)> chgrp;
  std::function<crvapi::Status(const crvapi::Controller&, int64_t, const Permissions&)> chmod;
};

template <auto Entity, class... InfoArgs>
Kind Of(const char* type, const char* body, InfoArgs... info_args) {
  Kind k;
  k.type = type;
  k.body = body;
  k.info = [=](const crvapi::Controller& c, int64_t id) {
    auto r = (c.*Entity)(id).Info(info_args...);
    EXPECT_TRUE(r.ok()) << type << ": " << r.error().message();
    return r.ok() ? HeldOf(*r, r->Template) : Held{};
  };
  k.replace_tags_template = [](const crvapi::Controller& c, int64_t id, const std::string& text) {
    return (c.*Entity)(id).Update(text, crvapi::UpdateType::Replace);
  };
  k.chgrp = [](const crvapi::Controller& c, int64_t id, int64_t gid) { return (c.*Entity)(id).Chown(-1, gid); };
  k.chmod = [](const crvapi::Controller& c, int64_t id, const Permissions& p) { return (c.*Entity)(id).Chmod(p); };
  return k;
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> v;
    v.push_back(Of<&crvapi::Controller::Image>("corvane_image", "  datastore_id = 1\n  path = \"/srv/x.img\"\n  type = \"OS\"\n", false));
    v.push_back(
        Of<&crvapi::Controller::Template>("corvane_template", "  cpu = 0.5\n  memory = 64\n", false, false));
    v.push_back(Of<&crvapi::Controller::VMGroup>("corvane_virtual_machine_group",
                                                 "  role {\n    name = \"web\"\n  }\n", false));
    v.push_back(Of<&crvapi::Controller::SecurityGroup>(
        "corvane_security_group", "  rule {\n    protocol = \"ALL\"\n    rule_type = \"OUTBOUND\"\n  }\n", false));
    v.push_back(Of<&crvapi::Controller::VirtualNetwork>(
        "corvane_virtual_network",
        "  type = \"bridge\"\n  bridge = \"br9\"\n  ar {\n    ar_type = \"IP4\"\n    ip4 = \"10.9.0.10\"\n"
        "    size = 4\n  }\n",
        false));
    // A machine keeps its tags in its user template.
    Kind vm = Of<&crvapi::Controller::VM>("corvane_virtual_machine", "  cpu = 0.5\n  memory = 64\n", false);
    vm.info = [](const crvapi::Controller& c, int64_t id) {
      auto r = c.VM(id).Info(false);
      EXPECT_TRUE(r.ok()) << r.error().message();
      return r.ok() ? HeldOf(*r, r->UserTemplate) : Held{};
    };
    v.push_back(vm);
    return v;
  }();
  return kinds;
}

class CommonAttributesHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options options;
    options.args = {"--lifecycle-ms", "0", "--extra-group", "web-team"};
    return options;
  }

  // Applies the resource of kind `k` in group web-team with kTags, and returns
  // its ID ("" after a failure, which the caller's HasFatalFailure shows).
  std::string Made(const Kind& k) {
    WriteConfig(Config(k, "web-team", kTags));
    ApplyThenEmptyPlan("create");
    if (HasFatalFailure()) return "";
    return StateID(std::string(k.type) + ".it");
  }

  // Takes the resource out of the state and imports it by `id` under `config`.
  void Reimport(const Kind& k, const std::string& id, const std::string& config) {
    const std::string address = std::string(k.type) + ".it";
    ASSERT_EQ(Run({"state", "rm", address}).exit_code, 0);
    WriteConfig(config);
    ProcessResult r = Run({"import", address, id});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // The resource under test and, with `dependent`, a security group whose
  // description is the resource's gname.
  static std::string Config(const Kind& k, const std::string& group, const std::string& tags) {
    // No tags: the attribute is left out (an empty map is a value of its own, which a
    // state without tags, such as an import's, does not hold).
    std::string c = std::string("resource \"") + k.type + "\" \"it\" {\n  name = \"it\"\n" + k.body +
                    "  permissions = \"640\"\n" + (tags.empty() ? "" : "  tags = {\n" + tags + "  }\n");
    if (!group.empty()) c += "  group = \"" + group + "\"\n";
    c += "}\n";
    c += std::string("resource \"corvane_security_group\" \"dep\" {\n  name = \"dep\"\n") +
         "  description = " + k.type + ".it.gname\n"
         "  rule {\n    protocol = \"ALL\"\n    rule_type = \"OUTBOUND\"\n  }\n}\n";
    return c;
  }
  static constexpr const char* kTags = "    env = \"prod\"\n    team = \"a\"\n";

  int64_t GroupID(const std::string& name) {
    auto id = ctl_.Groups().ByName(name);
    EXPECT_TRUE(id.ok()) << name;
    return id.ok() ? id.value() : -1;
  }
  std::string Description(int64_t sg) {
    auto r = ctl_.SecurityGroup(sg).Info(false);
    if (!r.ok()) return "<" + r.error().message() + ">";
    auto pairs = r->Template.GetPairs("DESCRIPTION");
    return pairs.empty() ? std::string() : pairs.back()->Value.str();
  }
  static std::string Tag(const Held& h, const char* key) {
    auto pairs = h.tags_template.GetPairs(key);
    return pairs.empty() ? std::string("<none>") : pairs.back()->Value.str();
  }
  // The template without the tags, as the cloud would keep it after they
  // were removed outside the host.
  static std::string WithoutTags(const Held& h) {
    crvapi::dynamic::Template t = h.tags_template;
    t.Del("ENV");
    t.Del("TEAM");
    return t.String();
  }
};

TEST_P(CommonAttributesHostTest, DriftShowsAndIsRepairedAndAGroupChangeReachesItsUsersInOneApply) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.type);
    const std::string made = Made(k);
    if (HasFatalFailure()) return;
    const int64_t id = std::stoll(made);
    const int64_t dep = std::stoll(StateID("corvane_security_group.dep"));
    Held h = k.info(ctl_, id);
    EXPECT_EQ(h.gname, "web-team");
    EXPECT_EQ(h.permissions, "640");
    EXPECT_EQ(Description(dep), "web-team");

    // Every tag removed, the group and the permissions changed, all outside the host.
    ASSERT_TRUE(k.replace_tags_template(ctl_, id, WithoutTags(h)).ok());
    ASSERT_TRUE(k.chgrp(ctl_, id, GroupID("corvaneadmin")).ok());
    ASSERT_TRUE(k.chmod(ctl_, id, Flags("600")).ok());
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"corvaneadmin\" -> \"web-team\""));
    EXPECT_THAT(r.out, HasSubstr("\"600\" -> \"640\""));
    EXPECT_THAT(r.out, HasSubstr("\"prod\""));
    ApplyThenEmptyPlan("repair");
    h = k.info(ctl_, id);
    EXPECT_EQ(h.gname, "web-team");
    EXPECT_EQ(h.permissions, "640");
    EXPECT_EQ(Tag(h, "ENV"), "prod");
    EXPECT_EQ(Tag(h, "TEAM"), "a");

    // One tag changed.
    ASSERT_TRUE(k.replace_tags_template(ctl_, id, WithoutTags(h) + "\nENV=\"dev\"\nTEAM=\"a\"").ok());
    r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"dev\" -> \"prod\""));
    ApplyThenEmptyPlan("one tag");
    EXPECT_EQ(Tag(k.info(ctl_, id), "ENV"), "prod");

    // A group change: gid and gname are planned unknown, and the security
    // group that uses gname gets the new name in the same apply.
    WriteConfig(Config(k, "corvaneadmin", kTags));
    r = Run({"plan"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("gname"));
    EXPECT_THAT(r.out, HasSubstr("(known after apply)"));
    ApplyThenEmptyPlan("group change");
    EXPECT_EQ(k.info(ctl_, id).gname, "corvaneadmin");
    EXPECT_EQ(Description(dep), "corvaneadmin");

    ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
  }
}

TEST_P(CommonAttributesHostTest, AnImportWithoutGroupPlansNoChangeAndMovesNothing) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.type);
    const std::string address = std::string(k.type) + ".it";
    const std::string id = Made(k);
    if (HasFatalFailure()) return;
    // The configuration does not name the group: it is not managed.
    Reimport(k, id, Config(k, "", ""));
    if (HasFatalFailure()) return;
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << "the plan after import must be empty:\n" << r.out << r.err;
    ApplyThenEmptyPlan("apply after import");
    EXPECT_EQ(k.info(ctl_, std::stoll(id)).gname, "web-team");
    EXPECT_EQ(StateValues(address).value("group", ""), "web-team");
    ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
  }
}

TEST_P(CommonAttributesHostTest, AnImportTakesNoPairForATagAndLeavesWhatItDoesNotNameAlone) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.type);
    const std::string address = std::string(k.type) + ".it";
    const std::string id = Made(k);
    if (HasFatalFailure()) return;
    // A pair someone else puts in the template.
    const Held made = k.info(ctl_, std::stoll(id));
    ASSERT_TRUE(k.replace_tags_template(ctl_, std::stoll(id), made.tags_template.String() + "\nOTHER=\"x\"").ok());
    // The configuration after the import manages one of the two tags.
    Reimport(k, id, Config(k, "web-team", "    env = \"prod\"\n"));
    if (HasFatalFailure()) return;
    EXPECT_EQ(StateValues(address)["tags"], nullptr) << "an import reads no tags";
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
    EXPECT_THAT(r.out, HasSubstr("\"env\" = \"prod\""));
    ApplyThenEmptyPlan("the declared tag after import");
    const Held after = k.info(ctl_, std::stoll(id));
    EXPECT_EQ(Tag(after, "ENV"), "prod");
    EXPECT_EQ(Tag(after, "TEAM"), "a") << "a tag the configuration does not name stays";
    EXPECT_EQ(Tag(after, "OTHER"), "x") << "what others made stays";
    ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, CommonAttributesHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
