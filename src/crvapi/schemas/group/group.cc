/*
 * Decodes a full group with its quotas, and a pool that holds short groups and quotas in separate
 * lists.
 */
#include "crvapi/schemas/group/group.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::group {
namespace {

using internal::F;
using internal::Field;

// A template because rows are typed by record: Group inherits these members, yet its table needs
// Field<Group> rows.
template <class R>
constexpr std::array<Field<R>, 5> ShortFields() {
  return {
      F<R, &R::ID>("ID"),       F<R, &R::Name>("NAME"),     F<R, &R::Template>("TEMPLATE"),
      F<R, &R::Users>("USERS"), F<R, &R::Admins>("ADMINS"),
  };
}

constexpr auto kGroupShort = ShortFields<GroupShort>();
constexpr auto kGroup =
    internal::Concat(ShortFields<Group>(), internal::QuotaListFields<Group>(),
                     std::to_array({F<Group, &Group::DefaultGroupQuotas>("DEFAULT_GROUP_QUOTAS")}));

// With three rows no room is reserved, since the child count would mix groups with quotas.
constexpr std::array<Field<Pool>, 3> kPool = {
    F<Pool, &Pool::Groups>("GROUP"),
    F<Pool, &Pool::Quotas>("QUOTAS"),
    F<Pool, &Pool::DefaultGroupQuotas>("DEFAULT_GROUP_QUOTAS"),
};

}  // namespace

CRVAPI_SCHEMAS_READER(GroupShort, kGroupShort)
CRVAPI_SCHEMAS_DECODERS(, Group, "GROUP", kGroup)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "GROUP_POOL", kPool)

}  // namespace crvapi::schemas::group
