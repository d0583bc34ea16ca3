/*
 * Maps XML element names to the members of the virtual data center structs, one constant table per
 * struct. The macros at the end take each struct with its table, plus the VDC and VDC_POOL element
 * names for decoding. A new struct member needs a table entry here before XML can fill it.
 */
#include "crvapi/schemas/vdc/vdc.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::vdc {
namespace {

using internal::F;
using internal::Field;

constexpr std::array<Field<Cluster>, 2> kCluster = {F<Cluster, &Cluster::ZoneID>("ZONE_ID"),
                                                    F<Cluster, &Cluster::ClusterID>("CLUSTER_ID")};
constexpr std::array<Field<Host>, 2> kHost = {F<Host, &Host::ZoneID>("ZONE_ID"),
                                              F<Host, &Host::HostID>("HOST_ID")};
constexpr std::array<Field<Datastore>, 2> kDatastore = {
    F<Datastore, &Datastore::ZoneID>("ZONE_ID"),
    F<Datastore, &Datastore::DatastoreID>("DATASTORE_ID")};
constexpr std::array<Field<VNet>, 2> kVNet = {F<VNet, &VNet::ZoneID>("ZONE_ID"),
                                              F<VNet, &VNet::VnetID>("VNET_ID")};

// An entry with two names covers a list: CLUSTERS is the wrapper and CLUSTER the element repeated
// inside it. The length is written by hand and must grow with each new entry, or the table does
// not compile.
constexpr std::array<Field<VDC>, 8> kVDC = {
    F<VDC, &VDC::ID>("ID"),
    F<VDC, &VDC::Name>("NAME"),
    F<VDC, &VDC::Groups>("GROUPS"),
    F<VDC, &VDC::Clusters>("CLUSTERS", "CLUSTER"),
    F<VDC, &VDC::Hosts>("HOSTS", "HOST"),
    F<VDC, &VDC::Datastores>("DATASTORES", "DATASTORE"),
    F<VDC, &VDC::VNets>("VNETS", "VNET"),
    F<VDC, &VDC::Template>("TEMPLATE"),
};

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::VDCs>("VDC")};

}  // namespace

CRVAPI_SCHEMAS_READER(Cluster, kCluster)
CRVAPI_SCHEMAS_READER(Host, kHost)
CRVAPI_SCHEMAS_READER(Datastore, kDatastore)
CRVAPI_SCHEMAS_READER(VNet, kVNet)
CRVAPI_SCHEMAS_READER(VDC, kVDC)
CRVAPI_SCHEMAS_DECODERS(, VDC, "VDC", kVDC)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VDC_POOL", kPool)

}  // namespace crvapi::schemas::vdc
