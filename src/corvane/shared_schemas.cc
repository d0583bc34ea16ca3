/*
 * Maps the blocks and sizes of a machine template between schemas, stored template text and state
 * values, driven by the constant tables near the top. generateVMTemplate writes the planned values
 * into a template, while rewriteVMTemplateKeysOf replaces one attribute of a stored one. For
 * interfaces and disks the rewrite first works out which stored vector each planned block stands
 * for, and planTemplateBlocks runs the same matching at plan, so the two must keep using
 * BlockSources. Reading goes through flattenTemplate or flattenMachineBlocks; the latter can be
 * narrowed by claims, which have to be collected from the state before it overwrites the lists.
 */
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

#include "corvane/block_alignment.h"
#include "corvane/context_write_only.h"
#include "corvane/ids.h"
#include "corvane/tags.h"
#include "corvane/template_declarations.h"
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

// Gives 0 both for a missing member and for one that is not a number, so a caller that must tell a
// real 0 from no value has to test the member first, as planTemplateBlocks does with `id_known`.
int64_t Int(const Value& obj, const char* key) {
  auto it = obj.entries().find(key);
  if (it == obj.entries().end() || !it->second.IsNumber()) return 0;
  return it->second.AsInt();
}
// The reference points into `obj` or at one shared null value, so it must not outlive `obj`; do
// not pass a temporary and keep the result.
const Value& Field(const Value& obj, const char* key) {
  static const Value kNull;
  auto it = obj.entries().find(key);
  return it == obj.entries().end() ? kNull : it->second;
}

}  // namespace

// ---- Declarations -------------------------------------------------------------

