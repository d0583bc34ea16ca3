#include "corvane/shared_schemas.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvane/context_write_only.h"
#include "corvane/helpers.h"
#include "plugin/log.h"
#include "plugin/provider.h"

namespace corvane {

namespace {

using plugin::Schema;
using plugin::Value;
using plugin::ValueType;

Schema Attr(ValueType type, bool optional, bool computed, bool required = false) {
  Schema s;
  s.Type = type;
  s.Optional = optional;
  s.Computed = computed;
  s.Required = required;
  return s;
}
Schema Required(ValueType type) { return Attr(type, false, false, true); }
Schema OptionalComputed(ValueType type) { return Attr(type, true, true); }

Schema Described(Schema s, std::string description) {
  s.Description = std::move(description);
  return s;
}

Schema Elem(ValueType type) {
  Schema e;
  e.Type = type;
  return e;
}

Schema StringMap(std::string description) {
  Schema s = Attr(ValueType::TypeMap, true, false);
  s.Elem = std::make_shared<Schema>(Elem(ValueType::TypeString));
  s.Description = std::move(description);
  return s;
}

// An optional, computed block list over `block`.
Schema BlockList(plugin::SchemaMap block, std::string description, int max_items = 0) {
  Schema s = OptionalComputed(ValueType::TypeList);
  s.Description = std::move(description);
  s.MaxItems = max_items;
  auto r = std::make_shared<plugin::Resource>();
  r->Schema = std::move(block);
  s.ElemResource = std::move(r);
  return s;
}

std::string_view Text(const Value& obj, const char* key) {
  static const std::string kEmpty;
  auto it = obj.entries().find(key);
  if (it == obj.entries().end() || it->second.IsNull() || !it->second.IsKnown()) return kEmpty;
  return it->second.AsString();
}
int64_t Int(const Value& obj, const char* key) {
  auto it = obj.entries().find(key);
  if (it == obj.entries().end() || !it->second.IsNumber()) return 0;
  return it->second.AsInt();
}
const Value& Field(const Value& obj, const char* key) {
  static const Value kNull;
  auto it = obj.entries().find(key);
  return it == obj.entries().end() ? kNull : it->second;
}

// A decimal 32-bit integer, or 0 when the text is not one.
int64_t Int32OrZero(std::string_view text) {
  int32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return 0;
  return v;
}

std::string ValueOrEmpty(const crvapi::Result<std::string>& r) { return r.ok() ? r.value() : std::string(); }

}  // namespace

// ---- Schemas ------------------------------------------------------------------

plugin::Schema nicSchema() {
  plugin::SchemaMap m;
  m["ip"] = Described(OptionalComputed(ValueType::TypeString), "IP address to request.");
  m["mac"] = Described(OptionalComputed(ValueType::TypeString), "MAC address to request.");
  m["model"] = Described(OptionalComputed(ValueType::TypeString), "Adapter model (`virtio`).");
  m["network_id"] = Described(Required(ValueType::TypeInt), "ID of the virtual network.");
  m["network"] = Described(Attr(ValueType::TypeString, false, true), "Name of the virtual network, when the cloud gives it.");
  m["physical_device"] = Described(OptionalComputed(ValueType::TypeString), "Physical device of the host to attach to.");
  Schema groups = OptionalComputed(ValueType::TypeList);
  groups.Elem = std::make_shared<Schema>(Elem(ValueType::TypeInt));
  m["security_groups"] = Described(groups, "IDs of the security groups. A network interface without them reads as the single group `0`.");
  m["nic_id"] = Described(Attr(ValueType::TypeInt, false, true), "ID of the interface, when the cloud gives it (`-1` otherwise).");
  return BlockList(std::move(m), "Definition of network adapter(s) assigned to the Virtual Machine");
}

plugin::Schema diskSchema() {
  plugin::SchemaMap m;
  m["image_id"] = Described(Required(ValueType::TypeInt), "ID of the image the disk is made from.");
  m["size"] = Described(OptionalComputed(ValueType::TypeInt), "Size of the disk in MB. Reads as `-1` when the stored template gives none.");
  m["target"] = Described(OptionalComputed(ValueType::TypeString), "Device name of the disk in the guest (`vda`).");
  m["driver"] = Described(OptionalComputed(ValueType::TypeString), "Disk format driver (`raw`, `qcow2`).");
  return BlockList(std::move(m), "Definition of disks assigned to the Virtual Machine");
}

plugin::Schema graphicsSchema() {
  plugin::SchemaMap m;
  m["listen"] = Described(Required(ValueType::TypeString), "Address the console listens on.");
  m["port"] = Described(OptionalComputed(ValueType::TypeString), "Port of the console. Templates usually leave it empty; machines get one when they are deployed.");
  m["type"] = Described(Required(ValueType::TypeString), "Console type (`VNC`, `SPICE`).");
  Schema keymap = Attr(ValueType::TypeString, true, false);
  keymap.Default = Value::String("en-us");
  m["keymap"] = Described(keymap, "Keyboard layout.");
  return BlockList(std::move(m), "Definition of graphics adapter assigned to the Virtual Machine", 1);
}

plugin::Schema osSchema() {
  plugin::SchemaMap m;
  m["arch"] = Described(Required(ValueType::TypeString), "Processor architecture (`x86_64`).");
  m["boot"] = Described(Required(ValueType::TypeString), "Boot order (`disk0`, `nic0`).");
  return BlockList(std::move(m), "Definition of OS boot and type for the Virtual Machine", 1);
}

plugin::Schema vmGroupSchema() {
  plugin::SchemaMap m;
  m["vmgroup_id"] = Described(Required(ValueType::TypeInt), "ID of the virtual machine group.");
  m["role"] = Described(Required(ValueType::TypeString), "Name of the role in that group.");
  Schema s = BlockList(std::move(m),
                       "Virtual Machine Group to associate with during VM creation only. If it changes, a New VM is "
                       "created",
                       1);
  s.ForceNew = true;
  return s;
}

plugin::Schema tagsSchema() {
  Schema s = StringMap("Add custom tags to the resource. Each tag is a pair of the stored template, its key upper-cased; keys that differ only in letter case (`env` and `ENV`) name the same pair and are refused at plan.");
  s.ValidateFunc = validateTagKeys;
  return s;
}

plugin::SchemaMap vmTemplateSchema() {
  plugin::SchemaMap m;
  Schema cpu = OptionalComputed(ValueType::TypeFloat);
  cpu.Description = "Amount of CPU quota assigned to the virtual machine. Written with six decimals (`0.5` is stored as `0.500000`).";
  m["cpu"] = cpu;
  Schema vcpu = OptionalComputed(ValueType::TypeInt);
  vcpu.Description = "Number of virtual CPUs assigned to the virtual machine";
  m["vcpu"] = vcpu;
  Schema memory = OptionalComputed(ValueType::TypeInt);
  memory.Description = "Amount of memory (RAM) in MB assigned to the virtual machine";
  m["memory"] = memory;
  m["context"] = StringMap("Context variables, handed to the guest. Keys are upper-cased in the stored template (`network` is stored as `NETWORK`).");
  m["disk"] = diskSchema();
  m["graphics"] = graphicsSchema();
  m["nic"] = nicSchema();
  m["os"] = osSchema();
  m["vmgroup"] = vmGroupSchema();
  m["tags"] = tagsSchema();
  return m;
}

void addVMTemplateSchema(plugin::SchemaMap& m) {
  for (auto& [k, s] : vmTemplateSchema()) m[k] = std::move(s);
}

plugin::ValidateResult validateTagKeys(const plugin::Value& tags, const std::string& key) {
  plugin::ValidateResult r;
  if (tags.IsNull() || !tags.IsKnown() || tags.type().kind() != plugin::Type::Kind::kMap) return r;
  std::map<std::string, std::vector<std::string>> by_upper;  // keys are sorted within each group
  for (const auto& [k, v] : tags.entries()) by_upper[crvapi::dynamic::ToUpper(k)].push_back(k);
  for (const auto& [upper, keys] : by_upper) {
    if (keys.size() < 2) continue;
    std::string names;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) names += i + 1 == keys.size() ? " and " : ", ";
      names += Quote(keys[i]);
    }
    r.errors.push_back(
        fmt::format("{}: keys {} name the same template key {}; keep one of them", key, names, upper));
  }
  return r;
}

