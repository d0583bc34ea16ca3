// The marketplace record ("MARKETPLACE") and its pool ("MARKETPLACE_POOL"). No resource reads it;
// plain values, not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/marketplace/template.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::marketplace {

struct MarketPlace {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t GID = 0;
  std::string UName;
  std::string GName;
  std::string Name;
  std::string MarketMad;
  int64_t ZoneID = 0;
  int64_t TotalMB = 0;
  int64_t FreeMB = 0;
  int64_t UsedMB = 0;
  shared::EntitiesID MarketPlaceAppsIDs;
  std::optional<shared::Permissions> Permissions;
  marketplace::Template Template;
};

struct Pool {
  std::vector<MarketPlace> MarketPlaces;
};

Result<MarketPlace> Decode(std::string_view xml);
Result<MarketPlace> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::marketplace
