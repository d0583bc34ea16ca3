#include "corvane/data_corvane_virtual_machine_group.h"

#include <memory>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_virtual_machine_group.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kRoleAttr[] = "role";

}  // namespace

plugin::Resource dataCorvaneVMGroup() {
  plugin::Resource r;
  r.Description = "Looks a virtual machine group up by ID, name or tags.";
  r.IDDescription = "The VM group's ID, the decimal text of the cloud's integer ID.";
  // the lookup arguments (lookUpWith below), then everything the group's read writes
  plugin::Schema role;
  role.Type = plugin::ValueType::TypeList;
  role.Computed = true;
  role.Description = "Roles of the VM Group";
  role.ElemResource = vmGroupRoleBlock(true);
  r.Schema[kRoleAttr] = role;
  addOwnershipResults(r.Schema, kVMGroupKind);
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kVMGroupKind, resourceCorvaneVMGroupRead);
  return r;
}

}  // namespace corvane
