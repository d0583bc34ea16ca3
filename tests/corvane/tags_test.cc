// The tag writers and readers every resource shares.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/tags.h"

namespace corvane {
namespace {

using plugin::Value;

plugin::SchemaMap TaggedSchema() {
  plugin::SchemaMap m;
  m["name"] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Optional = true};
  plugin::Schema tags{.Type = plugin::ValueType::TypeMap, .Optional = true};
  // The element schema makes the map's values strings, matching what Tags() builds, so the values
  // read can be compared directly with the wanted ones.
  tags.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = plugin::ValueType::TypeString});
  m["tags"] = tags;
  return m;
}

// Turning the status into text makes a failed comparison print the error's message instead of just
// false.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

Value Tags(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }

TEST(Tags, WritingUpperCasesKeys) {
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("NAME", "web").ok());
  // The pair already in the template stays in front, and the tags are added after it.
  ASSERT_TRUE(addTags(tpl, Tags({{"Env", Value::String("prod")}, {"team", Value::String("a b")}})).ok());
  EXPECT_EQ(tpl.String(), "NAME=\"web\"\nENV=\"prod\"\nTEAM=\"a b\"");
}

TEST(Tags, UpdateReplacesThePairsOfConfiguredKeys) {
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("ENV", "dev").ok());
  ASSERT_TRUE(tpl.AddPair("OTHER", "x").ok());
  // The second ENV pair shows that all pairs with a configured key are removed, not just the
  // first. The new pair goes to the end, so OTHER, which no tag names, moves to the front.
  ASSERT_TRUE(tpl.AddPair("ENV", "old").ok());
  ASSERT_TRUE(updateTags(tpl, Tags({{"env", Value::String("prod")}})).ok());
  EXPECT_EQ(tpl.String(), "OTHER=\"x\"\nENV=\"prod\"");
}

crvapi::dynamic::Template ReadTemplate() {
  crvapi::dynamic::Template tpl;
  EXPECT_TRUE(tpl.AddPair("NAME", "web").ok());
  EXPECT_TRUE(tpl.AddPair("ENV", "prod").ok());
  EXPECT_TRUE(tpl.AddPair("TEAM", "a").ok());
  // TEAM is given twice so that ReadTagsTable can show that the last value, b, wins.
  EXPECT_TRUE(tpl.AddPair("TEAM", "b").ok());
  EXPECT_TRUE(tpl.AddPairToVec("OWNER", "ENV", "inner").ok());  // vectors are not tags
  return tpl;
}

// The one tag reader: the state's keys, each from the last pair with its
// upper-cased key; a key the template lacks reads as absent; a pair whose key
// the state does not name is no tag, also right after an import.
TEST(Tags, ReadTagsTable) {
  const plugin::SchemaMap schema = TaggedSchema();
  struct Case {
    const char* name;
    std::map<std::string, Value> state;  // the state's tags; none: no tags attribute at all
    Value want;
  };
  const Case cases[] = {
      {"configured keys, under the configured name, the last pair winning",
       {{"env", Value::String("?")}, {"Team", Value::String("?")}},
       Tags({{"env", Value::String("prod")}, {"Team", Value::String("b")}})},
      {"a key the template lacks reads as absent", {{"env", Value::String("?")}, {"gone", Value::String("?")}},
       Tags({{"env", Value::String("prod")}})},
      {"nothing found: an empty map, so the plan shows every tag", {{"gone", Value::String("v")}}, Tags({})},
      {"no tags in the state, an import's too: left alone, no pair of the template taken for a tag", {}, Value()},
  };
  for (const Case& c : cases) {
    std::map<std::string, Value> raw;
    // An empty state leaves the attribute out altogether, which is different from a tags attribute
    // holding an empty map.
    if (!c.state.empty()) raw["tags"] = Tags(c.state);
    auto d = plugin::ResourceAccessor::FromRaw(schema, raw, "7");
    ASSERT_EQ(Show(readTags(d, ReadTemplate())), "ok") << c.name;
    // A null `want` marks the case where the reader must leave the tags alone, so only the absence
    // of entries is checked.
    if (c.want.IsNull()) {
      EXPECT_EQ(d.Get("tags").size(), 0u) << c.name;
    } else {
      EXPECT_EQ(d.Get("tags"), c.want) << c.name;
    }
  }
}

TEST(Tags, ReplaceDropsTheTagsThePlanRemovesAndSaysSo) {
  crvapi::dynamic::Template tpl = ReadTemplate();
  // The old tags come first, then the new ones. `team` is only in the old set, so both TEAM pairs
  // go and the result is true. ENV is removed and added again at the end with its new value, while
  // the ENV inside the OWNER vector is untouched.
  EXPECT_TRUE(replaceTags(tpl, Tags({{"env", Value::String("prod")}, {"team", Value::String("b")}}),
                          Tags({{"env", Value::String("dev")}})));
  EXPECT_EQ(tpl.String(), "NAME=\"web\"\nOWNER=[\n    ENV=\"inner\" ]\nENV=\"dev\"");
  // Here the same key merely changes its value from dev to qa; no tag is dropped, so the result is
  // false.
  EXPECT_FALSE(replaceTags(tpl, Tags({{"env", Value::String("dev")}}), Tags({{"env", Value::String("qa")}})));
}

}  // namespace
}  // namespace corvane