// ---- Builder ------------------------------------------------------------------

void generateVMTemplate(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl) {
  const Value& nics = d.Get("nic");
  plugin::Logf("Number of NICs: %d", static_cast<int>(nics.IsNull() ? 0 : nics.size()));
  if (!nics.IsNull()) {
    for (const Value& nic : nics.elements()) {
      crvapi::schemas::shared::NIC v = tpl.AddNIC();
      (void)v.AddPair("NETWORK_ID", Int(nic, "network_id"));
      if (!Text(nic, "ip").empty()) v.Add("IP", Text(nic, "ip"));
      if (!Text(nic, "mac").empty()) v.Add("MAC", Text(nic, "mac"));
      if (!Text(nic, "model").empty()) v.Add("MODEL", Text(nic, "model"));
      if (!Text(nic, "physical_device").empty()) v.Add("PHYDEV", Text(nic, "physical_device"));
      const Value& groups = Field(nic, "security_groups");
      if (!isEmptyValue(groups)) v.Add("SECURITY_GROUPS", ArrayToString(groups, ","));
    }
  }

  const Value& disks = d.Get("disk");
  plugin::Logf("Number of disks: %d", static_cast<int>(disks.IsNull() ? 0 : disks.size()));
  if (!disks.IsNull()) {
    for (const Value& disk : disks.elements()) {
      crvapi::schemas::shared::Disk v = tpl.AddDisk();
      // Image 0 is an image like any other (the first one registered), and
      // the attribute is required: its value is always written.
      (void)v.AddPair("IMAGE_ID", Int(disk, "image_id"));
      if (Int(disk, "size") != 0) (void)v.AddPair("SIZE", Int(disk, "size"));
      if (!Text(disk, "target").empty()) v.Add("TARGET", Text(disk, "target"));
      if (!Text(disk, "driver").empty()) v.Add("DRIVER", Text(disk, "driver"));
    }
  }

  const Value& graphics = d.Get("graphics");
  if (!graphics.IsNull()) {
    for (const Value& g : graphics.elements()) {
      for (const auto& [attr, key] : {std::pair{"port", "PORT"}, {"type", "TYPE"}, {"listen", "LISTEN"},
                                      {"keymap", "KEYMAP"}}) {
        if (!Text(g, attr).empty()) (void)tpl.AddPairToVec("GRAPHICS", key, Text(g, attr));
      }
    }
  }

  const Value& os = d.Get("os");
  if (!os.IsNull()) {
    for (const Value& o : os.elements()) {
      (void)tpl.AddPairToVec("OS", "ARCH", Text(o, "arch"));
      (void)tpl.AddPairToVec("OS", "BOOT", Text(o, "boot"));
    }
  }

  const Value& groups = d.Get("vmgroup");
  if (!groups.IsNull()) {
    for (const Value& g : groups.elements()) {
      crvapi::dynamic::Vector& v = tpl.AddVector("VMGROUP");
      (void)v.AddPair("VMGROUP_ID", Int(g, "vmgroup_id"));
      (void)v.AddPair("ROLE", Text(g, "role"));
    }
  }

  if (auto [cpu, set] = d.GetOk("cpu"); set) tpl.CPU(cpu.AsFloat());
  if (auto [memory, set] = d.GetOk("memory"); set) tpl.Memory(memory.AsInt());
  if (auto [vcpu, set] = d.GetOk("vcpu"); set) tpl.VCPU(vcpu.AsInt());

  (void)addTags(tpl, d.Get("tags"));
}

