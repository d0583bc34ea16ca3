/*
 * Converts between JSON text and typed values, with the expected type steering both directions.
 * Decoding takes two passes: Builder collects parser events into a JNode tree, then Decoder walks
 * that tree beside the type and reports the path of the first mismatch. The tree in between keeps
 * number text intact and lets a dynamic value find its type before its value is decoded, whichever
 * comes first in the text. Encoding is one recursive walk that appends to a single string and
 * writes null for what it cannot express. Exceptions are caught at the public entry points, as an
 * error when decoding and as "null" when encoding.
 */
#include "plugin/json.h"

#include <cmath>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

namespace plugin {

namespace {

// A parsed JSON document that keeps every number's text, so that numbers beyond
// int64 and double keep their full precision.
struct JNode {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  std::string text;  // string value or number text
  std::vector<JNode> items;      // array elements, or object member values
  std::vector<std::string> keys;  // object member names, parallel to items
};

// Receives the parser's events in document order and grows the tree under root_, which must
// outlive it. A handler that returns false stops the parse, and error_ then holds the reason.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(JNode& root) : root_(root) {}
  const std::string& error() const { return error_; }

  bool null() override { return Put(JNode{}); }
  bool boolean(bool v) override {
    JNode n;
    n.kind = JNode::kBool;
    n.b = v;
    return Put(std::move(n));
  }
  bool number_integer(number_integer_t v) override { return Number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Number(std::to_string(v)); }
  // The parser's double is ignored and the source text kept. Integers too large for 64 bits also
  // arrive here, so 18446744073709551616 keeps all its digits.
  bool number_float(number_float_t, const string_t& s) override { return Number(s); }
  bool string(string_t& s) override {
    JNode n;
    n.kind = JNode::kString;
    n.text = std::move(s);
    return Put(std::move(n));
  }
  bool binary(binary_t&) override {
    error_ = "binary data is not JSON";
    return false;
  }
  bool start_object(std::size_t) override {
    JNode n;
    n.kind = JNode::kObject;
    return Open(std::move(n));
  }
  bool key(string_t& k) override {
    // Held until the member's value arrives. Place uses it up before a nested container opens, so
    // in {"a":{"b":1}} the inner "b" cannot overwrite "a" too early.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    JNode n;
    n.kind = JNode::kArray;
    return Open(std::move(n));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = "invalid JSON at byte " + std::to_string(pos) + ": " + e.what();
    return false;
  }

 private:
  bool Number(std::string text) {
    JNode n;
    n.kind = JNode::kNumber;
    n.text = std::move(text);
    return Put(std::move(n));
  }
  // Attaches a finished scalar or a newly opened container to the innermost open container, or
  // makes it the root when none is open. In an object the name and value are pushed together,
  // which keeps keys and items parallel.
  JNode* Place(JNode&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    JNode* top = stack_.back();
    if (top->kind == JNode::kObject) top->keys.push_back(std::move(key_));
    top->items.push_back(std::move(n));
    return &top->items.back();
  }
  bool Put(JNode&& n) {
    Place(std::move(n));
    return true;
  }
  bool Open(JNode&& n) {
    // Only open containers count towards the limit, scalars do not. Bounding the tree here also
    // bounds the recursion of Decoder and ToNlohmann, which run on it later.
    if (static_cast<int>(stack_.size()) >= kMaxJSONDepth) {
      error_ = "JSON is nested too deeply";
      return false;
    }
    stack_.push_back(Place(std::move(n)));
    return true;
  }

