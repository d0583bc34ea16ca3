/*
 * Checks configuration values against a schema tree, fills in defaults, and examines schema
 * definitions for contradictory settings. ValidateConfig gives the root object to a Validator:
 * Block walks a schema map, Attribute applies the rules of one field, and Check looks at the
 * content and calls Block again for nested blocks, with the findings gathered in one list.
 * PrepareProviderConfig runs DefaultsInBlock before that walk, so validation sees the filled-in
 * values, while ValidateResourceConfig checks the configuration as written. The InternalValidate
 * functions read definitions only and return plain strings.
 */
#include "plugin/validate.h"

#include <cstdlib>
#include <exception>

#include "plugin/provider.h"

namespace plugin {

namespace {

// A field that is both Computed and Optional may still be set by the user, so both other flags
// must be off before Attribute rejects a value for it.
bool IsComputedOnly(const Schema& s) { return s.Computed && !s.Optional && !s.Required; }

// Whether a configuration value counts as set: non-null, and for blocks at least one.
bool IsSet(const Schema& s, const Value& v) {
  if (v.IsNull()) return false;
  // A known but empty list of blocks counts as unset, so a Required block that is absent gets
  // reported. An unknown one counts as set, since its length cannot be told yet, and so does an
  // empty list of plain elements.
  if (s.ElemResource && v.IsKnown() &&
      (s.Type == ValueType::TypeList || s.Type == ValueType::TypeSet)) {
    return !v.elements().empty();
  }
  return true;
}

// Looks up a dotted key ("name", "disk.0.size", "tags.k") in the configuration.
const Value* Lookup(const Value& root, const std::string& key) {
  // Walks one dotted part at a time: "disk.0.size" takes attribute disk, element 0, then attribute
  // size. A nullptr means the path leads nowhere or passes through a null or unknown value. The
  // value at the end may itself be null or unknown, so callers test for that. The pointer reaches
  // into root's storage and is good only as long as that lives.
  const Value* cur = &root;
  size_t start = 0;
  while (cur && start <= key.size()) {
    size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->IsKnown() || cur->IsNull()) return nullptr;
    switch (cur->type().kind()) {
      case Type::Kind::kObject: cur = cur->Attr(part); break;
      case Type::Kind::kMap: {
        auto it = cur->entries().find(part);
        cur = it == cur->entries().end() ? nullptr : &it->second;
        break;
      }
      case Type::Kind::kList:
      case Type::Kind::kSet:
      case Type::Kind::kTuple: {
        char* end = nullptr;
        unsigned long i = std::strtoul(part.c_str(), &end, 10);
        // strtoul stops at the first character that is not a digit, so "1x" leaves *end at 'x' and
        // is refused. The empty part needs its own test: there end points at the terminator and
        // the index would read as 0.
        if (part.empty() || *end != '\0' || i >= cur->elements().size()) return nullptr;
        cur = &cur->elements()[i];
        break;
      }
      default: return nullptr;
    }
    // The last part has no dot behind it. Without this break, start would become npos + 1, which
    // wraps to 0, and the walk would begin again at the first part.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return cur;
}

// One pass over one configuration. The root is held by reference and must outlive the object; it
// is needed at any depth because ConflictsWith keys are resolved from the root, even for a field
// inside a nested block. Take moves the diagnostics out, so call it last.
class Validator {
 public:
  explicit Validator(const Value& root) : root_(root) {}
  Diagnostics Take() { return std::move(diags_); }

  void Block(const SchemaMap& m, const Value& obj, const AttributePath& path, const std::string& prefix) {
    for (const auto& [name, s] : m) {
      const Value* a = obj.Attr(name);
      // A field missing from obj, or an obj that is itself null, yields a typed null here.
      // Attribute therefore still runs for it and can report a missing Required field.
      Value v = a ? *a : Value::Null(AttributeType(s));
      AttributePath p = path;
      p.push_back(PathStep::Attr(name));
      // The path carries structured steps for the host, the key the same place as dotted text for
      // messages: prefix "disk.0" and name "size" give "disk.0.size".
      Attribute(s, v, p, prefix.empty() ? name : prefix + "." + name);
    }
  }

 private:
  void Error(std::string summary, const AttributePath& path) {
    diags_.push_back(ErrorDiagnostic(std::move(summary), {}, path));
  }
  void Warning(std::string summary, const AttributePath& path) {
    diags_.push_back(WarningDiagnostic(std::move(summary), {}, path));
  }

