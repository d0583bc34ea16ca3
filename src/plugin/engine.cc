#include "plugin/engine.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "plugin/log.h"
#include "plugin/resource_data.h"

namespace plugin::engine {
namespace {

using detail::AttrOf;
using detail::ConfigMatches;
using detail::ConfigMatchesAttr;
using detail::NormalizeForSchema;
using detail::SdkEquivalent;

bool DeclaresId(const SchemaMap& m) { return m.find("id") != m.end(); }

std::string IdOf(const Value& state) {
  Value v = AttrOf(state, "id");
  if (v.IsNull() || !v.IsKnown() || v.type().kind() != Type::Kind::kString) return {};
  return v.AsString();
}

// Runs a provider callback; an exception becomes an error instead of crossing the engine.
template <class F>
auto Guarded(const char* op, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return Error{std::string("internal error in ") + op + ": " + e.what()};
  } catch (...) {
    return Error{std::string("internal error in ") + op};
  }
}

// Every unknown (at any depth) becomes null of its type.
Value UnknownsToNull(const Value& v) {
  if (!v.IsKnown()) return Value::Null(v.type());
  if (v.IsNull() || v.IsWhollyKnown()) return v;
  const Type& t = v.type();
  switch (t.kind()) {
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      std::vector<Value> elems;
      for (const Value& e : v.elements()) elems.push_back(UnknownsToNull(e));
      if (t.kind() == Type::Kind::kList) return Value::List(t.element(), std::move(elems));
      if (t.kind() == Type::Kind::kSet) return Value::Set(t.element(), std::move(elems));
      return Value::Tuple(std::move(elems));
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : v.entries()) entries.emplace(k, UnknownsToNull(e));
      if (t.kind() == Type::Kind::kMap) return Value::Map(t.element(), std::move(entries));
      return Value::Object(std::move(entries), t);
    }
    default:
      return v;
  }
}

// Null block collections (at any depth) become empty collections; so does a null
// collection of objects declared as an attribute (its contents are left as they are:
// the host holds those to the exact value planned).
Value FixBlocks(const SchemaMap& m, const Value& obj);
Value FixBlockAttr(const Schema& s, const Value& v) {
  if (!HasBlockElem(s)) return v;
  if (v.IsNull()) return ZeroValue(s);
  if (!IsBlock(s) || !v.IsKnown()) return v;
  std::vector<Value> elems;
  for (const Value& e : v.elements()) elems.push_back(FixBlocks(s.ElemResource->Schema, e));
  Type t = AttributeType(s);
  if (s.Type == ValueType::TypeList) return Value::List(t.element(), std::move(elems));
  return Value::Set(t.element(), std::move(elems));
}
Value FixBlocks(const SchemaMap& m, const Value& obj) {
  if (obj.IsNull() || !obj.IsKnown()) return obj;
  std::map<std::string, Value> attrs = obj.entries();
  for (const auto& [k, s] : m) {
    auto it = attrs.find(k);
    attrs[k] = FixBlockAttr(s, it == attrs.end() ? Value() : it->second);
  }
  return Value::Object(std::move(attrs), obj.type());
}

// ---- keeping a reference's exact values ------------------------------------------

// Whether `v` (a value without unknowns) may stand for `ref` (which may hold unknowns):
// every known part of `ref` is SDK-equivalent to the same part of `v`.
bool CorrelatesObject(const SchemaMap& m, const Value& v, const Value& ref);
std::vector<std::pair<size_t, size_t>> PairElements(const SchemaMap& m, const std::vector<Value>& v,
                                                    const std::vector<Value>& ref);

bool Correlates(const Schema& s, const Value& v, const Value& ref) {
  if (!ref.IsKnown()) return true;
  if (ref.IsWhollyKnown()) return SdkEquivalent(s, v, ref);
  if (!HasBlockElem(s)) return true;  // a collection of primitives with unknowns in it
  if (!v.IsKnown() || v.IsNull() || ref.IsNull()) return v.IsNull() == ref.IsNull();
  const std::vector<Value>& ve = v.elements();
  const std::vector<Value>& re = ref.elements();
  if (ve.size() != re.size()) return false;
  const SchemaMap& m = s.ElemResource->Schema;
  if (s.Type == ValueType::TypeList) {
    for (size_t i = 0; i < ve.size(); ++i) {
      if (!CorrelatesObject(m, ve[i], re[i])) return false;
    }
    return true;
  }
  return PairElements(m, ve, re).size() == ve.size();
}

