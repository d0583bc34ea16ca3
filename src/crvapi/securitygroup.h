// Controllers of security groups: SecurityGroupsController for the pool
// ("crv.secgrouppool.info", allocation) and SecurityGroupController for one
// group. Small values holding the Controller; safe to use from any thread.
// Errors are those of the call, a record decoding error, or the plain filter
// and lookup errors named below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/securitygroup/securitygroup.h"

namespace crvapi {

class SecurityGroupsController {
 public:
  explicit SecurityGroupsController(Controller c) : c(std::move(c)) {}
  // "crv.secgrouppool.info" with who, start ID and end ID: none give -3, -1, -1, one (who) gives
  // who, -1, -1, three the range; two fail with "Info method: wrong number of
  // arguments, provide the end of the range ID", more than three with "Info
  // method: too many arguments", before any call.
  Result<schemas::securitygroup::Pool> Info(std::vector<int> filter = {}) const;
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::securitygroup::Pool>> Shared(std::vector<int> filter = {}) const;
  // The ID of the one entity named `name` (byte for byte) in the pool read
  // with `filter`; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name, std::vector<int> filter = {}) const;
  Result<int64_t> Create(std::string_view tpl) const;  // "crv.secgroup.allocate"

  Controller c;
};

class SecurityGroupController {
 public:
  SecurityGroupController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::securitygroup::SecurityGroup> Info(bool decrypt) const;  // "crv.secgroup.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.secgroup.update"
  Status Commit(bool recovering) const;  // "crv.secgroup.commit"
  Status Rename(std::string_view name) const;  // "crv.secgroup.rename"
  Status Chmod(const schemas::shared::Permissions& perm) const;  // "crv.secgroup.chmod"
  Status Chown(int64_t uid, int64_t gid) const;  // "crv.secgroup.chown"; -1 keeps one
  Result<int64_t> Clone(std::string_view name) const;  // "crv.secgroup.clone"
  Status Delete() const;  // "crv.secgroup.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
