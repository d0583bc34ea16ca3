/*
 * Sends the access-rule calls and indexes a listed pool of rules by ID. Info takes its copy from
 * the answer that Shared gives, while creating and deleting go straight to the call helpers.
 * Neither of these updates a pool a caller already holds, so seeing their effect takes a new
 * listing.
 */
#include "crvapi/acl.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

ACLsController Controller::ACLs() const { return ACLsController(*this); }

ACLPool::ACLPool(schemas::acl::Pool pool) : pool_(std::move(pool)) {
  by_id_.reserve(pool_.ACLs.size());
  // emplace leaves an existing entry alone, which is why the first of two rules with the same ID
  // is the one found.
  for (size_t i = 0; i < pool_.ACLs.size(); ++i) by_id_.emplace(pool_.ACLs[i].ID, i);
}

// The pointer leads into this pool and is valid only while the pool lives.
const schemas::acl::ACL* ACLPool::Find(int64_t id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &pool_.ACLs[it->second];
}

Result<std::shared_ptr<const ACLPool>> ACLsController::Shared() const {
  return internal::CallPoolShared<ACLPool>(c, "crv.acl.info", {}, &schemas::acl::DecodePoolShared);
}

Result<schemas::acl::Pool> ACLsController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const ACLPool> shared, Shared());
  return shared->pool();
}

Result<int64_t> ACLsController::CreateRule(std::string_view user, std::string_view resource,
                                           std::string_view rights) const {
  return internal::CallID(c, "crv.acl.addrule", {user, resource, rights});
}

Result<int64_t> ACLsController::CreateRule(std::string_view user, std::string_view resource, std::string_view rights,
                                           std::string_view zone) const {
  return internal::CallID(c, "crv.acl.addrule", {user, resource, rights, zone});
}

Status ACLsController::DeleteRule(int64_t id) const { return internal::CallStatus(c, "crv.acl.delrule", {id}); }

}  // namespace crvapi
