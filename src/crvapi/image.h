// Controllers of images: ImagesController for the pool ("crv.imagepool.info",
// allocation) and ImageController for one image. Small values holding the
// Controller; safe to use from any thread. Errors are those of the call
// (ClientError, ResponseError), a record decoding error, or the plain filter
// and lookup errors named below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/image/image.h"

namespace crvapi {

class ImagesController {
 public:
  explicit ImagesController(Controller c) : c(std::move(c)) {}
  // "crv.imagepool.info" with who, start ID and end ID: none give -3, -1, -1, one (who) gives
  // who, -1, -1, three the range; two fail with "Info method: wrong number of
  // arguments, provide the end of the range ID", more than three with "Info
  // method: too many arguments", before any call.
  Result<schemas::image::Pool> Info(std::vector<int> filter = {}) const;
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::image::Pool>> Shared(std::vector<int> filter = {}) const;
  // The ID of the one entity named `name` (byte for byte) in the pool read
  // with `filter`; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name, std::vector<int> filter = {}) const;
  Result<int64_t> Create(std::string_view tpl, uint64_t datastore) const;  // "crv.image.allocate"; the datastore ID as <i4>

  Controller c;
};

class ImageController {
 public:
  ImageController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::image::Image> Info(bool decrypt) const;  // "crv.image.info"
  Result<int64_t> Clone(std::string_view name, int64_t datastore) const;  // "crv.image.clone"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.image.update"
  Status Rename(std::string_view name) const;  // "crv.image.rename"
  Status Chmod(const schemas::shared::Permissions& perm) const;  // "crv.image.chmod"
  Status Chown(int64_t uid, int64_t gid) const;  // "crv.image.chown"; -1 keeps one
  Status Chtype(std::string_view type) const;  // "crv.image.chtype"
  Status Persistent(bool persistent) const;  // "crv.image.persistent"
  Status Enable(bool enable) const;  // "crv.image.enable"
  Status Lock(LockLevel level) const;  // "crv.image.lock"
  Status Unlock() const;  // "crv.image.unlock"
  Status Delete() const;  // "crv.image.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
