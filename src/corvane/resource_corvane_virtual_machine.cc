#include "corvane/resource_corvane_virtual_machine.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/context_write_only.h"
#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/template_keys.h"
#include "corvane/validators.h"
#include "corvane/permissions.h"
#include "corvane/shared_schemas.h"
#include "crvapi/template.h"
#include "crvapi/vm.h"
#include "plugin/log.h"
#include "plugin/waiter.h"

namespace corvane {

namespace {

using plugin::Schema;
using plugin::Value;
using plugin::ValueType;
using crvapi::schemas::vm::LCMState;
using crvapi::schemas::vm::State;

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
const char* const kFixedAttributes[] = {"cpu", "vcpu", "memory", "context", "disk", "nic", "graphics", "os"};

// The keys of a machine's TEMPLATE that attributes of its own are read from.
const std::vector<TemplateKey> kMachineKeys = {{"template_id", "TEMPLATE_ID", KeyConv::kInt, WhenAbsent::kRemove}};

Schema Computed(ValueType type, std::string description);
plugin::ValidateResult ValidateName(const Value& v, const std::string& key);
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
  r.Schema["name"] = name;
  Schema template_id{.Type = ValueType::TypeInt, .Optional = true, .ForceNew = true};
  template_id.Description = "Id of the VM template to use. Template 0 is a template like any other; without `template_id` the machine is made from its full description. A change replaces the machine.";
  template_id.ValidateFunc = validateIntAtLeast(0);
  template_id.ZeroIsAValue = true;  // template 0 is read back as 0, never as "no template"
  r.Schema["template_id"] = template_id;
  Schema pending{.Type = ValueType::TypeBool, .Optional = true};
  pending.Default = Value::Bool(false);
  pending.Description = "Pending state of the VM during its creation, by default it is set to false";
  r.Schema["pending"] = pending;
  Schema timeout{.Type = ValueType::TypeInt, .Optional = true};
  timeout.Default = Value::Int(kDefaultTimeoutMinutes);
  timeout.Description = "Timeout (in minutes) within resource should be available. Default: 3 minutes";
  timeout.ValidateFunc = validateIntAtLeast(1);
  r.Schema["timeout"] = timeout;
  Schema permissions{.Type = ValueType::TypeString, .Optional = true, .Computed = true};
  permissions.Description = "Permissions for the template (in Unix format, owner-group-other, use-manage-admin)";
  permissions.ValidateFunc = validatePermissions;
  r.Schema["permissions"] = permissions;
  Schema group{.Type = ValueType::TypeString, .Optional = true};
  group.Description = "Name of the group that owns the VM. If empty, it uses the caller's group";
  group.ValidateFunc = validateText(false);
  r.Schema["group"] = group;
  // cpu, vcpu, memory, context, disk, graphics, nic, os, vmgroup, tags
  addVMTemplateSchema(r.Schema);
  for (const char* key : kFixedAttributes) {
    r.Schema[key].ForceNew = true;
    std::string& text = r.Schema[key].Description;
    text += (text.empty() || text.back() == '.' ? " " : ". ") + std::string("Changing this forces a new machine.");
  }
  // A machine's tags live in its user template; the keys the cloud interprets
  // itself go to the machine's own template instead and would never read back.
  std::vector<std::string> not_tags = vmTemplateOwnKeys();
  not_tags.insert(not_tags.end(), std::begin(kCloudMachineKeys), std::end(kCloudMachineKeys));
  const std::string tags_description = r.Schema["tags"].Description;
  r.Schema["tags"] = tagsSchema(not_tags);
  r.Schema["tags"].Description = tags_description;
  // context_wo, context_wo_version (a new one replaces the machine), context_wo_keys
  addContextWriteOnlySchema(r.Schema, true);

  // Computed.
  Schema instance = Computed(ValueType::TypeString, "Final name of the VM instance; never filled");
  instance.Deprecated = "use 'name' instead";
  r.Schema["instance"] = instance;
  r.Schema["uid"] = Computed(ValueType::TypeInt, "ID of the user that will own the VM");
  r.Schema["gid"] = Computed(ValueType::TypeInt, "ID of the group that will own the VM");
  r.Schema["uname"] = Computed(ValueType::TypeString, "Name of the user that will own the VM");
  r.Schema["gname"] = Computed(ValueType::TypeString, "Name of the group that will own the VM");
  r.Schema["state"] = Computed(ValueType::TypeInt, "Current state of the VM (2 HOLD, 3 ACTIVE, 6 DONE, ...)");
  r.Schema["lcmstate"] = Computed(ValueType::TypeInt, "Current LCM state of the VM (3 RUNNING, 36 BOOT_FAILURE, ...)");
  r.Schema["ip"] = Computed(ValueType::TypeString, "Primary IP address assigned by Corvane (the address of the first network interface)");

