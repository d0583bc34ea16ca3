#include "corvane/kinds.h"
#include "corvane/adopt.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

<<<<<<< HEAD
// The pool filter of the provider user's own entities, from ID `after` + 1 on
// (start and end -1: no bound).
std::vector<int> OwnFrom(int64_t after) {
  return {-3, after < 0 ? -1 : static_cast<int>(std::min<int64_t>(after + 1, INT32_MAX)), -1};
}

template <class Records, class Identity>
std::vector<Candidate> Candidates(const Records& records, int64_t after, Identity identity) {
  std::vector<Candidate> out;
  for (const auto& r : records)
    if (r.ID > after) out.push_back({r.ID, identity(r)});
  return out;
}

const auto kByName = [](const auto& r) { return r.Name; };

// A listing of the user's own entities that the cloud cuts to the IDs above `after`.
template <auto Pools, auto Field>
crvapi::Result<std::vector<Candidate>> OwnListing(const crvapi::Controller& c, int64_t after) {
  auto pool = (c.*Pools)().Info(OwnFrom(after));
  if (!pool.ok()) return pool.error();
  return Candidates((*pool).*Field, after, kByName);
}

crvapi::Result<std::vector<Candidate>> VMListing(const crvapi::Controller& c, int64_t after) {
  std::vector<int> filter = OwnFrom(after);
  filter.push_back(-1);  // every state but DONE
  auto pool = c.VMs().Info(filter);
  if (!pool.ok()) return pool.error();
  return Candidates(pool->VMs, after, kByName);
}

crvapi::Result<std::vector<Candidate>> ReservationListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.VirtualNetworks().Info(OwnFrom(after));
  if (!pool.ok()) return pool.error();
  return Candidates(pool->VirtualNetworks, after, [](const auto& n) {
    if (n.ParentNetworkID.empty()) return std::string();
    return n.ParentNetworkID + "/" + n.Name;
  });
}

// Groups and data centers: names are global, and the pool call takes no range.
crvapi::Result<std::vector<Candidate>> GroupListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.Groups().Info();
  if (!pool.ok()) return pool.error();
  return Candidates(pool->Groups, after, kByName);
}

crvapi::Result<std::vector<Candidate>> VDCListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.VDCs().Info();
  if (!pool.ok()) return pool.error();
  return Candidates(pool->VDCs, after, kByName);
}

crvapi::Result<std::vector<Candidate>> ACLListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.ACLs().Info();
  if (!pool.ok()) return pool.error();
  return Candidates(pool->ACLs, after,
                    [](const auto& r) { return ruleIdentity(r.User, r.Resource, r.Rights, r.Zone); });
}

std::optional<uint64_t> Hex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

=======
>>>>>>> main
std::vector<int64_t> Matching(const std::vector<Candidate>& candidates, std::string_view identity) {
  std::vector<int64_t> out;
  for (const Candidate& e : candidates)
    if (e.Identity == identity) out.push_back(e.ID);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

<<<<<<< HEAD
const CreateKind kImageKind{"image", "image", "corvane_image", false,
                            OwnListing<&crvapi::Controller::Images, &crvapi::schemas::image::Pool::Images>};
const CreateKind kTemplateKind{"template", "template", "corvane_template", false,
                               OwnListing<&crvapi::Controller::Templates, &crvapi::schemas::template_::Pool::Templates>};
const CreateKind kVirtualMachineKind{"virtual_machine", "virtual machine", "corvane_virtual_machine", false, VMListing};
const CreateKind kVirtualNetworkKind{
    "virtual_network", "virtual network", "corvane_virtual_network", false,
    OwnListing<&crvapi::Controller::VirtualNetworks, &crvapi::schemas::virtualnetwork::Pool::VirtualNetworks>};
const CreateKind kReservationKind{"reservation", "reservation", "corvane_virtual_network", false, ReservationListing};
const CreateKind kSecurityGroupKind{
    "security_group", "security group", "corvane_security_group", false,
    OwnListing<&crvapi::Controller::SecurityGroups, &crvapi::schemas::securitygroup::Pool::SecurityGroups>};
const CreateKind kVMGroupKind{"virtual_machine_group", "virtual machine group", "corvane_virtual_machine_group", false,
                              OwnListing<&crvapi::Controller::VMGroups, &crvapi::schemas::vmgroup::Pool::VMGroups>};
const CreateKind kGroupKind{"group", "group", "corvane_group", false, GroupListing};
const CreateKind kVDCKind{"virtual_data_center", "virtual data center", "corvane_virtual_data_center", false,
                          VDCListing};
const CreateKind kACLKind{"acl", "ACL rule", "corvane_acl", true, ACLListing};

const CreateKind* createKindByKey(std::string_view key) {
  for (const CreateKind* k : {&kImageKind, &kTemplateKind, &kVirtualMachineKind, &kVirtualNetworkKind,
                              &kReservationKind, &kSecurityGroupKind, &kVMGroupKind, &kGroupKind, &kVDCKind, &kACLKind})
    if (k->Key == key) return k;
  return nullptr;
}

std::string reservationIdentity(int64_t parent, std::string_view name) {
  return fmt::format("{}/{}", parent, name);
}

std::string ruleIdentity(std::string_view user, std::string_view resource, std::string_view rights,
                         std::string_view zone) {
  constexpr uint64_t kZoneZero = 0x100000000ULL;  // "#0"
  auto u = Hex(user), r = Hex(resource), g = Hex(rights);
  auto z = zone.empty() ? std::optional<uint64_t>(kZoneZero) : Hex(zone);
  if (!u || !r || !g || !z) return {};
  if (*z == kZoneZero) return fmt::format("{:x} {:x} {:x}", *u, *r, *g);
  return fmt::format("{:x} {:x} {:x} {:x}", *u, *r, *g, *z);
}

bool isDuplicateRefusal(const crvapi::Error& err) {
  const crvapi::errors::ResponseError* re = err.AsResponseError();
  if (re == nullptr) return false;
  return re->Msg.find("is already taken") != std::string::npos || re->Msg.find("exists already") != std::string::npos;
}

=======
>>>>>>> main
CreateBounds::CreateBounds(std::chrono::steady_clock::duration fresh, Clock now)
    : fresh_(fresh), now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

CreateBounds& CreateBounds::Process() {
  static CreateBounds* bounds = new CreateBounds();  // never destroyed: creates may run at exit
  return *bounds;
}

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
  for (const Candidate& x : *listed) e->highest = std::max(e->highest, x.ID);
  e->known = true;
  e->at = started;
  return e->highest;
}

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

crvapi::Result<std::vector<int64_t>> findMade(CreateBounds& bounds, const crvapi::Controller& c,
                                              const EntityKind& kind, std::string_view identity, int64_t bound) {
  crvapi::Result<std::vector<Candidate>> listed = kind.List(c, bound);
  if (!listed.ok()) return listed.error();
  std::vector<int64_t> out;
  for (int64_t id : Matching(*listed, identity))
    if (id > bound && !bounds.Claimed(c, kind, id)) out.push_back(id);
  return out;
}

crvapi::Result<std::vector<int64_t>> findExisting(const crvapi::Controller& c, const EntityKind& kind,
                                                  std::string_view identity) {
  crvapi::Result<std::vector<Candidate>> listed = kind.List(c, -1);
  if (!listed.ok()) return listed.error();
  return Matching(*listed, identity);
}

}  // namespace corvane