namespace {

constexpr Presence kReq = Presence::kRequired;
constexpr Presence kOpt = Presence::kOptional;
constexpr Presence kComputed = Presence::kComputed;

// `NETWORK` appears twice on purpose: as a computed field it is read but not replaced by a
// rewrite, and as an entry of `ref_name` it is dropped when the planned ID no longer matches the
// stored vector. The `missing` value of `NETWORK_ID` (-1) doubles as the mark of an interface that
// is stored by name, and BlockSources, RewriteBlocks and planTemplateBlocks all depend on it.
const BlockDecl kNIC{
    .attr = vm_attr::kNIC,
    .vector = "NIC",
    .fields = {{.attr = nic_attr::kNetworkID, .key = "NETWORK_ID", .conv = KeyConv::kInt, .presence = kReq,
                .description = "ID of the virtual network (for a network known by its name, the `id` of the `corvane_virtual_network` data source that finds it). Reads as `-1` where the stored template names the network by name (`network`); such an interface keeps its name, and the keys no attribute holds, when another of its members changes or another interface is declared before it. A template's interface of `-1` that stands for no such stored one is refused at plan.",
                .always = true, .missing = -1},
               {.attr = nic_attr::kIP, .key = "IP", .description = "IP address to request."},
               {.attr = nic_attr::kMAC, .key = "MAC", .description = "MAC address to request."},
               {.attr = nic_attr::kModel, .key = "MODEL", .description = "Adapter model (`virtio`)."},
               {.attr = nic_attr::kPhysicalDevice, .key = "PHYDEV", .description = "Physical device of the host to attach to."},
               {.attr = nic_attr::kSecurityGroups, .key = "SECURITY_GROUPS", .conv = KeyConv::kIDs,
                .description = "IDs of the security groups. A network interface without them reads as the single group `0`."},
               {.attr = nic_attr::kNetwork, .key = "NETWORK", .presence = kComputed,
                .description = "Name of the virtual network, when the cloud gives it. Read only: an interface is declared by `network_id`."},
               {.attr = nic_attr::kNICID, .key = "NIC_ID", .conv = KeyConv::kInt, .presence = kComputed,
                .description = "ID of the interface, when the cloud gives it (`-1` otherwise).", .missing = -1}},
    .description = "Definition of network adapter(s) assigned to the Virtual Machine. Members left out (`ip`, `mac`, `model`, `physical_device`, `security_groups`) take the cloud's values, known after the apply.",
    .ref_id = "NETWORK_ID",
    .ref_name = {"NETWORK", "NETWORK_UNAME", "NETWORK_UID"}};
// Follows the same scheme as the interfaces: -1 as image ID marks a disk stored by image name.
// Pairs with no field here, such as `DEV_PREFIX`, are unknown to the schema but are copied over by
// RewriteBlocks. `DISK_ID` is what ClaimedBlocks matches a machine's disks on.
const BlockDecl kDisk{
    .attr = vm_attr::kDisk,
    .vector = "DISK",
    .fields = {{.attr = disk_attr::kImageID, .key = "IMAGE_ID", .conv = KeyConv::kInt, .presence = kReq,
                .description = "ID of the image the disk is made from. Reads as `-1` where the stored template names the image by name; such a disk keeps its name, and the keys no attribute holds (`DEV_PREFIX`, `CACHE`), when another of its members changes or another disk is declared before it. A template's disk of `-1` that stands for no such stored one is refused at plan.",
                .always = true, .missing = -1},
               {.attr = disk_attr::kSize, .key = "SIZE", .conv = KeyConv::kInt,
                .description = "Size of the disk in MB. Reads as `0` when the stored template gives none (the image's size), and `0` writes none."},
               {.attr = disk_attr::kTarget, .key = "TARGET", .description = "Device name of the disk in the guest (`vda`)."},
               {.attr = disk_attr::kDriver, .key = "DRIVER", .description = "Disk format driver (`raw`, `qcow2`)."},
               {.attr = disk_attr::kDiskID, .key = "DISK_ID", .conv = KeyConv::kInt, .presence = kComputed,
                .description = "ID of the disk, when the cloud gives it (`-1` otherwise).", .missing = -1}},
    .description = "Definition of disks assigned to the Virtual Machine. Members left out (`size`, `target`, `driver`) take the cloud's values, known after the apply.",
    .ref_id = "IMAGE_ID",
    .ref_name = {"IMAGE", "IMAGE_UNAME", "IMAGE_UID"}};
const BlockDecl kGraphics{
    .attr = vm_attr::kGraphics,
    .vector = "GRAPHICS",
    .fields = {{.attr = graphics_attr::kPort, .key = "PORT",
                .description = "Port of the console. Templates usually leave it empty; machines get one when they are deployed."},
               {.attr = graphics_attr::kType, .key = "TYPE", .presence = kReq, .description = "Console type (`VNC`, `SPICE`).", .always = true},
               {.attr = graphics_attr::kListen, .key = "LISTEN", .presence = kReq, .description = "Address the console listens on.", .always = true},
               {.attr = graphics_attr::kKeymap, .key = "KEYMAP", .presence = kOpt, .description = "Keyboard layout.", .default_value = Value::String("en-us")}},
    .description = "Definition of graphics adapter assigned to the Virtual Machine. A `port` left out takes the cloud's value, known after the apply.",
    .max_items = 1,
    .present = "TYPE",
    .single = true};
const BlockDecl kOS{
    .attr = vm_attr::kOS,
    .vector = "OS",
    .fields = {{.attr = os_attr::kArch, .key = "ARCH", .presence = kReq, .description = "Processor architecture (`x86_64`).", .always = true},
               {.attr = os_attr::kBoot, .key = "BOOT", .presence = kReq, .description = "Boot order (`disk0`, `nic0`).", .always = true}},
    .description = "Definition of OS boot and type for the Virtual Machine",
    .presence = Presence::kOptionalComputed,
    .max_items = 1,
    .present = "ARCH",
    .single = true};
const BlockDecl kVMGroup{
    .attr = vm_attr::kVMGroup,
    .vector = "VMGROUP",
    .fields = {{.attr = vmgroup_attr::kVMGroupID, .key = "VMGROUP_ID", .conv = KeyConv::kInt, .presence = kReq,
                .description = "ID of the virtual machine group.", .always = true},
               {.attr = vmgroup_attr::kRole, .key = "ROLE", .presence = kReq, .description = "Name of the role in that group.", .always = true}},
    .description = "Virtual Machine Group to associate with during VM creation only. If it changes, a New VM is created",
    .presence = Presence::kOptionalComputed,
    .max_items = 1,
    .force_new = true,
    .present = "VMGROUP_ID",
    .single = true};
// The blocks in the order the builder writes them.
const BlockDecl* const kBlocks[] = {&kNIC, &kDisk, &kGraphics, &kOS, &kVMGroup};

// The machine sizes, single pairs of the template; the cloud keeps what a
// template or machine does not give (a machine from a template inherits them).
const std::vector<TemplateKey> kSizeKeys = {
    {.attr = vm_attr::kCPU, .key = "CPU", .conv = KeyConv::kCPU, .absent = WhenAbsent::kCloud,
     .presence = Presence::kOptionalComputed,
     .description = "Amount of CPU quota assigned to the virtual machine. Written with six decimals (`0.5` is stored as `0.500000`).",
     .check = checkFloatAbove<0>},
    {.attr = vm_attr::kMemory, .key = "MEMORY", .conv = KeyConv::kInt, .absent = WhenAbsent::kCloud,
     .presence = Presence::kOptionalComputed,
     .description = "Amount of memory (RAM) in MB assigned to the virtual machine",
     .check = checkIntBetween<1, kMaxMemoryMB>},
    {.attr = vm_attr::kVCPU, .key = "VCPU", .conv = KeyConv::kInt, .absent = WhenAbsent::kCloud,
     .presence = Presence::kOptionalComputed, .description = "Number of virtual CPUs assigned to the virtual machine",
     .check = checkIntBetween<1, kMaxVCPU>}};

// Adds one new vector per call and never looks for an existing one, so calling it twice for a
// block gives two vectors.
void WriteBlock(crvapi::schemas::vm::Template& tpl, const BlockDecl& b, const Value& block) {
  // NICs and disks are the template's typed vectors; the others plain ones.
  std::optional<crvapi::dynamic::TypedVector> typed;
  // The table is recognised by its address, not its content: a copy of kNIC or kDisk passed in
  // here would fall through to the plain AddVector.
  if (&b == &kNIC) typed = tpl.AddNIC();
  if (&b == &kDisk) typed = tpl.AddDisk();
  writeBlockPairs(typed ? typed->vector() : tpl.AddVector(b.vector), b, block);
}

void WriteBlocks(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl, const BlockDecl& b) {
  const Value& blocks = d.Get(b.attr);
  // A null list has no elements to walk and writes no vector at all, just as an empty list does.
  if (blocks.IsNull()) return;
  for (const Value& block : blocks.elements()) WriteBlock(tpl, b, block);
}

// The stored vector each planned block is written over (-1: a new vector),
// given the blocks of the state (`old`, one per stored vector) and the count
// of stored vectors.
std::vector<int> BlockSources(const BlockDecl& b, const std::vector<Value>& plan, const std::vector<Value>& old,
                              size_t vectors) {
  // A planned block goes over the stored vector whose block writes the same
  // pairs, in the order of both lists (so that of two alike, the one taken
  // out leaves with its own keys). A block whose ID is the read's `missing`
  // (-1) stands for a vector that names its network or image by name: only
  // such a vector can give it the name, so it goes over one of those, less
  // closely.
  const BlockField* id = refField(b);
  // Kept as text because fieldText gives the IDs as text; for interfaces and disks this is "-1".
  // Tables without a reference field skip the by-name steps through the null test on `id`.
  const std::string missing = id != nullptr ? std::to_string(id->missing) : "";
  // Only vectors that have a block in the state can be compared, hence the smaller of the two
  // counts. With the state [5, -1, 7] and the plan [-1, 7], both otherwise unchanged, the result
  // is [1, 2]: vector 0 is the one that goes, and the other two keep their own extra pairs instead
  // of each sliding up by one.
  std::vector<int> source =
      alignBlocks(plan.size(), std::min(vectors, old.size()), [&](size_t i, size_t j) {
        // Writing the same pairs weighs 2, being two by-name blocks that differ in another member
        // weighs 1, and anything else is no match. An unchanged block therefore outweighs one that
        // merely is by name too.
        if (sameWritten(b, plan[i], old[j])) return 2;
        return id != nullptr && fieldText(plan[i], *id) == missing && fieldText(old[j], *id) == missing ? 1 : 0;
      });
  // Marks the vectors already given away, so that the two passes below cannot hand one stored
  // vector to two planned blocks.
  std::vector<bool> used(vectors, false);
  for (int j : source) {
    if (j >= 0) used[static_cast<size_t>(j)] = true;
  }
  // A block by name that the order left without one still takes the next
  // vector by name left (a new ID could not stand for it).
  for (size_t i = 0; id != nullptr && i < plan.size(); ++i) {
    // Blocks that changed places are the case here. For the state [5, -1] and the plan [-1 with
    // another model, 5], an alignment in order can keep just one pair and prefers the unchanged 5
    // with vector 0; this pass then gives the first planned block vector 1, so it still finds its
    // name.
    if (source[i] >= 0 || fieldText(plan[i], *id) != missing) continue;
    for (size_t j = 0; j < vectors && j < old.size(); ++j) {
      if (used[j] || fieldText(old[j], *id) != missing) continue;
      source[i] = static_cast<int>(j);
      used[j] = true;
      break;
    }
  }
  // What is still unmatched takes the unused vectors in order, which is how an edited block keeps
  // its other pairs: the state [5] and the plan [6] give source 0. This pass runs up to `vectors`,
  // so it also reaches stored vectors that have no block in the state. `j` need not go back, since
  // a used vector is not released again.
  for (size_t i = 0, j = 0; i < plan.size(); ++i) {
    if (source[i] >= 0) continue;
    while (j < vectors && used[j]) ++j;
    // More planned blocks than stored vectors: the rest stay at -1 and are written as new vectors.
    if (j == vectors) break;
    source[i] = static_cast<int>(j);
    used[j] = true;
  }
  return source;
}

// The blocks of `b` written again into `next` from the plan, each over the
// stored vector that stands for it: the one whose block in the state writes
// the same pairs as the planned one, else the next one in order. The planned
// block's pairs replace those of the fields it writes; every other pair of
// the vector stays. A vector that names what it refers to (NETWORK, IMAGE)
// instead of giving its ID keeps the name while the planned ID is the one the
// read gave it (`missing`, -1); a new ID drops the name, which would now
// contradict it.
void RewriteBlocks(const plugin::ResourceAccessor& d, const BlockDecl& b, const crvapi::dynamic::Template& stored,
                   crvapi::schemas::vm::Template& next) {
  const Value planned = d.Get(b.attr);
  const Value before = d.GetChange(b.attr).first;
  const std::vector<const crvapi::dynamic::Vector*> vectors = blockVectors(stored, b);
  const std::vector<Value> plan = planned.IsNull() ? std::vector<Value>{} : planned.elements();
  const std::vector<Value> old = before.IsNull() || !before.IsKnown() ? std::vector<Value>{} : before.elements();
  const std::vector<int> source = BlockSources(b, plan, old, vectors.size());
  // Deleted before the loop, so that an empty plan leaves no vector of this kind behind. The old
  // vectors are still read below through pointers into `stored`, so `stored` and `next` have to be
  // separate templates.
  next.Del(b.vector);
  for (size_t i = 0; i < plan.size(); ++i) {
    const Value& block = plan[i];
    std::optional<crvapi::dynamic::TypedVector> typed;
    if (&b == &kNIC) typed = next.AddNIC();
    if (&b == &kDisk) typed = next.AddDisk();
    crvapi::dynamic::Vector& v = typed ? typed->vector() : next.AddVector(b.vector);
    bool by_name = false;
    // Without a source there is nothing to carry over, and the new vector gets the planned fields
    // alone.
    if (source[i] >= 0) {
      const crvapi::dynamic::Vector& from = *vectors[static_cast<size_t>(source[i])];
      const BlockField* id_field = refField(b);
      const auto stored_id = from.GetPairs(b.ref_id);
      const std::optional<std::string> planned_id = id_field ? fieldText(block, *id_field) : std::nullopt;
      // Both sides must agree: the stored vector gives no ID, and the plan still holds the -1 that
      // the read put there for it. If the plan has a real ID instead, the vector is switched from
      // name to ID.
      by_name = stored_id.empty() && id_field != nullptr && planned_id == std::to_string(id_field->missing);
      // Where the ID key is repeated in the vector, its last pair counts. An unchanged ID lets the
      // name pairs stay beside it: a stored NETWORK_ID 5 with NETWORK "lan" keeps both for a
      // planned 5, but loses "lan" for a planned 6.
      const bool same_id = !stored_id.empty() && planned_id == stored_id.back()->Value;
      // Copies the stored pairs that the plan does not own. Pairs of settable fields are left out
      // even if the plan has no value for them, so a member removed from the configuration does
      // not linger with its old value. Pairs of computed fields, like NIC_ID, are carried over.
      for (const crvapi::dynamic::Pair& p : from.Pairs()) {
        bool managed = false;
        for (const BlockField& f : b.fields) managed = managed || (f.presence != Presence::kComputed && p.Key() == f.key);
        for (const char* name : b.ref_name) managed = managed || (!by_name && !same_id && p.Key() == name);
        if (!managed) (void)v.AddPair(p.Key(), p.Value);
      }
    }
    for (const BlockField& f : b.fields) {
      // Writing the ID here would store a literal NETWORK_ID or IMAGE_ID of -1 next to the name
      // that was just kept.
      if (by_name && std::string_view(f.key) == b.ref_id) continue;
      if (auto text = fieldText(block, f)) (void)v.AddPair(f.key, *text);
    }
  }
}

}  // namespace

