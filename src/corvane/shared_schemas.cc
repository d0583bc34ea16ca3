#include "corvane/shared_schemas.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvane/context_write_only.h"
#include "corvane/ids.h"
#include "corvane/tags.h"
#include "corvane/template_keys.h"
#include "corvane/validators.h"
#include "corvane/values.h"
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

// The list schema `s` with `block` as its element.
Schema OverBlock(Schema s, plugin::SchemaMap block, std::string description, int max_items) {
  s.Description = std::move(description);
  s.MaxItems = max_items;
  auto r = std::make_shared<plugin::Resource>();
  r->Schema = std::move(block);
  s.ElemResource = std::move(r);
  return s;
}

// An optional block list over `block`, a nested block for the host: its
// members that the cloud fills are computed, so that a member the
// configuration leaves out is planned as known after apply.
Schema Blocks(plugin::SchemaMap block, std::string description, int max_items = 0) {
  return OverBlock(Attr(ValueType::TypeList, true, false), std::move(block), std::move(description), max_items);
}

// An optional, computed block list over `block`.
Schema BlockList(plugin::SchemaMap block, std::string description, int max_items = 0) {
  return OverBlock(OptionalComputed(ValueType::TypeList), std::move(block), std::move(description), max_items);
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


}  // namespace

// ---- Schemas ------------------------------------------------------------------

plugin::Schema nicSchema() {
  plugin::SchemaMap m;
  m["ip"] = Described(OptionalComputed(ValueType::TypeString), "IP address to request.");
  m["mac"] = Described(OptionalComputed(ValueType::TypeString), "MAC address to request.");
  m["model"] = Described(OptionalComputed(ValueType::TypeString), "Adapter model (`virtio`).");
  m["network_id"] = Described(Required(ValueType::TypeInt), "ID of the virtual network. Reads as `-1` where the stored template names the network by name (`network`); such an interface keeps its name, and the keys no attribute holds, when another of its members changes or another interface is declared before it. A template's interface of `-1` that stands for no such stored one is refused at plan.");
  m["network"] = Described(Attr(ValueType::TypeString, false, true), "Name of the virtual network, when the cloud gives it.");
  m["physical_device"] = Described(OptionalComputed(ValueType::TypeString), "Physical device of the host to attach to.");
  Schema groups = OptionalComputed(ValueType::TypeList);
  groups.Elem = std::make_shared<Schema>(Elem(ValueType::TypeInt));
  m["security_groups"] = Described(groups, "IDs of the security groups. A network interface without them reads as the single group `0`.");
  m["nic_id"] = Described(Attr(ValueType::TypeInt, false, true), "ID of the interface, when the cloud gives it (`-1` otherwise).");
  return Blocks(std::move(m), "Definition of network adapter(s) assigned to the Virtual Machine. Members left out (`ip`, `mac`, `model`, `physical_device`, `security_groups`) take the cloud's values, known after the apply.");
}

plugin::Schema diskSchema() {
  plugin::SchemaMap m;
  m["image_id"] = Described(Required(ValueType::TypeInt), "ID of the image the disk is made from. Reads as `-1` where the stored template names the image by name; such a disk keeps its name, and the keys no attribute holds (`DEV_PREFIX`, `CACHE`), when another of its members changes or another disk is declared before it. A template's disk of `-1` that stands for no such stored one is refused at plan.");
  m["size"] = Described(OptionalComputed(ValueType::TypeInt), "Size of the disk in MB. Reads as `0` when the stored template gives none (the image's size), and `0` writes none.");
  m["target"] = Described(OptionalComputed(ValueType::TypeString), "Device name of the disk in the guest (`vda`).");
  m["driver"] = Described(OptionalComputed(ValueType::TypeString), "Disk format driver (`raw`, `qcow2`).");
  m["disk_id"] = Described(Attr(ValueType::TypeInt, false, true), "ID of the disk, when the cloud gives it (`-1` otherwise).");
  return Blocks(std::move(m), "Definition of disks assigned to the Virtual Machine. Members left out (`size`, `target`, `driver`) take the cloud's values, known after the apply.");
}

