/*
 * Turns the lookup arguments of a data source into the ID of an entity, by filtering a list of
 * candidates in memory. On a read, the configuration becomes a LookupQuery, the kind lists its
 * pool as candidates, lookupOne reduces them to one ID or an error, and the kind's own read then
 * runs with that ID. The plural form, lookupAll, shares the same matching but returns every hit.
 * Tag keys are upper-cased both when a candidate is built and when it is matched, and the two must
 * stay in step. The rest builds the schemas that expose these arguments and the computed results.
 */
#include "corvane/lookup.h"

#include <algorithm>
#include <memory>
#include <regex>
#include <utility>

#include <fmt/format.h>

#include "corvane/tags.h"
#include "corvane/kinds.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/values.h"
#include "corvane/shared_schemas.h"

namespace corvane {
namespace {

using plugin::Schema;
using plugin::ValueType;

// For error text: {3, 12} gives "3, 12", and an empty list gives the empty text.
std::string JoinIDs(const std::vector<int64_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out;
}

// The compiled pattern of a query, or the error that names it.
plugin::Result<std::optional<std::regex>> CompilePattern(const LookupQuery& q) {
  // No pattern is a success holding an empty optional, so callers can tell it from a pattern that
  // failed to compile.
  if (!q.name_regex) return std::optional<std::regex>();
  try {
    return std::optional<std::regex>(std::regex(*q.name_regex, std::regex::ECMAScript));
  } catch (const std::regex_error& e) {
    return plugin::Error{fmt::format("name_regex {} is not a valid regular expression: {}", Quote(*q.name_regex),
                                     e.what()),
                         {plugin::PathStep::Attr("name_regex")}};
  }
}

// Criteria are joined by "and", and one that is not set passes, so an empty query matches every
// candidate. lookupOne refuses such a query beforehand; lookupAll relies on it to return the whole
// pool.
bool Matches(const LookupQuery& q, const std::optional<std::regex>& pattern, const LookupCandidate& c) {
  if (q.id && c.id != *q.id) return false;
  if (q.name && c.name != *q.name) return false;
  // A search, not a full match: the pattern "web" accepts "my-web-1" unless it is anchored.
  if (pattern && !std::regex_search(c.name, *pattern)) return false;
  for (const auto& [key, value] : q.tags) {
    // The key is compared in upper case, the value exactly: env = "prod" needs a candidate tag ENV
    // with the value "prod", and "Prod" fails.
    auto it = c.tags.find(crvapi::dynamic::ToUpper(key));
    if (it == c.tags.end() || it->second != value) return false;
  }
  return true;
}

// The matches, sorted by ID.
plugin::Result<std::vector<const LookupCandidate*>> Matching(const LookupQuery& q,
                                                             const std::vector<LookupCandidate>& candidates) {
  ASSIGN_OR_RETURN(std::optional<std::regex> pattern, CompilePattern(q));
  // The results point into the caller's vector, which must outlive them and not be resized
  // meanwhile.
  std::vector<const LookupCandidate*> out;
  for (const LookupCandidate& c : candidates) {
    if (Matches(q, pattern, c)) out.push_back(&c);
  }
  // The order is relied on: Newest breaks ties by it, and it keeps error messages and plural
  // results the same whatever order the pool came in.
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  return out;
}

// Expects the matches in ascending ID order and returns null only for an empty list, so callers
// check for that before dereferencing.
const LookupCandidate* Newest(const std::vector<const LookupCandidate*>& matches) {
  const LookupCandidate* best = nullptr;
  for (const LookupCandidate* c : matches) {  // by ID, so a tie goes to the higher ID
    // A missing time counts as 0. With ID 4 at time 100 and IDs 7 and 9 both at 250, 9 wins; if
    // none has a time, the highest ID wins.
    if (best == nullptr || c->registered.value_or(0) >= best->registered.value_or(0)) best = c;
  }
  return best;
}

plugin::ValidateResult ValidateID(const plugin::Value& v, const std::string& key) {
  plugin::ValidateResult r;
  // A value not known yet cannot be judged here, so it passes; lookupQueryOf parses the ID again
  // at read time.
  if (!v.IsKnown() || v.IsNull()) return r;
  // The parse is tested first, so front() is reached only for text that parsed. The sign tests
  // then refuse numbers such as "-1" that parse but are not written as plain digits.
  if (!ParseInt64(v.AsString()).ok() || v.AsString().front() == '-' || v.AsString().front() == '+') {
    r.errors.push_back(fmt::format("{}: {} is not an ID: give the decimal ID of the entity, such as \"0\" or \"12\"",
                                   key, Quote(v.AsString())));
  }
  return r;
}

plugin::ValidateResult ValidatePattern(const plugin::Value& v, const std::string& key) {
  plugin::ValidateResult r;
  if (!v.IsKnown() || v.IsNull()) return r;
  // Going through a query that holds only the pattern makes validation accept exactly the patterns
  // that the lookup itself can compile.
  LookupQuery q;
  q.name_regex = v.AsString();
  auto compiled = CompilePattern(q);
  if (!compiled.ok()) r.errors.push_back(key + ": " + compiled.error().message);
  return r;
}

}  // namespace

// The criteria as they read in error messages: an ID of 7 with a name gives "ID 7 and name ..."
// followed by the quoted name. most_recent is left out because it chooses among matches and does
// not decide what matches.
std::string LookupQuery::Describe() const {
  std::vector<std::string> parts;
  if (id) parts.push_back(fmt::format("ID {}", *id));
  if (name) parts.push_back("name " + Quote(*name));
  if (name_regex) parts.push_back("a name matching " + Quote(*name_regex));
  if (!tags.empty()) {
    std::string t;
    for (const auto& [k, v] : tags) t += (t.empty() ? "" : ", ") + k + " = " + Quote(v);
    parts.push_back("tags {" + t + "}");
  }
  if (parts.empty()) return "no criteria";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " and " : "") + parts[i];
  return out;
}

