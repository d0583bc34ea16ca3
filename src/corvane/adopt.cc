#include "corvane/adopt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "crvapi/acl.h"
#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "plugin/log.h"

namespace corvane {

namespace {

std::string IDList(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// The create's error when nothing can be adopted, with the reason added and
// its typed error kept.
crvapi::Error NotAdopted(const crvapi::Error& err, const std::string& why) {
  return err.Wrap(fmt::format("{}; {}", err.message(), why));
}

// The ID of the one match, or the error that stands.
crvapi::Result<int64_t> AdoptOne(std::string_view kind, std::string_view what, const crvapi::Error& err,
                                 const std::vector<int64_t>& matches) {
  if (matches.empty()) return err;
  if (matches.size() > 1) {
    return NotAdopted(err, fmt::format("several entities may be the {} it made ({}, IDs {}): none was adopted", kind,
                                       what, IDList(matches)));
  }
  if (err.IsAnswerLost()) {
    plugin::Logf("[WARN] The answer of the create of %s %s was lost; adopting %s %lld, which the call made",
                 std::string(kind).c_str(), std::string(what).c_str(), std::string(kind).c_str(),
                 static_cast<long long>(matches[0]));
  } else {
    plugin::Logf("[WARN] Corvane refused the create of %s %s as a duplicate; adopting the existing %s %lld",
                 std::string(kind).c_str(), std::string(what).c_str(), std::string(kind).c_str(),
                 static_cast<long long>(matches[0]));
  }
  return matches[0];
}

std::optional<uint64_t> Hex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

template <class Records, class Keep>
std::vector<AdoptCandidate> Candidates(const Records& records, Keep keep) {
  std::vector<AdoptCandidate> out;
  out.reserve(records.size());
  for (const auto& r : records)
    if (keep(r)) out.push_back({r.ID, r.Name});
  return out;
}

template <class Pool, class Field>
CandidateList Listing(Pool pool, Field field) {
  return [pool = std::move(pool), field]() -> crvapi::Result<std::vector<AdoptCandidate>> {
    auto p = pool.Info();
    if (!p.ok()) return p.error();
    return Candidates((*p).*field, [](const auto&) { return true; });
  };
}

}  // namespace

bool isDuplicateRefusal(const crvapi::Error& err) {
  const crvapi::errors::ResponseError* re = err.AsResponseError();
  if (re == nullptr) return false;
  return re->Msg.find("is already taken") != std::string::npos || re->Msg.find("exists already") != std::string::npos;
}

crvapi::Result<int64_t> createAdopting(std::string_view kind, std::string_view name, const CandidateList& list,
                                       const CreateCall& create) {
  crvapi::Result<Created> made = createOrAdopt(kind, name, list, create);
  if (!made.ok()) return made.error();
  return made->ID;
}

crvapi::Result<Created> createOrAdopt(std::string_view kind, std::string_view name, const CandidateList& list,
                                      const CreateCall& create) {
  crvapi::Result<std::vector<AdoptCandidate>> before = list();
  crvapi::Result<int64_t> id = create();
  if (id.ok()) return Created{*id, false};
  const crvapi::Error& err = id.error();
  const bool lost = err.IsAnswerLost();
  if (!lost && !isDuplicateRefusal(err)) return err;
  if (lost && !before.ok()) return err;  // no telling a new entity from an older namesake
  crvapi::Result<std::vector<AdoptCandidate>> after = list();
  if (!after.ok()) return NotAdopted(err, "looking for the entity it may have made failed: " + after.error().message());
  std::set<int64_t> old;
  if (lost)
    for (const AdoptCandidate& e : *before) old.insert(e.ID);
  std::vector<int64_t> matches;
  for (const AdoptCandidate& e : *after)
    if (e.Name == name && !old.count(e.ID)) matches.push_back(e.ID);
  std::sort(matches.begin(), matches.end());
  crvapi::Result<int64_t> adopted = AdoptOne(kind, fmt::format("\"{}\"", name), err, matches);
  if (!adopted.ok()) return adopted.error();
  return Created{*adopted, true};
}

crvapi::Result<int64_t> createRuleAdopting(const crvapi::Controller& c, std::string_view user,
                                           std::string_view resource, std::string_view rights) {
  crvapi::ACLsController acls = c.ACLs();
  crvapi::Result<int64_t> id = acls.CreateRule(user, resource, rights);
  if (id.ok()) return id;
  const crvapi::Error& err = id.error();
  if (!err.IsAnswerLost() && !isDuplicateRefusal(err)) return id;
  auto pool = acls.Info();
  if (!pool.ok()) return NotAdopted(err, "looking for the rule it may have made failed: " + pool.error().message());
  const auto want = std::make_tuple(Hex(user), Hex(resource), Hex(rights));
  std::vector<int64_t> matches;
  for (const auto& rule : pool->ACLs)
    if (std::make_tuple(Hex(rule.User), Hex(rule.Resource), Hex(rule.Rights)) == want) matches.push_back(rule.ID);
  std::sort(matches.begin(), matches.end());
  return AdoptOne("ACL rule", fmt::format("{} {} {}", user, resource, rights), err, matches);
}

CandidateList imageCandidates(const crvapi::Controller& c) {
  return Listing(c.Images(), &crvapi::schemas::image::Pool::Images);
}
CandidateList templateCandidates(const crvapi::Controller& c) {
  return Listing(c.Templates(), &crvapi::schemas::template_::Pool::Templates);
}
CandidateList virtualMachineCandidates(const crvapi::Controller& c) {
  return Listing(c.VMs(), &crvapi::schemas::vm::Pool::VMs);
}
CandidateList virtualNetworkCandidates(const crvapi::Controller& c) {
  return Listing(c.VirtualNetworks(), &crvapi::schemas::virtualnetwork::Pool::VirtualNetworks);
}
CandidateList securityGroupCandidates(const crvapi::Controller& c) {
  return Listing(c.SecurityGroups(), &crvapi::schemas::securitygroup::Pool::SecurityGroups);
}
CandidateList vmGroupCandidates(const crvapi::Controller& c) {
  return Listing(c.VMGroups(), &crvapi::schemas::vmgroup::Pool::VMGroups);
}
CandidateList groupCandidates(const crvapi::Controller& c) {
  return Listing(c.Groups(), &crvapi::schemas::group::Pool::Groups);
}
CandidateList vdcCandidates(const crvapi::Controller& c) {
  return Listing(c.VDCs(), &crvapi::schemas::vdc::Pool::VDCs);
}

CandidateList reservationCandidates(const crvapi::Controller& c, int64_t parent) {
  return [pools = c.VirtualNetworks(), parent]() -> crvapi::Result<std::vector<AdoptCandidate>> {
    auto p = pools.Info();
    if (!p.ok()) return p.error();
    const std::string want = std::to_string(parent);
    return Candidates(p->VirtualNetworks, [&](const auto& n) { return n.ParentNetworkID == want; });
  };
}

}  // namespace corvane
