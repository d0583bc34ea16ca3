#include "corvane/data_corvane_group.h"

#include <memory>
#include <utility>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_group.h"
#include "corvane/template_declarations.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kAdminsAttr[] = "admins", kQuotasAttr[] = "quotas", kUsersAttr[] = "users";

}  // namespace

namespace {

// The base of the other two helpers: computed and neither required nor optional, so a
// configuration cannot set it.
plugin::Schema Computed(plugin::ValueType type, std::string description) {
  plugin::Schema s;
  s.Type = type;
  s.Computed = true;
  s.Description = std::move(description);
  return s;
}

// Blocks carry their members as a nested resource in ElemResource, whereas lists of plain values
// use Elem. Calls nest: the quotas block holds datastore_quotas, whose own blocks hold id, images
// and size.
plugin::Schema ComputedBlocks(plugin::ValueType type, plugin::SchemaMap members, std::string description) {
  plugin::Schema s = Computed(type, std::move(description));
  s.ElemResource = std::make_shared<plugin::Resource>();
  s.ElemResource->Schema = std::move(members);
  return s;
}

// The element schema gives only a type; the Computed flag belongs to the list as a whole.
plugin::Schema ComputedIntList(std::string description) {
  plugin::Schema s = Computed(plugin::ValueType::TypeList, std::move(description));
  s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = plugin::ValueType::TypeInt});
  return s;
}

}  // namespace

plugin::Resource dataCorvaneGroup() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing group up by ID, name or tags: its members and quotas.";
  r.IDDescription = "The group's ID, the decimal text of the cloud's integer ID.";
  r.Schema[kNameAttr] = plugin::Schema{.Type = ValueType::TypeString, .Required = true, .Description = "Name of the group"};
  r.Schema[kUsersAttr] = ComputedIntList("List of user IDs part of the group");
  r.Schema[kAdminsAttr] = ComputedIntList("List of Admin user IDs part of the group");
  // The quota entries as the group resource declares them, read only.
  plugin::SchemaMap quota_lists;
  for (const BlockDecl* kind : groupQuotaDecls()) {
    quota_lists[kind->attr] = ComputedBlocks(kind->type, blockMembers(*kind, true), kind->description);
  }
  r.Schema[kQuotasAttr] = ComputedBlocks(
      ValueType::TypeSet, std::move(quota_lists),
      "Define group quota: one block with the four lists below (empty lists for a group without quotas).");
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kGroupKind, resourceCorvaneGroupRead);
  return r;
}

}  // namespace corvane
