/*
 * Describes how the VNET and VNET_POOL elements map onto the structs, as constant tables that pair
 * element names with members. The tables nest like the data: a pool lists networks, a network
 * lists its ranges and a range its leases. The macros at the end receive each table with its
 * struct or pool.
 */
#include "crvapi/schemas/virtualnetwork/virtualnetwork.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::virtualnetwork {
namespace {

using internal::F;
using internal::Field;

using L = Lease;
// Lease names have no underscore after IP6 (IP6GLOBAL), while the range table uses IP6_GLOBAL, so
// entries cannot be copied between the two. VNET is a plain number here but a whole record in the
// pool table.
constexpr std::array<Field<L>, 9> kLease = {
    F<L, &L::IP>("IP"),           F<L, &L::IP6>("IP6"),       F<L, &L::IP6Global>("IP6GLOBAL"),
    F<L, &L::IP6Link>("IP6LINK"), F<L, &L::IP6ULA>("IP6ULA"), F<L, &L::MAC>("MAC"),
    F<L, &L::VM>("VM"),           F<L, &L::VNet>("VNET"),     F<L, &L::VRouter>("VROUTER"),
};

// SIZE is the one numeric entry. USED_LEASES stays text here, though the network record holds it
// as a number.
constexpr std::array<Field<AR>, 21> kAR = {
    F<AR, &AR::ID>("AR_ID"),
    F<AR, &AR::GlobalPrefix>("GLOBAL_PREFIX"),
    F<AR, &AR::IP>("IP"),
    F<AR, &AR::MAC>("MAC"),
    F<AR, &AR::ParentNetworkARID>("PARENT_NETWORK_AR_ID"),
    F<AR, &AR::Size>("SIZE"),
    F<AR, &AR::Type>("TYPE"),
    F<AR, &AR::ULAPrefix>("ULA_PREFIX"),
    F<AR, &AR::VNMAD>("VN_MAD"),
    F<AR, &AR::MACEnd>("MAC_END"),
    F<AR, &AR::IPEnd>("IP_END"),
    F<AR, &AR::IP6ULA>("IP6_ULA"),
    F<AR, &AR::IP6ULAEnd>("IP6_ULA_END"),
    F<AR, &AR::IP6Global>("IP6_GLOBAL"),
    F<AR, &AR::IP6GlobalEnd>("IP6_GLOBAL_END"),
    F<AR, &AR::IP6>("IP6"),
    F<AR, &AR::IP6End>("IP6_END"),
    F<AR, &AR::PrefixLength>("PREFIX_LENGTH"),
    F<AR, &AR::UsedLeases>("USED_LEASES"),
    F<AR, &AR::Leases>("LEASES", "LEASE"),
    F<AR, &AR::Allocated>("ALLOCATED"),
};

using V = VirtualNetwork;
// OwnerFields has to supply ID, UID, GID, UName, GName and Name, since the list below leaves them
// out. to_array counts the entries itself, so no length needs changing when one is added.
constexpr auto kVirtualNetwork = internal::Concat(
    internal::OwnerFields<V>(), std::to_array<Field<V>>({
                                    F<V, &V::Permissions>("PERMISSIONS"),
                                    F<V, &V::Clusters>("CLUSTERS"),
                                    F<V, &V::Bridge>("BRIDGE"),
                                    F<V, &V::BridgeType>("BRIDGE_TYPE"),
                                    F<V, &V::ParentNetworkID>("PARENT_NETWORK_ID"),
                                    F<V, &V::VNMad>("VN_MAD"),
                                    F<V, &V::PhyDev>("PHYDEV"),
                                    F<V, &V::VlanID>("VLAN_ID"),
                                    F<V, &V::OuterVlanID>("OUTER_VLAN_ID"),
                                    F<V, &V::VlanIDAutomatic>("VLAN_ID_AUTOMATIC"),
                                    F<V, &V::OuterVlanIDAutomatic>("OUTER_VLAN_ID_AUTOMATIC"),
                                    F<V, &V::UsedLeases>("USED_LEASES"),
                                    F<V, &V::VRouters>("VROUTERS"),
                                    F<V, &V::Template>("TEMPLATE"),
                                    F<V, &V::ARs>("AR_POOL", "AR"),
                                    F<V, &V::Lock>("LOCK"),
                                }));

// A single name, because the VNET elements sit directly in the pool with no wrapper.
constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::VirtualNetworks>("VNET")};

}  // namespace

CRVAPI_SCHEMAS_READER(Lease, kLease)
CRVAPI_SCHEMAS_READER(AR, kAR)
CRVAPI_SCHEMAS_READER(VirtualNetwork, kVirtualNetwork)
CRVAPI_SCHEMAS_DECODERS(, VirtualNetwork, "VNET", kVirtualNetwork)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VNET_POOL", kPool)

}  // namespace crvapi::schemas::virtualnetwork
