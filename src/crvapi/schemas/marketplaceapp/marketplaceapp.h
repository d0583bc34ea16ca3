// The marketplace app record ("MARKETPLACEAPP") and its pool ("MARKETPLACEAPP_POOL"). No resource
// reads it; plain values, not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::marketplaceapp {

struct MarketPlaceApp {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t GID = 0;
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Lock> LockInfos;
  int64_t RegTime = 0;
  std::string ZoneID;
  int64_t OriginID = 0;
  std::string Source;
  std::string MD5;
  int64_t Size = 0;
  std::string Description;
  std::string Version;
  std::string Format;
  std::string AppTemplate64;
  int64_t MarketPlaceID = 0;
  std::string MarketPlace;
  int64_t StateRaw = 0;
  int64_t Type = 0;
  std::optional<shared::Permissions> Permissions;
  dynamic::Template Template;
};

struct Pool {
  std::vector<MarketPlaceApp> MarketPlaceApps;
};

Result<MarketPlaceApp> Decode(std::string_view xml);
Result<MarketPlaceApp> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::marketplaceapp
