#include "corvane/resource_corvane_virtual_machine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/block_alignment.h"
#include "corvane/context_write_only.h"
#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/template_declarations.h"
#include "corvane/validators.h"
#include "corvane/permissions.h"
#include "corvane/shared_schemas.h"
#include "crvapi/template.h"
#include "crvapi/vm.h"
#include "plugin/log.h"
#include "plugin/waiter.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kContextWOVersionAttr[] = "context_wo_version", kInstanceAttr[] = "instance",
               kLCMStateAttr[] = "lcmstate", kPendingAttr[] = "pending", kStateAttr[] = "state",
               kTemplateIDAttr[] = "template_id", kTimeoutAttr[] = "timeout";

}  // namespace

namespace {

using plugin::Schema;
using plugin::Value;
using plugin::ValueType;
using crvapi::schemas::vm::LCMState;
using crvapi::schemas::vm::State;

// Used in three places that must agree: the schema default, the value an import writes, and the
// fallback of TimeoutMinutes.
constexpr int64_t kDefaultTimeoutMinutes = 3;

// Attributes that no call of the cloud changes on an existing machine: a change
// replaces the machine.
// Keys of a machine's text that the cloud interprets (besides the ones the
// machine attributes write) or adds itself: no tag may name one.
const char* const kCloudMachineKeys[] = {"NIC_ALIAS",     "NIC_DEFAULT",    "FEATURES",     "CPU_MODEL", "INPUT",
                                         "RAW",           "PCI",            "SCHED_ACTION", "TOPOLOGY",  "NUMA_NODE",
                                         "MEMORY_SLOTS",  "VIDEO",          "SPICE_OPTIONS", "HYPERV_OPTIONS",
                                         "DISK_COST",     "CPU_COST",       "MEMORY_COST",  "TEMPLATE_ID", "VMID",
                                         "ERROR"};
// How each machine attribute changes on an existing machine, as its description says.
const std::pair<const char*, const char*> kInPlace[] = {
    {vm_attr::kCPU, "A change powers the machine off (gracefully, then hard once `timeout` has passed), resizes it and resumes it: the machine restarts. A machine that is powered off stays so."},
    {vm_attr::kVCPU, "A change powers the machine off (gracefully, then hard once `timeout` has passed), resizes it and resumes it: the machine restarts. A machine that is powered off stays so."},
    {vm_attr::kMemory, "A change powers the machine off (gracefully, then hard once `timeout` has passed), resizes it and resumes it: the machine restarts. A machine that is powered off stays so."},
    {vm_attr::kContext, "Changes in place on the running machine."},
    {vm_attr::kDisk, "Blocks added are attached and blocks removed are detached, on the running machine; a larger `size` grows the disk in place, a smaller one or another `image_id` replaces that disk (detach, attach). Each block stands for the disk it stood for, in the configuration's order, so a block taken out is the disk that leaves; of identical blocks next to each other the plan names the one that leaves (`disk_id`, `target`), and a `target` declared on the one kept says which it is."},
    {vm_attr::kNIC, "Blocks added are attached and blocks removed are detached, on the running machine; a block whose arguments change replaces that interface (detach, attach). Each block stands for the interface it stood for, in the configuration's order, so a block taken out is the interface that leaves; of identical blocks next to each other the plan names the one that leaves (`nic_id`, `ip`), and an `ip` declared on the one kept says which it is."},
    {vm_attr::kGraphics, "A change powers the machine off, rewrites its configuration and resumes it: the machine restarts."},
    {vm_attr::kOS, "A change powers the machine off, rewrites its configuration and resumes it: the machine restarts."}};

// The keys of a machine's TEMPLATE that attributes of its own are read from.
const std::vector<TemplateKey> kMachineKeys = {
    {.attr = kTemplateIDAttr, .key = "TEMPLATE_ID", .conv = KeyConv::kInt,
     .description = "Id of the VM template to use. Template 0 is a template like any other; without `template_id` the "
                    "machine is made from its full description. A change replaces the machine: no call moves a "
                    "machine to another template.",
     .check = checkIntAtLeast<0>, .force_new = true,
     .zero_is_a_value = true}};  // template 0 is read back as 0, never as "no template"

Schema Computed(ValueType type, std::string description);
plugin::ValidateResult ValidateName(const Value& v, const std::string& key);
plugin::Status ReadMachine(plugin::ResourceAccessor& d, const plugin::Meta& meta, const MachineBlockClaims* claims);
MachineBlockClaims CreatedClaims(const plugin::ResourceAccessor& d, const crvapi::schemas::vm::VM& vm);
plugin::Status ChangeInPlace(plugin::ResourceAccessor& d, const plugin::Meta& meta, const crvapi::Controller& c,
                             const crvapi::VMController& vmc, const crvapi::schemas::vm::VM& vm);
plugin::Status PlanMachineBlocks(plugin::DiffAccessor& d, const std::string& attr);
plugin::Result<bool> ChangeHold(plugin::ResourceAccessor& d, const plugin::Meta& meta, const crvapi::Controller& c,
                                const crvapi::VMController& vmc, const crvapi::schemas::vm::VM& vm);
std::vector<Value> Elements(const Value& list);
bool Inherits(const plugin::ResourceAccessor& d, const std::string& attr);
plugin::Status DropInheritedContext(plugin::ResourceAccessor& d, const crvapi::Controller& c);
plugin::Status CheckSizesDeclared(plugin::DiffAccessor& d);
bool Declared(const Value& config);
int64_t TimeoutMinutes(const plugin::ResourceAccessor& d);
plugin::Status WaitFailed(const std::string& id, const std::string& target, const plugin::Status& st);

}  // namespace

