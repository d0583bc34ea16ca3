// User tags kept as single pairs of an entity's template: the key upper-cased,
// the value unchanged. Writing, updating and reading them the one way every
// resource shares. Pure functions; safe to call from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"
#include "plugin/value.h"

namespace corvane {

// Adds one pair per entry of the `tags` map value: key upper-cased, value
// unchanged. Fails only for a value that is not a text.
plugin::Status addTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags);
// The update of tags: for every entry, the pairs with the upper-cased key are
// deleted and the pair is added again with the entry's value.
plugin::Status updateTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags);
// The update of tags from (stored, planned): the pairs of stored tags that the
// plan drops are deleted, then updateTags with the planned ones. Returns
// whether a pair was deleted: a merge update keeps every key it is not given,
// so the caller then sends the whole template with the replace type.
bool replaceTags(crvapi::dynamic::Template& tpl, const plugin::Value& stored, const plugin::Value& planned);

// The tags an entity's template carries: every single pair (no vector)
// whose key is not one of `not_tags` (the keys the resource or the cloud uses
// itself), under the cloud's key; of a key held twice, the last pair.
std::map<std::string, std::string> tagsOf(const crvapi::dynamic::Template& tpl,
                                          const std::vector<std::string>& not_tags);
// Deletes from `tpl` every pair that tagsOf counts as a tag.
void dropTagsOf(crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags);

// tagsOf as a map value of texts.
plugin::Value tagsValue(const crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags);
// The name of the attribute of every entity's tags.
inline constexpr const char* kTagsAttr = "tags";
// The name of the data sources' result that holds every tag the entity
// carries (the `tags` argument beside it is the lookup's filter).
inline constexpr const char* kAllTags = "all_tags";
// Sets `all_tags` to tagsValue where the schema declares it (a data source);
// does nothing for a resource.
plugin::Status readAllTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                           const std::vector<std::string>& not_tags);

// The tag reader every resource shares, and its one rule: only the keys the
// state names are tags of the resource. Each takes the value of the pair
// with its upper-cased key (the last one when there are several) under the
// key as written; a key the template lacks reads as absent, so that the next
// plan shows the drift and the apply writes it back. A pair whose key the
// state does not name is never read as a tag, on import too (the state names
// none yet): it may be anyone's, and a tag read would be a tag the next
// configuration that leaves it out removes. Nothing in the state: `tags` is
// left as it is.
plugin::Status readTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl);

}  // namespace corvane