  r.Create = resourceCorvaneVirtualMachineCreate;
  r.Read = resourceCorvaneVirtualMachineRead;
  r.Exists = resourceCorvaneVirtualMachineExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneVirtualMachineUpdate;
  r.Delete = resourceCorvaneVirtualMachineDelete;
  r.CustomizeDiff = resourceVMCustomizeDiff;
  r.ImportPassthrough = true;
  return r;
}

plugin::Status resourceCorvaneVirtualMachineCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  const bool pending = d.GetBool("pending");
  RETURN_IF_ERROR(setContextWriteOnlyKeys(d));
  plugin::Result<int64_t> id = plugin::Error{""};
  // Template 0 is a template like any other: only an absent template_id means
  // a machine from a full description.
  if (!d.IsNull("template_id")) {
    crvapi::TemplateController tc = c->Template(d.GetInt("template_id"));
    auto source = tc.Info(true, false);
    if (!source.ok()) return toPluginError(source.error());
    std::optional<crvapi::dynamic::Vector> context;
    if (auto v = source->Template.GetVector("CONTEXT"); v.ok()) context = *v.value();
    const std::string text = generateVm(d, context);
    id = createEntity(d, *c, textCreate(kVirtualMachineKind, d.GetString("name"), text, [&](const std::string& sent) {
                        return tc.Instantiate(d.GetString("name"), pending, sent, false);
                      }));
  } else {
    if (!d.GetOk("cpu").second) return plugin::Error{"cpu is mandatory as template_id is not used"};
    if (!d.GetOk("memory").second) return plugin::Error{"memory is mandatory as template_id is not used"};
    const std::string text = generateVm(d, std::nullopt);
    id = createEntity(d, *c, textCreate(kVirtualMachineKind, d.GetString("name"), text,
                                        [&](const std::string& sent) { return c->VMs().Create(sent, pending); }));
  }
  if (!id.ok()) return id.error();
  // From here on every failure keeps the ID, so that the host records the machine.
  const std::string created = std::to_string(id.value());

  const std::string target = pending ? "hold" : "running";
  VmWaitResult wait = waitForVmState(d, *c, target);
  if (!wait.status.ok()) return WaitFailed(created, target, wait.status);

  if (auto [perms, set] = d.GetOk("permissions"); set) {
    crvapi::Status st = c->VM(id.value()).Chmod(permissionUnix(perms.AsString()));
    if (!st.ok()) {
      plugin::Logf("[ERROR] template permissions change failed, error: %s", st.error().message().c_str());
      return toPluginError(st.error());
    }
  }
  if (!d.GetString("group").empty()) RETURN_IF_ERROR(changeVmGroup(d, *c));

  return readCreated(d, meta, resourceCorvaneVirtualMachineRead, kVirtualMachineKind);
}

plugin::Status resourceCorvaneVirtualMachineRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  // An import hands over nothing but the ID: the attributes with defaults are
  // still unset, and the context is read under the cloud's keys.
  const bool importing = d.GetInt("timeout") == 0;
  auto vmc = getVirtualMachineController(d, *c, ReadFilter());
  if (!vmc.ok()) return readLookupFailed(d, kVirtualMachineKind, vmc.error());
  auto vm = vmc->Info(false);
  if (!vm.ok()) return readInfoFailed(d, kVirtualMachineKind, vm.error());

  d.SetId(std::to_string(vm->ID));
  (void)d.Set("name", Value::String(vm->Name));
  (void)d.Set("uid", Value::Int(vm->UID));
  (void)d.Set("gid", Value::Int(vm->GID));
  (void)d.Set("uname", Value::String(vm->UName));
  (void)d.Set("gname", Value::String(vm->GName));
  (void)d.Set("state", Value::Int(vm->StateRaw));
  (void)d.Set("lcmstate", Value::Int(vm->LCMStateRaw));
  if (vm->Permissions) RETURN_IF_ERROR(d.Set("permissions", Value::String(permissionsUnixString(*vm->Permissions))));
  readGroup(d, vm->GName, importing);
  if (importing) {
    (void)d.Set("timeout", Value::Int(kDefaultTimeoutMinutes));
    (void)d.Set("pending", Value::Bool(false));
  }

  RETURN_IF_ERROR(readTemplateKeys(d, vm->Template, kMachineKeys));
  RETURN_IF_ERROR(flattenTemplate(d, vm->Template, false));
  RETURN_IF_ERROR(flattenVMSizes(d, vm->Template));
  RETURN_IF_ERROR(flattenContext(d, vm->Template, importing));
  if (importing) RETURN_IF_ERROR(DropInheritedContext(d, *c));
  if (!importing) return readTags(d, vm->UserTemplate);
  static const std::vector<std::string> kNotTags = {"ERROR"};
  return readTags(d, vm->UserTemplate, &kNotTags);
}

plugin::Result<bool> resourceCorvaneVirtualMachineExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  RETURN_IF_ERROR(resourceCorvaneVirtualMachineRead(d, meta));
  if (d.Id().empty()) return false;
  // A terminated machine stays in the cloud's records for a while; for the
  // host it is gone.
  if (d.GetInt("state") == static_cast<int64_t>(State::DONE)) return false;
  return true;
}