// ---- Schemas ------------------------------------------------------------------

plugin::Schema nicSchema() { return blockSchema(kNIC); }
plugin::Schema diskSchema() { return blockSchema(kDisk); }
plugin::Schema graphicsSchema() { return blockSchema(kGraphics); }
plugin::Schema osSchema() { return blockSchema(kOS); }
plugin::Schema vmGroupSchema() { return blockSchema(kVMGroup); }

// Derives a read-only list from a block schema, so the members of both stay alike when the table
// changes. Only type, element and description are taken over; checks, defaults and the required
// flag have no place on values that the provider alone sets. `blocks` must have an ElemResource,
// as it is dereferenced untested.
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

// For resources whose only reserved top-level key is NAME; those built on the machine template
// pass vmTemplateOwnKeys instead.
plugin::Schema tagsSchema() { return tagsSchema({"NAME"}); }

plugin::Schema tagsSchema(std::vector<std::string> reserved) {
  Schema s = StringMap("Add custom tags to the resource. Each tag is a pair of the stored template, its key upper-cased; keys that differ only in letter case (`env` and `ENV`) name the same pair and are refused at plan, as are keys other than letters, digits and `_` and keys the resource writes itself. Only the keys declared here are read back, after an import too (an import reads no tags): a pair of the template that is not declared is never taken for a tag, and no apply removes it.");
  // `reserved` lists the keys that the resource writes itself. A tag becomes a top-level pair of
  // the template, so a tag of the same name would collide with that pair.
  s.ValidateFunc = validateTemplateKeyMap("tag", std::move(reserved));
  return s;
}

