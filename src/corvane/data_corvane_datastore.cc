#include "corvane/data_corvane_datastore.h"

#include <string>
#include <vector>

#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "crvapi/datastore.h"

namespace corvane {
namespace {
plugin::Status dataCorvaneDatastoreRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
std::string datastoreTypeName(int64_t type);
}  // namespace

plugin::Resource dataCorvaneDatastore() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing datastore up by ID, name or tags: its type, drivers and free space.";
  addLookupArguments(r.Schema, kDatastoreKind);
  r.Schema["type"] = computedAttribute(
      ValueType::TypeString, "Type of the datastore: IMAGE (disk images), SYSTEM (running machines' disks) or FILE "
                             "(kernels, ramdisks and context files)");
  r.Schema["state"] = computedAttribute(ValueType::TypeString, "State of the datastore: READY or DISABLE");
  r.Schema["ds_mad"] = computedAttribute(ValueType::TypeString, "Datastore driver");
  r.Schema["tm_mad"] = computedAttribute(ValueType::TypeString, "Transfer driver");
  r.Schema["base_path"] = computedAttribute(ValueType::TypeString, "Path of the datastore on the hosts");
  r.Schema["total_mb"] = computedAttribute(ValueType::TypeInt, "Total capacity of the datastore in MB");
  r.Schema["free_mb"] = computedAttribute(ValueType::TypeInt, "Free space of the datastore in MB");
  r.Schema["used_mb"] = computedAttribute(ValueType::TypeInt, "Used space of the datastore in MB");
  r.Schema["cluster_ids"] = computedList(ValueType::TypeInt, "IDs of the clusters the datastore belongs to");
  r.Schema["image_ids"] = computedList(ValueType::TypeInt, "IDs of the images kept in the datastore");
  r.Schema["permissions"] = computedAttribute(
      ValueType::TypeString, "Permissions of the datastore (in Unix format, owner-group-other, use-manage-admin)");
  r.Read = dataCorvaneDatastoreRead;
  return r;
}

namespace {

plugin::Status dataCorvaneDatastoreRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Datastores().Info();
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  for (const auto& ds : pool->Datastores) candidates.push_back(lookupCandidate(ds.ID, ds.Name, &ds.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kDatastoreKind, q, candidates));
  for (const auto& ds : pool->Datastores) {
    if (ds.ID != id) continue;
    auto state = ds.StateString();
    if (!state.ok()) return toPluginError(state.error());
    RETURN_IF_ERROR(d.Set("name", plugin::Value::String(ds.Name)));
    RETURN_IF_ERROR(d.Set("type", plugin::Value::String(datastoreTypeName(ds.Type))));
    RETURN_IF_ERROR(d.Set("state", plugin::Value::String(state.value())));
    RETURN_IF_ERROR(d.Set("ds_mad", plugin::Value::String(ds.DSMad)));
    RETURN_IF_ERROR(d.Set("tm_mad", plugin::Value::String(ds.TMMad)));
    RETURN_IF_ERROR(d.Set("base_path", plugin::Value::String(ds.BasePath)));
    RETURN_IF_ERROR(d.Set("total_mb", plugin::Value::Int(ds.TotalMB)));
    RETURN_IF_ERROR(d.Set("free_mb", plugin::Value::Int(ds.FreeMB)));
    RETURN_IF_ERROR(d.Set("used_mb", plugin::Value::Int(ds.UsedMB)));
    RETURN_IF_ERROR(d.Set("cluster_ids", intListValue(ds.Clusters.ID)));
    RETURN_IF_ERROR(d.Set("image_ids", intListValue(ds.Images.ID)));
    if (ds.Permissions) {
      RETURN_IF_ERROR(d.Set("permissions", plugin::Value::String(permissionsUnixString(*ds.Permissions))));
    }
    d.SetId(std::to_string(ds.ID));
  }
  return {};
}

// The record's TYPE: 0 images, 1 system, 2 files; another number as it is.
std::string datastoreTypeName(int64_t type) {
  switch (type) {
    case 0: return "IMAGE";
    case 1: return "SYSTEM";
    case 2: return "FILE";
  }
  return std::to_string(type);
}

}  // namespace
}  // namespace corvane