plugin::Resource resourceCorvaneVirtualMachine() {
  plugin::Resource r;
  r.Description = "A virtual machine of the cloud, instantiated from a template or allocated from a full description.";
  r.IDDescription = "The machine's ID, the decimal text of the cloud's integer ID.";

  // Optional.
  Schema name{.Type = ValueType::TypeString, .Optional = true, .Computed = true};
  name.Description = "Name of the VM. Left out, the cloud names it 'templatename-<vmid>'; an empty name is refused at plan.";
  name.ValidateFunc = ValidateName;
  r.Schema[kNameAttr] = name;
  addKeySchemas(r.Schema, kMachineKeys);
  Schema pending{.Type = ValueType::TypeBool, .Optional = true};
  pending.Default = Value::Bool(false);
  pending.Description = "Whether the machine is kept on hold (true: the cloud does not run it) or runs (false, the default). Set to false on a machine on hold, it releases the machine in place: the apply waits until it runs. Set to true on a machine that has started, it replaces the machine by one made on hold: the cloud puts on hold only a machine still waiting for a host (that one is held in place). A machine that stays on hold is replaced (on hold again) by a change of `cpu`, `vcpu`, `memory`, `context`, `disk`, `nic`, `graphics` or `os`: the cloud changes those only on a machine that runs or is powered off; released in the same apply, it changes in place once it runs. An imported machine reads true while it is on hold.";
  r.Schema[kPendingAttr] = pending;
  Schema timeout{.Type = ValueType::TypeInt, .Optional = true};
  timeout.Default = Value::Int(kDefaultTimeoutMinutes);
  timeout.Description = "Timeout (in minutes) within resource should be available. Default: 3 minutes";
  timeout.ValidateFunc = validateIntAtLeast(1);
  r.Schema[kTimeoutAttr] = timeout;
  // cpu, vcpu, memory, context, disk, graphics, nic, os, vmgroup, tags
  addVMTemplateSchema(r.Schema);
  for (const auto& [key, how] : kInPlace) {
    std::string& text = r.Schema[key].Description;
    text += (text.empty() || text.back() == '.' ? " " : ". ") + std::string(how);
  }
  r.Schema[vm_attr::kVMGroup].Description =
      "Virtual Machine Group, and the role in it, that the machine joins when it is created. No call moves a machine "
      "to another VM group or role: a change replaces the machine.";
  // A machine's tags live in its user template; the keys the cloud interprets
  // itself go to the machine's own template instead and would never read back.
  std::vector<std::string> not_tags = vmTemplateOwnKeys();
  not_tags.insert(not_tags.end(), std::begin(kCloudMachineKeys), std::end(kCloudMachineKeys));
  const std::string tags_description = r.Schema[kTagsAttr].Description;
  r.Schema[kTagsAttr] = tagsSchema(not_tags);
  r.Schema[kTagsAttr].Description = tags_description;
  // context_wo, context_wo_version (a new one rewrites the context in place), context_wo_keys
  addContextWriteOnlySchema(r.Schema, false);
  r.Schema[kContextWOVersionAttr].Description =
      "Version of `context_wo`: a new value writes the current `context_wo` into the machine's context, in place on "
      "the running machine (keys no longer in it leave it)";

  // Computed.
  Schema instance = Computed(ValueType::TypeString, "Final name of the VM instance; never filled");
  instance.Deprecated = "use 'name' instead";
  r.Schema[kInstanceAttr] = instance;
  r.Schema[kStateAttr] = Computed(ValueType::TypeInt, "Current state of the VM (2 HOLD, 3 ACTIVE, 6 DONE, ...)");
  r.Schema[kLCMStateAttr] = Computed(ValueType::TypeInt, "Current LCM state of the VM (3 RUNNING, 36 BOOT_FAILURE, ...)");
  r.Schema[vm_attr::kIP] = Computed(ValueType::TypeString, "Primary IP address assigned by Corvane (the address of the first network interface)");
  r.Schema[vm_attr::kAllNICs] = wholeSetSchema(r.Schema[vm_attr::kNIC], "Every network interface the machine has, in order: the ones `nic` declares and the ones its template gave it, with the cloud's values (`security_groups` holds the groups the network adds too).");
  r.Schema[vm_attr::kAllDisks] = wholeSetSchema(r.Schema[vm_attr::kDisk], "Every disk the machine has, in order: the ones `disk` declares and the ones its template gave it, with the cloud's values.");

  r.Create = resourceCorvaneVirtualMachineCreate;
  r.Read = resourceCorvaneVirtualMachineRead;
  r.Exists = resourceCorvaneVirtualMachineExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneVirtualMachineUpdate;
  r.Delete = resourceCorvaneVirtualMachineDelete;
  r.CustomizeDiff = resourceVMCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kVirtualMachineKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

plugin::Status resourceCorvaneVirtualMachineCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  const bool pending = d.GetBool(kPendingAttr);
  RETURN_IF_ERROR(setContextWriteOnlyKeys(d));
  plugin::Result<int64_t> id = plugin::Error{""};
  // Template 0 is a template like any other: only an absent template_id means
  // a machine from a full description.
  if (!d.IsNull(kTemplateIDAttr)) {
    crvapi::TemplateController tc = c->Template(d.GetInt(kTemplateIDAttr));
    auto source = tc.Info(true, false);
    if (!source.ok()) return toPluginError(source.error());
    std::optional<crvapi::dynamic::Vector> context;
    if (auto v = source->Template.GetVector("CONTEXT"); v.ok()) context = *v.value();
    const std::string text = generateVm(d, context);
    id = createEntity(d, *c, textCreate(kVirtualMachineKind, d.GetString(kNameAttr), text, [&](const std::string& sent) {
                        return tc.Instantiate(d.GetString(kNameAttr), pending, sent, false);
                      }));
  } else {
    if (!d.GetOk(vm_attr::kCPU).second) return plugin::Error{"cpu is mandatory as template_id is not used"};
    if (!d.GetOk(vm_attr::kMemory).second) return plugin::Error{"memory is mandatory as template_id is not used"};
    const std::string text = generateVm(d, std::nullopt);
    id = createEntity(d, *c, textCreate(kVirtualMachineKind, d.GetString(kNameAttr), text,
                                        [&](const std::string& sent) { return c->VMs().Create(sent, pending); }));
  }
  if (!id.ok()) return id.error();
  // From here on every failure keeps the ID, so that the host records the machine.
  const std::string created = std::to_string(id.value());

  const std::string target = pending ? "hold" : "running";
  VmWaitResult wait = waitForVmState(d, *c, target);
  if (!wait.status.ok()) return WaitFailed(created, target, wait.status);

  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kVirtualMachineKind, id.value()));

  // The configured NICs and disks are the machine's last ones (the ones its
  // template gives come first).
  const MachineBlockClaims claims = CreatedClaims(d, *wait.vm);
  return readCreated(
      d, meta, [&claims](plugin::ResourceAccessor& a, const plugin::Meta& m) { return ReadMachine(a, m, &claims); },
      kVirtualMachineKind);
}

plugin::Status resourceCorvaneVirtualMachineRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  return ReadMachine(d, meta, nullptr);
}

namespace {

// The read, with the NICs and disks that `claims` names (null: the ones the
// state names, or all of them on an import).
plugin::Status ReadMachine(plugin::ResourceAccessor& d, const plugin::Meta& meta, const MachineBlockClaims* claims) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  // An import hands over nothing but the ID: the attributes with defaults are
  // still unset, and the context is read under the cloud's keys.
  const bool importing = d.GetInt(kTimeoutAttr) == 0;
  auto vmc = getVirtualMachineController(d, *c, ReadFilter());
  if (!vmc.ok()) return readLookupFailed(d, kVirtualMachineKind, vmc.error());
  auto vm = vmc->Info(false);
  if (!vm.ok()) return readInfoFailed(d, kVirtualMachineKind, vm.error());

