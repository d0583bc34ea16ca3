// The group record ("GROUP") with its quotas and default quotas, the short
// form of the pool, and the pool ("GROUP_POOL") with every member's quotas.
// Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::group {

// A group without quotas, as the pool lists it.
struct GroupShort {
  int64_t ID = 0;
  std::string Name;
  dynamic::Template Template;
  shared::EntitiesID Users;   // member user IDs
  shared::EntitiesID Admins;  // administrator user IDs
};

// A group: the short fields, its own quota lists (directly under "GROUP";
// the inherited QuotasList) and the default quotas of groups.
struct Group : GroupShort, shared::QuotasList {
  shared::QuotasList DefaultGroupQuotas;  // "DEFAULT_GROUP_QUOTAS"
};

struct Pool {
  std::vector<GroupShort> Groups;         // "GROUP"
  std::vector<shared::Quotas> Quotas;     // "QUOTAS"
  shared::QuotasList DefaultGroupQuotas;  // "DEFAULT_GROUP_QUOTAS"
};

Result<Group> Decode(std::string_view xml);
Result<Group> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::group
