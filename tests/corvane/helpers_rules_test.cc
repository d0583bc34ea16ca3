// The entity-gone rule, the existence test and the tag writers and readers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/log_capture.h"
#include "corvane/fake_caller.h"
#include "corvane/helpers.h"
#include "plugin/log.h"

namespace corvane {
namespace {

using plugin::Value;
using crvapi::errors::CrvErrCode;

// These tests fix how a failed cloud call is judged and how tags move between the state and a
// template. The entity-gone tests hand a prepared error to readLookupFailed, readInfoFailed or
// deleteFailed; for the two reads, success with an empty ID is the signal that the resource leaves
// the state. resourceExists turns that same signal into false after running a read function. The
// tag tests compare a template's printed text, in which the order of the pairs counts, or the tags
// attribute that readTags sets.
plugin::SchemaMap TaggedSchema() {
  plugin::SchemaMap m;
  plugin::Schema name;
  name.Type = plugin::ValueType::TypeString;
  name.Optional = true;
  m["name"] = name;
  plugin::Schema tags;
  tags.Type = plugin::ValueType::TypeMap;
  tags.Optional = true;
  // The element schema has to be allocated before its type can be set.
  tags.Elem = std::make_shared<plugin::Schema>();
  tags.Elem->Type = plugin::ValueType::TypeString;
  m["tags"] = tags;
  return m;
}

using plugin_test::LogCapture;

std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

TEST(EntityGone, NotFoundOfANameLookupRemovesTheResource) {
  const plugin::SchemaMap schema = TaggedSchema();
  auto d = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("web")}});
  // The capture is set up before the call, so that the warning lands in it.
  LogCapture log;
  EXPECT_EQ(Show(readLookupFailed(d, EntityKind::kImage, testing::HTTP404())), "ok");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(log.lines, "[WARN] Removing image web from state because it no longer exists in Corvane\n");
}

TEST(EntityGone, OtherLookupErrorsAreReturned) {
  const plugin::SchemaMap schema = TaggedSchema();
  auto d = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("web")}});
  // The text alone doesn't count: this plain error says "not found" but carries no HTTP 404, so it
  // is returned. NO_EXISTS doesn't count for a lookup either; it does for the info call.
  EXPECT_EQ(Show(readLookupFailed(d, EntityKind::kImage, crvapi::Error::Plain("resource not found"))),
            "error:resource not found");
  EXPECT_EQ(Show(readLookupFailed(d, EntityKind::kImage, testing::CloudRefusal(CrvErrCode::NO_EXISTS, "gone"))),
            "error:Corvane error [NO_EXISTS]: gone");
}

TEST(EntityGone, NoExistsOfTheInfoCallRemovesAResourceInState) {
  const plugin::SchemaMap schema = TaggedSchema();
  // The ID "12" marks the resource as already in the state, which readInfoFailed needs before it
  // treats NO_EXISTS as gone.
  auto d = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("net1")}}, "12");
  LogCapture log;
  EXPECT_EQ(Show(readInfoFailed(d, EntityKind::kVirtualNetwork,
                                testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.vn.info] Error getting vnet [12]."))),
            "ok");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(log.lines, "[WARN] Removing virtual network net1 from state because it no longer exists in Corvane\n");
}

TEST(EntityGone, InfoErrorsOtherwiseAreReturned) {
  const plugin::SchemaMap schema = TaggedSchema();
  // a data source has no ID while it reads: a missing entity stays an error
  auto data = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("web")}});
  EXPECT_EQ(Show(readInfoFailed(data, EntityKind::kImage, testing::CloudRefusal(CrvErrCode::NO_EXISTS, "x"))),
            "error:Corvane error [NO_EXISTS]: x");
  auto d = plugin::ResourceAccessor::FromRaw(schema, {}, "5");
  EXPECT_EQ(Show(readInfoFailed(d, EntityKind::kImage, testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "no"))),
            "error:Corvane error [AUTHORIZATION]: no");
  // The mirror of the lookup rule: an HTTP 404 from the info call is an ordinary error.
  EXPECT_EQ(Show(readInfoFailed(d, EntityKind::kImage, testing::HTTP404())),
            "error:" + testing::HTTP404().message());
  // After returned errors the ID must remain, or the resource would drop out of the state although
  // it may still exist.
  EXPECT_EQ(d.Id(), "5");
}

