// The state upgrade: upgraders run in order from the stored version, the result is the
// current schema's object, and older states lose the empty values of attributes that are
// neither computed nor defaulted any more.
#include "plugin/upgrade.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plugin/json.h"

namespace plugin {
namespace {

Resource Thing() {
  Resource r;
  r.Schema["name"] = Schema{.Type = ValueType::TypeString, .Required = true};
  r.Schema["note"] = Schema{.Type = ValueType::TypeString, .Optional = true};
  r.Schema["owner"] = Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true};
  r.Schema["size"] = Schema{.Type = ValueType::TypeInt, .Optional = true};
  r.Schema["flag"] = Schema{.Type = ValueType::TypeBool, .Optional = true, .Default = Value::Bool(false)};
  r.Schema["members"] = Schema{.Type = ValueType::TypeSet, .Optional = true,
                               .Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeInt})};
  auto rule = std::make_shared<Resource>();
  rule->Schema["port"] = Schema{.Type = ValueType::TypeString, .Optional = true};
  rule->Schema["proto"] = Schema{.Type = ValueType::TypeString, .Required = true};
  r.Schema["rule"] = Schema{.Type = ValueType::TypeSet, .Optional = true, .ElemResource = rule};
  return r;
}

TEST(UpgradeTest, NullEmptyOptionalsClearsOnlyEmptyValuesOfPlainOptionals) {
  const Resource r = Thing();
  nlohmann::json attrs = nlohmann::json::parse(R"({
    "name": "", "note": "", "owner": "", "size": 0, "flag": false, "members": [],
    "rule": [{"port": "", "proto": "TCP"}, {"port": "22", "proto": ""}], "gone": ""})");
  NullEmptyOptionals(r.Schema, attrs);
  // name is required, owner computed, flag defaulted: kept; 0 is a number, not "none";
  // the rule set itself stays a collection, its members follow the same rule.
  EXPECT_EQ(attrs.dump(),
            R"({"flag":false,"gone":"","members":null,"name":"","note":null,"owner":"",)"
            R"("rule":[{"port":null,"proto":"TCP"},{"port":"22","proto":""}],"size":0})");
}

TEST(UpgradeTest, UpgradersRunInOrderFromTheStoredVersion) {
  Resource r = Thing();
  r.SchemaVersion = 2;
  auto append = [](const char* what) {
    return [what](nlohmann::json a) -> Result<nlohmann::json> {
      a["note"] = a["note"].get<std::string>() + what;
      return a;
    };
  };
  r.StateUpgraders = {StateUpgrader{.Version = 1, .Upgrade = append("+1")},
                      StateUpgrader{.Version = 0, .Upgrade = append("+0")}};
  const Type t = ImpliedType(r.Schema, true);
  struct Case {
    int64_t version;
    const char* note;
  };
  for (const Case& c : {Case{0, "x+0+1"}, Case{1, "x+1"}, Case{2, "x"}}) {
    SCOPED_TRACE(c.version);
    auto v = UpgradeState(r, c.version, R"({"id":"7","name":"a","note":"x","removed":1})");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v->Attr("note"), Value::String(c.note));
    EXPECT_EQ(v->type(), t);
    // A block set missing from the stored state is an empty set, never null.
    EXPECT_EQ(v->Attr("rule")->size(), 0u);
    EXPECT_FALSE(v->Attr("rule")->IsNull());
  }
}

TEST(UpgradeTest, RefusalsNameWhatIsWrong) {
  Resource r = Thing();
  r.SchemaVersion = 1;
  r.StateUpgraders = {StateUpgrader{.Version = 0, .Upgrade = [](nlohmann::json) -> Result<nlohmann::json> {
    return Error{"the rule list holds an unknown protocol"};
  }}};
  struct Case {
    int64_t version;
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {2, R"({"name":"a"})", "the state has schema version 2, newer than this provider's version 1"},
      {0, R"({"name":"a"})", "the upgrade from schema version 0 failed: the rule list holds an unknown protocol"},
      {0, R"([1,2])", "the state is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = UpgradeState(r, c.version, c.json);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
  }
  // A stored text that is not JSON fails with the decoder's message.
  EXPECT_FALSE(UpgradeState(r, 1, R"({"name": [})").ok());
}

// A state a host before 0.12 stored (the flat form a 0.13 host still sends for it) reads
// by the schema: lists in index order, set elements under their hashes, maps, blocks,
// numbers and bools from their texts, an unknown's placeholder as null.
TEST(UpgradeTest, FlatStatesReadByTheSchema) {
  Resource r = Thing();
  r.Schema["tags"] = Schema{.Type = ValueType::TypeMap, .Optional = true};
  r.Schema["ports"] = Schema{.Type = ValueType::TypeList, .Optional = true,
                             .Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeInt})};
  const std::map<std::string, std::string> flat = {
      {"id", "7"},          {"name", "web"},        {"size", "12"},         {"flag", "true"},
      {"owner", "74D93920-ED26-11E3-AC10-0800200C9A66"},
      {"members.#", "2"},   {"members.1234", "3"},  {"members.99", "5"},
      {"ports.#", "11"},    {"ports.0", "0"},       {"ports.1", "1"},       {"ports.2", "2"},
      {"ports.3", "3"},     {"ports.4", "4"},       {"ports.5", "5"},       {"ports.6", "6"},
      {"ports.7", "7"},     {"ports.8", "8"},       {"ports.9", "9"},       {"ports.10", "10"},
      {"tags.%", "2"},      {"tags.env", "prod"},   {"tags.team.name", "a"},
      {"rule.#", "1"},      {"rule.555.proto", "TCP"}, {"rule.555.port", "22"},
      {"unknown_key", "x"},
  };
  EXPECT_EQ(FlatmapToJSON(r.Schema, flat).dump(),
            R"({"flag":true,"id":"7","members":[3,5],"name":"web","note":null,"owner":null,)"
            R"("ports":[0,1,2,3,4,5,6,7,8,9,10],"rule":[{"port":"22","proto":"TCP"}],"size":12,)"
            R"("tags":{"env":"prod","team.name":"a"}})");
  auto v = UpgradeState(r, 0, FlatmapToJSON(r.Schema, flat).dump());
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v->Attr("size"), Value::Int(12));
  EXPECT_EQ(v->Attr("members")->size(), 2u);
}

}  // namespace
}  // namespace plugin
