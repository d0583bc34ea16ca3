// The kind table: one row per kind, and each row says of its kind what the
// provider's resources and data sources rely on.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "corvane/kinds.h"
#include "corvane/provider.h"

namespace corvane {
namespace {

TEST(Kinds, EveryRowIsConsistentWithTheProvidersResources) {
  const plugin::Provider p = Provider();
  std::set<std::string_view> keys;
  for (const EntityKind* k : allKinds()) {
    SCOPED_TRACE(std::string(k->Key));
    EXPECT_TRUE(keys.insert(k->Key).second) << "a key names one kind";
    EXPECT_EQ(kindByKey(k->Key), k);
    EXPECT_FALSE(k->What.empty());
    EXPECT_FALSE(k->Plural.empty());
    if (!k->Type.empty()) {
      ASSERT_EQ(p.ResourcesMap.count(std::string(k->Type)), 1u) << k->Type;
      const plugin::Resource& r = p.ResourcesMap.at(std::string(k->Type));
      // A create of the kind can look for what its lost answer made.
      EXPECT_NE(k->List, nullptr);
      // What the resource declares of ownership, the kind can change.
      EXPECT_EQ(r.Schema.count("group") == 1, k->Chown != nullptr);
      EXPECT_EQ(r.Schema.count("permissions") == 1, k->Chmod != nullptr);
      // A kind whose resource keeps tags reports them; the kinds whose
      // entities are found by name can be looked up.
      if (r.Schema.count("tags") == 1) {
        EXPECT_NE(k->NotTags, nullptr);
      }
      if (!k->Rule) {
        EXPECT_NE(k->ByName, nullptr);
      }
    }
    if (k->NotTags != nullptr) {
      EXPECT_TRUE(k->HasTags);
    }
  }
  EXPECT_EQ(kindByKey("no such kind"), nullptr);
  // Every resource type has its row.
  for (const auto& [type, r] : p.ResourcesMap) {
    bool found = false;
    for (const EntityKind* k : allKinds()) found = found || k->Type == type;
    EXPECT_TRUE(found) << type;
  }
}

}  // namespace
}  // namespace corvane
