// The lookup that every data source shares: one entity of a kind (or every
// matching one) found by ID, by name or by a name pattern, by tags, and,
// where several match, the newest one. The data source hands over its pool
// as candidates; the lookup chooses, and its errors name the kind, what was
// asked and the IDs that matched. Plain functions over values; they keep no
// state and may run in several operations at once.
//
// The shape of a data source read over the lookup:
//
//   ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
//   ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
//   auto pool = c->Images().Info(ReadFilter());
//   if (!pool.ok()) return toPluginError(pool.error());
//   std::vector<LookupCandidate> candidates;
//   for (const auto& img : pool->Images)
//     candidates.push_back(lookupCandidate(img.ID, img.Name, &img.Template, q, img.RegTime));
//   ASSIGN_OR_RETURN(int64_t id, lookupOne(kImageKind, q, candidates));
//
// or, for a data source that reuses its resource's read, the one call
// `lookupThenRead` below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kinds.h"
#include "crvapi/controller.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace corvane {

// What a data source asks for. Absent members ask nothing; a query without
// any member matches every candidate.
struct LookupQuery {
  std::optional<int64_t> id;
  std::optional<std::string> name;        // the whole name, byte for byte
  std::optional<std::string> name_regex;  // a pattern found anywhere in the name
  std::map<std::string, std::string> tags;  // key as configured -> value; every pair must match
  bool most_recent = false;               // of several matches, the newest one

  // What was asked, as messages print it: `name "web" and tags {env = "prod"}`,
  // `ID 12`, or `no criteria`.
  std::string Describe() const;
};

// One entity of a pool as the lookup sees it.
struct LookupCandidate {
  int64_t id = 0;
  std::string name;
  std::optional<int64_t> registered;  // registration time, seconds since the epoch
  // The values of the tag keys the query names, under the upper-cased key,
  // for those the entity carries (the last pair wins).
  std::map<std::string, std::string> tags;
  // Every tag the entity carries (tagsOf), for `all_tags`: filled by
  // withAllTags, only for a candidate that the query's ID and name allow.
  std::map<std::string, std::string> all_tags = {};
};

// A candidate for the query: the values of the query's tag keys are taken
// from `tpl` (where the entity keeps its tags; null when it keeps none).
// Only the asked keys are copied, so a pool of large templates costs no copy.
LookupCandidate lookupCandidate(int64_t id, std::string name, const crvapi::dynamic::Template* tpl,
                                const LookupQuery& q, std::optional<int64_t> registered = std::nullopt);

// `c` with its all_tags from `tpl` when the kind reports tags and the
// query's `id` and `name` (if given) are the candidate's: a lookup by name
// copies the tags of one entity, not of the whole pool.
LookupCandidate withAllTags(LookupCandidate c, const EntityKind& kind, const crvapi::dynamic::Template* tpl,
                            const LookupQuery& q);

// The one candidate that matches. Errors: none matches ("no image matches
// name \"web\""); several match and `most_recent` is not set ("2 images match
// name \"web\": IDs 4, 7; ..."); a query that asks nothing ("give id, name or
// tags ..."); a `name_regex` that does not compile. With `most_recent`, the
// match with the latest registration time wins (the higher ID on a tie).
plugin::Result<int64_t> lookupOne(const EntityKind& kind, const LookupQuery& q,
                                  const std::vector<LookupCandidate>& candidates);

// The IDs of every candidate that matches, sorted ascending; none is no
// error. With `most_recent`, only the newest match. Errors: a `name_regex`
// that does not compile.
plugin::Result<std::vector<int64_t>> lookupAll(const EntityKind& kind, const LookupQuery& q,
                                               const std::vector<LookupCandidate>& candidates);

// ---- Data source arguments ----------------------------------------------------

// Adds the lookup arguments to a data source's schema: `id` (optional and
// computed: the ID to find, or the found one's), `name` (optional and
// computed), `tags` where the kind keeps tags (and, for a single entity of a
// kind that reports them, the result `all_tags`), `most_recent` where it has a
// registration time, and with `plural` `name_regex` instead of `id` (the
// plural data sources compute `ids`). A schema entry that exists already is
// left as it is, so a data source may describe `name` its own way.
void addLookupArguments(plugin::SchemaMap& schema, const EntityKind& kind, bool plural = false);

// The result beside the `tags` filter: `all_tags`, every tag the found
// entity carries (each single pair of its template that no attribute holds)
// under the cloud's upper-case key. `what` names the entity ("image").
plugin::Schema allTagsSchema(std::string_view what);

// The query from a data source's configured lookup arguments (those the
// schema declares). Errors: an `id` that is not a decimal entity ID.
plugin::Result<LookupQuery> lookupQueryOf(const plugin::ResourceAccessor& d);

using DataReadFunc = std::function<plugin::Status(plugin::ResourceAccessor&, const plugin::Meta&)>;

// A data source read: the entity found with the lookup over the kind's
// candidates (EntityKind::Candidates), its ID set, then `read` (the
// resource's read, which reads by that ID), and `all_tags` from the found
// candidate where the schema declares it. An
// entity that is gone between the lookup and the read fails the data source.
DataReadFunc lookupThenRead(const EntityKind& kind, DataReadFunc read);

// Makes `r` a data source found by the lookup: its `name` and `tags` give
// way to the lookup arguments, and its read is `read` after the lookup.
void lookUpWith(plugin::Resource& r, const EntityKind& kind, DataReadFunc read);

}  // namespace corvane

namespace corvane {

// ---- Results of data sources ----------------------------------------------------

// A computed-only attribute of a data source (neither required nor optional).
plugin::Schema computedAttribute(plugin::ValueType type, std::string description);
// A computed list of numbers or texts.
plugin::Schema computedList(plugin::ValueType element, std::string description);
// A computed list of objects: an attribute, not a block, so that a deferred
// read plans the whole list unknown.
plugin::Schema computedObjects(plugin::SchemaMap members, std::string description);

}  // namespace corvane
