#include "corvane/data_corvane_host.h"

#include <string>
#include <vector>

#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/host.h"

namespace corvane {
namespace {
plugin::Status dataCorvaneHostRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneHost() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing host up by ID, name or tags: its cluster, state and machines.";
  addLookupArguments(r.Schema, kHostKind);
  r.Schema["cluster_id"] = computedAttribute(ValueType::TypeInt, "ID of the cluster the host belongs to");
  r.Schema["cluster"] = computedAttribute(ValueType::TypeString, "Name of the cluster the host belongs to");
  r.Schema["state"] = computedAttribute(
      ValueType::TypeString,
      "State of the host: INIT, MONITORING_MONITORED, MONITORED, ERROR, DISABLED, MONITORING_ERROR, "
      "MONITORING_INIT, MONITORING_DISABLED or OFFLINE");
  r.Schema["im_mad"] = computedAttribute(ValueType::TypeString, "Information driver of the host");
  r.Schema["vm_mad"] = computedAttribute(ValueType::TypeString, "Virtualization driver of the host");
  r.Schema["vm_ids"] = computedList(ValueType::TypeInt, "IDs of the virtual machines running on the host");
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
  for (const auto& h : pool->Hosts) {
    if (h.ID != id) continue;
    auto state = h.StateString();
    if (!state.ok()) return toPluginError(state.error());
    RETURN_IF_ERROR(d.Set("name", plugin::Value::String(h.Name)));
    RETURN_IF_ERROR(d.Set("cluster_id", plugin::Value::Int(h.ClusterID)));
    RETURN_IF_ERROR(d.Set("cluster", plugin::Value::String(h.Cluster)));
    RETURN_IF_ERROR(d.Set("state", plugin::Value::String(state.value())));
    RETURN_IF_ERROR(d.Set("im_mad", plugin::Value::String(h.IMMad)));
    RETURN_IF_ERROR(d.Set("vm_mad", plugin::Value::String(h.VMMad)));
    RETURN_IF_ERROR(d.Set("vm_ids", intListValue(h.VMs.ID)));
    d.SetId(std::to_string(h.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
