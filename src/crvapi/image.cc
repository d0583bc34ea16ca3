/*
 * Carries out image operations as calls on the cloud through the helpers in internal. Pool reads
 * first turn their filter into call arguments and stop there if it is refused. Info copies the
 * pool that Shared returns, while ByName searches the answer's body. Methods for a single image
 * send the stored ID with their arguments.
 */
#include "crvapi/image.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
// Goes to the helpers that take a prefix, such as Rename, Chmod and Lock; Chtype, Persistent and
// Enable spell out their call names in full.
constexpr std::string_view kPrefix = "crv.image";
const internal::PoolShape kShape{"IMAGE_POOL", "IMAGE", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::image::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

ImagesController Controller::Images() const { return ImagesController(*this); }
ImageController Controller::Image(int64_t id) const { return ImageController(*this, id); }

Result<std::shared_ptr<const schemas::image::Pool>> ImagesController::Shared(std::vector<int> filter) const {
  // Two values, such as {0, 10}, are refused here, so CallPoolShared is not reached and nothing is
  // sent.
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  return internal::CallPoolShared<schemas::image::Pool>(c, "crv.imagepool.info", std::move(args), &schemas::image::DecodePoolShared);
}

Result<schemas::image::Pool> ImagesController::Info(std::vector<int> filter) const {
  // The filter is checked inside Shared, whose error is passed on.
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::image::Pool> pool, Shared(std::move(filter)));
  return *pool;
}

Result<int64_t> ImagesController::ByName(std::string_view name, std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.imagepool.info", std::move(args)));
  // Names are matched within the filtered answer, so an image the filter leaves out is not found
  // even if it exists.
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> ImagesController::Create(std::string_view tpl, uint64_t datastore) const { return internal::CallID(c, "crv.image.allocate", {tpl, datastore}); }

Result<schemas::image::Image> ImageController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.image.info", {ID, decrypt}, &schemas::image::Decode);
}

// Returns the ID the call gives; this controller still refers to the source image.
Result<int64_t> ImageController::Clone(std::string_view name, int64_t datastore) const { return internal::CallID(c, "crv.image.clone", {ID, name, datastore}); }

Status ImageController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status ImageController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status ImageController::Chmod(const schemas::shared::Permissions& perm) const { return internal::Chmod(c, kPrefix, ID, perm); }

Status ImageController::Chown(int64_t uid, int64_t gid) const { return internal::Chown(c, kPrefix, ID, uid, gid); }

Status ImageController::Chtype(std::string_view type) const { return internal::CallStatus(c, "crv.image.chtype", {ID, type}); }

Status ImageController::Persistent(bool persistent) const { return internal::CallStatus(c, "crv.image.persistent", {ID, persistent}); }

// One call serves both directions: Enable(false) sends the ID and false.
Status ImageController::Enable(bool enable) const { return internal::CallStatus(c, "crv.image.enable", {ID, enable}); }

Status ImageController::Lock(LockLevel level) const { return internal::Lock(c, kPrefix, ID, level); }

Status ImageController::Unlock() const { return internal::Unlock(c, kPrefix, ID); }

Status ImageController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
