// The virtual network template record ("VNTEMPLATE") and its pool ("VNTEMPLATE_POOL"). No resource
// reads it; plain values, not synchronised.
#pragma once

#include <memory>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::vntemplate {

struct VNTemplate {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t GID = 0;
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Lock> LockInfos;
  std::optional<shared::Permissions> Permissions;
  int64_t RegTime = 0;
  dynamic::Template Template;
};

struct Pool {
  std::vector<VNTemplate> VNTemplates;
};

Result<VNTemplate> Decode(std::string_view xml);
Result<VNTemplate> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::vntemplate
