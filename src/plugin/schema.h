// The attribute-schema vocabulary of provider definitions: kinds (ValueType) and flags
// of one attribute (Schema), keyed by attribute name in a SchemaMap. Definitions are
// built once at start-up and then only read (safe to share between threads).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/value.h"

namespace plugin {

enum class ValueType { TypeInvalid, TypeBool, TypeInt, TypeFloat, TypeString, TypeList, TypeSet, TypeMap };

struct Resource;
struct Schema;
using SchemaMap = std::map<std::string, Schema>;

struct ValidateResult {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};
// Validates a known value of an attribute; key is the attribute's name (the top-level
// key, or "name.0" style for elements).
using ValidateFunc = std::function<ValidateResult(const Value& v, const std::string& key)>;
// Whether a configured value means the same as the stored one (key, stored, configured;
// both known and non-null): then the plan keeps the stored value and plans no change.
using DiffSuppressFunc = std::function<bool(const std::string& key, const Value& old_value, const Value& new_value)>;

// Every member has a default initializer, so designated initializers may name any subset
// (Schema{.Type = ValueType::TypeString, .Required = true}) without warnings.
struct Schema {
  ValueType Type = ValueType::TypeInvalid;
  bool Optional = false, Required = false, Computed = false, ForceNew = false, Sensitive = false;
  // Write-only (hosts from Terraform 1.11): the host hands the configured value to
  // validate, plan and apply but never stores it; the engine keeps it null in every
  // planned and new state, and Get returns it only during create and update. Top-level,
  // optional or required, no default; a change is told by a companion attribute.
  bool WriteOnly = false;
  std::string Description{};
  std::optional<Value> Default{};  // default <value>
  std::string DefaultEnv{};        // default from environment variable <NAME> (used only when non-empty)
  int MaxItems = 0, MinItems = 0;  // 0 = no limit (lists, sets, blocks)
  std::vector<std::string> ConflictsWith{};
  std::string Deprecated{};  // non-empty: the warning shown when the attribute is set
  ::plugin::ValidateFunc ValidateFunc{};
  ::plugin::DiffSuppressFunc DiffSuppressFunc{};  // top-level primitive attributes only
  std::shared_ptr<Schema> Elem{};            // element kind of a list / set / map of primitives
  std::shared_ptr<Resource> ElemResource{};  // nested block of a block list / block set
  // Null and the zero value differ (a primitive whose 0 names something, such as an
  // entity with ID 0): the engine never takes one for the other, so a read that
  // writes 0 over a null (after an import) stores 0, and a configured 0 plans as 0.
  bool ZeroIsAValue = false;
};

// The host type of one attribute (a block list/set is a list/set of its block's object).
// A list/set/map without Elem has string elements.
plugin::Type AttributeType(const Schema& s);
// The object type of a block: one attribute per schema entry, plus "id" (string) when
// with_id is set and the map does not declare it (resources; not nested blocks).
plugin::Type ImpliedType(const SchemaMap& m, bool with_id = false);
// The attribute's default, converted to its type: Default if set, else the value of the
// environment variable DefaultEnv when that is set to non-empty text. nullopt when there
// is none or the text does not convert (e.g. "abc" for an integer).
std::optional<Value> DefaultValue(const Schema& s);
// Whether an attribute is a collection of objects (a block list / set in the schema).
bool HasBlockElem(const Schema& s);
// Whether an attribute is a nested block in the protocol schema: a block list/set that
// is not computed. A computed one (computed only, or optional and computed) is declared
// as an attribute of list/set-of-object type instead: the host lets a provider choose
// the value of a computed attribute the configuration leaves out (unknown until apply,
// or the stored value), which it never allows for a block. Users still write it in
// block syntax; the host turns the blocks into the attribute's list.
bool IsBlock(const Schema& s);
// Whether the host sees the attribute as computed: it is, or it has a static default
// (the plan then holds the default where the configuration leaves the attribute out,
// which the host accepts only of a computed attribute).
bool IsComputedForHost(const Schema& s);
// The zero value of an attribute's kind: "", 0, 0.0, false, empty list / set / map.
Value ZeroValue(const Schema& s);

}  // namespace plugin
