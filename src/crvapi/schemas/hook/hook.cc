/*
 * Decodes hook records and their pool by matching child element names to table rows; a missing
 * element leaves its member at the default.
 */
#include "crvapi/schemas/hook/hook.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::hook {
namespace {

using internal::F;
using internal::Field;
using R = Hook;

constexpr std::array<Field<R>, 4> kRecord = {
    F<R, &R::ID>("ID"),
    F<R, &R::Name>("NAME"),
    F<R, &R::Type>("TYPE"),
    F<R, &R::Template>("TEMPLATE"),
};

// Each HOOK child appends one entry, in document order.
constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Hooks>("HOOK")};

}  // namespace

CRVAPI_SCHEMAS_READER(Hook, kRecord)
CRVAPI_SCHEMAS_DECODERS(, Hook, "HOOK", kRecord)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "HOOK_POOL", kPool)

}  // namespace crvapi::schemas::hook
