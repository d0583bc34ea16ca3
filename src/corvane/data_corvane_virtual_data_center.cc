/*
 * Describes a data source that has no read of its own. The schema is built here, and lookUpWith
 * then joins the shared lookup to the read of the virtual data center resource, which supplies the
 * groups and zones. The keys and types below therefore have to match what that read writes.
 */
#include "corvane/data_corvane_virtual_data_center.h"

#include <memory>
#include <string>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_virtual_data_center.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kGroupIDsAttr[] = "group_ids", kZonesAttr[] = "zones";

}  // namespace

plugin::Resource dataCorvaneVirtualDataCenter() {
  using plugin::Schema;
  using plugin::ValueType;
  // Makes a computed list of integer IDs. Each call allocates its own element schema, so the group
  // list and the lists inside a zone share the same form but no object.
  auto ids = [](std::string description) {
    return Schema{.Type = ValueType::TypeList,
                  .Computed = true,
                  .Description = std::move(description),
                  .Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeInt})};
  };
  // The block that describes one zone; it is handed to the zones attribute below as its
  // ElemResource, by shared pointer.
  auto zone = std::make_shared<plugin::Resource>();
  zone->Schema["id"] = Schema{.Type = ValueType::TypeInt, .Computed = true, .Description = "Resources Zone ID."};
  zone->Schema["host_ids"] = ids("List of Host IDs from the Zone in the VDC.");
  zone->Schema["datastore_ids"] = ids("List of Datastore IDs from the Zone in the VDC.");
  zone->Schema["vnet_ids"] = ids("List of VNET IDs from the Zone in the VDC.");
  zone->Schema["cluster_ids"] = ids("List of cluster IDs from the Zone in the VDC.");

  plugin::Resource r;
  r.Description = "Looks an existing virtual data center up by ID, name or tags: its groups and zone members.";
  r.IDDescription = "The virtual data center's ID, the decimal text of the cloud's integer ID.";
  r.Schema[kNameAttr] = Schema{.Type = ValueType::TypeString, .Required = true, .Description = "Name of the VDC"};
  r.Schema[kGroupIDsAttr] = ids("List of Group IDs in the VDC.");
  // A set rather than a list, so the order in which the read writes the zones carries no meaning.
  r.Schema[kZonesAttr] = Schema{.Type = ValueType::TypeSet,
                             .Computed = true,
                             .Description = "List of zones in the VDC, one block per zone that has members",
                             .ElemResource = zone};
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kVDCKind, resourceCorvaneVirtualDataCenterRead);
  return r;
}

}  // namespace corvane
