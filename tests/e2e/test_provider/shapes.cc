/*
 * Keeps each object of a test resource as one JSON file and supplies the handlers and schemas that
 * a provider registers for it. Create and update turn the configuration into JSON, save the whole
 * file and then finish through the same read, so what the host gets back is what was stored. That
 * read also serves the data source, which finds its object by name instead of by ID. Nothing is
 * cached in memory: the store directory is the only shared state, and each handler goes back to
 * it.
 */
#include "shapes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/resource_data.h"

namespace e2etest {
namespace {

using plugin::Schema;
using plugin::Value;
using plugin::ValueType;

// No function here writes 36, so an object has that state only when its file is changed from
// outside. ShapeCreate stores 3, the same value that ShapeCustomizeDiff plans for a replacement.
constexpr int64_t kStateRunning = 3;
constexpr int64_t kStateFailed = 36;

// The variable is read again on every call. Without it the fallback is a directory that is not
// expected to exist, so lookups find nothing and Save reports an error.
std::string StoreDir() {
  const char* dir = std::getenv("E2ETEST_STORE");
  return dir != nullptr ? dir : "/nonexistent";
}
// FindByName takes this file name apart again by fixed lengths, so the prefix and the extension
// must change in both places together.
std::string ObjectPath(const std::string& id) { return StoreDir() + "/shape-" + id + ".json"; }

// ---- values as stored JSON --------------------------------------------------

nlohmann::json ToJSON(const Value& v) {
  // Null and unknown values both become JSON null, so the stored object can't tell them apart.
  if (v.IsNull() || !v.IsKnown()) return nullptr;
  switch (v.type().kind()) {
    case plugin::Type::Kind::kBool: return v.AsBool();
    case plugin::Type::Kind::kNumber: return v.AsInt();
    case plugin::Type::Kind::kString: return v.AsString();
    case plugin::Type::Kind::kList:
    case plugin::Type::Kind::kSet:
    case plugin::Type::Kind::kTuple: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& e : v.elements()) a.push_back(ToJSON(e));
      return a;
    }
    case plugin::Type::Kind::kMap:
    case plugin::Type::Kind::kObject: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : v.entries()) o[k] = ToJSON(e);
      return o;
    }
    case plugin::Type::Kind::kDynamic: break;
  }
  return nullptr;
}

// The reverse of ToJSON by JSON type alone: sets and tuples come back as lists, and objects as
// maps.
Value FromJSON(const nlohmann::json& j) {
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value::Bool(j.get<bool>());
  if (j.is_number()) return Value::Int(j.get<int64_t>());
  if (j.is_string()) return Value::String(j.get<std::string>());
  if (j.is_array()) {
    std::vector<Value> elems;
    for (const auto& e : j) elems.push_back(FromJSON(e));
    return Value::List(std::move(elems));
  }
  std::map<std::string, Value> entries;
  for (auto it = j.begin(); it != j.end(); ++it) entries.emplace(it.key(), FromJSON(it.value()));
  return Value::Map(std::move(entries));
}

// With exceptions turned off, a parse error gives a discarded value. A file that is not valid JSON
// therefore counts as missing, just like one that can't be opened.
bool Load(const std::string& id, nlohmann::json* out) {
  std::ifstream f(ObjectPath(id));
  if (!f) return false;
  *out = nlohmann::json::parse(f, nullptr, false);
  return !out->is_discarded();
}

plugin::Status Save(const std::string& id, const nlohmann::json& obj) {
  std::ofstream f(ObjectPath(id), std::ios::trunc);
  // A stream that failed to open also fails the write, so this one test covers both cases.
  if (!(f << obj.dump(1))) return plugin::Error{"cannot write object " + id};
  return {};
}

// The ID of the stored object with this name, or empty.
std::string FindByName(const std::string& name) {
  std::error_code ec;
  // With the error code, a missing directory gives an empty loop instead of an exception, and the
  // result is an empty ID.
  for (const auto& e : std::filesystem::directory_iterator(StoreDir(), ec)) {
    const std::string file = e.path().filename().string();
    if (file.rfind("shape-", 0) != 0 || e.path().extension() != ".json") continue;
    // Cuts off the 6 characters of "shape-" and the 5 of ".json": "shape-a-1.json" has 14
    // characters, which leaves 3, "a-1".
    std::string id = file.substr(6, file.size() - 6 - 5);
    nlohmann::json obj;
    // The stored name decides, not the ID, because a rename keeps the ID: object "a-1" may by now
    // be named "b".
    if (Load(id, &obj) && obj.value("name", "") == name) return id;
  }
  return {};
}

