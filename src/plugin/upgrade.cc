/*
 * Turns stored resource state into a value of the current schema. UpgradeState parses the JSON
 * text, feeds it through the resource's upgraders one version at a time, decodes the result by the
 * schema's type, and then empties null block collections and strips write-only attributes.
 * FlatmapToJSON is a separate entry for dotted-key state: FlatObject and FlatValue call each other
 * down the schema, so the schema, not the keys, decides what is read. NullEmptyOptionals edits a
 * JSON tree in place. No state is kept between calls.
 */
#include "plugin/upgrade.h"

#include <algorithm>
#include <exception>
#include <vector>
#include <utility>

#include "plugin/engine.h"
#include "plugin/json.h"
#include "plugin/schema.h"

namespace plugin {
namespace {

bool IsEmpty(const nlohmann::json& v) {
  return (v.is_string() && v.get_ref<const std::string&>().empty()) || ((v.is_array() || v.is_object()) && v.empty());
}

// The text hosts before 0.12 stored for a value not known yet.
constexpr std::string_view kUnknownPlaceholder = "74D93920-ED26-11E3-AC10-0800200C9A66";

using Flat = std::map<std::string, std::string>;

// Declared ahead because FlatValue and FlatObject recurse into each other for nested blocks.
nlohmann::json FlatObject(const SchemaMap& m, const Flat& flat, const std::string& prefix, bool with_id);

nlohmann::json FlatPrimitive(ValueType t, const std::string& text) {
  if (text == kUnknownPlaceholder) return nullptr;
  switch (t) {
    case ValueType::TypeBool:
      if (text == "true" || text == "1") return true;
      if (text == "false" || text == "0") return false;
      // Text that is neither form of a bool, such as "yes", reads as null instead of failing the
      // whole state.
      return nullptr;
    case ValueType::TypeInt:
    case ValueType::TypeFloat: {
      // Parsing without exceptions yields a discarded value on bad input, which is not a number,
      // so "42" becomes 42 while "abc" is passed on as text.
      nlohmann::json n = nlohmann::json::parse(text, nullptr, false);
      return n.is_number() ? n : nlohmann::json(text);  // the decoder reads numeric text too
    }
    default:
      return text;
  }
}

// The distinct next key segments under "prefix." (element indexes, set hashes, map keys
// up to their first dot), without the count keys "#" and "%".
std::vector<std::string> Children(const Flat& flat, const std::string& prefix, bool whole_rest) {
  std::vector<std::string> out;
  for (auto it = flat.lower_bound(prefix); it != flat.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string rest = it->first.substr(prefix.size());
    // With whole_rest the remainder keeps its dots, so under "tags." the key "tags.a.b" gives
    // "a.b"; without it, "disk.0.size" under "disk." gives "0".
    if (!whole_rest) rest = rest.substr(0, rest.find('.'));
    if (rest.empty() || rest == "#" || rest == "%") continue;
    // Comparing with the last segment is enough for numeric segments: the map is sorted and '.'
    // sorts before digits, so every "1.x" key comes before the first "10.x" key.
    if (out.empty() || out.back() != rest) out.push_back(rest);
  }
  return out;
}

nlohmann::json FlatValue(const Schema& s, const Flat& flat, const std::string& key) {
  switch (s.Type) {
    case ValueType::TypeList:
    case ValueType::TypeSet: {
      auto count = flat.find(key + ".#");
      // A missing count key means null, while a count of "0" gives an empty array. The count's
      // number is not compared with the children found.
      if (count == flat.end() || count->second == kUnknownPlaceholder) return nullptr;
      nlohmann::json out = nlohmann::json::array();
      std::vector<std::string> children = Children(flat, key + ".", false);
      if (s.Type == ValueType::TypeList) {
        // List elements in index order (the map sorts "10" before "2").
        std::sort(children.begin(), children.end(), [](const std::string& a, const std::string& b) {
          // Shorter text first, then text order, equals numeric order for indexes without leading
          // zeros: "2" comes before "10".
          return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
      }
      for (const std::string& c : children) {
        const std::string at = key + "." + c;
        if (s.ElemResource) {
          out.push_back(FlatObject(s.ElemResource->Schema, flat, at + ".", false));
        } else if (auto v = flat.find(at); v != flat.end()) {
          out.push_back(FlatPrimitive(s.Elem ? s.Elem->Type : ValueType::TypeString, v->second));
        }
      }
      return out;
    }
    case ValueType::TypeMap: {
      auto count = flat.find(key + ".%");
      if (count == flat.end() || count->second == kUnknownPlaceholder) return nullptr;
      nlohmann::json out = nlohmann::json::object();
      for (const std::string& c : Children(flat, key + ".", true)) {
        // at() finds its key here, since Children returned the untouched rest of an existing key.
        out[c] = FlatPrimitive(s.Elem ? s.Elem->Type : ValueType::TypeString, flat.at(key + "." + c));
      }
      return out;
    }
    default: {
      auto v = flat.find(key);
      return v == flat.end() ? nlohmann::json() : FlatPrimitive(s.Type, v->second);
    }
  }
}

nlohmann::json FlatObject(const SchemaMap& m, const Flat& flat, const std::string& prefix, bool with_id) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, s] : m) out[k] = FlatValue(s, flat, prefix + k);
  // A schema without its own "id" still gets one, as text or null; nested blocks pass false and
  // get none.
  if (with_id && m.count("id") == 0) {
    auto id = flat.find(prefix + "id");
    out["id"] = id == flat.end() ? nlohmann::json() : nlohmann::json(id->second);
  }
  return out;
}

}  // namespace

