// The virtual data center record ("VDC") with its four member lists, and the
// pool ("VDC_POOL"). Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"
#include "crvapi/schemas/vdc/template.h"

namespace crvapi::schemas::vdc {

// The members: a zone ID and an entity ID each.
struct Cluster {
  int64_t ZoneID = 0;
  int64_t ClusterID = 0;
};
struct Host {
  int64_t ZoneID = 0;
  int64_t HostID = 0;
};
struct Datastore {
  int64_t ZoneID = 0;
  int64_t DatastoreID = 0;
};
struct VNet {
  int64_t ZoneID = 0;
  int64_t VnetID = 0;
};

struct VDC {
  int64_t ID = 0;
  std::string Name;
  shared::EntitiesID Groups;          // member group IDs
  std::vector<Cluster> Clusters;      // "CLUSTERS>CLUSTER"
  std::vector<Host> Hosts;            // "HOSTS>HOST"
  std::vector<Datastore> Datastores;  // "DATASTORES>DATASTORE"
  std::vector<VNet> VNets;            // "VNETS>VNET"
  vdc::Template Template;
};

struct Pool {
  std::vector<VDC> VDCs;
};

Result<VDC> Decode(std::string_view xml);
Result<VDC> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::vdc
