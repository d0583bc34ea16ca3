// The providers under both real hosts (each skipped, with the reason, when it
// is not available): the corvane provider's schema and settings, and the
// framework's behaviour through the small e2etest provider (validation paths,
// settings from the environment, a whole resource life cycle).
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>
#include <fstream>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corvane/provider.h"
#include "e2e/terraform_harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real host as a child process on small configurations and judges it by exit code,
// printed text, schema JSON and the files or calls it leaves behind. HostTest finds the host for
// the test's parameter and skips when there is none; its tests build their own harness around the
// corvane provider. FrameworkHostTest adds a ready harness for the e2etest provider and a store
// directory where that provider's objects appear as files. RecordingFrontEnd takes the place of
// the remote server, so the calls of a configured client can be inspected.
class HostTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    host_ = FindHost(GetParam());
    if (host_.path.empty()) GTEST_SKIP() << host_.missing;
  }
  Host host_;
};

const char* kCorvaneRequired =
    "terraform {\n"
    "  required_providers {\n"
    "    corvane = { source = \"corvane/corvane\" }\n"
    "  }\n"
    "}\n";

// Anything but an object gives an empty set, so an absent section compares equal to a provider map
// with no entries.
std::set<std::string> Keys(const nlohmann::json& j) {
  std::set<std::string> out;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  }
  return out;
}

