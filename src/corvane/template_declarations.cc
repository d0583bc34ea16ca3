/*
 * Turns declared attributes and block members into template pair texts and back, and builds their
 * schema entries from the same declarations. A write goes through keyText into a pair; a read
 * passes the last pair with the key through keyValue, so both directions hang on one KeyConv.
 * Blocks add a layer: blockKind and carries decide which members take part, fieldText decides
 * whether an empty member still writes, and readBlocks picks the vectors that readBlock turns into
 * objects. Nothing here changes shared state: the function-local statics are constants built on
 * first use.
 */
#include "corvane/template_declarations.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "corvane/ids.h"
#include "corvane/validators.h"
#include "corvane/values.h"
#include "crvapi/schemas/shared/quotas.h"

namespace corvane {

// The validator is built on the first call and reused after that; the language runs this
// initialisation once even when several threads arrive together.
plugin::ValidateResult checkText(const plugin::Value& v, const std::string& key) {
  static const plugin::ValidateFunc kText = validateText(false);
  return kText(v, key);
}

// ---- Conversions --------------------------------------------------------------

std::string keyText(const plugin::Value& v, KeyConv conv) {
  switch (conv) {
    case KeyConv::kText: return v.AsString();
    case KeyConv::kInt: return std::to_string(v.AsInt());
    // Fixed at six decimals, so anything finer is rounded away: 0.1 becomes "0.100000" and
    // 0.0000001 becomes "0.000000".
    case KeyConv::kCPU: return fmt::format("{:.6f}", v.AsFloat());
    case KeyConv::kIDs: return joinIDs(v);
    // Narrowed to 32 bits before formatting, so that digits only a double can hold do not reach
    // the text.
    case KeyConv::kFloat32: return crvapi::schemas::shared::FormatFloat32(static_cast<float>(v.AsFloat()));
  }
  return std::string();
}

// Numeric zeros are formatted by keyText itself, so a forced zero looks like a written one: "0"
// for kInt, "0.000000" for kCPU.
std::string zeroKeyText(KeyConv conv) {
  switch (conv) {
    case KeyConv::kText:
    case KeyConv::kIDs: return std::string();
    case KeyConv::kInt:
    case KeyConv::kCPU:
    case KeyConv::kFloat32: return keyText(plugin::Value::Int(0), conv);
  }
  return std::string();
}

namespace {

// The number `parse` reads from the whole of `text`; nullopt when it reads
// only a part, none, or one out of range.
template <class F>
std::optional<F> WholeNumberText(std::string_view text, F (*parse)(const char*, char**)) {
  // The copy supplies the terminating null character that the parser needs and a string_view does
  // not promise.
  const std::string s(text);
  char* end = nullptr;
  // The parser sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would reject a good number.
  errno = 0;
  const F f = parse(s.c_str(), &end);
  // `end` must reach the end of the text: "1.5x" stops at the x and is refused. Empty text needs
  // its own test, because there `end` equals both start and finish. "1e999" is consumed whole and
  // refused through errno.
  if (s.empty() || end != s.c_str() + s.size() || errno != 0) return std::nullopt;
  return f;
}

}  // namespace

plugin::Value keyValue(std::string_view text, KeyConv conv) {
  switch (conv) {
    case KeyConv::kText: return plugin::Value::String(std::string(text));
    case KeyConv::kInt: {
      auto n = ParseInt64(text);
      return n.ok() ? plugin::Value::Int(n.value()) : plugin::Value();
    }
    case KeyConv::kCPU: {
      const std::optional<double> f = WholeNumberText<double>(text, std::strtod);
      return f ? plugin::Value::Float(*f) : plugin::Value();
    }
    case KeyConv::kIDs: {
      auto ids = parseIDList(text);
      return ids.ok() ? intListValue(ids.value()) : plugin::Value();
    }
    case KeyConv::kFloat32: {
      // the shortest text of the 32-bit value, so that 0.1 reads back as 0.1
      const std::optional<float> f = WholeNumberText<float>(text, std::strtof);
      if (!f) return plugin::Value();
      auto v = plugin::Value::NumberFromText(crvapi::schemas::shared::FormatFloat32(*f));
      // When the formatted text is not accepted as a number, the parsed float is used directly
      // instead of reading the pair as null.
      return v.ok() ? *v : plugin::Value::Float(*f);
    }
  }
  return plugin::Value();
}

plugin::Schema typedSchema(KeyConv conv) {
  plugin::Schema s;
  switch (conv) {
    case KeyConv::kText: s.Type = plugin::ValueType::TypeString; break;
    case KeyConv::kInt: s.Type = plugin::ValueType::TypeInt; break;
    case KeyConv::kCPU:
    case KeyConv::kFloat32: s.Type = plugin::ValueType::TypeFloat; break;
    case KeyConv::kIDs:
      s.Type = plugin::ValueType::TypeList;
      s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = plugin::ValueType::TypeInt});
      break;
  }
  return s;
}