// ---- Readers ------------------------------------------------------------------

plugin::Status flattenTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl, bool tags) {
  const std::string group_id = ValueOrEmpty(tpl.GetStrFromVec("VMGROUP", "VMGROUP_ID"));
  if (!group_id.empty()) {
    const std::string role = ValueOrEmpty(tpl.GetStrFromVec("VMGROUP", "ROLE"));
    RETURN_IF_ERROR(d.Set("vmgroup", Value::List({Value::Object({{"vmgroup_id", Value::Int(Int32OrZero(group_id))},
                                                                 {"role", Value::String(role)}})})));
  }

  const std::string arch = ValueOrEmpty(tpl.GetStrFromVec("OS", "ARCH"));
  if (!arch.empty()) {
    const std::string boot = ValueOrEmpty(tpl.GetStrFromVec("OS", "BOOT"));
    RETURN_IF_ERROR(d.Set("os", Value::List({Value::Object({{"arch", Value::String(arch)},
                                                            {"boot", Value::String(boot)}})})));
  }

  const std::string port = ValueOrEmpty(tpl.GetStrFromVec("GRAPHICS", "PORT"));
  if (!port.empty()) {
    Value g = Value::Object({{"listen", Value::String(ValueOrEmpty(tpl.GetStrFromVec("GRAPHICS", "LISTEN")))},
                             {"port", Value::String(port)},
                             {"type", Value::String(ValueOrEmpty(tpl.GetStrFromVec("GRAPHICS", "TYPE")))},
                             {"keymap", Value::String(ValueOrEmpty(tpl.GetStrFromVec("GRAPHICS", "KEYMAP")))}});
    RETURN_IF_ERROR(d.Set("graphics", Value::List({std::move(g)})));
  }

  std::vector<Value> disks;
  for (const crvapi::schemas::shared::Disk& disk : tpl.GetDisks()) {
    disks.push_back(Value::Object({{"image_id", Value::Int(crvapi::dynamic::ValueOr(disk.GetI("IMAGE_ID"), -1))},
                                   {"size", Value::Int(crvapi::dynamic::ValueOr(disk.GetI("SIZE"), -1))},
                                   {"target", Value::String(ValueOrEmpty(disk.Get("TARGET")))},
                                   {"driver", Value::String(ValueOrEmpty(disk.Get("DRIVER")))}}));
  }
  if (!disks.empty()) RETURN_IF_ERROR(d.Set("disk", Value::List(std::move(disks))));

  std::vector<Value> nics;
  for (const crvapi::schemas::shared::NIC& nic : tpl.GetNICs()) {
    std::vector<Value> groups;
    const std::string text = ValueOrEmpty(nic.Get("SECURITY_GROUPS"));
    size_t start = 0;
    for (;;) {
      size_t comma = text.find(',', start);
      groups.push_back(Value::Int(Int32OrZero(std::string_view(text).substr(start, comma - start))));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    const std::string ip = ValueOrEmpty(nic.Get("IP"));
    nics.push_back(Value::Object({{"ip", Value::String(ip)},
                                  {"mac", Value::String(ValueOrEmpty(nic.Get("MAC")))},
                                  {"model", Value::String(ValueOrEmpty(nic.Get("MODEL")))},
                                  {"network", Value::String(ValueOrEmpty(nic.Get("NETWORK")))},
                                  {"physical_device", Value::String(ValueOrEmpty(nic.Get("PHYDEV")))},
                                  {"network_id", Value::Int(crvapi::dynamic::ValueOr(nic.GetI("NETWORK_ID"), -1))},
                                  {"nic_id", Value::Int(crvapi::dynamic::ValueOr(nic.GetI("NIC_ID"), -1))},
                                  {"security_groups", Value::List(plugin::Type::Number(), std::move(groups))}}));
    // The primary address, for resources that declare it (templates do not).
    if (nics.size() == 1 && d.schema().count("ip") != 0) (void)d.Set("ip", Value::String(ip));
  }
  if (!nics.empty()) RETURN_IF_ERROR(d.Set("nic", Value::List(std::move(nics))));

  if (tags) return flattenVMTags(d, tpl);
  return {};
}

plugin::Status flattenVMTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl) {
  const Value configured = d.Get("tags");
  if (configured.size() == 0) return {};
  std::map<std::string, std::string> upper_keys;  // configured key -> its upper-case form
  for (const auto& [key, value] : configured.entries()) upper_keys[key] = crvapi::dynamic::ToUpper(key);
  std::map<std::string, Value> found;
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Kind() != crvapi::dynamic::ElementKind::kPair) continue;
    const auto& pair = static_cast<const crvapi::dynamic::Pair&>(e);
    for (const auto& [key, upper] : upper_keys) {
      if (upper == pair.Key()) found[key] = Value::String(pair.Value);
    }
  }
  return d.Set("tags", Value::Map(plugin::Type::String(), std::move(found)));
}