plugin::SchemaMap vmTemplateSchema() {
  plugin::SchemaMap m;
  addKeySchemas(m, kSizeKeys);
  Schema context = StringMap("Context variables, handed to the guest. Keys are upper-cased in the stored template (`network` is stored as `NETWORK`); keys other than letters, digits and `_`, and keys that differ only in letter case, are refused at plan.");
  // No key is reserved here because the variables go inside the CONTEXT vector, where they cannot
  // meet the top-level keys of the template.
  context.ValidateFunc = validateTemplateKeyMap("context variable", {});
  m[vm_attr::kContext] = context;
  for (const BlockDecl* b : kBlocks) m[b->attr] = blockSchema(*b);
  // The reserved keys come from the tables, so a block or size added there is refused as a tag
  // without a change here.
  m[vm_attr::kTags] = tagsSchema(vmTemplateOwnKeys());
  return m;
}

void addVMTemplateSchema(plugin::SchemaMap& m) {
  // Assignment replaces an attribute of the same name that `m` already holds, so a resource that
  // wants its own version has to set it after this call.
  for (auto& [k, s] : vmTemplateSchema()) m[k] = std::move(s);
}

// ---- Builder ------------------------------------------------------------------

void generateVMTemplate(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl) {
  plugin::Logf("Number of NICs: %d", static_cast<int>(d.Get(vm_attr::kNIC).IsNull() ? 0 : d.Get(vm_attr::kNIC).size()));
  plugin::Logf("Number of disks: %d", static_cast<int>(d.Get(vm_attr::kDisk).IsNull() ? 0 : d.Get(vm_attr::kDisk).size()));
  // Context variables are not among what is written here; addContext adds those separately.
  for (const BlockDecl* b : kBlocks) WriteBlocks(d, tpl, *b);
  addTemplateKeys(tpl, d, kSizeKeys);
  (void)addTags(tpl, d.Get(vm_attr::kTags));
}

