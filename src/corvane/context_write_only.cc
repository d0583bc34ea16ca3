/*
 * Handles context variables whose values must not reach the plan or the state, by tracking only
 * their upper-cased key names in context_wo_keys. At plan time the raw configuration is checked
 * and the key list is planned; at apply time the pairs come from the configuration, or from the
 * stored template when the version did not change. The recorded keys are what later operations use
 * to tell these pairs from those of context, so the planned list and the applied list have to be
 * built by the same rules.
 */
#include "corvane/context_write_only.h"

#include <vector>

#include <fmt/format.h>

#include "corvane/values.h"

namespace corvane {

namespace {

using plugin::Schema;
using plugin::Value;
using plugin::ValueType;

// Only ASCII passes, whatever the locale: a byte of a multi-byte UTF-8 letter lies outside the
// ranges. A leading digit is accepted.
bool ValidKey(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool StorableValue(const std::string& value) {
  // unsigned char matters here: where char is signed, UTF-8 bytes from 0x80 up would be negative,
  // fall below 0x20 and be refused. Carriage return is refused too, and an empty value passes.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return false;
  }
  return true;
}

plugin::AttributePath KeyPath(const std::string& key) {
  return {plugin::PathStep::Attr("context_wo"), plugin::PathStep::Key(key)};
}

// The known entries of a configured map (none when the map is null or unknown).
const std::map<std::string, Value>& Entries(const Value& v) {
  // Static because the function returns a reference, which has to outlive the call.
  static const std::map<std::string, Value> kNone;
  if (v.IsNull() || !v.IsKnown() || v.type().kind() != plugin::Type::Kind::kMap) return kNone;
  return v.entries();
}

}  // namespace

// version_forces_new changes only the version attribute: its ForceNew flag and its description.
// The other two attributes are the same for both uses.
void addContextWriteOnlySchema(plugin::SchemaMap& m, bool version_forces_new) {
  Schema wo{.Type = ValueType::TypeMap, .Optional = true, .Sensitive = true, .WriteOnly = true};
  wo.Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeString});
  wo.Description =
      "Context variables that are never stored in the plan or the state (Terraform 1.11 or newer; older hosts "
      "refuse a configuration that sets them): their pairs go into CONTEXT beside `context`, keys upper-cased, "
      "written on create and whenever `context_wo_version` changes (another value under the same version is not "
      "written). A key may not also be in `context`, and two keys that differ only in letter case are refused";
  m["context_wo"] = wo;
  Schema version{.Type = ValueType::TypeInt, .Optional = true, .ForceNew = version_forces_new};
  version.Description = version_forces_new
                            ? "Version of `context_wo`: a new value replaces the machine, which is created with the "
                              "current `context_wo`"
                            : "Version of `context_wo`: a new value writes the current `context_wo` into the stored "
                              "template, in place (keys no longer in it leave it)";
  m["context_wo_version"] = version;
  Schema keys{.Type = ValueType::TypeList, .Computed = true};
  keys.Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeString});
  keys.Description =
      "The CONTEXT keys written from `context_wo` (upper-cased, sorted; never their values): reads leave them out of "
      "`context`";
  m["context_wo_keys"] = keys;
}

