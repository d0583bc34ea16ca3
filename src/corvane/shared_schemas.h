// The machine attributes that `corvane_virtual_machine`, `corvane_template`
// and the template data source share: processor and memory sizes, context,
// disks, network interfaces, graphics, OS boot settings, the VM group and
// tags; the builder that turns them into template pairs and vectors, and the
// readers that turn a machine or template TEMPLATE back into attributes.
// Everything here is stateless: the schema builders return new definitions and
// the builder and readers work only on the accessor and template they get, so
// they may run in several operations at once.
//
// A resource declares the set with
//   addVMTemplateSchema(r.Schema);
// builds its text with NAME and CONTEXT first, then
//   generateVMTemplate(d, tpl);
// and reads a record back with flattenTemplate (and, where the resource keeps
// the sizes and the context in its state, flattenVMSizes and flattenContext).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/vm/template.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace corvane {

// ---- Names --------------------------------------------------------------------

// The names of the shared machine attributes and of their blocks' members.
// The declarations are made of these constants and the code names the
// attributes only through them, so that a misspelt name does not compile.
namespace vm_attr {
inline constexpr char kCPU[] = "cpu", kVCPU[] = "vcpu", kMemory[] = "memory", kContext[] = "context",
                      kDisk[] = "disk", kGraphics[] = "graphics", kNIC[] = "nic", kOS[] = "os",
                      kVMGroup[] = "vmgroup", kTags[] = "tags";
// A machine's first NIC's address, and every NIC and disk it holds.
inline constexpr char kIP[] = "ip", kAllNICs[] = "all_nics", kAllDisks[] = "all_disks";
}  // namespace vm_attr
namespace nic_attr {
inline constexpr char kNetworkID[] = "network_id", kIP[] = "ip", kMAC[] = "mac", kModel[] = "model",
                      kPhysicalDevice[] = "physical_device", kSecurityGroups[] = "security_groups",
                      kNetwork[] = "network", kNICID[] = "nic_id";
}  // namespace nic_attr
namespace disk_attr {
inline constexpr char kImageID[] = "image_id", kSize[] = "size", kTarget[] = "target", kDriver[] = "driver",
                      kDiskID[] = "disk_id";
}  // namespace disk_attr
namespace graphics_attr {
inline constexpr char kPort[] = "port", kType[] = "type", kListen[] = "listen", kKeymap[] = "keymap";
}  // namespace graphics_attr
namespace os_attr {
inline constexpr char kArch[] = "arch", kBoot[] = "boot";
}  // namespace os_attr
namespace vmgroup_attr {
inline constexpr char kVMGroupID[] = "vmgroup_id", kRole[] = "role";
}  // namespace vmgroup_attr

// ---- Schemas ------------------------------------------------------------------

// `nic`: an optional list of nested blocks, network interfaces (ip, mac,
// model, network_id, network, physical_device, security_groups, nic_id); the
// members the cloud fills are computed, `network` and `nic_id` read only.
plugin::Schema nicSchema();
// `disk`: an optional list of nested blocks (image_id, size, target, driver,
// and the read-only disk_id).
plugin::Schema diskSchema();
// A read-only list of objects with the members of the block list `blocks`
// (nicSchema, diskSchema), every member computed: a machine's whole set.
plugin::Schema wholeSetSchema(const plugin::Schema& blocks, std::string description);
// `graphics`: optional, computed, at most one block (listen, port, type,
// keymap with the default "en-us").
plugin::Schema graphicsSchema();
// `os`: optional, computed, at most one block (arch, boot).
plugin::Schema osSchema();
// `vmgroup`: optional, computed, at most one block (vmgroup_id, role); a
// change replaces the machine.
plugin::Schema vmGroupSchema();
// `tags`: an optional map of texts. Keys that differ only in letter case name
// one template key, so the map is refused at validation (validateTemplateKeyMap).
plugin::Schema tagsSchema();
// `tags` of a resource that writes the template keys `reserved` itself: a
// tag key naming one of them is refused at plan, like a key the template
// grammar does not allow (validateTemplateKeyMap). tagsSchema() reserves NAME.
plugin::Schema tagsSchema(std::vector<std::string> reserved);

// The largest sizes a plan accepts: memory in megabytes (the cloud counts it
// in kilobytes, in a signed 64-bit number) and virtual CPUs.
inline constexpr int64_t kMaxMemoryMB = int64_t{1} << 40;  // 1 EiB
inline constexpr int64_t kMaxVCPU = 1 << 16;

// The ten shared attributes by name: cpu, vcpu, memory, context, disk,
// graphics, nic, os, vmgroup and tags.
plugin::SchemaMap vmTemplateSchema();
// Adds the ten shared attributes to `m` (replacing entries of the same name).
void addVMTemplateSchema(plugin::SchemaMap& m);

// ---- Builder ------------------------------------------------------------------

