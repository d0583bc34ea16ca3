#include "crvapi/schemas/securitygroup/securitygroup.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::securitygroup {
namespace {

using internal::F;
using internal::Field;
using S = SecurityGroup;

constexpr std::array<Field<S>, 12> kSecurityGroup = {
    F<S, &S::ID>("ID"),
    F<S, &S::UID>("UID"),
    F<S, &S::GID>("GID"),
    F<S, &S::UName>("UNAME"),
    F<S, &S::GName>("GNAME"),
    F<S, &S::Name>("NAME"),
    F<S, &S::Permissions>("PERMISSIONS"),
    F<S, &S::UpdatedVMs>("UPDATED_VMS"),
    F<S, &S::OutdatedVMs>("OUTDATED_VMS"),
    F<S, &S::UpdatingVMs>("UPDATING_VMS"),
    F<S, &S::ErrorVMs>("ERROR_VMS"),
    F<S, &S::Template>("TEMPLATE"),
};

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::SecurityGroups>("SECURITY_GROUP")};

}  // namespace

CRVAPI_SCHEMAS_READER(SecurityGroup, kSecurityGroup)
CRVAPI_SCHEMAS_DECODERS(, SecurityGroup, "SECURITY_GROUP", kSecurityGroup)
CRVAPI_SCHEMAS_DECODERS(Pool, Pool, "SECURITY_GROUP_POOL", kPool)

}  // namespace crvapi::schemas::securitygroup
