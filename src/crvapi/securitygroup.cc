/*
 * Turns methods on security groups into remote calls made through the controller each object
 * holds. Pool reads first turn the filter into call arguments, so a bad filter returns its error
 * before anything is sent. Shared and ByName issue the same pool call but treat the answer
 * differently: one decodes the whole pool, the other searches the answer's text for a name.
 * Operations on one group pass its ID first.
 */
#include "crvapi/securitygroup.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
// The helpers for update, rename, chmod, chown and delete take this prefix in place of a full
// method name.
constexpr std::string_view kPrefix = "crv.secgroup";
// Tells the name lookup which elements to expect and how to get an ID from one. The callback
// decodes the entire record, so a malformed group gives a decoding error instead of an ID.
const internal::PoolShape kShape{"SECURITY_GROUP_POOL", "SECURITY_GROUP", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::securitygroup::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

SecurityGroupsController Controller::SecurityGroups() const { return SecurityGroupsController(*this); }
SecurityGroupController Controller::SecurityGroup(int64_t id) const { return SecurityGroupController(*this, id); }

Result<std::shared_ptr<const schemas::securitygroup::Pool>> SecurityGroupsController::Shared(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  return internal::CallPoolShared<schemas::securitygroup::Pool>(c, "crv.secgrouppool.info", std::move(args), &schemas::securitygroup::DecodePoolShared);
}

// Copies the pool because the shared one is const and other readers may hold it. Callers that only
// read can avoid that cost with Shared.
Result<schemas::securitygroup::Pool> SecurityGroupsController::Info(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::securitygroup::Pool> pool, Shared(std::move(filter)));
  return *pool;
}

// Works on the answer's body, so no Pool is built just to find one ID.
Result<int64_t> SecurityGroupsController::ByName(std::string_view name, std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.secgrouppool.info", std::move(args)));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> SecurityGroupsController::Create(std::string_view tpl) const { return internal::CallID(c, "crv.secgroup.allocate", {tpl}); }

Result<schemas::securitygroup::SecurityGroup> SecurityGroupController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.secgroup.info", {ID, decrypt}, &schemas::securitygroup::Decode);
}

Status SecurityGroupController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status SecurityGroupController::Commit(bool recovering) const { return internal::CallStatus(c, "crv.secgroup.commit", {ID, recovering}); }

Status SecurityGroupController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status SecurityGroupController::Chmod(const schemas::shared::Permissions& perm) const { return internal::Chmod(c, kPrefix, ID, perm); }

Status SecurityGroupController::Chown(int64_t uid, int64_t gid) const { return internal::Chown(c, kPrefix, ID, uid, gid); }

Result<int64_t> SecurityGroupController::Clone(std::string_view name) const { return internal::CallID(c, "crv.secgroup.clone", {ID, name}); }

Status SecurityGroupController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