// Copies only the tags the query asks about, which is all Matches needs. Without a template the
// candidate has no tags and so fails any tag filter.
LookupCandidate lookupCandidate(int64_t id, std::string name, const crvapi::dynamic::Template* tpl,
                                const LookupQuery& q, std::optional<int64_t> registered) {
  LookupCandidate c{id, std::move(name), registered, {}};
  if (tpl == nullptr) return c;
  for (const auto& [key, value] : q.tags) {
    std::string upper = crvapi::dynamic::ToUpper(key);
    std::vector<const crvapi::dynamic::Pair*> pairs = tpl->GetPairs(upper);
    // When a key is repeated the last pair counts: ENV=a followed by ENV=b is seen as "b". A key
    // with no pair stays absent, which Matches treats as a mismatch.
    if (!pairs.empty()) c.tags[upper] = pairs.back()->Value;
  }
  return c;
}

LookupCandidate withAllTags(LookupCandidate c, const EntityKind& kind, const crvapi::dynamic::Template* tpl,
                            const LookupQuery& q) {
  if (kind.NotTags == nullptr || tpl == nullptr) return c;
  // A candidate already ruled out by ID or name cannot be the result, so collecting its tags would
  // be wasted work. The pattern and tag filters are not tested here, so having all_tags filled
  // does not mean that a candidate matches.
  if ((q.id && *q.id != c.id) || (q.name && *q.name != c.name)) return c;
  c.all_tags = tagsOf(*tpl, kind.NotTags());
  return c;
}

plugin::Result<int64_t> lookupOne(const EntityKind& kind, const LookupQuery& q,
                                  const std::vector<LookupCandidate>& candidates) {
  // most_recent alone is not a criterion: without this check it would silently pick the newest
  // entity of the whole pool.
  if (!q.id && !q.name && !q.name_regex && q.tags.empty()) {
    return plugin::Error{fmt::format("give {} to look the {} up", kind.HasTags ? "id, name or tags" : "id or name",
                                     kind.What)};
  }
  ASSIGN_OR_RETURN(std::vector<const LookupCandidate*> matches, Matching(q, candidates));
  if (matches.empty()) return plugin::Error{fmt::format("no {} matches {}", kind.What, q.Describe())};
  if (matches.size() == 1) return matches.front()->id;
  // Consulted only when several match, so most_recent never turns an empty result into a success.
  if (q.most_recent) return Newest(matches)->id;
  std::vector<int64_t> ids;
  for (const LookupCandidate* c : matches) ids.push_back(c->id);
  std::string remedy = kind.HasTags ? "narrow the lookup with id or tags" : "narrow the lookup with id";
  if (kind.HasRegistrationTime) remedy += ", or set most_recent = true to take the newest";
  return plugin::Error{fmt::format("{} {} match {}: IDs {}; {}", matches.size(), kind.Plural, q.Describe(),
                                   JoinIDs(ids), remedy)};
}

