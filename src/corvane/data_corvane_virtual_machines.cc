/*
 * Lists the virtual machines that match a query, as a list of IDs and a parallel list of objects.
 * One request fetches the pool; lookupAll chooses the IDs from its candidates, and a map leads
 * from each ID back to its record. The interface values, the candidates and the tag exclusions
 * come from the singular data source, so the two agree on them. No request is made per machine:
 * the values come from the pool's own records.
 */
#include "corvane/data_corvane_virtual_machines.h"

#include <map>
#include <string>
#include <vector>

#include "corvane/tags.h"
#include "corvane/data_corvane_virtual_machine.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/vm.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kIDsAttr[] = "ids", kVirtualMachinesAttr[] = "virtual_machines";

}  // namespace

namespace {
// Declared ahead because the builder stores it in r.Read before the definition below.
plugin::Status dataCorvaneVirtualMachinesRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneVirtualMachines() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description =
      "Lists the virtual machines (all but those that are DONE) that match a name, a name pattern and tags (or "
      "only the newest of them).";
  // The plural flag asks for the arguments of a lookup that may match several machines.
  addLookupArguments(r.Schema, kVirtualMachineKind, /*plural=*/true);
  r.Schema[kIDsAttr] = computedList(ValueType::TypeString, "IDs of the matching machines, in ascending order");
  // The keys here have to match those of the objects built in the read, the nested interface
  // objects included.
  r.Schema[kVirtualMachinesAttr] = computedObjects(
      {{"id", computedAttribute(ValueType::TypeString, "ID of the machine")},
       {"name", computedAttribute(ValueType::TypeString, "Name of the machine")},
       {"state", computedAttribute(ValueType::TypeString, "State of the machine, such as PENDING or ACTIVE")},
       {"lcm_state", computedAttribute(ValueType::TypeString, "Life-cycle state of the machine, such as RUNNING")},
       {"ip", computedAttribute(ValueType::TypeString, "IP address of the machine's first interface")},
       {"nic", computedObjects(virtualMachineNicAttributes(), "Network interfaces of the machine, in order")},
       {"template_id",
        computedAttribute(ValueType::TypeInt, "ID of the template the machine was made from (-1 when none)")},
       {"start_time",
        computedAttribute(ValueType::TypeInt, "When the machine was created, in seconds since the epoch")},
       {kAllTags, allTagsSchema("machine")}},
      "The matching machines, in the order of ids");
  r.IDDescription = "What the lookup asked for, such as `name \"web\" and tags {env = \"prod\"}`.";
  r.Read = dataCorvaneVirtualMachinesRead;
  return r;
}

namespace {

plugin::Status dataCorvaneVirtualMachinesRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  using plugin::Value;
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = virtualMachinePool(*c);
  if (!pool.ok()) return toPluginError(pool.error());
  // Holds pointers into pool, which must not be changed or moved from while the map is in use.
  std::map<int64_t, const crvapi::schemas::vm::VM*> by_id;
  for (const auto& vm : pool->VMs) by_id[vm.ID] = &vm;
  ASSIGN_OR_RETURN(std::vector<int64_t> ids, lookupAll(kVirtualMachineKind, q, virtualMachineCandidates(*pool, q)));
  std::vector<Value> id_values, machines;
  for (int64_t id : ids) {
    // Indexing a map with an unknown key would insert a null pointer, so this holds only while the
    // IDs come from candidates of the same pool.
    const auto& vm = *by_id[id];
    crvapi::schemas::vm::StateNames states = vm.StateString();
    Value nics = virtualMachineNics(vm.Template);
    const Value* first_ip = nics.elements().empty() ? nullptr : nics.elements().front().Attr("ip");
    // Both vectors grow once per pass, so the entry at a given index in ids and in
    // virtual_machines is the same machine.
    id_values.push_back(Value::String(std::to_string(id)));
    machines.push_back(Value::Object(
        {{"id", Value::String(std::to_string(id))},
         {"name", Value::String(vm.Name)},
         {"state", Value::String(states.state)},
         {"lcm_state", Value::String(states.lcm_state)},
         {"ip", Value::String(first_ip ? first_ip->AsString() : "")},
         {"nic", nics},
         {"template_id", Value::Int(crvapi::dynamic::ValueOr(vm.Template.GetInt("TEMPLATE_ID"), -1))},
         {"start_time", Value::Int(vm.STime)},
         {kAllTags, tagsValue(vm.UserTemplate, virtualMachineNotTags())}}));
  }
  // The element type is named because an empty vector has no element to show that the list holds
  // strings.
  RETURN_IF_ERROR(d.Set(kIDsAttr, Value::List(plugin::Type::String(), std::move(id_values))));
  RETURN_IF_ERROR(d.Set(kVirtualMachinesAttr, Value::List(std::move(machines))));
  // The result is no single entity, so the query's own description serves as the ID; it follows
  // what was asked, not which machines matched.
  d.SetId(q.Describe());
  return {};
}

}  // namespace
}  // namespace corvane