plugin::Schema wholeSetSchema(const plugin::Schema& blocks, std::string description) {
  plugin::SchemaMap m;
  for (const auto& [name, member] : blocks.ElemResource->Schema) {
    Schema copy = Attr(member.Type, false, true);
    copy.Elem = member.Elem;
    copy.Description = member.Description;
    m[name] = std::move(copy);
  }
  Schema s = Attr(ValueType::TypeList, false, true);
  s.Description = std::move(description);
  auto r = std::make_shared<plugin::Resource>();
  r->Schema = std::move(m);
  s.ElemResource = std::move(r);
  return s;
}

plugin::Schema graphicsSchema() {
  plugin::SchemaMap m;
  m["listen"] = Described(Required(ValueType::TypeString), "Address the console listens on.");
  m["port"] = Described(OptionalComputed(ValueType::TypeString), "Port of the console. Templates usually leave it empty; machines get one when they are deployed.");
  m["type"] = Described(Required(ValueType::TypeString), "Console type (`VNC`, `SPICE`).");
  Schema keymap = Attr(ValueType::TypeString, true, false);
  keymap.Default = Value::String("en-us");
  m["keymap"] = Described(keymap, "Keyboard layout.");
  return Blocks(std::move(m), "Definition of graphics adapter assigned to the Virtual Machine. A `port` left out takes the cloud's value, known after the apply.", 1);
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

plugin::Schema tagsSchema() { return tagsSchema({"NAME"}); }

plugin::Schema tagsSchema(std::vector<std::string> reserved) {
  Schema s = StringMap("Add custom tags to the resource. Each tag is a pair of the stored template, its key upper-cased; keys that differ only in letter case (`env` and `ENV`) name the same pair and are refused at plan, as are keys other than letters, digits and `_` and keys the resource writes itself.");
  s.ValidateFunc = validateTemplateKeyMap("tag", std::move(reserved));
  return s;
}

plugin::SchemaMap vmTemplateSchema() {
  plugin::SchemaMap m;
  Schema cpu = OptionalComputed(ValueType::TypeFloat);
  cpu.Description = "Amount of CPU quota assigned to the virtual machine. Written with six decimals (`0.5` is stored as `0.500000`).";
  cpu.ValidateFunc = validateFloatAbove(0);
  m["cpu"] = cpu;
  Schema vcpu = OptionalComputed(ValueType::TypeInt);
  vcpu.Description = "Number of virtual CPUs assigned to the virtual machine";
  vcpu.ValidateFunc = validateIntBetween(1, kMaxVCPU);
  m["vcpu"] = vcpu;
  Schema memory = OptionalComputed(ValueType::TypeInt);
  memory.Description = "Amount of memory (RAM) in MB assigned to the virtual machine";
  memory.ValidateFunc = validateIntBetween(1, kMaxMemoryMB);
  m["memory"] = memory;
  Schema context = StringMap("Context variables, handed to the guest. Keys are upper-cased in the stored template (`network` is stored as `NETWORK`); keys other than letters, digits and `_`, and keys that differ only in letter case, are refused at plan.");
  context.ValidateFunc = validateTemplateKeyMap("context variable", {});
  m["context"] = context;
  m["disk"] = diskSchema();
  m["graphics"] = graphicsSchema();
  m["nic"] = nicSchema();
  m["os"] = osSchema();
  m["vmgroup"] = vmGroupSchema();
  m["tags"] = tagsSchema(vmTemplateOwnKeys());
  return m;
}

void addVMTemplateSchema(plugin::SchemaMap& m) {
  for (auto& [k, s] : vmTemplateSchema()) m[k] = std::move(s);
}

// ---- Declarations -------------------------------------------------------------

namespace {

// One field of a block kept as a pair of the block's vector.
enum class FieldConv { kText, kInt, kIDList };
struct BlockField {
  const char* attr;
  const char* key;
  FieldConv conv = FieldConv::kText;
  bool always = false;    // written even when empty or 0 (a required field: 0 names image or network 0)
  bool written = true;    // false: the cloud's, read only
  int64_t missing = 0;    // what a number whose pair is missing reads as (-1: no such entity)
};
// A block list kept as vectors of one key, one vector per block, or (single)
// as the pairs of one vector that holds the whole block.
struct BlockDecl {
  const char* attr;
  const char* vector;
  std::vector<BlockField> fields;
  const char* present;  // the field whose pair makes a vector a block (nullptr: every vector is one)
  bool single = false;  // at most one block: read only when the template holds exactly one vector
  // What the block refers to (a network, an image): the key of its ID and the
  // keys that name it instead (the cloud takes either), which a rewrite keeps
  // while the ID stays what it was.
  const char* ref_id = nullptr;
  std::vector<const char*> ref_name = {};
};

const BlockDecl kNIC{"nic", "NIC",
                     {{"network_id", "NETWORK_ID", FieldConv::kInt, true, true, -1},
                      {"ip", "IP"},
                      {"mac", "MAC"},
                      {"model", "MODEL"},
                      {"physical_device", "PHYDEV"},
                      {"security_groups", "SECURITY_GROUPS", FieldConv::kIDList},
                      {"network", "NETWORK", FieldConv::kText, false, false},
                      {"nic_id", "NIC_ID", FieldConv::kInt, false, false, -1}},
                     nullptr,
                     false,
                     "NETWORK_ID",
                     {"NETWORK", "NETWORK_UNAME", "NETWORK_UID"}};
const BlockDecl kDisk{"disk", "DISK",
                      {{"image_id", "IMAGE_ID", FieldConv::kInt, true, true, -1},
                       {"size", "SIZE", FieldConv::kInt},
                       {"target", "TARGET"},
                       {"driver", "DRIVER"},
                       {"disk_id", "DISK_ID", FieldConv::kInt, false, false, -1}},
                      nullptr,
                      false,
                      "IMAGE_ID",
                      {"IMAGE", "IMAGE_UNAME", "IMAGE_UID"}};
const BlockDecl kGraphics{"graphics", "GRAPHICS",
                          {{"port", "PORT"}, {"type", "TYPE", FieldConv::kText, true},
                           {"listen", "LISTEN", FieldConv::kText, true}, {"keymap", "KEYMAP"}},
                          "TYPE", true};
const BlockDecl kOS{"os", "OS", {{"arch", "ARCH", FieldConv::kText, true}, {"boot", "BOOT", FieldConv::kText, true}},
                    "ARCH", true};
const BlockDecl kVMGroup{"vmgroup", "VMGROUP",
                         {{"vmgroup_id", "VMGROUP_ID", FieldConv::kInt, true}, {"role", "ROLE", FieldConv::kText, true}},
                         "VMGROUP_ID", true};
// The blocks in the order the builder writes them.
const BlockDecl* const kBlocks[] = {&kNIC, &kDisk, &kGraphics, &kOS, &kVMGroup};

// The machine sizes, single pairs of the template; the cloud keeps what a
// template or machine does not give (a machine from a template inherits them).
const std::vector<TemplateKey> kSizeKeys = {{"cpu", "CPU", KeyConv::kCPU, WhenAbsent::kCloud},
                                            {"memory", "MEMORY", KeyConv::kInt, WhenAbsent::kCloud},
                                            {"vcpu", "VCPU", KeyConv::kInt, WhenAbsent::kCloud}};

// The pair text of a block field, or nullopt when nothing is written.
std::optional<std::string> FieldText(const Value& block, const BlockField& f) {
  const Value& v = Field(block, f.attr);
  const bool empty = isEmptyValue(v) || !v.IsKnown();
  if (empty && !f.always) return std::nullopt;
  switch (f.conv) {
    case FieldConv::kText: return std::string(Text(block, f.attr));
    case FieldConv::kInt: return std::to_string(Int(block, f.attr));
    case FieldConv::kIDList: return joinIDs(v);
  }
  return std::nullopt;
}

// The attribute value of a field read from its pair (absent: the kind's zero).
Value FieldValue(const crvapi::dynamic::Vector& vec, const BlockField& f) {
  auto pairs = vec.GetPairs(f.key);
  const std::string text = pairs.empty() ? std::string() : pairs.back()->Value.str();
  switch (f.conv) {
    case FieldConv::kText: return Value::String(text);
    case FieldConv::kInt: return Value::Int(pairs.empty() ? f.missing : Int32OrZero(text));
    case FieldConv::kIDList: {
      auto ids = parseIDList(text);
      return ids.ok() ? intListValue(ids.value()) : Value();
    }
  }
  return Value();
}

void WriteBlock(crvapi::schemas::vm::Template& tpl, const BlockDecl& b, const Value& block) {
  // NICs and disks are the template's typed vectors; the others plain ones.
  std::optional<crvapi::dynamic::TypedVector> typed;
  if (&b == &kNIC) typed = tpl.AddNIC();
  if (&b == &kDisk) typed = tpl.AddDisk();
  crvapi::dynamic::Vector* v = typed ? &typed->vector() : &tpl.AddVector(b.vector);
  for (const BlockField& f : b.fields) {
    if (!f.written) continue;
    if (auto text = FieldText(block, f)) (void)v->AddPair(f.key, *text);
  }
}

void WriteBlocks(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl, const BlockDecl& b) {
  const Value& blocks = d.Get(b.attr);
  if (blocks.IsNull()) return;
  for (const Value& block : blocks.elements()) WriteBlock(tpl, b, block);
}

// Whether two blocks write the same pairs.
bool SameWritten(const BlockDecl& b, const Value& x, const Value& y) {
  for (const BlockField& f : b.fields) {
    if (f.written && FieldText(x, f) != FieldText(y, f)) return false;
  }
  return true;
}

// The vectors of `b` in `tpl`, in order (what ReadBlocks reads).
std::vector<const crvapi::dynamic::Vector*> BlockVectors(const crvapi::dynamic::Template& tpl, const BlockDecl& b) {
  std::vector<const crvapi::dynamic::Vector*> out;
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Key() != b.vector || e.Kind() == crvapi::dynamic::ElementKind::kPair) continue;
    out.push_back(&static_cast<const crvapi::dynamic::Vector&>(e));
  }
  return out;
}

