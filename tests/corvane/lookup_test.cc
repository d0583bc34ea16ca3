// The data sources' shared lookup: which candidate a query finds, the errors
// that name the kind, what was asked and the IDs, the newest of several, the
// plural form, the candidates' tags, and the arguments it reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using plugin::Value;

// A kind that does not report tags (a data source without all_tags).
const EntityKind kImages{.What = "image", .Plural = "images", .HasRegistrationTime = true};
const EntityKind& kHosts = kHostKind;

// Four images: two named "web", a "db", a "web-2"; 2 and 4 registered at the same time.
std::vector<LookupCandidate> Pool() {
  return {{1, "web", 100, {{"ENV", "prod"}, {"ROLE", "web"}}},
          {2, "web", 300, {{"ENV", "test"}}},
          {3, "db", 200, {{"ENV", "prod"}}},
          {4, "web-2", 300, {{"ENV", "prod"}, {"ROLE", "web"}}}};
}

LookupQuery Query(std::optional<int64_t> id, std::optional<std::string> name, std::map<std::string, std::string> tags,
                  bool most_recent = false, std::optional<std::string> pattern = std::nullopt) {
  LookupQuery q;
  q.id = id;
  q.name = std::move(name);
  q.tags = std::move(tags);
  q.most_recent = most_recent;
  q.name_regex = std::move(pattern);
  return q;
}

std::string One(const EntityKind& kind, const LookupQuery& q) {
  auto r = lookupOne(kind, q, Pool());
  return r.ok() ? "id " + std::to_string(*r) : "error: " + r.error().message;
}

TEST(LookupTest, OneFindsByIDNameTagsAndTheNewest) {
  const std::string several_web =
      "error: 2 images match name \"web\": IDs 1, 2; narrow the lookup with id or tags, or set most_recent = true "
      "to take the newest";
  const struct {
    const char* what;
    LookupQuery q;
    std::string want;
  } cases[] = {
      {"by ID", Query(3, {}, {}), "id 3"},
      {"by name", Query({}, "db", {}), "id 3"},
      {"by tags, the key in any case", Query({}, {}, {{"Env", "test"}}), "id 2"},
      {"name and tags together", Query({}, "web", {{"env", "prod"}}), "id 1"},
      {"ID and name must both match", Query(3, "web", {}), "error: no image matches ID 3 and name \"web\""},
      {"unknown ID", Query(9, {}, {}), "error: no image matches ID 9"},
      {"unknown name", Query({}, "mail", {}), "error: no image matches name \"mail\""},
      {"a tag value differs", Query({}, "db", {{"env", "test"}}),
       "error: no image matches name \"db\" and tags {env = \"test\"}"},
      {"a tag is missing", Query({}, {}, {{"role", "web"}, {"tier", "1"}}),
       "error: no image matches tags {role = \"web\", tier = \"1\"}"},
      {"several by name", Query({}, "web", {}), several_web},
      {"several by tags", Query({}, {}, {{"role", "web"}}),
       "error: 2 images match tags {role = \"web\"}: IDs 1, 4; narrow the lookup with id or tags, or set "
       "most_recent = true to take the newest"},
      {"the newest of several", Query({}, "web", {}, true), "id 2"},
      {"the newest of several by tags", Query({}, {}, {{"env", "prod"}}, true), "id 4"},
      {"a tie goes to the higher ID", Query({}, {}, {}, true, "^web"), "id 4"},
      {"most_recent with one match", Query({}, "db", {}, true), "id 3"},
      {"nothing asked", Query({}, {}, {}), "error: give id, name or tags to look the image up"},
      {"a name that needs quoting", Query({}, "we\"b\n", {}), "error: no image matches name \"we\\\"b\\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(One(kImages, c.q), c.want) << c.what;
}

TEST(LookupTest, KindsWithoutRegistrationTimeOfferNoNewest) {
  EXPECT_EQ(One(kHosts, Query({}, "web", {})),
            "error: 2 hosts match name \"web\": IDs 1, 2; narrow the lookup with id or tags");
  EXPECT_EQ(One(kACLKind, Query({}, {}, {})), "error: give id or name to look the ACL rule up");
  EXPECT_EQ(One(kZoneKind, Query({}, {}, {})), "error: give id, name or tags to look the zone up");
}

TEST(LookupTest, AllListsTheMatchesInIDOrder) {
  auto all = [](const LookupQuery& q) {
    auto r = lookupAll(kImages, q, Pool());
    if (!r.ok()) return "error: " + r.error().message;
    std::string s;
    for (int64_t id : *r) s += std::to_string(id) + " ";
    return s;
  };
  EXPECT_EQ(all(Query({}, {}, {})), "1 2 3 4 ");
  EXPECT_EQ(all(Query({}, {}, {}, false, "^web")), "1 2 4 ");
  EXPECT_EQ(all(Query({}, {}, {}, false, "eb-")), "4 ");
  EXPECT_EQ(all(Query({}, {}, {{"env", "prod"}}, false, "^web$")), "1 ");
  EXPECT_EQ(all(Query({}, {}, {}, true, "^web")), "4 ");
  EXPECT_EQ(all(Query({}, "mail", {})), "");
  EXPECT_EQ(all(Query({}, {}, {}, false, "web(")).rfind("error: name_regex \"web(\" is not a valid regular expression", 0),
            0u);
}

TEST(LookupTest, CandidatesCarryOnlyTheAskedTagsAndTheLastPairWins) {
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("ENV", "test").ok());
  ASSERT_TRUE(tpl.AddPair("CONTEXT_BLOB", "large").ok());
  ASSERT_TRUE(tpl.AddPair("ENV", "prod").ok());
  LookupCandidate c = lookupCandidate(5, "web", &tpl, Query({}, {}, {{"env", "prod"}, {"role", "x"}}), 42);
  EXPECT_EQ(c.id, 5);
  EXPECT_EQ(c.registered, 42);
  EXPECT_EQ(c.tags, (std::map<std::string, std::string>{{"ENV", "prod"}}));
  EXPECT_TRUE(lookupCandidate(5, "web", nullptr, Query({}, {}, {{"env", "prod"}})).tags.empty());
}

// A kind whose entities carry tags reports them: the tags of the candidates
// the query's ID and name allow, every pair but the kind's own keys.
TEST(LookupTest, CandidatesOfAKindThatReportsTagsCarryTheirTags) {
  static const auto not_tags = [] { return std::vector<std::string>{"NAME", "PATH"}; };
  const EntityKind reporting{.What = "image", .Plural = "images", .NotTags = +not_tags};
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("PATH", "/srv/x").ok());
  ASSERT_TRUE(tpl.AddPair("ENV", "test").ok());
  ASSERT_TRUE(tpl.AddPair("ENV", "prod").ok());
  ASSERT_TRUE(tpl.AddPair("TEAM", "a").ok());
  (void)tpl.AddVector("DISK");
  const std::map<std::string, std::string> all = {{"ENV", "prod"}, {"TEAM", "a"}};
  const struct {
    const char* what;
    const EntityKind* kind;
    LookupQuery q;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"by name", &reporting, Query({}, "web", {}), all},
      {"by ID", &reporting, Query(5, {}, {}), all},
      {"by tags alone", &reporting, Query({}, {}, {{"env", "prod"}}), all},
      {"another name", &reporting, Query({}, "db", {}), {}},
      {"another ID", &reporting, Query(6, "web", {}), {}},
      {"a kind that reports none", &kHosts, Query({}, "web", {}), {}},
  };
  for (const auto& c : cases) {
    LookupCandidate got = withAllTags(lookupCandidate(5, "web", &tpl, c.q), *c.kind, &tpl, c.q);
    EXPECT_EQ(got.all_tags, c.want) << c.what;
  }
  plugin::SchemaMap one, many;
  addLookupArguments(one, reporting);
  addLookupArguments(many, reporting, /*plural=*/true);
  ASSERT_EQ(one.count("all_tags"), 1u);
  EXPECT_TRUE(one.at("all_tags").Computed && !one.at("all_tags").Optional);
  EXPECT_NE(one.at("tags").Description.find("`all_tags`"), std::string::npos) << one.at("tags").Description;
  EXPECT_EQ(many.count("all_tags"), 0u) << "the plural reports them in each entry";
}

