#include "corvane/data_corvane_template.h"

#include <memory>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_template.h"
#include "corvane/shared_schemas.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kRegTimeAttr[] = "reg_time", kTemplateAttr[] = "template";

}  // namespace

plugin::Resource dataCorvaneTemplate() {
  plugin::Resource r;
  r.Description = "Looks a virtual machine template up by ID, name or tags (the newest with most_recent).";
  r.IDDescription = "The template's ID, the decimal text of the cloud's integer ID.";
  // the lookup arguments (lookUpWith below), then everything the template's read writes
  addVMTemplateSchema(r.Schema);
  // The lookup reads the template's interfaces and disks: the cloud's, not a
  // configuration's.
  for (const char* blocks : {"nic", "disk", "graphics"}) r.Schema[blocks].Computed = true;
  plugin::Schema tmpl{.Type = plugin::ValueType::TypeString, .Optional = true, .Computed = true,
                      .Description = "Description of the template, in Corvane's XML or String format"};
  tmpl.Deprecated = "use other schema sections instead.";
  r.Schema[kTemplateAttr] = tmpl;
  // computed: everything else the template's read writes
  addOwnershipResults(r.Schema, kTemplateKind);
  r.Schema[kRegTimeAttr] = computedAttribute(plugin::ValueType::TypeInt, "Registration time, in seconds since the epoch");
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kTemplateKind, resourceCorvaneTemplateRead);
  // What the template's machines are handed, every variable of it: a result.
  plugin::Schema context = computedAttribute(plugin::ValueType::TypeMap,
                                             "Context variables of the template, every one under the cloud's key.");
  context.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = plugin::ValueType::TypeString});
  r.Schema[vm_attr::kContext] = context;
  return r;
}

}  // namespace corvane
