/*
 * Brings loosely shaped provider values into the form a schema demands, and serves them to
 * resource callbacks and plan customization. Writes pass through ConvertForSchema, which rejects a
 * wrong kind instead of coercing it; typed reads and comparisons pass through NormalizeForSchema,
 * which fills in zero values and defaults so that unset and zero look alike. ResourceAccessor
 * keeps the old object, the new object and an overlay of written values, and State merges the
 * three once the operation has ended. DiffAccessor edits its planned object in place, so the order
 * of calls matters: a later read or ForceNew sees what an earlier SetNew put there. Both hold a
 * pointer to the schema, which must outlive them.
 */
#include "plugin/resource_data.h"

#include <cmath>

#include "plugin/provider.h"

namespace plugin {
namespace detail {
namespace {

std::string KindName(const Value& v) {
  if (v.IsNull()) return "null";
  switch (v.type().kind()) {
    case Type::Kind::kBool: return "a bool";
    case Type::Kind::kNumber: return "a number";
    case Type::Kind::kString: return "a string";
    case Type::Kind::kList: return "a list";
    case Type::Kind::kSet: return "a set";
    case Type::Kind::kMap: return "a map";
    case Type::Kind::kObject: return "an object";
    case Type::Kind::kTuple: return "a tuple";
    case Type::Kind::kDynamic: return "a value of no type";
  }
  return "a value";
}

bool IsSequence(const Value& v) {
  auto k = v.type().kind();
  return k == Type::Kind::kList || k == Type::Kind::kSet || k == Type::Kind::kTuple;
}
bool IsMapLike(const Value& v) {
  auto k = v.type().kind();
  return k == Type::Kind::kMap || k == Type::Kind::kObject;
}

// The element schema of a list / set / map of primitives (string when none is given).
const Schema& ElemSchema(const Schema& s) {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit.
  static const Schema* kString = [] {
    auto* st = new Schema();
    st->Type = ValueType::TypeString;
    return st;
  }();
  return s.Elem ? *s.Elem : *kString;
}

// Checks the members that v has and fails on an undeclared one; members that v lacks are not added
// here. Each level prefixes its own position to the error, so a bad value deep inside reads like:
// attribute "rule": element 0: attribute "port": expected a whole number, got a string.
base::Result<Value, std::string> ConvertBlock(const SchemaMap& m, const Value& v) {
  Type t = ImpliedType(m, false);
  if (v.IsNull()) return Value::Null(t);
  if (!v.IsKnown()) return Value::Unknown(t);
  if (!IsMapLike(v)) return "expected a block (a map of its attributes), got " + KindName(v);
  std::map<std::string, Value> attrs;
  for (const auto& [k, ev] : v.entries()) {
    auto it = m.find(k);
    if (it == m.end()) return "attribute \"" + k + "\" is not declared in the block";
    auto c = ConvertForSchema(it->second, ev);
    if (!c.ok()) return "attribute \"" + k + "\": " + c.error();
    attrs.emplace(k, std::move(c).value());
  }
  return Value::Object(std::move(attrs), t);
}

}  // namespace

// Null and unknown values are accepted for any schema and come back retyped to the attribute's
// type. Other values must already have the right kind: the string "5" fails for an integer
// attribute. Recurses through ConvertBlock for nested blocks.
base::Result<Value, std::string> ConvertForSchema(const Schema& s, const Value& v) {
  Type t = AttributeType(s);
  if (v.IsNull()) return Value::Null(t);
  if (!v.IsKnown()) return Value::Unknown(t);
  switch (s.Type) {
    case ValueType::TypeString:
      if (v.type().kind() != Type::Kind::kString) return "expected a string, got " + KindName(v);
      return v;
    case ValueType::TypeBool:
      if (v.type().kind() != Type::Kind::kBool) return "expected a bool, got " + KindName(v);
      return v;
    case ValueType::TypeInt:
      if (!v.IsNumber()) return "expected a whole number, got " + KindName(v);
      // Two different inputs end here: a number too large for the integer form is reported as out
      // of range, while 1.5 is reported as not whole.
      if (!v.IsInt()) {
        if (v.IsBigNumber()) return "number " + v.NumberText() + " is out of range";
        return "expected a whole number, got " + v.NumberText();
      }
      return v;
    case ValueType::TypeFloat:
      if (!v.IsNumber()) return "expected a number, got " + KindName(v);
      return v;
    case ValueType::TypeList:
    case ValueType::TypeSet: {
      if (!IsSequence(v)) {
        return std::string("expected a ") + (s.Type == ValueType::TypeList ? "list" : "set") + ", got " +
               KindName(v);
      }
      std::vector<Value> elems;
      elems.reserve(v.elements().size());
      for (size_t i = 0; i < v.elements().size(); ++i) {
        const Value& e = v.elements()[i];
        // A null element fails the whole collection, because the calls below would accept it as a
        // typed null. An unknown element does pass, as an unknown of the element type.
        if (e.IsNull()) return "element " + std::to_string(i) + " is null";
        auto c = HasBlockElem(s) ? ConvertBlock(s.ElemResource->Schema, e) : ConvertForSchema(ElemSchema(s), e);
        if (!c.ok()) return "element " + std::to_string(i) + ": " + c.error();
        elems.push_back(std::move(c).value());
      }
      if (s.Type == ValueType::TypeList) return Value::List(t.element(), std::move(elems));
      return Value::Set(t.element(), std::move(elems));
    }
    case ValueType::TypeMap: {
      if (!IsMapLike(v)) return "expected a map, got " + KindName(v);
      // A map whose element is given as a resource is handled as a map of strings, whatever
      // members that resource declares.
      Schema elem = s.ElemResource ? Schema{} : ElemSchema(s);
      if (s.ElemResource) elem.Type = ValueType::TypeString;
      std::map<std::string, Value> entries;
      for (const auto& [k, ev] : v.entries()) {
        if (ev.IsNull()) return "value of key \"" + k + "\" is null";
        auto c = ConvertForSchema(elem, ev);
        if (!c.ok()) return "key \"" + k + "\": " + c.error();
        entries.emplace(k, std::move(c).value());
      }
      return Value::Map(t.element(), std::move(entries));
    }
    case ValueType::TypeInvalid:
      break;
  }
  return std::string("the attribute has no kind");
}

namespace {

// Walks the schema instead of the value, so the result has every declared member even when v lacks
// some. With keep_unknown false, a null or unknown block becomes an object made up of defaults and
// zero values.
Value NormalizeBlock(const SchemaMap& m, const Value& v, bool keep_unknown) {
  Type t = ImpliedType(m, false);
  if (!v.IsKnown() && keep_unknown) return Value::Unknown(t);
  std::map<std::string, Value> attrs;
  for (const auto& [k, s] : m) {
    Value e = v.IsKnown() && !v.IsNull() ? AttrOf(v, k) : Value();
    // An unset attribute of a block reads as its default, as the plan holds it (a
    // collection of objects declared as an attribute is planned as configured).
    if (!keep_unknown && e.IsNull()) {
      if (auto d = DefaultValue(s)) e = std::move(*d);
    }
    // Compared, a member whose zero value names something stays null where it is
    // null, as SdkEquivalent keeps a top-level one.
    if (keep_unknown && s.ZeroIsAValue && e.IsKnown() && e.IsNull()) {
      attrs.emplace(k, Value::Null(AttributeType(s)));
      continue;
    }
    attrs.emplace(k, NormalizeForSchema(s, e, keep_unknown));
  }
  return Value::Object(std::move(attrs), t);
}

}  // namespace

// Two modes: with keep_unknown false, for reading, an unknown value turns into the zero value, so
// callers get something of a usable kind; with it true, for comparing, it stays unknown and is not
// mistaken for zero. Kinds are checked for numbers alone, so strings, bools and collections are
// expected to have the schema's kind already.
Value NormalizeForSchema(const Schema& s, const Value& v, bool keep_unknown) {
  if (!v.IsKnown()) return keep_unknown ? Value::Unknown(AttributeType(s)) : ZeroValue(s);
  if (v.IsNull()) return ZeroValue(s);
  switch (s.Type) {
    case ValueType::TypeInt:
      // Numbers are rebuilt in one representation per schema type, so that for a float attribute a
      // whole 3 and a 3.0 end up as the same value before they are compared.
      return v.IsNumber() ? Value::Int(v.AsInt()) : ZeroValue(s);
    case ValueType::TypeFloat:
      return v.IsNumber() ? Value::Float(v.AsFloat()) : ZeroValue(s);
    case ValueType::TypeString:
    case ValueType::TypeBool:
      return v;
    case ValueType::TypeList:
    case ValueType::TypeSet: {
      Type t = AttributeType(s);
      std::vector<Value> elems;
      for (const Value& e : v.elements()) {
        elems.push_back(HasBlockElem(s) ? NormalizeBlock(s.ElemResource->Schema, e, keep_unknown)
                                        : NormalizeForSchema(ElemSchema(s), e, keep_unknown));
      }
      if (s.Type == ValueType::TypeList) return Value::List(t.element(), std::move(elems));
      return Value::Set(t.element(), std::move(elems));
    }
    case ValueType::TypeMap: {
      if (s.ElemResource) return v;
      Type t = AttributeType(s);
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : v.entries()) entries.emplace(k, NormalizeForSchema(ElemSchema(s), e, keep_unknown));
      return Value::Map(t.element(), std::move(entries));
    }
    case ValueType::TypeInvalid:
      break;
  }
  return v;
}

// Null and unknown count as zero, as do false, 0, the empty string and empty collections. An
// object that is known and not null never does, even when all its members are zero.
bool IsZeroValue(const Value& v) {
  if (v.IsNull() || !v.IsKnown()) return true;
  switch (v.type().kind()) {
    case Type::Kind::kBool: return !v.AsBool();
    case Type::Kind::kNumber: return v.IsInt() ? v.AsInt() == 0 : v.AsFloat() == 0.0;
    case Type::Kind::kString: return v.AsString().empty();
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kMap:
    case Type::Kind::kTuple: return v.size() == 0;
    default: return false;
  }
}

// Equality after normalization: for a string attribute, null and "" are equivalent. Where the
// schema has ZeroIsAValue, null against "" is a difference, and it must be caught before
// normalization turns the null into "".
bool SdkEquivalent(const Schema& s, const Value& a, const Value& b) {
  if (s.ZeroIsAValue && a.IsKnown() && b.IsKnown() && a.IsNull() != b.IsNull()) return false;
  return NormalizeForSchema(s, a, true) == NormalizeForSchema(s, b, true);
}

// A missing attribute, a null object and an unknown object all give an untyped null, so callers
// that must tell an unknown object apart have to test it themselves.
Value AttrOf(const Value& obj, const std::string& key) {
  if (obj.IsNull() || !obj.IsKnown()) return Value();
  const Value* v = obj.Attr(key);
  return v != nullptr ? *v : Value();
}

// Builds a new object from a copy of the attributes and leaves obj untouched. A null or unknown
// obj contributes nothing, so the result then starts from this one attribute.
Value WithAttr(const Value& obj, const Type& t, const std::string& key, Value v) {
  std::map<std::string, Value> attrs;
  if (!obj.IsNull() && obj.IsKnown()) attrs = obj.entries();
  attrs[key] = std::move(v);
  return Value::Object(std::move(attrs), t);
}

// Whether a configured block element stands for prior element `pe`, as the legacy SDK
// pairs set elements: every configured value (or the default of an unset one) is
// SDK-equivalent to the prior's; unset computed values take the prior's, so they match
// anything.
bool ConfigMatches(const SchemaMap& m, const Value& e, const Value& pe) {
  // Nulls never match, not even each other: a null element stands for no prior element.
  if (!e.IsKnown() || e.IsNull() || pe.IsNull() || !pe.IsKnown()) return false;
  for (const auto& [k, ns] : m) {
    if (!ConfigMatchesAttr(ns, AttrOf(e, k), AttrOf(pe, k))) return false;
  }
  return true;
}
// The order of the tests matters. Unknown is refused first, since it cannot be shown to equal
// anything; then an unset computed attribute matches whatever the prior holds; only after that are
// blocks and plain values compared. For computed blocks an empty collection counts as unset too.
bool ConfigMatchesAttr(const Schema& s, const Value& c, const Value& p) {
  if (!c.IsKnown()) return false;
  if (s.Computed && (c.IsNull() || (HasBlockElem(s) && c.size() == 0))) return true;
  if (HasBlockElem(s) && !c.IsNull()) {
    if (p.IsNull() || !p.IsKnown() || c.size() != p.size()) return false;
    const SchemaMap& m = s.ElemResource->Schema;
    if (s.Type == ValueType::TypeList) {
      for (size_t i = 0; i < c.size(); ++i) {
        if (!ConfigMatches(m, c.elements()[i], p.elements()[i])) return false;
      }
      return true;
    }
    // Set elements have no meaningful position, so each configured element takes the first unused
    // prior element that it matches. Marking it as used makes duplicates count: configured {x, x}
    // does not match prior {x, y}, because the second x finds only y left.
    std::vector<bool> used(p.size());
    for (const Value& ce : c.elements()) {
      bool found = false;
      for (size_t j = 0; j < p.size() && !found; ++j) {
        if (!used[j] && ConfigMatches(m, ce, p.elements()[j])) found = used[j] = true;
      }
      if (!found) return false;
    }
    return true;
  }
  // An unset value with a default is compared as that default: with a default of 30, null matches
  // a prior 30 and not a prior 0.
  if (c.IsNull()) {
    if (auto d = DefaultValue(s)) return SdkEquivalent(s, *d, p);
  }
  return SdkEquivalent(s, c, p);
}

}  // namespace detail

