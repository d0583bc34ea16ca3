// The snapshots of an image or of a virtual machine disk. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crvapi::schemas::shared {

// One "SNAPSHOT" element.
struct Snapshot {
  std::string Children;  // IDs of the child snapshots, as the cloud writes them
  std::string Active;
  int64_t Date = 0;
  int64_t ID = 0;
  std::string Name;
  int64_t Parent = 0;
  int64_t Size = 0;
};

// A "SNAPSHOTS" element.
struct DiskSnapshot {
  std::string AllowOrphans;
  int64_t CurrentBase = 0;
  int64_t NextSnapshot = 0;
  std::vector<Snapshot> Snapshots;  // every "SNAPSHOT", in document order
};

}  // namespace crvapi::schemas::shared
