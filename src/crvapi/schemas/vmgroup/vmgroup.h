// The virtual machine group record ("VM_GROUP") with its roles, and the pool
// ("VM_GROUP_POOL"). Plain values; not synchronised.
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

namespace crvapi::schemas::vmgroup {

// One "ROLE" element. Host and machine lists are the cloud's text, IDs
// separated by ",".
struct Role {
  int64_t ID = 0;
  std::string Name;
  std::string HostAffined;
  std::string HostAntiAffined;
  std::string Policy;
  std::string VMs;
};

struct VMGroup {
  int64_t ID = 0;
  int64_t UID = 0;  // owning user
  int64_t GID = 0;  // owning group
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Permissions> Permissions;
  std::optional<shared::Lock> LockInfos;
  std::vector<Role> Roles;     // "ROLES>ROLE"
  dynamic::Template Template;  // user attributes (the provider's tags)
};

struct Pool {
  std::vector<VMGroup> VMGroups;
};

Result<VMGroup> Decode(std::string_view xml);
Result<VMGroup> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::vmgroup
