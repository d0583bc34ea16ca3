// Controllers of zones: ZonesController for the pool ("crv.zonepool.info",
// allocation, the server raft status) and ZoneController for one zone.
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
#include "crvapi/schemas/zone/zone.h"

namespace crvapi {

class ZonesController {
 public:
  explicit ZonesController(Controller c) : c(std::move(c)) {}
  Result<schemas::zone::Pool> Info() const;  // "crv.zonepool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::zone::Pool>> Shared() const;
  // The ID of the one entity named `name` (byte for byte) in the pool;
  // "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;
  Result<int64_t> Create(std::string_view tpl) const;  // "crv.zone.allocate"
  Result<schemas::zone::ServerRaftStatus> ServerRaftStatus() const;  // "crv.zone.raftstatus"

  Controller c;
};

class ZoneController {
 public:
  ZoneController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::zone::Zone> Info(bool decrypt) const;  // "crv.zone.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.zone.update"
  Status Rename(std::string_view name) const;  // "crv.zone.rename"
  Status Delete() const;  // "crv.zone.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
