// Controllers of hosts: HostsController for the pool ("crv.hostpool.info")
// and HostController for one host. Small values holding the Controller; safe
// to use from any thread. Errors are those of the call, a record decoding
// error, or the lookup errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "crvapi/controller.h"
#include "crvapi/schemas/host/host.h"

namespace crvapi {

class HostsController {
 public:
  explicit HostsController(Controller c) : c(std::move(c)) {}
  Result<schemas::host::Pool> Info() const;  // "crv.hostpool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::host::Pool>> Shared() const;
  // The ID of the one host named `name` (byte for byte) in the pool;
  // "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;

  Controller c;
};

class HostController {
 public:
  HostController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::host::Host> Info(bool decrypt) const;  // "crv.host.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.host.update"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