using detail::AttrOf;
using detail::ConvertForSchema;
using detail::NormalizeForSchema;

// ---------------------------------------------------------------------------------------
// ResourceAccessor

ResourceAccessor::ResourceAccessor(const SchemaMap& schema, Value old_state, Value new_state, bool with_id)
    : schema_(&schema), old_(std::move(old_state)), new_(std::move(new_state)), with_id_(with_id) {}

// Entries that the schema does not declare, or that do not convert, are left out without an error.
// The same object serves as old and new, so GetChange finds no difference on the result.
ResourceAccessor ResourceAccessor::FromRaw(const SchemaMap& schema, const std::map<std::string, Value>& raw,
                                           std::string id) {
  Type t = ImpliedType(schema, true);
  std::map<std::string, Value> attrs;
  for (const auto& [k, v] : raw) {
    auto it = schema.find(k);
    if (it == schema.end()) continue;
    auto c = ConvertForSchema(it->second, v);
    if (c.ok()) attrs.emplace(k, std::move(c).value());
  }
  // An "id" the schema declares itself is taken from raw like other attributes, and the id
  // argument is then ignored. Otherwise an empty id is stored as null.
  if (schema.find("id") == schema.end()) attrs["id"] = id.empty() ? Value::Null(Type::String()) : Value::String(id);
  Value obj = Value::Object(std::move(attrs), t);
  return ResourceAccessor(schema, obj, obj, true);
}

