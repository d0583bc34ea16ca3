// The accessors that provider callbacks receive: ResourceAccessor (create, read, update,
// delete, exists, configure) over one resource instance, and DiffAccessor (custom diff)
// over one planned change. One accessor per operation; not safe to share between
// threads. An accessor keeps a reference to the SchemaMap it was built with: the
// definition must outlive it (definitions live for the whole process).
//
// Callbacks read and write whole top-level attributes by name:
//   string / int / float / bool  -> Value::String / Int / Float / Bool
//   list, set of primitives      -> a list (or set) Value of those
//   map                          -> a map Value (string -> element kind)
//   block list / block set       -> a list (or set) of objects, one per block; an object's
//                                   entries() are the block's attributes (map-like)
// Get converts to the schema's kind (an int attribute always comes back as an int Value,
// unset values as the kind's zero value, also inside blocks). Set accepts plain Values
// (untyped lists and maps are fine) and converts them to the attribute's exact type.
// Write-only attributes (Schema::WriteOnly) hold the configured value during create and
// update only (read and delete see the zero value); the engine drops whatever is Set on
// them. Their stored value is always null, so HasChange tells nothing about them: a
// companion attribute (a version) tells when to use them.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "plugin/diagnostics.h"
#include "plugin/schema.h"
#include "plugin/value.h"

namespace plugin {

class ResourceAccessor {
 public:
  // `old_state` is the stored state (null when there is none); `new_state` the value the
  // operation works towards: the planned state during create/update, the stored state
  // during read, the configuration for data sources and the provider. Both are objects of
  // ImpliedType(schema, with_id) or null. `with_id`: the schema has the implicit "id".
  ResourceAccessor(const SchemaMap& schema, Value old_state, Value new_state, bool with_id = true);
  // An accessor over plain values (tests, helpers): attribute name -> plain Value,
  // converted like Set; undeclared keys are ignored. Old and new state are the same.
  static ResourceAccessor FromRaw(const SchemaMap& schema, const std::map<std::string, Value>& raw,
                                  std::string id = {});

  // The current value of a top-level attribute (written value, else the new state's),
  // converted to the attribute's kind; the zero value of the kind when unset or unknown,
  // null when not declared. The reference stays valid as long as the accessor (also
  // across later Set calls), so `for (const Value& e : d.Get("disk").elements())` is safe.
  const Value& Get(const std::string& key) const;
  // The value and whether it is set to a non-zero value (empty text, 0, false and empty
  // collections count as not set).
  std::pair<Value, bool> GetOk(const std::string& key) const;
  // Whether a top-level attribute has no value at all: neither written, nor configured,
  // nor defaulted (an ID attribute where 0 is a real entity tells "not given" so).
  bool IsNull(const std::string& key) const;
  // Whether a top-level attribute's value is known only after apply (a configuration
  // value taken from another resource's attribute); Get returns its zero value.
  bool IsUnknown(const std::string& key) const;
  std::string GetString(const std::string& key) const;
  int64_t GetInt(const std::string& key) const;
  bool GetBool(const std::string& key) const;
  double GetFloat(const std::string& key) const;

  // Stores a value for a declared attribute. Errors: the key is not declared in the schema
  // ("id" included: use SetId), or the value does not fit the attribute's kind. Nothing is
  // stored on error. A null Value clears the attribute. The first failed Set is also kept
  // (FirstSetError), so that a caller that ignores the result still learns of it.
  Status Set(const std::string& key, const Value& v);
  // The first Set that failed on this accessor (its message names the attribute, its path
  // is the attribute); empty when every Set succeeded.
  const std::optional<Error>& FirstSetError() const { return first_set_error_; }

  // The resource ID; empty when there is none. After SetId, the value last set.
  std::string Id() const;
  // Sets the ID; the empty text marks the resource as gone.
  void SetId(std::string id);

  // Whether the new (planned) value differs from the stored one (zero values and unset
  // count as equal). Values written with Set are not considered.
  bool HasChange(const std::string& key) const;
  // (stored value, new value), both as Get would return them.
  std::pair<Value, Value> GetChange(const std::string& key) const;
  // (stored value, new value) exactly as the state and the plan hold them: nulls and
  // unknowns at any depth as they are, not converted (a nested member known only after
  // apply is told from one that is 0). Null for undeclared keys.
  std::pair<Value, Value> GetRawChange(const std::string& key) const;

  // Partial mode: while on, an operation that ends with an error keeps in the state only
  // the new values of the attributes named by SetPartial; the others keep the stored value.
  void Partial(bool on);
  void SetPartial(const std::string& key);

  // The resource's private data: bytes the host stores with the state and hands back
  // with the next operation on it, never shown to the user. Empty when there is none.
  const std::string& Private() const { return private_; }
  void SetPrivate(std::string data) { private_ = std::move(data); }

  // ---- used by the engine ----
  // The resulting state object: for every attribute the written value, else the new
  // state's value; "id" from Id(). Unknown values left are kept (the engine resolves
  // them). With `failed`: in partial mode only SetPartial keys take new values; without
  // it, when there is a stored state, only the values written with Set do (the others
  // keep the stored value, so an update that failed half-way is proposed again).
  Value State(bool failed = false) const;
  bool IdSet() const { return id_.has_value(); }  // SetId was called
  const SchemaMap& schema() const { return *schema_; }

 private:
  const Value* RawNew(const std::string& key) const;  // written, else new_state's
  const Schema* Find(const std::string& key) const;