// The blocks of `b` written again into `next` from the plan, each over the
// stored vector that stands for it: the one whose block in the state writes
// the same pairs as the planned one, else the next one in order. The planned
// block's pairs replace those of the fields it writes; every other pair of
// the vector stays. A vector that names what it refers to (NETWORK, IMAGE)
// instead of giving its ID keeps the name while the planned ID is the one the
// read gave it (`missing`, -1); a new ID drops the name, which would now
// contradict it.
// The field of the ID a block refers to by (NETWORK_ID, IMAGE_ID), if any.
const BlockField* RefField(const BlockDecl& b) {
  if (b.ref_id == nullptr) return nullptr;
  for (const BlockField& f : b.fields) {
    if (std::string_view(f.key) == b.ref_id) return &f;
  }
  return nullptr;
}

// The stored vector each planned block is written over (-1: a new vector),
// given the blocks of the state (`old`, one per stored vector) and the count
// of stored vectors.
std::vector<int> BlockSources(const BlockDecl& b, const std::vector<Value>& plan, const std::vector<Value>& old,
                              size_t vectors) {
  std::vector<int> source(plan.size(), -1);
  std::vector<bool> used(vectors, false);
  for (size_t i = 0; i < plan.size(); ++i) {
    for (size_t j = 0; j < vectors && j < old.size(); ++j) {
      if (!used[j] && SameWritten(b, plan[i], old[j])) {
        source[i] = static_cast<int>(j);
        used[j] = true;
        break;
      }
    }
  }
  // A block whose ID is the read's `missing` (-1) stands for a vector that
  // names its network or image by name: only such a vector can give it the
  // name, so it goes over the next one of those left.
  if (const BlockField* id = RefField(b)) {
    const std::string missing = std::to_string(id->missing);
    for (size_t i = 0; i < plan.size(); ++i) {
      if (source[i] >= 0 || FieldText(plan[i], *id) != missing) continue;
      for (size_t j = 0; j < vectors && j < old.size(); ++j) {
        if (used[j] || FieldText(old[j], *id) != missing) continue;
        source[i] = static_cast<int>(j);
        used[j] = true;
        break;
      }
    }
  }
  for (size_t i = 0, j = 0; i < plan.size(); ++i) {
    if (source[i] >= 0) continue;
    while (j < vectors && used[j]) ++j;
    if (j == vectors) break;
    source[i] = static_cast<int>(j);
    used[j] = true;
  }
  return source;
}