const Schema* ResourceAccessor::Find(const std::string& key) const {
  auto it = schema_->find(key);
  return it == schema_->end() ? nullptr : &it->second;
}

// Looks up the current value without normalizing it; a value written by Set hides the one in new_.
// The pointer refers into the accessor's own storage, and nullptr means there is no value at all.
const Value* ResourceAccessor::RawNew(const std::string& key) const {
  auto it = written_.find(key);
  if (it != written_.end()) return &it->second;
  if (new_.IsNull() || !new_.IsKnown()) return nullptr;
  return new_.Attr(key);
}

bool ResourceAccessor::IsNull(const std::string& key) const {
  const Value* raw = RawNew(key);
  return raw == nullptr || raw->IsNull();
}

bool ResourceAccessor::IsUnknown(const std::string& key) const {
  // With the whole object unknown there are no attributes to look up, so the schema decides: a
  // declared attribute is unknown, an undeclared one is not.
  if (!new_.IsKnown()) return Find(key) != nullptr;
  const Value* raw = RawNew(key);
  return raw != nullptr && !raw->IsKnown();
}

// The normalized value is computed on the spot, so it is stored in reads_ to have something to
// return a reference to. Each call adds an entry, also for a repeated key, so copy the value
// outside a loop where possible. Being const does not make this free of writes: do not share one
// accessor between threads.
const Value& ResourceAccessor::Get(const std::string& key) const {
  const Schema* s = Find(key);
  if (s == nullptr) {
    // An undeclared "id" is answered through Id(), so it reflects an earlier SetId. Any other
    // undeclared key reads as an untyped null.
    reads_.push_back(key == "id" && with_id_ ? Value::String(Id()) : Value());
    return reads_.back();
  }
  const Value* raw = RawNew(key);
  reads_.push_back(NormalizeForSchema(*s, raw != nullptr ? *raw : Value()));
  return reads_.back();
}

