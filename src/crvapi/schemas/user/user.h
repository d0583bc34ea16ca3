// The user record ("USER") with its login tokens, quotas and default quotas,
// and the pool ("USER_POOL") with every member's quotas. Plain values; not
// synchronised. `Password` holds what the cloud sends: never log it.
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

namespace crvapi::schemas::user {

// One "LOGIN_TOKEN" element.
struct LoginToken {
  std::string Token;
  int64_t ExpirationTime = 0;
  int64_t EGID = 0;
};

struct UserShort {
  int64_t ID = 0;
  int64_t GID = 0;            // primary group
  shared::EntitiesID Groups;  // all group IDs
  std::string GName;          // primary group name
  std::string Name;
  std::string Password;
  std::string AuthDriver;
  int64_t Enabled = 0;
  std::vector<LoginToken> LoginTokens;  // "LOGIN_TOKEN"
  dynamic::Template Template;
};

// A user: the short fields, its own quota lists (directly under "USER") and
// the default quotas of users.
struct User : UserShort, shared::QuotasList {
  shared::QuotasList DefaultUserQuotas;  // "DEFAULT_USER_QUOTAS"
};

struct Pool {
  std::vector<User> Users;               // "USER"
  std::vector<shared::Quotas> Quotas;    // "QUOTAS"
  shared::QuotasList DefaultUserQuotas;  // "DEFAULT_USER_QUOTAS"
};

Result<User> Decode(std::string_view xml);
Result<User> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::user