// IDs are the name and a number ("a-1"), so that objects created at the same time
// under different names never take the same ID.
std::string NextID(const std::string& name) {
  for (int i = 1;; ++i) {
    std::string id = name + "-" + std::to_string(i);
    // Takes the lowest free number: with a-1 and a-3 on disk the result is "a-2", so the ID of a
    // deleted object can be given out again.
    if (!std::filesystem::exists(ObjectPath(id))) return id;
  }
}

// What the configuration asks for, as the object keeps it: every value as Get returns
// it, a cidr where none is given, graphics where none are configured.
nlohmann::json Wanted(const plugin::ResourceAccessor& d) {
  // State and serial are left out because they don't come from the configuration. Each caller must
  // add them before saving.
  nlohmann::json obj;
  for (const char* k : {"name", "size", "zone", "ip", "network", "legacy", "disk"}) obj[k] = ToJSON(d.Get(k));
  nlohmann::json rules = nlohmann::json::array();
  for (const Value& r : d.Get("rule").elements()) {
    nlohmann::json rule = ToJSON(r);
    if (rule.value("cidr", "").empty()) rule["cidr"] = "0.0.0.0/0";
    rules.push_back(rule);
  }
  obj["rule"] = rules;
  nlohmann::json graphics = ToJSON(d.Get("graphics"));
  if (graphics.empty()) graphics.push_back({{"type", "VNC"}, {"listen", ""}, {"keymap", ""}});
  for (auto& g : graphics) {
    if (g.value("listen", "").empty()) g["listen"] = "0.0.0.0";
  }
  obj["graphics"] = graphics;
  return obj;
}

// A missing object has two outcomes. Without an ID the lookup by name fails with an error; with an
// ID, the ID is cleared and the read succeeds, which tells the host that the resource is gone and
// has to be created again.
plugin::Status ShapeRead(plugin::ResourceAccessor& d, const plugin::Meta&) {
  // A data source reads without an ID: it finds the object by name.
  std::string id = d.Id().empty() ? FindByName(d.GetString("name")) : d.Id();
  nlohmann::json obj;
  if (id.empty() || !Load(id, &obj)) {
    if (d.Id().empty()) return plugin::Error{"no shape named " + d.GetString("name")};
    d.SetId("");
    return {};
  }
  d.SetId(id);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // A data source declares fewer attributes: the others are not written.
    if (d.schema().count(it.key()) == 0) continue;
    if (auto st = d.Set(it.key(), FromJSON(it.value())); !st.ok()) return st;
  }
  return {};
}

plugin::Status ShapeCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  const std::string id = NextID(d.GetString("name"));
  nlohmann::json obj = Wanted(d);
  obj["state"] = kStateRunning;
  obj["serial"] = "s-" + id;
  if (auto st = Save(id, obj); !st.ok()) return st;
  // The ID is set only after the file is written, so a failed save leaves none behind. It must be
  // set before the read, which would otherwise search by name and could find another object with
  // the same name.
  d.SetId(id);
  return ShapeRead(d, meta);
}

plugin::Status ShapeUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  nlohmann::json old;
  // Save replaces the whole file, so the old object is loaded first to carry over its state and
  // serial. The ID stays too, even when the name changes.
  if (!Load(d.Id(), &old)) return plugin::Error{"shape " + d.Id() + " is gone"};
  nlohmann::json obj = Wanted(d);
  obj["state"] = old["state"];
  obj["serial"] = old["serial"];
  if (auto st = Save(d.Id(), obj); !st.ok()) return st;
  return ShapeRead(d, meta);
}

plugin::Status ShapeDelete(plugin::ResourceAccessor& d, const plugin::Meta&) {
  std::error_code ec;
  // Removing a file that is already gone is not an error, so deleting twice succeeds.
  std::filesystem::remove(ObjectPath(d.Id()), ec);
  return {};
}

// An object that failed is replaced: its state is planned as running again.
plugin::Status ShapeCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  auto [state, set] = d.Get("state");
  // The set flag is tested first, so a state without a value, as for an object not created yet, is
  // not compared.
  if (!set || state.AsInt() != kStateFailed) return {};
  // The new value comes before ForceNew so that the plan holds a change, 36 to 3, for the
  // replacement to rest on.
  if (auto st = d.SetNew("state", Value::Int(kStateRunning)); !st.ok()) return st;
  return d.ForceNew("state");
}

