// The controller of access-control rules: ACLsController lists the rules
// ("crv.acl.info"), adds and deletes them. Rules have no entity controller;
// they are addressed by their ID. A small value holding the Controller; safe
// to use from any thread. Errors are those of the call or a record decoding
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "crvapi/controller.h"
#include "crvapi/schemas/acl/acl.h"

namespace crvapi {

// One answer of "crv.acl.info", decoded once and shared, read-only, by every
// caller of that call (see singleflight.h), with its rules by ID. Immutable,
// so safe to read from any thread.
class ACLPool {
 public:
  explicit ACLPool(schemas::acl::Pool pool);
  ACLPool(const ACLPool&) = delete;
  ACLPool& operator=(const ACLPool&) = delete;

  const schemas::acl::Pool& pool() const { return pool_; }
  // The rule with this ID (the first, should the cloud list one twice);
  // nullptr when the pool holds none.
  const schemas::acl::ACL* Find(int64_t id) const;

 private:
  schemas::acl::Pool pool_;
  std::unordered_map<int64_t, size_t> by_id_;  // position in pool_.ACLs
};

class ACLsController {
 public:
  explicit ACLsController(Controller c) : c(std::move(c)) {}

  // "crv.acl.info": the shared answer; Info() is a copy of its pool.
  Result<std::shared_ptr<const ACLPool>> Shared() const;
  Result<schemas::acl::Pool> Info() const;
  // "crv.acl.addrule" with the rule's user, resource and rights texts: the
  // new rule's ID.
  Result<int64_t> CreateRule(std::string_view user, std::string_view resource, std::string_view rights) const;
  // The same with the rule's zone component (hexadecimal) as the fourth
  // argument; the three-argument call leaves the zone to the cloud (its own).
  Result<int64_t> CreateRule(std::string_view user, std::string_view resource, std::string_view rights,
                             std::string_view zone) const;
  Status DeleteRule(int64_t id) const;  // "crv.acl.delrule"

  Controller c;
};

}  // namespace crvapi