  const SchemaMap* schema_;
  Value old_;
  Value new_;
  bool with_id_;
  std::map<std::string, Value> written_;  // converted values stored by Set
  mutable std::deque<Value> reads_;       // every value Get returned (keeps references valid)
  std::optional<std::string> id_;         // set by SetId
  bool partial_ = false;
  std::set<std::string> partial_keys_;
  std::string private_;                   // the private data, handed in and out by the engine
  std::optional<Error> first_set_error_;  // the first failed Set
};

// Whether a configured block element (or a planned one of an optional and computed
// collection, which holds nulls where the configuration leaves a value to the cloud,
// read with Get: zero values) asks for what the stored element holds: every configured
// value (or the default of an unset one) means the same as the stored one; unset (null
// or zero) computed values match anything.
bool MatchesConfigured(const SchemaMap& block, const Value& configured, const Value& stored);

// Sets come back as a Value of set type; SetToList returns its elements as a list Value
// (same element type). A list is returned as it is; anything else gives an empty list.
Value SetToList(const Value& set);

// The accessor of custom diff: reads and changes the planned state of one resource.
class DiffAccessor {
 public:
  // `prior` may be null (create). `planned` is the planned object being built.
  DiffAccessor(const SchemaMap& schema, Value prior, Value planned, Value config);

  // The planned value converted to the attribute's kind, and whether it is set (known
  // and not the zero value). Unknown values come back as the zero value, not set.
  std::pair<Value, bool> Get(const std::string& key) const;
  // Whether the plan creates the resource (there is no prior state).
  bool IsCreate() const { return prior_.IsNull(); }
  // Replaces the planned value of a computed attribute (converted like
  // ResourceAccessor::Set). Value::Unknown(...) plans the attribute as known after apply.
  // Errors: undeclared key, not computed, wrong kind.
  Status SetNew(const std::string& key, const Value& v);
  // Plans the attribute as known after apply (computed attributes only).
  Status SetNewComputed(const std::string& key);
  // Replaces the planned value of a nested block list or set whose members the provider
  // partly chooses: `v` must have as many elements as the planned value, and each
  // element the same values of the members the host does not see as computed (what the
  // configuration sets); only the computed members (known, unknown or null) may differ.
  // Errors: undeclared key, not a nested block, another element count, or a changed
  // configured member (named with its element's index).
  Status SetNewComputedMembers(const std::string& key, const Value& v);
  // Marks the attribute so that the plan replaces the resource. Errors: undeclared key,
  // or no change planned for it (nothing to force).
  Status ForceNew(const std::string& key);
  // The first SetNew or SetNewComputed that failed (its message names the attribute, its
  // path is the attribute), as ResourceAccessor::FirstSetError; empty when none did.
  const std::optional<Error>& FirstSetError() const { return first_set_error_; }

  // Whether the planned value differs from the prior one (false on create).
  bool HasChange(const std::string& key) const;
  // The stored value of a top-level attribute exactly as the prior state holds it
  // (null on create and for undeclared keys).
  Value GetPrior(const std::string& key) const;

  // The configured value of a top-level attribute as the host sent it: null when the
  // configuration does not set it, unknown when it is known only after apply (so a
  // check can tell "not declared" from "declared, value not known yet"). Null for keys
  // the schema does not declare.
  Value GetRawConfig(const std::string& key) const;

  // The private data the plan hands to the apply: the prior state's (empty on create)
  // until the custom diff replaces it. The apply's accessor starts with it.
  const std::string& Private() const { return private_; }
  void SetPrivate(std::string data) { private_ = std::move(data); }

  // Adds a diagnostic to the plan, with its own attribute path. An error refuses the
  // plan like an error returned by the custom diff; several may be added.
  void AddDiagnostic(Diagnostic d) { diagnostics_.push_back(std::move(d)); }

  // ---- used by the engine ----
  const Diagnostics& diagnostics() const { return diagnostics_; }
  const Value& planned() const { return planned_; }
  const std::set<std::string>& forced() const { return forced_; }
  const std::set<std::string>& updated() const { return updated_; }

 private:
  const SchemaMap* schema_;
  Value prior_;
  Value planned_;
  Value config_;
  std::set<std::string> forced_;   // keys passed to ForceNew
  std::set<std::string> updated_;  // keys changed by SetNew / SetNewComputed
  Diagnostics diagnostics_;        // added by AddDiagnostic
  std::optional<Error> first_set_error_;  // the first failed SetNew / SetNewComputed
  std::string private_;                   // the planned private data
};

// Helpers shared by the accessors and the engine (not for provider code).
namespace detail {
// Converts a plain value to the exact type of attribute `s` with kind checks (see
// ResourceAccessor::Set). The message names the failing element.
base::Result<Value, std::string> ConvertForSchema(const Schema& s, const Value& v);
// The value as Get returns it: converted to the kind, null/unknown as the zero value
// (also inside blocks). With keep_unknown, unknowns stay unknown (for comparisons).
Value NormalizeForSchema(const Schema& s, const Value& v, bool keep_unknown = false);
// Whether a normalized value is its kind's zero value.
bool IsZeroValue(const Value& v);
// Equality the way the legacy SDK sees it: null equals the zero value (unless the
// schema says ZeroIsAValue), numbers by value.
bool SdkEquivalent(const Schema& s, const Value& a, const Value& b);
// See MatchesConfigured; ConfigMatchesAttr compares one attribute of it.
bool ConfigMatches(const SchemaMap& m, const Value& e, const Value& pe);
bool ConfigMatchesAttr(const Schema& s, const Value& c, const Value& p);
// The attribute of an object, or a null Value.
Value AttrOf(const Value& obj, const std::string& key);
// `obj` (an object of type t, or null) with one attribute replaced.
Value WithAttr(const Value& obj, const Type& t, const std::string& key, Value v);
}  // namespace detail

}  // namespace plugin
