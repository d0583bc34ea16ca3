// The lock of an entity. A plain value; records hold it as an optional, set
// exactly when the answer had a LOCK element (an empty one gives four zeros).
#pragma once

#include <cstdint>

namespace crvapi::schemas::shared {

struct Lock {
  int64_t Locked = 0;  // lock level: 1 use, 2 manage, 3 admin, 4 all
  int64_t Owner = 0;
  int64_t Time = 0;
  int64_t ReqID = 0;

  friend bool operator==(const Lock&, const Lock&) = default;
};

}  // namespace crvapi::schemas::shared
