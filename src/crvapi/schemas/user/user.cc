/*
 * Maps user records, their login tokens and the user pool from XML to structs through field tables
 * handed to the reader and decoder macros. The user table refers to login tokens and the pool
 * table to users, so a change to an inner table reaches the outer records too.
 */
#include "crvapi/schemas/user/user.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::user {
namespace {

using internal::F;
using internal::Field;

using T = LoginToken;
constexpr std::array<Field<T>, 3> kLoginToken = {
    F<T, &T::Token>("TOKEN"),
    F<T, &T::ExpirationTime>("EXPIRATION_TIME"),
    F<T, &T::EGID>("EGID"),
};

using U = User;
// The quota list rows sit at the top level because a user's own quotas are direct children of
// "USER". The defaults have the same four lists one level deeper, under "DEFAULT_USER_QUOTAS".
constexpr auto kUser =
    internal::Concat(std::to_array({
                         F<U, &U::ID>("ID"),
                         F<U, &U::GID>("GID"),
                         F<U, &U::Groups>("GROUPS"),
                         F<U, &U::GName>("GNAME"),
                         F<U, &U::Name>("NAME"),
                         F<U, &U::Password>("PASSWORD"),
                         F<U, &U::AuthDriver>("AUTH_DRIVER"),
                         F<U, &U::Enabled>("ENABLED"),
                         F<U, &U::LoginTokens>("LOGIN_TOKEN"),
                         F<U, &U::Template>("TEMPLATE"),
                     }),
                     internal::QuotaListFields<U>(),
                     std::to_array({F<U, &U::DefaultUserQuotas>("DEFAULT_USER_QUOTAS")}));

// Users and quotas fill separate vectors that nothing here joins; each Quotas entry carries the
// user's ID for matching.
constexpr std::array<Field<Pool>, 3> kPool = {
    F<Pool, &Pool::Users>("USER"),
    F<Pool, &Pool::Quotas>("QUOTAS"),
    F<Pool, &Pool::DefaultUserQuotas>("DEFAULT_USER_QUOTAS"),
};

}  // namespace

CRVAPI_SCHEMAS_READER(LoginToken, kLoginToken)
CRVAPI_SCHEMAS_READER(User, kUser)
CRVAPI_SCHEMAS_DECODERS(, User, "USER", kUser)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "USER_POOL", kPool)

}  // namespace crvapi::schemas::user
