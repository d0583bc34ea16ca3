/*
 * Turns group operations into calls on the cloud by handing a method name and arguments to the
 * helpers in internal. Pool reads go through Shared, whose result Info copies, while ByName
 * searches the body of the answer itself. Failures come back in the returned Result or Status.
 */
#include "crvapi/group.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
// Used by Update and Delete; the other methods spell out their full call names, so a change here
// must be made there too.
constexpr std::string_view kPrefix = "crv.group";
// The whole record is decoded to get its ID, so a record that fails to decode gives an error
// instead.
const internal::PoolShape kShape{"GROUP_POOL", "GROUP", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::group::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

GroupsController Controller::Groups() const { return GroupsController(*this); }
GroupController Controller::Group(int64_t id) const { return GroupController(*this, id); }

Result<std::shared_ptr<const schemas::group::Pool>> GroupsController::Shared() const {
  return internal::CallPoolShared<schemas::group::Pool>(c, "crv.grouppool.info", {}, &schemas::group::DecodePoolShared);
}

Result<schemas::group::Pool> GroupsController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::group::Pool> pool, Shared());
  return *pool;
}

Result<int64_t> GroupsController::ByName(std::string_view name) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.grouppool.info", {}));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> GroupsController::Create(std::string_view name) const { return internal::CallID(c, "crv.group.allocate", {name}); }

Result<schemas::group::Group> GroupController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.group.info", {ID, decrypt}, &schemas::group::Decode);
}

Status GroupController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

// Both arguments are int64_t, so swapping them would still compile: group 100 and user 7 go out as
// 100, 7.
Status GroupController::AddAdmin(int64_t user) const { return internal::CallStatus(c, "crv.group.addadmin", {ID, user}); }

Status GroupController::DelAdmin(int64_t user) const { return internal::CallStatus(c, "crv.group.deladmin", {ID, user}); }

Status GroupController::Quota(std::string_view quota) const { return internal::CallStatus(c, "crv.group.quota", {ID, quota}); }

Status GroupController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