bool CorrelatesObject(const SchemaMap& m, const Value& v, const Value& ref) {
  if (!ref.IsKnown()) return true;
  if (v.IsNull() || ref.IsNull() || !v.IsKnown()) return v.IsNull() == ref.IsNull();
  for (const auto& [k, s] : m) {
    if (!Correlates(s, AttrOf(v, k), AttrOf(ref, k))) return false;
  }
  return true;
}

// Pairs elements of two sets of blocks: exactly equal elements first, then elements that
// correlate. Each element is used once; (index in v, index in ref).
std::vector<std::pair<size_t, size_t>> PairElements(const SchemaMap& m, const std::vector<Value>& v,
                                                    const std::vector<Value>& ref) {
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<bool> v_used(v.size()), ref_used(ref.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (v_used[i]) continue;
      for (size_t j = 0; j < ref.size(); ++j) {
        if (ref_used[j]) continue;
        if (pass == 0 ? v[i] == ref[j] : CorrelatesObject(m, v[i], ref[j])) {
          pairs.emplace_back(i, j);
          v_used[i] = ref_used[j] = true;
          break;
        }
      }
    }
  }
  return pairs;
}

Value ReconcileObject(const SchemaMap& m, const Value& v, const Value& ref);

// `v` with every part that is SDK-equivalent to the same part of `ref` replaced by
// `ref`'s exact value, at every depth: a planned or stored null stays null where the
// operation wrote a zero value, "" stays "" where it wrote nothing, and so on. List
// blocks pair by index, set blocks by correlation; unknown parts of `ref` leave `v`.
Value Reconcile(const Schema& s, const Value& v, const Value& ref) {
  if (!ref.IsKnown() || !v.IsKnown()) return v;
  if (ref.IsWhollyKnown() && SdkEquivalent(s, v, ref)) return ref;
  if (!HasBlockElem(s) || v.IsNull() || ref.IsNull()) return v;
  const SchemaMap& m = s.ElemResource->Schema;
  std::vector<Value> out = v.elements();
  const std::vector<Value>& re = ref.elements();
  if (s.Type == ValueType::TypeList) {
    for (size_t i = 0; i < out.size() && i < re.size(); ++i) out[i] = ReconcileObject(m, out[i], re[i]);
    return Value::List(v.type().element(), std::move(out));
  }
  for (const auto& [i, j] : PairElements(m, out, re)) out[i] = ReconcileObject(m, out[i], re[j]);
  return Value::Set(v.type().element(), std::move(out));
}

Value ReconcileObject(const SchemaMap& m, const Value& v, const Value& ref) {
  if (v.IsNull() || !v.IsKnown() || ref.IsNull() || !ref.IsKnown()) return v;
  std::map<std::string, Value> attrs = v.entries();
  for (const auto& [k, s] : m) attrs[k] = Reconcile(s, AttrOf(v, k), AttrOf(ref, k));
  return Value::Object(std::move(attrs), v.type());
}

// Whether two elements of a collection of objects stand for the same configured
// element: equal in every attribute the configuration sets (computed ones aside).
bool SameConfiguredElement(const SchemaMap& m, const Value& a, const Value& b) {
  if (a.IsNull() || b.IsNull() || !a.IsKnown() || !b.IsKnown()) return false;
  for (const auto& [k, ns] : m) {
    if (IsComputedForHost(ns)) continue;
    if (!SdkEquivalent(ns, AttrOf(a, k), AttrOf(b, k))) return false;
  }
  return true;
}

