/*
 * Turns operations on virtual machine groups into cloud calls, leaving sending and decoding to the
 * internal helpers. Pool reads check the filter first, then take either the decoded pool (Shared,
 * which Info copies) or the raw answer (ByName, which searches its body). Operations on one group
 * send the stored ID.
 */
#include "crvapi/vmgroup.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
// Used by the helpers for changes and deletion; the info and allocate calls spell their names in
// full, so a new prefix must go there too.
constexpr std::string_view kPrefix = "crv.vmgroup";
// The ID comes from decoding the whole record, so an entry that DecodeNode rejects gives an error
// instead of an ID.
const internal::PoolShape kShape{"VM_GROUP_POOL", "VM_GROUP", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::vmgroup::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

VMGroupsController Controller::VMGroups() const { return VMGroupsController(*this); }
VMGroupController Controller::VMGroup(int64_t id) const { return VMGroupController(*this, id); }

Result<std::shared_ptr<const schemas::vmgroup::Pool>> VMGroupsController::Shared(std::vector<int> filter) const {
  // A filter of two integers, such as {5, 0}, returns its error here, before the call.
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  return internal::CallPoolShared<schemas::vmgroup::Pool>(c, "crv.vmgrouppool.info", std::move(args), &schemas::vmgroup::DecodePoolShared);
}

Result<schemas::vmgroup::Pool> VMGroupsController::Info(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::vmgroup::Pool> pool, Shared(std::move(filter)));
  // Copies, because other readers may hold the same const pool.
  return *pool;
}

Result<int64_t> VMGroupsController::ByName(std::string_view name, std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.vmgrouppool.info", std::move(args)));
  // r keeps the body alive during the search; the ID returned does not refer to it.
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> VMGroupsController::Create(std::string_view tpl) const { return internal::CallID(c, "crv.vmgroup.allocate", {tpl}); }

Result<schemas::vmgroup::VMGroup> VMGroupController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.vmgroup.info", {ID, decrypt}, &schemas::vmgroup::Decode);
}

Status VMGroupController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status VMGroupController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status VMGroupController::Chmod(const schemas::shared::Permissions& perm) const { return internal::Chmod(c, kPrefix, ID, perm); }

Status VMGroupController::Chown(int64_t uid, int64_t gid) const { return internal::Chown(c, kPrefix, ID, uid, gid); }

Status VMGroupController::Lock(LockLevel level) const { return internal::Lock(c, kPrefix, ID, level); }

Status VMGroupController::Unlock() const { return internal::Unlock(c, kPrefix, ID); }

Status VMGroupController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
