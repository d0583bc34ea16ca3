/*
 * Decodes image records and their pool, and translates the raw state number on request. The
 * generated decoders check the root name, then pass each child to the table row with the same
 * name; pool entries go through the generated ReadValue instead, which fills a freshly appended
 * Image. A malformed number in any entry fails the whole pool decode, but a well-formed state
 * outside the enumeration is stored as it is.
 */
#include "crvapi/schemas/image/image.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"
#include "crvapi/schemas/internal/states.h"

namespace crvapi::schemas::image {
namespace {

using internal::F;
using internal::Field;
using I = Image;

// Position is the state number: 8 gives "USED_PERS" and 10, the last, "LOCKED_USED_PERS". A new
// state needs its name here at the index equal to its enum value.
constexpr std::string_view kStateNames[] = {
    "INIT",  "READY",  "USED",      "DISABLED",    "LOCKED",           "ERROR",
    "CLONE", "DELETE", "USED_PERS", "LOCKED_USED", "LOCKED_USED_PERS",
};

// DISK_TYPE, PERSISTENT and DATASTORE_ID fill optionals: a missing element leaves them empty,
// while a present but empty one gives 0. Names are compared whole, so CLONES never takes
// APP_CLONES.
constexpr auto kImage =
    internal::Concat(internal::OwnerFields<I>(), std::to_array<Field<I>>({
                                                     F<I, &I::LockInfos>("LOCK"),
                                                     F<I, &I::Permissions>("PERMISSIONS"),
                                                     F<I, &I::Type>("TYPE"),
                                                     F<I, &I::DiskType>("DISK_TYPE"),
                                                     F<I, &I::Persistent>("PERSISTENT"),
                                                     F<I, &I::RegTime>("REGTIME"),
                                                     F<I, &I::Source>("SOURCE"),
                                                     F<I, &I::Path>("PATH"),
                                                     F<I, &I::FsType>("FSTYPE"),
                                                     F<I, &I::Size>("SIZE"),
                                                     F<I, &I::StateRaw>("STATE"),
                                                     F<I, &I::RunningVMs>("RUNNING_VMS"),
                                                     F<I, &I::CloningOps>("CLONING_OPS"),
                                                     F<I, &I::CloningID>("CLONING_ID"),
                                                     F<I, &I::TargetSnapshot>("TARGET_SNAPSHOT"),
                                                     F<I, &I::DatastoreID>("DATASTORE_ID"),
                                                     F<I, &I::Datastore>("DATASTORE"),
                                                     F<I, &I::VMs>("VMS"),
                                                     F<I, &I::Clones>("CLONES"),
                                                     F<I, &I::AppClones>("APP_CLONES"),
                                                     F<I, &I::Snapshots>("SNAPSHOTS"),
                                                     F<I, &I::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Images>("IMAGE")};

}  // namespace

CRVAPI_SCHEMAS_READER(Image, kImage)
CRVAPI_SCHEMAS_DECODERS(, Image, "IMAGE", kImage)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "IMAGE_POOL", kPool)

std::string_view String(State state) {
  return internal::NameOf(kStateNames, static_cast<int64_t>(state));
}

Result<image::State> Image::State() const {
  return internal::StateOf<image::State>(kStateNames, StateRaw, "Image State");
}

// Passes the same label as State, so both methods report an unknown number such as 11 with the
// same text.
Result<std::string> Image::StateString() const {
  return internal::StateNameOf(kStateNames, StateRaw, "Image State");
}

}  // namespace crvapi::schemas::image