// Unlike lookupOne, finding nothing is no error here but an empty list, and a query without
// criteria returns the whole pool in ID order.
plugin::Result<std::vector<int64_t>> lookupAll(const EntityKind& /*kind*/, const LookupQuery& q,
                                               const std::vector<LookupCandidate>& candidates) {
  ASSIGN_OR_RETURN(std::vector<const LookupCandidate*> matches, Matching(q, candidates));
  std::vector<int64_t> ids;
  // The emptiness test guards the dereference, since Newest returns null when there are no
  // matches.
  if (q.most_recent && !matches.empty()) {
    ids.push_back(Newest(matches)->id);
    return ids;
  }
  for (const LookupCandidate* c : matches) ids.push_back(c->id);
  return ids;
}

void addLookupArguments(plugin::SchemaMap& schema, const EntityKind& kind, bool plural) {
  const std::string one(kind.What), many(kind.Plural);
  if (plural) {
    schema.emplace("name", Schema{.Type = ValueType::TypeString, .Optional = true,
                                  .Description = fmt::format("Only the {} with exactly this name", many)});
    schema.emplace("name_regex",
                   Schema{.Type = ValueType::TypeString, .Optional = true,
                          .Description = fmt::format("Only the {} whose name contains a match of this regular "
                                                     "expression (ECMAScript syntax; anchor it with ^ and $)",
                                                     many),
                          .ValidateFunc = ValidatePattern});
  } else {
    // Optional and computed together: the user may give the value, or the lookup fills in that of
    // the entity found. In the plural form the name is purely a filter, hence optional only.
    schema.emplace("id", Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true,
                                .Description = fmt::format("ID of the {0} to look up; without it, the ID of the {0} "
                                                           "found by the other arguments",
                                                           one),
                                .ValidateFunc = ValidateID});
    schema.emplace("name", Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true,
                                  .Description = fmt::format("Name of the {0} to look up; without it, the name of "
                                                             "the {0} found",
                                                             one)});
  }
  if (kind.HasTags) {
    Schema tags = tagsSchema();
    std::string result;
    if (kind.NotTags != nullptr) {
      result = plural ? fmt::format(". A filter only: the tags of each {} found are in the `{}` of its entry", one,
                                    kAllTags)
                      : fmt::format(". A filter only: the tags the {} carries are in `{}`", one, kAllTags);
    }
    tags.Description = fmt::format(
        "Tags the {} must carry: every pair must match (a key names the upper-cased template key){}",
        plural ? many : one, result);
    schema.emplace("tags", std::move(tags));
    // lookupThenRead fills this attribute only where the schema has it, so adding it here is what
    // switches that step on.
    if (kind.NotTags != nullptr && !plural) schema.emplace(kAllTags, allTagsSchema(one));
  }
  if (kind.HasRegistrationTime) {
    schema.emplace("most_recent",
                   Schema{.Type = ValueType::TypeBool, .Optional = true,
                          .Description = plural ? fmt::format("Only the newest of the matching {} (latest {})",
                                                              many, kind.RegistrationTime)
                                                : fmt::format("Where several {} match, take the newest (latest {}) "
                                                              "instead of failing",
                                                              many, kind.RegistrationTime)});
  }
}

plugin::Schema allTagsSchema(std::string_view what) {
  plugin::Schema s = computedAttribute(
      ValueType::TypeMap,
      fmt::format("Every tag the {} carries: each single pair of its template that no attribute holds, under the "
                  "cloud's upper-case key (`all_tags[\"ENV\"]`). The `tags` argument is the lookup's filter.",
                  what));
  s.Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeString});
  return s;
}