  d.SetId(std::to_string(vm->ID));
  RETURN_IF_ERROR(d.Set(kNameAttr, Value::String(vm->Name)));
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(*vm)));
  RETURN_IF_ERROR(d.Set(kStateAttr, Value::Int(vm->StateRaw)));
  RETURN_IF_ERROR(d.Set(kLCMStateAttr, Value::Int(vm->LCMStateRaw)));
  if (importing) {
    RETURN_IF_ERROR(d.Set(kTimeoutAttr, Value::Int(kDefaultTimeoutMinutes)));
    // (a machine imported on hold is one whose configuration says pending = true)
    RETURN_IF_ERROR(d.Set(kPendingAttr, Value::Bool(vm->StateRaw == static_cast<int64_t>(State::HOLD))));
  }

  // The NICs and disks the state names, and whether it holds a graphics
  // block (a machine without one keeps its template's console, unmanaged),
  // taken before anything is written.
  const bool graphics = importing || !Elements(d.GetRawChange(vm_attr::kGraphics).second).empty();
  MachineBlockClaims from_state;
  if (claims == nullptr && !importing) {
    from_state.nic = claimsFromState(d, vm_attr::kNIC);
    from_state.disk = claimsFromState(d, vm_attr::kDisk);
  }
  RETURN_IF_ERROR(readTemplateKeys(d, vm->Template, kMachineKeys));
  RETURN_IF_ERROR(flattenTemplate(d, vm->Template, false));
  RETURN_IF_ERROR(flattenMachineBlocks(d, vm->Template, claims != nullptr ? *claims : from_state));
  if (!graphics) RETURN_IF_ERROR(d.Set(vm_attr::kGraphics, Value::List({})));
  RETURN_IF_ERROR(flattenVMSizes(d, vm->Template));
  RETURN_IF_ERROR(flattenContext(d, vm->Template, importing));
  if (importing) RETURN_IF_ERROR(DropInheritedContext(d, *c));
  return readTags(d, vm->UserTemplate);
}

}  // namespace

plugin::Result<bool> resourceCorvaneVirtualMachineExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  RETURN_IF_ERROR(resourceCorvaneVirtualMachineRead(d, meta));
  if (d.Id().empty()) return false;
  // A terminated machine stays in the cloud's records for a while; for the
  // host it is gone.
  if (d.GetInt(kStateAttr) == static_cast<int64_t>(State::DONE)) return false;
  return true;
}

plugin::Status resourceCorvaneVirtualMachineUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto vmc = getVirtualMachineController(d, *c);
  if (!vmc.ok()) return toPluginError(vmc.error());
  auto vm = vmc->Info(false);
  if (!vm.ok()) return toPluginError(vm.error());

  // (a `pending` known only at apply, true for a machine that has started:
  // the plan could not replace it, and the cloud holds no such machine)
  if (d.HasChange(kPendingAttr) && d.GetBool(kPendingAttr) && vm->StateRaw != static_cast<int64_t>(State::HOLD) &&
      vm->StateRaw != static_cast<int64_t>(State::PENDING)) {
    crvapi::schemas::vm::StateNames names = vm->StateString();
    return plugin::Error{fmt::format(
        "virtual machine {} is {}: the cloud puts on hold only a machine waiting for a host, so pending = true needs "
        "a new machine (terraform apply -replace=ADDRESS); nothing was changed",
        d.Id(), names.state)};
  }
  d.Partial(true);
  if (d.HasChange(kNameAttr)) {
    crvapi::Status st = vmc->Rename(d.GetString(kNameAttr));
    if (!st.ok()) return toPluginError(st.error());
    auto renamed = vmc->Info(false);
    if (!renamed.ok()) return toPluginError(renamed.error());
    d.SetPartial(kNameAttr);
    plugin::Logf("[INFO] Successfully updated name (%s) for VM ID %llx\n", renamed->Name.c_str(),
                 static_cast<unsigned long long>(renamed->ID));
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kVirtualMachineKind, vm->ID));
  if (d.HasChange(kTagsAttr)) {
    auto [old_tags, new_tags] = d.GetChange(kTagsAttr);
    crvapi::dynamic::Template& user = vm->UserTemplate;
    // A tag taken out of the configuration leaves the machine too: the user
    // template is then sent whole without it (a merge keeps every key). One
    // that the machine's template gives goes back to the template's value, as
    // a machine made now from that template has it.
    std::set<std::string> kept;
    for (const auto& [key, value] : new_tags.entries()) kept.insert(crvapi::dynamic::ToUpper(key));
    bool removed = false;
    std::optional<crvapi::dynamic::Template> inherited;
    for (const auto& [key, value] : old_tags.entries()) {
      const std::string upper = crvapi::dynamic::ToUpper(key);
      if (kept.count(upper) == 0 && !user.GetPairs(upper).empty()) {
        user.Del(upper);
        removed = true;
        if (!inherited && !d.IsNull(kTemplateIDAttr)) {
          auto source = c->Template(d.GetInt(kTemplateIDAttr)).Info(false, false);
          if (!source.ok() && !isGone(source.error())) return toPluginError(source.error());
          inherited = source.ok() ? source->Template : crvapi::dynamic::Template();
        }
        if (inherited) {
          if (auto pairs = inherited->GetPairs(upper); !pairs.empty()) (void)user.AddPair(upper, pairs.back()->Value);
        }
      }
    }
    RETURN_IF_ERROR(updateTags(user, new_tags));
    crvapi::Status st = vmc->Update(user.String(), removed ? crvapi::UpdateType::Replace : crvapi::UpdateType::Merge);
    if (!st.ok()) return toPluginError(st.error());
    d.SetPartial(kTagsAttr);
  }
  d.Partial(false);
  if (d.HasChange(kPendingAttr)) {
    ASSIGN_OR_RETURN(bool changed, ChangeHold(d, meta, *c, *vmc, *vm));
    if (changed) {
      auto now = vmc->Info(false);
      if (!now.ok()) return toPluginError(now.error());
      vm = std::move(now);
    }
  }
  // Sizes, disks, NICs, context, OS and graphics; it ends with the read, so
  // that the state takes what the cloud now holds (the new group's ID and
  // name too), also after a failure part-way.
  return ChangeInPlace(d, meta, *c, *vmc, *vm);
}

plugin::Status resourceCorvaneVirtualMachineDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  RETURN_IF_ERROR(resourceCorvaneVirtualMachineRead(d, meta));
  if (d.Id().empty()) return {};  // gone already
  if (d.GetInt(kStateAttr) == static_cast<int64_t>(State::DONE)) return {};  // terminated already
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto vmc = getVirtualMachineController(d, *c);
  if (!vmc.ok()) return toPluginError(vmc.error());
  crvapi::Status st = vmc->TerminateHard();
  if (!st.ok()) return isGone(st.error()) ? plugin::Status{} : toPluginError(st.error());

  VmWaitResult wait = waitForVmState(d, *c, "done");
  if (!wait.status.ok()) {
    auto vm = vmc->Info(false);
    if (!vm.ok()) {
      if (isGone(vm.error())) return {};  // gone while we waited
      return plugin::Error{fmt::format(
          "Error waiting for virtual machine ({}) to be in state DONE: {} (reading the machine afterwards failed: {})",
          d.Id(), wait.status.error().message, vm.error().message())};
    }
    if (vm->LCMStateRaw == static_cast<int64_t>(LCMState::EPILOG_FAILURE)) {
      crvapi::Status again = vmc->TerminateHard();
      if (!again.ok()) return toPluginError(again.error());
    } else {
      crvapi::schemas::vm::StateNames names = vm->StateString();
      return plugin::Error{fmt::format("Error waiting for virtual machine ({}) to be in state DONE: {} (state: {}, lcmState: {})",
                                       d.Id(), wait.status.error().message, names.state, names.lcm_state)};
    }
  }
  plugin::Logf("[INFO] Successfully terminated VM\n");
  return {};
}

