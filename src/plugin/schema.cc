/*
 * Maps schema definitions to host types and derives default and zero values from them.
 * AttributeType and ImpliedType call each other through ElementType, so a nested block list
 * becomes a list of objects to whatever depth the schema has; a block that contained itself would
 * recurse without end. DefaultValue and ZeroValue build on the same type mapping, so their values
 * match the declared types. Nothing is cached: each call walks the schema again.
 */
#include "plugin/schema.h"

#include <cstdlib>

#include "plugin/provider.h"

namespace plugin {

namespace {

plugin::Type ElementType(const Schema& s) {
  // Nested blocks get no implicit "id"; one appears only if the block's schema declares it.
  if (s.ElemResource && s.Type != ValueType::TypeMap) return ImpliedType(s.ElemResource->Schema, false);
  if (s.Elem) return AttributeType(*s.Elem);
  return plugin::Type::String();  // lists, sets and maps hold strings unless told
}

}  // namespace

plugin::Type AttributeType(const Schema& s) {
  switch (s.Type) {
    case ValueType::TypeBool: return plugin::Type::Bool();
    case ValueType::TypeInt:
    case ValueType::TypeFloat: return plugin::Type::Number();
    case ValueType::TypeString: return plugin::Type::String();
    case ValueType::TypeList: return plugin::Type::List(ElementType(s));
    case ValueType::TypeSet: return plugin::Type::Set(ElementType(s));
    case ValueType::TypeMap:
      // A map of blocks cannot be expressed; it is a map of strings.
      if (s.ElemResource || !s.Elem) return plugin::Type::Map(plugin::Type::String());
      return plugin::Type::Map(AttributeType(*s.Elem));
    case ValueType::TypeInvalid: break;
  }
  return plugin::Type::Dynamic();
}

plugin::Type ImpliedType(const SchemaMap& m, bool with_id) {
  std::map<std::string, plugin::Type> attrs;
  // Both maps sort by name, so each entry belongs at the end and the hint spares a search.
  for (const auto& [name, s] : m) attrs.emplace_hint(attrs.end(), name, AttributeType(s));
  if (with_id && !attrs.count("id")) attrs.emplace("id", plugin::Type::String());
  return plugin::Type::Object(std::move(attrs));
}

std::optional<Value> DefaultValue(const Schema& s) {
  const plugin::Type t = AttributeType(s);
  if (s.Default.has_value()) {
    // An empty text as the default of a bool means false.
    if (s.Type == ValueType::TypeBool && s.Default->type() == plugin::Type::String() &&
        s.Default->AsString().empty()) {
      return Value::Bool(false);
    }
    auto c = Convert(*s.Default, t);
    // A static default that does not convert ends the lookup here; DefaultEnv is not tried in its
    // place.
    if (!c.ok()) return std::nullopt;
    return std::move(c).value();
  }
  if (s.DefaultEnv.empty()) return std::nullopt;
  const char* env = std::getenv(s.DefaultEnv.c_str());
  if (env == nullptr || *env == '\0') return std::nullopt;
  std::string text = env;
  if (s.Type == ValueType::TypeBool) {
    // The forms a boolean setting accepts from the environment.
    if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
      return Value::Bool(true);
    }
    if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") {
      return Value::Bool(false);
    }
    // Other spellings, such as "yes", give no default rather than false.
    return std::nullopt;
  }
  auto c = Convert(Value::String(std::move(text)), t);
  if (!c.ok()) return std::nullopt;
  // Integers and floats share the Number type, so "2.5" passes Convert and only this check rejects
  // it for an integer attribute.
  if (s.Type == ValueType::TypeInt && !c->IsInt()) return std::nullopt;
  return std::move(c).value();
}

bool HasBlockElem(const Schema& s) {
  return s.ElemResource != nullptr && (s.Type == ValueType::TypeList || s.Type == ValueType::TypeSet);
}

bool IsBlock(const Schema& s) { return HasBlockElem(s) && !s.Computed; }

// A default on a required attribute does not count: Required with Default gives false unless
// Computed is also set.
bool IsComputedForHost(const Schema& s) { return s.Computed || (s.Default.has_value() && !s.Required); }

Value ZeroValue(const Schema& s) {
  switch (s.Type) {
    case ValueType::TypeBool: return Value::Bool(false);
    case ValueType::TypeInt: return Value::Int(0);
    case ValueType::TypeFloat: return Value::Float(0);
    case ValueType::TypeString: return Value::String("");
    case ValueType::TypeList: return Value::List(ElementType(s), {});
    case ValueType::TypeSet: return Value::Set(ElementType(s), {});
    // The element type comes from AttributeType because ElementType would follow Elem even when
    // ElemResource is set, where the declared type is a map of strings.
    case ValueType::TypeMap: return Value::Map(AttributeType(s).element(), {});
    case ValueType::TypeInvalid: break;
  }
  return Value::Null();
}

}  // namespace plugin