void writeVMTemplateKeysOf(const plugin::ResourceAccessor& d, const std::string& attr,
                           crvapi::schemas::vm::Template& tpl) {
  // Writes one attribute through the same writers as the full build, so both give the same text
  // for it. An attribute that is neither a block, a size nor the context, `tags` for example, adds
  // nothing.
  for (const BlockDecl* b : kBlocks) {
    if (attr == b->attr) WriteBlocks(d, tpl, *b);
  }
  for (const TemplateKey& k : kSizeKeys) {
    if (attr == k.attr) addTemplateKeys(tpl, d, {k});
  }
  if (attr == vm_attr::kContext) addContext(d, tpl);
}

// Renders the block alone in a template of its own, without any stored pairs; an `attr` that names
// no block leaves that template with no elements.
std::string blockTemplateText(const std::string& attr, const plugin::Value& block) {
  crvapi::schemas::vm::Template tpl;
  for (const BlockDecl* b : kBlocks) {
    if (attr == b->attr) WriteBlock(tpl, *b, block);
  }
  return tpl.String();
}

// Refused blocks are reported through AddDiagnostic while the loop goes on, so one plan can show
// several of them. The returned status is an error only if setting the computed members fails;
// success does not mean that nothing was refused.
plugin::Status planTemplateBlocks(plugin::DiffAccessor& d) {
  for (const BlockDecl* b : {&kNIC, &kDisk}) {
    // On an existing resource an unchanged list needs no check: its -1 entries are those the read
    // produced.
    if (!d.IsCreate() && !d.HasChange(b->attr)) continue;
    const Value* planned = d.planned().Attr(b->attr);
    if (planned == nullptr || planned->IsNull() || !planned->IsKnown()) continue;
    const Value prior = d.GetPrior(b->attr);
    const std::vector<Value> old = prior.IsNull() || !prior.IsKnown() ? std::vector<Value>{} : prior.elements();
    std::vector<Value> out = planned->elements();
    // One unknown block is enough to skip the list, since the matching compares whole lists and
    // could pair the known blocks wrongly.
    if (std::any_of(out.begin(), out.end(), [](const Value& v) { return !v.IsKnown(); })) continue;
    const BlockField* id = refField(*b);
    // The state holds one block per stored vector, so its count stands for theirs.
    const std::vector<int> source = BlockSources(*b, out, old, old.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const Value& planned_id = Field(out[i], id->attr);
      const bool id_known = planned_id.IsKnown() && !planned_id.IsNull();
      const Value* from = source[i] >= 0 ? &old[static_cast<size_t>(source[i])] : nullptr;
      // True only when the matched block of the state gives the same ID, which for -1 means that
      // the vector really is stored by name and has a name to lend.
      const bool same_id = id_known && from != nullptr && fieldText(*from, *id) == fieldText(out[i], *id);
      // Take the state [-1, 5] and the plan [-1, -1]: one planned block gets the by-name vector,
      // the other falls to the vector of ID 5, whose ID differs, and is refused. Without this
      // check the rewrite would store that -1 as a real ID.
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
      // Disks stop here, as their table has no computed member that follows from the ID the way
      // `network` does.
      if (b != &kNIC) continue;
      // the rewrite keeps the vector's name pairs while the ID stays the read's
      std::map<std::string, Value> m = out[i].entries();
      // While the ID stays, the name in the state still holds and the plan shows no change for it.
      // With a new or not yet known ID the name is left unknown until the apply, because a value
      // planned now could differ from the one read afterwards.
      m[nic_attr::kNetwork] = same_id ? Field(*from, nic_attr::kNetwork) : Value::Unknown(plugin::Type::String());
      out[i] = Value::Object(std::move(m), out[i].type());
    }
    // The element type is passed along because an empty list has no block to take it from.
    if (b == &kNIC) RETURN_IF_ERROR(d.SetNewComputedMembers(b->attr, Value::List(planned->type().element(), std::move(out))));
  }
  return {};
}

