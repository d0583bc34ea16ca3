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

#include <string>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/vm/template.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace corvane {

// ---- Schemas ------------------------------------------------------------------

// `nic`: an optional, computed block list of network interfaces (ip, mac,
// model, network_id, network, physical_device, security_groups, nic_id).
plugin::Schema nicSchema();
// `disk`: an optional, computed block list (image_id, size, target, driver).
plugin::Schema diskSchema();
// `graphics`: optional, computed, at most one block (listen, port, type,
// keymap with the default "en-us").
plugin::Schema graphicsSchema();
// `os`: optional, computed, at most one block (arch, boot).
plugin::Schema osSchema();
// `vmgroup`: optional, computed, at most one block (vmgroup_id, role); a
// change replaces the machine.
plugin::Schema vmGroupSchema();
// `tags`: an optional map of texts. Keys that differ only in letter case name
// one template key, so the map is refused at validation with the message of
// validateTagKeys.
plugin::Schema tagsSchema();

// The ten shared attributes by name: cpu, vcpu, memory, context, disk,
// graphics, nic, os, vmgroup and tags.
plugin::SchemaMap vmTemplateSchema();
// Adds the ten shared attributes to `m` (replacing entries of the same name).
void addVMTemplateSchema(plugin::SchemaMap& m);

// The validation of a tags map: one error per group of keys that differ only
// in letter case, `tags: keys "ENV" and "env" name the same template key ENV;
// keep one of them` (keys quoted, in sorted order; the template key
// upper-cased).
plugin::ValidateResult validateTagKeys(const plugin::Value& tags, const std::string& key);

// ---- Builder ------------------------------------------------------------------

// Appends the declared NICs, disks, graphics, OS, VM group, CPU, MEMORY, VCPU
// and tags to `tpl`, in that order (NAME and CONTEXT are the caller's). Pairs
// are written only for declared, non-empty values, except NETWORK_ID and
// IMAGE_ID (written for every block, 0 included: it names network or image 0)
// and ARCH and BOOT (written even when empty). Never fails on declared input.
void generateVMTemplate(const plugin::ResourceAccessor& d, crvapi::schemas::vm::Template& tpl);

// ---- Readers ------------------------------------------------------------------

// Sets `vmgroup`, `os`, `graphics`, `disk`, `nic`, the top-level `ip` (when
// the schema declares it) and, with `tags`, the `tags` from a TEMPLATE:
//   vmgroup   when the single plain VMGROUP vector has a VMGROUP_ID;
//   os        when OS has an ARCH;
//   graphics  when GRAPHICS has a PORT;
//   disk, nic one block per plain DISK / NIC vector, in order; a missing
//             number reads as -1, a NIC without SECURITY_GROUPS as [0];
//   tags      each configured key from the pair with its upper-cased key (the
//             last one when there are several); a configured key without a
//             pair reads as absent, so that the next plan shows the drift.
// Absent vectors leave their attribute as it is. Returns the first error of
// setting an attribute.
plugin::Status flattenTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl, bool tags);

// Sets `tags` from the single pairs of a template (a machine's USER_TEMPLATE,
// a template's TEMPLATE): each configured key takes the value of the pair
// with its upper-cased key, the last one when there are several, under the
// key as configured. Configured keys without a pair read as absent (all of
// them gone: an empty map), so that the next plan shows the drift and the
// apply writes them back. Nothing configured: `tags` is left as it is.
plugin::Status flattenVMTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl);

// Sets `cpu`, `vcpu` and `memory` from the CPU, VCPU and MEMORY pairs of a
// TEMPLATE; a pair that is missing or not a number leaves its attribute as it
// is. Returns the first error of setting an attribute.
plugin::Status flattenVMSizes(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl);

// Sets `context` from the single plain CONTEXT vector of a TEMPLATE. With
// `all_keys` false, only the configured keys are read, each from the pair
// whose key matches it without regard to letter case (the last such pair
// wins), under the key as configured; configured keys without a pair read as
// absent. With `all_keys` true (a machine being imported, whose context the
// state does not know yet) every pair is read under the cloud's key. Without
// a CONTEXT vector, or with several, the context reads as empty.
plugin::Status flattenContext(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl, bool all_keys);

// The declared context as the create logs it: its keys with every value
// hidden ("map[NETWORK:*** PASSWORD:***]"), since context variables carry
// the guest's passwords and keys.
std::string contextForLog(const plugin::Value& context);

}  // namespace corvane
