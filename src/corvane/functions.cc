/*
 * Provides the provider functions that turn a map into template text and back. Both go through a
 * list of TemplateTextElement, each a pair or a vector: encoding checks the map, collects the
 * elements and writes them in one go, decoding parses the text and groups the elements by key.
 * Failures come back as FunctionError values, and an encoding stops at the first one. Each encode
 * call uses an Encoder of its own, because the elements gather in a member.
 */
#include "corvane/functions.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/validators.h"
#include "corvane/template_text.h"
#include "crvapi/dynamic/dyntemplate.h"

namespace corvane {
namespace {

using plugin::FunctionError;
using plugin::Type;
using plugin::Value;
using FunctionResult = base::Result<Value, FunctionError>;

bool IsMapLike(const Value& v) {
  return v.IsKnown() && !v.IsNull() && (v.type().kind() == Type::Kind::kMap || v.type().kind() == Type::Kind::kObject);
}
bool IsListLike(const Value& v) {
  const Type::Kind k = v.type().kind();
  return v.IsKnown() && !v.IsNull() && (k == Type::Kind::kList || k == Type::Kind::kSet || k == Type::Kind::kTuple);
}

// The text of a string, number or bool (as the host converts them), or nothing.
std::optional<std::string> TextOf(const Value& v) {
  // Unknown, null and collection values give nothing, which the callers use to go on to the map
  // and list cases or to refuse the value.
  if (!v.IsKnown() || v.IsNull() || !v.type().IsPrimitive()) return std::nullopt;
  auto s = plugin::Convert(v, Type::String());
  if (!s.ok()) return std::nullopt;
  return s->AsString();
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Builds the elements of template_encode's text, or the first fault found.
class Encoder {
 public:
  FunctionResult Encode(const Value& map) {
    if (!IsMapLike(map)) return Fail("template_encode takes a map of template keys, got " + What(map));
    KeyCheck top;
    for (const auto& [key, v] : map.entries()) {
      if (auto err = top.Check(key, key)) return Fail(*err);
      if (std::optional<std::string> text = TextOf(v)) {
        if (auto err = Pair(key, key, *text)) return Fail(*err);
      } else if (IsMapLike(v)) {
        // An empty list is not accepted here and ends in the refusal below: it would write no
        // element, and its key would vanish from the text without notice.
        if (auto err = Vector(key, v)) return Fail(*err);
      } else if (IsListLike(v) && v.size() > 0) {
        for (size_t i = 0; i < v.elements().size(); ++i) {
          const Value& item = v.elements()[i];
          // The index serves the error texts only, as in "DISK[1]"; the element itself is written
          // under the plain key, so the items of a list repeat it.
          const std::string path = fmt::format("{}[{}]", key, i);
          if (std::optional<std::string> text = TextOf(item)) {
            if (auto err = Pair(key, path, *text)) return Fail(*err);
          } else if (IsMapLike(item)) {
            if (auto err = Vector(key, item, path)) return Fail(*err);
          } else {
            return Fail(fmt::format("the value of {} must be a text or a map of texts, got {}", Quoted(path), What(item)));
          }
        }
      } else {
        return Fail(fmt::format("the value of {} must be a text, a map of texts or a list of them, got {}",
                                Quoted(key), What(v)));
      }
    }
    // The text is written after the whole map has passed, so a refused map never yields part of a
    // text.
    return Value::String(WriteTemplateText(elements_));
  }

 private:
  // Keys of one level: template keys, no two that differ only in letter case.
  struct KeyCheck {
    // Each level has its own map, so a vector's member may share its name with a top-level key.
    // With "Size" and then "SIZE", both upper-cased to SIZE, the second emplace adds nothing and
    // the message can quote both spellings.
    std::map<std::string, std::string> seen;  // upper-cased key -> the key as given
    std::optional<std::string> Check(const std::string& key, const std::string& path) {
      if (!isTemplateKey(key)) {
        return fmt::format("the key {} is not a template key: use letters, digits and _ only", Quoted(path));
      }
      const std::string upper = crvapi::dynamic::ToUpper(key);
      auto [it, added] = seen.emplace(upper, key);
      if (!added) {
        return fmt::format("the keys {} and {} name the same template key {}; keep one of them", Quoted(it->second),
                           Quoted(key), upper);
      }
      return std::nullopt;
    }
  };

  // Names the value in an error text. Null and unknown are told apart first, since their type
  // alone would not say why they were refused.
  static std::string What(const Value& v) {
    if (v.IsNull()) return "null";
    if (!v.IsKnown()) return "an unknown value";
    return v.type().DebugString();
  }
  // unstorableText returns the reason as a phrase that completes "the value of X", or an empty
  // string when there is nothing to object to.
  static std::optional<std::string> Storable(const std::string& path, const std::string& text) {
    if (std::string why = unstorableText(text); !why.empty()) return fmt::format("the value of {} {}", Quoted(path), why);
    return std::nullopt;
  }

  // The key is what gets written; the path only tells the user where a refused value sits.
  std::optional<std::string> Pair(const std::string& key, const std::string& path, const std::string& text) {
    if (auto err = Storable(path, text)) return err;
    TemplateTextElement e;
    e.key = key;
    e.value = text;
    elements_.push_back(std::move(e));
    return std::nullopt;
  }

  // Inside a list the caller passes a path with the index, so a member is reported as
  // "DISK[1].SIZE"; otherwise the key serves as the path.
  std::optional<std::string> Vector(const std::string& key, const Value& members, std::string path = {}) {
    if (path.empty()) path = key;
    TemplateTextElement e;
    e.key = key;
    e.is_vector = true;
    KeyCheck inner;
    for (const auto& [k, v] : members.entries()) {
      const std::string at = path + "." + k;
      if (auto err = inner.Check(k, at)) return err;
      std::vector<Value> texts;
      // A member may be a list of texts, which becomes one pair per item: A = ["1", "2"] gives
      // A="1" and A="2". An empty list is wrapped as a single value instead and refused below, as
      // it is no text.
      if (IsListLike(v) && v.size() > 0) {
        texts = v.elements();
      } else {
        texts = {v};
      }
      for (const Value& t : texts) {
        std::optional<std::string> text = TextOf(t);
        if (!text) return fmt::format("the value of {} must be a text, got {}", Quoted(at), What(t));
        if (auto err = Storable(at, *text)) return err;
        e.pairs.emplace_back(k, *text);
      }
    }
    // Added only once every member has passed, so elements_ never holds a half-filled vector.
    elements_.push_back(std::move(e));
    return std::nullopt;
  }

  static base::Unexpected<FunctionError> Fail(std::string text) {
    return base::MakeUnexpected(FunctionError{std::move(text), 0});
  }

  std::vector<TemplateTextElement> elements_;
};

// Several values under one key become a tuple of them, in order; one stays itself.
Value Collapse(std::vector<Value> values) {
  // Callers pass at least one value. A list of one item therefore does not survive encoding and
  // decoding: it comes back as the item itself.
  if (values.size() == 1) return std::move(values.front());
  return Value::Tuple(std::move(values));
}

FunctionResult Decode(const Value& text) {
  auto parsed = ParseTemplateText(text.AsString());
  // A parse error becomes the function's error, with the parser's own text after the function
  // name.
  if (!parsed.ok()) return FunctionError{"template_decode: " + parsed.error().String(), 0};
  // Groups by the exact spelling, so keys that differ only in letter case stay separate
  // attributes. Values keep the order of the text within a key, while the keys themselves are
  // sorted by the map.
  std::map<std::string, std::vector<Value>> by_key;
  for (const TemplateTextElement& e : *parsed) {
    if (!e.is_vector) {
      by_key[e.key].push_back(Value::String(e.value));
      continue;
    }
    // Members repeated inside one vector collapse the same way as repeated keys, but only within
    // that vector; a second vector of the same key starts afresh.
    std::map<std::string, std::vector<Value>> members;
    for (const auto& [k, v] : e.pairs) members[k].push_back(Value::String(v));
    std::map<std::string, Value> attrs;
    for (auto& [k, values] : members) attrs.emplace(k, Collapse(std::move(values)));
    by_key[e.key].push_back(Value::Object(std::move(attrs)));
  }
  std::map<std::string, Value> attrs;
  // For A="1", A="2" and B="3" the result is an object whose A is a tuple of two texts and whose B
  // is the text itself.
  for (auto& [k, values] : by_key) attrs.emplace(k, Collapse(std::move(values)));
  return Value::Object(std::move(attrs));
}

}  // namespace

plugin::Function functionTemplateEncode() {
  plugin::Function f;
  f.Summary = "The cloud's template text for a map of template keys";
  f.Description =
      "Returns the template text for `map`: each text value becomes a pair `KEY=\"value\"`, with `\"` and `\\` "
      "escaped as the resources write them, each map of texts a vector `KEY=[ A=\"1\", B=\"2\" ]`, and a list "
      "of texts or maps one pair or vector per item under the same key. Keys are written as given (the cloud "
      "stores them upper-cased) and checked as the resources check tag and context keys: letters, digits and `_` "
      "only, no two keys of one level that differ only in letter case. Numbers and bools are written as their "
      "text; a value with a control character other than tab and line feed is refused, since the cloud cannot "
      "store it as written.";
  // The type is dynamic because one map may mix texts, maps and lists; Encode therefore does the
  // checking that a declared type would otherwise do.
  f.Parameters = {plugin::FunctionParameter{
      .Name = "map",
      .Type = Type::Dynamic(),
      .Description = "A map (or object) of template keys to texts, maps of texts, or lists of them."}};
  f.Return = Type::String();
  // A new Encoder for each call keeps the elements of one call out of the next. Reading args[0]
  // relies on the host passing the one declared parameter.
  f.Call = [](const std::vector<Value>& args) { return Encoder().Encode(args[0]); };
  return f;
}

plugin::Function functionTemplateDecode() {
  plugin::Function f;
  f.Summary = "The map of a template text";
  f.Description =
      "Reads a template text the way the provider reads a `template` attribute and returns an object: a pair "
      "`KEY=\"value\"` becomes a text attribute, a vector `KEY=[ ... ]` an object of texts, and a key that "
      "appears more than once a list of its values in the order of the text. Keys keep their spelling. A text "
      "that does not read fails with the line and column where reading stopped. "
      "`template_decode(template_encode(m))` is `m` for every map of texts that template_encode takes.";
  f.Parameters = {plugin::FunctionParameter{.Name = "text", .Type = Type::String(), .Description = "A template text."}};
  // Dynamic, since the attributes of the returned object depend on the keys in the text.
  f.Return = Type::Dynamic();
  f.Call = [](const std::vector<Value>& args) { return Decode(args[0]); };
  return f;
}

// The error texts in Encode and Decode spell these names out too, so a rename has to change both
// places.
std::map<std::string, plugin::Function> providerFunctions() {
  return {{"template_encode", functionTemplateEncode()}, {"template_decode", functionTemplateDecode()}};
}

}  // namespace corvane
