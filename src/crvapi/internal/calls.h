// The call shapes that every entity controller shares: a call that returns
// nothing, an ID or a record, the pool filters, the lookup by name and the
// common entity operations. Internal to crvapi.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"

namespace crvapi::internal {

Result<Response> Call(const Controller& c, std::string_view method, std::vector<Arg> args);
// The calls of this process that may have changed the cloud (ChangesTheCloud)
// whose answer is in or lost; it only
// grows. A shared read (shared_calls.h) never serves a caller with an answer
// sent before one of them.
uint64_t WritesDone();
// Success only; the answer's value is dropped.
Status CallStatus(const Controller& c, std::string_view method, std::vector<Arg> args);
// The answer's integer (a new entity's ID, for one).
Result<int64_t> CallID(const Controller& c, std::string_view method, std::vector<Arg> args);
// The answer's text decoded by `decode` (a record decoder).
template <class R>
Result<R> CallRecord(const Controller& c, std::string_view method, std::vector<Arg> args,
                     Result<R> (*decode)(std::string_view)) {
  ASSIGN_OR_RETURN(Response r, Call(c, method, std::move(args)));
  return decode(r.Body());
}

// The owner filter and ID range of a pool call (who, start, end), from the
// integers given; `vnet` selects the virtual network error texts.
Result<std::vector<Arg>> PoolFilter(const std::vector<int>& args, bool vnet = false);
// The same with the fourth integer of the machine pool, the state filter.
Result<std::vector<Arg>> VMPoolFilter(const std::vector<int>& args);

// How a kind's pool document looks to the lookup by name: the root element,
// the entity elements under it, and the ID of a matched entity element
// (decoded by the kind's record decoder).
struct PoolShape {
  const char* root;
  const char* entity;
  Result<int64_t> (*id_of)(pugi::xml_node);
};
// The ID of the one entity named `name` in the pool answer `body`: direct
// children of the root are compared by their NAME, byte for byte, in document
// order; only the match is decoded. Errors: "resource not found", "multiple
// resources with that name", or the document's decoding error.
Result<int64_t> FindByName(std::string_view body, const PoolShape& shape, std::string_view name);

// Shared entity operations, "<prefix>.<operation>" with the ID first.
Status Update(const Controller& c, std::string_view prefix, int64_t id, std::string_view tpl, UpdateType type);
Status Rename(const Controller& c, std::string_view prefix, int64_t id, std::string_view name);
Status Chmod(const Controller& c, std::string_view prefix, int64_t id, const schemas::shared::Permissions& perm);
Status Chown(const Controller& c, std::string_view prefix, int64_t id, int64_t uid, int64_t gid);
Status Delete(const Controller& c, std::string_view prefix, int64_t id);
Status Lock(const Controller& c, std::string_view prefix, int64_t id, LockLevel level);
Status Unlock(const Controller& c, std::string_view prefix, int64_t id);

}  // namespace crvapi::internal
