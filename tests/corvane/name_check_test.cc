// The plan-time check of entity names: every resource with a name refuses a
// line break, a tab or more than 128 characters, and keeps its own checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/provider.h"
#include "corvane/validators.h"
#include "plugin/value.h"

namespace corvane {
namespace {

std::string Errors(const plugin::ValidateFunc& f, const std::string& name) {
  plugin::ValidateResult r = f(plugin::Value::String(name), "name");
  std::string out;
  for (const std::string& e : r.errors) out += (out.empty() ? "" : "; ") + e;
  return out.empty() ? "ok" : out;
}

TEST(ValidateName, RefusesLineBreaksTabsAndLongNames) {
  std::string accented;
  for (int i = 0; i < 128; ++i) accented += "\xc3\xa9";  // 128 characters, 256 bytes
  const struct {
    std::string name, want;
  } cases[] = {
      {"web-01", "ok"},
      {"", "ok"},
      {std::string(128, 'a'), "ok"},
      {accented, "ok"},
      {std::string(129, 'a'), "name is 129 characters long; the cloud takes at most 128"},
      {"a\nb", "name must not hold a line break"},
      {"a\r", "name must not hold a line break"},
      {"a\tb", "name must not hold a tab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Errors(validateName(), c.name), c.want) << c.name;
}

TEST(ValidateName, EveryResourceWithANameChecksIt) {
  const plugin::Provider p = Provider();
  int named = 0;
  for (const auto& [type, r] : p.ResourcesMap) {
    auto it = r.Schema.find("name");
    if (it == r.Schema.end()) continue;
    ++named;
    ASSERT_TRUE(it->second.ValidateFunc) << type;
    EXPECT_EQ(Errors(it->second.ValidateFunc, "a\tb"), "name must not hold a tab") << type;
  }
  EXPECT_EQ(named, 8) << "every resource but the ACL rule has a name";
  // A resource's own check stays: the template's name must not be empty.
  EXPECT_EQ(Errors(p.ResourcesMap.at("corvane_template").Schema.at("name").ValidateFunc, ""), "name must not be empty");
}

}  // namespace
}  // namespace corvane