// A collection of objects declared as an attribute, as the apply left it (`v`), made to
// conform to a planned value that the configuration gave (`planned`, the host holds the
// result to every known part of it): where the plan holds a known value of a computed
// attribute (null: the configuration left it to the cloud), the result keeps it. The
// value the cloud chose shows from the next refresh on.
Value ConformObjects(const Schema& s, const Value& v, const Value& planned) {
  if (!HasBlockElem(s) || IsBlock(s)) return v;
  if (!planned.IsKnown() || planned.IsNull() || !v.IsKnown() || v.IsNull()) return v;
  const SchemaMap& m = s.ElemResource->Schema;
  std::vector<Value> out = v.elements();
  const std::vector<Value>& pe = planned.elements();
  auto conform = [&](const Value& e, const Value& p) {
    if (!e.IsKnown() || e.IsNull() || !p.IsKnown() || p.IsNull()) return e;
    std::map<std::string, Value> attrs = e.entries();
    for (const auto& [k, ns] : m) {
      Value pv = AttrOf(p, k);
      if (!IsComputedForHost(ns) || !pv.IsWhollyKnown()) continue;
      attrs[k] = pv;
    }
    return Value::Object(std::move(attrs), e.type());
  };
  if (s.Type == ValueType::TypeList) {
    if (out.size() != pe.size()) return v;
    for (size_t i = 0; i < out.size(); ++i) out[i] = conform(out[i], pe[i]);
    return Value::List(v.type().element(), std::move(out));
  }
  std::vector<bool> used(pe.size());
  for (Value& e : out) {
    for (size_t j = 0; j < pe.size(); ++j) {
      if (used[j] || !SameConfiguredElement(m, e, pe[j])) continue;
      used[j] = true;
      e = conform(e, pe[j]);
      break;
    }
  }
  return Value::Set(v.type().element(), std::move(out));
}

// The object for the host: no unknowns, blocks never null, and every value, at any
// depth, that is SDK-equivalent to `reference`'s takes that value exactly (so that a
// planned "" does not come back as null, a nested null as 0, 3 as 3.0, and so on).
// With `conform` (the result of an apply; `reference` is the plan), collections of
// objects declared as attributes also keep their planned computed values.
Value Finish(const SchemaMap& m, const Value& state, const Value& reference, bool conform, bool hold_planned = false) {
  std::map<std::string, Value> attrs = state.entries();
  for (const auto& [k, s] : m) {
    Value v = FixBlockAttr(s, UnknownsToNull(AttrOf(state, k)));
    if (conform) v = ConformObjects(s, v, AttrOf(reference, k));
    const Value ref = AttrOf(reference, k);
    // A computed value the plan held known (ignore_changes holds an attribute at its
    // stored value, whatever the update makes of it) is what the host holds the result
    // to: the state keeps it, and what the cloud made of it shows from the next refresh.
    if (hold_planned && IsComputedForHost(s) && !IsBlock(s) && ref.IsWhollyKnown() && !SdkEquivalent(s, v, ref)) {
      // The name only: values (a template's text) may hold secrets.
      Logf("[DEBUG] %s: the update left another value than planned; the state keeps the planned one until the "
           "next refresh",
           k.c_str());
      attrs[k] = ref;
      continue;
    }
    // A read fills a computed attribute that the state holds as null with what the
    // cloud says, zero values too: a configured 0 can then plan as the stored 0 (the
    // host never takes a null prior for a configured value).
    if (!conform && ref.IsNull() && !v.IsNull() && IsComputedForHost(s) && !IsBlock(s)) {
      attrs[k] = v;
      continue;
    }
    attrs[k] = Reconcile(s, v, ref);
  }
  auto id = attrs.find("id");
  if (id != attrs.end()) id->second = UnknownsToNull(id->second);
  return Value::Object(std::move(attrs), state.type());
}

// `obj` with the write-only attributes that `config` sets taken from it: what Create and
// Update read through the accessor.
Value WithWriteOnlyFrom(const SchemaMap& m, const Value& obj, const Value& config) {
  if (obj.IsNull() || !obj.IsKnown() || config.IsNull() || !config.IsKnown()) return obj;
  Value out = obj;
  for (const auto& [k, s] : m) {
    if (s.WriteOnly) out = detail::WithAttr(out, obj.type(), k, AttrOf(config, k));
  }
  return out;
}

// An object of type t with only "id" set (other attributes null, blocks empty).
Value OnlyId(const SchemaMap& m, const Type& t, const std::string& id) {
  std::map<std::string, Value> attrs;
  attrs["id"] = Value::String(id);
  return FixBlocks(m, Value::Object(std::move(attrs), t));
}

