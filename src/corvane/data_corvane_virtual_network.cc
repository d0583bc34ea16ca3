#include "corvane/data_corvane_virtual_network.h"

#include <memory>

#include "corvane/common_attributes.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_virtual_network.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kArAttr[] = "ar", kSecurityGroupsAttr[] = "security_groups";

}  // namespace

plugin::Resource dataCorvaneVirtualNetwork() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks a virtual network up by ID, name or tags.";
  r.IDDescription = "The virtual network's ID, the decimal text of the cloud's integer ID.";
  // What the read finds: results, never filters (the lookup's are id, name
  // and tags), and all the rest, kept instead of thrown away.
  struct Computed {
    const char* key;
    ValueType type;
    const char* description;
  };
  for (const Computed& c : {
           Computed{"description", ValueType::TypeString, "Description of the vnet."},
           Computed{"mtu", ValueType::TypeInt, "MTU of the vnet."},
           Computed{"type", ValueType::TypeString, "Driver of the Virtual Network."},
           Computed{"bridge", ValueType::TypeString, "Name of the bridge interface of the vnet."},
           Computed{"physical_device", ValueType::TypeString, "Name of the physical device of the vnet."},
           Computed{"vlan_id", ValueType::TypeString, "VLAN ID of the vnet."},
           Computed{"automatic_vlan_id", ValueType::TypeBool, "Whether Corvane attributed the VLAN ID."},
           Computed{"guest_mtu", ValueType::TypeInt, "MTU of the Guest interface."},
           Computed{"gateway", ValueType::TypeString, "Gateway IP."},
           Computed{"network_mask", ValueType::TypeString, "Network Mask"},
           Computed{"dns", ValueType::TypeString, "DNS IP."},
           Computed{"reservation_vnet", ValueType::TypeInt, "ID of the VNET this one is a reservation of."},
       }) {
    r.Schema[c.key] = computedAttribute(c.type, c.description);
  }
  r.Schema[kSecurityGroupsAttr] = computedList(ValueType::TypeInt, "List of Security Group IDs applied to the VNET.");
  r.Schema[kArAttr] = virtualNetworkARBlock(true);
  addOwnershipResults(r.Schema, kVirtualNetworkKind);
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kVirtualNetworkKind, resourceCorvaneVirtualNetworkRead);
  return r;
}

}  // namespace corvane