void RewriteBlocks(const plugin::ResourceAccessor& d, const BlockDecl& b, const crvapi::dynamic::Template& stored,
                   crvapi::schemas::vm::Template& next) {
  const Value planned = d.Get(b.attr);
  const Value before = d.GetChange(b.attr).first;
  const std::vector<const crvapi::dynamic::Vector*> vectors = BlockVectors(stored, b);
  const std::vector<Value> plan = planned.IsNull() ? std::vector<Value>{} : planned.elements();
  const std::vector<Value> old = before.IsNull() || !before.IsKnown() ? std::vector<Value>{} : before.elements();
  const std::vector<int> source = BlockSources(b, plan, old, vectors.size());
  next.Del(b.vector);
  for (size_t i = 0; i < plan.size(); ++i) {
    const Value& block = plan[i];
    std::optional<crvapi::dynamic::TypedVector> typed;
    if (&b == &kNIC) typed = next.AddNIC();
    if (&b == &kDisk) typed = next.AddDisk();
    crvapi::dynamic::Vector& v = typed ? typed->vector() : next.AddVector(b.vector);
    bool by_name = false;
    if (source[i] >= 0) {
      const crvapi::dynamic::Vector& from = *vectors[static_cast<size_t>(source[i])];
      const BlockField* id_field = nullptr;
      for (const BlockField& f : b.fields) {
        if (std::string_view(f.key) == b.ref_id) id_field = &f;
      }
      const auto stored_id = from.GetPairs(b.ref_id);
      const std::optional<std::string> planned_id = id_field ? FieldText(block, *id_field) : std::nullopt;
      by_name = stored_id.empty() && id_field != nullptr && planned_id == std::to_string(id_field->missing);
      const bool same_id = !stored_id.empty() && planned_id == stored_id.back()->Value;
      for (const crvapi::dynamic::Pair& p : from.Pairs()) {
        bool managed = false;
        for (const BlockField& f : b.fields) managed = managed || (f.written && p.Key() == f.key);
        for (const char* name : b.ref_name) managed = managed || (!by_name && !same_id && p.Key() == name);
        if (!managed) (void)v.AddPair(p.Key(), p.Value);
      }
    }
    for (const BlockField& f : b.fields) {
      if (!f.written || (by_name && std::string_view(f.key) == b.ref_id)) continue;
      if (auto text = FieldText(block, f)) (void)v.AddPair(f.key, *text);
    }
  }
}