plugin::Status resourceVMCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& /*meta*/) {
  const bool create = d.IsCreate();
  planContextWriteOnly(d);
  bool replaced = create || d.HasChange(kTemplateIDAttr) || d.HasChange(vm_attr::kVMGroup);
  if (d.Get(kLCMStateAttr).first.AsInt() == static_cast<int64_t>(LCMState::BOOT_FAILURE)) {
    plugin::Logf("[INFO] VM is in error state, forcing recreate.");
    RETURN_IF_ERROR(d.SetNew(kLCMStateAttr, Value::Int(static_cast<int64_t>(LCMState::RUNNING))));
    RETURN_IF_ERROR(d.ForceNew(kLCMStateAttr));
    replaced = true;
  }
  // `pending`: a machine on hold that is to run is released (in place); one
  // that has started cannot be put on hold again: it is replaced by one made
  // on hold. Only a machine still waiting for a host is held in place.
  const Value stored_state = d.GetPrior(kStateAttr);
  const int64_t prior_state = stored_state.IsKnown() && stored_state.IsNumber() ? stored_state.AsInt() : -1;
  const bool on_hold = prior_state == static_cast<int64_t>(State::HOLD);
  const Value* planned_pending = d.planned().Attr(kPendingAttr);
  const bool pending_known = planned_pending != nullptr && planned_pending->IsKnown() && !planned_pending->IsNull();
  const bool held = pending_known && planned_pending->AsBool();
  const bool released = !create && on_hold && pending_known && !held && d.HasChange(kPendingAttr);
  if (!replaced && !create && d.HasChange(kPendingAttr) && held && !on_hold &&
      prior_state != static_cast<int64_t>(State::PENDING)) {
    RETURN_IF_ERROR(d.ForceNew(kPendingAttr));
    replaced = true;
  }
  const bool holds = !create && held && d.HasChange(kPendingAttr) && prior_state == static_cast<int64_t>(State::PENDING);
  if (!replaced && (released || holds)) {
    RETURN_IF_ERROR(d.SetNewComputed(kStateAttr));
    RETURN_IF_ERROR(d.SetNewComputed(kLCMStateAttr));
  }
  // A machine on hold has never run, and the cloud changes capacity,
  // configuration, context, disks and NICs only while a machine runs or is
  // powered off: such a change replaces it (on hold again, with the new values)
  // unless the same apply releases it (then it changes once it runs).
  if (!replaced && !create && on_hold && !released) {
    const bool inherits_graphics =
        !d.GetRawConfig(kTemplateIDAttr).IsNull() && Elements(d.GetRawConfig(vm_attr::kGraphics)).empty();
    for (const std::string key : {vm_attr::kCPU, vm_attr::kVCPU, vm_attr::kMemory, vm_attr::kOS, vm_attr::kGraphics,
                                  vm_attr::kContext, kContextWOVersionAttr, vm_attr::kDisk, vm_attr::kNIC}) {
      if (!d.HasChange(key) || (key == vm_attr::kGraphics && inherits_graphics)) continue;
      RETURN_IF_ERROR(d.ForceNew(key));
      replaced = true;
    }
  }
  if (replaced) return CheckSizesDeclared(d);
  // Changed in place: which stored NIC or disk each configured block continues.
  RETURN_IF_ERROR(PlanMachineBlocks(d, vm_attr::kDisk));
  RETURN_IF_ERROR(PlanMachineBlocks(d, vm_attr::kNIC));
  // The whole sets (and the first NIC's address) follow from the cloud's
  // answers; a machine from a template whose configuration declares no NIC or
  // disk keeps every one it has.
  for (const auto& [attr, whole] :
       {std::pair{vm_attr::kDisk, vm_attr::kAllDisks}, std::pair{vm_attr::kNIC, vm_attr::kAllNICs}}) {
    if (!d.HasChange(attr)) continue;
    const Value config = d.GetRawConfig(attr);
    if (!d.GetRawConfig(kTemplateIDAttr).IsNull() && config.IsKnown() && Elements(config).empty()) {
      const Value kept = d.GetPrior(whole);
      RETURN_IF_ERROR(d.SetNew(whole, Elements(kept).empty() ? d.GetPrior(attr) : kept));
      continue;
    }
    RETURN_IF_ERROR(d.SetNewComputed(whole));
    if (std::string(attr) == vm_attr::kNIC) RETURN_IF_ERROR(d.SetNewComputed(vm_attr::kIP));
  }
  return {};
}

std::string generateVm(const plugin::ResourceAccessor& d, const std::optional<crvapi::dynamic::Vector>& context_vector) {
  crvapi::schemas::vm::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString(kNameAttr));

  const Value& context = d.Get(vm_attr::kContext);
  plugin::Logf("Number of CONTEXT vars: %d", static_cast<int>(context.size()));
  plugin::Logf("CONTEXT Map: %s", contextForLog(context).c_str());
  if (context_vector) {
    crvapi::dynamic::Vector& merged = tpl.AddVector("CONTEXT");
    merged = *context_vector;
    merged.SetKey("CONTEXT");
    for (const auto& [key, value] : context.entries()) {
      const std::string upper = crvapi::dynamic::ToUpper(key);
      merged.Del(upper);
      (void)merged.AddPair(upper, value.AsString());
    }
    for (const auto& [key, value] : contextWriteOnlyPairs(d)) {
      merged.Del(key);
      (void)merged.AddPair(key, value);
    }
  } else {
    for (const auto& [key, value] : context.entries()) {
      (void)tpl.AddPairToVec("CONTEXT", crvapi::dynamic::ToUpper(key), value.AsString());
    }
    for (const auto& [key, value] : contextWriteOnlyPairs(d)) (void)tpl.AddPairToVec("CONTEXT", key, value);
  }

  generateVMTemplate(d, tpl);
  plugin::Logf("[INFO] VM definition: %s", templateForLog(tpl).c_str());
  return tpl.String();
}

