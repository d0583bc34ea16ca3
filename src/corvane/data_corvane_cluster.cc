#include "corvane/data_corvane_cluster.h"

#include <string>
#include <vector>

#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/cluster.h"

namespace corvane {
namespace {
plugin::Status dataCorvaneClusterRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneCluster() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing cluster up by ID, name or tags: its hosts, datastores and networks.";
  addLookupArguments(r.Schema, kClusterKind);
  r.Schema["host_ids"] = computedList(ValueType::TypeInt, "IDs of the hosts in the cluster");
  r.Schema["datastore_ids"] = computedList(ValueType::TypeInt, "IDs of the datastores in the cluster");
  r.Schema["vnet_ids"] = computedList(ValueType::TypeInt, "IDs of the virtual networks in the cluster");
  r.Read = dataCorvaneClusterRead;
  return r;
}

namespace {

plugin::Status dataCorvaneClusterRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Clusters().Info(false);
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  for (const auto& cl : pool->Clusters) candidates.push_back(lookupCandidate(cl.ID, cl.Name, &cl.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kClusterKind, q, candidates));
  for (const auto& cl : pool->Clusters) {
    if (cl.ID != id) continue;
    RETURN_IF_ERROR(d.Set("name", plugin::Value::String(cl.Name)));
    RETURN_IF_ERROR(d.Set("host_ids", intListValue(cl.Hosts.ID)));
    RETURN_IF_ERROR(d.Set("datastore_ids", intListValue(cl.Datastores.ID)));
    RETURN_IF_ERROR(d.Set("vnet_ids", intListValue(cl.Vnets.ID)));
    d.SetId(std::to_string(cl.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
