/*
 * Turns operations on zones into cloud calls, with the internal helpers sending them and decoding
 * the answers. Info copies the decoded pool that Shared returns, while ByName searches the raw
 * answer without building a pool. Operations on one zone send the stored ID.
 */
#include "crvapi/zone.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.zone";
// Names the pool and entry elements for FindByName; a record that fails to decode yields its
// error, not an ID.
const internal::PoolShape kShape{"ZONE_POOL", "ZONE", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::zone::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

ZonesController Controller::Zones() const { return ZonesController(*this); }
ZoneController Controller::Zone(int64_t id) const { return ZoneController(*this, id); }

Result<std::shared_ptr<const schemas::zone::Pool>> ZonesController::Shared() const {
  // The argument list is empty because zones take no filter, so this call can fail only in the
  // call or the decoding.
  return internal::CallPoolShared<schemas::zone::Pool>(c, "crv.zonepool.info", {}, &schemas::zone::DecodePoolShared);
}

Result<schemas::zone::Pool> ZonesController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::zone::Pool> pool, Shared());
  // The caller gets its own copy to change; the shared pool stays as it is.
  return *pool;
}

Result<int64_t> ZonesController::ByName(std::string_view name) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.zonepool.info", {}));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> ZonesController::Create(std::string_view tpl) const { return internal::CallID(c, "crv.zone.allocate", {tpl}); }

Result<schemas::zone::ServerRaftStatus> ZonesController::ServerRaftStatus() const {
  // Takes no zone ID, which is why it belongs to the pool's controller.
  return internal::CallRecord(c, "crv.zone.raftstatus", {}, &schemas::zone::DecodeServerRaftStatus);
}

Result<schemas::zone::Zone> ZoneController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.zone.info", {ID, decrypt}, &schemas::zone::Decode);
}

Status ZoneController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status ZoneController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status ZoneController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