  void Attribute(const Schema& s, const Value& v, const AttributePath& path, const std::string& key) {
    // An unset field is tested for Required and nothing else, so deprecation and conflict messages
    // appear only for fields the configuration really sets.
    if (!IsSet(s, v)) {
      // A default (static or from a set environment variable) satisfies Required.
      if (s.Required && !DefaultValue(s).has_value()) {
        Error("\"" + key + "\": required field is not set", path);
      }
      return;
    }
    if (IsComputedOnly(s)) {
      Error("\"" + key + "\": this field cannot be set", path);
      return;
    }
    if (!s.Deprecated.empty()) Warning("\"" + key + "\": [DEPRECATED] " + s.Deprecated, path);
    for (const auto& other : s.ConflictsWith) {
      const Value* o = Lookup(root_, other);
      // A conflicting value that is not known yet is checked again at plan time.
      // Empty collections count as unset: that is how absent blocks arrive.
      const bool set = o && !o->IsNull() && !(o->IsKnown() && o->type().IsCollection() && o->size() == 0);
      // The error is placed on the field being checked, not on the other one. Two fields that name
      // each other therefore produce two errors, one on each.
      if (set && o->IsKnown()) Error("\"" + key + "\": conflicts with " + other, path);
    }
    // Being set is enough for the checks above, so they also cover unknown values. The content
    // checks below need the actual value.
    if (!v.IsKnown()) return;
    Check(s, v, path, key);
  }

  // Kind-specific checks of a known, non-null value (attribute or element).
  void Check(const Schema& s, const Value& v, const AttributePath& path, const std::string& key) {
    switch (s.Type) {
      case ValueType::TypeInt:
        // IsInt is true only for numbers held as int64, so 1.5 is refused. The return keeps
        // ValidateFunc from seeing a number it could not read as an integer.
        if (v.IsNumber() && !v.IsInt()) {
          Error(key + ": must be a whole number, got " + v.NumberText(), path);
          return;
        }
        break;
      case ValueType::TypeList:
      case ValueType::TypeSet: CheckSequence(s, v, path, key); break;
      case ValueType::TypeMap: CheckMap(s, v, path, key); break;
      default: break;
    }
    // One unknown element anywhere inside v is enough to skip the function. A wrong item count is
    // not: CheckSequence reports it and the function still runs on the list.
    if (s.ValidateFunc && v.IsWhollyKnown()) RunValidateFunc(s, v, path, key);
  }

  void CheckSequence(const Schema& s, const Value& v, const AttributePath& path, const std::string& key) {
    const auto& elems = v.elements();
    bool all_known = true;
    for (const auto& e : elems) all_known = all_known && e.IsKnown();
    // Counts are checked only once every element is known (dynamic blocks may expand).
    if (all_known) {
      const int n = static_cast<int>(elems.size());
      // A limit of 0 means no limit, for MaxItems and MinItems alike. With MaxItems 1 and two
      // known elements this reports "1 item maximum, config has 2 declared".
      if (s.MaxItems > 0 && n > s.MaxItems) {
        Error(key + ": attribute supports " + std::to_string(s.MaxItems) + " item maximum, config has " +
                  std::to_string(n) + " declared",
              path);
      }
      if (s.MinItems > 0 && n < s.MinItems) {
        Error(key + ": attribute supports " + std::to_string(s.MinItems) + " item as a minimum, config has " +
                  std::to_string(n) + " declared",
              path);
      }
    }
    const bool is_set = s.Type == ValueType::TypeSet;
    for (size_t i = 0; i < elems.size(); ++i) {
      const Value& e = elems[i];
      // Set elements have no address of their own: their paths stop at the set.
      AttributePath p = path;
      if (!is_set) p.push_back(PathStep::Index(static_cast<int64_t>(i)));
      const std::string k = key + "." + std::to_string(i);
      // Null elements are errors in lists and sets, blocks included, whereas CheckMap passes over
      // null map entries.
      if (e.IsNull()) {
        Error(key + ": Null value found in list", p);
        continue;
      }
      if (!e.IsKnown()) continue;
      // Going back through Block gives nested blocks the full treatment, Required and
      // ConflictsWith included. Plain elements go straight to Check, which looks only at their
      // content.
      if (s.ElemResource) Block(s.ElemResource->Schema, e, p, k);
      else if (s.Elem) Check(*s.Elem, e, p, k);
    }
  }