// The blocks of `b` read from the template: one per vector with the key.
Value ReadBlocks(const crvapi::dynamic::Template& tpl, const BlockDecl& b) {
  std::vector<Value> blocks;
  if (b.single && tpl.GetVectors(b.vector).size() != 1) return Value::List({});
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Key() != b.vector || e.Kind() == crvapi::dynamic::ElementKind::kPair) continue;
    const auto& vec = static_cast<const crvapi::dynamic::Vector&>(e);
    if (b.present != nullptr && vec.GetPairs(b.present).empty()) continue;
    std::map<std::string, Value> obj;
    for (const BlockField& f : b.fields) obj[f.attr] = FieldValue(vec, f);
    blocks.push_back(Value::Object(std::move(obj)));
  }
  return Value::List(std::move(blocks));
}

}  // namespace

// ---- Builder ------------------------------------------------------------------

void generateVMTemplate(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl) {
  plugin::Logf("Number of NICs: %d", static_cast<int>(d.Get("nic").IsNull() ? 0 : d.Get("nic").size()));
  plugin::Logf("Number of disks: %d", static_cast<int>(d.Get("disk").IsNull() ? 0 : d.Get("disk").size()));
  for (const BlockDecl* b : kBlocks) WriteBlocks(d, tpl, *b);
  addTemplateKeys(tpl, d, kSizeKeys);
  (void)addTags(tpl, d.Get("tags"));
}

void writeVMTemplateKeysOf(const plugin::ResourceAccessor& d, const std::string& attr,
                           crvapi::schemas::vm::Template& tpl) {
  for (const BlockDecl* b : kBlocks) {
    if (attr == b->attr) WriteBlocks(d, tpl, *b);
  }
  for (const TemplateKey& k : kSizeKeys) {
    if (attr == k.attr) addTemplateKeys(tpl, d, {k});
  }
  if (attr == "context") addContext(d, tpl);
}

std::string blockTemplateText(const std::string& attr, const plugin::Value& block) {
  crvapi::schemas::vm::Template tpl;
  for (const BlockDecl* b : kBlocks) {
    if (attr == b->attr) WriteBlock(tpl, *b, block);
  }
  return tpl.String();
}