VmWaitResult waitForVmState(const plugin::ResourceAccessor& d, const crvapi::Controller& c, const std::string& target) {
  auto first = getVirtualMachineController(d, c);
  if (!first.ok()) return {std::nullopt, toPluginError(first.error())};
  const std::string id = d.Id();
  const int64_t minutes = TimeoutMinutes(d);
  plugin::Logf("[INFO] Waiting for virtual machine %s to be in state %s (timeout %lld minutes)", id.c_str(),
               target.c_str(), static_cast<long long>(minutes));

  // The refresh runs on the waiter's own task: it works on copies and on the
  // last record it read, and touches neither the accessor nor the caller.
  struct Polling {
    crvapi::VMController vmc;
    std::optional<crvapi::schemas::vm::VM> last;
  };
  auto polling = std::make_shared<Polling>(Polling{*first, std::nullopt});
  auto previous = [polling]() -> std::any {
    if (polling->last) return *polling->last;
    return std::any(true);  // found (a state to compare), but no record yet
  };

  plugin::StateChangeConf conf;
  conf.Pending = {"anythingelse"};
  // A machine may still be running right after a poweroff (and a guest may
  // refuse it), and still off right after a resume.
  if (target == "poweroff") conf.Pending.push_back("running");
  if (target == "running") conf.Pending.push_back("poweroff");
  conf.Target = {target};
  conf.Timeout = std::chrono::minutes(minutes);
  conf.Refresh = [polling, previous, id, c]() -> plugin::RefreshResult {
    plugin::Logf("Refreshing VM state...");
    if (!id.empty()) {
      auto n = ParseUint64(id);
      if (!n.ok() || n.value() > static_cast<uint64_t>(INT64_MAX)) {
        return {previous(), "", plugin::Error{fmt::format("Could not find VM by ID {}", id)}};
      }
      polling->vmc = c.VM(static_cast<int64_t>(n.value()));
    }
    auto vm = polling->vmc.Info(false);
    if (!vm.ok()) {
      if (isGone(vm.error())) return {previous(), "notfound", {}};
      return {previous(), "", toPluginError(vm.error())};
    }
    polling->last = vm.value();
    crvapi::schemas::vm::StateResult st = vm->State();
    if (!st.status.ok()) {
      return {previous(), "", toPluginError(st.status.error())};
    }
    plugin::Logf("VM %lld is currently in state %s and in LCM state %s", static_cast<long long>(vm->ID),
                 std::string(crvapi::schemas::vm::String(st.state)).c_str(),
                 std::string(crvapi::schemas::vm::String(st.lcm_state)).c_str());
    auto failed = [&](const char* state) -> plugin::RefreshResult {
      std::string why;
      if (auto e = vm->UserTemplate.Get("ERROR"); e.ok()) why = e.value();
      return {*vm, state, plugin::Error{fmt::format("VM ID {} entered fail state, error message: {}", id, why)}};
    };
    if (st.state == State::ACTIVE && st.lcm_state == LCMState::RUNNING) return {*vm, "running", {}};
    if (st.state == State::DONE) return {*vm, "done", {}};
    if (st.state == State::HOLD && st.lcm_state == LCMState::LCM_INIT) return {*vm, "hold", {}};
    if (st.state == State::POWEROFF) return {*vm, "poweroff", {}};
    if (st.state == State::ACTIVE && st.lcm_state == LCMState::BOOT_FAILURE) return failed("boot_failure");
    if (st.state == State::ACTIVE && st.lcm_state == LCMState::PROLOG_FAILURE) return failed("prolog_failure");
    if (st.state == State::ACTIVE && st.lcm_state == LCMState::EPILOG_FAILURE) return failed("epilog_failure");
    return {*vm, "anythingelse", {}};
  };

  plugin::WaitResult res = conf.WaitForState();
  VmWaitResult out;
  out.status = res.status;
  // "anythingelse" stands for every state the wait passes through; a timeout
  // names the one the machine was last seen in.
  if (!res.ok() && polling->last) {
    crvapi::schemas::vm::StateNames names = polling->last->StateString();
    out.status = plugin::Error{replaceLastState(res.status.error().message,
                                                fmt::format("{} (LCM state {})", names.state, names.lcm_state))};
  }
  if (res.ok()) {
    if (auto* vm = std::any_cast<crvapi::schemas::vm::VM>(&res.object)) out.vm = *vm;
  }
  return out;
}