// The flag cannot tell an explicit zero from an unset value: a configured 0 or false yields {0,
// false} or {false, false}. Use IsNull where that difference matters.
std::pair<Value, bool> ResourceAccessor::GetOk(const std::string& key) const {
  Value v = Get(key);
  bool set = !detail::IsZeroValue(v);
  return {std::move(v), set};
}

std::string ResourceAccessor::GetString(const std::string& key) const { return Get(key).AsString(); }
int64_t ResourceAccessor::GetInt(const std::string& key) const { return Get(key).AsInt(); }
bool ResourceAccessor::GetBool(const std::string& key) const { return Get(key).AsBool(); }
double ResourceAccessor::GetFloat(const std::string& key) const { return Get(key).AsFloat(); }

Status ResourceAccessor::Set(const std::string& key, const Value& v) {
  auto failed = [&](std::string message) -> Status {
    // Keeps the first failure with its attribute path, so it is still on record when a callback
    // drops the returned Status; later failures do not replace it. The message is copied here
    // before the next line moves it away.
    if (!first_set_error_) first_set_error_ = Error{message, {PathStep::Attr(key)}};
    return Error{std::move(message)};
  };
  const Schema* s = Find(key);
  if (s == nullptr) {
    if (key == "id") return failed("cannot set \"id\": set the resource ID with SetId");
    return failed("cannot set \"" + key + "\": the schema does not declare this attribute");
  }
  auto c = ConvertForSchema(*s, v);
  if (!c.ok()) return failed("cannot set \"" + key + "\": " + c.error());
  // Reached only after a successful conversion, so a failed Set leaves the earlier value in force.
  // Setting null stores a typed null, which hides the value in new_ instead of revealing it.
  written_[key] = std::move(c).value();
  return {};
}