// Appends the declared NICs, disks, graphics, OS, VM group, CPU, MEMORY, VCPU
// and tags to `tpl`, in that order (NAME and CONTEXT are the caller's). The
// blocks and sizes are declared once, field by field (attribute, key,
// conversion, whether an empty value is written), and the readers below walk
// the same declarations. Pairs are written only for declared, non-empty
// values, except the required fields (NETWORK_ID, IMAGE_ID, ARCH, BOOT,
// TYPE, LISTEN, VMGROUP_ID, ROLE), written always. Never fails.
void generateVMTemplate(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl);
// The CONTEXT vector of the declared `context` (keys upper-cased); none when
// the map is empty.
void addContext(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl);
// The template key that machine attribute `attr` (cpu, vcpu, memory,
// context, disk, nic, graphics, os, vmgroup) is kept under, and the elements
// it writes there; "" and nothing for other attributes.
std::string vmTemplateKeyOf(const std::string& attr);
void writeVMTemplateKeysOf(const plugin::ResourceAccessor& d, const std::string& attr,
                           crvapi::schemas::vm::Template& tpl);
// The template text of one block of `attr` (nic, disk, graphics, os,
// vmgroup) as the builder writes it, e.g. "NIC=[ NETWORK_ID=... ]": what an
// attach sends.
std::string blockTemplateText(const std::string& attr, const plugin::Value& block);
// The keys of machine attribute `attr` in `next` (a copy of `stored`)
// written again from the plan. NICs and disks are rewritten member by member:
// each keeps the pairs of its stored vector that it does not manage
// (DEV_PREFIX, CACHE, ...), and one that names its network or image by name
// (NETWORK, IMAGE) instead of an ID keeps the name. The other attributes'
// keys are replaced by what writeVMTemplateKeysOf writes.
void rewriteVMTemplateKeysOf(const plugin::ResourceAccessor& d, const std::string& attr,
                             const crvapi::schemas::vm::Template& stored, crvapi::schemas::vm::Template& next);
// Plans a template's changed `nic` and `disk` blocks as the update writes
// them: a NIC's `network` is the name of the stored interface the block is
// written over while it keeps that interface's network (its name pairs stay),
// known after apply otherwise. A block whose `network_id` or `image_id` is -1
// (what a NIC or disk stored by name reads as) but which goes over no stored
// one of those is refused on its path: -1 names nothing the cloud could use.
plugin::Status planTemplateBlocks(plugin::DiffAccessor& d);
// Every top-level key the machine attributes write (NAME, CONTEXT, NIC, DISK,
// GRAPHICS, OS, VMGROUP, CPU, MEMORY, VCPU): no tag may name one.
std::vector<std::string> vmTemplateOwnKeys();

// ---- Readers ------------------------------------------------------------------

// Sets `vmgroup`, `os`, `graphics`, `disk`, `nic` (the ones the schema
// declares), the top-level `ip` (when declared) and, with `tags`, the `tags`
// from a TEMPLATE, walking the builder's declarations: one block per vector
// of the block's key (graphics when it has a TYPE, os an ARCH, vmgroup a
// VMGROUP_ID); a field whose pair is missing reads as its kind's zero value
// (a NIC without SECURITY_GROUPS as no groups). A block the template lacks
// reads as absent, so that the plan shows the drift. Tags as readTags.
// Returns the first error of setting an attribute.
plugin::Status flattenTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl, bool tags);

// Which of a machine's NICs or disks the configuration manages: one claim per
// block, in the configuration's order, with the ID the cloud gave it (-1: not
// known, the next vector that no claim names by ID) and the block as declared.
struct BlockClaim {
  int64_t id = -1;
  plugin::Value declared;
};
// The claims of the stored `nic` or `disk` blocks (their nic_id / disk_id).
std::vector<BlockClaim> claimsFromState(const plugin::ResourceAccessor& d, const std::string& attr);
// nullopt: every vector is claimed (an import).
struct MachineBlockClaims {
  std::optional<std::vector<BlockClaim>> nic, disk;
};
// Sets a machine's `all_nics` and `all_disks` (every NIC and disk the cloud
// holds, the ones from its template too), `ip` (the first NIC's address) and
// `nic` and `disk`: the claimed vectors, in the claims' order; a claim whose
// ID the cloud no longer holds reads as absent, so that the plan shows the
// drift. A NIC's `security_groups` reads as declared where the cloud holds
// those groups and more (the network adds its own).
plugin::Status flattenMachineBlocks(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl,
                                    const MachineBlockClaims& claims);

// Sets `cpu`, `vcpu` and `memory` from the CPU, VCPU and MEMORY pairs of a
// TEMPLATE; a pair that is missing or not a number leaves its attribute as it
// is (the cloud's choice). Returns the first error of setting an attribute.
plugin::Status flattenVMSizes(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl);

// Sets `context` from the single plain CONTEXT vector of a TEMPLATE. With
// `all_keys` false, only the keys in the state are read, each from the pair
// whose key matches it without regard to letter case (the last such pair
// wins), under the key as written; keys without a pair read as absent. With
// `all_keys` true (an import, whose context the state does not know yet)
// every pair is read under the cloud's key. Without a CONTEXT vector, or with
// several, the context reads as empty.
plugin::Status flattenContext(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl, bool all_keys);

// The declared context as the create logs it: its keys with every value
// hidden ("map[NETWORK:*** PASSWORD:***]"), since context variables carry
// the guest's passwords and keys.
std::string contextForLog(const plugin::Value& context);

// The machine sizes (cpu, memory, vcpu), single keys of a machine's or template's template.
const std::vector<TemplateKey>& vmSizeKeys();
// The blocks (nic, disk, graphics, os, vmgroup), in the order the builder writes them.
const std::vector<const BlockDecl*>& vmTemplateBlocks();

}  // namespace corvane
