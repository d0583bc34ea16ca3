#include "plugin/msgpack.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include <msgpack.hpp>

namespace plugin {

namespace {

// The path of the value being decoded, formatted only for error messages.
class PathTrail {
 public:
  void PushAttr(std::string_view name) { steps_.push_back({0, name, 0}); }
  void PushKey(std::string_view key) { steps_.push_back({1, key, 0}); }
  void PushIndex(size_t i) { steps_.push_back({2, {}, i}); }
  void Pop() { steps_.pop_back(); }
  std::string Format() const {
    std::string out;
    for (const auto& s : steps_) {
      if (s.kind == 0) {
        if (!out.empty()) out += ".";
        out += s.text;
      } else if (s.kind == 1) {
        out += "[\"" + std::string(s.text) + "\"]";
      } else {
        out += "[" + std::to_string(s.index) + "]";
      }
    }
    return out;
  }

 private:
  struct Step {
    int kind;
    std::string_view text;
    size_t index;
  };
  std::vector<Step> steps_;
};

const char* ObjectKindName(const msgpack::object& o) {
  switch (o.type) {
    case msgpack::type::NIL: return "nil";
    case msgpack::type::BOOLEAN: return "bool";
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER: return "integer";
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return "float";
    case msgpack::type::STR: return "string";
    case msgpack::type::BIN: return "binary";
    case msgpack::type::ARRAY: return "array";
    case msgpack::type::MAP: return "map";
    case msgpack::type::EXT: return "extension";
  }
  return "unknown";
}

class Decoder {
 public:
  base::Result<Value, std::string> Decode(const msgpack::object& o, const Type& t, int depth) {
    if (depth > kMaxMsgpackDepth) return Fail("value is nested too deeply");
    // Any extension is an unknown value; refinements (extension 12) are dropped.
    if (o.type == msgpack::type::EXT) return Value::Unknown(t);
    if (o.type == msgpack::type::NIL) return Value::Null(t);
    switch (t.kind()) {
      case Type::Kind::kDynamic: return DecodeDynamic(o, depth);
      case Type::Kind::kBool:
        if (o.type != msgpack::type::BOOLEAN) return Mismatch("bool", o);
        return Value::Bool(o.via.boolean);
      case Type::Kind::kNumber: return DecodeNumber(o);
      case Type::Kind::kString:
        if (o.type == msgpack::type::STR) return Value::String(std::string(o.via.str.ptr, o.via.str.size));
        if (o.type == msgpack::type::BIN) return Value::String(std::string(o.via.bin.ptr, o.via.bin.size));
        return Mismatch("string", o);
      case Type::Kind::kList:
      case Type::Kind::kSet: {
        if (o.type != msgpack::type::ARRAY) return Mismatch(t.kind() == Type::Kind::kList ? "list" : "set", o);
        std::vector<Value> elems;
        elems.reserve(o.via.array.size);
        for (uint32_t i = 0; i < o.via.array.size; ++i) {
          path_.PushIndex(i);
          ASSIGN_OR_RETURN(Value e, Decode(o.via.array.ptr[i], t.element(), depth + 1));
          path_.Pop();
          elems.push_back(std::move(e));
        }
        if (t.kind() == Type::Kind::kList) return Value::List(t.element(), std::move(elems));
        return Value::Set(t.element(), std::move(elems));
      }
      case Type::Kind::kMap: {
        if (o.type != msgpack::type::MAP) return Mismatch("map", o);
        std::map<std::string, Value> entries;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
          const auto& kv = o.via.map.ptr[i];
          ASSIGN_OR_RETURN(std::string key, Key(kv.key));
          path_.PushKey(key);
          ASSIGN_OR_RETURN(Value e, Decode(kv.val, t.element(), depth + 1));
          path_.Pop();
          entries.insert_or_assign(std::move(key), std::move(e));
        }
        return Value::Map(t.element(), std::move(entries));
      }
      case Type::Kind::kObject: {
        if (o.type != msgpack::type::MAP) return Mismatch("object", o);
        const auto& types = t.attributes();
        std::map<std::string, Value> attrs;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
          const auto& kv = o.via.map.ptr[i];
          ASSIGN_OR_RETURN(std::string key, Key(kv.key));
          auto it = types.find(key);
          if (it == types.end()) return Fail("unsupported attribute \"" + key + "\"");
          path_.PushAttr(it->first);
          ASSIGN_OR_RETURN(Value e, Decode(kv.val, it->second, depth + 1));
          path_.Pop();
          if (!attrs.emplace(std::move(key), std::move(e)).second) {
            return Fail("duplicate attribute \"" + it->first + "\"");
          }
        }
        // Attributes the map leaves out are null.
        return Value::Object(std::move(attrs), t);
      }
      case Type::Kind::kTuple: {
        if (o.type != msgpack::type::ARRAY) return Mismatch("tuple", o);
        const auto& types = t.tuple_elements();
        if (o.via.array.size != types.size()) {
          return Fail("tuple of " + std::to_string(types.size()) + " elements required, got " +
                      std::to_string(o.via.array.size));
        }
        std::vector<Value> elems;
        for (uint32_t i = 0; i < o.via.array.size; ++i) {
          path_.PushIndex(i);
          ASSIGN_OR_RETURN(Value e, Decode(o.via.array.ptr[i], types[i], depth + 1));
          path_.Pop();
          elems.push_back(std::move(e));
        }
        return Value::Tuple(std::move(elems));
      }
    }
    return Fail("unsupported type");
  }