namespace {

Schema Computed(ValueType type, std::string description) {
  Schema s;
  s.Type = type;
  s.Computed = true;
  s.Description = std::move(description);
  return s;
}

// The cloud refuses an empty name on a rename, and names a new machine itself
// when it is given none: an empty name could be created but never kept.
plugin::ValidateResult ValidateName(const Value& v, const std::string& key) {
  plugin::ValidateResult r = validateText(false)(v, key);
  if (v.IsKnown() && !v.IsNull() && v.type().kind() == plugin::Type::Kind::kString && v.AsString().empty()) {
    r.errors.push_back(fmt::format("{} must not be empty: leave {} out to let the cloud name the machine", key, key));
  }
  return r;
}

// Set in the configuration, to any value (a value out of range has its own
// message) or to one known only after apply.
bool Declared(const Value& config) { return !config.IsNull(); }

// A new machine without a template needs its sizes.
plugin::Status CheckSizesDeclared(plugin::DiffAccessor& d) {
  if (!d.GetRawConfig(kTemplateIDAttr).IsNull()) return {};
  for (const char* key : {vm_attr::kCPU, vm_attr::kMemory}) {
    if (!Declared(d.GetRawConfig(key))) {
      d.AddDiagnostic(plugin::ErrorDiagnostic(fmt::format("{} is mandatory as template_id is not used", key),
                                              "Declare it, or set template_id to instantiate a template.",
                                              {plugin::PathStep::Attr(key)}));
    }
  }
  return {};
}

// An imported machine reads its whole context, which holds what it inherited
// from its template as well as its own variables; the record does not tell
// them apart. A variable with the template's own value is taken for
// inherited and left out, so that a configuration that declares only the
// machine's own variables plans no change.
plugin::Status DropInheritedContext(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  if (d.IsNull(kTemplateIDAttr)) return {};
  auto source = c.Template(d.GetInt(kTemplateIDAttr)).Info(false, false);
  if (!source.ok()) return {};  // the template is gone: everything counts as the machine's own
  auto inherited = source->Template.GetVector("CONTEXT");
  if (!inherited.ok()) return {};
  std::map<std::string, Value> own;
  for (const auto& [key, value] : d.Get(vm_attr::kContext).entries()) {
    auto pairs = inherited.value()->GetPairs(key);
    if (!pairs.empty() && pairs.back()->Value == value.AsString()) continue;
    own.emplace(key, value);
  }
  return d.Set(vm_attr::kContext, Value::Map(plugin::Type::String(), std::move(own)));
}

// The ID member of a NIC or disk block, or -1 while it is not known.
int64_t BlockId(const Value& block, const char* member) {
  const Value* id = block.IsNull() || !block.IsKnown() ? nullptr : block.Attr(member);
  return id != nullptr && id->IsKnown() && id->IsNumber() ? id->AsInt() : -1;
}

const char* IdMember(const std::string& attr) { return attr == vm_attr::kNIC ? nic_attr::kNICID : disk_attr::kDiskID; }

// Whether a machine made from a template declares no block of `attr`
// (nic, disk, graphics): it then has what its template gives, which the
// configuration does not manage, and an update leaves it on the machine even
// where the state held it in the blocks (as a state written before the whole
// sets did).
bool Inherits(const plugin::ResourceAccessor& d, const std::string& attr) {
  return !d.IsNull(kTemplateIDAttr) && Elements(d.GetRawChange(attr).second).empty();
}

std::vector<Value> Elements(const Value& list) {
  if (list.IsNull() || !list.IsKnown()) return {};
  return list.elements();
}

MachineBlockClaims CreatedClaims(const plugin::ResourceAccessor& d, const crvapi::schemas::vm::VM& vm) {
  auto last = [&](const std::string& attr, const std::vector<int64_t>& ids) {
    std::vector<BlockClaim> out;
    const std::vector<Value> declared = Elements(d.GetRawChange(attr).second);
    const size_t n = std::min(declared.size(), ids.size());
    for (size_t i = 0; i < n; ++i) out.push_back({ids[ids.size() - n + i], declared[i]});
    return out;
  };
  std::vector<int64_t> nic_ids, disk_ids;
  for (const auto& nic : vm.Template.GetNICs()) nic_ids.push_back(nic.ID().ok() ? *nic.ID() : -1);
  for (const auto& disk : vm.Template.GetDisks()) disk_ids.push_back(disk.ID().ok() ? *disk.ID() : -1);
  MachineBlockClaims claims;
  claims.nic = last(vm_attr::kNIC, nic_ids);
  claims.disk = last(vm_attr::kDisk, disk_ids);
  return claims;
}

// Whether a configured block asks for what a stored one holds: every member
// the configuration sets means the same (a NIC's security groups: the stored
// ones include them). With `grow`, a disk of the same image whose configured
// size is larger matches too.
bool Continues(const plugin::SchemaMap& members, const Value& configured, const Value& stored, bool grow) {
  for (const auto& [name, ms] : members) {
    const Value* c = configured.Attr(name);
    if (c == nullptr || c->IsNull()) continue;
    if (!c->IsWhollyKnown()) return false;
    const Value* st = stored.Attr(name);
    const Value have = st != nullptr ? *st : Value();
    if (name == nic_attr::kSecurityGroups && !have.IsNull() && have.IsKnown()) {
      std::set<int64_t> held;
      for (const Value& g : have.elements()) held.insert(g.AsInt());
      bool all = true;
      for (const Value& g : c->elements()) all = all && held.count(g.AsInt()) != 0;
      if (all) continue;
      return false;
    }
    if (grow && name == disk_attr::kSize && have.IsKnown() && have.IsNumber() && c->AsInt() > have.AsInt()) continue;
    if (!plugin::detail::SdkEquivalent(ms, *c, have)) return false;
  }
  return true;
}

plugin::Status PlanMachineBlocks(plugin::DiffAccessor& d, const std::string& attr) {
  const Value config = d.GetRawConfig(attr);
  const Value prior = d.GetPrior(attr);
  const Value* planned = d.planned().Attr(attr);
  if (planned == nullptr || !planned->IsKnown() || planned->IsNull() || !config.IsKnown() || config.IsNull()) return {};
  const std::vector<Value> configured = config.elements(), stored = Elements(prior);
  std::vector<Value> out = planned->elements();
  if (out.size() != configured.size()) return {};
  static const plugin::Schema kNicBlocks = nicSchema(), kDiskBlocks = diskSchema();
  const plugin::SchemaMap& members = (attr == vm_attr::kNIC ? kNicBlocks : kDiskBlocks).ElemResource->Schema;
  // A block asking for what a stored one holds continues it (a disk asking
  // for more size, less closely), in the configuration's order: a block taken
  // out is the one that leaves, also where another declares the same members.
  const bool disks = attr == vm_attr::kDisk;
  const std::vector<int> source = alignBlocks(configured.size(), stored.size(), [&](size_t i, size_t j) {
    if (Continues(members, configured[i], stored[j], false)) return 2;
    return disks && Continues(members, configured[i], stored[j], true) ? 1 : 0;
  });
  std::vector<std::optional<size_t>> match(configured.size());
  for (size_t i = 0; i < configured.size(); ++i) {
    if (source[i] >= 0) match[i] = static_cast<size_t>(source[i]);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    std::map<std::string, Value> m = out[i].entries();
    for (const auto& [name, ms] : members) {
      if (!plugin::IsComputedForHost(ms)) continue;
      const Value* c = configured[i].Attr(name);
      if (c != nullptr && !c->IsNull()) continue;  // the configured value, as planned
      const Value* st = match[i] ? stored[*match[i]].Attr(name) : nullptr;
      m[name] = st != nullptr ? *st : Value::Unknown(plugin::AttributeType(ms));
    }
    out[i] = Value::Object(std::move(m), out[i].type());
  }
  return d.SetNewComputedMembers(attr, Value::List(planned->type().element(), std::move(out)));
}

// The NICs or disks an update works on: the stored blocks, the planned ones
// (a planned block with a known ID continues the stored block with that ID,
// one without is attached), and the claims of what the machine holds of them
// as the calls go, for the read that ends the update.
struct BlockWork {
  std::string attr;
  std::vector<Value> stored, planned;
  std::vector<BlockClaim> claims;
  std::vector<int64_t> ids;  // per planned block: its ID once known

  bool inherits = false;  // the machine keeps what its template gives (Inherits)

