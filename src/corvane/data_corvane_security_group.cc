#include "corvane/data_corvane_security_group.h"

#include <memory>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_security_group.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kDescriptionAttr[] = "description", kRuleAttr[] = "rule";

}  // namespace

plugin::Resource dataCorvaneSecurityGroup() {
  plugin::Resource r;
  r.Description = "Looks an existing security group up by ID, name or tags.";
  r.IDDescription = "The security group's ID, the decimal text of the cloud's integer ID.";
  auto& s = r.Schema;
  s[kDescriptionAttr] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Computed = true,
                            .Description = "Description of the Security Group Rule Set"};
  s[kRuleAttr] = plugin::Schema{.Type = plugin::ValueType::TypeList, .Computed = true, .Description = "The rules of the Security Group",
                     .ElemResource = securityGroupRuleBlock(true)};
  addOwnershipResults(s, kSecurityGroupKind);
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kSecurityGroupKind, resourceCorvaneSecurityGroupRead);
  return r;
}

}  // namespace corvane
