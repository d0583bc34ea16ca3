// Controllers of datastores: DatastoresController for the pool ("crv.datastorepool.info")
// and DatastoreController for one datastore. Small values holding the Controller; safe
// to use from any thread. Errors are those of the call, a record decoding
// error, or the lookup errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "crvapi/controller.h"
#include "crvapi/schemas/datastore/datastore.h"

namespace crvapi {

class DatastoresController {
 public:
  explicit DatastoresController(Controller c) : c(std::move(c)) {}
  Result<schemas::datastore::Pool> Info() const;  // "crv.datastorepool.info"
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::datastore::Pool>> Shared() const;
  // The ID of the one datastore named `name` (byte for byte) in the pool;
  // "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name) const;

  Controller c;
};

class DatastoreController {
 public:
  DatastoreController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::datastore::Datastore> Info(bool decrypt) const;  // "crv.datastore.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.datastore.update"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
