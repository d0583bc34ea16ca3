#include "crvapi/acl.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

ACLsController Controller::ACLs() const { return ACLsController(*this); }

Result<schemas::acl::Pool> ACLsController::Info() const {
  return internal::CallPool(c, "crv.acl.info", {}, &schemas::acl::DecodePoolInPlace);
}

Result<int64_t> ACLsController::CreateRule(std::string_view user, std::string_view resource,
                                           std::string_view rights) const {
  return internal::CallID(c, "crv.acl.addrule", {user, resource, rights});
}

Status ACLsController::DeleteRule(int64_t id) const { return internal::CallStatus(c, "crv.acl.delrule", {id}); }

}  // namespace crvapi
