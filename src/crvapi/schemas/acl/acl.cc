/*
 * Ties the members of the ACL rule and its pool to XML element names in constant tables, from
 * which the macros at the end produce the decoders declared in the header.
 */
#include "crvapi/schemas/acl/acl.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"

namespace crvapi::schemas::acl {
namespace {

using internal::F;
using internal::Field;

constexpr std::array<Field<ACL>, 6> kACL = {
    F<ACL, &ACL::ID>("ID"),         F<ACL, &ACL::User>("USER"), F<ACL, &ACL::Resource>("RESOURCE"),
    F<ACL, &ACL::Rights>("RIGHTS"), F<ACL, &ACL::Zone>("ZONE"), F<ACL, &ACL::String>("STRING"),
};

// The pool has a single field, the vector that receives the "ACL" elements found under the root.
constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::ACLs>("ACL")};

}  // namespace

CRVAPI_SCHEMAS_READER(ACL, kACL)
CRVAPI_SCHEMAS_DECODERS(, ACL, "ACL", kACL)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "ACL_POOL", kPool)

}  // namespace crvapi::schemas::acl
