// The datastore record ("DATASTORE") with its state, and the pool
// ("DATASTORE_POOL"). No resource reads it; plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/datastore/template.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::datastore {

enum class State : int {
  READY = 0,
  DISABLE = 1,
};
// The name for 0 and 1; the empty text otherwise.
std::string_view String(State state);

struct Datastore {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t GID = 0;
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Permissions> Permissions;
  std::string DSMad;
  std::string TMMad;
  std::string BasePath;
  int64_t Type = 0;
  int64_t DiskType = 0;
  int64_t StateRaw = 0;  // "STATE", see datastore::State
  shared::EntitiesID Clusters;
  int64_t TotalMB = 0;
  int64_t FreeMB = 0;
  int64_t UsedMB = 0;
  shared::EntitiesID Images;
  datastore::Template Template;

  // The state; otherwise -1 and "Datastore State: this state value is not
  // currently handled: %d\n".
  Result<datastore::State> State() const;
  // The name; otherwise "Datastore StateString: this state value is not
  // currently handled: %d\n".
  Result<std::string> StateString() const;
};

struct Pool {
  std::vector<Datastore> Datastores;
};

Result<Datastore> Decode(std::string_view xml);
Result<Datastore> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::datastore