plugin::Status resourceCorvaneVirtualMachineUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto vmc = getVirtualMachineController(d, *c);
  if (!vmc.ok()) return toPluginError(vmc.error());
  auto vm = vmc->Info(false);
  if (!vm.ok()) return toPluginError(vm.error());

  d.Partial(true);
  if (d.HasChange("name")) {
    crvapi::Status st = vmc->Rename(d.GetString("name"));
    if (!st.ok()) return toPluginError(st.error());
    auto renamed = vmc->Info(false);
    if (!renamed.ok()) return toPluginError(renamed.error());
    d.SetPartial("name");
    plugin::Logf("[INFO] Successfully updated name (%s) for VM ID %llx\n", renamed->Name.c_str(),
                 static_cast<unsigned long long>(renamed->ID));
  }
  if (d.HasChange("permissions") && !d.GetString("permissions").empty()) {
    crvapi::Status st = vmc->Chmod(permissionUnix(d.GetString("permissions")));
    if (!st.ok()) return toPluginError(st.error());
    d.SetPartial("permissions");
    plugin::Logf("[INFO] Successfully updated Permissions VM %s\n", vm->Name.c_str());
  }
  if (d.HasChange("group")) {
    RETURN_IF_ERROR(changeVmGroup(d, *c));
    d.SetPartial("group");
    plugin::Logf("[INFO] Successfully updated group for VM %s\n", vm->Name.c_str());
  }
  if (d.HasChange("tags")) {
    auto [old_tags, new_tags] = d.GetChange("tags");
    crvapi::dynamic::Template& user = vm->UserTemplate;
    // A tag taken out of the configuration leaves the machine too: the user
    // template is then sent whole without it (a merge keeps every key).
    std::set<std::string> kept;
    for (const auto& [key, value] : new_tags.entries()) kept.insert(crvapi::dynamic::ToUpper(key));
    bool removed = false;
    for (const auto& [key, value] : old_tags.entries()) {
      const std::string upper = crvapi::dynamic::ToUpper(key);
      if (kept.count(upper) == 0 && !user.GetPairs(upper).empty()) {
        user.Del(upper);
        removed = true;
      }
    }
    RETURN_IF_ERROR(updateTags(user, new_tags));
    crvapi::Status st = vmc->Update(user.String(), removed ? crvapi::UpdateType::Replace : crvapi::UpdateType::Merge);
    if (!st.ok()) return toPluginError(st.error());
    d.SetPartial("tags");
  }
  d.Partial(false);
  // The state takes what the cloud now holds (the new group's ID and name).
  return resourceCorvaneVirtualMachineRead(d, meta);
}

plugin::Status resourceCorvaneVirtualMachineDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  RETURN_IF_ERROR(resourceCorvaneVirtualMachineRead(d, meta));
  if (d.Id().empty()) return {};  // gone already
  if (d.GetInt("state") == static_cast<int64_t>(State::DONE)) return {};  // terminated already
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
  bool replaced = create || d.HasChange("template_id") || d.HasChange("vmgroup") || d.HasChange("context_wo_version");
  for (const char* key : kFixedAttributes) replaced = replaced || d.HasChange(key);
  if (d.Get("lcmstate").first.AsInt() == static_cast<int64_t>(LCMState::BOOT_FAILURE)) {
    plugin::Logf("[INFO] VM is in error state, forcing recreate.");
    RETURN_IF_ERROR(d.SetNew("lcmstate", Value::Int(static_cast<int64_t>(LCMState::RUNNING))));
    RETURN_IF_ERROR(d.ForceNew("lcmstate"));
    replaced = true;
  }
  if (replaced) return CheckSizesDeclared(d);
  return {};
}

std::string generateVm(const plugin::ResourceAccessor& d, const std::optional<crvapi::dynamic::Vector>& context_vector) {
  crvapi::schemas::vm::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString("name"));

  const Value& context = d.Get("context");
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
  if (!d.GetRawConfig("template_id").IsNull()) return {};
  for (const char* key : {"cpu", "memory"}) {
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
  if (d.IsNull("template_id")) return {};
  auto source = c.Template(d.GetInt("template_id")).Info(false, false);
  if (!source.ok()) return {};  // the template is gone: everything counts as the machine's own
  auto inherited = source->Template.GetVector("CONTEXT");
  if (!inherited.ok()) return {};
  std::map<std::string, Value> own;
  for (const auto& [key, value] : d.Get("context").entries()) {
    auto pairs = inherited.value()->GetPairs(key);
    if (!pairs.empty() && pairs.back()->Value == value.AsString()) continue;
    own.emplace(key, value);
  }
  return d.Set("context", Value::Map(plugin::Type::String(), std::move(own)));
}

int64_t TimeoutMinutes(const plugin::ResourceAccessor& d) {
  const int64_t minutes = d.GetInt("timeout");
  return minutes > 0 ? minutes : kDefaultTimeoutMinutes;
}

plugin::Status WaitFailed(const std::string& id, const std::string& target, const plugin::Status& st) {
  return plugin::Error{
      fmt::format("Error waiting for virtual machine ({}) to be in state {}: {}", id, target, st.error().message)};
}

}  // namespace

}  // namespace corvane
