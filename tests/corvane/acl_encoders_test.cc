// The ACL string syntax encoders of the corvane_acl resource.
#include <string>

#include <gtest/gtest.h>

#include "corvane/resource_corvane_acl.h"

namespace corvane {
namespace {

// "ok:<text>" or "error:<message>", so one comparison checks either outcome.
template <class T>
std::string Show(const plugin::Result<T>& r) {
  if (!r.ok()) return "error:" + r.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + r.value();
  } else {
    return "ok:" + std::to_string(r.value());
  }
}

struct Case {
  std::string input;
  std::string want;
};

TEST(ACLEncoders, CalculateIDs) {
  const Case cases[] = {
      {"#0", "ok:" + std::to_string(0x100000000ULL)},
      {"#10", "ok:" + std::to_string(0x10000000AULL)},
      {"@100", "ok:" + std::to_string(0x200000064ULL)},
      {"*", "ok:" + std::to_string(0x400000000ULL)},
      {"%3", "ok:" + std::to_string(0x800000003ULL)},
      // the number is added, not masked to 32 bits
      {"#4294967296", "ok:" + std::to_string(0x200000000ULL)},
      {"#", "error:ID String # malformed"},
      {"5", "error:ID String 5 malformed"},
      {"#-1", "error:ID String #-1 malformed"},
      {"# 5", "error:ID String # 5 malformed"},
      {"**", "error:ID String ** malformed"},
      {"", "error:ID String  malformed"},
      {"#5\n", "error:ID String #5\n malformed"},
      {"@٣", "error:ID String @٣ malformed"},  // digits are ASCII only
      {"#99999999999999999999",
       "error:cannot parse \"99999999999999999999\" as an integer: value out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(aclCalculateIDs(c.input)), c.want) << c.input;
  }
}

TEST(ACLEncoders, ParseUsersPrintsUpperCaseHex) {
  const Case cases[] = {
      {"@0", "ok:200000000"},
      {"@100", "ok:200000064"},
      {"#10", "ok:10000000A"},
      {"*", "ok:400000000"},
      {"%255", "ok:8000000FF"},
      {"#9223372036854775807", "ok:80000000FFFFFFFF"},
      {"@x", "error:ID String @x malformed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(aclParseUsers(c.input)), c.want) << c.input;
  }
}

TEST(ACLEncoders, ParseResources) {
  const Case cases[] = {
      {"vm+image/*", "ok:9400000000"},
      {"VM/#10", "ok:110000000a"},
      {"NET/%3", "ok:4800000003"},
      {"Vm+NeT/@1", "ok:5200000001"},
      {"VNTEMPLATE/*", "ok:40000400000000"},
      {"MARKETPLACEAPP+MARKETPLACE/#0", "ok:18000100000000"},
      {"VM", "error:Resource 'VM' malformed"},
      {"VM/#1/#2", "error:Resource 'VM/#1/#2' malformed"},
      {"/#1", "error:Resource '' does not exist."},
      {"VM+Disk/#1", "error:Resource 'Disk' does not exist."},
      {"VM+/#1", "error:Resource '' does not exist."},
      {"VM/5", "error:ID String 5 malformed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(aclParseResources(c.input)), c.want) << c.input;
  }
}

TEST(ACLEncoders, ParseRights) {
  const Case cases[] = {
      {"USE", "ok:1"},
      {"USE+MANAGE", "ok:3"},
      {"USE+MANAGE+ADMIN+CREATE", "ok:f"},
      {"use+manage+admin+create", "ok:f"},
      {"Usage", "error:Right 'Usage' does not exist."},
      {"USE+", "error:Right '' does not exist."},
      {"", "error:Right '' does not exist."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(aclParseRights(c.input)), c.want) << c.input;
  }
}

TEST(ACLEncoders, TablesHoldOneBitPerName) {
  EXPECT_EQ(aclResourceValues.size(), 18u);
  EXPECT_EQ(aclRightValues.size(), 4u);
  uint64_t seen = 0;
  for (const auto& [name, bit] : aclResourceValues) {
    EXPECT_EQ(bit & (bit - 1), 0u) << name;
    EXPECT_EQ(seen & bit, 0u) << name;
    seen |= bit;
  }
  EXPECT_EQ(seen & 0x80000000000ULL, 0u);  // bit 43 has no name
}

}  // namespace
}  // namespace corvane
