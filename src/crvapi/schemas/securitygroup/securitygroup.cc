/*
 * Ties element names to struct members in two tables, which the macros at the end take to define
 * the readers and decoders. The record table serves a lone group, and the pool table gathers the
 * "SECURITY_GROUP" children into a vector. Both entry points take a root name, unlike decoders
 * that pass nullptr.
 */
#include "crvapi/schemas/securitygroup/securitygroup.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::securitygroup {
namespace {

using internal::F;
using internal::Field;
using S = SecurityGroup;

// Each VM list is an EntitiesID: <UPDATED_VMS><ID>3</ID><ID>5</ID></UPDATED_VMS> gives
// UpdatedVMs.ID = {3, 5}.
constexpr auto kSecurityGroup =
    internal::Concat(internal::OwnerFields<S>(), std::to_array<Field<S>>({
                                                     F<S, &S::Permissions>("PERMISSIONS"),
                                                     F<S, &S::UpdatedVMs>("UPDATED_VMS"),
                                                     F<S, &S::OutdatedVMs>("OUTDATED_VMS"),
                                                     F<S, &S::UpdatingVMs>("UPDATING_VMS"),
                                                     F<S, &S::ErrorVMs>("ERROR_VMS"),
                                                     F<S, &S::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::SecurityGroups>("SECURITY_GROUP")};

}  // namespace

CRVAPI_SCHEMAS_READER(SecurityGroup, kSecurityGroup)
CRVAPI_SCHEMAS_DECODERS(, SecurityGroup, "SECURITY_GROUP", kSecurityGroup)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "SECURITY_GROUP_POOL", kPool)

}  // namespace crvapi::schemas::securitygroup
