#include "plugin/upgrade.h"

#include <exception>
#include <utility>

#include "plugin/engine.h"
#include "plugin/json.h"
#include "plugin/schema.h"

namespace plugin {
namespace {

bool IsEmpty(const nlohmann::json& v) {
  return (v.is_string() && v.get_ref<const std::string&>().empty()) || ((v.is_array() || v.is_object()) && v.empty());
}

}  // namespace

Value NormalizeBlocks(const SchemaMap& m, const Value& obj) {
  if (obj.IsNull() || !obj.IsKnown() || obj.type().kind() != Type::Kind::kObject) return obj;
  std::map<std::string, Value> attrs = obj.entries();
  bool changed = false;
  for (const auto& [name, s] : m) {
    if (!IsBlock(s) || !s.ElemResource) continue;
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    Type t = AttributeType(s);
    const Value& v = it->second;
    if (v.IsNull()) {
      it->second = t.kind() == Type::Kind::kSet ? Value::Set(t.element(), {}) : Value::List(t.element(), {});
      changed = true;
    } else if (v.IsKnown()) {
      std::vector<Value> elems;
      elems.reserve(v.elements().size());
      for (const Value& e : v.elements()) elems.push_back(NormalizeBlocks(s.ElemResource->Schema, e));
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
        for (nlohmann::json& e : *it) NullEmptyOptionals(s.ElemResource->Schema, e);
      }
      if (IsBlock(s)) continue;  // a block collection is never null
    }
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
    for (int64_t v = version; v < r.SchemaVersion; ++v) {
      for (const StateUpgrader& u : r.StateUpgraders) {
        if (u.Version != v || !u.Upgrade) continue;
        Result<nlohmann::json> next = [&]() -> Result<nlohmann::json> {
          try {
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
    text = attrs.dump();
  }
  auto decoded = DecodeJSON(text, t, JSONDecodeOptions{.drop_unknown_attributes = true});
  if (!decoded.ok()) return base::MakeUnexpected(decoded.error());
  return engine::WithoutWriteOnly(r.Schema, NormalizeBlocks(r.Schema, *decoded));
}

}  // namespace plugin
