/*
 * Reads the host pool, finds hosts by name, and reads or updates a single host through the helpers
 * in internal. Info on the pool copies what Shared returns; ByName searches the answer's body
 * instead of the decoded pool.
 */
#include "crvapi/host.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.host";
const internal::PoolShape kShape{"HOST_POOL", "HOST", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::host::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

HostsController Controller::Hosts() const { return HostsController(*this); }
// No call is made here, so the ID is not checked for existence.
HostController Controller::Host(int64_t id) const { return HostController(*this, id); }

Result<std::shared_ptr<const schemas::host::Pool>> HostsController::Shared() const {
  return internal::CallPoolShared<schemas::host::Pool>(c, "crv.hostpool.info", {}, &schemas::host::DecodePoolShared);
}

Result<schemas::host::Pool> HostsController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::host::Pool> pool, Shared());
  // The shared pool is const; the copy gives the caller one it may change.
  return *pool;
}

Result<int64_t> HostsController::ByName(std::string_view name) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.hostpool.info", {}));
  // `r` keeps the answer alive while its body is searched.
  return internal::FindByName(r->Body(), kShape, name);
}

Result<schemas::host::Host> HostController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.host.info", {ID, decrypt}, &schemas::host::Decode);
}

Status HostController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

}  // namespace crvapi
