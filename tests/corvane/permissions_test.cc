// Conversions and validation of the `permissions` attribute.
#include <string>

#include <gtest/gtest.h>

#include "corvane/permissions.h"

namespace corvane {
namespace {

using crvapi::schemas::shared::Permissions;

std::string Flags(const Permissions& p) {
  std::string s;
  for (int8_t f : {p.OwnerU, p.OwnerM, p.OwnerA, p.GroupU, p.GroupM, p.GroupA, p.OtherU, p.OtherM, p.OtherA}) {
    s += std::to_string(f);
  }
  return s;
}

TEST(Permissions, TextToFlags) {
  const struct {
    std::string text, flags;
  } cases[] = {
      {"755", "111101101"},
      {"640", "110100000"},
      {"000", "000000000"},
      {"044", "000100100"},
      {"7777", "111111111"},  // extra characters are ignored
      {"7a5", "111000101"},   // a non-digit counts as 0
      {"7", "111000000"},     // missing digits count as 0
      {"", "000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Flags(permissionUnix(c.text)), c.flags) << c.text;
  }
}

TEST(Permissions, FlagsToTextHasNoLeadingZeros) {
  EXPECT_EQ(permissionsUnixString(permissionUnix("755")), "755");
  EXPECT_EQ(permissionsUnixString(permissionUnix("640")), "640");
  EXPECT_EQ(permissionsUnixString(permissionUnix("044")), "44");
  EXPECT_EQ(permissionsUnixString(permissionUnix("004")), "4");
  EXPECT_EQ(permissionsUnixString(Permissions{}), "0");
}

std::string Validate(const plugin::Value& v, const std::string& key = "permissions") {
  plugin::ValidateResult r = validatePermissions(v, key);
  std::string s = "warnings=" + std::to_string(r.warnings.size());
  for (const std::string& e : r.errors) s += "|" + e;
  return s;
}

TEST(Permissions, ValidationMessagesNameTheKey) {
  const std::string first = "|\"permissions\" must have 3 permission sets: owner-group-other";
  const std::string second =
      "|Each character in \"permissions\" should specify a Unix-like permission set with a number from 0 to 7";
  const struct {
    std::string text, want;
  } cases[] = {
      {"755", "warnings=0"},
      {"000", "warnings=0"},
      {"75", "warnings=0" + first},
      {"7555", "warnings=0" + first},
      {"7a5", "warnings=0" + second},
      {"758", "warnings=0" + second},
      {"7a", "warnings=0" + first + second},
      {"", "warnings=0" + first},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Validate(plugin::Value::String(c.text)), c.want) << c.text;
  }
  EXPECT_EQ(Validate(plugin::Value::String("9"), "mode"),
            "warnings=0|\"mode\" must have 3 permission sets: owner-group-other"
            "|Each character in \"mode\" should specify a Unix-like permission set with a number from 0 to 7");
}

TEST(Permissions, ValidationRejectsANonText) {
  EXPECT_EQ(Validate(plugin::Value::Int(755)), "warnings=0|expected type of \"permissions\" to be string");
}

}  // namespace
}  // namespace corvane