// ---- planning ---------------------------------------------------------------------

Value PlanAttribute(const Schema& s, const Value& c, const Value& r, bool create);

// The planned value `p` of an attribute, or the prior value `r` exactly where that
// means the same (an unchanged value keeps its stored form: "" stays "", 3 stays 3) and
// the host accepts it: it takes the prior value in place of a configured one, or of
// one the configuration leaves to a computed attribute; never of a configured null.
Value KeepPrior(const Schema& s, const Value& c, const Value& p, const Value& r) {
  if (IsBlock(s)) return p;  // planned element by element (PlanBlocks)
  // A null prior never stands for a configured value (0 is not null to the host).
  if (!c.IsNull() && r.IsNull()) return p;
  if (!c.IsNull() || IsComputedForHost(s) || r.IsNull()) {
    // A collection of objects declared as an attribute is the configured value or the
    // prior one as a whole, never a mix of both.
    if (HasBlockElem(s) && !IsBlock(s)) {
      if (p.IsWhollyKnown() && r.IsWhollyKnown() && SdkEquivalent(s, p, r)) return r;
      return p;
    }
    return Reconcile(s, p, r);
  }
  return p;
}

// Plans one block object: `e` is the configured element, `prior_elem` the prior
// element it continues (null for a new element).
Value PlanBlockObject(const SchemaMap& m, const Value& e, const Value& prior_elem, bool is_new) {
  if (!e.IsKnown()) return e;
  std::map<std::string, Value> attrs;
  for (const auto& [k, ns] : m) {
    const Value c = AttrOf(e, k), r = AttrOf(prior_elem, k);
    Value p = PlanAttribute(ns, c, r, is_new);
    attrs[k] = is_new ? p : KeepPrior(ns, c, p, r);
  }
  return Value::Object(std::move(attrs), ImpliedType(m, false));
}

// Plans a block list / set from its configured elements `c` and the prior ones `r`.
Value PlanBlocks(const Schema& s, const Value& c, const Value& r, bool create) {
  if (!c.IsKnown()) return c;  // a dynamic block with unknown for_each stays unknown
  if (c.IsNull()) return ZeroValue(s);
  const SchemaMap& m = s.ElemResource->Schema;
  std::vector<Value> elems;
  const bool has_prior = !create && !r.IsNull() && r.IsKnown();
  const std::vector<Value>& configured = c.elements();
  static const std::vector<Value> kNone;
  const std::vector<Value>& prior = has_prior ? r.elements() : kNone;
  // The prior element each configured element continues (list blocks by index, set
  // blocks by pairing); none for a new element.
  std::vector<const Value*> partner(configured.size(), nullptr);
  if (s.Type == ValueType::TypeList) {
    for (size_t i = 0; i < configured.size() && i < prior.size(); ++i) partner[i] = &prior[i];
  } else if (!prior.empty()) {
    std::vector<bool> used(prior.size());
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < configured.size(); ++i) {
        if (partner[i] != nullptr) continue;
        for (size_t j = 0; j < prior.size(); ++j) {
          if (used[j]) continue;
          if (pass == 0 ? SdkEquivalent(s, Value::Set(r.type().element(), {configured[i]}),
                                        Value::Set(r.type().element(), {prior[j]}))
                        : ConfigMatches(m, configured[i], prior[j])) {
            partner[i] = &prior[j];
            used[j] = true;
            break;
          }
        }
      }
    }
  }
  for (size_t i = 0; i < configured.size(); ++i) {
    elems.push_back(partner[i] == nullptr ? PlanBlockObject(m, configured[i], Value(), true)
                                          : PlanBlockObject(m, configured[i], *partner[i], false));
  }
  Type t = AttributeType(s);
  if (s.Type == ValueType::TypeList) return Value::List(t.element(), std::move(elems));
  return Value::Set(t.element(), std::move(elems));
}

