// The `corvane_virtual_machine_group` resource and data source: a named set
// of roles, each a placement rule (hosts to run on or to avoid, and a
// policy) for the virtual machines that join the group under that role.
// Definitions are built on request and only read afterwards; the operations
// keep no state, so they may run in several threads at once.
#pragma once

#include <string>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/schemas/vmgroup/vmgroup.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The placement policies a role accepts, in this order.
extern const std::vector<std::string> vmGroupPolicies;

// The role block; the data source's copy (`computed_only`) is computed only.
std::shared_ptr<plugin::Resource> vmGroupRoleBlock(bool computed_only);
// The declaration of the `role` block (template_declarations.h).
const BlockDecl& vmGroupRoleDecl();

// The definition of `corvane_virtual_machine_group`: a change of `role`
// replaces the group; name, permissions, group and tags change in place.
plugin::Resource resourceCorvaneVMGroup();

plugin::Status resourceCorvaneVMGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVMGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// The keys of a group's template that are not tags (NAME, the ROLE vectors).
std::vector<std::string> vmGroupNotTags();
plugin::Result<bool> resourceCorvaneVMGroupExists(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVMGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVMGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Refuses at plan two roles with one name (on the second one's `name`).
plugin::Status resourceCorvaneVMGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

// The group's template text: NAME, one ROLE vector per `role` block (NAME,
// HOST_AFFINED, HOST_ANTI_AFFINED, POLICY, each present even when empty),
// then one pair per tag.
std::string generateVMGroup(const plugin::ResourceAccessor& d);
// Writes `role` from the record's roles, in their order, as the declaration
// reads a ROLE vector: host and machine lists as parseIDList reads them (a
// list with a piece that is no ID reads as absent).
plugin::Status flattenVMGroupRoles(plugin::ResourceAccessor& d,
                                   const std::vector<crvapi::schemas::vmgroup::Role>& roles);
// The validation of a role's `policy`: one of vmGroupPolicies, exactly.
plugin::ValidateResult validateVMGroupPolicy(const plugin::Value& v, const std::string& key);

}  // namespace corvane
