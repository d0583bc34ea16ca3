// Controllers of virtual machine groups: VMGroupsController for the pool
// ("crv.vmgrouppool.info", allocation) and VMGroupController for one group.
// Small values holding the Controller; safe to use from any thread. Errors
// are those of the call, a record decoding error, or the plain filter and
// lookup errors named below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/vmgroup/vmgroup.h"

namespace crvapi {

class VMGroupsController {
 public:
  explicit VMGroupsController(Controller c) : c(std::move(c)) {}
  // "crv.vmgrouppool.info" with who, start ID and end ID: none give -3, -1, -1, one (who) gives
  // who, -1, -1, three the range; two fail with "Info method: wrong number of
  // arguments, provide the end of the range ID", more than three with "Info
  // method: too many arguments", before any call.
  Result<schemas::vmgroup::Pool> Info(std::vector<int> filter = {}) const;
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::vmgroup::Pool>> Shared(std::vector<int> filter = {}) const;
  // The ID of the one entity named `name` (byte for byte) in the pool read
  // with `filter`; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name, std::vector<int> filter = {}) const;
  Result<int64_t> Create(std::string_view tpl) const;  // "crv.vmgroup.allocate"

  Controller c;
};

class VMGroupController {
 public:
  VMGroupController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::vmgroup::VMGroup> Info(bool decrypt) const;  // "crv.vmgroup.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.vmgroup.update"
  Status Rename(std::string_view name) const;  // "crv.vmgroup.rename"
  Status Chmod(const schemas::shared::Permissions& perm) const;  // "crv.vmgroup.chmod"
  Status Chown(int64_t uid, int64_t gid) const;  // "crv.vmgroup.chown"; -1 keeps one
  Status Lock(LockLevel level) const;  // "crv.vmgroup.lock"
  Status Unlock() const;  // "crv.vmgroup.unlock"
  Status Delete() const;  // "crv.vmgroup.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
