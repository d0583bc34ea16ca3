/*
 * Helps a create find out which object it made, by comparing listed ids with a bound taken
 * beforehand. Before supplies the highest id known for a client and kind, findMade then lists what
 * lies above it with a matching identity and token, and Claim marks an id as taken so that a
 * second create cannot adopt it. The bounds, claims and counts of running calls sit in one entry
 * per client and kind, guarded by a single mutex that is released while a listing runs.
 */
#include "corvane/kinds.h"
#include "corvane/adopt.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <utility>

namespace corvane {

namespace {

// An empty token matches candidates with or without one. Ids come back in ascending order.
std::vector<int64_t> Matching(const std::vector<Candidate>& candidates, std::string_view identity,
                              std::string_view token = {}) {
  std::vector<int64_t> out;
  for (const Candidate& e : candidates)
    if (e.Identity == identity && (token.empty() || e.Token == token)) out.push_back(e.ID);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Zero padding keeps the token at 4 x 8 = 32 hex digits even when a draw is small.
std::string newCreateToken() {
  static thread_local std::random_device source;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<uint32_t>(source()));
  return out;
}

std::string withCreateToken(const std::string& text, std::string_view token) {
  return fmt::format("{}{}{}=\"{}\"", text, text.empty() ? "" : "\n", kCreateTokenKey, token);
}

CreateBounds::CreateBounds(std::chrono::steady_clock::duration fresh, Clock now)
    : fresh_(fresh), now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

CreateBounds& CreateBounds::Process() {
  static CreateBounds* bounds = new CreateBounds();  // never destroyed: creates may run at exit
  return *bounds;
}

// Needs mu_ held. Ownership is compared as well as the address, since a new client may reuse a
// freed one's address. An entry with a listing under way is not reset, because the lister still
// has to clear its flag and wake the waiters.
CreateBounds::Entry& CreateBounds::EntryFor(const crvapi::Controller& c, const EntityKind& kind) {
  Entry& e = entries_[{c.Client.get(), kind.Key}];
  // A client at the address of one that is gone is another cloud.
  const std::weak_ptr<const crvapi::RPCCaller> now = c.Client;
  if (e.client.owner_before(now) || now.owner_before(e.client) || e.client.expired()) {
    if (!e.listing) {
      e = Entry{};
      e.client = now;
    }
  }
  return e;
}

crvapi::Result<int64_t> CreateBounds::Before(const crvapi::Controller& c, const EntityKind& kind) {
  std::unique_lock<std::mutex> lock(mu_);
  Entry* e = &EntryFor(c, kind);
  while (e->listing) {
    // The copy keeps the condition variable alive if the entry is reset during the wait.
    std::shared_ptr<std::condition_variable> done = e->done;
    done->wait(lock);
    e = &EntryFor(c, kind);
    // The listing that ended counts whatever its age: it began before this call.
    if (!e->listing && e->known) return e->highest;
  }
  if (e->known && now_() - e->at < fresh_) return e->highest;
  // Only what is above the bound known so far matters; kinds whose listing
  // takes no range list everything.
  const int64_t from = e->known ? e->highest : -1;
  const auto started = now_();
  e->listing = true;
  lock.unlock();
  crvapi::Result<std::vector<Candidate>> listed = kind.List(c, from);
  lock.lock();
  e = &EntryFor(c, kind);
  e->listing = false;
  e->done->notify_all();
  if (!listed.ok()) return listed.error();
  // The maximum is kept because Claim may have raised the bound while the lock was free: a listing
  // that ends at 10 leaves a claimed 12 in place.
  for (const Candidate& x : *listed) e->highest = std::max(e->highest, x.ID);
  e->known = true;
  // Age counts from the start, as objects made during the listing may be absent from it.
  e->at = started;
  return e->highest;
}

// Returns true to the first claimant of an id and false to later ones. An id at or above the bound
// also renews it, sparing the next Before a listing.
bool CreateBounds::Claim(const crvapi::Controller& c, const EntityKind& kind, int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = EntryFor(c, kind);
  if (!e.claimed.insert(id).second) return false;
  if (id >= e.highest) {
    e.highest = id;
    e.known = true;
    e.at = now_();
  }
  return true;
}

bool CreateBounds::Claimed(const crvapi::Controller& c, const EntityKind& kind, int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  return EntryFor(c, kind).claimed.count(id) > 0;
}

void CreateBounds::CallStarted(const crvapi::Controller& c, const EntityKind& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  ++EntryFor(c, kind).in_flight;
}

void CreateBounds::CallEnded(const crvapi::Controller& c, const EntityKind& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = EntryFor(c, kind);
  // The count may already be zero if the entry was reset after CallStarted.
  if (e.in_flight > 0) --e.in_flight;
  e.answered->notify_all();
}

// Waits while calls are in flight, as one of them may yet claim the id. Claim wakes nobody, so a
// caller must claim before CallEnded for waiters to see it.
bool CreateBounds::ClaimedAfterCalls(const crvapi::Controller& c, const EntityKind& kind, int64_t id,
                                     std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    Entry& e = EntryFor(c, kind);
    if (e.claimed.count(id) > 0) return true;
    if (e.in_flight == 0) return false;
    std::shared_ptr<std::condition_variable> answered = e.answered;
    if (answered->wait_until(lock, until) == std::cv_status::timeout) return EntryFor(c, kind).claimed.count(id) > 0;
  }
}

crvapi::Result<std::vector<int64_t>> findMade(CreateBounds& bounds, const crvapi::Controller& c,
                                              const EntityKind& kind, std::string_view identity, int64_t bound,
                                              std::string_view token) {
  crvapi::Result<std::vector<Candidate>> listed = kind.List(c, bound);
  if (!listed.ok()) return listed.error();
  std::vector<int64_t> out;
  for (int64_t id : Matching(*listed, identity, token))
    if (id > bound && !bounds.Claimed(c, kind, id)) out.push_back(id);
  return out;
}

// Claims are ignored here, and tokened is left untouched when the listing fails.
crvapi::Result<std::vector<int64_t>> findExisting(const crvapi::Controller& c, const EntityKind& kind,
                                                  std::string_view identity, bool* tokened) {
  crvapi::Result<std::vector<Candidate>> listed = kind.List(c, -1);
  if (!listed.ok()) return listed.error();
  if (tokened != nullptr) {
    *tokened = false;
    for (const Candidate& e : *listed) *tokened = *tokened || (e.Identity == identity && !e.Token.empty());
  }
  return Matching(*listed, identity);
}

}  // namespace corvane
