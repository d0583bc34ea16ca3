// Every schema shape of the e2etest provider's e2etest_shape (shapes.h) under
// both real hosts (each skipped, with the reason, when it is not available):
// create, an empty second plan, an in-place update, replacements by a changed
// attribute and by the custom diff, import, destroy; and the validation of
// conflicting attributes, a deprecated attribute and a block minimum. The
// host's TRACE log of every command must hold no sign of a value the provider
// changed behind the host's back.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/terraform_harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

namespace fs = std::filesystem;

class ShapesHostTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    host_ = FindHost(GetParam());
    if (host_.path.empty()) GTEST_SKIP() << host_.missing;
    tf_ = std::make_unique<TerraformHarness>(host_, E2ETEST_PROVIDER_DIR, "registry.terraform.io/e2etest/e2etest");
    store_ = tf_->work_dir() + "/../store";
    log_ = tf_->work_dir() + "/../trace.log";
    fs::create_directories(store_);
  }

  // Every command: the setting from its environment variable, the host's TRACE log
  // appended to one file.
  ProcessResult Run(std::vector<std::string> args) {
    args.push_back("-no-color");
    return tf_->Run(args, {{"E2ETEST_ENDPOINT", "here"},
                           {"E2ETEST_STORE", store_},
                           {"TF_LOG", "TRACE"},
                           {"TF_LOG_PATH", log_}});
  }
  void Config(const std::string& body) {
    tf_->WriteFile("main.tf",
                   "terraform {\n  required_providers {\n    e2etest = { source = \"e2etest/e2etest\" }\n  }\n}\n" +
                       body);
  }
  // Exit code 0 of `plan -detailed-exitcode`: nothing to change.
  void ExpectEmptyPlan(const char* after) {
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << "the plan after " << after << " must be empty:\n" << r.out << r.err;
  }

  // The stored objects named `name` (IDs "name-N"), as JSON.
  std::vector<nlohmann::json> Objects(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : fs::directory_iterator(store_)) {
      if (e.path().filename().string().rfind("shape-" + name + "-", 0) != 0) continue;
      std::ifstream f(e.path());
      out.push_back(nlohmann::json::parse(f, nullptr, false));
    }
    return out;
  }
  std::string ObjectID(const std::string& name) {
    for (const auto& e : fs::directory_iterator(store_)) {
      std::string file = e.path().filename().string();
      if (file.rfind("shape-" + name + "-", 0) == 0) return file.substr(6, file.size() - 6 - 5);
    }
    return {};
  }

  // The log lines that show a result or plan the host found inconsistent or invalid
  // (which it would tolerate, and log, for a provider on the legacy type system), or
  // (newer hosts) a prepared provider configuration it had to ignore.
  std::string BadLogLines() {
    std::ifstream f(log_);
    std::string line, bad;
    bool listing = false;  // after a complaint: its "- .attribute: problem" lines
    while (std::getline(f, line)) {
      const size_t text = line.find_first_not_of(" \t");
      if (listing && text != std::string::npos && line.compare(text, 2, "- ") == 0) {
        bad += "  " + line.substr(text, 600) + "\n";
        continue;
      }
      listing = line.find("The following problems") != std::string::npos && listing;
      if (line.find("produced an invalid plan") != std::string::npos ||
          line.find("produced an unexpected new value") != std::string::npos) {
        listing = true;
      }
      if (line.find("Provider produced inconsistent") != std::string::npos ||
          line.find("produced an invalid plan") != std::string::npos ||
          line.find("produced an unexpected new value") != std::string::npos ||
          line.find("was null, but now") != std::string::npos ||
          line.find("changed the config value, but that value is unused") != std::string::npos) {
        bad += line.substr(0, 600) + "\n";
      }
    }
    return bad;
  }

  Host host_;
  std::unique_ptr<TerraformHarness> tf_;
  std::string store_, log_;
};

std::string ShapeA(const std::string& zone, const std::string& extra_rule, const std::string& disk_target,
                   const std::string& size) {
  return "resource \"e2etest_shape\" \"a\" {\n"
         "  name    = \"a\"\n"
         "  zone    = \"" + zone + "\"\n"
         "  network = \"lan\"\n" + size +
         "  rule {\n    proto = \"udp\"\n  }\n"
         "  rule {\n    proto = \"tcp\"\n    port  = 22\n    cidr  = \"10.0.0.0/8\"\n  }\n" + extra_rule +
         "  disk {\n    image = \"img-1\"\n" + disk_target + "  }\n"
         "}\n";
}

std::string ShapeB(const std::string& keymap) {
  return "resource \"e2etest_shape\" \"b\" {\n"
         "  name   = \"b\"\n"
         "  ip     = \"10.0.0.5\"\n"
         "  legacy = \"old\"\n"
         "  graphics {\n    type = \"SPICE\"\n" + keymap + "  }\n"
         "  disk {\n    image  = \"img-2\"\n    target = \"vdb\"\n    size   = 4\n  }\n"
         "}\n";
}

const char* kDataA =
    // The name through a computed value, so that both hosts read the data source only
    // once the object exists ("s-a-1" -> "a").
    "data \"e2etest_shape\" \"a\" {\n  name = split(\"-\", e2etest_shape.a.serial)[1]\n}\n"
    "output \"a_rules\" { value = length(data.e2etest_shape.a.rule) }\n"
    "output \"a_serial\" { value = data.e2etest_shape.a.serial }\n";

