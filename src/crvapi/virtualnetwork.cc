/*
 * Sends the virtual network calls for the pool, for one network and for its address ranges and
 * leases. Shared and ByName each turn the filter into arguments before calling; Shared then
 * decodes a pool, from which Info makes a copy, and ByName searches the raw answer. Methods of one
 * network pass the stored ID, either straight to a fully named call or through the common helpers
 * with kPrefix.
 */
#include "crvapi/virtualnetwork.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.vn";
// Gives the lookup its two element names and a way to read an ID; a decoding error is returned as
// it is.
const internal::PoolShape kShape{"VNET_POOL", "VNET", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::virtualnetwork::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

VirtualNetworksController Controller::VirtualNetworks() const { return VirtualNetworksController(*this); }
VirtualNetworkController Controller::VirtualNetwork(int64_t id) const { return VirtualNetworkController(*this, id); }

Result<std::shared_ptr<const schemas::virtualnetwork::Pool>> VirtualNetworksController::Shared(std::vector<int> filter) const {
  // The extra true is not passed for the template pool, whose filter errors are worded
  // differently. ByName has to pass it too, or the same bad filter could be reported in two ways.
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter, true));
  return internal::CallPoolShared<schemas::virtualnetwork::Pool>(c, "crv.vnpool.info", std::move(args), &schemas::virtualnetwork::DecodePoolShared);
}

Result<schemas::virtualnetwork::Pool> VirtualNetworksController::Info(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::virtualnetwork::Pool> pool, Shared(std::move(filter)));
  // A copy is needed because the shared pool is const and others may be reading it.
  return *pool;
}

Result<int64_t> VirtualNetworksController::ByName(std::string_view name, std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter, true));
  // args is moved since this call is its last use; the answer is held by r until the search is
  // done.
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.vnpool.info", std::move(args)));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> VirtualNetworksController::Create(std::string_view tpl, int64_t cluster) const { return internal::CallID(c, "crv.vn.allocate", {tpl, cluster}); }

Result<schemas::virtualnetwork::VirtualNetwork> VirtualNetworkController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.vn.info", {ID, decrypt}, &schemas::virtualnetwork::Decode);
}

// Returns an ID where the neighbouring calls return a status, because a reservation is a network
// of its own; use that ID for a new VirtualNetworkController.
Result<int64_t> VirtualNetworkController::Reserve(std::string_view tpl) const { return internal::CallID(c, "crv.vn.reserve", {ID, tpl}); }

Status VirtualNetworkController::AddAR(std::string_view tpl) const { return internal::CallStatus(c, "crv.vn.add_ar", {ID, tpl}); }

// RmAR and FreeAR send the same two numbers, network ID then range ID, and differ only in the
// method name, so a mix-up of the two compiles.
Status VirtualNetworkController::RmAR(int64_t ar) const { return internal::CallStatus(c, "crv.vn.rm_ar", {ID, ar}); }

Status VirtualNetworkController::FreeAR(int64_t ar) const { return internal::CallStatus(c, "crv.vn.free_ar", {ID, ar}); }

// Unlike RmAR and FreeAR, this has no parameter for the range: only the network ID and tpl are
// sent, so tpl has to say which range is meant.
Status VirtualNetworkController::UpdateAR(std::string_view tpl) const { return internal::CallStatus(c, "crv.vn.update_ar", {ID, tpl}); }

// Hold and Release act on leases described in tpl; the ID only selects the network.
Status VirtualNetworkController::Hold(std::string_view tpl) const { return internal::CallStatus(c, "crv.vn.hold", {ID, tpl}); }

Status VirtualNetworkController::Release(std::string_view tpl) const { return internal::CallStatus(c, "crv.vn.release", {ID, tpl}); }

Status VirtualNetworkController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status VirtualNetworkController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status VirtualNetworkController::Chmod(const schemas::shared::Permissions& perm) const { return internal::Chmod(c, kPrefix, ID, perm); }

Status VirtualNetworkController::Chown(int64_t uid, int64_t gid) const { return internal::Chown(c, kPrefix, ID, uid, gid); }

Status VirtualNetworkController::Lock(LockLevel level) const { return internal::Lock(c, kPrefix, ID, level); }

Status VirtualNetworkController::Unlock() const { return internal::Unlock(c, kPrefix, ID); }

Status VirtualNetworkController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
