// The virtual network record ("VNET") with its address ranges and leases, and
// the pool ("VNET_POOL"). Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"
#include "crvapi/schemas/virtualnetwork/template.h"

namespace crvapi::schemas::virtualnetwork {

// One "LEASE" element of an address range.
struct Lease {
  std::string IP;
  std::string IP6;
  std::string IP6Global;
  std::string IP6Link;
  std::string IP6ULA;
  std::string MAC;
  int64_t VM = 0;
  int64_t VNet = 0;
  int64_t VRouter = 0;
};

// One "AR" element of "AR_POOL". The range ID is text: an empty AR_ID and
// "0" are different values.
struct AR {
  std::string ID;  // "AR_ID"
  std::string GlobalPrefix;
  std::string IP;
  std::string MAC;
  std::string ParentNetworkARID;
  int64_t Size = 0;
  std::string Type;
  std::string ULAPrefix;
  std::string VNMAD;
  std::string MACEnd;
  std::string IPEnd;
  std::string IP6ULA;
  std::string IP6ULAEnd;
  std::string IP6Global;
  std::string IP6GlobalEnd;
  std::string IP6;
  std::string IP6End;
  std::string PrefixLength;  // "PREFIX_LENGTH" of the static IPv6 types
  std::string UsedLeases;
  std::vector<Lease> Leases;  // "LEASES>LEASE"
  std::string Allocated;
};

struct VirtualNetwork {
  int64_t ID = 0;
  int64_t UID = 0;  // owning user
  int64_t GID = 0;  // owning group
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Permissions> Permissions;
  shared::EntitiesID Clusters;
  std::string Bridge;
  std::string BridgeType;
  std::string ParentNetworkID;  // the network this one is a reservation of
  std::string VNMad;            // network driver
  std::string PhyDev;
  std::string VlanID;
  std::string OuterVlanID;
  std::string VlanIDAutomatic;
  std::string OuterVlanIDAutomatic;
  int64_t UsedLeases = 0;
  shared::EntitiesID VRouters;
  virtualnetwork::Template Template;
  std::vector<AR> ARs;  // "AR_POOL>AR"
  std::optional<shared::Lock> Lock;
};

struct Pool {
  std::vector<VirtualNetwork> VirtualNetworks;  // "VNET" elements
};

Result<VirtualNetwork> Decode(std::string_view xml);
Result<VirtualNetwork> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::virtualnetwork
