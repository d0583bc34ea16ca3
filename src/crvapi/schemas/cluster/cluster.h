// The cluster record ("CLUSTER") and its pool ("CLUSTER_POOL"). Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/cluster/template.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::cluster {

struct Cluster {
  int64_t ID = 0;
  std::string Name;
  shared::EntitiesID Hosts;
  shared::EntitiesID Datastores;
  shared::EntitiesID Vnets;
  cluster::Template Template;
};

struct Pool {
  std::vector<Cluster> Clusters;
};

Result<Cluster> Decode(std::string_view xml);
Result<Cluster> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::cluster