// The planned value of one attribute. c: config, r: prior (null on create).
//  - computed only: unknown on create, else the prior value;
//  - not configured: the default, else (optional and computed) unknown on create and
//    the prior value after it, else null: taking an attribute out of the
//    configuration takes it out of the resource;
//  - configured: the configured value exactly, unknowns included; a collection of
//    objects declared as an attribute keeps its prior value when the configuration
//    asks for what it holds (unset computed members match anything).
Value PlanAttribute(const Schema& s, const Value& c, const Value& r, bool create) {
  Type t = AttributeType(s);
  if (s.WriteOnly) return Value::Null(t);  // the host never stores it; a plan never shows it
  if (IsBlock(s)) return PlanBlocks(s, c, r, create);
  if (s.Computed && !s.Optional) {  // computed only
    if (create) return Value::Unknown(t);
    return r.IsNull() ? Value::Null(t) : r;
  }
  if (c.IsNull()) {
    if (auto d = DefaultValue(s)) return *d;
    if (s.Computed) {
      if (create) return Value::Unknown(t);
      return r.IsNull() ? Value::Null(t) : r;
    }
    return Value::Null(t);
  }
  if (HasBlockElem(s) && !create && r.IsKnown() && !r.IsNull() && ConfigMatchesAttr(s, c, r)) return r;
  return c;
}

// Whether the attribute's DiffSuppressFunc says that config value c means the stored value
// r; only for known, non-null values of both (a removed value is always a change).
bool SuppressedDiff(const std::string& key, const Schema& s, const Value& c, const Value& r) {
  if (!s.DiffSuppressFunc || IsBlock(s)) return false;
  if (c.IsNull() || !c.IsWhollyKnown() || r.IsNull() || !r.IsWhollyKnown()) return false;
  Result<bool> same = Guarded("diff suppression", [&]() -> Result<bool> { return s.DiffSuppressFunc(key, r, c); });
  return same.ok() && *same;
}

// Whether a block holds a ForceNew attribute at any depth.
bool HoldsForceNew(const Schema& s) {
  if (!HasBlockElem(s)) return false;
  for (const auto& [k, ns] : s.ElemResource->Schema) {
    if (ns.ForceNew || HoldsForceNew(ns)) return true;
  }
  return false;
}

// Whether the change from r to p touches an attribute that forces replacement (the
// attribute itself, or a ForceNew attribute inside its blocks).
bool ForceNewChanged(const Schema& s, const Value& r, const Value& p) {
  if (s.ForceNew && !SdkEquivalent(s, r, p)) return true;
  // Blocks without a ForceNew attribute at any depth change in place.
  if (!HoldsForceNew(s)) return false;
  const SchemaMap& m = s.ElemResource->Schema;
  if (!p.IsKnown() || !r.IsKnown()) return true;
  static const std::vector<Value> kNone;
  const std::vector<Value>& re = r.IsNull() ? kNone : r.elements();
  const std::vector<Value>& pe = p.IsNull() ? kNone : p.elements();
  if (s.Type == ValueType::TypeList) {
    for (size_t i = 0; i < std::max(re.size(), pe.size()); ++i) {
      Value a = i < re.size() ? re[i] : Value();
      Value b = i < pe.size() ? pe[i] : Value();
      for (const auto& [k, ns] : m) {
        if (ForceNewChanged(ns, AttrOf(a, k), AttrOf(b, k))) return true;
      }
    }
    return false;
  }
  // Sets: compare the elements' ForceNew attributes as sets.
  auto project = [&](const std::vector<Value>& elems) {
    std::vector<Value> out;
    for (const Value& e : elems) {
      std::map<std::string, Value> attrs;
      for (const auto& [k, ns] : m) {
        if (ns.ForceNew) attrs[k] = NormalizeForSchema(ns, AttrOf(e, k), true);
      }
      out.push_back(Value::Object(std::move(attrs)));
    }
    std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return CompareValues(a, b) < 0; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  return project(re) != project(pe);
}

// The prior state as a plan of no change, where the host takes it: it takes a prior
// value in place of the configured one only when both are non-null, and of an attribute
// that is neither configured nor computed only a null one. Where a state holds "" or []
// for an attribute the configuration leaves out (one an older provider wrote), or null
// where the configuration says "" or 0, the plan holds the configured value: the host
// shows an update of nothing, and accepts it.
Value NoChangePlan(const SchemaMap& m, const Value& prior, const Value& config) {
  Value out = prior;
  for (const auto& [k, s] : m) {
    if (IsBlock(s) || s.WriteOnly) continue;
    const Value c = AttrOf(config, k), r = AttrOf(prior, k);
    if (c.IsNull() && !r.IsNull() && !IsComputedForHost(s)) {
      out = detail::WithAttr(out, prior.type(), k, Value::Null(AttributeType(s)));
    } else if (!c.IsNull() && c.IsWhollyKnown() && r.IsNull()) {
      out = detail::WithAttr(out, prior.type(), k, c);
    }
  }
  return out;
}

}  // namespace

