/*
 * Turns operations on clusters into XML-RPC calls, sent through the Controller that both classes
 * hold by value. Pool reads share one answer: Shared hands out the decoded pool, Info copies it,
 * and ByName searches the undecoded text instead. Operations on a single cluster send its ID as
 * the first argument and hand back the outcome of the call. No state is kept here besides that
 * Controller and the ID.
 */
#include "crvapi/cluster.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
// internal::Update, Rename and Delete append a dot and the verb, giving "crv.cluster.update" for
// Update, so the prefix must not end in a dot.
constexpr std::string_view kPrefix = "crv.cluster";
// FindByName looks for CLUSTER elements under the CLUSTER_POOL root and runs this function on the
// match. The whole record is decoded to get at the ID, so a matching cluster that fails to decode
// yields the decoding error.
const internal::PoolShape kShape{"CLUSTER_POOL", "CLUSTER", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::cluster::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

ClustersController Controller::Clusters() const { return ClustersController(*this); }
ClusterController Controller::Cluster(int64_t id) const { return ClusterController(*this, id); }

Result<std::shared_ptr<const schemas::cluster::Pool>> ClustersController::Shared(bool decrypt) const {
  return internal::CallPoolShared<schemas::cluster::Pool>(c, "crv.clusterpool.info", {decrypt}, &schemas::cluster::DecodePoolShared);
}

Result<schemas::cluster::Pool> ClustersController::Info(bool decrypt) const {
  // Other readers may hold the same pool, so the caller gets a copy of its own that it may change.
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::cluster::Pool> pool, Shared(decrypt));
  return *pool;
}

Result<int64_t> ClustersController::ByName(std::string_view name) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.clusterpool.info", {false}));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> ClustersController::Create(std::string_view name) const { return internal::CallID(c, "crv.cluster.allocate", {name}); }

Result<schemas::cluster::Cluster> ClusterController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.cluster.info", {ID, decrypt}, &schemas::cluster::Decode);
}

Status ClusterController::AddHost(int64_t host) const { return internal::CallStatus(c, "crv.cluster.addhost", {ID, host}); }

Status ClusterController::DelHost(int64_t host) const { return internal::CallStatus(c, "crv.cluster.delhost", {ID, host}); }

Status ClusterController::AddDatastore(int64_t datastore) const { return internal::CallStatus(c, "crv.cluster.adddatastore", {ID, datastore}); }

Status ClusterController::DelDatastore(int64_t datastore) const { return internal::CallStatus(c, "crv.cluster.deldatastore", {ID, datastore}); }

Status ClusterController::AddVnet(int64_t vnet) const { return internal::CallStatus(c, "crv.cluster.addvnet", {ID, vnet}); }

Status ClusterController::DelVnet(int64_t vnet) const { return internal::CallStatus(c, "crv.cluster.delvnet", {ID, vnet}); }

Status ClusterController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status ClusterController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status ClusterController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
