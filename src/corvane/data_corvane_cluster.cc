/*
 * Declares a data source that finds one existing cluster and reports its hosts, datastores and
 * virtual networks. The builder fills the schema and hooks in the read function. The read fetches
 * the cluster pool, turns each entry into a lookup candidate, lets the shared lookup settle on one
 * ID, and copies that entry's fields into the resource data. An error at any of these steps ends
 * the read at once.
 */
#include "corvane/data_corvane_cluster.h"

#include <string>
#include <vector>

#include "corvane/common_attributes.h"
#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/cluster.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kDatastoreIDsAttr[] = "datastore_ids", kHostIDsAttr[] = "host_ids", kVNetIDsAttr[] = "vnet_ids";

}  // namespace

namespace {
plugin::Status dataCorvaneClusterRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneCluster() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing cluster up by ID, name or tags: its hosts, datastores and networks.";
  addLookupArguments(r.Schema, kClusterKind);
  r.Schema[kHostIDsAttr] = computedList(ValueType::TypeInt, "IDs of the hosts in the cluster");
  r.Schema[kDatastoreIDsAttr] = computedList(ValueType::TypeInt, "IDs of the datastores in the cluster");
  r.Schema[kVNetIDsAttr] = computedList(ValueType::TypeInt, "IDs of the virtual networks in the cluster");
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
  // The chosen ID is matched against the pool already fetched, so the choice and the reported
  // values come from the same answer of the cloud and no second call is needed.
  for (const auto& cl : pool->Clusters) {
    if (cl.ID != id) continue;
    RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(cl.Name)));
    RETURN_IF_ERROR(d.Set(kHostIDsAttr, intListValue(cl.Hosts.ID)));
    RETURN_IF_ERROR(d.Set(kDatastoreIDsAttr, intListValue(cl.Datastores.ID)));
    RETURN_IF_ERROR(d.Set(kVNetIDsAttr, intListValue(cl.Vnets.ID)));
    // The ID goes in last: when one of the Set calls above fails, this read returns without having
    // set it.
    d.SetId(std::to_string(cl.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
