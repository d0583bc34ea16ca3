/*
 * Declares a data source that lists the virtual machine templates matching a query, with their
 * sizing, registration time and tags. The read builds candidates and an ID index from one pool
 * answer, has the shared lookup choose the IDs, then follows the index to each record. The IDs and
 * the detailed objects are collected side by side and written as two attributes. The query's
 * description serves as the resource's ID, as the result may cover several templates.
 */
#include "corvane/data_corvane_templates.h"

#include <map>
#include <string>
#include <vector>

#include "corvane/tags.h"
#include "corvane/kinds.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/lookup.h"
#include "corvane/shared_schemas.h"
#include "crvapi/template.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kIDsAttr[] = "ids", kTemplatesAttr[] = "templates";

}  // namespace

namespace {
plugin::Status dataCorvaneTemplatesRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneTemplates() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Lists the templates that match a name, a name pattern and tags (or only the newest of them).";
  addLookupArguments(r.Schema, kTemplateKind, /*plural=*/true);
  r.Schema[kIDsAttr] = computedList(ValueType::TypeString, "IDs of the matching templates, in ascending order");
  r.Schema[kTemplatesAttr] = computedObjects(
      {{"id", computedAttribute(ValueType::TypeString, "ID of the template")},
       {"name", computedAttribute(ValueType::TypeString, "Name of the template")},
       {"cpu", computedAttribute(ValueType::TypeFloat, "CPU quota of the template's machines")},
       {"vcpu", computedAttribute(ValueType::TypeInt, "Number of virtual CPUs of the template's machines")},
       {"memory", computedAttribute(ValueType::TypeInt, "Memory of the template's machines in MB")},
       {"registration_time",
        computedAttribute(ValueType::TypeInt, "When the template was registered, in seconds since the epoch")},
       {kAllTags, allTagsSchema("template")}},
      "The matching templates, in the order of ids");
  r.IDDescription = "What the lookup asked for, such as `name \"web\" and tags {env = \"prod\"}`.";
  r.Read = dataCorvaneTemplatesRead;
  return r;
}

namespace {

plugin::Status dataCorvaneTemplatesRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  using plugin::Value;
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Templates().Info(ReadFilter());
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  // Holds addresses of elements in pool, not copies. Anything that changed or released
  // pool->Templates before the last loop ends would leave them dangling.
  std::map<int64_t, const crvapi::schemas::template_::Template*> by_id;
  for (const auto& t : pool->Templates) {
    // The registration time goes with the candidate because the query may ask for only the newest
    // template.
    candidates.push_back(lookupCandidate(t.ID, t.Name, &t.Template, q, t.RegTime));
    by_id[t.ID] = &t;
  }
  ASSIGN_OR_RETURN(std::vector<int64_t> ids, lookupAll(kTemplateKind, q, candidates));
  std::vector<Value> id_values, templates;
  // Fetched once, as the same keys are used for the tags of each template in the loop.
  const std::vector<std::string> own_keys = vmTemplateOwnKeys();
  for (int64_t id : ids) {
    // Each ID must be one indexed above, since an unknown key would yield a null pointer here.
    // That holds as long as the lookup returns only IDs of the candidates it was given.
    const auto& t = *by_id[id];
    id_values.push_back(Value::String(std::to_string(id)));
    // CPU, VCPU and MEMORY are read from the template's body and fall back to 0 when no value can
    // be had. A 0 in the result therefore may mean that the template doesn't set the value, and
    // one such template does not fail the list.
    templates.push_back(
        Value::Object({{"id", Value::String(std::to_string(id))},
                       {"name", Value::String(t.Name)},
                       {"cpu", Value::Float(crvapi::dynamic::ValueOr(t.Template.GetFloat("CPU"), 0))},
                       {"vcpu", Value::Int(crvapi::dynamic::ValueOr(t.Template.GetInt("VCPU"), 0))},
                       {"memory", Value::Int(crvapi::dynamic::ValueOr(t.Template.GetInt("MEMORY"), 0))},
                       {"registration_time", Value::Int(t.RegTime)},
                       {kAllTags, tagsValue(t.Template, own_keys)}}));
  }
  RETURN_IF_ERROR(d.Set(kIDsAttr, Value::List(plugin::Type::String(), std::move(id_values))));
  RETURN_IF_ERROR(d.Set(kTemplatesAttr, Value::List(std::move(templates))));
  // Last step, so an error from either Set leaves the ID untouched by this read. The same query
  // gives the same source for the ID even when the matching templates change.
  d.SetId(q.Describe());
  return {};
}

}  // namespace
}  // namespace corvane