plugin::Status flattenVMSizes(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl) {
  if (auto cpu = tpl.GetCPU(); cpu.ok()) RETURN_IF_ERROR(d.Set("cpu", Value::Float(cpu.value())));
  if (auto vcpu = tpl.GetVCPU(); vcpu.ok()) RETURN_IF_ERROR(d.Set("vcpu", Value::Int(vcpu.value())));
  if (auto memory = tpl.GetMemory(); memory.ok()) RETURN_IF_ERROR(d.Set("memory", Value::Int(memory.value())));
  return {};
}

plugin::Status flattenContext(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl, bool all_keys) {
  auto vec = tpl.GetVector("CONTEXT");
  const Value configured = d.Get("context");
  std::map<std::string, Value> found;
  const std::set<std::string> write_only = contextWriteOnlyKeys(d);  // never read back
  if (vec.ok()) {
    std::map<std::string, std::string> upper_keys;  // configured key -> its upper-case form
    for (const auto& [key, value] : configured.entries()) upper_keys[key] = crvapi::dynamic::ToUpper(key);
    for (const crvapi::dynamic::Pair& pair : vec.value()->Pairs()) {
      if (write_only.count(crvapi::dynamic::ToUpper(pair.Key())) != 0) continue;
      if (all_keys) {
        found[pair.Key()] = Value::String(pair.Value);
        continue;
      }
      const std::string pair_upper = crvapi::dynamic::ToUpper(pair.Key());
      for (const auto& [key, upper] : upper_keys) {
        if (upper == pair_upper) found[key] = Value::String(pair.Value);
      }
    }
  }
  if (found.empty() && configured.size() == 0) return {};
  return d.Set("context", Value::Map(plugin::Type::String(), std::move(found)));
}

std::string contextForLog(const plugin::Value& context) {
  if (context.IsNull() || !context.IsKnown() || context.type().kind() != plugin::Type::Kind::kMap) {
    return DefaultForm(context);
  }
  std::map<std::string, Value> hidden;
  for (const auto& entry : context.entries()) hidden.emplace(entry.first, Value::String("***"));
  return DefaultForm(Value::Map(plugin::Type::String(), std::move(hidden)));
}

}  // namespace corvane
