#include "corvane/create.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/kinds.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "plugin/log.h"

namespace corvane {

namespace {

constexpr const char* kMarkerKey = "pending_create";

std::string IDList(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// What a refresh needs to find the entity of a create whose answer was lost.
struct Marker {
  const EntityKind* Kind = nullptr;
  std::string Identity;
  std::string Label;
  int64_t After = -1;
};

nlohmann::json PrivateObject(const std::string& data) {
  nlohmann::json j = data.empty() ? nlohmann::json::object() : nlohmann::json::parse(data, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

void SetMarker(plugin::ResourceAccessor& d, const Marker& m) {
  nlohmann::json j = PrivateObject(d.Private());
  j[kMarkerKey] = {{"kind", m.Kind->Key}, {"identity", m.Identity}, {"label", m.Label}, {"after", m.After}};
  d.SetPrivate(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Marker> GetMarker(const plugin::ResourceAccessor& d) {
  nlohmann::json j = PrivateObject(d.Private());
  auto it = j.find(kMarkerKey);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  Marker m;
  m.Kind = kindByKey(it->value("kind", std::string()));
  m.Identity = it->value("identity", std::string());
  m.Label = it->value("label", std::string());
  m.After = it->value("after", int64_t{-1});
  if (m.Kind == nullptr) return std::nullopt;
  return m;
}

void ClearMarker(plugin::ResourceAccessor& d) {
  nlohmann::json j = PrivateObject(d.Private());
  j.erase(kMarkerKey);
  d.SetPrivate(j.empty() ? std::string() : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

plugin::Error DuplicateRefused(const crvapi::Controller& c, const CreateRequest& req, const crvapi::Error& err) {
  const EntityKind& k = *req.Kind;
  crvapi::Result<std::vector<int64_t>> existing = findExisting(c, k, req.Identity);
  const std::string id = existing.ok() && existing->size() == 1 ? std::to_string(existing->front()) : "ID";
  std::string which = existing.ok() && !existing->empty() ? fmt::format(" (ID {})", IDList(*existing)) : "";
  if (!existing.ok()) which = " (its ID could not be listed: " + existing.error().message() + ")";
  std::string text = fmt::format(
      "{}\n\nThe {} {} exists already{} and this create did not make it: it was left as it is, and is not in the "
      "state. To manage it with this configuration, import it: terraform import {}.<name> {}.",
      err.message(), k.What, req.Label, which, k.Type, id);
  if (k.Rule) {
    text += " A rule cannot exist twice: where this create replaces the rule under create_before_destroy, let the "
            "old one be destroyed first instead (create_before_destroy = false).";
  } else {
    text += fmt::format(" Where this create replaces the {} under create_before_destroy, give the new one a name that "
                        "the old one does not hold.",
                        k.What);
  }
  return plugin::Error{std::move(text)};
}

// Looks for the entity of a pending create. True when the resource now holds
// it (or held a real ID all along), false when there is none.
plugin::Result<bool> ResolvePending(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  if (d.Id() != kPendingID) return true;
  std::optional<Marker> m = GetMarker(d);
  if (!m) {
    plugin::LogLine("[WARN] A resource left by a create whose answer was lost holds nothing to look for; dropping it");
    d.SetId("");
    return false;
  }
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  CreateBounds& bounds = CreateBounds::Process();
  crvapi::Result<std::vector<int64_t>> made = findMade(bounds, *c, *m->Kind, m->Identity, m->After);
  if (!made.ok()) {
    return plugin::Error{fmt::format(
        "looking for the {} {} that a create whose answer was lost may have made failed: {}", m->Kind->What, m->Label,
        made.error().message())};
  }
  if (made->size() > 1) {
    return plugin::Error{fmt::format(
        "several {}s may be the {} {} that a create whose answer was lost made (IDs {}): remove this resource from "
        "the state (terraform state rm), import the one that belongs to it (terraform import {}.<name> ID) and "
        "delete the others",
        m->Kind->What, m->Kind->What, m->Label, IDList(*made), m->Kind->Type)};
  }
  ClearMarker(d);
  if (made->empty()) {
    plugin::Logf("[WARN] The create of %s %s whose answer was lost made nothing; the next apply creates it",
                 std::string(m->Kind->What).c_str(), m->Label.c_str());
    d.SetId("");
    return false;
  }
  bounds.Claim(*c, *m->Kind, made->front());
  plugin::Logf("[WARN] The create of %s %s whose answer was lost made %s %lld; adopting it",
               std::string(m->Kind->What).c_str(), m->Label.c_str(), std::string(m->Kind->What).c_str(),
               static_cast<long long>(made->front()));
  d.SetId(std::to_string(made->front()));
  return true;
}

}  // namespace

CreateRequest namedCreate(const EntityKind& kind, const std::string& name,
                          std::function<crvapi::Result<int64_t>()> call) {
  return CreateRequest{&kind, name, fmt::format("\"{}\"", name), std::move(call)};
}

plugin::Result<int64_t> createEntity(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                     const CreateRequest& req, CreateBounds& bounds) {
  const EntityKind& k = *req.Kind;
  crvapi::Result<int64_t> bound = bounds.Before(c, k);
  if (!bound.ok()) {
    return plugin::Error{fmt::format("the {} {} was not created: listing the {}s before its create failed: {}", k.What,
                                     req.Label, k.What, bound.error().message())};
  }
  crvapi::Result<int64_t> id = req.Call();
  if (id.ok()) {
    bounds.Claim(c, k, *id);
    d.SetId(std::to_string(*id));
    return *id;
  }
  const crvapi::Error& err = id.error();
  switch (classifyError(err)) {
    case ErrorClass::kDuplicate: return DuplicateRefused(c, req, err);
    case ErrorClass::kAnswerLost: break;
    case ErrorClass::kGone:
    case ErrorClass::kOther: return toPluginError(err);
  }

  crvapi::Result<std::vector<int64_t>> made = findMade(bounds, c, k, req.Identity, *bound);
  if (made.ok() && made->size() == 1 && bounds.Claim(c, k, made->front())) {
    plugin::Logf("[WARN] The answer of the create of %s %s was lost; adopting %s %lld, which the call made",
                 std::string(k.What).c_str(), req.Label.c_str(), std::string(k.What).c_str(),
                 static_cast<long long>(made->front()));
    d.SetId(std::to_string(made->front()));
    return made->front();
  }
  if (made.ok() && made->size() > 1) {
    return plugin::Error{fmt::format(
        "{}\n\nSeveral {}s may be the {} {} that the call made (IDs {}): none was taken into the state. Import the "
        "one that belongs to this resource (terraform import {}.<name> ID) and delete the others.",
        err.message(), k.What, k.What, req.Label, IDList(*made), k.Type)};
  }
  // Not found yet: the host records the resource, tainted, for the next
  // refresh to resolve.
  const std::string why = made.ok() ? "" : " (looking for it failed: " + made.error().message() + ")";
  SetMarker(d, Marker{&k, req.Identity, req.Label, *bound});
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
      ASSIGN_OR_RETURN(bool there, ResolvePending(d, meta));
      if (!there) return {};
      return read(d, meta);
    };
  }
  if (r.Exists) {
    r.Exists = [exists = r.Exists](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Result<bool> {
      ASSIGN_OR_RETURN(bool there, ResolvePending(d, meta));
      if (!there) return false;
      return exists(d, meta);
    };
  }
  if (r.Update) {
    r.Update = [update = r.Update](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Status {
      ASSIGN_OR_RETURN(bool there, ResolvePending(d, meta));
      if (!there) return plugin::Error{"the create of this resource made nothing: apply again to create it"};
      return update(d, meta);
    };
  }
  if (r.Delete) {
    r.Delete = [del = r.Delete](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Status {
      ASSIGN_OR_RETURN(bool there, ResolvePending(d, meta));
      if (!there) return {};
      return del(d, meta);
    };
  }
  return r;
}

}  // namespace corvane