nlohmann::json FlatmapToJSON(const SchemaMap& m, const std::map<std::string, std::string>& flat) {
  return FlatObject(m, flat, "", true);
}

Value NormalizeBlocks(const SchemaMap& m, const Value& obj) {
  if (obj.IsNull() || !obj.IsKnown() || obj.type().kind() != Type::Kind::kObject) return obj;
  // Works on a copy of the entries, as the caller's value must stay as it was.
  std::map<std::string, Value> attrs = obj.entries();
  bool changed = false;
  for (const auto& [name, s] : m) {
    if (!IsBlock(s) || !s.ElemResource) continue;
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    Type t = AttributeType(s);
    const Value& v = it->second;
    // An unknown collection matches neither branch and stays unknown.
    if (v.IsNull()) {
      it->second = t.kind() == Type::Kind::kSet ? Value::Set(t.element(), {}) : Value::List(t.element(), {});
      changed = true;
    } else if (v.IsKnown()) {
      std::vector<Value> elems;
      elems.reserve(v.elements().size());
      for (const Value& e : v.elements()) elems.push_back(NormalizeBlocks(s.ElemResource->Schema, e));
      // v refers to the entry overwritten here, so the elements have to be collected first.
      // Value::Set also merges elements that became equal once their inner blocks were normalized.
      it->second = t.kind() == Type::Kind::kSet ? Value::Set(t.element(), std::move(elems))
                                                : Value::List(t.element(), std::move(elems));
      changed = true;
    }
  }
  return changed ? Value::Object(std::move(attrs), obj.type()) : obj;
}

void NullEmptyOptionals(const SchemaMap& m, nlohmann::json& attrs) {
  if (!attrs.is_object()) return;
  for (const auto& [k, s] : m) {
    auto it = attrs.find(k);
    if (it == attrs.end()) continue;
    if (HasBlockElem(s)) {
      if (it->is_array()) {
        // Inner blocks come first, and this happens for block elements even when the collection
        // itself is not a block and may become null below.
        for (nlohmann::json& e : *it) NullEmptyOptionals(s.ElemResource->Schema, e);
      }
      if (IsBlock(s)) continue;  // a block collection is never null
    }
    // IsEmpty matches strings, arrays and objects, so a stored 0 or false is kept.
    if (!s.Required && !IsComputedForHost(s) && IsEmpty(*it)) *it = nullptr;
  }
}

base::Result<Value, std::string> UpgradeState(const Resource& r, int64_t version, std::string_view json) {
  const Type t = ImpliedType(r.Schema, true);
  if (version > r.SchemaVersion) {
    return base::MakeUnexpected("the state has schema version " + std::to_string(version) +
                                ", newer than this provider's version " + std::to_string(r.SchemaVersion));
  }
  std::string text(json);
  if (version < r.SchemaVersion) {
    nlohmann::json attrs = nlohmann::json::parse(json, nullptr, false);
    if (attrs.is_discarded() || !attrs.is_object()) return base::MakeUnexpected(std::string("the state is not a JSON object"));
    // From version 1 to a schema at 3 this runs the upgraders marked 1 and then 2. A version
    // without an upgrader is passed over with the attributes unchanged.
    for (int64_t v = version; v < r.SchemaVersion; ++v) {
      for (const StateUpgrader& u : r.StateUpgraders) {
        if (u.Version != v || !u.Upgrade) continue;
        Result<nlohmann::json> next = [&]() -> Result<nlohmann::json> {
          try {
            // The attributes are moved into the upgrader, so attrs must not be read again until
            // the result replaces it below; a failure returns before that.
            return u.Upgrade(std::move(attrs));
          } catch (const std::exception& e) {
            return Error{std::string("internal error: ") + e.what()};
          }
        }();
        if (!next.ok()) {
          return base::MakeUnexpected("the upgrade from schema version " + std::to_string(v) + " failed: " +
                                      next.error().message);
        }
        attrs = std::move(next).value();
      }
    }
    // Back to text, so that upgraded and current state go through the same decoder.
    text = attrs.dump();
  }
  auto decoded = DecodeJSON(text, t, JSONDecodeOptions{.drop_unknown_attributes = true});
  if (!decoded.ok()) return base::MakeUnexpected(decoded.error());
  return engine::WithoutWriteOnly(r.Schema, NormalizeBlocks(r.Schema, *decoded));
}

}  // namespace plugin