  JNode& root_;
  // Open containers; pointers stay valid because only the innermost one grows.
  std::vector<JNode*> stack_;
  std::string key_;
  std::string error_;
};

// Rebuilds a library value from a subtree, needed for the "type" part of a dynamic value, which
// Type::FromJSON takes in that form. Of duplicate member names the last one wins.
nlohmann::json ToNlohmann(const JNode& n) {
  switch (n.kind) {
    case JNode::kNull: return nullptr;
    case JNode::kBool: return n.b;
    // With exceptions turned off, text that does not parse gives a discarded value instead of a
    // throw.
    case JNode::kNumber: return nlohmann::json::parse(n.text, nullptr, false);
    case JNode::kString: return n.text;
    case JNode::kArray: {
      auto a = nlohmann::json::array();
      for (const auto& i : n.items) a.push_back(ToNlohmann(i));
      return a;
    }
    case JNode::kObject: {
      auto o = nlohmann::json::object();
      for (size_t i = 0; i < n.keys.size(); ++i) o[n.keys[i]] = ToNlohmann(n.items[i]);
      return o;
    }
  }
  return nullptr;
}

const char* NodeKindName(const JNode& n) {
  switch (n.kind) {
    case JNode::kNull: return "null";
    case JNode::kBool: return "bool";
    case JNode::kNumber: return "number";
    case JNode::kString: return "string";
    case JNode::kArray: return "array";
    case JNode::kObject: return "object";
  }
  return "unknown";
}

class Decoder {
 public:
  explicit Decoder(JSONDecodeOptions opts) : opts_(opts) {}

  // Recurses over node and type together. A null is accepted for every type and becomes a null of
  // that type, so the cases below never see one. The path grows on the way down, for example
  // rule[1].name, and is used just for messages.
  base::Result<Value, std::string> Decode(const JNode& n, const Type& t, const std::string& path) {
    if (n.kind == JNode::kNull) return Value::Null(t);
    switch (t.kind()) {
      case Type::Kind::kDynamic: {
        if (n.kind != JNode::kObject) return Fail(path, "dynamic value must be an object with type and value");
        const JNode* tn = nullptr;
        const JNode* vn = nullptr;
        // Both members are located before either is decoded, because the value can be read only
        // once its type is known. Other members are ignored.
        for (size_t i = 0; i < n.keys.size(); ++i) {
          if (n.keys[i] == "type") tn = &n.items[i];
          else if (n.keys[i] == "value") vn = &n.items[i];
        }
        if (!tn || !vn) return Fail(path, "dynamic value must be an object with type and value");
        auto type = Type::FromJSON(ToNlohmann(*tn));
        if (!type.ok()) return Fail(path, "dynamic value type: " + type.error());
        return Decode(*vn, *type, path);
      }
      case Type::Kind::kBool:
        if (n.kind == JNode::kBool) return Value::Bool(n.b);
        // Only these two exact spellings convert; "1" or "True" is a mismatch.
        if (n.kind == JNode::kString && (n.text == "true" || n.text == "false")) {
          return Value::Bool(n.text == "true");
        }
        return Mismatch(path, "bool", n);
      case Type::Kind::kNumber:
        if (n.kind == JNode::kNumber || n.kind == JNode::kString) {
          auto v = Value::NumberFromText(n.text);
          if (!v.ok()) return Fail(path, v.error());
          return v;
        }
        return Mismatch(path, "number", n);
      case Type::Kind::kString:
        if (n.kind == JNode::kString) return Value::String(n.text);
        if (n.kind == JNode::kNumber) {
          // The number passes through Value so that the string gets the same text NumberText gives
          // elsewhere. If it cannot be read as a number, the source text is used.
          auto v = Value::NumberFromText(n.text);
          return Value::String(v.ok() ? v->NumberText() : n.text);
        }
        if (n.kind == JNode::kBool) return Value::String(n.b ? "true" : "false");
        return Mismatch(path, "string", n);
      case Type::Kind::kList:
      case Type::Kind::kSet: {
        if (n.kind != JNode::kArray) return Mismatch(path, t.kind() == Type::Kind::kList ? "list" : "set", n);
        std::vector<Value> elems;
        elems.reserve(n.items.size());
        for (size_t i = 0; i < n.items.size(); ++i) {
          ASSIGN_OR_RETURN(Value e, Decode(n.items[i], t.element(), path + "[" + std::to_string(i) + "]"));
          elems.push_back(std::move(e));
        }
        if (t.kind() == Type::Kind::kList) return Value::List(t.element(), std::move(elems));
        return Value::Set(t.element(), std::move(elems));
      }
      case Type::Kind::kTuple: {
        if (n.kind != JNode::kArray) return Mismatch(path, "tuple", n);
        const auto& types = t.tuple_elements();
        // The lengths must agree, since the loop below indexes items by the type's positions.
        if (n.items.size() != types.size()) {
          return Fail(path, "tuple of " + std::to_string(types.size()) + " elements required");
        }
        std::vector<Value> elems;
        for (size_t i = 0; i < types.size(); ++i) {
          ASSIGN_OR_RETURN(Value e, Decode(n.items[i], types[i], path + "[" + std::to_string(i) + "]"));
          elems.push_back(std::move(e));
        }
        return Value::Tuple(std::move(elems));
      }
      case Type::Kind::kMap: {
        if (n.kind != JNode::kObject) return Mismatch(path, "map", n);
        std::map<std::string, Value> entries;
        for (size_t i = 0; i < n.keys.size(); ++i) {
          const std::string& k = n.keys[i];
          ASSIGN_OR_RETURN(Value e, Decode(n.items[i], t.element(), path + "[\"" + k + "\"]"));
          // A repeated key keeps its last value, but the earlier ones are decoded too, so a bad
          // one still fails the whole map.
          entries.insert_or_assign(k, std::move(e));
        }
        return Value::Map(t.element(), std::move(entries));
      }
      case Type::Kind::kObject: {
        if (n.kind != JNode::kObject) return Mismatch(path, "object", n);
        const auto& types = t.attributes();
        std::map<std::string, Value> attrs;
        for (size_t i = 0; i < n.keys.size(); ++i) {
          const std::string& k = n.keys[i];
          const JNode& v = n.items[i];
          auto it = types.find(k);
          if (it == types.end()) {
            // A skipped attribute is not decoded, so its content cannot cause an error.
            if (opts_.drop_unknown_attributes) continue;
            return Fail(path, "unsupported attribute \"" + k + "\"");
          }
          ASSIGN_OR_RETURN(Value e, Decode(v, it->second, path.empty() ? k : path + "." + k));
          attrs.insert_or_assign(k, std::move(e));
        }
        return Value::Object(std::move(attrs), t);  // missing attributes are null
      }
    }
    return Fail(path, "unsupported type");
  }

