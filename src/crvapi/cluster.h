// Controllers of clusters: ClustersController for the pool
// ("crv.clusterpool.info", allocation) and ClusterController for one cluster
// and its hosts, datastores and networks. Small values holding the
// Controller; safe to use from any thread. Errors are those of the call, a
// record decoding error, or the lookup errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/cluster/cluster.h"

namespace crvapi {

class ClustersController {
 public:
  explicit ClustersController(Controller c) : c(std::move(c)) {}
  Result<schemas::cluster::Pool> Info(bool decrypt) const;  // "crv.clusterpool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::cluster::Pool>> Shared(bool decrypt) const;
  // The ID of the one entity named `name` (byte for byte) in the pool read
  // with decrypt false; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;
  Result<int64_t> Create(std::string_view name) const;  // "crv.cluster.allocate"

  Controller c;
};

class ClusterController {
 public:
  ClusterController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::cluster::Cluster> Info(bool decrypt) const;  // "crv.cluster.info"
  Status AddHost(int64_t host) const;  // "crv.cluster.addhost"
  Status DelHost(int64_t host) const;  // "crv.cluster.delhost"
  Status AddDatastore(int64_t datastore) const;  // "crv.cluster.adddatastore"
  Status DelDatastore(int64_t datastore) const;  // "crv.cluster.deldatastore"
  Status AddVnet(int64_t vnet) const;  // "crv.cluster.addvnet"
  Status DelVnet(int64_t vnet) const;  // "crv.cluster.delvnet"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.cluster.update"
  Status Rename(std::string_view name) const;  // "crv.cluster.rename"
  Status Delete() const;  // "crv.cluster.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