 private:
  base::Result<Value, std::string> Fail(const std::string& msg) const {
    std::string p = path_.Format();
    return "msgpack: " + (p.empty() ? "" : "at " + p + ": ") + msg;
  }
  base::Result<Value, std::string> Mismatch(const char* want, const msgpack::object& o) const {
    return Fail(std::string(want) + " required, got " + ObjectKindName(o));
  }

  base::Result<std::string, std::string> Key(const msgpack::object& k) const {
    if (k.type == msgpack::type::STR) return std::string(k.via.str.ptr, k.via.str.size);
    if (k.type == msgpack::type::BIN) return std::string(k.via.bin.ptr, k.via.bin.size);
    return base::MakeUnexpected(
        Fail(std::string("map keys must be strings, got ") + ObjectKindName(k)).error());
  }

  base::Result<Value, std::string> DecodeNumber(const msgpack::object& o) const {
    switch (o.type) {
      case msgpack::type::POSITIVE_INTEGER:
        if (o.via.u64 <= static_cast<uint64_t>(INT64_MAX)) return Value::Int(static_cast<int64_t>(o.via.u64));
        return Value::NumberFromText(std::to_string(o.via.u64));
      case msgpack::type::NEGATIVE_INTEGER: return Value::Int(o.via.i64);
      case msgpack::type::FLOAT32:
      case msgpack::type::FLOAT64:
        if (std::isnan(o.via.f64)) return Fail("NaN is not a number");
        return Value::Float(o.via.f64);
      case msgpack::type::STR: {
        auto n = Value::NumberFromText(std::string_view(o.via.str.ptr, o.via.str.size));
        if (!n.ok()) return Fail(n.error());
        return n;
      }
      default: return Mismatch("number", o);
    }
  }

  // A known dynamic value: [type JSON (bin or str), value encoded per that type].
  base::Result<Value, std::string> DecodeDynamic(const msgpack::object& o, int depth) {
    if (o.type != msgpack::type::ARRAY || o.via.array.size != 2) {
      return Fail(std::string("dynamic value must be a [type, value] array, got ") + ObjectKindName(o));
    }
    const msgpack::object& tj = o.via.array.ptr[0];
    std::string_view text;
    if (tj.type == msgpack::type::BIN) text = std::string_view(tj.via.bin.ptr, tj.via.bin.size);
    else if (tj.type == msgpack::type::STR) text = std::string_view(tj.via.str.ptr, tj.via.str.size);
    else return Fail(std::string("dynamic value type must be JSON bytes, got ") + ObjectKindName(tj));
    auto t = Type::FromJSONString(text);
    if (!t.ok()) return Fail("dynamic value type: " + t.error());
    return Decode(o.via.array.ptr[1], *t, depth + 1);
  }

  PathTrail path_;
};

// msgpack-cxx writes through any stream with write(const char*, size_t).
struct StringSink {
  std::string out;
  void write(const char* p, size_t n) { out.append(p, n); }
};
using Packer = msgpack::packer<StringSink>;