plugin::Status planTemplateBlocks(plugin::DiffAccessor& d) {
  for (const BlockDecl* b : {&kNIC, &kDisk}) {
    if (!d.IsCreate() && !d.HasChange(b->attr)) continue;
    const Value* planned = d.planned().Attr(b->attr);
    if (planned == nullptr || planned->IsNull() || !planned->IsKnown()) continue;
    const Value prior = d.GetPrior(b->attr);
    const std::vector<Value> old = prior.IsNull() || !prior.IsKnown() ? std::vector<Value>{} : prior.elements();
    std::vector<Value> out = planned->elements();
    if (std::any_of(out.begin(), out.end(), [](const Value& v) { return !v.IsKnown(); })) continue;
    const BlockField* id = RefField(*b);
    // The state holds one block per stored vector, so its count stands for theirs.
    const std::vector<int> source = BlockSources(*b, out, old, old.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const Value& planned_id = Field(out[i], id->attr);
      const bool id_known = planned_id.IsKnown() && !planned_id.IsNull();
      const Value* from = source[i] >= 0 ? &old[static_cast<size_t>(source[i])] : nullptr;
      const bool same_id = id_known && from != nullptr && FieldText(*from, *id) == FieldText(out[i], *id);
      if (id_known && Int(out[i], id->attr) == id->missing && !same_id) {
        const bool nic = b == &kNIC;
        d.AddDiagnostic(plugin::ErrorDiagnostic(
            fmt::format("{}: {} = {} names no {}", b->attr, id->attr, id->missing, nic ? "network" : "image"),
            fmt::format("{} = {} stands for a stored {} that names its {} by name, and no such {} of this template "
                        "is left for this block (a new block, or one that took another's place). Give the {}'s ID.",
                        id->attr, id->missing, nic ? "interface" : "disk", nic ? "network" : "image",
                        nic ? "interface" : "disk", nic ? "network" : "image"),
            {plugin::PathStep::Attr(b->attr), plugin::PathStep::Index(static_cast<int64_t>(i)),
             plugin::PathStep::Attr(id->attr)}));
      }
      if (b != &kNIC) continue;
      // the rewrite keeps the vector's name pairs while the ID stays the read's
      std::map<std::string, Value> m = out[i].entries();
      m["network"] = same_id ? Field(*from, "network") : Value::Unknown(plugin::Type::String());
      out[i] = Value::Object(std::move(m), out[i].type());
    }
    if (b == &kNIC) RETURN_IF_ERROR(d.SetNewComputedMembers(b->attr, Value::List(planned->type().element(), std::move(out))));
  }
  return {};
}

void rewriteVMTemplateKeysOf(const plugin::ResourceAccessor& d, const std::string& attr,
                             const crvapi::schemas::vm::Template& stored, crvapi::schemas::vm::Template& next) {
  for (const BlockDecl* b : {&kNIC, &kDisk}) {
    if (attr == b->attr) return RewriteBlocks(d, *b, stored, next);
  }
  next.Del(vmTemplateKeyOf(attr));
  crvapi::schemas::vm::Template built;
  writeVMTemplateKeysOf(d, attr, built);
  for (const crvapi::dynamic::Element& e : built.Elements()) {
    if (e.Kind() == crvapi::dynamic::ElementKind::kPair) {
      (void)next.AddPair(e.Key(), static_cast<const crvapi::dynamic::Pair&>(e).Value);
      continue;
    }
    crvapi::dynamic::Vector& v = next.AddVector(e.Key());
    for (const crvapi::dynamic::Pair& p : static_cast<const crvapi::dynamic::Vector&>(e).Pairs()) {
      (void)v.AddPair(p.Key(), p.Value);
    }
  }
}

std::string vmTemplateKeyOf(const std::string& attr) {
  for (const BlockDecl* b : kBlocks) {
    if (attr == b->attr) return b->vector;
  }
  for (const TemplateKey& k : kSizeKeys) {
    if (attr == k.attr) return k.key;
  }
  if (attr == "context") return "CONTEXT";
  return "";
}

void addContext(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl) {
  for (const auto& [key, value] : d.Get("context").entries()) {
    (void)tpl.AddPairToVec("CONTEXT", crvapi::dynamic::ToUpper(key), value.AsString());
  }
}

// ---- Readers ------------------------------------------------------------------