void rewriteVMTemplateKeysOf(const plugin::ResourceAccessor& d, const std::string& attr,
                             const crvapi::schemas::vm::Template& stored, crvapi::schemas::vm::Template& next) {
  for (const BlockDecl* b : {&kNIC, &kDisk}) {
    // Only interfaces and disks are matched vector by vector and keep their undeclared pairs. The
    // attributes handled below are replaced whole.
    if (attr == b->attr) return RewriteBlocks(d, *b, stored, next);
  }
  // Removes the old key before the new one is added, so that a pair or vector is not stored twice.
  // If the plan has no value for the attribute, nothing is added back and the key is gone.
  next.Del(vmTemplateKeyOf(attr));
  crvapi::schemas::vm::Template built;
  writeVMTemplateKeysOf(d, attr, built);
  for (const crvapi::dynamic::Element& e : built.Elements()) {
    // The kind decides which of the two casts is valid: a size is a single pair, while a block or
    // the context is a vector whose pairs are copied one by one.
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

// Has to cover the same attributes as writeVMTemplateKeysOf: rewriteVMTemplateKeysOf deletes the
// key named here and then adds what that function writes.
std::string vmTemplateKeyOf(const std::string& attr) {
  for (const BlockDecl* b : kBlocks) {
    if (attr == b->attr) return b->vector;
  }
  for (const TemplateKey& k : kSizeKeys) {
    if (attr == k.attr) return k.key;
  }
  if (attr == vm_attr::kContext) return "CONTEXT";
  return "";
}

void addContext(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl) {
  // Upper-casing sends `env` and `ENV` to the same key, and nothing here merges them; the check on
  // the `context` schema refuses such a pair at plan. An empty map adds no pair.
  for (const auto& [key, value] : d.Get(vm_attr::kContext).entries()) {
    (void)tpl.AddPairToVec("CONTEXT", crvapi::dynamic::ToUpper(key), value.AsString());
  }
}

// ---- Readers ------------------------------------------------------------------

plugin::Status flattenTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl, bool tags) {
  for (const BlockDecl* b : {&kVMGroup, &kOS, &kGraphics, &kDisk, &kNIC}) {
    // Resources declare different subsets of the blocks, and a block that this one's schema lacks
    // must not be set.
    if (d.schema().count(b->attr) == 0) continue;
    Value blocks = readBlocks(tpl, *b);
    // The primary address, for resources that declare it (templates do not).
    if (b == &kNIC && d.schema().count(vm_attr::kIP) != 0 && blocks.size() > 0) {
      // The first interface gives the address. With no interface `ip` is left as it was, unlike in
      // flattenMachineBlocks, which sets it to an empty text.
      RETURN_IF_ERROR(d.Set(vm_attr::kIP, Field(blocks.elements().front(), nic_attr::kIP)));
    }
    RETURN_IF_ERROR(d.Set(b->attr, blocks));
  }
  if (tags) return readTags(d, tpl);
  return {};
}

std::vector<BlockClaim> claimsFromState(const plugin::ResourceAccessor& d, const std::string& attr) {
  // Everything other than `nic` is treated as disks, so the function is meant for these two
  // attributes only.
  const char* id_member = attr == vm_attr::kNIC ? nic_attr::kNICID : disk_attr::kDiskID;
  std::vector<BlockClaim> out;
  const Value& blocks = d.Get(attr);
  if (blocks.IsNull() || !blocks.IsKnown()) return out;
  for (const Value& b : blocks.elements()) {
    const Value& id = Field(b, id_member);
    // A block whose ID is not known yet gets -1, which ClaimedBlocks takes as a claim without an
    // ID. The block itself goes along because its declared security groups are needed later.
    out.push_back({id.IsKnown() && id.IsNumber() ? id.AsInt() : -1, b});
  }
  return out;
}

namespace {

// The declared security groups where the cloud holds every one of them (and
// more, that the network adds); otherwise the cloud's list.
Value DeclaredGroups(const Value& declared, const Value& cloud) {
  // With [100] declared and [0, 100] in the cloud the result is [100], so a group added by the
  // network shows no difference. With [100, 200] declared, 200 is missing and the cloud's list is
  // returned, which brings the loss to light. An empty declared list is contained in any list and
  // stays empty. Unknown groups cannot be compared, so they give the cloud's list too.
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
  // The claims with IDs go first, so that one without cannot take a vector that a later claim
  // names. For claims [-1, 2] on interfaces 2 and 3, the second claim takes 2, the first is left
  // with 3, and the result is 3, 2 in the claims' order. Vectors that no claim picks are left out.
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
    // The claimed block no longer exists on the machine or no vector was left for it; leaving it
    // out lets the next plan see that it is missing.
    if (!pick[i]) continue;
    Value block = blocks[*pick[i]];
    // Compared as text, since comparing the two `const char*` directly would compare addresses.
    // Disks have no security groups and pass through unchanged.
    if (std::string_view(id_member) == nic_attr::kNICID) {
      std::map<std::string, Value> members = block.entries();
      members[nic_attr::kSecurityGroups] =
          DeclaredGroups(Field(claims[i].declared, nic_attr::kSecurityGroups), members[nic_attr::kSecurityGroups]);
      block = Value::Object(std::move(members));
    }
    out.push_back(std::move(block));
  }
  return Value::List(std::move(out));
}

}  // namespace