namespace {

// The pair text of a set attribute, or nullopt when the attribute is not set.
std::optional<std::string> KeyText(const plugin::ResourceAccessor& d, const TemplateKey& k) {
  auto [v, set] = d.GetOk(k.attr);
  if (!set) return std::nullopt;
  return keyText(v, k.conv);
}

// Assigns all three flags, so an earlier setting does not linger. kOptionalComputed is the one
// presence that raises two of them, Optional and Computed.
void SetPresence(plugin::Schema& s, Presence presence) {
  s.Required = presence == Presence::kRequired;
  s.Optional = presence == Presence::kOptional || presence == Presence::kOptionalComputed;
  s.Computed = presence == Presence::kOptionalComputed || presence == Presence::kComputed;
}

// The result refers into `block` or to the static null, so the caller must keep `block` alive
// while using it. A null block, an unknown block and a missing member all give null.
const plugin::Value& Member(const plugin::Value& block, const char* attr) {
  static const plugin::Value kNull;
  if (block.IsNull() || !block.IsKnown()) return kNull;
  auto it = block.entries().find(attr);
  return it == block.entries().end() ? kNull : it->second;
}

// A member whose pair is missing, as a block without `absent_is_null` reads it.
plugin::Value ZeroValue(const BlockField& f) {
  switch (f.conv) {
    case KeyConv::kText: return plugin::Value::String("");
    case KeyConv::kInt: return plugin::Value::Int(f.missing);
    case KeyConv::kCPU:
    case KeyConv::kFloat32: return plugin::Value::Float(0);
    case KeyConv::kIDs: return intListValue({});
  }
  return plugin::Value();
}

}  // namespace

void addTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                     const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) {
    // Nothing is deleted first, unlike in updateTemplateKeys, so this suits a template that does
    // not yet hold the declared keys.
    if (auto text = KeyText(d, k)) (void)tpl.AddPair(k.key, *text);
  }
}

bool updateTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                        const std::vector<TemplateKey>& keys) {
  bool changed = false;
  for (const TemplateKey& k : keys) {
    if (!d.HasChange(k.attr)) continue;
    changed = true;
    // Deleted before the attribute is looked up: an attribute that is no longer set then ends with
    // no pair, which is how a removal reaches the template, and a new value does not join an old
    // pair.
    tpl.Del(k.key);
    if (auto text = KeyText(d, k)) (void)tpl.AddPair(k.key, *text);
  }
  return changed;
}

plugin::Status readTemplateKeys(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                                const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) {
    if (d.schema().count(k.attr) == 0) continue;
    auto pairs = tpl.GetPairs(k.key);
    plugin::Value v = pairs.empty() ? plugin::Value() : keyValue(pairs.back()->Value, k.conv);
    // Null covers both a missing pair and a text that does not convert, so a kCloud kInt key
    // holding "abc" also leaves the attribute untouched. Under kRemove the null is set and clears
    // the attribute.
    if (v.IsNull() && k.absent == WhenAbsent::kCloud) continue;
    RETURN_IF_ERROR(d.Set(k.attr, v));
  }
  return {};
}

std::vector<std::string> keysOf(const std::vector<TemplateKey>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const TemplateKey& k : keys) out.emplace_back(k.key);
  return out;
}

// The default is written as pair text and passes through keyValue, so it gets the type the
// attribute has: "5" under kInt becomes the integer 5. A default_text that does not convert would
// give a null default.
plugin::Schema keySchema(const TemplateKey& k) {
  plugin::Schema s = typedSchema(k.conv);
  SetPresence(s, k.presence);
  s.Description = k.description;
  s.ForceNew = k.force_new;
  s.ZeroIsAValue = k.zero_is_a_value;
  if (k.check != nullptr) s.ValidateFunc = k.check;
  if (k.default_text != nullptr) s.Default = keyValue(k.default_text, k.conv);
  s.ConflictsWith.assign(k.conflicts_with.begin(), k.conflicts_with.end());
  return s;
}

plugin::Schema descriptionSchema(std::string description) {
  plugin::Schema s = keySchema(kDescriptionKey);
  s.Description = std::move(description);
  return s;
}