void planContextWriteOnly(plugin::DiffAccessor& d) {
  // Read from the raw configuration because a write-only value is null in the plan and the state.
  const Value wo = d.GetRawConfig("context_wo");
  const Value context = d.GetRawConfig("context");
  std::map<std::string, std::vector<std::string>> context_by_upper;
  // Groups the spellings by upper-cased key, so that clashes show as groups: "Password" and
  // "password" both land under PASSWORD.
  for (const auto& [key, value] : Entries(context)) context_by_upper[crvapi::dynamic::ToUpper(key)].push_back(key);
  std::map<std::string, std::vector<std::string>> wo_by_upper;
  for (const auto& [key, value] : Entries(wo)) {
    if (!ValidKey(key)) {
      d.AddDiagnostic(plugin::ErrorDiagnostic(
          fmt::format("context_wo: key {} is not a valid context key", Quote(key)),
          "A context key holds letters, digits and _ only, and is not empty.", KeyPath(key)));
      // An invalid key is left out of the groups, so it gets this one error and takes no part in
      // the checks below.
      continue;
    }
    wo_by_upper[crvapi::dynamic::ToUpper(key)].push_back(key);
    // An unknown value cannot be checked yet and a null one has no text, so both are passed over;
    // the key still counts.
    if (value.IsKnown() && !value.IsNull() && !StorableValue(value.AsString())) {
      d.AddDiagnostic(plugin::ErrorDiagnostic(
          fmt::format("context_wo: the value of key {} holds a control character", Quote(key)),
          "The cloud cannot store a NUL or another control character but tab and line feed in a context value.",
          KeyPath(key)));
    }
  }
  for (const auto& [upper, keys] : wo_by_upper) {
    // The map iterates in byte order, so for "Password" and "password" keys[0] is the capitalised
    // one and the error points at the other. With three spellings only the first two are named.
    if (keys.size() > 1) {
      d.AddDiagnostic(plugin::ErrorDiagnostic(
          fmt::format("context_wo: keys {} and {} name the same context key {}; keep one of them", Quote(keys[0]),
                      Quote(keys[1]), upper),
          "Context keys do not tell letter case apart.", KeyPath(keys[1])));
    }
    auto in_context = context_by_upper.find(upper);
    if (in_context != context_by_upper.end()) {
      d.AddDiagnostic(plugin::ErrorDiagnostic(
          fmt::format("context_wo: key {} is also set in context (as {})", Quote(keys[0]),
                      Quote(in_context->second[0])),
          fmt::format("Both name the context key {}; set it in one of the two maps.", upper), KeyPath(keys[0])));
    }
  }

  std::set<std::string> configured;
  for (const auto& [upper, names] : wo_by_upper) configured.insert(upper);
  // Without a new version nothing will be written, so the planned key list stays as it is and a
  // difference only warns. Recorded A and B against configured a and c compares {A, B} with {A, C}
  // and warns; a changed value under the same keys goes unnoticed, because no value is kept to
  // compare with.
  if (!d.IsCreate() && !d.HasChange("context_wo_version")) {
    // Keys are no secret: when they differ from those written, the version was not bumped.
    std::set<std::string> written;
    const Value stored = d.Get("context_wo_keys").first;
    if (stored.IsKnown() && !stored.IsNull()) {
      for (const Value& k : stored.elements()) written.insert(k.AsString());
    }
    // A map that is not wholly known may show no entries yet, which would look like removed keys
    // and give a false warning.
    if (wo.IsWhollyKnown() && configured != written) {
      d.AddDiagnostic(plugin::WarningDiagnostic(
          "context_wo: its keys differ from those written, and context_wo_version is unchanged",
          "context_wo is written only on create and when context_wo_version changes; until then the cloud keeps "
          "what was written last. Give context_wo_version a new value to write the configured pairs.",
          {plugin::PathStep::Attr("context_wo")}));
    }
    return;
  }
  // The list cannot be promised while part of the map is unknown, so it is planned unknown and
  // settled by the apply.
  if (!wo.IsWhollyKnown()) {
    (void)d.SetNewComputed("context_wo_keys");
    return;
  }
  // The set yields the keys sorted and without duplicates, and an empty list becomes null.
  // setContextWriteOnlyKeys gives the same form; if the two differed, Terraform would reject the
  // applied value as inconsistent with the plan.
  std::vector<Value> keys;
  for (const std::string& k : configured) keys.push_back(Value::String(k));
  (void)d.SetNew("context_wo_keys", keys.empty() ? Value::Null(plugin::Type::List(plugin::Type::String()))
                                                 : Value::List(plugin::Type::String(), std::move(keys)));
}

