// The ACL string syntax encoders of the corvane_acl resource and their
// inverse, the formatters that write a rule's numbers back.
#include <string>

#include <gtest/gtest.h>

#include "corvane/resource_corvane_acl.h"

namespace corvane {
namespace {

// What a malformed ID component's message adds: the forms an ID takes.
const std::string kForms = ": an ID is written #<ID> (a user), @<ID> (a group), %<ID> (a cluster) or * (all)";

// "ok:<text>" or "error:<message>", so one comparison checks either outcome.
template <class T>
std::string Show(const plugin::Result<T>& r) {
  if (!r.ok()) return "error:" + r.error().message;
  // The branch is chosen at compile time because std::to_string takes no std::string, so a plain
  // if would not compile for a text result. Numbers come out in decimal, the form in which
  // CalculateIDs builds its wanted texts.
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + r.value();
  } else {
    return "ok:" + std::to_string(r.value());
  }
}

// The formatters return an optional. A present text keeps the "ok:" prefix, which tells a
// formatted "none" ("ok:none") from a number that has no text ("none").
std::string Show(const std::optional<std::string>& s) { return s ? "ok:" + *s : "none"; }

struct Case {
  std::string input;
  std::string want;
};

// An encoded ID is a number in the low 32 bits plus a flag above them: bit 32 for #, 33 for @, 34
// for * and 35 for %. So @100 is 0x200000000 + 0x64 = 0x200000064, and * is its flag with a zero
// number.
TEST(ACLEncoders, CalculateIDs) {
  // 4294967295 fills the low 32 bits; one more would be 0x100000000, the # flag itself, and
  // 68719476736 is 0x1000000000, the bit that ParseResources shows for VM. The 20-digit number
  // does not fit 64 bits either and must still give the range message. A long input is quoted by
  // its first 64 bytes and its full length.
  const Case cases[] = {
      {"#0", "ok:" + std::to_string(0x100000000ULL)},
      {"#10", "ok:" + std::to_string(0x10000000AULL)},
      {"@100", "ok:" + std::to_string(0x200000064ULL)},
      {"*", "ok:" + std::to_string(0x400000000ULL)},
      {"%3", "ok:" + std::to_string(0x800000003ULL)},
      {"#007", "ok:" + std::to_string(0x100000007ULL)},
      {"@4294967295", "ok:" + std::to_string(0x2FFFFFFFFULL)},
      // a number beyond the 32-bit ID field would spill into the flags
      {"#4294967296", "error:ID String \"#4294967296\" out of range: the ID must be at most 4294967295"},
      {"%68719476736", "error:ID String \"%68719476736\" out of range: the ID must be at most 4294967295"},
      {"#99999999999999999999",
       "error:ID String \"#99999999999999999999\" out of range: the ID must be at most 4294967295"},
      {"#", "error:ID String \"#\" malformed" + kForms},
      {"5", "error:ID String \"5\" malformed" + kForms + ", such as \"#5\""},
      {"#-1", "error:ID String \"#-1\" malformed" + kForms},
      {"# 5", "error:ID String \"# 5\" malformed" + kForms},
      {"#3 ", "error:ID String \"#3 \" malformed" + kForms},
      {"**", "error:ID String \"**\" malformed" + kForms},
      {"*1", "error:ID String \"*1\" malformed" + kForms},
      {"##5", "error:ID String \"##5\" malformed" + kForms},
      {"", "error:ID String \"\" malformed" + kForms},
      {"#5\n", "error:ID String \"#5\\n\" malformed" + kForms},
      {"@٣", "error:ID String \"@٣\" malformed" + kForms},  // digits are ASCII only
      {std::string(200, '#'),
       "error:ID String \"" + std::string(64, '#') + "\"... (200 bytes) malformed" + kForms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(aclCalculateIDs(c.input)), c.want) << c.input;
  }
}

// The result is hex text without 0x or leading zeros: %255 is 0x800000000 + 0xFF, so 8000000FF.
// The case of the digits matters, as ParseResources expects lower case.
TEST(ACLEncoders, ParseUsersPrintsUpperCaseHex) {
  const Case cases[] = {
      {"@0", "ok:200000000"},
      {"@100", "ok:200000064"},
      {"#10", "ok:10000000A"},
      {"*", "ok:400000000"},
      {"%255", "ok:8000000FF"},
      {"#4294967295", "ok:1FFFFFFFF"},
      {"@x", "error:ID String \"@x\" malformed" + kForms},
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
      // names combine as a set: a repeated one counts once
      {"VM+VM/#10", "ok:110000000a"},
      {"vm+NET+Vm/@1", "ok:5200000001"},
      {"VM/#68719476736", "error:ID String \"#68719476736\" out of range: the ID must be at most 4294967295"},
      {"VM", "error:Resource \"VM\" malformed"},
      {"VM/#1/#2", "error:Resource \"VM/#1/#2\" malformed"},
      {"/#1", "error:Resource \"/#1\" malformed: empty resource kind"},
      {"VM+/#1", "error:Resource \"VM+/#1\" malformed: empty resource kind"},
      {"VM+Disk/#1", "error:Resource \"Disk\" does not exist."},
      {"VM/5", "error:ID String \"5\" malformed" + kForms + ", such as \"#5\""},
      {"VM/" + std::string(100, '1'),
       "error:ID String \"" + std::string(64, '1') + "\"... (100 bytes) malformed" + kForms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(aclParseResources(c.input)), c.want) << c.input;
  }
}

// USE, MANAGE, ADMIN and CREATE are 1, 2, 4 and 8, so all four give f. Summing would make USE+USE
// 2. An empty part is an error rather than a right of zero, after a trailing + as well as for the
// empty text.
TEST(ACLEncoders, ParseRights) {
  const Case cases[] = {
      {"USE", "ok:1"},
      {"USE+MANAGE", "ok:3"},
      {"USE+MANAGE+ADMIN+CREATE", "ok:f"},
      {"use+manage+admin+create", "ok:f"},
      {"USE+USE", "ok:1"},  // not MANAGE
      {"MANAGE+use+Manage", "ok:3"},
      {"Usage", "error:Right \"Usage\" does not exist."},
      {"USE+", "error:Rights \"USE+\" malformed: empty right"},
      {"", "error:Rights \"\" malformed: empty right"},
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
    // A value with one bit set shares none with the value below it: 8 & 7 is 0, while 6 & 5 is 4.
    EXPECT_EQ(bit & (bit - 1), 0u) << name;
    // seen gathers the bits of the names before this one, so two kinds on one bit fail here; the
    // formatter could not tell them apart.
    EXPECT_EQ(seen & bit, 0u) << name;
    seen |= bit;
  }
  EXPECT_EQ(seen & 0x80000000000ULL, 0u);  // bit 43 has no name
}

// Every resource kind, ID form and right written back and encoded again
// gives the number it came from.
TEST(ACLFormatters, RoundTripOverEveryNameAndIDForm) {
  // The texts must be spelled as the formatter writes them: #007 encodes to the same number as #7
  // and so would come back as #7.
  const std::string ids[] = {"#0", "#7", "@1", "@4294967295", "*", "%3"};
  for (const std::string& id : ids) {
    // ASSERT leaves the test on a failed encoding, before the next line dereferences the result.
    ASSERT_TRUE(aclUsersValue(id).ok()) << id;
    EXPECT_EQ(Show(aclFormatUsers(*aclUsersValue(id))), "ok:" + id);
    for (const auto& [name, bit] : aclResourceValues) {
      const std::string text = name + "/" + id;
      plugin::Result<uint64_t> v = aclResourcesValue(text);
      ASSERT_TRUE(v.ok()) << text;
      EXPECT_EQ(Show(aclFormatResources(*v)), "ok:" + text);
    }
  }
  for (const auto& [name, bit] : aclRightValues) {
    EXPECT_EQ(Show(aclFormatRights(*aclRightsValue(name))), "ok:" + name);
  }
}

// A number keeps no trace of the order or case in which its names were written: image+vm and
// VM+IMAGE are one number, so the formatter has to settle on one order.
TEST(ACLFormatters, NamesInTheTablesOrder) {
  const Case resources[] = {
      {"image+vm/*", "ok:VM+IMAGE/*"},
      {"VNTEMPLATE+vm+NET/@1", "ok:VM+NET+VNTEMPLATE/@1"},
      {"marketplaceapp+marketplace+datastore/%2", "ok:DATASTORE+MARKETPLACE+MARKETPLACEAPP/%2"},
  };
  for (const Case& c : resources) {
    EXPECT_EQ(Show(aclFormatResources(*aclResourcesValue(c.input))), c.want) << c.input;
  }
  const Case rights[] = {
      {"manage+use", "ok:USE+MANAGE"},
      {"create+admin+manage+use", "ok:USE+MANAGE+ADMIN+CREATE"},
  };
  for (const Case& c : rights) {
    EXPECT_EQ(Show(aclFormatRights(*aclRightsValue(c.input))), c.want) << c.input;
  }
}

// A number that cannot be written in full gives no text, not the part that can be named: leaving
// out bit 43 of 0x80400000000 would show a different rule.
TEST(ACLFormatters, NumbersWithoutAStringForm) {
  EXPECT_EQ(Show(aclFormatUsers(0x5)), "none");                   // no ID form
  EXPECT_EQ(Show(aclFormatUsers(0x300000001ULL)), "none");        // two ID forms
  EXPECT_EQ(Show(aclFormatUsers(0x400000005ULL)), "none");        // "*" with a number
  EXPECT_EQ(Show(aclFormatUsers(0x1100000000ULL)), "none");       // a resource bit in the user
  EXPECT_EQ(Show(aclFormatResources(0x400000000ULL)), "none");    // no resource kind
  EXPECT_EQ(Show(aclFormatResources(0x80400000000ULL)), "none");  // bit 43 has no name
  // Zero names no right, and 0x10 is the bit after CREATE's 8.
  EXPECT_EQ(Show(aclFormatRights(0)), "none");
  EXPECT_EQ(Show(aclFormatRights(0x10)), "none");
}

}  // namespace
}  // namespace corvane
