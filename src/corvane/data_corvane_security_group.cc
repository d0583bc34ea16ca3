#include "corvane/data_corvane_security_group.h"

#include <memory>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_security_group.h"

namespace corvane {

plugin::Resource dataCorvaneSecurityGroup() {
  plugin::Resource r;
  r.Description = "Looks an existing security group up by ID, name or tags.";
  r.IDDescription = "The security group's ID, the decimal text of the cloud's integer ID.";
  auto& s = r.Schema;
  s["description"] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Computed = true,
                            .Description = "Description of the Security Group Rule Set"};
  s["rule"] = plugin::Schema{.Type = plugin::ValueType::TypeList, .Computed = true, .Description = "The rules of the Security Group",
                     .ElemResource = securityGroupRuleBlock(true)};
  addOwnershipResults(s, kSecurityGroupKind);
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kSecurityGroupKind, resourceCorvaneSecurityGroupRead);
  return r;
}

}  // namespace corvane