  BlockWork(const plugin::ResourceAccessor& d, std::string a) : attr(std::move(a)), inherits(Inherits(d, attr)) {
    auto [old_blocks, new_blocks] = d.GetRawChange(attr);
    stored = Elements(old_blocks);
    planned = Elements(new_blocks);
    for (const Value& b : stored) claims.push_back({BlockId(b, IdMember(attr)), b});
    for (const Value& b : planned) {
      // A block known to continue a stored one whose ID the state lacks (a
      // state written before the IDs were kept, planned without a refresh) is
      // left as it is: attaching it again would double it.
      const Value* id = b.IsNull() || !b.IsKnown() ? nullptr : b.Attr(IdMember(attr));
      ids.push_back(id != nullptr && id->IsKnown() && id->IsNull() ? kUnknownId : BlockId(b, IdMember(attr)));
    }
  }
  static constexpr int64_t kUnknownId = -2;
  std::vector<int64_t> Detached() const {
    std::vector<int64_t> out;
    if (inherits) return out;
    for (const Value& b : stored) {
      const int64_t id = BlockId(b, IdMember(attr));
      if (id >= 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) out.push_back(id);
    }
    return out;
  }
  // A disk that grows: the planned size where it is larger than the stored one, else 0.
  int64_t Grown(size_t i) const {
    if (attr != vm_attr::kDisk || ids[i] < 0) return 0;
    const Value* want = planned[i].Attr(disk_attr::kSize);
    if (want == nullptr || !want->IsKnown() || !want->IsNumber()) return 0;
    for (const Value& b : stored) {
      const Value* have = b.Attr(disk_attr::kSize);
      if (BlockId(b, disk_attr::kDiskID) == ids[i] && have != nullptr && have->IsNumber() &&
          want->AsInt() > have->AsInt()) {
        return want->AsInt();
      }
    }
    return 0;
  }
  bool Changes() const {
    if (!Detached().empty()) return true;
    for (size_t i = 0; i < planned.size(); ++i) {
      if (ids[i] == -1 || Grown(i) > 0) return true;
    }
    return false;
  }
  // The claims in the planned order, once every call went through.
  std::vector<BlockClaim> Final() const {
    std::vector<BlockClaim> out;
    for (size_t i = 0; i < planned.size(); ++i) out.push_back({std::max<int64_t>(ids[i], -1), planned[i]});
    return out;
  }
};

std::set<int64_t> IdsOf(const crvapi::schemas::vm::VM& vm, const std::string& attr) {
  std::set<int64_t> out;
  if (attr == vm_attr::kNIC) {
    for (const auto& v : vm.Template.GetNICs()) out.insert(v.ID().ok() ? *v.ID() : -1);
  } else {
    for (const auto& v : vm.Template.GetDisks()) out.insert(v.ID().ok() ? *v.ID() : -1);
  }
  return out;
}

// The CONTEXT an update writes: the machine's own (what its template and the
// cloud put there stays), without the keys taken out of `context` and, with
// a new context_wo_version, the write-only keys written before; then the
// declared variables and the write-only pairs. A key taken out of `context`
// that the machine's template gives goes back to the template's value, as a
// machine made now from that template has it.
plugin::Status WriteContext(const plugin::ResourceAccessor& d, const crvapi::Controller& c,
                            const crvapi::schemas::vm::VM& vm, crvapi::schemas::vm::Template& t) {
  crvapi::dynamic::Vector& ctx = t.AddVector("CONTEXT");
  if (auto have = vm.Template.GetVector("CONTEXT"); have.ok()) {
    ctx = *have.value();
    ctx.SetKey("CONTEXT");
  }
  auto [old_ctx, new_ctx] = d.GetChange(vm_attr::kContext);
  std::optional<crvapi::dynamic::Vector> inherited;
  bool removed = false;
  for (const auto& [key, value] : old_ctx.entries()) removed = removed || !new_ctx.entries().count(key);
  if (removed && !d.IsNull(kTemplateIDAttr)) {
    auto source = c.Template(d.GetInt(kTemplateIDAttr)).Info(true, false);
    if (!source.ok() && !isGone(source.error())) return toPluginError(source.error());
    if (source.ok()) {
      if (auto v = source->Template.GetVector("CONTEXT"); v.ok()) inherited = *v.value();
    }
  }
  for (const auto& [key, value] : old_ctx.entries()) {
    const std::string upper = crvapi::dynamic::ToUpper(key);
    ctx.Del(upper);
    if (!inherited || new_ctx.entries().count(key)) continue;
    if (auto pairs = inherited->GetPairs(upper); !pairs.empty()) (void)ctx.AddPair(upper, pairs.back()->Value);
  }
  if (d.HasChange(kContextWOVersionAttr)) {
    for (const std::string& key : contextWriteOnlyKeys(d)) ctx.Del(key);
  }
  for (const auto& [key, value] : new_ctx.entries()) {
    ctx.Del(crvapi::dynamic::ToUpper(key));
    (void)ctx.AddPair(crvapi::dynamic::ToUpper(key), value.AsString());
  }
  for (const auto& [key, value] : contextWriteOnlyPairsForUpdate(d, vm.Template)) {
    ctx.Del(key);
    (void)ctx.AddPair(key, value);
  }
  return {};
}

// A new `pending`: a machine on hold that is to run is released and runs
// before anything else changes; one waiting for a host that is to be held is
// put on hold. A machine already where `pending` says stays as it is. Whether
// a call was made; a failure reads the machine back into the state.
plugin::Result<bool> ChangeHold(plugin::ResourceAccessor& d, const plugin::Meta& meta, const crvapi::Controller& c,
                                const crvapi::VMController& vmc, const crvapi::schemas::vm::VM& vm) {
  const bool hold = d.GetBool(kPendingAttr);
  const bool release = !hold && vm.StateRaw == static_cast<int64_t>(State::HOLD);
  if (!release && !(hold && vm.StateRaw == static_cast<int64_t>(State::PENDING))) return false;
  const std::string id = d.Id();
  const char* target = hold ? "hold" : "running";
  auto failed = [&](plugin::Error e) -> plugin::Result<bool> {
    const MachineBlockClaims now{claimsFromState(d, vm_attr::kNIC), claimsFromState(d, vm_attr::kDisk)};
    (void)ReadMachine(d, meta, &now);
    return e;
  };
  plugin::Logf("[INFO] %s virtual machine %s", hold ? "Holding" : "Releasing", id.c_str());
  if (crvapi::Status st = hold ? vmc.Hold() : vmc.Release(); !st.ok()) {
    return failed(plugin::Error{
        fmt::format("{} of virtual machine {} failed: {}", hold ? "hold" : "release", id, st.error().message())});
  }
  VmWaitResult w = waitForVmState(d, c, target);
  if (!w.status.ok()) return failed(WaitFailed(id, target, w.status).error());
  return true;
}

bool IsTimeout(const plugin::Status& st) {
  return !st.ok() && st.error().message.find("timeout while waiting") != std::string::npos;
}

plugin::Status ChangeInPlace(plugin::ResourceAccessor& d, const plugin::Meta& meta, const crvapi::Controller& c,
                             const crvapi::VMController& vmc, const crvapi::schemas::vm::VM& vm) {
  const bool resize = d.HasChange(vm_attr::kCPU) || d.HasChange(vm_attr::kVCPU) || d.HasChange(vm_attr::kMemory);
  // (a machine from a template that declares no console keeps the template's)
  const bool graphics_dropped = Elements(d.GetRawChange(vm_attr::kGraphics).second).empty();
  const bool conf = d.HasChange(vm_attr::kOS) || (d.HasChange(vm_attr::kGraphics) && !Inherits(d, vm_attr::kGraphics));
  const bool context = d.HasChange(vm_attr::kContext) || d.HasChange(kContextWOVersionAttr);
  BlockWork disks(d, vm_attr::kDisk), nics(d, vm_attr::kNIC);
  auto claims = [&](bool done) {
    MachineBlockClaims out;
    out.disk = done ? disks.Final() : disks.claims;
    out.nic = done ? nics.Final() : nics.claims;
    return out;
  };
  if (!resize && !conf && !context && !disks.Changes() && !nics.Changes()) {
    const MachineBlockClaims now = claims(true);
    return ReadMachine(d, meta, &now);
  }

  const std::string id = d.Id();
  const bool running = vm.StateRaw == static_cast<int64_t>(State::ACTIVE) &&
                       vm.LCMStateRaw == static_cast<int64_t>(LCMState::RUNNING);
  const bool off = vm.StateRaw == static_cast<int64_t>(State::POWEROFF) ||
                   (vm.StateRaw == static_cast<int64_t>(State::UNDEPLOYED) && !conf && !context &&
                    !disks.Changes() && !nics.Changes());
  if (!running && !off) {
    crvapi::schemas::vm::StateNames names = vm.StateString();
    return plugin::Error{fmt::format(
        "virtual machine {} is {} (LCM state {}): it changes in place only while RUNNING or POWEROFF; nothing was "
        "changed",
        id, names.state, names.lcm_state)};
  }
  bool powered_off_here = false;
  // After a failure part-way the state takes what the cloud now holds, and a
  // machine this update powered off is started again.
  auto failed = [&](plugin::Status st) -> plugin::Status {
    if (powered_off_here) {
      crvapi::Status resumed = vmc.Resume();
      if (!resumed.ok()) plugin::Logf("[WARN] resuming virtual machine %s failed: %s", id.c_str(), resumed.error().message().c_str());
    }
    const MachineBlockClaims now = claims(false);
    (void)ReadMachine(d, meta, &now);
    return st;
  };
  auto call = [&](const crvapi::Status& st, const char* what) -> plugin::Status {
    if (st.ok()) return {};
    return plugin::Error{fmt::format("{} of virtual machine {} failed: {}", what, id, st.error().message())};
  };
  // Each change ends when the machine is back where it was (RUNNING, or POWEROFF).
  auto settle = [&](const char* what) -> plugin::Status {
    const char* target = running && !powered_off_here ? "running" : "poweroff";
    VmWaitResult w = waitForVmState(d, c, target);
    if (w.status.ok()) return {};
    return plugin::Error{fmt::format("{} of virtual machine {}: {}", what, id,
                                     WaitFailed(id, target, w.status).error().message)};
  };

  if (running && (resize || conf)) {
    plugin::Logf("[INFO] Powering virtual machine %s off for its new sizes or configuration", id.c_str());
    if (auto st = call(vmc.Poweroff(), "poweroff"); !st.ok()) return failed(st);
    powered_off_here = true;
    VmWaitResult w = waitForVmState(d, c, "poweroff");
    if (!w.status.ok() && IsTimeout(w.status)) {
      plugin::Logf("[INFO] virtual machine %s did not power off within %lld minutes: powering it off hard", id.c_str(),
                   static_cast<long long>(TimeoutMinutes(d)));
      if (auto st = call(vmc.PoweroffHard(), "hard poweroff"); !st.ok()) return failed(st);
      w = waitForVmState(d, c, "poweroff");
    }
    if (!w.status.ok()) return failed(WaitFailed(id, "poweroff", w.status));
  }
  if (resize) {
    crvapi::schemas::vm::Template t;
    for (const char* key : {vm_attr::kCPU, vm_attr::kVCPU, vm_attr::kMemory}) writeVMTemplateKeysOf(d, key, t);
    if (auto st = call(vmc.Resize(t.String(), true), "resize"); !st.ok()) return failed(st);
  }
  if (conf || context) {
    crvapi::schemas::vm::Template t;
    if (conf) {
      writeVMTemplateKeysOf(d, vm_attr::kOS, t);
      writeVMTemplateKeysOf(d, vm_attr::kGraphics, t);
      // A graphics block taken out of the configuration leaves the machine: an
      // empty section removes it.
      if (d.HasChange(vm_attr::kGraphics) && graphics_dropped) {
        t.AddVector("GRAPHICS");
      }
    }
    if (context) {
      if (auto st = WriteContext(d, c, vm, t); !st.ok()) return failed(st);
    }
    plugin::Logf("[INFO] Configuration update of virtual machine %s: %s", id.c_str(), templateForLog(t).c_str());
    if (auto st = call(vmc.UpdateConf(t.String(), crvapi::UpdateType::Replace), "configuration update"); !st.ok()) {
      return failed(st);
    }
    if (d.HasChange(kContextWOVersionAttr)) RETURN_IF_ERROR(setContextWriteOnlyKeys(d));
  }

  // Removed blocks first (a removed disk frees its target), then the new ones.
  for (BlockWork* w : {&disks, &nics}) {
    const bool is_nic = w->attr == vm_attr::kNIC;
    for (int64_t gone : w->Detached()) {
      if (auto st = call(is_nic ? vmc.NICDetach(gone) : vmc.DiskDetach(gone), is_nic ? "NIC detach" : "disk detach");
          !st.ok()) {
        return failed(st);
      }
      std::erase_if(w->claims, [&](const BlockClaim& cl) { return cl.id == gone; });
      if (auto st = settle(is_nic ? "NIC detach" : "disk detach"); !st.ok()) return failed(st);
    }
  }
  for (BlockWork* w : {&disks, &nics}) {
    const bool is_nic = w->attr == vm_attr::kNIC;
    for (size_t i = 0; i < w->planned.size(); ++i) {
      if (int64_t size = w->Grown(i); size > 0) {
        if (auto st = call(vmc.DiskResize(w->ids[i], size), "disk resize"); !st.ok()) return failed(st);
        if (auto st = settle("disk resize"); !st.ok()) return failed(st);
        continue;
      }
      if (w->ids[i] >= 0 || w->ids[i] == BlockWork::kUnknownId) continue;
      auto before = vmc.Info(false);
      if (!before.ok()) return failed(toPluginError(before.error()));
      const std::string text = blockTemplateText(w->attr, w->planned[i]);
      if (auto st = call(is_nic ? vmc.NICAttach(text) : vmc.DiskAttach(text), is_nic ? "NIC attach" : "disk attach");
          !st.ok()) {
        return failed(st);
      }
      auto after = vmc.Info(false);
      if (!after.ok()) return failed(toPluginError(after.error()));
      const std::set<int64_t> had = IdsOf(*before, w->attr);
      for (int64_t now : IdsOf(*after, w->attr)) {
        if (now >= 0 && had.count(now) == 0) w->ids[i] = now;
      }
      if (w->ids[i] >= 0) w->claims.push_back({w->ids[i], w->planned[i]});
      if (auto st = settle(is_nic ? "NIC attach" : "disk attach"); !st.ok()) return failed(st);
    }
  }

  if (powered_off_here) {
    if (auto st = call(vmc.Resume(), "resume"); !st.ok()) return failed(st);
    powered_off_here = false;
    VmWaitResult w = waitForVmState(d, c, "running");
    if (!w.status.ok()) return failed(WaitFailed(id, "running", w.status));
  }
  const MachineBlockClaims done = claims(true);
  return ReadMachine(d, meta, &done);
}

int64_t TimeoutMinutes(const plugin::ResourceAccessor& d) {
  const int64_t minutes = d.GetInt(kTimeoutAttr);
  return minutes > 0 ? minutes : kDefaultTimeoutMinutes;
}

plugin::Status WaitFailed(const std::string& id, const std::string& target, const plugin::Status& st) {
  return plugin::Error{
      fmt::format("Error waiting for virtual machine ({}) to be in state {}: {}", id, target, st.error().message)};
}

}  // namespace

const std::vector<TemplateKey>& machineTemplateKeys() { return kMachineKeys; }

}  // namespace corvane
