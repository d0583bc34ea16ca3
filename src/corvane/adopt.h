// Finding again what a create made when its answer was lost. The cloud hands
// out the IDs of each kind in rising order and never twice, so an entity whose
// ID is above the highest one known before the call was sent did not exist
// then. That excludes what existed before, not what another writer of the same
// account makes after the call: so a create whose call carries a template text
// adds a pair of its own, CORVANE_CREATE_TOKEN with a random value, and after a
// lost answer only the entity above the bound with the create's identity (its
// name; a reservation's parent network and name) and that token is the one the
// call made. Where the call carries no text (a group, a cloned image, an ACL
// rule), nothing proves which of the namesakes above the bound the call made:
// the create takes none of them (create.h says what it does instead). An
// entity that another create of this process received in an answer is never a
// candidate (two resources with one name: the second one's call was refused).//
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

// A new create token: 32 lower-case hexadecimal digits from the system's
// random source, so that no two creates anywhere share one.
std::string newCreateToken();
// `text` with the token pair (kinds.h: kCreateTokenKey) appended on a line of
// its own.
std::string withCreateToken(const std::string& text, std::string_view token);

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
  // A create call of the kind went out / came back (its ID claimed first).
  void CallStarted(const crvapi::Controller& c, const EntityKind& kind);
  void CallEnded(const crvapi::Controller& c, const EntityKind& kind);
  // Whether `id` is claimed, waiting up to `patience` while create calls of
  // the kind are in flight: the answer that carries `id` may be on its way
  // (the cloud refused a twin's create because that call made it).
  bool ClaimedAfterCalls(const crvapi::Controller& c, const EntityKind& kind, int64_t id,
                         std::chrono::milliseconds patience);

 private:
  struct Entry {
    std::weak_ptr<const crvapi::RPCCaller> client;  // an entry of a client that is gone starts over
    bool known = false;
    int64_t highest = -1;
    std::chrono::steady_clock::time_point at{};  // of the listing or answer that set `highest`
    bool listing = false;                         // a listing runs; others wait on `done`
    std::shared_ptr<std::condition_variable> done = std::make_shared<std::condition_variable>();
    std::set<int64_t> claimed;
    int in_flight = 0;  // create calls sent and not answered yet
    std::shared_ptr<std::condition_variable> answered = std::make_shared<std::condition_variable>();
  };
  Entry& EntryFor(const crvapi::Controller& c, const EntityKind& kind);  // under mu_

  std::chrono::steady_clock::duration fresh_;
  Clock now_;
  std::mutex mu_;
  std::map<std::pair<const void*, std::string_view>, Entry> entries_;
};

// What a lookup after a lost answer found: the IDs of the entities of `kind`
// with `identity`, an ID above `bound` and no claim by another create of this
// process, in rising order; with a `token`, only those that carry it.
crvapi::Result<std::vector<int64_t>> findMade(CreateBounds& bounds, const crvapi::Controller& c,
                                              const EntityKind& kind, std::string_view identity, int64_t bound,
                                              std::string_view token = {});
// The IDs of the entities of `kind` with `identity` (the one a duplicate
// refusal names), in rising order; `tokened` tells whether one of them
// carries a create token (a create of this provider made it).
crvapi::Result<std::vector<int64_t>> findExisting(const crvapi::Controller& c, const EntityKind& kind,
                                                  std::string_view identity, bool* tokened = nullptr);

}  // namespace corvane
