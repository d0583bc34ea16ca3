// The host's type system and values: Type (bool, number, string, list, set, map, object,
// tuple, dynamic) and Value (null, unknown, or a known value of a type).
// Both are immutable and cheap to copy (a shared, reference-counted payload); a Type or
// Value may be read from many threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace plugin {

class Type {
 public:
  enum class Kind { kDynamic, kBool, kNumber, kString, kList, kSet, kMap, kObject, kTuple };

  Type();  // Dynamic
  static Type Bool();
  static Type Number();
  static Type String();
  static Type Dynamic();
  static Type List(Type elem);
  static Type Set(Type elem);
  static Type Map(Type elem);
  static Type Object(std::map<std::string, Type> attrs);
  static Type Tuple(std::vector<Type> elems);

  Kind kind() const;
  bool IsPrimitive() const;   // bool, number, string
  bool IsCollection() const;  // list, set, map
  // Element type of a list / set / map; Dynamic for other kinds.
  const Type& element() const;
  // Attribute types of an object; empty for other kinds.
  const std::map<std::string, Type>& attributes() const;
  // Element types of a tuple; empty for other kinds.
  const std::vector<Type>& tuple_elements() const;

  // The type's JSON form for Schema.Attribute.type, e.g. "string", ["list","string"],
  // ["object",{"a":"number"}].
  nlohmann::json ToJSON() const;
  std::string ToJSONString() const;  // compact text of ToJSON()
  static base::Result<Type, std::string> FromJSON(const nlohmann::json& j);
  static base::Result<Type, std::string> FromJSONString(std::string_view text);

  bool operator==(const Type& o) const;
  bool operator!=(const Type& o) const { return !(*this == o); }
  std::string DebugString() const;  // e.g. list(string), object({a: number})

  struct Rep;

 private:
  explicit Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;  // never null
};

class Value;
int CompareValues(const Value& a, const Value& b);

// A value: null or unknown of a type, or a known bool / number / string / list / set /
// map / object / tuple. Numbers are exact: an int64, a double, or (for numbers that fit
// neither exactly) their decimal text. A double that holds an integer within int64 range
// is kept as that integer.
class Value {
 public:
  Value();  // null of Dynamic
  static Value Null(Type t = Type::Dynamic());
  static Value Unknown(Type t = Type::Dynamic());
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double d);  // NaN is not a number of the host: it becomes null
  // A number from its decimal text ("12", "-1.5e300", "123456789012345678901234567890").
  // Fails on text that is not a decimal number.
  static base::Result<Value, std::string> NumberFromText(std::string_view text);
  static Value String(std::string s);
  // Typed builders convert elements (attributes) of another type to the declared one
  // where Convert allows, and keep them unchanged otherwise.
  static Value List(Type elem, std::vector<Value> elems);
  // Duplicate (wholly known) elements collapse; the first occurrence is kept.
  static Value Set(Type elem, std::vector<Value> elems);
  static Value Map(Type elem, std::map<std::string, Value> entries);
  // Attributes of obj_type missing from attrs are null; attributes not in obj_type are dropped.
  static Value Object(std::map<std::string, Value> attrs, Type obj_type);
  // Object whose type is made from the attributes' own types.
  static Value Object(std::map<std::string, Value> attrs);
  static Value Tuple(std::vector<Value> elems);
  // Untyped builders: the element type is the elements' common type, or Dynamic when
  // they differ or there are none. Consumers convert by schema (see Convert).
  static Value List(std::vector<Value> elems);
  static Value Map(std::map<std::string, Value> entries);

  bool IsNull() const;
  bool IsKnown() const;         // false for unknown; null counts as known
  bool IsWhollyKnown() const;   // known, and every nested value too
  const Type& type() const;

  // Accessors of known values; a wrong kind yields the zero value (false, 0, "", empty).
  bool AsBool() const;
  const std::string& AsString() const;
  bool IsNumber() const;   // a known, non-null number
  bool IsInt() const;      // number held as an exact int64
  bool IsBigNumber() const;  // number held as decimal text
  int64_t AsInt() const;   // floats truncate toward zero; big numbers saturate
  double AsFloat() const;
  // Decimal text of a number: exact for integers and big numbers; for doubles the
  // shortest text that reads back as the same double ("0.1", "1e+300").
  std::string NumberText() const;
  // The number's exact value as decimal text, which reads back as the same number:
  // NumberText for ints and texts, the exact expansion of a double whose shortest text
  // is not exact (an infinity keeps NumberText's "Infinity").
  std::string ExactNumberText() const;
  // On a temporary these return copies, so that `for (auto& e : f().elements())`
  // never walks storage the temporary took with it.
  const std::vector<Value>& elements() const&;          // list / set / tuple
  std::vector<Value> elements() &&;
  const std::map<std::string, Value>& entries() const&; // map / object attributes
  std::map<std::string, Value> entries() &&;
  const Value* Attr(std::string_view name) const;      // object attribute or nullptr
  size_t size() const;  // elements or entries

  // Deep equality: same type, same null/unknown state, equal contents (sets
  // order-insensitive; numbers by numeric value). Unknown equals unknown of the same type.
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }
  std::string DebugString() const;

  struct Rep;

 private:
  friend int CompareValues(const Value& a, const Value& b);
  friend struct ValueInternal;
  explicit Value(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;  // never null
};

// A total order over values whose equality is operator== (used to find duplicate set
// elements); <0, 0 or >0.
int CompareValues(const Value& a, const Value& b);

// Converts a value to type t the way the host's type system does: numbers and bools to
// strings and back, lists/sets/tuples into each other, maps/objects into each other,
// untyped (Dynamic-element) collections into typed ones. Null and unknown keep their
// state with the new type. Fails with a message on values that do not fit.
base::Result<Value, std::string> Convert(const Value& v, const Type& t);

}  // namespace plugin