std::string ResourceAccessor::Id() const {
  // An ID given through SetId wins even when it is empty, so SetId("") clears the ID instead of
  // falling back to the one in new_.
  if (id_) return *id_;
  Value v = AttrOf(new_, "id");
  if (v.IsKnown() && !v.IsNull() && v.type().kind() == Type::Kind::kString) return v.AsString();
  return {};
}

void ResourceAccessor::SetId(std::string id) { id_ = std::move(id); }

bool ResourceAccessor::HasChange(const std::string& key) const {
  auto [o, n] = GetChange(key);
  return o != n;
}

// Reads new_ directly and bypasses written_, so a Set during the operation does not alter the
// reported change. Both sides are normalized: going from null to "" is no change for HasChange.
std::pair<Value, Value> ResourceAccessor::GetChange(const std::string& key) const {
  const Schema* s = Find(key);
  if (s == nullptr) return {Value(), Value()};
  return {NormalizeForSchema(*s, AttrOf(old_, key)), NormalizeForSchema(*s, AttrOf(new_, key))};
}

// Unlike GetChange, this goes through RawNew and so does see values written by Set. Nothing is
// normalized, so null and unknown stay visible.
std::pair<Value, Value> ResourceAccessor::GetRawChange(const std::string& key) const {
  if (Find(key) == nullptr) return {Value(), Value()};
  const Value* raw = RawNew(key);
  return {AttrOf(old_, key), raw != nullptr ? *raw : Value()};
}

void ResourceAccessor::Partial(bool on) {
  partial_ = on;
  // Leaving partial mode forgets the saved keys, so State then goes by the written values again.
  if (!on) partial_keys_.clear();
}

void ResourceAccessor::SetPartial(const std::string& key) {
  // Ignored outside partial mode, so Partial(true) has to come first.
  if (partial_) partial_keys_.insert(key);
}