Schema Attr(ValueType t, const char* description) {
  Schema s;
  s.Type = t;
  s.Description = description;
  return s;
}
Schema Required(ValueType t, const char* description) {
  Schema s = Attr(t, description);
  s.Required = true;
  return s;
}
Schema Optional(ValueType t, const char* description) {
  Schema s = Attr(t, description);
  s.Optional = true;
  return s;
}
Schema Computed(ValueType t, const char* description) {
  Schema s = Attr(t, description);
  s.Computed = true;
  return s;
}
Schema OptionalComputed(ValueType t, const char* description) {
  Schema s = Optional(t, description);
  s.Computed = true;
  return s;
}
// Everything but the type and the nested block comes from s, such as Required, Computed or
// MaxItems. Its own type is overwritten by t.
Schema Blocks(ValueType t, plugin::SchemaMap block, Schema s) {
  s.Type = t;
  s.ElemResource = std::make_shared<plugin::Resource>();
  s.ElemResource->Schema = std::move(block);
  return s;
}

}  // namespace

// Attributes that Wanted can fill in, graphics with its listen and the cidr of a rule, are
// optional and also computed, since the stored value may differ from an empty configuration. Name
// has no ForceNew, so a rename goes through ShapeUpdate.
plugin::Resource Shape() {
  plugin::Resource r;
  r.Description = "An object with every schema shape";
  r.Schema["name"] = Required(ValueType::TypeString, "Name, changes in place");
  r.Schema["size"] = Optional(ValueType::TypeInt, "Size");
  r.Schema["size"].Default = Value::Int(10);
  r.Schema["zone"] = Optional(ValueType::TypeString, "Zone; a change replaces the object");
  r.Schema["zone"].ForceNew = true;
  r.Schema["ip"] = Optional(ValueType::TypeString, "Fixed address");
  r.Schema["ip"].ConflictsWith = {"network"};
  r.Schema["network"] = Optional(ValueType::TypeString, "Network to take an address from");
  r.Schema["network"].ConflictsWith = {"ip"};
  r.Schema["legacy"] = Optional(ValueType::TypeString, "Old setting");
  r.Schema["legacy"].Deprecated = "use notes instead";
  r.Schema["state"] = Computed(ValueType::TypeInt, "State; 36 means failed");
  r.Schema["serial"] = Computed(ValueType::TypeString, "Serial number given at create");

  Schema action = Optional(ValueType::TypeString, "What the rule does");
  action.Default = Value::String("allow");
  r.Schema["rule"] = Blocks(ValueType::TypeSet,
                            {{"proto", Required(ValueType::TypeString, "Protocol")},
                             {"port", Optional(ValueType::TypeInt, "Port")},
                             {"action", action},
                             {"cidr", OptionalComputed(ValueType::TypeString, "Source range")}},
                            Optional(ValueType::TypeSet, "Rules"));
  Schema graphics = OptionalComputed(ValueType::TypeList, "Graphics device");
  graphics.MaxItems = 1;
  r.Schema["graphics"] = Blocks(ValueType::TypeList,
                                {{"type", Required(ValueType::TypeString, "Device type")},
                                 {"listen", OptionalComputed(ValueType::TypeString, "Listen address")},
                                 {"keymap", Optional(ValueType::TypeString, "Keyboard map")}},
                                graphics);
  Schema disk_size = Optional(ValueType::TypeInt, "Disk size");
  disk_size.Default = Value::Int(1);
  Schema disks = Required(ValueType::TypeList, "Disks");
  disks.MinItems = 1;
  r.Schema["disk"] = Blocks(ValueType::TypeList,
                            {{"image", Required(ValueType::TypeString, "Image")},
                             {"target", Optional(ValueType::TypeString, "Device name")},
                             {"size", disk_size}},
                            disks);

  r.Create = ShapeCreate;
  r.Read = ShapeRead;
  r.Update = ShapeUpdate;
  r.Delete = ShapeDelete;
  r.CustomizeDiff = ShapeCustomizeDiff;
  // ShapeRead needs only the ID to fill in the attributes, which is what an import by ID relies
  // on.
  r.ImportPassthrough = true;
  return r;
}

// ShapeRead skips undeclared keys at the top level only, so the rule block here declares all four
// keys that a stored rule has.
plugin::Resource ShapeData() {
  plugin::Resource r;
  r.Description = "Looks a shape up by name";
  r.Schema["name"] = Required(ValueType::TypeString, "Name of the shape");
  r.Schema["size"] = Computed(ValueType::TypeInt, "Size");
  r.Schema["serial"] = Computed(ValueType::TypeString, "Serial number");
  r.Schema["rule"] = Blocks(ValueType::TypeSet,
                            {{"proto", Computed(ValueType::TypeString, "Protocol")},
                             {"port", Computed(ValueType::TypeInt, "Port")},
                             {"action", Computed(ValueType::TypeString, "What the rule does")},
                             {"cidr", Computed(ValueType::TypeString, "Source range")}},
                            Computed(ValueType::TypeSet, "Rules"));
  r.Read = ShapeRead;
  return r;
}

}  // namespace e2etest