// The warnings are format strings whose %s takes the resource's name. STREQ compares the
// characters; comparing the pointers would not.
TEST(EntityGone, WarningsByKind) {
  EXPECT_STREQ(goneWarning(EntityKind::kGroup), "[WARN] Removing group %s from state because it no longer exists in Corvane");
  EXPECT_STREQ(goneWarning(EntityKind::kVMGroup),
               "[WARN] Removing virtual machine group %s from state because it no longer exists in Corvane");
  EXPECT_STREQ(goneWarning(EntityKind::kVDC),
               "[WARN] Removing virtual data center %s from state because it no longer exists in Corvane");
  EXPECT_STREQ(goneWarning(EntityKind::kVirtualMachine),
               "[WARN] Removing virtual machine %s from state because it no longer exists in Corvane");
  EXPECT_STREQ(goneWarning(EntityKind::kSecurityGroup),
               "[WARN] Removing security group %s from state because it no longer exists in Corvane");
}

// A call that succeeded passes through unchanged. NO_EXISTS becomes success because the goal of
// the delete is already reached, while a lock or an HTTP 404 stays an error.
TEST(EntityGone, DeleteOfAnEntityAlreadyGoneSucceeds) {
  EXPECT_EQ(Show(deleteFailed(crvapi::Status())), "ok");
  EXPECT_EQ(Show(deleteFailed(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.image.delete] no image 4"))), "ok");
  EXPECT_EQ(Show(deleteFailed(testing::CloudRefusal(CrvErrCode::LOCKED, "locked"))), "error:Corvane error [LOCKED]: locked");
  EXPECT_EQ(Show(deleteFailed(testing::HTTP404())), "error:" + testing::HTTP404().message());
}

// Three outcomes of a read: success with the ID kept means true, success with the ID cleared means
// false, and an error is passed on without an answer.
TEST(ExistenceTest, FollowsTheRead) {
  const plugin::SchemaMap schema = TaggedSchema();
  const plugin::Meta meta;
  const struct {
    ReadFunc read;
    std::string want;
  } cases[] = {
      {[](plugin::ResourceAccessor&, const plugin::Meta&) { return plugin::Status(); }, "true"},
      {[](plugin::ResourceAccessor& d, const plugin::Meta&) {
         d.SetId("");
         return plugin::Status();
       },
       "false"},
      {[](plugin::ResourceAccessor&, const plugin::Meta&) { return plugin::Status(plugin::Error{"boom"}); },
       "error:boom"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since the second read clears the ID.
    auto d = plugin::ResourceAccessor::FromRaw(schema, {}, "3");
    plugin::Result<bool> r = resourceExists(c.read, d, meta);
    EXPECT_EQ(r.ok() ? (r.value() ? "true" : "false") : "error:" + r.error().message, c.want);
  }
}

// Tags({}) is an empty map and not null, a difference that the readTags table relies on.
Value Tags(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }

TEST(Tags, WritingUpperCasesKeys) {
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("NAME", "web").ok());
  // The map sorts by the keys as written, and "Env" comes before "team" because capitals sort
  // first; the pairs are appended in that order after NAME.
  ASSERT_TRUE(addTags(tpl, Tags({{"Env", Value::String("prod")}, {"team", Value::String("a b")}})).ok());
  EXPECT_EQ(tpl.String(), "NAME=\"web\"\nENV=\"prod\"\nTEAM=\"a b\"");
}

TEST(Tags, UpdateReplacesThePairsOfConfiguredKeys) {
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("ENV", "dev").ok());
  ASSERT_TRUE(tpl.AddPair("OTHER", "x").ok());
  ASSERT_TRUE(tpl.AddPair("ENV", "old").ok());
  // Both ENV pairs go, the one before OTHER and the one after it, and the new pair is appended, so
  // OTHER now comes first.
  ASSERT_TRUE(updateTags(tpl, Tags({{"env", Value::String("prod")}})).ok());
  EXPECT_EQ(tpl.String(), "OTHER=\"x\"\nENV=\"prod\"");
}

crvapi::dynamic::Template ReadTemplate() {
  crvapi::dynamic::Template tpl;
  EXPECT_TRUE(tpl.AddPair("NAME", "web").ok());
  // ENV occurs again inside the OWNER vector with another value, and TEAM occurs twice. A reader
  // that looked into vectors would find "inner", and one that stopped at the first pair would find
  // "a" instead of "b".
  EXPECT_TRUE(tpl.AddPair("ENV", "prod").ok());
  EXPECT_TRUE(tpl.AddPair("TEAM", "a").ok());
  EXPECT_TRUE(tpl.AddPair("TEAM", "b").ok());
  EXPECT_TRUE(tpl.AddPairToVec("OWNER", "ENV", "inner").ok());  // vectors are not tags
  return tpl;
}

// The one tag reader: the state's keys, each from the last pair with its
// upper-cased key; a key the template lacks reads as absent; after an import
// every single pair but the resource's own is a tag, under the cloud's key.
TEST(Tags, ReadTagsTable) {
  const plugin::SchemaMap schema = TaggedSchema();
  // Import has no configured keys to go by, so the resource's own pairs must be listed to keep
  // NAME from turning into a tag.
  const std::vector<std::string> own = {"NAME"};
  struct Case {
    const char* name;
    std::map<std::string, Value> state;  // the state's tags; none: no tags attribute at all
    bool imported;
    Value want;
  };
  const Case cases[] = {
      {"configured keys, under the configured name, the last pair winning",
       {{"env", Value::String("?")}, {"Team", Value::String("?")}},
       false,
       Tags({{"env", Value::String("prod")}, {"Team", Value::String("b")}})},
      {"a key the template lacks reads as absent", {{"env", Value::String("?")}, {"gone", Value::String("?")}},
       false, Tags({{"env", Value::String("prod")}})},
      {"nothing found: an empty map, so the plan shows every tag", {{"gone", Value::String("v")}}, false, Tags({})},
      {"no tags in the state: left alone", {}, false, Value()},
      {"import: every pair but the own keys", {}, true,
       Tags({{"ENV", Value::String("prod")}, {"TEAM", Value::String("b")}})},
  };
  for (const Case& c : cases) {
    std::map<std::string, Value> raw;
    // An empty state leaves the attribute out altogether instead of setting an empty map, which
    // would be a different case.
    if (!c.state.empty()) raw["tags"] = Tags(c.state);
    auto d = plugin::ResourceAccessor::FromRaw(schema, raw, "7");
    // The own-key list also selects the mode: a pointer means import, nullptr means reading the
    // keys in the state.
    ASSERT_EQ(Show(readTags(d, ReadTemplate(), c.imported ? &own : nullptr)), "ok") << c.name;
    // A null want stands for tags left unset, so the size is checked rather than a map value.
    if (c.want.IsNull()) {
      EXPECT_EQ(d.Get("tags").size(), 0u) << c.name;
    } else {
      EXPECT_EQ(d.Get("tags"), c.want) << c.name;
    }
  }
}

TEST(Tags, ReplaceDropsTheTagsThePlanRemovesAndSaysSo) {
  crvapi::dynamic::Template tpl = ReadTemplate();
  // The old tags are env and team, the new ones just env. Both TEAM pairs and the old ENV go,
  // ENV="dev" is appended, and NAME and the ENV inside OWNER stay. The result is true because team
  // was dropped.
  EXPECT_TRUE(replaceTags(tpl, Tags({{"env", Value::String("prod")}, {"team", Value::String("b")}}),
                          Tags({{"env", Value::String("dev")}})));
  EXPECT_EQ(tpl.String(), "NAME=\"web\"\nOWNER=[\n    ENV=\"inner\" ]\nENV=\"dev\"");
  // Changing only the value of a key drops no tag, so the result is false.
  EXPECT_FALSE(replaceTags(tpl, Tags({{"env", Value::String("dev")}}), Tags({{"env", Value::String("qa")}})));
}

}  // namespace
}  // namespace corvane
