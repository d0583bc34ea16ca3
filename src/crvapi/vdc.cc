/*
 * Sends the calls for virtual data centers: reading the pool, finding or creating one, and
 * changing what belongs to it. Info on the pool is a copy of what Shared decodes, while ByName
 * works on the undecoded answer of the same method. The membership calls follow one pattern, the
 * stored ID first and then the member, and each returns just the status of its call.
 */
#include "crvapi/vdc.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.vdc";
// FindByName gets this to obtain an ID from a node; decoding the full record means that an error
// in another field can also fail the lookup.
const internal::PoolShape kShape{"VDC_POOL", "VDC", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::vdc::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

VDCsController Controller::VDCs() const { return VDCsController(*this); }
// The new controller holds a copy of this Controller, so it does not depend on the lifetime of the
// object it came from.
VDCController Controller::VDC(int64_t id) const { return VDCController(*this, id); }

Result<std::shared_ptr<const schemas::vdc::Pool>> VDCsController::Shared() const {
  return internal::CallPoolShared<schemas::vdc::Pool>(c, "crv.vdcpool.info", {}, &schemas::vdc::DecodePoolShared);
}

Result<schemas::vdc::Pool> VDCsController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::vdc::Pool> pool, Shared());
  return *pool;
}

Result<int64_t> VDCsController::ByName(std::string_view name) const {
  // Skips DecodePoolShared: the lookup needs one ID, not a pool of decoded records.
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.vdcpool.info", {}));
  return internal::FindByName(r->Body(), kShape, name);
}

// The cluster is sent even when there is none, as -1, so the call has two arguments in either
// case.
Result<int64_t> VDCsController::Create(std::string_view tpl, int64_t cluster) const { return internal::CallID(c, "crv.vdc.allocate", {tpl, cluster}); }

Result<schemas::vdc::VDC> VDCController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.vdc.info", {ID, decrypt}, &schemas::vdc::Decode);
}

Status VDCController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status VDCController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

// Groups are given by ID alone, unlike the clusters, hosts, datastores and networks below, which
// need a zone too.
Status VDCController::AddGroup(int64_t group) const { return internal::CallStatus(c, "crv.vdc.addgroup", {ID, group}); }

Status VDCController::DelGroup(int64_t group) const { return internal::CallStatus(c, "crv.vdc.delgroup", {ID, group}); }

// The zone comes before the member: on data center 4, AddCluster(0, 102) sends 4, 0, 102. Both
// parameters are int64_t, so swapped values compile and would name another zone and cluster. The
// same order holds for hosts, datastores and networks below.
Status VDCController::AddCluster(int64_t zone, int64_t cluster) const { return internal::CallStatus(c, "crv.vdc.addcluster", {ID, zone, cluster}); }

Status VDCController::DelCluster(int64_t zone, int64_t cluster) const { return internal::CallStatus(c, "crv.vdc.delcluster", {ID, zone, cluster}); }

Status VDCController::AddHost(int64_t zone, int64_t host) const { return internal::CallStatus(c, "crv.vdc.addhost", {ID, zone, host}); }

Status VDCController::DelHost(int64_t zone, int64_t host) const { return internal::CallStatus(c, "crv.vdc.delhost", {ID, zone, host}); }

Status VDCController::AddDatastore(int64_t zone, int64_t datastore) const { return internal::CallStatus(c, "crv.vdc.adddatastore", {ID, zone, datastore}); }

Status VDCController::DelDatastore(int64_t zone, int64_t datastore) const { return internal::CallStatus(c, "crv.vdc.deldatastore", {ID, zone, datastore}); }

Status VDCController::AddVnet(int64_t zone, int64_t vnet) const { return internal::CallStatus(c, "crv.vdc.addvnet", {ID, zone, vnet}); }

Status VDCController::DelVnet(int64_t zone, int64_t vnet) const { return internal::CallStatus(c, "crv.vdc.delvnet", {ID, zone, vnet}); }

Status VDCController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
