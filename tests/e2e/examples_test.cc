// The example configurations under examples/ pass `terraform validate` under
// the current host (dev_overrides, no network), and every registered resource
// type and data source has its example folder:
//   examples/resources/<type>/*.tf, examples/data-sources/<type>/*.tf
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/provider.h"
#include "e2e/terraform_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(CORVANE_SOURCE_DIR) + "/examples";

std::vector<std::string> Folders(const std::string& kind) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kExamples + "/" + kind, ec)) {
    if (e.is_directory()) out.push_back(e.path().string());
  }
  return out;
}

TEST(ExamplesTest, EveryRegisteredTypeHasAnExampleFolder) {
  plugin::Provider p = corvane::Provider();
  std::string missing;
  for (const auto& [type, r] : p.ResourcesMap) {
    if (!fs::is_directory(kExamples + "/resources/" + type)) missing += "examples/resources/" + type + "\n";
  }
  for (const auto& [type, r] : p.DataSourcesMap) {
    if (!fs::is_directory(kExamples + "/data-sources/" + type)) missing += "examples/data-sources/" + type + "\n";
  }
  EXPECT_EQ(missing, "") << "registered types without an example folder";
}

TEST(ExamplesTest, EveryExampleFolderValidates) {
  const std::string terraform = FindOnPath("terraform");
  if (terraform.empty()) GTEST_SKIP() << "no terraform on PATH: the real host is needed";
  std::vector<std::string> folders = Folders("resources");
  for (auto& f : Folders("data-sources")) folders.push_back(f);
  ASSERT_FALSE(folders.empty());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    TerraformHarness tf(terraform, CORVANE_PROVIDER_DIR);
    bool declares_provider = false;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".tf") continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      declares_provider = declares_provider || text.str().find("required_providers") != std::string::npos;
      tf.WriteFile(e.path().filename().string(), text.str());
    }
    // Examples show the resource alone; the provider's source comes from here.
    if (!declares_provider) {
      tf.WriteFile("zz_provider.tf", "terraform {\n  required_providers {\n"
                                     "    corvane = { source = \"corvane/corvane\" }\n  }\n}\n");
    }
    // The settings from the environment: validation needs them, and makes no call.
    ProcessResult r = tf.Run({"validate", "-no-color"}, {{"CORVANE_ENDPOINT", "http://127.0.0.1:1/RPC2"},
                                                         {"CORVANE_USERNAME", "u"},
                                                         {"CORVANE_PASSWORD", "p"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

}  // namespace
}  // namespace e2e
