/*
 * Declares a data source that finds one existing datastore and reports its type, state, drivers,
 * space and links to clusters and images. The read lists the datastore pool, offers each entry to
 * the shared lookup as a candidate, and copies the entry with the chosen ID into the resource
 * data. Numeric types and states are turned into text on the way, and the two differ on failure: a
 * state that can't be converted ends the read, while an unfamiliar type is shown as its number.
 */
#include "corvane/data_corvane_datastore.h"

#include <string>
#include <vector>

#include "corvane/common_attributes.h"
#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "crvapi/datastore.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kBasePathAttr[] = "base_path", kClusterIDsAttr[] = "cluster_ids", kDSMADAttr[] = "ds_mad",
               kFreeMBAttr[] = "free_mb", kImageIDsAttr[] = "image_ids", kStateAttr[] = "state",
               kTMMADAttr[] = "tm_mad", kTotalMBAttr[] = "total_mb", kTypeAttr[] = "type", kUsedMBAttr[] = "used_mb";

}  // namespace

namespace {
// Declared ahead of the builder, which takes the read function's address before its definition
// further down.
plugin::Status dataCorvaneDatastoreRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
std::string datastoreTypeName(int64_t type);
}  // namespace

plugin::Resource dataCorvaneDatastore() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing datastore up by ID, name or tags: its type, drivers and free space.";
  // The builder adds no name attribute itself although the read sets one, so the schema depends on
  // this call for it.
  addLookupArguments(r.Schema, kDatastoreKind);
  r.Schema[kTypeAttr] = computedAttribute(
      ValueType::TypeString, "Type of the datastore: IMAGE (disk images), SYSTEM (running machines' disks) or FILE "
                             "(kernels, ramdisks and context files)");
  r.Schema[kStateAttr] = computedAttribute(ValueType::TypeString, "State of the datastore: READY or DISABLE");
  r.Schema[kDSMADAttr] = computedAttribute(ValueType::TypeString, "Datastore driver");
  r.Schema[kTMMADAttr] = computedAttribute(ValueType::TypeString, "Transfer driver");
  r.Schema[kBasePathAttr] = computedAttribute(ValueType::TypeString, "Path of the datastore on the hosts");
  r.Schema[kTotalMBAttr] = computedAttribute(ValueType::TypeInt, "Total capacity of the datastore in MB");
  r.Schema[kFreeMBAttr] = computedAttribute(ValueType::TypeInt, "Free space of the datastore in MB");
  r.Schema[kUsedMBAttr] = computedAttribute(ValueType::TypeInt, "Used space of the datastore in MB");
  r.Schema[kClusterIDsAttr] = computedList(ValueType::TypeInt, "IDs of the clusters the datastore belongs to");
  r.Schema[kImageIDsAttr] = computedList(ValueType::TypeInt, "IDs of the images kept in the datastore");
  r.Schema[kPermissionsAttr] = computedAttribute(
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
  // Every datastore of the pool becomes a candidate, together with the query; the filtering is
  // left to the lookup, not done here.
  for (const auto& ds : pool->Datastores) candidates.push_back(lookupCandidate(ds.ID, ds.Name, &ds.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kDatastoreKind, q, candidates));
  for (const auto& ds : pool->Datastores) {
    if (ds.ID != id) continue;
    // Converted before the first Set, so that a failing conversion returns its error while this
    // read has written no attribute. Only the chosen datastore is converted: a bad state in
    // another one does not disturb the lookup.
    auto state = ds.StateString();
    if (!state.ok()) return toPluginError(state.error());
    RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(ds.Name)));
    RETURN_IF_ERROR(d.Set(kTypeAttr, plugin::Value::String(datastoreTypeName(ds.Type))));
    RETURN_IF_ERROR(d.Set(kStateAttr, plugin::Value::String(state.value())));
    RETURN_IF_ERROR(d.Set(kDSMADAttr, plugin::Value::String(ds.DSMad)));
    RETURN_IF_ERROR(d.Set(kTMMADAttr, plugin::Value::String(ds.TMMad)));
    RETURN_IF_ERROR(d.Set(kBasePathAttr, plugin::Value::String(ds.BasePath)));
    RETURN_IF_ERROR(d.Set(kTotalMBAttr, plugin::Value::Int(ds.TotalMB)));
    RETURN_IF_ERROR(d.Set(kFreeMBAttr, plugin::Value::Int(ds.FreeMB)));
    RETURN_IF_ERROR(d.Set(kUsedMBAttr, plugin::Value::Int(ds.UsedMB)));
    RETURN_IF_ERROR(d.Set(kClusterIDsAttr, intListValue(ds.Clusters.ID)));
    RETURN_IF_ERROR(d.Set(kImageIDsAttr, intListValue(ds.Images.ID)));
    // The record may come without permissions. The attribute is then not set by this read, and the
    // read still succeeds.
    if (ds.Permissions) {
      RETURN_IF_ERROR(d.Set(kPermissionsAttr, plugin::Value::String(permissionsUnixString(*ds.Permissions))));
    }
    // Set after all the attributes, so that a failed Set returns before the ID is given.
    d.SetId(std::to_string(ds.ID));
  }
  return {};
}

// The record's TYPE: 0 images, 1 system, 2 files; another number as it is.
std::string datastoreTypeName(int64_t type) {
  // There is no default case on purpose of the fall-through below: 1 gives SYSTEM, while 3 matches
  // nothing and comes back as the text "3", so a type unknown here does not fail the read.
  switch (type) {
    case 0: return "IMAGE";
    case 1: return "SYSTEM";
    case 2: return "FILE";
  }
  return std::to_string(type);
}

}  // namespace
}  // namespace corvane
