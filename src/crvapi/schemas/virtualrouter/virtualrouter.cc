/*
 * Ties the VROUTER and VROUTER_POOL elements to their structs through two constant tables, which
 * the closing macros take for reading and decoding.
 */
#include "crvapi/schemas/virtualrouter/virtualrouter.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::virtualrouter {
namespace {

using internal::F;
using internal::Field;
using R = VirtualRouter;

// The six members missing from this list, ID, UID, GID, UName, GName and Name, are left to
// OwnerFields; an entry for one of them here would map it twice.
constexpr auto kRecord =
    internal::Concat(internal::OwnerFields<R>(), std::to_array<Field<R>>({
                                                     F<R, &R::Permissions>("PERMISSIONS"),
                                                     F<R, &R::LockInfos>("LOCK"),
                                                     F<R, &R::VMs>("VMS"),
                                                     F<R, &R::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::VirtualRouters>("VROUTER")};

}  // namespace

CRVAPI_SCHEMAS_READER(VirtualRouter, kRecord)
CRVAPI_SCHEMAS_DECODERS(, VirtualRouter, "VROUTER", kRecord)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VROUTER_POOL", kPool)

}  // namespace crvapi::schemas::virtualrouter