namespace {

PlanResult Plan(const Resource& r, const Value& prior_state, const Value& proposed_new_state,
                              const Value& config, const std::string& prior_private, const Meta& meta) {
  PlanResult res;
  res.planned_private = prior_private;
  const Type t = ImpliedType(r.Schema, true);
  if (proposed_new_state.IsNull()) {  // destroy
    res.planned_state = Value::Null(t);
    return res;
  }
  const bool create = prior_state.IsNull();
  const bool implicit_id = !DeclaresId(r.Schema);

  std::map<std::string, Value> attrs;
  for (const auto& [k, s] : r.Schema) {
    const Value c = AttrOf(config, k), prior = AttrOf(prior_state, k);
    attrs[k] = PlanAttribute(s, c, prior, create);
    // What does not change keeps the stored value exactly (blocks do so element by element).
    if (!create && !IsBlock(s)) attrs[k] = KeepPrior(s, c, attrs[k], prior);
    if (!create && SuppressedDiff(k, s, AttrOf(config, k), AttrOf(prior_state, k))) attrs[k] = AttrOf(prior_state, k);
  }
  if (implicit_id) {
    Value id = AttrOf(prior_state, "id");
    attrs["id"] = create ? Value::Unknown(Type::String()) : (id.IsNull() ? Value::Null(Type::String()) : id);
  }
  Value planned = Value::Object(std::move(attrs), t);

  std::set<std::string> forced, updated;
  if (r.CustomizeDiff) {
    DiffAccessor d(r.Schema, prior_state, planned, config);
    d.SetPrivate(prior_private);
    Status st = Guarded("custom diff", [&]() -> Status { return r.CustomizeDiff(d, meta); });
    res.diagnostics.insert(res.diagnostics.end(), d.diagnostics().begin(), d.diagnostics().end());
    if (!st.ok()) res.diagnostics.push_back(ErrorDiagnostic(st.error().message, {}, st.error().path));
    if (!st.ok() || HasError(d.diagnostics())) {
      res.planned_state = create ? planned : prior_state;
      return res;
    }
    planned = d.planned();
    res.planned_private = d.Private();
    forced = d.forced();
    updated = d.updated();
  }

  std::vector<std::string> replace;
  if (!create) {
    for (const auto& [k, s] : r.Schema) {
      if (forced.count(k) != 0 || ForceNewChanged(s, AttrOf(prior_state, k), AttrOf(planned, k))) {
        replace.push_back(k);
      }
    }
  }

  if (!replace.empty()) {
    // A replacement: the new object is planned like a create (computed values are known
    // after apply), keeping what the custom diff set.
    for (const auto& [k, s] : r.Schema) {
      if (updated.count(k) != 0) continue;
      Value c = AttrOf(config, k);
      planned = detail::WithAttr(planned, t, k, PlanAttribute(s, c, Value(), true));
    }
    if (implicit_id) planned = detail::WithAttr(planned, t, "id", Value::Unknown(Type::String()));
    // Only the causes: the host marks each listed path "forces replacement" in the plan,
    // and the new object's id (unknown like every computed value) is none.
    for (const auto& k : replace) res.requires_replace.push_back({PathStep::Attr(k)});
  } else if (!create) {
    bool same = AttrOf(planned, "id") == AttrOf(prior_state, "id");
    for (const auto& [k, s] : r.Schema) {
      if (!same) break;
      same = SdkEquivalent(s, AttrOf(prior_state, k), AttrOf(planned, k));
    }
    if (same) {  // nothing changes: the host sees NoOp
      res.planned_state = NoChangePlan(r.Schema, prior_state, config);
      return res;
    }
  }
  res.planned_state = FixBlocks(r.Schema, planned);
  return res;
}

ApplyResult Apply(const Resource& r, const Value& prior_state, const Value& planned_state,
                                const Value& config, const std::string& planned_private, const Meta& meta) {
  ApplyResult res;
  res.private_data = planned_private;
  const Type t = ImpliedType(r.Schema, true);

  if (planned_state.IsNull()) {  // delete; the result is null even when Delete fails
    res.new_state = Value::Null(t);
    if (prior_state.IsNull() || IdOf(prior_state).empty()) return res;
    if (!r.Delete) {
      res.diagnostics.push_back(ErrorDiagnostic("this resource type does not support delete"));
      return res;
    }
    ResourceAccessor acc(r.Schema, prior_state, prior_state);
    acc.SetPrivate(planned_private);
    Status st = Guarded("delete", [&]() -> Status { return r.Delete(acc, meta); });
    if (!st.ok()) res.diagnostics.push_back(ErrorDiagnostic(st.error().message));
    return res;
  }

  const bool create = prior_state.IsNull() || IdOf(prior_state).empty();
  ResourceAccessor acc(r.Schema, create ? Value::Null(t) : prior_state, WithWriteOnlyFrom(r.Schema, planned_state, config));
  acc.SetPrivate(planned_private);
  Status st;
  if (create) {
    if (!r.Create) {
      res.new_state = Value::Null(t);
      res.diagnostics.push_back(ErrorDiagnostic("this resource type does not support create"));
      return res;
    }
    st = Guarded("create", [&]() -> Status { return r.Create(acc, meta); });
  } else {
    if (!r.Update) {
      res.new_state = prior_state;
      res.diagnostics.push_back(ErrorDiagnostic("doesn't support update"));
      return res;
    }
    st = Guarded("update", [&]() -> Status { return r.Update(acc, meta); });
  }
  const bool failed = !st.ok();
  if (failed) res.diagnostics.push_back(ErrorDiagnostic(st.error().message));
  res.private_data = acc.Private();

  if (acc.Id().empty()) {
    // Nothing exists (a create that failed before SetId, or the resource is gone).
    res.new_state = Value::Null(t);
    if (!failed) {
      res.diagnostics.push_back(ErrorDiagnostic(create ? "the create operation set no resource ID"
                                                       : "the update operation cleared the resource ID"));
    }
    return res;
  }
  res.new_state = Finish(r.Schema, acc.State(failed), planned_state, true, !failed);
  return res;
}

ReadResult Read(const Resource& r, const Value& current_state, const std::string& private_data,
                        const Meta& meta) {
  ReadResult res;
  res.private_data = private_data;
  const Type t = ImpliedType(r.Schema, true);
  if (current_state.IsNull()) {
    res.new_state = Value::Null(t);
    return res;
  }
  if (IdOf(current_state).empty()) {
    res.new_state = Value::Null(t);
    return res;
  }
  ResourceAccessor acc(r.Schema, current_state, current_state);
  acc.SetPrivate(private_data);
  if (r.Exists) {
    Result<bool> ex = Guarded("exists", [&]() -> Result<bool> { return r.Exists(acc, meta); });
    if (!ex.ok()) {
      res.new_state = current_state;
      res.diagnostics.push_back(ErrorDiagnostic(ex.error().message));
      return res;
    }
    if (!*ex) {
      res.new_state = Value::Null(t);
      return res;
    }
  }
  if (r.Read && !(r.Exists && r.ExistsReads)) {
    Status st = Guarded("read", [&]() -> Status { return r.Read(acc, meta); });
    if (!st.ok()) {
      res.new_state = current_state;
      res.diagnostics.push_back(ErrorDiagnostic(st.error().message));
      return res;
    }
  }
  res.private_data = acc.Private();
  if (acc.Id().empty()) {
    res.new_state = Value::Null(t);
    return res;
  }
  res.new_state = Finish(r.Schema, acc.State(), current_state, false);
  return res;
}

ImportResult Import(const Resource& r, const std::string& id, const Meta& /*meta*/) {
  ImportResult res;
  if (!r.ImportPassthrough) {
    res.diagnostics.push_back(ErrorDiagnostic("this resource type does not support import"));
    return res;
  }
  if (id.empty()) {
    res.diagnostics.push_back(ErrorDiagnostic("the import ID is empty: give the ID of the existing object"));
    return res;
  }
  res.states.push_back(OnlyId(r.Schema, ImpliedType(r.Schema, true), id));
  return res;
}

}  // namespace