TEST(LookupTest, ArgumentsAreDeclaredOnceAndReadBack) {
  plugin::SchemaMap one, many;
  addLookupArguments(one, kImages);
  addLookupArguments(many, kImages, /*plural=*/true);
  std::string keys;
  for (const auto& [k, s] : one) keys += k + (s.Computed ? "(c) " : " ");
  EXPECT_EQ(keys, "id(c) most_recent name(c) tags ");
  keys.clear();
  for (const auto& [k, s] : many) keys += k + (s.Computed ? "(c) " : " ");
  EXPECT_EQ(keys, "most_recent name name_regex tags ");
  for (const auto& [k, s] : one) EXPECT_FALSE(s.Description.empty()) << k;

  auto read = [&](std::map<std::string, Value> raw) {
    auto d = plugin::ResourceAccessor::FromRaw(one, raw);
    auto q = lookupQueryOf(d);
    return q.ok() ? q->Describe() + (q->most_recent ? " newest" : "") : "error: " + q.error().message;
  };
  EXPECT_EQ(read({{"id", Value::String("12")}}), "ID 12");
  EXPECT_EQ(read({{"name", Value::String("web")},
                  {"tags", Value::Map(plugin::Type::String(), {{"env", Value::String("prod")}})},
                  {"most_recent", Value::Bool(true)}}),
            "name \"web\" and tags {env = \"prod\"} newest");
  EXPECT_EQ(read({{"id", Value::String("web")}}), "error: id: \"web\" is not an ID: give the decimal ID of the entity");
  EXPECT_EQ(read({{"id", Value::String("-1")}}), "error: id: \"-1\" is not an ID: give the decimal ID of the entity");
  EXPECT_EQ(read({}), "no criteria");
  // The empty name is a name (no image has it), not the absence of one.
  EXPECT_EQ(read({{"name", Value::String("")}}), "name \"\"");

  plugin::ValidateResult bad = one["id"].ValidateFunc(Value::String("1x"), "id");
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0], "id: \"1x\" is not an ID: give the decimal ID of the entity, such as \"0\" or \"12\"");
  EXPECT_TRUE(one["id"].ValidateFunc(Value::String("12"), "id").errors.empty());
  EXPECT_EQ(many["name_regex"].ValidateFunc(Value::String("("), "name_regex").errors.size(), 1u);
}

}  // namespace
}  // namespace corvane