TEST_P(ShapesHostTest, LifeCycleOfEveryShape) {
  const auto start = std::chrono::steady_clock::now();
  Config(ShapeA("z1", "", "", "") + ShapeB("") + kDataA);
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Resources: 2 added, 0 changed, 0 destroyed."));
  EXPECT_THAT(Flatten(r.out + r.err), HasSubstr("\"legacy\": [DEPRECATED] use notes instead"));
  EXPECT_THAT(r.out, HasSubstr("a_rules = 2"));
  EXPECT_THAT(r.out, HasSubstr(host_.old ? "a_serial = s-a-1" : "a_serial = \"s-a-1\""));
  ASSERT_EQ(Objects("a").size(), 1u);
  EXPECT_EQ(Objects("a")[0]["size"], 10) << "the default";
  EXPECT_EQ(Objects("a")[0]["graphics"][0]["type"], "VNC") << "graphics chosen by the object";
  ExpectEmptyPlan("create");

  // In place: a rule more, a disk's target, the size, a nested optional value.
  Config(ShapeA("z1", "  rule {\n    proto = \"icmp\"\n  }\n", "    target = \"vda\"\n", "  size    = 20\n") +
         ShapeB("    keymap = \"de\"\n") + kDataA);
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Resources: 0 added, 2 changed, 0 destroyed."));
  // The old host reads the data source in the refresh before the apply, the current one
  // after the object it depends on has changed.
  if (host_.old) r = Run({"refresh"});
  EXPECT_THAT(r.out, HasSubstr("a_rules = 3"));
  EXPECT_EQ(Objects("a")[0]["size"], 20);
  EXPECT_EQ(Objects("b")[0]["graphics"][0]["keymap"], "de");
  ExpectEmptyPlan("an in-place update");

  // A changed zone replaces the object.
  const std::string updated = ShapeA("z2", "  rule {\n    proto = \"icmp\"\n  }\n", "    target = \"vda\"\n",
                                     "  size    = 20\n") +
                              ShapeB("    keymap = \"de\"\n") + kDataA;
  Config(updated);
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("e2etest_shape.a must be replaced"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Resources: 1 added, 0 changed, 1 destroyed."));
  EXPECT_EQ(Objects("a")[0]["zone"], "z2");
  ExpectEmptyPlan("a replacement");

  // An object that failed outside the host: the custom diff plans its replacement.
  {
    const std::string path = store_ + "/shape-" + ObjectID("b") + ".json";
    std::ifstream in(path);
    nlohmann::json b = nlohmann::json::parse(in);
    in.close();
    b["state"] = 36;
    std::ofstream(path, std::ios::trunc) << b.dump();
  }
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("e2etest_shape.b must be replaced"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Resources: 1 added, 0 changed, 1 destroyed."));
  ASSERT_EQ(Objects("b").size(), 1u);
  EXPECT_EQ(Objects("b")[0]["state"], 3);
  ExpectEmptyPlan("the custom diff's replacement");

  // Forgotten and imported again: the read alone restores what the configuration says.
  for (const char* name : {"a", "b"}) {
    const std::string address = std::string("e2etest_shape.") + name;
    r = Run({"state", "rm", address});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Run({"import", address, ObjectID(name)});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(Flatten(r.out), HasSubstr("Import successful"));
  }
  ExpectEmptyPlan("the imports");

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Resources: 2 destroyed."));
  EXPECT_TRUE(Objects("a").empty());
  EXPECT_TRUE(Objects("b").empty());

  EXPECT_EQ(BadLogLines(), "");
  std::cout << "[ shapes ] life cycle under the " << GetParam() << " host took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

TEST_P(ShapesHostTest, ConflictsDeprecationAndBlockMinimumAreReported) {
  Config("resource \"e2etest_shape\" \"c\" {\n"
         "  name    = \"c\"\n"
         "  ip      = \"10.0.0.7\"\n"
         "  network = \"lan\"\n"
         "  legacy  = \"old\"\n"
         "}\n");
  ProcessResult r = Run({"validate"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string out = Flatten(r.out + r.err);
  // The current host checks the block count itself; the old one leaves it to the provider.
  EXPECT_THAT(out, HasSubstr(host_.old ? "\"disk\": required field is not set" : "Insufficient disk blocks"));

  Config("resource \"e2etest_shape\" \"c\" {\n"
         "  name    = \"c\"\n"
         "  ip      = \"10.0.0.7\"\n"
         "  network = \"lan\"\n"
         "  legacy  = \"old\"\n"
         "  disk {\n    image = \"img-1\"\n  }\n"
         "}\n");
  r = Run({"validate"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string out2 = Flatten(r.out + r.err);
  EXPECT_THAT(out2, HasSubstr("\"ip\": conflicts with network"));
  EXPECT_THAT(out2, HasSubstr("\"network\": conflicts with ip"));
  EXPECT_THAT(out2, HasSubstr("\"legacy\": [DEPRECATED] use notes instead"));
  EXPECT_TRUE(fs::is_empty(store_));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ShapesHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
