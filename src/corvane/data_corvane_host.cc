/*
 * Declares a data source that finds one existing host and reports its cluster, state, drivers and
 * virtual machines. The builder sets up the schema and names the read function. The read takes the
 * host pool, hands its entries to the shared lookup as candidates, and fills the resource data
 * from the entry whose ID the lookup returns. Errors from the controller, the query, the pool call
 * or the lookup are passed on before anything is written.
 */
#include "corvane/data_corvane_host.h"

#include <string>
#include <vector>

#include "corvane/common_attributes.h"
#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/host.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kClusterAttr[] = "cluster", kClusterIDAttr[] = "cluster_id", kIMMADAttr[] = "im_mad",
               kStateAttr[] = "state", kVMIDsAttr[] = "vm_ids", kVMMADAttr[] = "vm_mad";

}  // namespace

namespace {
// Needed ahead of the builder, which refers to the read function before it is defined.
plugin::Status dataCorvaneHostRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneHost() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing host up by ID, name or tags: its cluster, state and machines.";
  addLookupArguments(r.Schema, kHostKind);
  r.Schema[kClusterIDAttr] = computedAttribute(ValueType::TypeInt, "ID of the cluster the host belongs to");
  r.Schema[kClusterAttr] = computedAttribute(ValueType::TypeString, "Name of the cluster the host belongs to");
  r.Schema[kStateAttr] = computedAttribute(
      ValueType::TypeString,
      "State of the host: INIT, MONITORING_MONITORED, MONITORED, ERROR, DISABLED, MONITORING_ERROR, "
      "MONITORING_INIT, MONITORING_DISABLED or OFFLINE");
  r.Schema[kIMMADAttr] = computedAttribute(ValueType::TypeString, "Information driver of the host");
  r.Schema[kVMMADAttr] = computedAttribute(ValueType::TypeString, "Virtualization driver of the host");
  r.Schema[kVMIDsAttr] = computedList(ValueType::TypeInt, "IDs of the virtual machines running on the host");
  r.Read = dataCorvaneHostRead;
  return r;
}

namespace {

plugin::Status dataCorvaneHostRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Hosts().Info();
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  for (const auto& h : pool->Hosts) candidates.push_back(lookupCandidate(h.ID, h.Name, &h.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kHostKind, q, candidates));
  // Goes through the same pool again instead of asking the cloud for the chosen host, so the
  // values shown belong to the record the lookup judged.
  for (const auto& h : pool->Hosts) {
    if (h.ID != id) continue;
    // The state's text is obtained before any attribute is set: when the conversion fails, the
    // read returns that error with no attribute written by it. States of the other hosts are never
    // converted.
    auto state = h.StateString();
    if (!state.ok()) return toPluginError(state.error());
    RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(h.Name)));
    RETURN_IF_ERROR(d.Set(kClusterIDAttr, plugin::Value::Int(h.ClusterID)));
    RETURN_IF_ERROR(d.Set(kClusterAttr, plugin::Value::String(h.Cluster)));
    RETURN_IF_ERROR(d.Set(kStateAttr, plugin::Value::String(state.value())));
    RETURN_IF_ERROR(d.Set(kIMMADAttr, plugin::Value::String(h.IMMad)));
    RETURN_IF_ERROR(d.Set(kVMMADAttr, plugin::Value::String(h.VMMad)));
    RETURN_IF_ERROR(d.Set(kVMIDsAttr, intListValue(h.VMs.ID)));
    // Comes after every Set, so a read that fails on an attribute does not set the ID.
    d.SetId(std::to_string(h.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
