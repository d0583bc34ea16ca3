// The create path every resource shares: the create call of one entity, with
// what a create promises around it. A create makes a new entity or fails:
// - its call goes out once; when the answer arrives, the resource ID is set at
//   once, so that every later failure leaves the host tracking the entity;
// - when the cloud refuses the call because the same entity exists already,
//   the create fails with the cloud's message, that entity's ID and the
//   remedies; the entity is neither changed nor taken into the state;
// - when the answer is lost, the entity the call made is taken as if the
//   answer had arrived, where it carries the create's token (see adopt.h);
//   when none can be found yet (the cloud is down, or makes it later), the
//   create fails and leaves a state that the host records as tainted: its ID
//   is kPendingID and its private data says what to look for (the kind, the
//   identity, the bound and the token; nothing secret), so that the next
//   refresh takes the one entity the call made into the state, or drops the
//   resource when there is none;
// - where the call carries no text, and so no token, an entity with the
//   create's identity above the bound may be another writer's: the create
//   takes none, fails naming the candidates and the import remedy, and keeps
//   the placeholder; the next refresh drops it (a delete deletes nothing), and
//   the create that follows is refused while the namesake exists (the cloud
//   keeps these identities unique), so nothing is made twice and nothing of
//   another writer is taken, changed or deleted.
// resolvingLostCreates wraps a resource's read, exists, update and delete so
// that such a state is resolved before they run. Stateless but for the
// process's CreateBounds; safe to call from many operations at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "corvane/adopt.h"
#include "corvane/kinds.h"
#include "crvapi/controller.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The ID of a resource whose create's answer was lost and whose entity was
// not found yet.
inline constexpr const char* kPendingID = "pending-create";

// One create call.
struct CreateRequest {
  const EntityKind* Kind = nullptr;
  std::string Identity;  // the new entity's (see adopt.h)
  std::string Label;     // how messages name it: "\"web\"", or a rule's text
  std::function<crvapi::Result<int64_t>()> Call;
  std::string Token;  // the create token the call's text carries; empty where the call carries no text
};

// The bound, the call, and what its failure means (above). On success the
// resource ID is set and the entity's ID returned.
plugin::Result<int64_t> createEntity(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                     const CreateRequest& request, CreateBounds& bounds = CreateBounds::Process());

// A named entity's request whose call carries no text.
CreateRequest namedCreate(const EntityKind& kind, const std::string& name,
                          std::function<crvapi::Result<int64_t>()> call);
// A named entity's request whose call carries `text`: a new token is made and
// `call` is given the text with the token pair appended.
CreateRequest textCreate(const EntityKind& kind, const std::string& name, const std::string& text,
                         std::function<crvapi::Result<int64_t>(const std::string& text)> call);

// The read at the end of a create: when it finds the entity gone, the ID is
// kept (the host tracks what was made) and the create fails.
plugin::Status readCreated(plugin::ResourceAccessor& d, const plugin::Meta& meta,
                           const std::function<plugin::Status(plugin::ResourceAccessor&, const plugin::Meta&)>& read,
                           const EntityKind& kind);

// `r` with its read, exists, update and delete resolving a pending create first.
plugin::Resource resolvingLostCreates(plugin::Resource r);

}  // namespace corvane
