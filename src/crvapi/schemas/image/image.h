// The image record ("IMAGE") with its state enumeration, and the pool of
// images ("IMAGE_POOL"). Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/image/template.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::image {

enum class State : int {
  INIT = 0,
  READY = 1,
  USED = 2,
  DISABLED = 3,
  LOCKED = 4,
  ERROR = 5,
  CLONE = 6,
  DELETE = 7,
  USED_PERS = 8,
  LOCKED_USED = 9,
  LOCKED_USED_PERS = 10,
};
// The name for 0 to 10; the empty text otherwise.
std::string_view String(State state);

struct Image {
  int64_t ID = 0;
  int64_t UID = 0;  // owning user
  int64_t GID = 0;  // owning group
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Lock> LockInfos;
  std::optional<shared::Permissions> Permissions;
  std::string Type;
  std::optional<int64_t> DiskType;
  std::optional<int64_t> Persistent;  // 1 when persistent; absent differs from 0
  int64_t RegTime = 0;
  std::string Source;
  std::string Path;  // where the image was registered from
  std::string FsType;
  int64_t Size = 0;      // megabytes
  int64_t StateRaw = 0;  // "STATE", see image::State
  int64_t RunningVMs = 0;
  int64_t CloningOps = 0;
  int64_t CloningID = 0;
  int64_t TargetSnapshot = 0;
  std::optional<int64_t> DatastoreID;
  std::string Datastore;   // datastore name
  shared::EntitiesID VMs;  // virtual machines using the image
  shared::EntitiesID Clones;
  shared::EntitiesID AppClones;
  shared::DiskSnapshot Snapshots;
  image::Template Template;

  // The state for 0 to 10; otherwise "Image State: this state value is not
  // currently handled: %d\n".
  Result<image::State> State() const;
  // The state's name; the same error outside 0 to 10.
  Result<std::string> StateString() const;
};

struct Pool {
  std::vector<Image> Images;
};

Result<Image> Decode(std::string_view xml);
Result<Image> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::image