// Builds the object to store, one schema attribute at a time. Example: old a=1, b=1, planned a=2,
// b=2, and the callback set a=3 before failing. The result is a=3, b=1. In partial mode with only
// "b" saved it is a=1, b=2, because there the saved keys decide and not the writes. On success it
// is a=3, b=2.
Value ResourceAccessor::State(bool failed) const {
  Type t = ImpliedType(*schema_, with_id_);
  std::map<std::string, Value> attrs;
  // A failed operation keeps the stored values of what it may not have changed: in
  // partial mode all but the saved keys; otherwise, for an existing resource, all but the
  // values it wrote (a failed create keeps its planned values: the host taints it).
  const bool keep_old = failed && (partial_ || !old_.IsNull());
  for (const auto& [k, s] : *schema_) {
    Value v;
    bool saved = partial_ ? partial_keys_.count(k) != 0 : written_.count(k) != 0;
    if (keep_old && !saved) {
      v = AttrOf(old_, k);
    } else {
      const Value* raw = RawNew(k);
      v = raw != nullptr ? *raw : Value();
    }
    if (v.IsNull() && IsBlock(s)) v = ZeroValue(s);  // block collections are empty, never null
    attrs.emplace(k, std::move(v));
  }
  // An undeclared "id" has to be added here because the loop covers schema attributes alone. A
  // declared one already has its value from the loop and is overridden only if SetId was called.
  // An empty ID becomes null in both cases.
  if (with_id_ && schema_->find("id") == schema_->end()) {
    std::string id = Id();
    attrs["id"] = id.empty() ? Value::Null(Type::String()) : Value::String(std::move(id));
  } else if (id_ && schema_->find("id") != schema_->end()) {
    attrs["id"] = id_->empty() ? Value::Null(Type::String()) : Value::String(*id_);
  }
  return Value::Object(std::move(attrs), t);
}

// Meant for a configured block obtained from Get, where unset members are already zero values. A
// computed member that is zero is therefore skipped, which ConfigMatches would do only for null or
// an empty block. Null or unknown on either side is no match.
bool MatchesConfigured(const SchemaMap& block, const Value& configured, const Value& stored) {
  if (!configured.IsKnown() || configured.IsNull() || !stored.IsKnown() || stored.IsNull()) return false;
  for (const auto& [k, s] : block) {
    const Value c = AttrOf(configured, k);
    // Get returns unset values as zero values: for a computed one, that is the cloud's choice.
    if (s.Computed && detail::IsZeroValue(NormalizeForSchema(s, c))) continue;
    if (!detail::ConfigMatchesAttr(s, c, AttrOf(stored, k))) return false;
  }
  return true;
}

// Null, unknown and values of another kind give an empty list, so callers can iterate without a
// check. The element type is kept for sets and lists, and is Dynamic for anything else.
Value SetToList(const Value& set) {
  auto k = set.type().kind();
  if (set.IsNull() || !set.IsKnown() || (k != Type::Kind::kSet && k != Type::Kind::kList)) {
    return Value::List(k == Type::Kind::kSet || k == Type::Kind::kList ? set.type().element() : Type::Dynamic(),
                       {});
  }
  return Value::List(set.type().element(), set.elements());
}

// ---------------------------------------------------------------------------------------
// DiffAccessor

DiffAccessor::DiffAccessor(const SchemaMap& schema, Value prior, Value planned, Value config)
    : schema_(&schema), prior_(std::move(prior)), planned_(std::move(planned)), config_(std::move(config)) {}

// Returns the configuration as written, without defaults or zero values, so an unset attribute
// (null) can be told from an explicit zero. Undeclared keys, an implicit "id" included, give null.
Value DiffAccessor::GetRawConfig(const std::string& key) const {
  if (schema_->find(key) == schema_->end()) return Value();
  return AttrOf(config_, key);
}

std::pair<Value, bool> DiffAccessor::Get(const std::string& key) const {
  auto it = schema_->find(key);
  if (it == schema_->end()) {
    if (key == "id") {
      Value id = AttrOf(planned_, "id");
      bool set = id.IsKnown() && !id.IsNull() && !id.AsString().empty();
      return {set ? id : Value::String(""), set};
    }
    return {Value(), false};
  }
  Value raw = AttrOf(planned_, key);
  Value v = NormalizeForSchema(it->second, raw);
  // The flag also tests the raw value: a planned value that is still unknown reads as its zero
  // value and counts as not set.
  bool set = raw.IsKnown() && !detail::IsZeroValue(v);
  return {std::move(v), set};
}