plugin::Status flattenMachineBlocks(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl,
                                    const MachineBlockClaims& claims) {
  // Both lists are read once in full: the whole-set attributes get them as they are, while `nic`
  // and `disk` are narrowed to the claims. A claim set that is absent gives the full list, whereas
  // one that is present but empty gives an empty list.
  const Value nics = readBlocks(tpl, kNIC), disks = readBlocks(tpl, kDisk);
  RETURN_IF_ERROR(d.Set(vm_attr::kAllNICs, nics));
  RETURN_IF_ERROR(d.Set(vm_attr::kAllDisks, disks));
  // Taken from all the interfaces, not the claimed ones, so the address is there even when the
  // configuration declares no interface.
  RETURN_IF_ERROR(
      d.Set(vm_attr::kIP, nics.size() > 0 ? Field(nics.elements().front(), nic_attr::kIP) : Value::String("")));
  RETURN_IF_ERROR(d.Set(vm_attr::kNIC, claims.nic ? ClaimedBlocks(nics, *claims.nic, nic_attr::kNICID) : nics));
  return d.Set(vm_attr::kDisk, claims.disk ? ClaimedBlocks(disks, *claims.disk, disk_attr::kDiskID) : disks);
}

plugin::Status flattenVMSizes(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl) {
  return readTemplateKeys(d, tpl, kSizeKeys);
}

