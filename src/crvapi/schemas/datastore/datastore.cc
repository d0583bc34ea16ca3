/*
 * Turns datastore XML into plain records and translates the raw state number into an enum value or
 * a name. Each table pairs element names with members; the generated decoders hand each child
 * element to the row bearing its name and skip children that match none. A pool decode reaches the
 * record table through the generated ReadValue, once per DATASTORE child. Decoding stores the
 * state number unchecked, so an unknown state fails only when State or StateString is called.
 */
#include "crvapi/schemas/datastore/datastore.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"
#include "crvapi/schemas/internal/states.h"

namespace crvapi::schemas::datastore {
namespace {

using internal::F;
using internal::Field;
using D = Datastore;

// Indexed by the enum's value, so the order must follow State: 1 gives "DISABLE".
constexpr std::string_view kStateNames[] = {"READY", "DISABLE"};

// Row order affects only speed: the search for a child's row resumes at the previous match and
// wraps round.
constexpr auto kDatastore =
    internal::Concat(internal::OwnerFields<D>(), std::to_array<Field<D>>({
                                                     F<D, &D::Permissions>("PERMISSIONS"),
                                                     F<D, &D::DSMad>("DS_MAD"),
                                                     F<D, &D::TMMad>("TM_MAD"),
                                                     F<D, &D::BasePath>("BASE_PATH"),
                                                     F<D, &D::Type>("TYPE"),
                                                     F<D, &D::DiskType>("DISK_TYPE"),
                                                     F<D, &D::StateRaw>("STATE"),
                                                     F<D, &D::Clusters>("CLUSTERS"),
                                                     F<D, &D::TotalMB>("TOTAL_MB"),
                                                     F<D, &D::FreeMB>("FREE_MB"),
                                                     F<D, &D::UsedMB>("USED_MB"),
                                                     F<D, &D::Images>("IMAGES"),
                                                     F<D, &D::Template>("TEMPLATE"),
                                                 }));

// As the only row, and a list, it lets the pool decoders reserve room for all children up front.
constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Datastores>("DATASTORE")};

}  // namespace

CRVAPI_SCHEMAS_READER(Datastore, kDatastore)
CRVAPI_SCHEMAS_DECODERS(, Datastore, "DATASTORE", kDatastore)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "DATASTORE_POOL", kPool)

std::string_view String(State state) {
  return internal::NameOf(kStateNames, static_cast<int64_t>(state));
}

Result<datastore::State> Datastore::State() const {
  return internal::StateOf<datastore::State>(kStateNames, StateRaw, "Datastore State");
}

Result<std::string> Datastore::StateString() const {
  return internal::StateNameOf(kStateNames, StateRaw, "Datastore StateString");
}

}  // namespace crvapi::schemas::datastore