void EncodeTo(Packer& pk, const Value& v, const Type& t, int depth) {
  // In a dynamic position every value of a concrete type carries that type,
  // nulls and unknowns included, so that it decodes to the same value; only a
  // value whose own type is dynamic is written bare.
  if (t.kind() == Type::Kind::kDynamic && v.type().kind() != Type::Kind::kDynamic &&
      depth <= kMaxMsgpackDepth) {
    std::string tj = v.type().ToJSONString();
    pk.pack_array(2);
    pk.pack_bin(static_cast<uint32_t>(tj.size()));
    pk.pack_bin_body(tj.data(), static_cast<uint32_t>(tj.size()));
    EncodeTo(pk, v, v.type(), depth + 1);
    return;
  }
  if (v.IsNull()) {
    pk.pack_nil();
    return;
  }
  if (!v.IsKnown()) {
    static const char kZero = 0;
    pk.pack_ext(1, 0);
    pk.pack_ext_body(&kZero, 1);
    return;
  }
  if (depth > kMaxMsgpackDepth) {
    pk.pack_nil();
    return;
  }
  // Values of another type are converted where the type system allows; the walk
  // below follows t, so nested values get the same treatment.
  Value converted;
  if (!(v.type() == t)) {
    auto c = Convert(v, t);
    if (!c.ok()) {
      pk.pack_nil();
      return;
    }
    converted = std::move(c).value();
  }
  const Value& cv = v.type() == t ? v : converted;
  switch (t.kind()) {
    case Type::Kind::kBool:
      if (cv.AsBool()) pk.pack_true();
      else pk.pack_false();
      return;
    case Type::Kind::kNumber: {
      // Every number goes as its decimal text, which the host parses exactly as it
      // parses a number in the configuration: a planned 4 or 0.1 is then the same
      // value as the configured one at every depth (an older host compares sets
      // of numbers by their internal form), and no value goes through a
      // float-to-integer conversion of the msgpack library (2^64 overflowed it).
      if (!cv.IsInt() && !cv.IsBigNumber() && std::isinf(cv.AsFloat())) {
        // The host has no text for an infinity; as a double it is out of every integer
        // range the library's check looks at, so no conversion happens.
        pk.pack_double(cv.AsFloat());
        return;
      }
      const std::string text = cv.ExactNumberText();
      pk.pack_str(static_cast<uint32_t>(text.size()));
      pk.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
      return;
    }
    case Type::Kind::kString: {
      const std::string& s = cv.AsString();
      pk.pack_str(static_cast<uint32_t>(s.size()));
      pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
      return;
    }
    case Type::Kind::kList:
    case Type::Kind::kSet:
      pk.pack_array(static_cast<uint32_t>(cv.elements().size()));
      for (const auto& e : cv.elements()) EncodeTo(pk, e, t.element(), depth + 1);
      return;
    case Type::Kind::kTuple: {
      const auto& types = t.tuple_elements();
      pk.pack_array(static_cast<uint32_t>(types.size()));
      for (size_t i = 0; i < types.size(); ++i) {
        if (i < cv.elements().size()) EncodeTo(pk, cv.elements()[i], types[i], depth + 1);
        else pk.pack_nil();
      }
      return;
    }
    case Type::Kind::kMap:
      pk.pack_map(static_cast<uint32_t>(cv.entries().size()));
      for (const auto& [k, e] : cv.entries()) {
        pk.pack_str(static_cast<uint32_t>(k.size()));
        pk.pack_str_body(k.data(), static_cast<uint32_t>(k.size()));
        EncodeTo(pk, e, t.element(), depth + 1);
      }
      return;
    case Type::Kind::kObject: {
      // Exactly the attributes of the type: the host rejects any other set.
      const auto& types = t.attributes();
      pk.pack_map(static_cast<uint32_t>(types.size()));
      for (const auto& [name, at] : types) {
        pk.pack_str(static_cast<uint32_t>(name.size()));
        pk.pack_str_body(name.data(), static_cast<uint32_t>(name.size()));
        const Value* a = cv.Attr(name);
        if (a) EncodeTo(pk, *a, at, depth + 1);
        else pk.pack_nil();
      }
      return;
    }
    case Type::Kind::kDynamic: pk.pack_nil(); return;
  }
}

}  // namespace

base::Result<Value, std::string> DecodeMsgpack(std::string_view bytes, const Type& t) {
  if (bytes.empty()) return std::string("msgpack: no data");
  try {
    // Every element takes at least one byte, so no count may exceed the input size;
    // this keeps a hostile header from reserving huge arrays.
    const size_t n = bytes.size();
    msgpack::unpack_limit limit(n, n, n, n, n, kMaxMsgpackDepth);
    size_t off = 0;
    bool referenced = false;
    msgpack::object_handle oh =
        msgpack::unpack(bytes.data(), n, off, referenced, nullptr, nullptr, limit);
    if (!oh.zone()) return std::string("msgpack: truncated or malformed data");
    if (off != n) return std::string("msgpack: extra bytes after the value");
    Decoder d;
    return d.Decode(oh.get(), t, 0);
  } catch (const msgpack::depth_size_overflow&) {
    return std::string("msgpack: value is nested too deeply");
  } catch (const msgpack::insufficient_bytes&) {
    return std::string("msgpack: truncated data");
  } catch (const std::exception& e) {
    return std::string("msgpack: malformed data: ") + e.what();
  } catch (...) {
    return std::string("msgpack: malformed data");
  }
}

std::string EncodeMsgpack(const Value& v, const Type& t) {
  StringSink sink;
  try {
    Packer pk(sink);
    EncodeTo(pk, v, t, 0);
  } catch (...) {
    // Only allocation can fail here; answer null rather than half a value.
    return std::string(1, '\xc0');
  }
  return std::move(sink.out);
}

std::string EncodeMsgpack(const Value& v) { return EncodeMsgpack(v, v.type()); }

}  // namespace plugin
