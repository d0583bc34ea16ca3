// Controllers of virtual data centers: VDCsController for the pool
// ("crv.vdcpool.info", allocation) and VDCController for one data center.
// Small values holding the Controller; safe to use from any thread. Errors
// are those of the call, a record decoding error, or the lookup errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/vdc/vdc.h"

namespace crvapi {

class VDCsController {
 public:
  explicit VDCsController(Controller c) : c(std::move(c)) {}
  Result<schemas::vdc::Pool> Info() const;  // "crv.vdcpool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::vdc::Pool>> Shared() const;
  // The ID of the one entity named `name` (byte for byte) in the pool;
  // "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;
  Result<int64_t> Create(std::string_view tpl, int64_t cluster) const;  // "crv.vdc.allocate"; cluster -1 for none

  Controller c;
};

class VDCController {
 public:
  VDCController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::vdc::VDC> Info(bool decrypt) const;  // "crv.vdc.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.vdc.update"
  Status Rename(std::string_view name) const;  // "crv.vdc.rename"
  Status AddGroup(int64_t group) const;  // "crv.vdc.addgroup"
  Status DelGroup(int64_t group) const;  // "crv.vdc.delgroup"
  Status AddCluster(int64_t zone, int64_t cluster) const;  // "crv.vdc.addcluster"
  Status DelCluster(int64_t zone, int64_t cluster) const;  // "crv.vdc.delcluster"
  Status AddHost(int64_t zone, int64_t host) const;  // "crv.vdc.addhost"
  Status DelHost(int64_t zone, int64_t host) const;  // "crv.vdc.delhost"
  Status AddDatastore(int64_t zone, int64_t datastore) const;  // "crv.vdc.adddatastore"
  Status DelDatastore(int64_t zone, int64_t datastore) const;  // "crv.vdc.deldatastore"
  Status AddVnet(int64_t zone, int64_t vnet) const;  // "crv.vdc.addvnet"
  Status DelVnet(int64_t zone, int64_t vnet) const;  // "crv.vdc.delvnet"
  Status Delete() const;  // "crv.vdc.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