// An entry already in `m` under the same attribute name is replaced.
void addKeySchemas(plugin::SchemaMap& m, const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) m[k.attr] = keySchema(k);
}

// ---- Blocks -------------------------------------------------------------------

plugin::SchemaMap blockMembers(const BlockDecl& b, bool computed_only) {
  // Replacement and conflicts are not set on members; blockSchema puts them on the list as a
  // whole.
  plugin::SchemaMap m;
  for (const BlockField& f : b.fields) {
    plugin::Schema s = typedSchema(f.conv);
    s.Description = f.description;
    SetPresence(s, computed_only ? Presence::kComputed : f.presence);
    s.ZeroIsAValue = f.zero_is_a_value;
    if (!computed_only) {
      s.ValidateFunc = f.validate;
      if (!f.default_value.IsNull()) s.Default = f.default_value;
    }
    m[f.attr] = std::move(s);
  }
  return m;
}

plugin::Schema blockSchema(const BlockDecl& b) {
  plugin::Schema s;
  s.Type = b.type;
  SetPresence(s, b.presence);
  s.Description = b.description;
  s.MinItems = b.min_items;
  s.MaxItems = b.max_items;
  s.ForceNew = b.force_new;
  s.ConflictsWith = b.conflicts_with;
  auto r = std::make_shared<plugin::Resource>();
  r->Schema = blockMembers(b);
  s.ElemResource = std::move(r);
  return s;
}

plugin::Schema blockResultSchema(const BlockDecl& b, std::string description) {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeList;
  s.Computed = true;
  s.Description = std::move(description);
  auto r = std::make_shared<plugin::Resource>();
  r->Schema = blockMembers(b, true);
  s.ElemResource = std::move(r);
  return s;
}

// Read-only members leave first, so `always` cannot make one write. An unknown value counts as
// empty: an `always` kInt member that is null or unknown writes "0", and without `always` it
// writes nothing.
std::optional<std::string> fieldText(const plugin::Value& block, const BlockField& f) {
  if (f.presence == Presence::kComputed) return std::nullopt;
  const plugin::Value& v = Member(block, f.attr);
  const bool empty = isEmptyValue(v) || !v.IsKnown();
  if (empty) return f.always ? std::optional<std::string>(zeroKeyText(f.conv)) : std::nullopt;
  // a value of another kind than declared writes the declared kind's zero
  if (f.conv != KeyConv::kText && f.conv != KeyConv::kIDs && !v.IsNumber()) return zeroKeyText(f.conv);
  return keyText(v, f.conv);
}

bool carries(const BlockField& f, std::string_view kind) {
  return f.only_for.empty() || std::find(f.only_for.begin(), f.only_for.end(), kind) != f.only_for.end();
}

// An empty kind matches the members whose only_for is empty, so a block without a known kind still
// writes its common members.
std::string blockKind(const BlockDecl& b, const plugin::Value& block) {
  if (b.kind_member == nullptr) return std::string();
  const plugin::Value& v = Member(block, b.kind_member);
  return v.IsKnown() && !v.IsNull() ? v.AsString() : std::string();
}

// The kind is taken once from the block and filters before fieldText runs, so a member the kind
// does not carry writes nothing, even when it has a value or is `always`.
void writeBlockPairs(crvapi::dynamic::Vector& v, const BlockDecl& b, const plugin::Value& block) {
  const std::string kind = blockKind(b, block);
  for (const BlockField& f : b.fields) {
    if (!carries(f, kind)) continue;
    if (auto text = fieldText(block, f)) (void)v.AddPair(f.key, *text);
  }
}

// Compares texts, not values, so differences that the template cannot show are ignored: for an
// `always` kInt member, null and 0 both give "0" and count as equal.
bool sameWritten(const BlockDecl& b, const plugin::Value& x, const plugin::Value& y) {
  for (const BlockField& f : b.fields) {
    if (fieldText(x, f) != fieldText(y, f)) return false;
  }
  return true;
}

const BlockField* refField(const BlockDecl& b) {
  if (b.ref_id == nullptr) return nullptr;
  for (const BlockField& f : b.fields) {
    // The string_view makes this a comparison of characters; two const char* would compare
    // addresses.
    if (std::string_view(f.key) == b.ref_id) return &f;
  }
  return nullptr;
}

