// Controllers of users: UsersController for the pool ("crv.userpool.info",
// allocation) and UserController for one user, its groups, password and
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
#include "crvapi/schemas/user/user.h"

namespace crvapi {

class UsersController {
 public:
  explicit UsersController(Controller c) : c(std::move(c)) {}
  Result<schemas::user::Pool> Info() const;  // "crv.userpool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::user::Pool>> Shared() const;
  // The ID of the one entity named `name` (byte for byte) in the pool;
  // "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;
  Result<int64_t> Create(std::string_view name, std::string_view password, std::string_view driver,
                         const std::vector<int64_t>& groups) const;  // "crv.user.allocate"

  Controller c;
};

class UserController {
 public:
  UserController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::user::User> Info(bool decrypt) const;  // "crv.user.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.user.update"
  Status AddGroup(int64_t group) const;  // "crv.user.addgroup"
  Status DelGroup(int64_t group) const;  // "crv.user.delgroup"
  Status Chgrp(int64_t group) const;  // "crv.user.chgrp"
  Status Passwd(std::string_view password) const;  // "crv.user.passwd"
  Status Chauth(std::string_view driver, std::string_view password) const;  // "crv.user.chauth"
  Status Quota(std::string_view quota) const;  // "crv.user.quota"
  Status Delete() const;  // "crv.user.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