// Arguments that are null or unknown leave their criterion unset, so they do not narrow the
// lookup.
plugin::Result<LookupQuery> lookupQueryOf(const plugin::ResourceAccessor& d) {
  LookupQuery q;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (d.IsNull(key)) return std::nullopt;
    plugin::Value v = d.Get(key);
    if (!v.IsKnown() || v.IsNull() || v.type().kind() != plugin::Type::Kind::kString) return std::nullopt;
    return v.AsString();
  };
  // An empty ID counts as not given, whereas an empty name below is kept as a criterion.
  if (std::optional<std::string> id = text("id"); id && !id->empty()) {
    auto parsed = ParseInt64(*id);
    if (!parsed.ok() || *parsed < 0) {
      return plugin::Error{fmt::format("id: {} is not an ID: give the decimal ID of the entity", Quote(*id)),
                           {plugin::PathStep::Attr("id")}};
    }
    q.id = *parsed;
  }
  if (std::optional<std::string> name = text("name")) q.name = std::move(name);
  if (std::optional<std::string> pattern = text("name_regex")) q.name_regex = std::move(pattern);
  if (!d.IsNull("tags")) {
    plugin::Value tags = d.Get("tags");
    if (tags.IsKnown() && !tags.IsNull() && tags.type().kind() == plugin::Type::Kind::kMap) {
      for (const auto& [k, v] : tags.entries()) {
        // A pair whose value is null or unknown adds no condition.
        if (v.IsKnown() && !v.IsNull()) q.tags[k] = v.AsString();
      }
    }
  }
  if (!d.IsNull("most_recent")) q.most_recent = d.GetBool("most_recent");
  return q;
}

DataReadFunc lookupThenRead(const EntityKind& kind, DataReadFunc read) {
  // The kind is captured by reference and used at every later read, so it must outlive the
  // returned function; the constants of kinds.h do. The read function is moved in and owned by the
  // closure.
  return [&kind, read = std::move(read)](plugin::ResourceAccessor& d, const plugin::Meta& meta) -> plugin::Status {
    ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
    ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
    if (kind.Candidates == nullptr) return plugin::Error{fmt::format("internal error: no lookup for {}", kind.Plural)};
    crvapi::Result<std::vector<LookupCandidate>> pool = kind.Candidates(*c, q);
    if (!pool.ok()) return toPluginError(pool.error());
    ASSIGN_OR_RETURN(int64_t id, lookupOne(kind, q, pool.value()));
    // The read receives no ID as an argument, so it has to be on the accessor before the call.
    d.SetId(std::to_string(id));
    // With its name known, the read is the read of a found entity, not of an
    // import (which takes every tag of the record).
    const LookupCandidate* found = nullptr;
    // The pointer refers into the pool, which stays alive until the end of this read.
    for (const LookupCandidate& candidate : pool.value()) {
      if (candidate.id == id) found = &candidate;
    }
    if (found != nullptr) RETURN_IF_ERROR(d.Set("name", plugin::Value::String(found->name)));
    RETURN_IF_ERROR(read(d, meta));
    // A read that clears the ID signals that the entity no longer exists. For a data source that
    // is an error, as there is nothing to report.
    if (d.Id().empty()) return plugin::Error{fmt::format("the {} with ID {} is gone: it was deleted while it was read", kind.What, id)};
    // Set after the read, from the candidate found in the pool, so this value stands over anything
    // the read put there.
    if (found != nullptr && d.schema().count(kAllTags) != 0) {
      std::map<std::string, plugin::Value> tags;
      for (const auto& [key, value] : found->all_tags) tags.emplace(key, plugin::Value::String(value));
      RETURN_IF_ERROR(d.Set(kAllTags, plugin::Value::Map(plugin::Type::String(), std::move(tags))));
    }
    return {};
  };
}

void lookUpWith(plugin::Resource& r, const EntityKind& kind, DataReadFunc read) {
  // The resource's own definitions go first, because emplace would leave an entry that already
  // exists and the lookup versions would not take effect.
  r.Schema.erase("name");
  r.Schema.erase("tags");
  addLookupArguments(r.Schema, kind);
  r.Read = lookupThenRead(kind, std::move(read));
}

}  // namespace corvane

namespace corvane {

// Computed without being optional: the value comes from the provider and cannot be set in the
// configuration. The two helpers below build on this.
plugin::Schema computedAttribute(plugin::ValueType type, std::string description) {
  return plugin::Schema{.Type = type, .Computed = true, .Description = std::move(description)};
}

plugin::Schema computedList(plugin::ValueType element, std::string description) {
  plugin::Schema s = computedAttribute(plugin::ValueType::TypeList, std::move(description));
  s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = element});
  return s;
}

// Object elements are described by a nested resource in ElemResource, where computedList puts a
// plain element type in Elem.
plugin::Schema computedObjects(plugin::SchemaMap members, std::string description) {
  plugin::Schema s = computedAttribute(plugin::ValueType::TypeList, std::move(description));
  s.ElemResource = std::make_shared<plugin::Resource>();
  s.ElemResource->Schema = std::move(members);
  return s;
}

}  // namespace corvane
