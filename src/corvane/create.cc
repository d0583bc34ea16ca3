#include "corvane/create.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/private_data.h"
#include "plugin/log.h"

namespace corvane {

namespace {

// The marker sits under one key of the private data, so whatever else is stored there survives
// setting and clearing it.
constexpr const char* kMarkerKey = "pending_create";

// What a refresh needs to find the entity of a create whose answer was lost.
struct Marker {
  const EntityKind* Kind = nullptr;
  std::string Identity;
  std::string Label;
  int64_t After = -1;
  std::string Token;  // empty where the call carried no text
};

void SetMarker(plugin::ResourceAccessor& d, const Marker& m) {
  nlohmann::json j = privateObject(d.Private());
  j[kMarkerKey] = {{"kind", m.Kind->Key}, {"identity", m.Identity}, {"label", m.Label}, {"after", m.After}};
  if (!m.Token.empty()) j[kMarkerKey]["token"] = m.Token;
  d.SetPrivate(privateText(j));
}

std::optional<Marker> GetMarker(const plugin::ResourceAccessor& d) {
  nlohmann::json j = privateObject(d.Private());
  auto it = j.find(kMarkerKey);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  Marker m;
  m.Kind = kindByKey(it->value("kind", std::string()));
  m.Identity = it->value("identity", std::string());
  m.Label = it->value("label", std::string());
  m.After = it->value("after", int64_t{-1});
  m.Token = it->value("token", std::string());
  if (m.Kind == nullptr) return std::nullopt;
  return m;
}

void ClearMarker(plugin::ResourceAccessor& d) {
  nlohmann::json j = privateObject(d.Private());
  j.erase(kMarkerKey);
  d.SetPrivate(privateText(j));
}

// The refusal of a create because the entity exists already: the cloud's
// message, the entity's ID, and the remedy. What a create of this process
// received is this configuration's; anything else may be held by a resource
// of this configuration (the one a create_before_destroy replacement
// replaces: the host tells its create nothing of it) or by no one here.
plugin::Error DuplicateRefused(CreateBounds& bounds, const crvapi::Controller& c, const CreateRequest& req,
                               const crvapi::Error& err) {
  const EntityKind& k = *req.Kind;
  bool tokened = false;
  crvapi::Result<std::vector<int64_t>> existing = findExisting(c, k, req.Identity, &tokened);
  const bool one = existing.ok() && existing->size() == 1;
  const std::string id = one ? std::to_string(existing->front()) : "ID";
  const char* name = k.Rule ? "rule" : "name";
  if (one && bounds.ClaimedAfterCalls(c, k, existing->front(), std::chrono::seconds(10))) {
    return plugin::Error{fmt::format(
        "{}\n\nAnother resource of this configuration, made in this apply, has this {}: the {} {} (ID {}). It was left "
        "as it is and stays with that resource. {}: importing it into this one too would put one {} into two "
        "resources, and the plan would then change it forever.",
        err.message(), name, k.What, req.Label, id,
        k.Rule ? "Keep the rule in one resource only" : "Give this resource another name", k.What)};
  }
  std::string which = existing.ok() && !existing->empty() ? fmt::format(" (ID {})", joinIDs(*existing, ", ")) : "";
  if (!existing.ok()) which = " (its ID could not be listed: " + existing.error().message() + ")";
  if (tokened) {
    // A create of this provider made it: some state holds it, this
    // configuration's or another one's, and an import would put it in two.
    return plugin::Error{fmt::format(
        "{}\n\nThe {} {} exists already{} and this create did not make it: it was left as it is. It carries the "
        "token of a create of this provider, so a Terraform state holds it: the state of this configuration (the {} "
        "this create replaces under create_before_destroy, or another resource of it) or of another configuration "
        "on this account. {} Import it only when you know that no state holds it: terraform import {}.<name> {}.",
        err.message(), k.What, req.Label, which, k.What,
        k.Rule ? "Keep the rule in one resource only (under create_before_destroy, a rule cannot exist twice: let the "
                 "old one be destroyed first, create_before_destroy = false)."
               : "Give this resource a name of its own (under create_before_destroy, one that the old one does not "
                 "hold).",
        k.Type, id)};
  }
  return plugin::Error{fmt::format(
      "{}\n\nThe {} {} exists already{} and this create did not make it: it was left as it is. Where another resource "
      "of this configuration holds it, {}. Where none does, import it to manage it with this configuration: "
      "terraform import {}.<name> {}.",
      err.message(), k.What, req.Label, which,
      k.Rule ? "keep the rule in one resource only (under create_before_destroy, a rule cannot exist twice: let the "
               "old one be destroyed first, create_before_destroy = false)"
             : "give this resource another name (under create_before_destroy, one that the old one does not hold)",
      k.Type, id)};
}

// Why none of the namesakes above the bound was taken, for a call that
// carries no text: nothing tells the one it made from another writer's.
std::string Unproved(const EntityKind& k, const std::string& label, const std::vector<int64_t>& ids) {
  const std::string id = ids.size() == 1 ? std::to_string(ids.front()) : "ID";
  return fmt::format(
      "The {} {} with ID {} appeared after the call was sent, and nothing proves that the call made it: this call "
      "carries no text and so no create token, and another writer of this account may have made it. It was not "
      "taken into the state, and is neither changed nor deleted. Where the {} with ID {} is this resource's, take it "
      "over: terraform state rm {}.<name>, then terraform import {}.<name> {}. Otherwise leave it: the next refresh "
      "drops this resource, and the create that follows is refused while the {} exists.",
      k.What, label, joinIDs(ids, ", "), k.What, id, k.Type, k.Type, id, k.What);
}

// What the lookup of a pending create found.
enum class Resolved {
  kHeld,       // the resource holds a real ID (it did all along, or the entity was found)
  kNothing,    // nothing the call made is known: the resource was dropped
  kAmbiguous,  // several entities carry its token: the placeholder stays, and only its own change fails
};

// Looks for the entity of a pending create. `why` receives what makes it
// ambiguous.
plugin::Result<Resolved> ResolvePending(plugin::ResourceAccessor& d, const plugin::Meta& meta,
                                        std::string* why = nullptr) {
  if (d.Id() != kPendingID) return Resolved::kHeld;
  std::optional<Marker> m = GetMarker(d);
  if (!m) {
    plugin::LogLine("[WARN] A resource left by a create whose answer was lost holds nothing to look for; dropping it");
    d.SetId("");
    return Resolved::kNothing;
  }
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  CreateBounds& bounds = CreateBounds::Process();
  crvapi::Result<std::vector<int64_t>> made = findMade(bounds, *c, *m->Kind, m->Identity, m->After, m->Token);
  if (!made.ok()) {
    return plugin::Error{fmt::format(
        "looking for the {} {} that a create whose answer was lost may have made failed: {}", m->Kind->What, m->Label,
        made.error().message())};
  }
  const std::string what(m->Kind->What);
  if (m->Token.empty() && !made->empty()) {
    // The placeholder goes, the namesake stays: a create of it again is
    // refused while the namesake exists, so nothing is made twice.
    plugin::Logf("[WARN] The create of %s %s whose answer was lost may have made %s %s; nothing proves it, so "
                 "nothing is taken and the resource is dropped",
                 what.c_str(), m->Label.c_str(), what.c_str(), joinIDs(*made, ", ").c_str());
    ClearMarker(d);
    d.SetId("");
    return Resolved::kNothing;
  }
  if (made->size() > 1) {
    // A refresh error would stop the plan of every resource: the refresh
    // keeps the placeholder, and only this resource's own change fails.
    const std::string text = fmt::format(
        "several {}s carry the token of the create of the {} {} whose answer was lost (IDs {}): remove this resource "
        "from the state (terraform state rm), import the one that belongs to it (terraform import {}.<name> ID) and "
        "delete the others",
        what, what, m->Label, joinIDs(*made, ", "), m->Kind->Type);
    plugin::Logf("[WARN] %s", text.c_str());
    if (why != nullptr) *why = text;
    return Resolved::kAmbiguous;
  }
  ClearMarker(d);
  if (made->empty()) {
    plugin::Logf("[WARN] The create of %s %s whose answer was lost made nothing; the next apply creates it",
                 what.c_str(), m->Label.c_str());
    d.SetId("");
    return Resolved::kNothing;
  }
  bounds.Claim(*c, *m->Kind, made->front());
  plugin::Logf("[WARN] The create of %s %s whose answer was lost made %s %lld; adopting it", what.c_str(),
               m->Label.c_str(), what.c_str(), static_cast<long long>(made->front()));
  d.SetId(std::to_string(made->front()));
  return Resolved::kHeld;
}

}  // namespace

CreateRequest namedCreate(const EntityKind& kind, const std::string& name,
                          std::function<crvapi::Result<int64_t>()> call) {
  return CreateRequest{&kind, name, fmt::format("\"{}\"", name), std::move(call), ""};
}

CreateRequest textCreate(const EntityKind& kind, const std::string& name, const std::string& text,
                         std::function<crvapi::Result<int64_t>(const std::string& text)> call) {
  std::string token = newCreateToken();
  CreateRequest r = namedCreate(kind, name, [call = std::move(call), sent = withCreateToken(text, token)] {
    return call(sent);
  });
  r.Token = std::move(token);
  return r;
}

plugin::Result<int64_t> createEntity(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                     const CreateRequest& req, CreateBounds& bounds) {
  const EntityKind& k = *req.Kind;
  crvapi::Result<int64_t> bound = bounds.Before(c, k);
  if (!bound.ok()) {
    return plugin::Error{fmt::format("the {} {} was not created: listing the {}s before its create failed: {}", k.What,
                                     req.Label, k.What, bound.error().message())};
  }
  if (!req.Token.empty()) {
    // The token finds the entity again should the host die before it learns the ID.
    plugin::Logf("[INFO] Creating %s %s with create token %s", std::string(k.What).c_str(), req.Label.c_str(),
                 req.Token.c_str());
  }
  bounds.CallStarted(c, k);
  crvapi::Result<int64_t> id = req.Call();
  if (id.ok()) bounds.Claim(c, k, *id);
  bounds.CallEnded(c, k);
  if (id.ok()) {
    d.SetId(std::to_string(*id));
    return *id;
  }
  const crvapi::Error& err = id.error();
  switch (classifyError(err)) {
    case ErrorClass::kDuplicate: return DuplicateRefused(bounds, c, req, err);
    case ErrorClass::kAnswerLost: break;
    case ErrorClass::kGone:
    case ErrorClass::kOther: return toPluginError(err);
  }

  crvapi::Result<std::vector<int64_t>> made = findMade(bounds, c, k, req.Identity, *bound, req.Token);
  if (made.ok() && req.Token.empty() && !made->empty()) {
    // No token: the namesakes above the bound may be another writer's.
    SetMarker(d, Marker{&k, req.Identity, req.Label, *bound, req.Token});
    d.SetId(kPendingID);
    plugin::Logf("[WARN] The answer of the create of %s %s was lost; %s %s may be what it made, but nothing proves it: "
                 "none is taken",
                 std::string(k.What).c_str(), req.Label.c_str(), std::string(k.What).c_str(), joinIDs(*made, ", ").c_str());
    return plugin::Error{fmt::format("{}\n\n{}", err.message(), Unproved(k, req.Label, *made))};
  }
  if (made.ok() && made->size() == 1 && bounds.Claim(c, k, made->front())) {
    plugin::Logf("[WARN] The answer of the create of %s %s was lost; adopting %s %lld, which carries its token",
                 std::string(k.What).c_str(), req.Label.c_str(), std::string(k.What).c_str(),
                 static_cast<long long>(made->front()));
    d.SetId(std::to_string(made->front()));
    return made->front();
  }
  if (made.ok() && made->size() > 1) {
    return plugin::Error{fmt::format(
        "{}\n\nSeveral {}s carry the token of this create (IDs {}): none was taken into the state. Import the "
        "one that belongs to this resource (terraform import {}.<name> ID) and delete the others.",
        err.message(), k.What, joinIDs(*made, ", "), k.Type)};
  }
  // Not found yet: the host records the resource, tainted, for the next
  // refresh to resolve.
  const std::string why = made.ok() ? "" : " (looking for it failed: " + made.error().message() + ")";
  SetMarker(d, Marker{&k, req.Identity, req.Label, *bound, req.Token});
  d.SetId(kPendingID);
  plugin::Logf("[WARN] The answer of the create of %s %s was lost and nothing it made was found yet; the state keeps "
               "the resource for the next refresh to look again",
               std::string(k.What).c_str(), req.Label.c_str());
  return plugin::Error{fmt::format(
      "{}\n\nThe call may have made the {} {} although no answer said so, and it was not found yet{}. The resource is "
      "kept in the state as tainted: the next plan or apply looks for it again and takes it into the state when the "
      "call made it (the apply then replaces it, as it does every tainted resource), or else creates it.",
      err.message(), k.What, req.Label, why)};
}

plugin::Status readCreated(plugin::ResourceAccessor& d, const plugin::Meta& meta,
                           const std::function<plugin::Status(plugin::ResourceAccessor&, const plugin::Meta&)>& read,
                           const EntityKind& kind) {
  const std::string created = d.Id();
  plugin::Status st = read(d, meta);
  if (d.Id().empty()) {
    d.SetId(created);
    if (st.ok()) return plugin::Error{fmt::format("{} {} was not found right after its creation", kind.What, created)};
  }
  return st;
}

plugin::Resource resolvingLostCreates(plugin::Resource r) {
  if (r.Read) {
    r.Read = [read = r.Read](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Status {
      ASSIGN_OR_RETURN(Resolved found, ResolvePending(d, meta));
      if (found != Resolved::kHeld) return {};  // dropped, or the placeholder kept as it is
      return read(d, meta);
    };
  }
  if (r.Exists) {
    r.Exists = [exists = r.Exists](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Result<bool> {
      ASSIGN_OR_RETURN(Resolved found, ResolvePending(d, meta));
      if (found != Resolved::kHeld) return found == Resolved::kAmbiguous;
      return exists(d, meta);
    };
  }
  if (r.Update) {
    r.Update = [update = r.Update](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Status {
      std::string why;
      ASSIGN_OR_RETURN(Resolved found, ResolvePending(d, meta, &why));
      if (found == Resolved::kNothing) {
        return plugin::Error{"the create of this resource made nothing that can be proved: apply again to create it"};
      }
      if (found == Resolved::kAmbiguous) return plugin::Error{why};
      return update(d, meta);
    };
  }
  if (r.Delete) {
    r.Delete = [del = r.Delete](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Status {
      std::string why;
      ASSIGN_OR_RETURN(Resolved found, ResolvePending(d, meta, &why));
      if (found == Resolved::kNothing) return {};  // only the placeholder goes
      if (found == Resolved::kAmbiguous) return plugin::Error{why};
      return del(d, meta);
    };
  }
  return r;
}

}  // namespace corvane
