/*
 * Describes the virtual network template as one table of element names and members, from which the
 * macros at the end produce the reader and the decoders for a single record and for the pool.
 */
#include "crvapi/schemas/vntemplate/vntemplate.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::vntemplate {
namespace {

using internal::F;
using internal::Field;
using R = VNTemplate;

// ID, the owner members and Name are left to OwnerFields. The rows added here have their count
// deduced, so a new one needs no size changed.
constexpr auto kRecord =
    internal::Concat(internal::OwnerFields<R>(), std::to_array<Field<R>>({
                                                     F<R, &R::LockInfos>("LOCK"),
                                                     F<R, &R::Permissions>("PERMISSIONS"),
                                                     F<R, &R::RegTime>("REGTIME"),
                                                     F<R, &R::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::VNTemplates>("VNTEMPLATE")};

}  // namespace

CRVAPI_SCHEMAS_READER(VNTemplate, kRecord)
CRVAPI_SCHEMAS_DECODERS(, VNTemplate, "VNTEMPLATE", kRecord)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VNTEMPLATE_POOL", kPool)

}  // namespace crvapi::schemas::vntemplate