Status DiffAccessor::SetNew(const std::string& key, const Value& v) {
  auto failed = [&](std::string message) -> Status {
    if (!first_set_error_) first_set_error_ = Error{message, {PathStep::Attr(key)}};
    return Error{std::move(message)};
  };
  auto it = schema_->find(key);
  if (it == schema_->end()) return failed("cannot set \"" + key + "\": the schema does not declare this attribute");
  // A value that is not computed belongs to the configuration, so the plan may not replace it
  // through this call.
  if (!it->second.Computed) {
    return failed("cannot set the planned value of \"" + key + "\": only computed attributes can be changed");
  }
  auto c = ConvertForSchema(it->second, v);
  if (!c.ok()) return failed("cannot set \"" + key + "\": " + c.error());
  // Conversion has succeeded by now, so a failed call leaves the plan as it was. Get, HasChange
  // and ForceNew see the new value from here on.
  planned_ = detail::WithAttr(planned_, planned_.type(), key, std::move(c).value());
  updated_.insert(key);
  return {};
}

Status DiffAccessor::SetNewComputed(const std::string& key) {
  auto it = schema_->find(key);
  if (it == schema_->end()) {
    // Through SetNew, which keeps the failure.
    return SetNew(key, Value::Unknown());
  }
  // Going through SetNew applies its rule as well: an attribute that is not computed is refused.
  return SetNew(key, Value::Unknown(AttributeType(it->second)));
}

// Covers nested blocks that SetNew may refuse as a whole: the caller passes the complete block
// value, and it is accepted if the element count is unchanged and the members the host does not
// treat as computed are equivalent to the plan's. Elements are paired by index, so they must come
// in the plan's order.
Status DiffAccessor::SetNewComputedMembers(const std::string& key, const Value& v) {
  auto it = schema_->find(key);
  if (it == schema_->end()) return Error{"cannot set \"" + key + "\": the schema does not declare this attribute"};
  const Schema& s = it->second;
  if (!IsBlock(s)) return Error{"cannot set the computed members of \"" + key + "\": it is not a nested block"};
  auto c = ConvertForSchema(s, v);
  if (!c.ok()) return Error{"cannot set \"" + key + "\": " + c.error()};
  const Value planned = AttrOf(planned_, key);
  // An lvalue for both choices below, so that want and have bind to existing vectors without a
  // copy. Null and unknown blocks count as having no elements.
  static const std::vector<Value> kNone;
  const std::vector<Value>& want = c->IsNull() || !c->IsKnown() ? kNone : c->elements();
  const std::vector<Value>& have = planned.IsNull() || !planned.IsKnown() ? kNone : planned.elements();
  if (want.size() != have.size()) {
    return Error{"cannot set \"" + key + "\": " + std::to_string(want.size()) + " elements where the plan has " +
                 std::to_string(have.size())};
  }
  for (size_t i = 0; i < want.size(); ++i) {
    for (const auto& [member, ms] : s.ElemResource->Schema) {
      if (IsComputedForHost(ms)) continue;
      if (!detail::SdkEquivalent(ms, AttrOf(want[i], member), AttrOf(have[i], member))) {
        return Error{"cannot set \"" + key + "\": element " + std::to_string(i) + " changes \"" + member +
                     "\", which the configuration sets"};
      }
    }
  }
  // want refers into the converted value, so the move has to stay after the loop that reads it.
  planned_ = detail::WithAttr(planned_, planned_.type(), key, std::move(c).value());
  updated_.insert(key);
  return {};
}

Value DiffAccessor::GetPrior(const std::string& key) const {
  if (prior_.IsNull() || schema_->count(key) == 0) return Value();
  return AttrOf(prior_, key);
}

bool DiffAccessor::HasChange(const std::string& key) const {
  // Without a prior object there is nothing to compare with, so a create reports no changes at
  // all, even for attributes that are set.
  if (prior_.IsNull()) return false;
  auto it = schema_->find(key);
  if (it == schema_->end()) return false;
  return !detail::SdkEquivalent(it->second, AttrOf(prior_, key), AttrOf(planned_, key));
}

Status DiffAccessor::ForceNew(const std::string& key) {
  auto it = schema_->find(key);
  if (it == schema_->end()) {
    return Error{"cannot force replacement on \"" + key + "\": the schema does not declare this attribute"};
  }
  // The prior_ test must stay: HasChange is false for every attribute on a create, so without it
  // each ForceNew call there would fail. For a computed attribute, call SetNew or SetNewComputed
  // first, because the change is looked up in the current plan.
  if (!prior_.IsNull() && !HasChange(key)) {
    return Error{"cannot force replacement on \"" + key + "\": the plan does not change it"};
  }
  forced_.insert(key);
  return {};
}

}  // namespace plugin
