/*
 * Sends the user calls and returns decoded records, IDs or plain statuses. The pool takes no
 * filter, so Shared and ByName both ask for it with an empty argument list; Shared decodes the
 * answer for Info to copy, while ByName looks through the raw body. Update and Delete go through
 * the common helpers with kPrefix, and the other changes spell out their full method name next to
 * the stored ID.
 */
#include "crvapi/user.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.user";
// Used by ByName alone. A failure of DecodeNode is passed on as the result, so no ID is made up
// for an unreadable record.
const internal::PoolShape kShape{"USER_POOL", "USER", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::user::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

UsersController Controller::Users() const { return UsersController(*this); }
UserController Controller::User(int64_t id) const { return UserController(*this, id); }

Result<std::shared_ptr<const schemas::user::Pool>> UsersController::Shared() const {
  return internal::CallPoolShared<schemas::user::Pool>(c, "crv.userpool.info", {}, &schemas::user::DecodePoolShared);
}

Result<schemas::user::Pool> UsersController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::user::Pool> pool, Shared());
  // Copies the whole pool, since the shared one is const; callers that only read can avoid this
  // cost with Shared.
  return *pool;
}

Result<int64_t> UsersController::ByName(std::string_view name) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.userpool.info", {}));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> UsersController::Create(std::string_view name, std::string_view password, std::string_view driver,
                                         const std::vector<int64_t>& groups) const {
  // The groups travel as one nested list, not as separate arguments: groups 1 and 100 give four
  // arguments, the last being the list of 1 and 100. An empty vector still sends an empty list in
  // fourth place.
  Arg::List ids(groups.begin(), groups.end());
  return internal::CallID(c, "crv.user.allocate", {name, password, driver, std::move(ids)});
}

Result<schemas::user::User> UserController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.user.info", {ID, decrypt}, &schemas::user::Decode);
}

Status UserController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status UserController::AddGroup(int64_t group) const { return internal::CallStatus(c, "crv.user.addgroup", {ID, group}); }

Status UserController::DelGroup(int64_t group) const { return internal::CallStatus(c, "crv.user.delgroup", {ID, group}); }

Status UserController::Chgrp(int64_t group) const { return internal::CallStatus(c, "crv.user.chgrp", {ID, group}); }

Status UserController::Passwd(std::string_view password) const { return internal::CallStatus(c, "crv.user.passwd", {ID, password}); }

// The driver goes before the password. Both are string views, so the compiler would not notice a
// swap.
Status UserController::Chauth(std::string_view driver, std::string_view password) const { return internal::CallStatus(c, "crv.user.chauth", {ID, driver, password}); }

Status UserController::Quota(std::string_view quota) const { return internal::CallStatus(c, "crv.user.quota", {ID, quota}); }

Status UserController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
