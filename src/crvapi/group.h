// Controllers of groups: GroupsController for the pool ("crv.grouppool.info",
// allocation) and GroupController for one group, its administrators and
// quotas. Small values holding the Controller; safe to use from any thread.
// Errors are those of the call, a record decoding error, or the lookup errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/group/group.h"

namespace crvapi {

class GroupsController {
 public:
  explicit GroupsController(Controller c) : c(std::move(c)) {}
  Result<schemas::group::Pool> Info() const;  // "crv.grouppool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::group::Pool>> Shared() const;
  // The ID of the one entity named `name` (byte for byte) in the pool;
  // "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;
  Result<int64_t> Create(std::string_view name) const;  // "crv.group.allocate"

  Controller c;
};

class GroupController {
 public:
  GroupController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::group::Group> Info(bool decrypt) const;  // "crv.group.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.group.update"
  Status AddAdmin(int64_t user) const;  // "crv.group.addadmin"
  Status DelAdmin(int64_t user) const;  // "crv.group.deladmin"
  Status Quota(std::string_view quota) const;  // "crv.group.quota"
  Status Delete() const;  // "crv.group.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
