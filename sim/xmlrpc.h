// The XML-RPC wire form of the simulator: decoding of method calls and
// encoding of method responses and faults. Pure functions over texts; safe to
// use from any thread. Decoding never throws and bounds its own recursion, so
// any byte sequence from the network yields a value or an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace sim {

// One decoded XML-RPC value.
class Value {
 public:
  enum class Kind { kNil, kString, kInt, kBool, kDouble, kArray, kStruct, kOther };
  using Array = std::vector<Value>;
  using Struct = std::map<std::string, Value>;

  Value() = default;
  static Value String(std::string s) { return Value(Kind::kString, std::move(s)); }
  static Value Int(int64_t i) { Value v; v.kind_ = Kind::kInt; v.int_ = i; return v; }
  static Value Bool(bool b) { Value v; v.kind_ = Kind::kBool; v.int_ = b; return v; }
  static Value Double(double d) { Value v; v.kind_ = Kind::kDouble; v.dbl_ = d; return v; }
  static Value Other(std::string type) { return Value(Kind::kOther, std::move(type)); }
  static Value MakeArray(Array a) { Value v; v.kind_ = Kind::kArray; v.array_ = std::move(a); return v; }
  static Value MakeStruct(Struct s) { Value v; v.kind_ = Kind::kStruct; v.struct_ = std::move(s); return v; }

  Kind kind() const { return kind_; }
  const std::string& str() const { return str_; }
  int64_t int_value() const { return int_; }
  bool bool_value() const { return int_ != 0; }
  double double_value() const { return dbl_; }
  const Array& array() const { return array_; }
  const Struct& members() const { return struct_; }
  // The wire type name, for error messages ("string", "int", ...).
  std::string_view TypeName() const;

 private:
  Value(Kind k, std::string s) : kind_(k), str_(std::move(s)) {}
  Kind kind_ = Kind::kNil;
  std::string str_;  // text, or the element name of a kOther value
  int64_t int_ = 0;
  double dbl_ = 0;
  Array array_;
  Struct struct_;
};

struct MethodCall {
  std::string method;
  std::vector<Value> params;
};

// Standard fault codes of the XML-RPC fault interoperability conventions.
inline constexpr int kFaultParse = -32700;           // not well formed
inline constexpr int kFaultInvalidRequest = -32600;  // not a conforming call
inline constexpr int kFaultNoMethod = -32601;        // requested method not found
inline constexpr int kFaultInvalidParams = -32602;   // wrong number or types of params

struct Fault {
  int code = kFaultParse;
  std::string message;
};

// Decodes a methodCall document. Errors carry the fault to answer with.
base::Result<MethodCall, Fault> DecodeCall(std::string_view body);

// The cloud's answer array: (true, text body, 0), (true, integer body, 0) or
// (false, message, code).
std::string EncodeResponse(bool ok, std::string_view body, int64_t code);
std::string EncodeResponseInt(int64_t body, int64_t code);
std::string EncodeFault(int code, std::string_view message);

// XML character data escaping (&, <, >, and quotes for attributes).
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace sim