std::map<std::string, std::string> contextWriteOnlyPairs(const plugin::ResourceAccessor& d) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : Entries(d.Get("context_wo"))) {
    // A null value becomes an empty string, so its key is still written and recorded. Spellings
    // that differ only in case would overwrite each other here, which is why the plan refuses
    // them.
    out[crvapi::dynamic::ToUpper(key)] = value.IsNull() ? std::string() : value.AsString();
  }
  return out;
}

// Records the configured keys, not those the cloud holds. It therefore belongs after a write of
// the configured pairs; under an unchanged version it could record keys that were never written.
plugin::Status setContextWriteOnlyKeys(plugin::ResourceAccessor& d) {
  std::vector<Value> keys;
  for (const auto& [key, value] : contextWriteOnlyPairs(d)) keys.push_back(Value::String(key));
  if (keys.empty()) return d.Set("context_wo_keys", Value::Null(plugin::Type::List(plugin::Type::String())));
  return d.Set("context_wo_keys", Value::List(plugin::Type::String(), std::move(keys)));
}

std::map<std::string, std::string> contextWriteOnlyPairsForUpdate(const plugin::ResourceAccessor& d,
                                                                  const crvapi::dynamic::Template& stored) {
  // With the version unchanged, the pairs are taken back from the stored template, so that
  // rewriting it does not lose them or slip in new values. If PASSWORD is recorded and CONTEXT
  // holds PASSWORD and TOKEN, only PASSWORD is returned. A recorded key missing from the template
  // is not restored, and among repeated keys the last one wins.
  if (d.HasChange("context_wo_version")) return contextWriteOnlyPairs(d);
  std::map<std::string, std::string> out;
  const std::set<std::string> keys = contextWriteOnlyKeys(d);
  for (const crvapi::dynamic::Vector* context : stored.GetVectors("CONTEXT")) {
    for (const crvapi::dynamic::Pair& p : context->Pairs()) {
      const std::string upper = crvapi::dynamic::ToUpper(p.Key());
      if (keys.count(upper) != 0) out[upper] = p.Value;
    }
  }
  return out;
}

std::set<std::string> contextWriteOnlyKeys(const plugin::ResourceAccessor& d) {
  std::set<std::string> out;
  // A schema without the attribute gives an empty set, so code shared with such a schema can call
  // this and drop nothing.
  if (d.schema().count("context_wo_keys") == 0) return out;
  const Value& keys = d.Get("context_wo_keys");
  if (keys.IsNull() || !keys.IsKnown()) return out;
  for (const Value& k : keys.elements()) {
    if (k.IsKnown() && !k.IsNull()) out.insert(crvapi::dynamic::ToUpper(k.AsString()));
  }
  return out;
}

void dropContextKeys(crvapi::dynamic::Template& tpl, const std::set<std::string>& keys) {
  if (keys.empty()) return;
  for (crvapi::dynamic::Vector* context : tpl.GetVectors("CONTEXT")) {
    // The names are collected before any deletion, because Del changes the vector being walked.
    // They are copied in the template's own spelling, while the comparison uses upper case, which
    // keys must already be in.
    std::set<std::string> present;
    for (const crvapi::dynamic::Pair& p : context->Pairs()) {
      if (keys.count(crvapi::dynamic::ToUpper(p.Key())) != 0) present.insert(std::string(p.Key()));
    }
    for (const std::string& key : present) context->Del(key);
  }
}

// Masks every CONTEXT value, not just those from context_wo, since the template does not mark
// where a pair came from. Key names and all other sections are printed as they are, so a secret
// kept outside CONTEXT would show.
std::string templateForLog(const crvapi::dynamic::Template& tpl) {
  crvapi::dynamic::Template masked = tpl;
  for (crvapi::dynamic::Vector* context : masked.GetVectors("CONTEXT")) {
    for (crvapi::dynamic::Pair& p : context->Pairs()) p.Value = "***";
  }
  return masked.String();
}

}  // namespace corvane
