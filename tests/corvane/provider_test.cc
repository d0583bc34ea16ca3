// The provider definition as a whole: a schema mistake in any registered
// resource or data source fails here, not in the host.
#include "corvane/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "plugin/engine.h"
#include "plugin/log_capture.h"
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


// Where configure says each setting came from, and what it refuses: the
// provider block, the environment variable that filled a setting left out (or
// set to null by a variable without a value), and the client's fall-backs.
TEST(ProviderTest, ConfigureSaysWhereEachSettingCameFrom) {
  const plugin::Provider p = Provider();
  const plugin::Type t = plugin::ImpliedType(p.Schema, false);
  const plugin::Value none = plugin::Value::Null(plugin::Type::String());
  auto S = [](const char* v) { return plugin::Value::String(v); };
  const struct {
    const char* name;
    plugin::Value endpoint, username, password;
    std::map<std::string, std::string> env;
    const char* want;  // the log line's text after "[INFO] ", or "error: ..."
  } cases[] = {
      {"all in the block", S("http://127.0.0.1:1/RPC2"), S("u"), S("p"), {},
       "Corvane endpoint http://127.0.0.1:1/RPC2 (from the provider's endpoint argument); credentials: the user "
       "name from the provider's username argument and the password from the provider's password argument"},
      {"all from the environment", none, none, none,
       {{"CORVANE_ENDPOINT", "http://127.0.0.1:2/RPC2"}, {"CORVANE_USERNAME", "u"}, {"CORVANE_PASSWORD", "p"}},
       "Corvane endpoint http://127.0.0.1:2/RPC2 (from CORVANE_ENDPOINT); credentials: the user name from "
       "CORVANE_USERNAME and the password from CORVANE_PASSWORD"},
      {"the block wins over the environment", S("http://127.0.0.1:1/RPC2"), none, none,
       {{"CORVANE_ENDPOINT", "http://127.0.0.1:2/RPC2"}, {"CORVANE_USERNAME", "u"}, {"CORVANE_PASSWORD", "p"}},
       "Corvane endpoint http://127.0.0.1:1/RPC2 (from the provider's endpoint argument); credentials: the user "
       "name from CORVANE_USERNAME and the password from CORVANE_PASSWORD"},
      {"nothing set: the client's fall-backs", none, none, none, {{"CRV_AUTH", "/nonexistent/crv_auth"}},
       "Corvane endpoint http://localhost:2633/RPC2 (from the default); credentials: the token file "
       "/nonexistent/crv_auth (unreadable or empty: no token)"},
      {"a user without a password", S("http://127.0.0.1:1/RPC2"), none, none, {{"CORVANE_USERNAME", "alice"}},
       "error: no password for user \"alice\" (from CORVANE_USERNAME): set the provider's password argument or the "
       "environment variable CORVANE_PASSWORD"},
      {"a password without a user", S("http://127.0.0.1:1/RPC2"), none, S("p"), {},
       "error: a password but no user name: set the provider's username argument or the environment variable "
       "CORVANE_USERNAME"},
  };
  const char* vars[] = {"CORVANE_ENDPOINT", "CORVANE_USERNAME", "CORVANE_PASSWORD", "CRV_AUTH", "CRV_XMLRPC"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* v : vars) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    plugin_test::LogCapture log;
    plugin::engine::ConfigureResult conf = plugin::engine::Configure(
        p, plugin::Value::Object({{"endpoint", c.endpoint}, {"username", c.username}, {"password", c.password}}, t));
    std::string got = conf.diagnostics.empty() ? "" : "error: " + conf.diagnostics[0].summary;
    for (std::istringstream lines(log.lines); got.empty() && std::getline(lines, got);) {
      if (got.rfind("[INFO] Corvane endpoint ", 0) == 0) got = got.substr(7);
      else got.clear();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(log.lines.find("u:p"), std::string::npos) << "the token is never logged";
  }
  for (const char* v : vars) unsetenv(v);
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
