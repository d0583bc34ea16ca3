// Entity lookups from the resource ID or the name, and lock names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/permissions.h"

namespace corvane {
namespace {

using plugin::Value;

// Checks how a resource accessor is turned into a controller for one entity. An ID is parsed
// locally, and an empty one leads to a pool listing that is searched for the name. Tests queue
// answers in a FakeCloud in the order the calls will use them, then compare the ID or error, as
// ShowID prints it, and the log of calls sent. Lock level names and the user controller, which
// need no call, are covered at the end.
plugin::Schema Attr(plugin::ValueType t) {
  plugin::Schema s;
  s.Type = t;
  s.Optional = true;
  return s;
}

// Static, so the returned reference stays valid for as long as an accessor may use it.
const plugin::SchemaMap& Schema() {
  static const plugin::SchemaMap m = {
      {"name", Attr(plugin::ValueType::TypeString)},
      {"group", Attr(plugin::ValueType::TypeString)},
      {"gid", Attr(plugin::ValueType::TypeInt)},
  };
  return m;
}

// An empty id makes the getters look up the name, "web" unless a test says otherwise.
plugin::ResourceAccessor Accessor(std::string id, std::string name = "web", std::string group = "", int64_t gid = 0) {
  return plugin::ResourceAccessor::FromRaw(
      Schema(), {{"name", Value::String(name)}, {"group", Value::String(group)}, {"gid", Value::Int(gid)}}, id);
}

// Names go in without escaping, so they must hold no XML markup.
std::string Pool(const char* root, const char* entity, const std::vector<std::pair<int, std::string>>& items) {
  std::string s = std::string("<") + root + ">";
  for (const auto& [id, name] : items) {
    s += std::string("<") + entity + "><ID>" + std::to_string(id) + "</ID><NAME>" + name + "</NAME></" + entity + ">";
  }
  return s + "</" + root + ">";
}

template <class T>
std::string ShowID(const crvapi::Result<T>& r) {
  return r.ok() ? "id:" + std::to_string(r.value().ID) : "error:" + r.error().message();
}


TEST(GetController, AnIDIsParsedWithoutACall) {
  testing::FakeCloud cloud;
  EXPECT_EQ(ShowID(getImageController(Accessor("7"), cloud.controller, ReadFilter())), "id:7");
  EXPECT_EQ(ShowID(getGroupController(Accessor("0"), cloud.controller)), "id:0");
  // The highest value a signed 64-bit ID can hold; one more is refused in the next test.
  EXPECT_EQ(ShowID(getVirtualMachineController(Accessor("9223372036854775807"), cloud.controller)),
            "id:9223372036854775807");
  EXPECT_EQ(cloud.caller->Calls(), "");
}

TEST(GetController, AnIDThatIsNotAnUnsignedNumberFails) {
  testing::FakeCloud cloud;
  // IDs are read as unsigned numbers, so "-1" is a syntax error and not a range error.
  // 18446744073709551616 is 2^64 and does not fit 64 bits at all. 9223372036854775808 is 2^63: it
  // would fit unsigned but not the signed ID, and gives the same range error.
  const struct {
    std::string id, want;
  } cases[] = {
      {"abc", "error:cannot parse \"abc\" as an integer: invalid syntax"},
      {"-1", "error:cannot parse \"-1\" as an integer: invalid syntax"},
      {"1 ", "error:cannot parse \"1 \" as an integer: invalid syntax"},
      {"18446744073709551616", "error:cannot parse \"18446744073709551616\" as an integer: value out of range"},
      {"9223372036854775808", "error:cannot parse \"9223372036854775808\" as an integer: value out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowID(getTemplateController(Accessor(c.id), cloud.controller)), c.want) << c.id;
  }
  EXPECT_EQ(cloud.caller->Calls(), "");
}

TEST(GetController, WithoutAnIDTheNameIsLookedUpWithTheGivenFilter) {
  testing::FakeCloud cloud;
  // The pool has another image before the wanted one, so taking the first entry would give 3 and
  // not 5.
  const std::string images = Pool("IMAGE_POOL", "IMAGE", {{3, "db"}, {5, "web"}});
  cloud.caller->AnswerBody(images);
  EXPECT_EQ(ShowID(getImageController(Accessor(""), cloud.controller, ReadFilter())), "id:5");
  cloud.caller->AnswerBody(images);
  EXPECT_EQ(ShowID(getImageController(Accessor(""), cloud.controller)), "id:5");
  cloud.caller->AnswerBody(Pool("VM_POOL", "VM", {{11, "web"}}));
  EXPECT_EQ(ShowID(getVirtualMachineController(Accessor(""), cloud.controller, ReadFilter())), "id:11");
  cloud.caller->AnswerBody(Pool("GROUP_POOL", "GROUP", {{1, "users"}, {101, "web"}}));
  EXPECT_EQ(ShowID(getGroupController(Accessor(""), cloud.controller)), "id:101");
  // The first argument shows the filter: -2 with ReadFilter and -3 when none is passed. The group
  // listing takes no arguments, so its getter has no filter either.
  EXPECT_EQ(cloud.caller->Calls(),
            "crv.imagepool.info(-2, -1, -1)\n"
            "crv.imagepool.info(-3, -1, -1)\n"
            "crv.vmpool.info(-2, -1, -1, -1)\n"
            "crv.grouppool.info()\n");
}

TEST(GetController, LookupErrorsAreReturnedUnchanged) {
  testing::FakeCloud cloud;
  // "Web" does not match "web": names are compared with regard to case.
  cloud.caller->AnswerBody(Pool("VNET_POOL", "VNET", {{1, "Web"}}));
  EXPECT_EQ(ShowID(getVirtualNetworkController(Accessor(""), cloud.controller)), "error:resource not found");
  // With two matches the lookup fails rather than picking one, which could tie a resource to the
  // wrong entity.
  cloud.caller->AnswerBody(Pool("SECURITY_GROUP_POOL", "SECURITY_GROUP", {{1, "web"}, {2, "web"}}));
  EXPECT_EQ(ShowID(getSecurityGroupController(Accessor(""), cloud.controller)),
            "error:multiple resources with that name");
  cloud.caller->AnswerError(testing::HTTP404());
  auto r = getVDCController(Accessor(""), cloud.controller);
  // ASSERT, because the next line reads the error and there is none in a successful result.
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsHTTPStatus(404));  // the typed error survives for the entity-gone rule
}

TEST(LockLevels, NamesInUpperCaseOnly) {
  EXPECT_EQ(StringToLockLevel("USE").value(), crvapi::LockLevel::Use);
  EXPECT_EQ(StringToLockLevel("MANAGE").value(), crvapi::LockLevel::Manage);
  EXPECT_EQ(StringToLockLevel("ADMIN").value(), crvapi::LockLevel::Admin);
  EXPECT_EQ(StringToLockLevel("ALL").value(), crvapi::LockLevel::All);
  // The message repeats the text as given, so an empty name leaves it ending in a space.
  EXPECT_EQ(StringToLockLevel("use").error().message, "Unexpected Lock level use");
  EXPECT_EQ(StringToLockLevel("").error().message, "Unexpected Lock level ");
  EXPECT_EQ(LockLevelToString(1), "USE");
  EXPECT_EQ(LockLevelToString(4), "ALL");
  // Valid levels run from 1 to 4; a number on either side gives an empty name and no error.
  EXPECT_EQ(LockLevelToString(0), "");
  EXPECT_EQ(LockLevelToString(5), "");
}

TEST(UserController, IsBuiltWithoutACall) {
  testing::FakeCloud cloud;
  EXPECT_EQ(getUserController(42, cloud.controller).ID, 42);
  EXPECT_EQ(cloud.caller->Calls(), "");
}

}  // namespace
}  // namespace corvane
