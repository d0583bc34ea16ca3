// Controllers of virtual machine templates: TemplatesController for the pool
// ("crv.templatepool.info", allocation) and TemplateController for one
// template. Small values holding the Controller; safe to use from any thread.
// Errors are those of the call, a record decoding error, or the plain filter
// and lookup errors named below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/template/template.h"

namespace crvapi {

class TemplatesController {
 public:
  explicit TemplatesController(Controller c) : c(std::move(c)) {}
  // "crv.templatepool.info" with who, start ID and end ID: none give -3, -1, -1, one (who) gives
  // who, -1, -1, three the range; two fail with "Info method: wrong number of
  // arguments, provide the end of the range ID", more than three with "Info
  // method: too many arguments", before any call.
  Result<schemas::template_::Pool> Info(std::vector<int> filter = {}) const;
  // The same answer, shared with the other readers of the pool (see
  // singleflight.h and Controller::PoolAnswerAge): none may change it, and
  // none pays for a copy.
  Result<std::shared_ptr<const schemas::template_::Pool>> Shared(std::vector<int> filter = {}) const;
  // The ID of the one entity named `name` (byte for byte) in the pool read
  // with `filter`; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name, std::vector<int> filter = {}) const;
  Result<int64_t> Create(std::string_view tpl) const;  // "crv.template.allocate"

  Controller c;
};

class TemplateController {
 public:
  TemplateController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::template_::Template> Info(bool extended, bool decrypt) const;  // "crv.template.info"
  Status Update(std::string_view tpl, UpdateType type) const;  // "crv.template.update"
  Status Rename(std::string_view name) const;  // "crv.template.rename"
  Status Chmod(const schemas::shared::Permissions& perm) const;  // "crv.template.chmod"
  Status Chown(int64_t uid, int64_t gid) const;  // "crv.template.chown"; -1 keeps one
  Result<int64_t> Instantiate(std::string_view name, bool pending, std::string_view extra, bool persistent) const;  // "crv.template.instantiate"; the new machine's ID
  Result<int64_t> Clone(std::string_view name, bool recursive) const;  // "crv.template.clone"
  Status Lock(LockLevel level) const;  // "crv.template.lock"
  Status Unlock() const;  // "crv.template.unlock"
  Status Delete() const;  // "crv.template.delete"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
