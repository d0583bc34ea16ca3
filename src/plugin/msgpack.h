// The host's msgpack value encoding (DynamicValue.msgpack): encoding is driven by the
// type; unknown values are extension 0 (refinements, extension 12, are accepted and
// dropped); Dynamic-typed values are [type JSON bytes, value]. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "plugin/value.h"

namespace plugin {

// Decodes bytes as a value of type t. Never throws or crashes on malformed input: errors
// name the path where decoding failed. Nesting deeper than kMaxMsgpackDepth fails.
base::Result<Value, std::string> DecodeMsgpack(std::string_view bytes, const Type& t);
inline constexpr int kMaxMsgpackDepth = 128;

// Encodes v as type t. Values that do not conform are converted where the type system
// allows (see Convert); what cannot be converted is written as null.
std::string EncodeMsgpack(const Value& v, const Type& t);
// Encodes v as its own type.
std::string EncodeMsgpack(const Value& v);

}  // namespace plugin