Value WithoutWriteOnly(const SchemaMap& m, const Value& obj) {
  if (obj.IsNull() || !obj.IsKnown()) return obj;
  Value out = obj;
  for (const auto& [k, s] : m) {
    if (s.WriteOnly && !AttrOf(obj, k).IsNull()) out = detail::WithAttr(out, obj.type(), k, Value::Null(AttributeType(s)));
  }
  return out;
}

PlanResult PlanResourceChange(const Resource& r, const Value& prior_state, const Value& proposed_new_state,
                              const Value& config, const std::string& prior_private, const Meta& meta) {
  PlanResult res = Plan(r, prior_state, proposed_new_state, config, prior_private, meta);
  res.planned_state = WithoutWriteOnly(r.Schema, res.planned_state);
  return res;
}

ApplyResult ApplyResourceChange(const Resource& r, const Value& prior_state, const Value& planned_state,
                                const Value& config, const std::string& planned_private, const Meta& meta) {
  ApplyResult res = Apply(r, prior_state, planned_state, config, planned_private, meta);
  res.new_state = WithoutWriteOnly(r.Schema, res.new_state);
  return res;
}

ReadResult ReadResource(const Resource& r, const Value& current_state, const std::string& private_data,
                        const Meta& meta) {
  ReadResult res = Read(r, current_state, private_data, meta);
  res.new_state = WithoutWriteOnly(r.Schema, res.new_state);
  return res;
}