plugin::Status flattenTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl, bool tags) {
  for (const BlockDecl* b : {&kVMGroup, &kOS, &kGraphics, &kDisk, &kNIC}) {
    if (d.schema().count(b->attr) == 0) continue;
    Value blocks = ReadBlocks(tpl, *b);
    // The primary address, for resources that declare it (templates do not).
    if (b == &kNIC && d.schema().count("ip") != 0 && blocks.size() > 0) {
      RETURN_IF_ERROR(d.Set("ip", Field(blocks.elements().front(), "ip")));
    }
    RETURN_IF_ERROR(d.Set(b->attr, blocks));
  }
  if (tags) return readTags(d, tpl);
  return {};
}

std::vector<BlockClaim> claimsFromState(const plugin::ResourceAccessor& d, const std::string& attr) {
  const char* id_member = attr == "nic" ? "nic_id" : "disk_id";
  std::vector<BlockClaim> out;
  const Value& blocks = d.Get(attr);
  if (blocks.IsNull() || !blocks.IsKnown()) return out;
  for (const Value& b : blocks.elements()) {
    const Value& id = Field(b, id_member);
    out.push_back({id.IsKnown() && id.IsNumber() ? id.AsInt() : -1, b});
  }
  return out;
}

namespace {

// The declared security groups where the cloud holds every one of them (and
// more, that the network adds); otherwise the cloud's list.
Value DeclaredGroups(const Value& declared, const Value& cloud) {
  if (declared.IsNull() || !declared.IsWhollyKnown() || cloud.IsNull()) return cloud;
  std::set<int64_t> held;
  for (const Value& g : cloud.elements()) held.insert(g.AsInt());
  for (const Value& g : declared.elements()) {
    if (!g.IsNumber() || held.count(g.AsInt()) == 0) return cloud;
  }
  return Value::List(plugin::Type::Number(), declared.elements());
}

// The blocks of `b` that `claims` name, in the claims' order: a claim with an
// ID takes the vector with that ID (none: the block is gone), one without
// takes the next vector that no claim names by ID.
Value ClaimedBlocks(const Value& all, const std::vector<BlockClaim>& claims, const char* id_member) {
  const std::vector<Value>& blocks = all.elements();
  std::vector<bool> taken(blocks.size());
  std::vector<std::optional<size_t>> pick(claims.size());
  for (size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].id < 0) continue;
    for (size_t j = 0; j < blocks.size(); ++j) {
      if (!taken[j] && Int(blocks[j], id_member) == claims[i].id) {
        taken[j] = true;
        pick[i] = j;
        break;
      }
    }
  }
  size_t next = 0;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].id >= 0) continue;
    while (next < blocks.size() && taken[next]) ++next;
    if (next == blocks.size()) break;
    taken[next] = true;
    pick[i] = next;
  }
  std::vector<Value> out;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (!pick[i]) continue;
    Value block = blocks[*pick[i]];
    if (std::string(id_member) == "nic_id") {
      std::map<std::string, Value> members = block.entries();
      members["security_groups"] = DeclaredGroups(Field(claims[i].declared, "security_groups"), members["security_groups"]);
      block = Value::Object(std::move(members));
    }
    out.push_back(std::move(block));
  }
  return Value::List(std::move(out));
}

}  // namespace

plugin::Status flattenMachineBlocks(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl,
                                    const MachineBlockClaims& claims) {
  const Value nics = ReadBlocks(tpl, kNIC), disks = ReadBlocks(tpl, kDisk);
  RETURN_IF_ERROR(d.Set("all_nics", nics));
  RETURN_IF_ERROR(d.Set("all_disks", disks));
  RETURN_IF_ERROR(d.Set("ip", nics.size() > 0 ? Field(nics.elements().front(), "ip") : Value::String("")));
  RETURN_IF_ERROR(d.Set("nic", claims.nic ? ClaimedBlocks(nics, *claims.nic, "nic_id") : nics));
  return d.Set("disk", claims.disk ? ClaimedBlocks(disks, *claims.disk, "disk_id") : disks);
}

plugin::Status flattenVMSizes(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl) {
  return readTemplateKeys(d, tpl, kSizeKeys);
}

std::vector<std::string> vmTemplateOwnKeys() {
  std::vector<std::string> keys = {"NAME", "CONTEXT"};
  for (const BlockDecl* b : kBlocks) keys.emplace_back(b->vector);
  for (const TemplateKey& k : kSizeKeys) keys.emplace_back(k.key);
  return keys;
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
        found[std::string(pair.Key())] = Value::String(pair.Value);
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

const std::vector<TemplateKey>& vmSizeKeys() { return kSizeKeys; }

}  // namespace corvane
