/*
 * Looks up one virtual machine and holds the pieces that the plural data source shares with it:
 * the interface schema and values, the pool listing, the candidates and the keys that are not
 * tags. The read takes two steps: it lists the pool to settle on one ID, then fetches that
 * machine's own record and fills the attributes from it. Template values that are absent get fixed
 * defaults instead of failing the read. The ID is set last, once each attribute has been stored.
 */
#include "corvane/data_corvane_virtual_machine.h"

#include <string>
#include <string_view>
#include <vector>

#include "corvane/shared_schemas.h"
#include "corvane/common_attributes.h"
#include "corvane/tags.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/vm.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kLCMStateAttr[] = "lcm_state", kStartTimeAttr[] = "start_time", kStateAttr[] = "state",
               kTemplateIDAttr[] = "template_id";

}  // namespace

namespace {
// Declared ahead because the builder stores it in r.Read before the definition at the end.
plugin::Status dataCorvaneVirtualMachineRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

// These keys and types describe the objects that virtualMachineNics builds. Both data sources use
// the pair, so a key added here also needs a value there.
plugin::SchemaMap virtualMachineNicAttributes() {
  using plugin::ValueType;
  return {{"nic_id", computedAttribute(ValueType::TypeInt, "ID of the interface in the machine")},
          {"network_id", computedAttribute(ValueType::TypeInt, "ID of the virtual network of the interface")},
          {"network", computedAttribute(ValueType::TypeString, "Name of the virtual network of the interface")},
          {"ip", computedAttribute(ValueType::TypeString, "IPv4 address of the interface (empty when it has none)")},
          {"mac", computedAttribute(ValueType::TypeString, "MAC address of the interface")},
          {"security_groups",
           computedList(ValueType::TypeInt, "IDs of the security groups that filter the interface's traffic")}};
}

// Turns each interface of the template into one object, in the order GetNICs gives them. The
// callers depend on that order, since they take the first element as the machine's first
// interface.
plugin::Value virtualMachineNics(const crvapi::schemas::vm::Template& tpl) {
  using plugin::Value;
  std::vector<Value> nics;
  for (const crvapi::schemas::shared::NIC& nic : tpl.GetNICs()) {
    // A list with a piece that is no ID is absent (see parseIDList).
    plugin::Result<std::vector<int64_t>> groups =
        parseIDList(crvapi::dynamic::ValueOr(nic.Get("SECURITY_GROUPS"), ""));
    // An absent number becomes -1, which keeps it apart from a real ID of 0, and an absent text
    // becomes the empty string. Security groups that cannot be parsed become a typed null, so one
    // malformed value neither fails the read nor passes for an interface with an empty list.
    nics.push_back(Value::Object({{"nic_id", Value::Int(crvapi::dynamic::ValueOr(nic.GetI("NIC_ID"), -1))},
                                  {"network_id", Value::Int(crvapi::dynamic::ValueOr(nic.GetI("NETWORK_ID"), -1))},
                                  {"network", Value::String(crvapi::dynamic::ValueOr(nic.Get("NETWORK"), ""))},
                                  {"ip", Value::String(crvapi::dynamic::ValueOr(nic.Get("IP"), ""))},
                                  {"mac", Value::String(crvapi::dynamic::ValueOr(nic.Get("MAC"), ""))},
                                  {"security_groups", groups.ok() ? intListValue(*groups)
                                                                  : Value::Null(plugin::Type::List(plugin::Type::Number()))}}));
  }
  return Value::List(std::move(nics));
}

plugin::Resource dataCorvaneVirtualMachine() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description =
      "Looks an existing virtual machine up by ID, name or tags (the newest with most_recent): its state, network "
      "interfaces and addresses, template and sizes.";
  // Adds the arguments that lookupQueryOf reads back. The name and the tags that the read also
  // writes are not among the attributes declared below.
  addLookupArguments(r.Schema, kVirtualMachineKind);
  r.Schema[kStateAttr] = computedAttribute(
      ValueType::TypeString, "State of the machine: INIT, PENDING, HOLD, ACTIVE, STOPPED, SUSPENDED, DONE, "
                             "POWEROFF, UNDEPLOYED, CLONING or CLONING_FAILURE");
  r.Schema[kLCMStateAttr] = computedAttribute(
      ValueType::TypeString, "Life-cycle state of an ACTIVE machine, such as PROLOG, BOOT or RUNNING (LCM_INIT "
                             "otherwise)");
  r.Schema[vm_attr::kIP] = computedAttribute(ValueType::TypeString, "IP address of the machine's first interface");
  // Nested objects with the same interface attributes that the plural data source lists for each
  // machine.
  r.Schema[vm_attr::kNIC] = computedObjects(virtualMachineNicAttributes(), "Network interfaces of the machine, in order");
  r.Schema[kTemplateIDAttr] =
      computedAttribute(ValueType::TypeInt, "ID of the template the machine was made from (-1 when none)");
  r.Schema[vm_attr::kCPU] = computedAttribute(ValueType::TypeFloat, "CPU quota of the machine");
  r.Schema[vm_attr::kVCPU] = computedAttribute(ValueType::TypeInt, "Number of virtual CPUs of the machine");
  r.Schema[vm_attr::kMemory] = computedAttribute(ValueType::TypeInt, "Memory of the machine in MB");
  r.Schema[kStartTimeAttr] =
      computedAttribute(ValueType::TypeInt, "When the machine was created, in seconds since the epoch");
  r.Schema[kUIDAttr] = computedAttribute(ValueType::TypeInt, "ID of the user that owns the machine");
  r.Schema[kGIDAttr] = computedAttribute(ValueType::TypeInt, "ID of the group that owns the machine");
  r.Schema[kUNameAttr] = computedAttribute(ValueType::TypeString, "Name of the user that owns the machine");
  r.Schema[kGNameAttr] = computedAttribute(ValueType::TypeString, "Name of the group that owns the machine");
  r.Read = dataCorvaneVirtualMachineRead;
  return r;
}