  void CheckMap(const Schema& s, const Value& v, const AttributePath& path, const std::string& key) {
    if (!s.Elem) return;
    for (const auto& [mk, e] : v.entries()) {
      if (e.IsNull() || !e.IsKnown()) continue;
      AttributePath p = path;
      p.push_back(PathStep::Key(mk));
      Check(*s.Elem, e, p, key + "." + mk);
    }
  }

  void RunValidateFunc(const Schema& s, const Value& v, const AttributePath& path, const std::string& key) {
    ValidateResult r;
    // An exception from a provider's function becomes an error on this field, and the walk goes on
    // to the next one. r is assigned only when the function returns, so a function that throws
    // contributes no warnings of its own.
    try {
      r = s.ValidateFunc(v, key);
    } catch (const std::exception& e) {
      r.errors.push_back(key + ": validation failed: " + e.what());
    } catch (...) {
      r.errors.push_back(key + ": validation failed");
    }
    for (auto& w : r.warnings) Warning(std::move(w), path);
    for (auto& e : r.errors) Error(std::move(e), path);
  }

  const Value& root_;
  Diagnostics diags_;
};

// Returns a copy of obj with null fields filled from their defaults, descending into nested
// blocks. Without diags, a default that cannot be converted just leaves the field null.
Value DefaultsInBlock(const SchemaMap& m, const Value& obj, const Type& fallback, Diagnostics* diags,
                      const AttributePath& path) {
  if (!obj.IsKnown()) return obj;
  // A null obj may carry no object type, so the type implied by the schema stands in for it. Such
  // an obj is treated as having no attributes, and each default applies.
  const Type t = obj.type().kind() == Type::Kind::kObject ? obj.type() : fallback;
  std::map<std::string, Value> attrs = obj.IsNull() ? std::map<std::string, Value>() : obj.entries();
  for (const auto& [name, s] : m) {
    auto it = attrs.find(name);
    Value v = it == attrs.end() ? Value::Null(AttributeType(s)) : it->second;
    AttributePath p = path;
    p.push_back(PathStep::Attr(name));
    if (v.IsNull()) {
      auto d = DefaultValue(s);
      // DefaultValue gives nothing both when there is no default and when the default cannot be
      // converted. The condition below tells the two apart by asking whether a source exists: a
      // static default, or a variable holding non-empty text.
      if (d) {
        v = *d;
      } else if (diags && (s.Default.has_value() || (!s.DefaultEnv.empty() && std::getenv(s.DefaultEnv.c_str()) &&
                                                     *std::getenv(s.DefaultEnv.c_str())))) {
        // Never repeat the text: the variable may hold a secret.
        std::string src = s.Default.has_value() ? "the default value"
                                                : "the value of environment variable " + s.DefaultEnv;
        diags->push_back(ErrorDiagnostic("\"" + name + "\": " + src + " does not fit the attribute's type",
                                         {}, p));
      }
    } else if (v.IsKnown() && s.ElemResource &&
               (s.Type == ValueType::TypeList || s.Type == ValueType::TypeSet)) {
      const Type et = ImpliedType(s.ElemResource->Schema, false);
      std::vector<Value> elems;
      for (size_t i = 0; i < v.elements().size(); ++i) {
        AttributePath ep = p;
        ep.push_back(PathStep::Index(static_cast<int64_t>(i)));
        elems.push_back(DefaultsInBlock(s.ElemResource->Schema, v.elements()[i], et, diags, ep));
      }
      // Value::Set removes duplicates again, which matters because defaults can make elements
      // equal. With a default of 5 for size, blocks {size: null} and {size: 5} end up as one.
      v = s.Type == ValueType::TypeList ? Value::List(v.type().element(), std::move(elems))
                                        : Value::Set(v.type().element(), std::move(elems));
    }
    attrs.insert_or_assign(name, std::move(v));
  }
  return Value::Object(std::move(attrs), t);
}

// Compares against ASCII ranges directly, so the locale plays no part. A leading digit or
// underscore is accepted.
bool ValidName(const std::string& n) {
  if (n.empty()) return false;
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Appends one message per broken rule and keeps going, so a single run lists the problems
// together. The prefix is empty at the top level and "disk.0." inside a block; the rules that hold
// only at the top level test for that empty prefix.
void CheckSchemaMap(const SchemaMap& m, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [name, s] : m) {
    const std::string k = prefix + name;
    auto bad = [&](const std::string& msg) { out.push_back(k + ": " + msg); };
    if (!ValidName(name)) bad("Field name may only contain lowercase alphanumeric characters & underscores.");
    if (s.Type == ValueType::TypeInvalid) bad("Type must be set");
    if (!s.Optional && !s.Required && !s.Computed) bad("One of optional, required, or computed must be set");
    if (s.Optional && s.Required) bad("Optional or Required must be set, not both");
    if (s.Required && s.Computed) bad("Cannot be both Required and Computed");
    if (s.Computed && s.Default.has_value()) bad("Default must be nil if computed");
    if (s.Required && s.Default.has_value()) bad("Default cannot be set with Required");
    if (!s.ConflictsWith.empty() && s.Required) bad("ConflictsWith cannot be set with Required");
    for (const auto& other : s.ConflictsWith) {
      if (other == name) bad("ConflictsWith cannot contain itself");
      auto it = m.find(other);
      // Only undotted names at the top level are looked up here, because ConflictsWith keys are
      // resolved from the configuration root and m is the root map only when the prefix is empty.
      if (prefix.empty() && other.find('.') == std::string::npos) {
        if (it == m.end()) bad("ConflictsWith references unknown attribute (" + other + ")");
        else if (it->second.Required) bad("ConflictsWith cannot contain Required attribute (" + other + ")");
      }
    }
    const bool seq = s.Type == ValueType::TypeList || s.Type == ValueType::TypeSet;
    if (seq && s.Default.has_value()) bad("Default is not valid for lists or sets");
    if (!seq && (s.MaxItems != 0 || s.MinItems != 0)) bad("MaxItems and MinItems are only supported on lists or sets");
    if (s.MaxItems < 0 || s.MinItems < 0) bad("MaxItems and MinItems must not be negative");
    // Compared only when MaxItems is positive, since 0 means unlimited: MinItems 2 with MaxItems 0
    // is fine, with MaxItems 1 it is reported.
    if (s.MaxItems > 0 && s.MinItems > s.MaxItems) bad("MinItems must not exceed MaxItems");
    if (s.Default.has_value() && !DefaultValue(s).has_value()) bad("Default does not fit the attribute's type");
    if (s.Computed && !s.Optional && s.ValidateFunc) {
      bad("ValidateFunc is for validating user input, there's nothing to validate on computed-only field");
    }
    if (s.Elem && s.ElemResource) bad("Elem and ElemResource cannot both be set");
    if (!seq && s.Type != ValueType::TypeMap && (s.Elem || s.ElemResource)) bad("Elem is only valid for lists, sets and maps");
    if (s.Type == ValueType::TypeMap && s.ElemResource) bad("a map cannot hold blocks; use Elem");
    // Only the element's Type is examined, not its other settings. Nested blocks get the full set
    // of rules through the recursion at the end of the loop.
    if (s.Elem) {
      const Schema& e = *s.Elem;
      if (e.Type == ValueType::TypeInvalid) bad("Elem must have a Type");
    }
    if (s.WriteOnly) {
      if (!prefix.empty()) bad("WriteOnly is supported on top-level attributes only");
      if (s.Computed) bad("WriteOnly cannot be set with Computed");
      if (s.Default.has_value() || !s.DefaultEnv.empty()) bad("Default cannot be set with WriteOnly");
      if (s.ForceNew) bad("ForceNew has no effect on a WriteOnly attribute (its stored value is always null)");
      if (s.DiffSuppressFunc) bad("DiffSuppressFunc has no effect on a WriteOnly attribute");
    }
    if (s.ElemResource) CheckSchemaMap(s.ElemResource->Schema, k + ".0.", out);
  }
}

// Gathers problems without their origin first, then prefixes each with what, so CheckSchemaMap
// needs to know nothing about resources.
void CheckResource(const std::string& what, const Resource& r, bool data_source, std::vector<std::string>& out) {
  std::vector<std::string> problems;
  CheckSchemaMap(r.Schema, "", problems);
  static const char* kReserved[] = {"connection", "count", "depends_on", "for_each", "lifecycle", "provider",
                                    "provisioner"};
  for (const char* n : kReserved) {
    if (r.Schema.count(n)) problems.push_back(std::string(n) + " is a reserved field name");
  }
  if (data_source) {
    for (const auto& [name, s] : r.Schema) {
      if (s.WriteOnly) problems.push_back(name + ": a data source cannot have WriteOnly attributes");
    }
  }
  if (!data_source) {
    if (!r.Create) problems.push_back("Create must be implemented");
    if (!r.Read) problems.push_back("Read must be implemented");
    if (!r.Delete) problems.push_back("Delete must be implemented");
    if (!r.Update) {
      std::string missing;
      for (const auto& [name, s] : r.Schema) {
        // Computed-only fields cannot be changed by the user and ForceNew fields cause a
        // replacement, so neither needs Update. With name set to ForceNew and a plain size, the
        // message lists only size.
        if ((s.Computed && !s.Optional) || s.ForceNew) continue;
        missing += (missing.empty() ? "" : ", ") + name;
      }
      if (!missing.empty()) problems.push_back("No Update defined, must set ForceNew on: " + missing);
    }
  } else if (!r.Read) {
    problems.push_back("Read must be implemented");
  }
  for (auto& p : problems) out.push_back(what + ": " + p);
}

}  // namespace

std::vector<std::string> InternalValidateSchema(const SchemaMap& m) {
  std::vector<std::string> out;
  CheckSchemaMap(m, "", out);
  return out;
}

std::vector<std::string> InternalValidate(const Provider& p) {
  std::vector<std::string> out;
  for (auto& msg : InternalValidateSchema(p.Schema)) out.push_back("provider: " + msg);
  // These names are reserved in a provider block and differ from the list for resources: "version"
  // is refused here but allowed as a resource attribute.
  for (const char* n : {"alias", "version", "count", "depends_on", "for_each", "source"}) {
    if (p.Schema.count(n)) out.push_back(std::string("provider: ") + n + " is a reserved field name");
  }
  for (const auto& [name, r] : p.ResourcesMap) CheckResource("resource " + name, r, false, out);
  for (const auto& [name, r] : p.DataSourcesMap) CheckResource("data source " + name, r, true, out);
  return out;
}

Diagnostics ValidateConfig(const SchemaMap& m, const Value& config) {
  // An unknown configuration has nothing to check yet. A null one counts as known and goes through
  // Block, where its Required fields without a default are reported.
  if (!config.IsKnown()) return {};
  Validator v(config);
  v.Block(m, config, {}, "");
  return v.Take();
}

Diagnostics ValidateResourceConfig(const Resource& r, const Value& config, const ClientCapabilities& caps) {
  Diagnostics out = ValidateConfig(r.Schema, config);
  if (caps.write_only_attributes_allowed || config.IsNull() || !config.IsKnown()) return out;
  // Looking at top-level attributes is enough, because CheckSchemaMap reports WriteOnly inside
  // nested blocks as a definition error.
  for (const auto& [name, s] : r.Schema) {
    if (!s.WriteOnly) continue;
    const Value* v = config.Attr(name);
    if (v == nullptr || v->IsNull()) continue;
    out.push_back(ErrorDiagnostic(
        "Write-only attribute needs Terraform 1.11 or newer",
        "\"" + name + "\" is write-only: its value is handed to the provider and never stored in a plan or "
        "state. This host does not allow write-only attributes (Terraform 1.11 or newer does), so it would store "
        "the value. Upgrade to Terraform 1.11 or newer, or leave \"" + name + "\" out of the configuration.",
        {PathStep::Attr(name)}));
  }
  return out;
}

Value ApplyDefaults(const SchemaMap& m, const Value& config) {
  return DefaultsInBlock(m, config, ImpliedType(m, false), nullptr, {});
}

PreparedConfig PrepareProviderConfig(const SchemaMap& m, const Value& config) {
  PreparedConfig out;
  // Defaults go in first, so that ConflictsWith and the validation functions also apply to values
  // that came from a default or the environment. Their conversion errors precede the validation
  // errors in the result.
  out.config = DefaultsInBlock(m, config, ImpliedType(m, false), &out.diagnostics, {});
  Diagnostics more = ValidateConfig(m, out.config);
  out.diagnostics.insert(out.diagnostics.end(), more.begin(), more.end());
  return out;
}

}  // namespace plugin