ImportResult ImportResourceState(const Resource& r, const std::string& id, const Meta& meta) {
  ImportResult res = Import(r, id, meta);
  for (Value& state : res.states) state = WithoutWriteOnly(r.Schema, state);
  return res;
}

DataReadResult ReadDataSource(const Resource& r, const Value& config, const Meta& meta) {
  DataReadResult res;
  const Type t = ImpliedType(r.Schema, true);
  // The read starts without an ID, whatever the configuration says.
  Value start = config.IsNull() ? Value::Object({}, t) : config;
  if (!DeclaresId(r.Schema)) start = detail::WithAttr(start, t, "id", Value::Null(Type::String()));
  ResourceAccessor acc(r.Schema, Value::Null(t), start);
  if (!r.Read) {
    res.state = FixBlocks(r.Schema, UnknownsToNull(start));
    res.diagnostics.push_back(ErrorDiagnostic("this data source has no read operation"));
    return res;
  }
  Status st = Guarded("read", [&]() -> Status { return r.Read(acc, meta); });
  if (!st.ok()) res.diagnostics.push_back(ErrorDiagnostic(st.error().message));
  if (acc.Id().empty()) {
    // A read that set no ID yields an object whose attributes are all null.
    res.state = FixBlocks(r.Schema, Value::Object({}, t));
    return res;
  }
  res.state = FixBlocks(r.Schema, UnknownsToNull(acc.State()));
  return res;
}

ConfigureResult Configure(const Provider& p, const Value& config) {
  ConfigureResult res;
  const Type t = ImpliedType(p.Schema, false);
  std::map<std::string, Value> attrs;
  if (!config.IsNull() && config.IsKnown()) attrs = config.entries();
  for (const auto& [k, s] : p.Schema) {
    auto it = attrs.find(k);
    if (it == attrs.end() || it->second.IsNull()) {
      if (auto d = DefaultValue(s)) attrs[k] = *d;
    }
  }
  Value filled = Value::Object(std::move(attrs), t);
  if (!p.ConfigureFunc) return res;
  Value configured = !config.IsNull() && config.IsKnown() ? config : Value::Null(t);
  ResourceAccessor acc(p.Schema, configured, filled, false);
  Result<Meta> m = Guarded("configure", [&]() -> Result<Meta> { return p.ConfigureFunc(acc); });
  if (!m.ok()) {
    res.diagnostics.push_back(ErrorDiagnostic(m.error().message));
    return res;
  }
  res.meta = std::move(m).value();
  return res;
}

}  // namespace plugin::engine
