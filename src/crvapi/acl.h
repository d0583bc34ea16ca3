// The controller of access-control rules: ACLsController lists the rules
// ("crv.acl.info"), adds and deletes them. Rules have no entity controller;
// they are addressed by their ID. A small value holding the Controller; safe
// to use from any thread. Errors are those of the call or a record decoding
// error.
#pragma once

#include <cstdint>
#include <string_view>

#include "crvapi/controller.h"
#include "crvapi/schemas/acl/acl.h"

namespace crvapi {

class ACLsController {
 public:
  explicit ACLsController(Controller c) : c(std::move(c)) {}

  Result<schemas::acl::Pool> Info() const;  // "crv.acl.info"
  // "crv.acl.addrule" with the rule's user, resource and rights texts: the
  // new rule's ID.
  Result<int64_t> CreateRule(std::string_view user, std::string_view resource, std::string_view rights) const;
  Status DeleteRule(int64_t id) const;  // "crv.acl.delrule"

  Controller c;
};

}  // namespace crvapi
