/*
 * Describes the cluster record and its pool as tables of element names and members, and lets the
 * macros at the end build the decoders from them.
 */
#include "crvapi/schemas/cluster/cluster.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::cluster {
namespace {

using internal::F;
using internal::Field;
using C = Cluster;

// Hosts, Datastores and Vnets share one type, so pairing an element name with the wrong one of
// them would still compile.
constexpr std::array<Field<C>, 6> kCluster = {
    F<C, &C::ID>("ID"),       F<C, &C::Name>("NAME"),
    F<C, &C::Hosts>("HOSTS"), F<C, &C::Datastores>("DATASTORES"),
    F<C, &C::Vnets>("VNETS"), F<C, &C::Template>("TEMPLATE"),
};

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Clusters>("CLUSTER")};

}  // namespace

CRVAPI_SCHEMAS_READER(Cluster, kCluster)
CRVAPI_SCHEMAS_DECODERS(, Cluster, "CLUSTER", kCluster)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "CLUSTER_POOL", kPool)

}  // namespace crvapi::schemas::cluster
