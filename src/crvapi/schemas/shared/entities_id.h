// A list of entity IDs, as records hold the members of an entity (the
// "ID" children of an element such as VMS or CLUSTERS). A plain value.
#pragma once

#include <cstdint>
#include <vector>

namespace crvapi::schemas::shared {

struct EntitiesID {
  std::vector<int64_t> ID;  // every "ID" child, in document order
};

}  // namespace crvapi::schemas::shared
