// Controllers of virtual networks: VirtualNetworksController for the pool
// ("crv.vnpool.info", allocation) and VirtualNetworkController for one
// network, its address ranges, leases and reservations. Small values holding
// the Controller; safe to use from any thread. Errors are those of the call,
// a record decoding error, or the plain filter and lookup errors named below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/virtualnetwork/virtualnetwork.h"

namespace crvapi {

class VirtualNetworksController {
 public:
  explicit VirtualNetworksController(Controller c) : c(std::move(c)) {}
  // "crv.vnpool.info" with who, start ID and end ID: none give -3, -1, -1, one (who) gives
  // who, -1, -1, three the range; two or more than three fail with "Wrong
  // number of arguments", before any call.
  Result<schemas::virtualnetwork::Pool> Info(std::vector<int> filter = {}) const;
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::virtualnetwork::Pool>> Shared(std::vector<int> filter = {}) const;
  // The ID of the one entity named `name` (byte for byte) in the pool read
  // with `filter`; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name, std::vector<int> filter = {}) const;
  Result<int64_t> Create(std::string_view tpl, int64_t cluster) const;  // "crv.vn.allocate"; cluster -1 for none

  Controller c;
};

class VirtualNetworkController {
 public:
  VirtualNetworkController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::virtualnetwork::VirtualNetwork> Info(bool decrypt) const;  // "crv.vn.info"
  Result<int64_t> Reserve(std::string_view tpl) const;  // "crv.vn.reserve"; the reservation network's ID
  Status AddAR(std::string_view tpl) const;  // "crv.vn.add_ar"
  Status RmAR(int64_t ar) const;  // "crv.vn.rm_ar"
  Status FreeAR(int64_t ar) const;  // "crv.vn.free_ar"
  Status UpdateAR(std::string_view tpl) const;  // "crv.vn.update_ar"
  Status Hold(std::string_view tpl) const;  // "crv.vn.hold"
  Status Release(std::string_view tpl) const;  // "crv.vn.release"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.vn.update"
  Status Rename(std::string_view name) const;  // "crv.vn.rename"
  Status Chmod(const schemas::shared::Permissions& perm) const;  // "crv.vn.chmod"
  Status Chown(int64_t uid, int64_t gid) const;  // "crv.vn.chown"; -1 keeps one
  Status Lock(LockLevel level) const;  // "crv.vn.lock"
  Status Unlock() const;  // "crv.vn.unlock"
  Status Delete() const;  // "crv.vn.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