std::vector<std::string> vmTemplateOwnKeys() {
  // NAME and CONTEXT are listed by hand because no table here holds them; the other keys follow
  // the tables.
  std::vector<std::string> keys = {"NAME", "CONTEXT"};
  for (const std::string& key : vectorKeysOf(vmTemplateBlocks())) keys.push_back(key);
  for (const TemplateKey& k : kSizeKeys) keys.emplace_back(k.key);
  return keys;
}

plugin::Status flattenContext(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl, bool all_keys) {
  auto vec = tpl.GetVector("CONTEXT");
  const Value configured = d.Get(vm_attr::kContext);
  std::map<std::string, Value> found;
  const std::set<std::string> write_only = contextWriteOnlyKeys(d);  // never read back
  if (vec.ok()) {
    // With `network` configured and NETWORK stored, the value is filed under `network`, the
    // spelling of the configuration; otherwise each read would show one key removed and another
    // added.
    std::map<std::string, std::string> upper_keys;  // configured key -> its upper-case form
    for (const auto& [key, value] : configured.entries()) upper_keys[key] = crvapi::dynamic::ToUpper(key);
    for (const crvapi::dynamic::Pair& pair : vec.value()->Pairs()) {
      // The test uses the upper-cased key, so the set of write-only keys has to hold upper-case
      // names. It comes before the `all_keys` branch so that it applies there as well.
      if (write_only.count(crvapi::dynamic::ToUpper(pair.Key())) != 0) continue;
      if (all_keys) {
        // Here nothing is matched against the configuration: each remaining pair is taken, under
        // its stored spelling.
        found[std::string(pair.Key())] = Value::String(pair.Value);
        continue;
      }
      const std::string pair_upper = crvapi::dynamic::ToUpper(pair.Key());
      for (const auto& [key, upper] : upper_keys) {
        if (upper == pair_upper) found[key] = Value::String(pair.Value);
      }
    }
  }
  // With nothing found and nothing configured the attribute is left alone, so an unset `context`
  // does not turn into an empty map. If variables were configured but none is stored any more, the
  // empty map is set and the next plan shows them as missing.
  if (found.empty() && configured.size() == 0) return {};
  return d.Set(vm_attr::kContext, Value::Map(plugin::Type::String(), std::move(found)));
}

std::string contextForLog(const plugin::Value& context) {
  if (context.IsNull() || !context.IsKnown() || context.type().kind() != plugin::Type::Kind::kMap) {
    return DefaultForm(context);
  }
  // The names of the variables stay readable in the log, and each value is replaced by the same
  // mark, so not even its length shows.
  std::map<std::string, Value> hidden;
  for (const auto& entry : context.entries()) hidden.emplace(entry.first, Value::String("***"));
  return DefaultForm(Value::Map(plugin::Type::String(), std::move(hidden)));
}

const std::vector<TemplateKey>& vmSizeKeys() { return kSizeKeys; }

// Hands out pointers to the tables themselves, in the order they are written. Keep it that way:
// WriteBlock tells interfaces and disks apart by address.
const std::vector<const BlockDecl*>& vmTemplateBlocks() {
  static const std::vector<const BlockDecl*> kAll(std::begin(kBlocks), std::end(kBlocks));
  return kAll;
}

}  // namespace corvane
