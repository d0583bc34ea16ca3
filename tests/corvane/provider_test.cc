// The provider definition as a whole: a schema mistake in any registered
// resource or data source fails here, not in the host.
#include "corvane/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/engine.h"
#include "plugin/validate.h"

namespace corvane {
namespace {

TEST(ProviderTest, DefinitionPassesInternalValidate) {
  EXPECT_THAT(plugin::InternalValidate(Provider()), ::testing::IsEmpty());
}

TEST(ProviderTest, EndpointForLogMasksUserInformation) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (const Case& c : {Case{"http://127.0.0.1:2633/RPC2", "http://127.0.0.1:2633/RPC2"},
                        Case{"https://u:s3cret@cloud.example/RPC2", "https://***@cloud.example/RPC2"},
                        Case{"https://a@b:pw@cloud.example:443/RPC2?x=@", "https://***@cloud.example:443/RPC2?x=@"},
                        Case{"http://cloud.example/path@x", "http://cloud.example/path@x"},
                        Case{"u:pw@host", "***@host"}, Case{"", ""}}) {
    EXPECT_EQ(EndpointForLog(c.url), c.want) << c.url;
  }
}

// A setting known only after apply (taken from another resource's attribute) is
// never replaced by its environment variable or default: every operation that
// needs the cloud fails, naming the settings, before any call.
TEST(ProviderTest, SettingsKnownOnlyAfterApplyFailTheFirstCallNamingThem) {
  setenv("CORVANE_ENDPOINT", "http://127.0.0.1:1/RPC2", 1);
  const plugin::Provider p = Provider();
  const plugin::Type t = plugin::ImpliedType(p.Schema, false);
  const plugin::Value unknown = plugin::Value::Unknown(plugin::Type::String());
  const plugin::Value known = plugin::Value::String("x");
  const struct {
    plugin::Value endpoint, username;
    const char* named;
  } cases[] = {
      {unknown, known, "the provider setting \"endpoint\" is not known until apply"},
      {unknown, unknown, "the provider settings \"endpoint\" and \"username\" are not known until apply"},
      {known, unknown, "the provider setting \"username\" is not known until apply"},
  };
  for (const auto& c : cases) {
    plugin::Value config = plugin::Value::Object(
        {{"endpoint", c.endpoint}, {"username", c.username}, {"password", known}}, t);
    plugin::engine::ConfigureResult conf = plugin::engine::Configure(p, config);
    ASSERT_TRUE(conf.diagnostics.empty()) << plugin::DebugString(conf.diagnostics);
    const plugin::Resource& data = p.DataSourcesMap.at("corvane_group");
    plugin::engine::DataReadResult read = plugin::engine::ReadDataSource(
        data, plugin::Value::Object({{"name", known}}, plugin::ImpliedType(data.Schema, true)), conf.meta);
    const std::string diags = plugin::DebugString(read.diagnostics);
    EXPECT_THAT(diags, ::testing::HasSubstr(c.named));
    EXPECT_THAT(diags, ::testing::HasSubstr("does not fall back to CORVANE_"));
    EXPECT_THAT(diags, ::testing::Not(::testing::HasSubstr("127.0.0.1:1")));  // no call to the fallback
  }
  unsetenv("CORVANE_ENDPOINT");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A data source's nested results reach the host as computed attributes: a read that
// waits for apply is then planned unknown (its length too), never as an empty block
// list that only a second apply fills.
TEST(ProviderTest, DataSourceNestedResultsAreComputedAttributes) {
  std::string blocks;
  for (const auto& [type, r] : Provider().DataSourcesMap) {
    for (const auto& [name, s] : r.Schema) {
      if (plugin::IsBlock(s)) blocks += type + "." + name + "\n";
    }
  }
  EXPECT_EQ(blocks, "");
}

}  // namespace
}  // namespace corvane
