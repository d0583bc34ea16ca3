// The security group record ("SECURITY_GROUP") and its pool
// ("SECURITY_GROUP_POOL"). Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/securitygroup/template.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::securitygroup {

struct SecurityGroup {
  int64_t ID = 0;
  int64_t UID = 0;  // owning user
  int64_t GID = 0;  // owning group
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Permissions> Permissions;
  shared::EntitiesID UpdatedVMs;
  shared::EntitiesID OutdatedVMs;
  shared::EntitiesID UpdatingVMs;
  shared::EntitiesID ErrorVMs;
  securitygroup::Template Template;  // the RULE vectors and the description
};

struct Pool {
  std::vector<SecurityGroup> SecurityGroups;
};

Result<SecurityGroup> Decode(std::string_view xml);
Result<SecurityGroup> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::securitygroup
