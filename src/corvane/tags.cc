/*
 * Carries tags between a resource's attributes and the pairs of a template, in both directions.
 * Writing upper-cases each tag key, so reading back has to match configured keys by their
 * upper-case form to restore the spelling the user chose. Two views are read: the configured tags
 * alone, and the whole set, which is every pair outside a caller's exclusion list and the create
 * token. No state is kept here.
 */
#include "corvane/tags.h"

#include <map>
#include <set>

#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/values.h"

namespace corvane {

namespace {

// Stops at the first pair that is refused, leaving the earlier ones in the template. With
// `replace`, keys differing only in case collapse to the last one visited.
plugin::Status AddTagPairs(crvapi::dynamic::Template& tpl, const plugin::Value& tags, bool replace) {
  for (const auto& [key, value] : tags.entries()) {
    const std::string upper = crvapi::dynamic::ToUpper(key);
    if (replace) tpl.Del(upper);
    const std::string text = value.type().kind() == plugin::Type::Kind::kString ? value.AsString() : DefaultForm(value);
    crvapi::Status st = tpl.AddPair(upper, text);
    if (!st.ok()) return toPluginError(st.error());
  }
  return {};
}

}  // namespace

plugin::Status addTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags) {
  return AddTagPairs(tpl, tags, false);
}

plugin::Status updateTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags) {
  return AddTagPairs(tpl, tags, true);
}

// Returns true only when a stored key was dropped, not when a value merely changed. With stored
// {Env, team} and planned {env}, `kept` is {ENV}: TEAM is deleted if the template has it, and ENV
// is rewritten.
bool replaceTags(crvapi::dynamic::Template& tpl, const plugin::Value& stored, const plugin::Value& planned) {
  std::set<std::string> kept;
  for (const auto& [key, value] : planned.entries()) kept.insert(crvapi::dynamic::ToUpper(key));
  bool removed = false;
  for (const auto& [key, value] : stored.entries()) {
    const std::string upper = crvapi::dynamic::ToUpper(key);
    if (kept.count(upper) != 0 || tpl.GetPairs(upper).empty()) continue;
    tpl.Del(upper);
    removed = true;
  }
  (void)updateTags(tpl, planned);
  return removed;
}

// Vectors are skipped, and of several pairs with one key the last wins.
std::map<std::string, std::string> tagsOf(const crvapi::dynamic::Template& tpl,
                                          const std::vector<std::string>& not_tags) {
  std::map<std::string, std::string> found;
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Kind() != crvapi::dynamic::ElementKind::kPair || inArray(e.Key(), not_tags) >= 0) continue;
    if (e.Key() == kCreateTokenKey) continue;  // the create's proof, never a tag
    found[std::string(e.Key())] = static_cast<const crvapi::dynamic::Pair&>(e).Value;
  }
  return found;
}

// Walks a copied map, so deleting from the template does not disturb the loop.
void dropTagsOf(crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags) {
  for (const auto& [key, value] : tagsOf(tpl, not_tags)) tpl.Del(key);
}

plugin::Value tagsValue(const crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags) {
  std::map<std::string, plugin::Value> out;
  for (auto& [key, value] : tagsOf(tpl, not_tags)) out.emplace(key, plugin::Value::String(std::move(value)));
  return plugin::Value::Map(plugin::Type::String(), std::move(out));
}

plugin::Status readAllTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                           const std::vector<std::string>& not_tags) {
  if (d.schema().count(kAllTags) == 0) return {};
  return d.Set(kAllTags, tagsValue(tpl, not_tags));
}

// With no tags configured the attribute is left untouched; otherwise a configured key without a
// pair drops out, which shows as drift.
plugin::Status readTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl) {
  const plugin::Value configured = d.Get(kTagsAttr);
  std::map<std::string, plugin::Value> found;
  if (configured.size() == 0) return {};
  std::map<std::string, std::string> upper_keys;  // configured key -> its upper-case form
  for (const auto& [key, value] : configured.entries()) upper_keys[key] = crvapi::dynamic::ToUpper(key);
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Kind() != crvapi::dynamic::ElementKind::kPair) continue;
    const auto& pair = static_cast<const crvapi::dynamic::Pair&>(e);
    for (const auto& [key, upper] : upper_keys) {
      if (upper == pair.Key()) found[key] = plugin::Value::String(pair.Value);
    }
  }
  return d.Set(kTagsAttr, plugin::Value::Map(plugin::Type::String(), std::move(found)));
}

}  // namespace corvane
