// The example configurations under examples/ run as written: each one, copied
// alone into an empty folder, applies against a fresh corvane-sim, plans no
// change right after, and destroys, under both hosts, with the provider's
// settings from the environment alone (no variables). Every registered
// resource type and data source has its example folder:
//   examples/resources/<type>/resource.tf, examples/data-sources/<type>/data-source.tf
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corvane/provider.h"
#include "e2e/terraform_harness.h"
#include "sim/sim_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(CORVANE_SOURCE_DIR) + "/examples";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every folder under examples/ that holds a configuration, relative to it
// ("resources/corvane_acl", "provider", "quickstart"), sorted.
std::vector<std::string> ExampleFolders() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(kExamples, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().extension() != ".tf") continue;
    std::string folder = fs::relative(it->path().parent_path(), kExamples).string();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExamplesTest, EveryRegisteredTypeHasAnExampleFolder) {
  plugin::Provider p = corvane::Provider();
  std::string missing;
  for (const auto& [type, r] : p.ResourcesMap) {
    if (!fs::exists(kExamples + "/resources/" + type + "/resource.tf")) missing += "examples/resources/" + type + "\n";
  }
  for (const auto& [type, r] : p.DataSourcesMap) {
    if (!fs::exists(kExamples + "/data-sources/" + type + "/data-source.tf")) {
      missing += "examples/data-sources/" + type + "\n";
    }
  }
  EXPECT_EQ(missing, "") << "registered types without an example";
}

// Copied alone, an example still finds this provider: it names its source.
TEST(ExamplesTest, EveryExampleDeclaresTheProvidersSource) {
  std::string missing;
  for (const std::string& folder : ExampleFolders()) {
    std::string text;
    for (const auto& e : fs::directory_iterator(kExamples + "/" + folder)) {
      if (e.path().extension() == ".tf") text += ReadFile(e.path());
    }
    if (!std::regex_search(text, std::regex("required_providers \\{\\s*corvane = \\{\\s*source +=  *\"corvane/corvane\""))) {
      missing += "examples/" + folder + "\n";
    }
  }
  EXPECT_EQ(missing, "") << "examples without required_providers { corvane = { source = \"corvane/corvane\" } }";
}

// One example under one host: its own simulator, its files copied unchanged.
class ExampleRunTest : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(ExampleRunTest, AppliesPlansNoChangeAndDestroys) {
  const auto& [kind, folder] = GetParam();
  Host host = FindHost(kind);
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  if (host.old && folder.rfind("functions/", 0) == 0) GTEST_SKIP() << "provider functions need a host from 1.8 on";
  corvane_test::SimProcess::Options options;
  options.args = {"--lifecycle-ms", "0"};
  corvane_test::SimProcess sim(options);
  TerraformHarness tf(host, CORVANE_PROVIDER_DIR);
  for (const auto& e : fs::directory_iterator(kExamples + "/" + folder)) {
    if (e.path().extension() == ".tf") tf.WriteFile(e.path().filename().string(), ReadFile(e.path()));
  }
  // The settings from the environment alone, as a user's shell gives them, and
  // no variables: the provider example's variables stay null, so its settings
  // come from CORVANE_*, and its log says so.
  const std::string log = tf.work_dir() + "/host.log";
  Env env = {{"CORVANE_ENDPOINT", sim.url()}, {"CORVANE_USERNAME", sim.user()}, {"CORVANE_PASSWORD", sim.password()}};
  Env logged = env;
  logged["TF_LOG"] = "INFO";
  logged["TF_LOG_PATH"] = log;
  ProcessResult r = tf.Run({"apply", "-auto-approve", "-no-color"}, logged);
  ASSERT_EQ(r.exit_code, 0) << "apply of examples/" << folder << ":\n" << r.out << r.err;
  const std::string host_log = ReadFile(log);
  EXPECT_THAT(host_log, ::testing::HasSubstr("[INFO] Corvane endpoint " + sim.url() + " (from CORVANE_ENDPOINT); "
                                             "credentials: the user name from CORVANE_USERNAME and the password "
                                             "from CORVANE_PASSWORD"));
  EXPECT_EQ(host_log.find(sim.password()), std::string::npos) << "the password reached the host's log";
  r = tf.Run({"plan", "-detailed-exitcode", "-no-color"}, env);
  EXPECT_EQ(r.exit_code, 0) << "examples/" << folder << " plans a change right after its apply:\n" << r.out << r.err;
  r = tf.Run({"destroy", "-auto-approve", "-no-color"}, env);
  EXPECT_EQ(r.exit_code, 0) << "destroy of examples/" << folder << ":\n" << r.out << r.err;
  r = tf.Run({"state", "list"}, env);
  EXPECT_EQ(r.out, "") << "left in the state after the destroy";
}

// What the host shows of the schema (`terraform providers schema -json`): a
// description on every attribute and block of the provider, every resource and
// every data source, "id" included. (Attributes nested in computed objects carry
// no descriptions in this form; the docs tests check those in the schema.)
void Undescribed(const nlohmann::json& block, const std::string& where, std::string* out) {
  if (block.contains("attributes")) {
    for (const auto& [name, a] : block["attributes"].items()) {
      if (a.value("description", "").empty()) *out += where + name + "\n";
    }
  }
  if (block.contains("block_types")) {
    for (const auto& [name, b] : block["block_types"].items()) {
      if (b["block"].value("description", "").empty()) *out += where + name + " (block)\n";
      Undescribed(b["block"], where + name + ".", out);
    }
  }
}

class ProviderSchemaTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ProviderSchemaTest, TheHostShowsADescriptionOnEveryAttribute) {
  Host host = FindHost(GetParam());
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  TerraformHarness tf(host, CORVANE_PROVIDER_DIR);
  tf.WriteFile("main.tf", "terraform {\n  required_providers {\n    corvane = { source = \"corvane/corvane\" }\n  }\n}\n");
  ProcessResult r = tf.Run({"providers", "schema", "-json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  const auto& schemas = j["provider_schemas"]["registry.terraform.io/corvane/corvane"];
  ASSERT_TRUE(schemas.is_object()) << r.out;
  std::string missing;
  Undescribed(schemas["provider"]["block"], "provider: ", &missing);
  size_t types = 0;
  for (const char* kind : {"resource_schemas", "data_source_schemas"}) {
    for (const auto& [type, schema] : schemas[kind].items()) {
      ++types;
      if (schema["block"].value("description", "").empty()) missing += type + " (its own description)\n";
      Undescribed(schema["block"], std::string(kind) + " " + type + ": ", &missing);
    }
  }
  EXPECT_EQ(types, corvane::Provider().ResourcesMap.size() + corvane::Provider().DataSourcesMap.size());
  EXPECT_EQ(missing, "") << "attributes the host shows without a description";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProviderSchemaTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

std::string TestName(const ::testing::TestParamInfo<ExampleRunTest::ParamType>& info) {
  std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRunTest,
                         ::testing::Combine(::testing::ValuesIn(HostKinds()), ::testing::ValuesIn(ExampleFolders())),
                         TestName);

}  // namespace
}  // namespace e2e
