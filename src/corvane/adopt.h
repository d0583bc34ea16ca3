// Finding again what a create made when its answer was lost. The cloud hands
// out the IDs of each kind in rising order and never twice, so an entity whose
// ID is above the highest one known before the call was sent did not exist
// then; among those, the one with the identity the create asked for (its name;
// a reservation's parent network and name; an ACL rule's three numbers) is
// the one the call made, unless another create of this process received it in
// an answer (two resources with one name: the second one's call was refused).
//
// The bound before a call costs one pool listing per kind, shared: creates
// that need it while a listing runs wait for that listing, and every answer
// with a new ID raises the bound and keeps it fresh, so that a thousand
// creates of one apply list the pool once. CreateBounds is safe to share
// between threads; the kinds are constants.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kinds.h"
#include "crvapi/controller.h"
#include "crvapi/errors/errors.h"

namespace corvane {

// The bounds before create calls, and the IDs creates received, per cloud
// client and kind.
class CreateBounds {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `fresh`: how long a listing or an answer stands for the pool without a
  // new listing.
  explicit CreateBounds(std::chrono::steady_clock::duration fresh = std::chrono::seconds(30), Clock now = {});
  CreateBounds(const CreateBounds&) = delete;
  CreateBounds& operator=(const CreateBounds&) = delete;

  // The one the provider's creates share.
  static CreateBounds& Process();

  // The highest ID of the kind known to exist now: of the last listing or
  // answer when fresh; else of a listing (one at a time per kind: the others
  // wait for it). Its error when the listing fails.
  crvapi::Result<int64_t> Before(const crvapi::Controller& c, const EntityKind& kind);
  // An entity of the kind that a create of this process holds (an answer's
  // ID, or one adopted): raises the bound. False when it was claimed already.
  bool Claim(const crvapi::Controller& c, const EntityKind& kind, int64_t id);
  bool Claimed(const crvapi::Controller& c, const EntityKind& kind, int64_t id);

 private:
  struct Entry {
    std::weak_ptr<const crvapi::RPCCaller> client;  // an entry of a client that is gone starts over
    bool known = false;
    int64_t highest = -1;
    std::chrono::steady_clock::time_point at{};  // of the listing or answer that set `highest`
    bool listing = false;                         // a listing runs; others wait on `done`
    std::shared_ptr<std::condition_variable> done = std::make_shared<std::condition_variable>();
    std::set<int64_t> claimed;
  };
  Entry& EntryFor(const crvapi::Controller& c, const EntityKind& kind);  // under mu_

  std::chrono::steady_clock::duration fresh_;
  Clock now_;
  std::mutex mu_;
  std::map<std::pair<const void*, std::string_view>, Entry> entries_;
};

// What a lookup after a lost answer found: the IDs of the entities of `kind`
// with `identity`, an ID above `bound` and no claim by another create of this
// process, in rising order.
crvapi::Result<std::vector<int64_t>> findMade(CreateBounds& bounds, const crvapi::Controller& c,
                                              const EntityKind& kind, std::string_view identity, int64_t bound);
// The IDs of the entities of `kind` with `identity` (the one a duplicate
// refusal names), in rising order.
crvapi::Result<std::vector<int64_t>> findExisting(const crvapi::Controller& c, const EntityKind& kind,
                                                  std::string_view identity);

}  // namespace corvane