// Collects the keys of a map into an ordered set that can be compared directly with the result of
// Keys.
template <class M>
std::set<std::string> Names(const M& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

TEST_P(HostTest, CorvaneSchemaShowsSettingsAndEveryRegisteredType) {
  TerraformHarness tf(host_, CORVANE_PROVIDER_DIR);
  tf.WriteFile("main.tf", kCorvaneRequired);
  ProcessResult r = tf.Run({"providers", "schema", "-json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  const auto& p = j["provider_schemas"]["registry.terraform.io/corvane/corvane"];
  const auto& attrs = p["provider"]["block"]["attributes"];
  // The comparison is for the exact set: a setting added to the provider fails here until it is
  // listed.
  EXPECT_EQ(Keys(attrs), (std::set<std::string>{"endpoint", "password", "stall_timeout", "username"}));
  EXPECT_EQ(attrs["stall_timeout"]["optional"], true);
  EXPECT_EQ(attrs["stall_timeout"]["type"], "number");
  EXPECT_EQ(attrs["endpoint"]["description"], "The URL to your public or private Corvane");
  EXPECT_EQ(attrs["username"]["description"], "The name of the user to identify as");
  EXPECT_EQ(attrs["password"]["description"], "The password for the user");
  for (const char* a : {"endpoint", "username", "password"}) {
    EXPECT_EQ(attrs[a]["required"], true) << a;
    EXPECT_EQ(attrs[a]["type"], "string") << a;
  }
  EXPECT_EQ(attrs["password"]["sensitive"], true);
  // A flag that is false is left out of the JSON, so its absence is what gets checked. contains()
  // also copes with the missing key, which [] on a const value does not.
  EXPECT_FALSE(attrs["username"].contains("sensitive"));

  // The expected names come from calling corvane::Provider() in the test process, the actual ones
  // from the plugin through the host. Set equality catches a type missing on either side. The
  // empty-object default covers a section that the host leaves out when there are no types.
  plugin::Provider def = corvane::Provider();
  EXPECT_EQ(Keys(p.value("resource_schemas", nlohmann::json::object())), Names(def.ResourcesMap));
  EXPECT_EQ(Keys(p.value("data_source_schemas", nlohmann::json::object())), Names(def.DataSourcesMap));
}

TEST_P(HostTest, CorvaneSettingFromEnvironmentIsNoLongerRequired) {
  TerraformHarness tf(host_, CORVANE_PROVIDER_DIR);
  tf.WriteFile("main.tf", kCorvaneRequired);
  // The schema command does not configure the provider, so nothing has to answer at this address;
  // the variable only has to hold a non-empty text.
  ProcessResult r = tf.Run({"providers", "schema", "-json"}, {{"CORVANE_ENDPOINT", "http://127.0.0.1:1/RPC2"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  const auto& attrs =
      j["provider_schemas"]["registry.terraform.io/corvane/corvane"]["provider"]["block"]["attributes"];
  EXPECT_EQ(attrs["endpoint"].value("optional", false), true);
  EXPECT_EQ(attrs["username"].value("required", false), true);
}

// A missing setting needs a used provider (the host prunes unused ones); any
// registered resource type will do, its own errors notwithstanding.
TEST_P(HostTest, CorvaneMissingOrEmptyEndpointIsReported) {
  plugin::Provider def = corvane::Provider();
  if (def.ResourcesMap.empty()) GTEST_SKIP() << "no corvane resource type is registered yet";
  std::string type = def.ResourcesMap.begin()->first;
  TerraformHarness tf(host_, CORVANE_PROVIDER_DIR);
  tf.WriteFile("main.tf", std::string(kCorvaneRequired) +
                              "provider \"corvane\" {\n  username = \"u\"\n  password = \"p\"\n}\n"
                              "resource \"" + type + "\" \"x\" {}\n");
  struct Case {
    const char* name;
    Env env;
  };
  // An empty variable must count as no value at all, so both cases expect the same message.
  for (const Case& c : {Case{"unset", {}}, Case{"empty", {{"CORVANE_ENDPOINT", ""}}}}) {
    SCOPED_TRACE(c.name);
    for (const char* cmd : {"validate", "plan"}) {
      SCOPED_TRACE(cmd);
      ProcessResult r = tf.Run({cmd, "-no-color"}, c.env);
      EXPECT_EQ(r.exit_code, 1);
      // The schema keeps the setting required, so the host itself reports it.
      EXPECT_THAT(Flatten(r.err), HasSubstr("Error: Missing required argument on main.tf line 6, in provider "
                                            "\"corvane\": 6: provider \"corvane\" { The argument \"endpoint\" "
                                            "is required, but no definition was found."));
    }
  }
}

// A stand-in for the cloud's front end on a loopback port: records every call
// and answers each with a refusal, so that one apply shows where the
// configured client sends its calls and with which token.
class RecordingFrontEnd {
 public:
  RecordingFrontEnd() {
    // The pattern matches any path, so a call sent to a wrong one is recorded too and shows up in
    // the test's check of the path.
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads while the test reads the list, so the lock covers
        // the write; it is released before the answer is built.
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(req.path + " " + req.body);
      }
      // The refusal is in the body, not in the HTTP status: the leading boolean 0 marks the
      // failure and the string after it is the message.
      res.set_content(
          "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data>"
          "<value><boolean>0</boolean></value><value><string>refused by the test front end</string></value>"
          "<value><i4>0</i4></value></data></array></value></param></params></methodResponse>",
          "text/xml");
    });
    // Binding comes before the thread starts, so port_ is set and url() is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingFrontEnd() {
    // stop() makes listen_after_bind return, and only then can join() finish. Joining here also
    // ends the thread before the members its handler uses are destroyed; a thread still joinable
    // at destruction would terminate the program.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/RPC2"; }
  // Returns a copy made under the lock, so the caller can index it while further calls arrive.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards calls_, the one member that both the handlers and the test thread touch while the
  // server runs.
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Configure builds the client from the settings and their environment
// defaults; the first operation's call shows the endpoint and the token.
TEST_P(HostTest, CorvaneClientUsesSettingsAndEnvironmentDefaults) {
  plugin::Provider def = corvane::Provider();
  if (def.ResourcesMap.count("corvane_acl") == 0) GTEST_SKIP() << "corvane_acl is not registered yet";
  RecordingFrontEnd front;
  struct Case {
    const char* name;
    std::string provider_block;
    Env env;
  };
  // The colons in the password show that it reaches the token unchanged: user u gives
  // u:p:with:colon. The last case puts a different endpoint and password in the environment, so it
  // passes only if the configured values win.
  std::vector<Case> cases = {
      {"endpoint from the environment", "provider \"corvane\" {\n  username = \"u\"\n  password = \"p:with:colon\"\n}\n",
       {{"CORVANE_ENDPOINT", front.url()}}},
      {"everything from the environment", "",
       {{"CORVANE_ENDPOINT", front.url()}, {"CORVANE_USERNAME", "u"}, {"CORVANE_PASSWORD", "p:with:colon"}}},
      {"everything configured", "provider \"corvane\" {\n  endpoint = \"" + front.url() +
           "\"\n  username = \"u\"\n  password = \"p:with:colon\"\n}\n",
       {{"CORVANE_ENDPOINT", "http://127.0.0.1:1/unused"}, {"CORVANE_PASSWORD", "not-this"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps files and state of the previous failed apply out of this
    // one.
    TerraformHarness tf(host_, CORVANE_PROVIDER_DIR);
    tf.WriteFile("main.tf", std::string(kCorvaneRequired) + c.provider_block +
                                "resource \"corvane_acl\" \"x\" {\n  user = \"#0\"\n  resource = \"VM/*\"\n"
                                "  rights = \"USE\"\n}\n");
    // The front end is shared by the cases, so the calls already recorded are counted first. If
    // the first case left two, the second case starts looking at calls[2].
    size_t before = front.calls().size();
    ProcessResult r = tf.Run({"apply", "-auto-approve", "-no-color"}, c.env);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // the front end refuses the call
    std::vector<std::string> calls = front.calls();
    // This has to stop the test, because calls[before] below exists only if at least one new call
    // came in.
    ASSERT_GT(calls.size(), before) << r.err;
    // A record is the path, a space and the body, so the trailing space shows that the path ends
    // with /RPC2.
    EXPECT_THAT(calls[before], HasSubstr("/RPC2 "));
    EXPECT_THAT(calls[before], HasSubstr("<params><param><value><string>u:p:with:colon</string></value></param>"));
    EXPECT_THAT(r.err, Not(HasSubstr("p:with:colon"))) << "the password is never shown";
  }
}

// ---- the framework through the e2etest provider ----

const char* kTestRequired =
    "terraform {\n"
    "  required_providers {\n"
    "    e2etest = { source = \"e2etest/e2etest\" }\n"
    "  }\n"
    "}\n";

// Fixture for the e2etest provider. The tests look into store_ directly to see which objects
// exist, and add or remove files there to imitate changes made outside the host.
class FrameworkHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The skip in HostTest::SetUp returns only from that function; without this check a harness
    // would be built for a host that was not found.
    if (IsSkipped()) return;
    tf_ = std::make_unique<TerraformHarness>(host_, E2ETEST_PROVIDER_DIR, "registry.terraform.io/e2etest/e2etest");
    store_ = tf_->work_dir() + "/../store";
    std::filesystem::create_directories(store_);
  }
  ProcessResult Run(const std::vector<std::string>& args, Env env = {}) {
    // emplace does not replace an existing entry, so a test that passes its own E2ETEST_STORE
    // keeps it. env is a copy, and the caller's map stays as it was.
    env.emplace("E2ETEST_STORE", store_);
    return tf_->Run(args, env);
  }
  void Config(const std::string& body) { tf_->WriteFile("main.tf", std::string(kTestRequired) + body); }

  std::unique_ptr<TerraformHarness> tf_;
  std::string store_;
};

TEST_P(FrameworkHostTest, ValidationDiagnosticsPointAtTheAttributes) {
  Config("provider \"e2etest\" {\n  endpoint = \"x\"\n}\n"
         "resource \"e2etest_thing\" \"a\" {\n"
         "  name = \"a b\"\n"
         "  size = 500\n"
         "  disk {\n"
         "    image = \"bad\"\n"
         "  }\n"
         "}\n");
  for (const char* cmd : {"validate", "plan"}) {
    SCOPED_TRACE(cmd);
    ProcessResult r = Run({cmd, "-no-color"});
    EXPECT_EQ(r.exit_code, 1);
    std::string out = Flatten(r.err);
    // The host quotes the source line of the attribute a diagnostic's path names (the
    // current host names the resource too).
    const std::string with = host_.old ? "" : " with e2etest_thing.a,";
    EXPECT_THAT(out, HasSubstr("Error: expected size to be in the range (0 - 100), got 500" + with +
                               " on main.tf line 11, in resource \"e2etest_thing\" \"a\": 11: size = 500"));
    EXPECT_THAT(out, HasSubstr("Error: name must not contain spaces" + with + " on main.tf line 10"));
    EXPECT_THAT(out, HasSubstr("Error: disk.0.image must start with \"img-\"" + with + " on main.tf line 13"));
  }
}

TEST_P(FrameworkHostTest, RequiredSettingMissingOrEmptyInEnvironment) {
  // There is no provider block here, so the error has no source line to quote, unlike the corvane
  // test above, which has a block.
  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"a\"\n}\n");
  struct Case {
    const char* name;
    Env env;
    bool ok;
  };
  for (const Case& c : {Case{"unset", {}, false}, Case{"empty", {{"E2ETEST_ENDPOINT", ""}}, false},
                        Case{"set", {{"E2ETEST_ENDPOINT", "somewhere"}}, true}}) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Run({"plan", "-no-color"}, c.env);
    if (c.ok) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(Flatten(r.err), HasSubstr("Error: Missing required argument The argument \"endpoint\" is "
                                            "required, but was not set."));
    }
  }
}

// One object's life in steps that build on each other: every step works on the state and the store
// left by the one before. Hence the ASSERT on the exit codes of the commands that later steps
// depend on.
TEST_P(FrameworkHostTest, CreateReadUpdateReplaceImportDestroy) {
  Env env{{"E2ETEST_ENDPOINT", "here"}};
  // The store keeps an object as a file named by its ID, which for these objects is the name.
  auto exists = [&](const std::string& id) { return std::filesystem::exists(store_ + "/" + id); };
  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"one\"\n  size = 1\n}\n"
         // The name through a computed value, so that both hosts read it after the create.
         "data \"e2etest_thing\" \"d\" {\n  name = replace(e2etest_thing.a.serial, \"s-\", \"\")\n}\n"
         "output \"serial\" { value = e2etest_thing.a.serial }\n"
         "output \"read_size\" { value = data.e2etest_thing.d.size }\n");
  ProcessResult r = Run({"apply", "-auto-approve", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Apply complete! Resources: 1 added, 0 changed, 0 destroyed."));
  // The old host prints string outputs without quotes.
  EXPECT_THAT(r.out, HasSubstr(host_.old ? "serial = s-one" : "serial = \"s-one\""));
  EXPECT_THAT(r.out, HasSubstr("read_size = 1"));
  EXPECT_TRUE(exists("one"));

  // With -detailed-exitcode the host returns 0 for no changes, 1 for an error and 2 for pending
  // changes, so a plain success cannot hide a difference.
  r = Run({"plan", "-no-color", "-detailed-exitcode"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;  // 0: no changes

  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"one\"\n  size = 2\n}\n");
  r = Run({"apply", "-auto-approve", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A new size is applied to the existing object, so it counts as changed and nothing is added or
  // destroyed.
  EXPECT_THAT(r.out, HasSubstr("Resources: 0 added, 1 changed, 0 destroyed."));

  // (The old host's apply -auto-approve shows no plan: the plan shows the replacement.)
  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"two\"\n  size = 2\n}\n");
  r = Run({"plan", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("must be replaced"));
  r = Run({"apply", "-auto-approve", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A replacement counts once as added and once as destroyed, and the file checks below confirm
  // that both halves reached the store.
  EXPECT_THAT(r.out, HasSubstr("Resources: 1 added, 0 changed, 1 destroyed."));
  EXPECT_FALSE(exists("one"));
  EXPECT_TRUE(exists("two"));

  // An object made outside the host, imported, then matched by the configuration.
  { std::ofstream(store_ + "/three") << 7; }
  // The host imports only into a resource block that is already configured, so b is written first.
  // Its size of 7 equals the content of the file just made, which is why the plan after the import
  // can be empty.
  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"two\"\n  size = 2\n}\n"
         "resource \"e2etest_thing\" \"b\" {\n  name = \"three\"\n  size = 7\n}\n");
  r = Run({"import", "-no-color", "e2etest_thing.b", "three"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Import successful!"));
  r = Run({"plan", "-no-color", "-detailed-exitcode"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  r = Run({"destroy", "-auto-approve", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The count of 2 includes the imported object, so the import really put it under the host's
  // management.
  EXPECT_THAT(r.out, HasSubstr("Resources: 2 destroyed."));
  EXPECT_FALSE(exists("two"));
  EXPECT_FALSE(exists("three"));
}

TEST_P(FrameworkHostTest, ResourceGoneOutsideTheHostIsPlannedAgain) {
  Env env{{"E2ETEST_ENDPOINT", "here"}};
  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"one\"\n}\n");
  ProcessResult r = Run({"apply", "-auto-approve", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Deletes the object behind the host's back. The refresh during the next plan must take it as
  // gone and plan a new one, not report an error.
  std::filesystem::remove(store_ + "/one");
  r = Run({"plan", "-no-color"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_THAT(r.out, Not(HasSubstr("Error")));
}

// A developer starts the provider with -debug and points the host at it.
TEST_P(FrameworkHostTest, HostUsesProcessStartedInDebugMode) {
  ChildProcess p;
  ASSERT_TRUE(p.Start({E2ETEST_PROVIDER_BINARY, "-debug"}, {{"E2ETEST_STORE", store_}, {"E2ETEST_ENDPOINT", "here"}}));
  std::string value;
  // The loop skips other output until the line with the variable turns up. If reading ends first,
  // value stays empty and the ASSERT below prints the process's stderr.
  while (auto line = p.ReadLine(std::chrono::seconds(30))) {
    size_t at = line->find("TF_REATTACH_PROVIDERS='");
    if (at != std::string::npos) {
      // The marker is 23 characters long, and the count drops one more for the closing quote,
      // which must end the line. For a line of 28 characters with the marker at 2, it takes 28 - 2
      // - 24 = 2 characters from position 25.
      value = line->substr(at + 23, line->size() - at - 24);
      break;
    }
  }
  ASSERT_FALSE(value.empty()) << p.Stderr();
  Config("resource \"e2etest_thing\" \"a\" {\n  name = \"dbg\"\n}\n");
  // The reattached process works with its own environment (given above).
  ProcessResult r = Run({"apply", "-auto-approve", "-no-color"}, {{"TF_REATTACH_PROVIDERS", value}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Apply complete! Resources: 1 added"));
  EXPECT_TRUE(std::filesystem::exists(store_ + "/dbg"));
  EXPECT_TRUE(p.Running()) << "the host leaves a reattached process running";
  // Every host run is a new process, so the variable is passed again to reach the same provider
  // process.
  r = Run({"destroy", "-auto-approve", "-no-color"}, {{"TF_REATTACH_PROVIDERS", value}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(store_ + "/dbg"));
  // An interrupt must end the provider in an orderly way: within ten seconds and with exit code 0,
  // not by the signal.
  p.Signal(SIGINT);
  auto code = p.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });
// Instantiation goes by fixture class and is not inherited, so FrameworkHostTest needs its own
// beside that of HostTest. The parameter itself becomes the test name's suffix, so host kinds may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hosts, FrameworkHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
