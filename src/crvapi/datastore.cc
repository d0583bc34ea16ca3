/*
 * Reads datastores and updates their templates through the Controller that both classes hold by
 * value. Info builds on Shared and copies its pool, while ByName uses the same pool call but
 * searches the answer's text. The pool call takes no arguments here; the decrypt flag exists only
 * for reading one datastore.
 */
#include "crvapi/datastore.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.datastore";
const internal::PoolShape kShape{"DATASTORE_POOL", "DATASTORE", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::datastore::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

DatastoresController Controller::Datastores() const { return DatastoresController(*this); }
DatastoreController Controller::Datastore(int64_t id) const { return DatastoreController(*this, id); }

Result<std::shared_ptr<const schemas::datastore::Pool>> DatastoresController::Shared() const {
  return internal::CallPoolShared<schemas::datastore::Pool>(c, "crv.datastorepool.info", {}, &schemas::datastore::DecodePoolShared);
}

Result<schemas::datastore::Pool> DatastoresController::Info() const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::datastore::Pool> pool, Shared());
  return *pool;
}

Result<int64_t> DatastoresController::ByName(std::string_view name) const {
  // Decoding the whole pool just to find one ID would be wasteful: FindByName runs the decoder in
  // kShape only on an entity whose NAME matches.
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.datastorepool.info", {}));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<schemas::datastore::Datastore> DatastoreController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.datastore.info", {ID, decrypt}, &schemas::datastore::Decode);
}

Status DatastoreController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

}  // namespace crvapi
