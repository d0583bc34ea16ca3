/*
 * Binds the XML of a virtual machine group to plain structs through compile-time tables, one row
 * per member. Role gets only a reader, since it is met inside a group, while the group's table
 * feeds both its reader and its decoders, so a changed row affects single records and pool entries
 * alike.
 */
#include "crvapi/schemas/vmgroup/vmgroup.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::vmgroup {
namespace {

using internal::F;
using internal::Field;

constexpr std::array<Field<Role>, 6> kRole = {
    F<Role, &Role::ID>("ID"),
    F<Role, &Role::Name>("NAME"),
    F<Role, &Role::HostAffined>("HOST_AFFINED"),
    F<Role, &Role::HostAntiAffined>("HOST_ANTI_AFFINED"),
    F<Role, &Role::Policy>("POLICY"),
    F<Role, &Role::VMs>("VMS"),
};

using G = VMGroup;
// The owner and name members come from OwnerFields. ROLES is the wrapper and ROLE the repeated
// element, so two ROLE children give two entries in Roles.
constexpr auto kVMGroup =
    internal::Concat(internal::OwnerFields<G>(), std::to_array<Field<G>>({
                                                     F<G, &G::Permissions>("PERMISSIONS"),
                                                     F<G, &G::LockInfos>("LOCK"),
                                                     F<G, &G::Roles>("ROLES", "ROLE"),
                                                     F<G, &G::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::VMGroups>("VM_GROUP")};

}  // namespace

CRVAPI_SCHEMAS_READER(Role, kRole)
CRVAPI_SCHEMAS_READER(VMGroup, kVMGroup)
CRVAPI_SCHEMAS_DECODERS(, VMGroup, "VM_GROUP", kVMGroup)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VM_GROUP_POOL", kPool)

}  // namespace crvapi::schemas::vmgroup
