// The ACL rule record ("ACL") and its pool ("ACL_POOL"). Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"

namespace crvapi::schemas::acl {

struct ACL {
  int64_t ID = 0;
  std::string User;      // user component, hexadecimal
  std::string Resource;  // resource component, hexadecimal
  std::string Rights;    // rights component, hexadecimal
  std::string Zone;
  std::string String;  // the rule in string form
};

struct Pool {
  std::vector<ACL> ACLs;
};

Result<ACL> Decode(std::string_view xml);
Result<ACL> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::acl