// The candidates of the machine pool (every machine but those that are DONE).
crvapi::Result<crvapi::schemas::vm::Pool> virtualMachinePool(const crvapi::Controller& c) {
  std::vector<int> filter = ReadFilter();
  filter.push_back(-1);
  return c.VMs().Info(filter);
}

const std::vector<std::string>& virtualMachineNotTags() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid for callers.
  static const std::vector<std::string> kNotTags = {"ERROR"};
  return kNotTags;
}

std::vector<LookupCandidate> virtualMachineCandidates(const crvapi::schemas::vm::Pool& pool, const LookupQuery& q) {
  std::vector<LookupCandidate> out;
  out.reserve(pool.VMs.size());
  // The start time is what lets most_recent choose among several matches. The candidate is also
  // given the address of the user template inside pool, so the pool has to outlive the returned
  // vector.
  for (const auto& vm : pool.VMs) out.push_back(lookupCandidate(vm.ID, vm.Name, &vm.UserTemplate, q, vm.STime));
  return out;
}

namespace {

plugin::Status dataCorvaneVirtualMachineRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  using plugin::Value;
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  // Kept in a local because the candidates built from it below are given addresses inside it.
  auto pool = virtualMachinePool(*c);
  if (!pool.ok()) return toPluginError(pool.error());
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kVirtualMachineKind, q, virtualMachineCandidates(*pool, q)));
  // The pool's records may be short: the machine's own record has every NIC.
  auto record = c->VM(id).Info(false);
  // The machine was listed a moment ago but may have changed or gone since, so this second request
  // can fail by itself and its error ends the read.
  if (!record.ok()) return toPluginError(record.error());
  const crvapi::schemas::vm::VM& vm = record.value();
  crvapi::schemas::vm::StateNames states = vm.StateString();
  // A state that cannot be turned into names ends the read here, before an attribute has been set.
  if (!states.status.ok()) return toPluginError(states.status.error());
  RETURN_IF_ERROR(d.Set(kNameAttr, Value::String(vm.Name)));
  RETURN_IF_ERROR(d.Set(kStateAttr, Value::String(states.state)));
  RETURN_IF_ERROR(d.Set(kLCMStateAttr, Value::String(states.lcm_state)));
  Value nics = virtualMachineNics(vm.Template);
  // Only the first interface counts: with two interfaces of which just the second has an address,
  // the result is an empty string. A machine with no interfaces gives a null pointer here and so
  // the empty string too. The pointer refers into nics, which therefore has to stay in place until
  // the next line has used it.
  const Value* first_ip = nics.elements().empty() ? nullptr : nics.elements().front().Attr("ip");
  RETURN_IF_ERROR(d.Set(vm_attr::kIP, Value::String(first_ip ? first_ip->AsString() : "")));
  RETURN_IF_ERROR(d.Set(vm_attr::kNIC, nics));
  // A machine without a template ID reports -1, since 0 could be a real ID. The sizes below
  // default to 0 instead.
  RETURN_IF_ERROR(d.Set(kTemplateIDAttr, Value::Int(crvapi::dynamic::ValueOr(vm.Template.GetInt("TEMPLATE_ID"), -1))));
  RETURN_IF_ERROR(d.Set(vm_attr::kCPU, Value::Float(crvapi::dynamic::ValueOr(vm.Template.GetFloat("CPU"), 0))));
  RETURN_IF_ERROR(d.Set(vm_attr::kVCPU, Value::Int(crvapi::dynamic::ValueOr(vm.Template.GetInt("VCPU"), 0))));
  RETURN_IF_ERROR(d.Set(vm_attr::kMemory, Value::Int(crvapi::dynamic::ValueOr(vm.Template.GetInt("MEMORY"), 0))));
  RETURN_IF_ERROR(d.Set(kStartTimeAttr, Value::Int(vm.STime)));
  RETURN_IF_ERROR(d.Set(kUIDAttr, Value::Int(vm.UID)));
  RETURN_IF_ERROR(d.Set(kGIDAttr, Value::Int(vm.GID)));
  RETURN_IF_ERROR(d.Set(kUNameAttr, Value::String(vm.UName)));
  RETURN_IF_ERROR(d.Set(kGNameAttr, Value::String(vm.GName)));
  // Leaves out the same keys as the plural data source, so both report the same tags for a
  // machine.
  RETURN_IF_ERROR(readAllTags(d, vm.UserTemplate, virtualMachineNotTags()));
  d.SetId(std::to_string(vm.ID));
  return {};
}

}  // namespace
}  // namespace corvane