 private:
  static base::Result<Value, std::string> Fail(const std::string& path, const std::string& msg) {
    // At the root the path is empty and the "at" part is left out. Deeper down a message reads:
    // json: at a[0]: bool required, got array.
    return "json: " + (path.empty() ? "" : "at " + path + ": ") + msg;
  }
  static base::Result<Value, std::string> Mismatch(const std::string& path, const char* want, const JNode& n) {
    return Fail(path, std::string(want) + " required, got " + NodeKindName(n));
  }

  JSONDecodeOptions opts_;
};

// Quotes and escapes through the library. The replace handler turns invalid UTF-8 into U+FFFD,
// where the default would throw and lose the whole document; other non-ASCII text is written as it
// is.
void AppendString(std::string& out, const std::string& s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes v in the shape of t, not of its own type. JSON has no notion of an unknown value, so
// unknown becomes null just as null does, and so does anything nested beyond the depth limit. This
// test comes before the dynamic case, so a null there is a bare null without the type wrapper.
void EncodeTo(std::string& out, const Value& v, const Type& t, int depth) {
  if (v.IsNull() || !v.IsKnown() || depth > kMaxJSONDepth) {
    out += "null";
    return;
  }
  if (t.kind() == Type::Kind::kDynamic) {
    // The same wrapper that Decoder reads: a string "x" under a dynamic type becomes
    // {"type":"string","value":"x"}. The inner call uses the value's own type.
    out += "{\"type\":" + v.type().ToJSONString() + ",\"value\":";
    EncodeTo(out, v, v.type(), depth + 1);
    out += "}";
    return;
  }
  Value converted;
  // A value of another type is converted first, so the accessors below match t. If that fails,
  // this element alone becomes null and the rest of the document is still written.
  if (!(v.type() == t)) {
    auto c = Convert(v, t);
    if (!c.ok()) {
      out += "null";
      return;
    }
    converted = std::move(c).value();
  }
  // Refers to the original when the types agree, which avoids a copy. The converted value is
  // declared outside the block above so that this reference stays valid.
  const Value& cv = v.type() == t ? v : converted;
  switch (t.kind()) {
    case Type::Kind::kBool: out += cv.AsBool() ? "true" : "false"; return;
    case Type::Kind::kNumber:
      // JSON has no infinities.
      if (!cv.IsInt() && !cv.IsBigNumber() && std::isinf(cv.AsFloat())) out += "null";
      else out += cv.NumberText();
      return;
    case Type::Kind::kString: AppendString(out, cv.AsString()); return;
    case Type::Kind::kList:
    case Type::Kind::kSet: {
      out += "[";
      bool first = true;
      for (const auto& e : cv.elements()) {
        if (!first) out += ",";
        first = false;
        EncodeTo(out, e, t.element(), depth + 1);
      }
      out += "]";
      return;
    }
    case Type::Kind::kTuple: {
      out += "[";
      const auto& types = t.tuple_elements();
      for (size_t i = 0; i < types.size(); ++i) {
        if (i) out += ",";
        // The type sets the length: missing elements are written as null and surplus ones are
        // dropped.
        if (i < cv.elements().size()) EncodeTo(out, cv.elements()[i], types[i], depth + 1);
        else out += "null";
      }
      out += "]";
      return;
    }
    case Type::Kind::kMap: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : cv.entries()) {
        if (!first) out += ",";
        first = false;
        AppendString(out, k);
        out += ":";
        EncodeTo(out, e, t.element(), depth + 1);
      }
      out += "}";
      return;
    }
    case Type::Kind::kObject: {
      out += "{";
      bool first = true;
      // Walks the type's attributes, not the value's, so every declared name appears in the
      // output, with null where the value has none.
      for (const auto& [name, at] : t.attributes()) {
        if (!first) out += ",";
        first = false;
        AppendString(out, name);
        out += ":";
        const Value* a = cv.Attr(name);
        if (a) EncodeTo(out, *a, at, depth + 1);
        else out += "null";
      }
      out += "}";
      return;
    }
    case Type::Kind::kDynamic: out += "null"; return;
  }
}

}  // namespace

base::Result<Value, std::string> DecodeJSON(std::string_view json, const Type& t, JSONDecodeOptions opts) {
  try {
    JNode root;
    Builder b(root);
    // The final true makes the parser reject text after the document, so "1 2" is an error. A
    // failed parse leaves a partial tree, which is not decoded.
    bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &b, nlohmann::json::input_format_t::json, true);
    if (!ok) return "json: " + (b.error().empty() ? std::string("invalid JSON") : b.error());
    Decoder d(opts);
    return d.Decode(root, t, "");
  } catch (const std::exception& e) {
    return std::string("json: invalid JSON: ") + e.what();
  } catch (...) {
    return std::string("json: invalid JSON");
  }
}

std::string EncodeJSON(const Value& v, const Type& t) {
  std::string out;
  try {
    EncodeTo(out, v, t, 0);
  } catch (...) {
    // The partly written string is dropped, so the caller gets a valid document even here.
    return "null";
  }
  return out;
}

std::string EncodeJSON(const Value& v) { return EncodeJSON(v, v.type()); }

}  // namespace plugin