plugin::Value readBlock(const crvapi::dynamic::Vector& vec, const BlockDecl& b) {
  std::map<std::string, plugin::Value> obj;
  std::string kind;
  // The kind needs its own pass, because the member that holds it may be declared after members
  // that depend on it.
  for (const BlockField& f : b.fields) {
    if (b.kind_member == nullptr || std::string_view(f.attr) != b.kind_member) continue;
    if (const auto pairs = vec.GetPairs(f.key); !pairs.empty()) kind = std::string(pairs.back()->Value);
  }
  for (const BlockField& f : b.fields) {
    if (!carries(f, kind)) {
      // Members the kind does not carry still get an entry, so every declared member is present in
      // the object.
      obj[f.attr] = plugin::Value();
      continue;
    }
    const auto pairs = vec.GetPairs(f.key);
    if (pairs.empty()) {
      obj[f.attr] = b.absent_is_null ? plugin::Value() : ZeroValue(f);
      continue;
    }
    plugin::Value v = keyValue(pairs.back()->Value, f.conv);
    // a number that is no number reads as 0; a bad ID list as absent, never invented IDs
    if (v.IsNull() && f.conv == KeyConv::kInt && !f.zero_is_a_value) v = plugin::Value::Int(0);
    obj[f.attr] = std::move(v);
  }
  return plugin::Value::Object(std::move(obj));
}

// Blocks are matched by index, and blocks read beyond the stated ones stay as read. With "02:AB"
// stated and "02:ab" read the stated spelling is kept; with "02:ac" read the texts differ in upper
// case too, so the read value stands and shows as a change.
plugin::Value keepStatedSpelling(const BlockDecl& b, plugin::Value read, const plugin::Value& stated) {
  if (read.IsNull() || !read.IsKnown() || stated.IsNull() || !stated.IsKnown()) return read;
  const std::vector<plugin::Value>& had = stated.elements();
  std::vector<plugin::Value> out = read.elements();
  for (size_t i = 0; i < out.size() && i < had.size(); ++i) {
    // Edits go to a copy, and out[i] is replaced after the loop, because `cloud` refers into
    // out[i].
    std::map<std::string, plugin::Value> members = out[i].entries();
    for (const BlockField& f : b.fields) {
      if (!f.any_case) continue;
      const plugin::Value& mine = Member(had[i], f.attr);
      const plugin::Value& cloud = Member(out[i], f.attr);
      if (!mine.IsKnown() || mine.IsNull() || !cloud.IsKnown() || cloud.IsNull()) continue;
      if (mine.AsString().empty()) continue;
      if (crvapi::dynamic::ToUpper(mine.AsString()) == crvapi::dynamic::ToUpper(cloud.AsString())) {
        members[f.attr] = mine;
      }
    }
    out[i] = plugin::Value::Object(std::move(members));
  }
  return plugin::Value::List(std::move(out));
}

// The pointers refer to elements owned by `tpl`, so they must not outlive it.
std::vector<const crvapi::dynamic::Vector*> blockVectors(const crvapi::dynamic::Template& tpl, const BlockDecl& b) {
  std::vector<const crvapi::dynamic::Vector*> out;
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    // A single pair may share the vector's key; skipping pairs is what makes the cast below valid.
    if (e.Key() != b.vector || e.Kind() == crvapi::dynamic::ElementKind::kPair) continue;
    out.push_back(&static_cast<const crvapi::dynamic::Vector&>(e));
  }
  return out;
}

plugin::Value readBlocks(const crvapi::dynamic::Template& tpl, const BlockDecl& b) {
  std::vector<plugin::Value> blocks;
  // Counts vectors before the `present` test: with two vectors, one of them lacking that key, a
  // `single` declaration still reads as an empty list.
  if (b.single && tpl.GetVectors(b.vector).size() != 1) return plugin::Value::List({});
  for (const crvapi::dynamic::Vector* vec : blockVectors(tpl, b)) {
    if (b.present != nullptr && vec->GetPairs(b.present).empty()) continue;
    blocks.push_back(readBlock(*vec, b));
  }
  return plugin::Value::List(std::move(blocks));
}

void addRecordVector(crvapi::dynamic::Template& tpl, const BlockDecl& b,
                     std::initializer_list<std::pair<const char*, std::string>> pairs) {
  crvapi::dynamic::Vector& v = tpl.AddVector(b.vector);
  for (const auto& [key, value] : pairs) (void)v.AddPair(key, value);
}

std::vector<std::string> vectorKeysOf(const std::vector<const BlockDecl*>& blocks) {
  std::vector<std::string> out;
  out.reserve(blocks.size());
  for (const BlockDecl* b : blocks) out.emplace_back(b->vector);
  return out;
}

}  // namespace corvane
