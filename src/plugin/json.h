// The host's JSON value encoding (DynamicValue.json, RawState.json). JSON has no unknown
// values. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "plugin/value.h"

namespace plugin {

struct JSONDecodeOptions {
  // Drop object attributes that the type lacks instead of failing ("unsupported attribute").
  bool drop_unknown_attributes = false;
};

// Decodes JSON text as a value of type t: numbers as JSON numbers or numeric strings,
// numbers and bools accepted where a string is expected, missing object attributes null.
// Never throws; nesting is limited to kMaxJSONDepth.
base::Result<Value, std::string> DecodeJSON(std::string_view json, const Type& t,
                                            JSONDecodeOptions opts = {});
inline constexpr int kMaxJSONDepth = 128;

// Encodes a known value (unknown values are written as null). Integers and numbers held
// as decimal text are written exactly; doubles in the shortest text that reads back as the
// same double (as the host writes them); infinities, which JSON lacks, as null.
std::string EncodeJSON(const Value& v);
// As above, typed: Dynamic-typed parts are written as {"type": ..., "value": ...}.
std::string EncodeJSON(const Value& v, const Type& t);

}  // namespace plugin
