// Virtual machine templates, virtual machines (allocation, the PENDING ->
// PROLOG -> BOOT -> RUNNING life cycle, actions) and VM groups.
#include <algorithm>
#include <set>

#include "sim/cloud.h"

namespace sim {

// Network and image side of a machine's allocation (network.cc, storage.cc
// keep their records; these helpers reach into them).
std::optional<Reply> AttachNics(Ctx& ctx, Vm& vm, size_t first = 0, int64_t code = kAllocate);
void ReleaseNicLease(Cloud& c, const Vm& vm, const TplElem& nic);

namespace {

// The three accessors below are plain functions because KindOps holds a function pointer to the
// map. Find, CheckUniqueName and the shared operations reach the right table of Db through it.
std::map<int64_t, VmTemplate>& Templates(Db& db) { return db.vmtemplates; }
std::map<int64_t, Vm>& Vms(Db& db) { return db.vms; }
std::map<int64_t, VmGroup>& VmGroups(Db& db) { return db.vmgroups; }
// These three constants leave `busy` at its null default, so CheckBusy lets every operation on
// these kinds through and only CheckLock can hold a change back.
const KindOps<VmTemplate> kTemplate{Templates, "VM template", "VM template", "TEMPLATE", true};
// Machines may share a name: with the last flag false, CheckUniqueName returns at once and
// OpRename or OpChown do not compare names.
const KindOps<Vm> kVm{Vms, "virtual machine", "Virtual machine", "VM", false};
const KindOps<VmGroup> kVmGroup{VmGroups, "VM group", "VM group", "VM_GROUP", true};

// Attributes that the cloud interprets; the rest of an allocation template is
// the user's and goes to USER_TEMPLATE.
const std::set<std::string> kSystemKeys = {
    "CPU",      "VCPU",       "MEMORY",      "DISK",         "NIC",           "NIC_ALIAS", "NIC_DEFAULT",
    "GRAPHICS", "OS",         "CONTEXT",     "VMGROUP",      "FEATURES",      "CPU_MODEL", "INPUT",
    "RAW",      "PCI",        "SCHED_ACTION", "TOPOLOGY",    "NUMA_NODE",     "MEMORY_SLOTS", "VIDEO",
    "SPICE_OPTIONS", "HYPERV_OPTIONS", "DISK_COST", "CPU_COST", "MEMORY_COST", "TEMPLATE_ID", "VMID"};

// Indexed directly by a machine's numeric state, for example 8 gives POWEROFF, so the order is
// fixed. Slot 7 stays as an empty string to keep the later names in place. The refusal messages
// index without a range check, so a new state number needs its entry here first.
constexpr const char* kStateNames[] = {"INIT", "PENDING", "HOLD", "ACTIVE", "STOPPED", "SUSPENDED",
                                       "DONE", "",        "POWEROFF", "UNDEPLOYED", "CLONING", "CLONINGFAILURE"};

// Writes the head fields one by one instead of calling AppendHead because the order differs: here
// the lock precedes the permissions and REGTIME follows them. NAME comes from the entity's field,
// since allocation erases it from the template.
std::string RenderTemplate(const Cloud& c, const VmTemplate& t) {
  std::string out = "<VMTEMPLATE>";
  El(out, "ID", t.id);
  AppendOwner(out, c, t);
  ElText(out, "NAME", t.name);
  AppendLock(out, t);
  AppendPerms(out, t.perms);
  El(out, "REGTIME", t.regtime);
  AppendTemplateXml(out, t.tmpl, "TEMPLATE");
  out += "</VMTEMPLATE>";
  return out;
}

// Builds the record from the stored state only and does not advance the machine. The lock goes at
// the very end, after the history, so AppendHead does not fit here either.
std::string RenderVm(const Cloud& c, const Vm& vm) {
  std::string out = "<VM>";
  El(out, "ID", vm.id);
  AppendOwner(out, c, vm);
  ElText(out, "NAME", vm.name);
  AppendPerms(out, vm.perms);
  // An ACTIVE machine (state 3) always looks freshly polled, as the value is the current time of
  // the simulator's clock. In other states it is 0.
  El(out, "LAST_POLL", vm.state == 3 ? c.NowSec() : 0);
  El(out, "STATE", vm.state);
  El(out, "LCM_STATE", vm.lcm);
  El(out, "PREV_STATE", vm.prev_state);
  El(out, "PREV_LCM_STATE", vm.prev_lcm);
  El(out, "RESCHED", 0);
  El(out, "STIME", vm.stime);
  El(out, "ETIME", vm.etime);
  // The deploy ID is derived from the machine's ID, for example "crv-12", and stays empty while no
  // host is assigned (host_id below 0).
  ElText(out, "DEPLOY_ID", vm.host_id >= 0 ? fmt::format("crv-{}", vm.id) : "");
  out += "<MONITORING>";
  // Readings appear only in state 3 with life cycle state 3, which is RUNNING. In other phases the
  // MONITORING element is written but empty.
  if (vm.state == 3 && vm.lcm == 3) {
    ElText(out, "CPU", "1.0");
    // MEMORY in the template is in megabytes and the reading is 1024 times that: 512 gives 524288.
    // A value that does not parse counts as 0.
    ElText(out, "MEMORY", std::to_string(ParseInt(vm.tmpl.GetOr("MEMORY", "0")).value_or(0) * 1024));
    ElText(out, "STATE", "a");
  }
  out += "</MONITORING>";
  AppendTemplateXml(out, vm.tmpl, "TEMPLATE");
  AppendTemplateXml(out, vm.user_tmpl, "USER_TEMPLATE");
  out += "<HISTORY_RECORDS>";
  // At most one history record is written, with sequence number 0, and its times are copies of the
  // machine's own start and end times.
  if (vm.host_id >= 0) {
    // The host may no longer be in the table. The record then keeps the host ID but has an empty
    // HOSTNAME and cluster 0, so every later use of `h` has to test for end().
    auto h = c.db.hosts.find(vm.host_id);
    out += "<HISTORY>";
    El(out, "OID", vm.id);
    El(out, "SEQ", 0);
    ElText(out, "HOSTNAME", h == c.db.hosts.end() ? "" : h->second.name);
    El(out, "HID", vm.host_id);
    El(out, "CID", h == c.db.hosts.end() ? 0 : h->second.cluster_id);
    El(out, "STIME", vm.stime);
    El(out, "ETIME", vm.etime);
    ElText(out, "VM_MAD", "kvm");
    ElText(out, "TM_MAD", "shared");
    El(out, "DS_ID", 0);
    El(out, "PSTIME", vm.stime);
    El(out, "PETIME", vm.stime);
    El(out, "RSTIME", vm.stime);
    El(out, "RETIME", vm.etime);
    El(out, "ESTIME", 0);
    El(out, "EETIME", 0);
    El(out, "ACTION", 0);
    El(out, "UID", vm.uid);
    El(out, "GID", vm.gid);
    ElText(out, "REQUEST_ID", "-1");
    out += "</HISTORY>";
  }
  out += "</HISTORY_RECORDS>";
  AppendLock(out, vm);
  out += "</VM>";
  return out;
}

std::string RenderVmGroup(const Cloud& c, const VmGroup& g) {
  std::string out = "<VM_GROUP>";
  AppendHead(out, c, g);
  out += "<ROLES>";
  for (const Role& r : g.roles) {
    out += "<ROLE>";
    El(out, "ID", r.id);
    ElText(out, "NAME", r.name);
    ElText(out, "HOST_AFFINED", r.host_affined);
    ElText(out, "HOST_ANTI_AFFINED", r.host_anti_affined);
    ElText(out, "POLICY", r.policy);
    // The members of a role are not stored in the group. They are looked up for each rendering by
    // group ID and role name, so the list follows the machines without any bookkeeping here.
    ElText(out, "VMS", JoinIds(c.VmsUsingRole(g.id, r.name)));
    out += "</ROLE>";
  }
  out += "</ROLES>";
  AppendTemplateXml(out, g.tmpl, "TEMPLATE");
  out += "</VM_GROUP>";
  return out;
}

// --- machine allocation ------------------------------------------------------------

// Fills in the disks of a machine from the `first` on (all of them for a new
// machine, the one attached later): each gets the next free DISK_ID and, when
// it names none, the next free TARGET. `code` is the failure's error code.
std::optional<Reply> AttachDisks(Ctx& ctx, Vm& vm, size_t first = 0, int64_t code = kAllocate) {
  // These pointers lead into the machine's template. The loop may set attributes within a disk,
  // but adding or removing elements of the template here would leave the pointers dangling.
  std::vector<TplElem*> disks = vm.tmpl.Vectors("DISK");
  int64_t next_id = 0;
  std::set<std::string> targets;
  // Disks before `first` are already set up and only contribute their IDs and targets. The next ID
  // is one above the highest: with disks 0 and 3 present the new one becomes 4, and the gap is not
  // filled.
  for (size_t i = 0; i < first && i < disks.size(); ++i) {
    if (const std::string* id = disks[i]->Get("DISK_ID")) next_id = std::max(next_id, ParseInt(*id).value_or(0) + 1);
    if (const std::string* t = disks[i]->Get("TARGET")) targets.insert(*t);
  }
  // Persistent images claimed during this call. A new machine is not in the table yet, so
  // VmsUsingImage cannot see it, and this set is what stops two of its disks from naming the same
  // persistent image.
  std::set<int64_t> persistent_here;
  for (size_t pos = first; pos < disks.size(); ++pos) {
    TplElem* d = disks[pos];
    const int64_t index = next_id++;
    d->Set("DISK_ID", std::to_string(index));
    const std::string* image_id = d->Get("IMAGE_ID");
    const std::string* image_name = d->Get("IMAGE");
    const Image* img = nullptr;
    // IMAGE_ID wins when both attributes are given. A name is looked up only among the images of
    // the machine's owner, and a disk with neither is a volatile one.
    if (image_id) {
      auto id = ParseInt(*image_id);
      if (!id) return ctx.Fail(code, fmt::format("DISK {}: IMAGE_ID \"{}\" is not an ID.", index, *image_id));
      auto it = ctx.c.db.images.find(*id);
      if (it == ctx.c.db.images.end()) return ctx.Fail(code, fmt::format("DISK {}: Error getting image [{}].", index, *id));
      img = &it->second;
    } else if (image_name) {
      for (const auto& [iid, im] : ctx.c.db.images) {
        if (im.name == *image_name && im.uid == vm.uid) img = &im;
      }
      if (!img) return ctx.Fail(code, fmt::format("DISK {}: image \"{}\" does not exist.", index, *image_name));
    }
    if (img) {
      // The image's lock is tested before its state and its users, so a locked image gives the
      // LOCKED failure whatever else is wrong with it.
      if (auto r = CheckLock(ctx, "Image", *img, kOpUse)) return r;
      if (img->state == 3 || img->state == 5 || img->state == 7) {
        return ctx.Fail(code, fmt::format("DISK {}: image [{}] cannot be used in its current state.", index, img->id));
      }
      if (img->persistent) {
        if (!ctx.c.VmsUsingImage(img->id).empty() || !persistent_here.insert(img->id).second) {
          return ctx.Fail(code, fmt::format("DISK {}: Cannot acquire image [{}], it is persistent and already in use.", index, img->id));
        }
      }
      // From here the disk records what the image is, overwriting what the caller wrote for the
      // same attributes. A disk found by name gets its IMAGE_ID at this point. SIZE and DRIVER are
      // the exceptions: a value given by the caller stays.
      d->Set("IMAGE_ID", std::to_string(img->id));
      d->Set("IMAGE", img->name);
      d->Set("IMAGE_UNAME", ctx.c.UserName(img->uid));
      d->Set("DATASTORE_ID", std::to_string(img->ds_id));
      auto ds = ctx.c.db.datastores.find(img->ds_id);
      d->Set("DATASTORE", ds == ctx.c.db.datastores.end() ? "" : ds->second.name);
      // A persistent image is used directly, so CLONE is NO; other images are cloned for the
      // machine. The two attributes are always opposites.
      d->Set("CLONE", img->persistent ? "NO" : "YES");
      d->Set("PERSISTENT", img->persistent ? "YES" : "NO");
      if (!d->Get("SIZE")) d->Set("SIZE", std::to_string(img->size));
      if (!d->Get("DRIVER")) {
        if (const std::string* drv = img->tmpl.Get("DRIVER")) d->Set("DRIVER", *drv);
      }
      d->Set("TYPE", img->type == 1 ? "CDROM" : "FILE");
    } else {
      const std::string* size = d->Get("SIZE");
      // A volatile disk has no image to take a size from, so the caller must give one. A missing,
      // unreadable, zero or negative SIZE fails the whole call.
      if (!size || !ParseInt(*size) || *ParseInt(*size) <= 0) {
        return ctx.Fail(code, fmt::format("DISK {}: a volatile disk needs a positive SIZE.", index));
      }
      if (!d->Get("TYPE")) d->Set("TYPE", "fs");
    }
    if (!d->Get("TARGET")) {
      // Without an image, or when the image names no DEV_PREFIX, the prefix is "vd". With vda and
      // vdb already in `targets`, the loop stops at vdc.
      std::string prefix = "vd";
      if (img) {
        if (const std::string* p = img->tmpl.Get("DEV_PREFIX")) prefix = *p;
      }
      std::string target;
      for (int letter = 0; letter < 26; ++letter) {
        target = prefix + static_cast<char>('a' + letter);
        if (!targets.count(target)) break;
      }
      d->Set("TARGET", target);
    }
    // Recorded for explicit targets as well as chosen ones, so that the disks after this one skip
    // the letter.
    targets.insert(*d->Get("TARGET"));
  }
  return std::nullopt;
}

// MEMORY and CPU are required and VCPU is checked only when present. CPU goes through ParseFloat,
// so a fraction of a processor is accepted. Failures carry kAllocate; VmResize replaces that code
// with its own.
std::optional<Reply> CheckCapacity(const Ctx& ctx, const Tpl& t) {
  const std::string* mem = t.Get("MEMORY");
  if (!mem) return ctx.Fail(kAllocate, "No MEMORY in the template: it must be a positive integer (megabytes).");
  auto m = ParseInt(*mem);
  if (!m || *m <= 0) return ctx.Fail(kAllocate, fmt::format("MEMORY must be a positive integer, got \"{}\".", *mem));
  const std::string* cpu = t.Get("CPU");
  if (!cpu) return ctx.Fail(kAllocate, "No CPU in the template: it must be a positive number.");
  auto c = ParseFloat(*cpu);
  if (!c || *c <= 0) return ctx.Fail(kAllocate, fmt::format("CPU must be a positive number, got \"{}\".", *cpu));
  if (const std::string* vcpu = t.Get("VCPU")) {
    auto v = ParseInt(*vcpu);
    if (!v || *v <= 0) return ctx.Fail(kAllocate, fmt::format("VCPU must be a positive integer, got \"{}\".", *vcpu));
  }
  return std::nullopt;
}

// Takes the template by non-const reference because it may complete the VMGROUP vector. A machine
// without one passes, and more than one is refused before anything is looked up.
std::optional<Reply> CheckVmGroup(const Ctx& ctx, Tpl& t) {
  auto groups = t.Vectors("VMGROUP");
  if (groups.size() > 1) return ctx.Fail(kAllocate, "A virtual machine can be in one VM group only.");
  if (groups.empty()) return std::nullopt;
  TplElem* g = groups[0];
  const std::string* id = g->Get("VMGROUP_ID");
  const VmGroup* group = nullptr;
  if (id) {
    auto gid = ParseInt(*id);
    // An ID that does not parse is sent to end() too, so bad text and an unknown group give the
    // same failure.
    auto it = gid ? ctx.c.db.vmgroups.find(*gid) : ctx.c.db.vmgroups.end();
    if (it == ctx.c.db.vmgroups.end()) return ctx.Fail(kAllocate, fmt::format("VMGROUP: Error getting VM group [{}].", *id));
    group = &it->second;
  } else if (const std::string* name = g->Get("VMGROUP_NAME")) {
    for (const auto& [gid, vg] : ctx.c.db.vmgroups) {
      if (vg.name == *name) group = &vg;
    }
    if (!group) return ctx.Fail(kAllocate, fmt::format("VMGROUP: VM group \"{}\" does not exist.", *name));
    // A group given by name gets its ID written into the machine, so the stored vector carries the
    // group ID by which role members are looked up.
    g->Set("VMGROUP_ID", std::to_string(group->id));
  } else {
    return ctx.Fail(kAllocate, "VMGROUP needs VMGROUP_ID or VMGROUP_NAME.");
  }
  const std::string* role = g->Get("ROLE");
  if (!role) return ctx.Fail(kAllocate, "VMGROUP needs a ROLE.");
  bool found = std::any_of(group->roles.begin(), group->roles.end(), [&](const Role& r) { return r.name == *role; });
  if (!found) return ctx.Fail(kAllocate, fmt::format("VMGROUP: role \"{}\" does not exist in VM group [{}].", *role, group->id));
  if (auto r = CheckLock(ctx, "VM group", *group, kOpUse)) return r;
  return std::nullopt;
}

// Allocates a machine from a full template text; the new ID or a failure.
Reply CreateVm(Ctx& ctx, Tpl full, bool hold, int64_t template_id, std::string name) {
  // Everything is built in a local machine, and the table and the ID counter are touched only
  // after the last check. A failure on the way simply drops the local copy.
  if (auto r = CheckCapacity(ctx, full)) return *r;
  Vm vm;
  vm.id = ctx.c.db.next.vm;  // taken only when the allocation succeeds
  vm.uid = ctx.c.CallerId();
  vm.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
  // An explicit name wins, then NAME in the template, then one made from the ID, such as "vm-7".
  // CheckName runs on whichever was chosen.
  vm.name = name.empty() ? full.GetOr("NAME") : name;
  if (vm.name.empty()) vm.name = fmt::format("vm-{}", vm.id);
  if (auto r = CheckName(ctx, vm.name, kAllocate)) return *r;
  // NAME is not a system key, so if it were left in, the split below would put it into
  // USER_TEMPLATE beside the machine's own name field.
  full.Erase("NAME");
  // Each attribute lands in exactly one of the two templates, and repeated ones such as several
  // DISK vectors keep their order. The disk, group and NIC steps that follow read only the system
  // side, so a key they need must be in kSystemKeys.
  for (TplElem& e : full.elems) {
    (kSystemKeys.count(e.key) ? vm.tmpl : vm.user_tmpl).elems.push_back(e);
  }
  if (auto r = CheckVmGroup(ctx, vm.tmpl)) return *r;
  if (auto r = AttachDisks(ctx, vm)) return *r;
  for (TplElem* g : vm.tmpl.Vectors("GRAPHICS")) {
    // The default port depends on the machine's ID, for example 5907 for machine 7, and
    // VmUpdateConf uses the same formula. A port given by the caller is kept.
    if (!g->Get("PORT")) g->Set("PORT", std::to_string(5900 + vm.id));
  }
  vm.tmpl.Set("VMID", std::to_string(vm.id));
  if (template_id >= 0) vm.tmpl.Set("TEMPLATE_ID", std::to_string(template_id));
  // Leases are taken last: every check above has passed.
  if (auto r = AttachNics(ctx, vm)) return *r;
  // The counter moves only now, after the last step that can fail, so a refused allocation does
  // not use up an ID. The ID read at the start is still right because handlers run under the
  // Service's lock.
  ctx.c.db.next.vm++;
  vm.regtime = vm.stime = ctx.c.NowSec();
  vm.since = ctx.c.NowMs();
  vm.state = hold ? 2 : 1;
  vm.prev_state = vm.state;
  // The SIM_ attributes are looked for in the user template because they are not system keys and
  // the split above put them there.
  if (const std::string* f = vm.user_tmpl.Get("SIM_BOOT_FAILURE")) {
    vm.fail_boot = true;
    vm.fail_message = *f;
  }
  if (vm.user_tmpl.Get("SIM_EPILOG_FAILURE")) vm.fail_epilog = true;
  // Each successful allocation consumes one queued failure, oldest first, while a refused one
  // leaves the queue alone. A queued "boot" entry replaces a message taken from SIM_BOOT_FAILURE;
  // a kind that is neither "boot" nor "poweroff" counts as an epilog failure.
  if (!ctx.c.pending_failures.empty()) {
    PendingFailure f = ctx.c.pending_failures.front();
    ctx.c.pending_failures.erase(ctx.c.pending_failures.begin());
    if (f.kind == "boot") {
      vm.fail_boot = true;
      vm.fail_message = f.message;
    } else if (f.kind == "poweroff") {
      vm.ignore_poweroff = true;
    } else {
      vm.fail_epilog = true;
    }
  }
  // The ID is saved before the move because the reply needs it and `vm` must not be read
  // afterwards. AdvanceVm likewise gets the stored machine, not the local one.
  int64_t id = vm.id;
  ctx.c.db.vms[id] = std::move(vm);
  ctx.c.AdvanceVm(ctx.c.db.vms[id]);
  return Reply::Int(id);
}

Reply VmAllocate(Ctx& ctx) {
  auto t = ParseArgTemplate(ctx, ctx.S(0), kAllocate);
  if (!t.ok()) return t.error();
  // The -1 means that no TEMPLATE_ID is written, and the empty name lets CreateVm use NAME from
  // the text or its own default.
  return CreateVm(ctx, std::move(t).value(), ctx.Has(1) && ctx.B(1), -1, "");
}

Reply TemplateInstantiate(Ctx& ctx) {
  VmTemplate* tpl = Find(ctx, kTemplate, ctx.I(0));
  if (!tpl) return ctx.NotFound("VM template", ctx.I(0));
  if (auto r = CheckLock(ctx, "VM template", *tpl, kOpUse)) return *r;
  // Works on a copy, so the extra attributes merged below affect this machine only and the stored
  // template stays as it was.
  Tpl full = tpl->tmpl;
  if (ctx.Has(3) && !ctx.S(3).empty()) {
    auto extra = ParseArgTemplate(ctx, ctx.S(3), kAllocate);
    if (!extra.ok()) return extra.error();
    MergeTemplate(full, *extra);
  }
  std::string name = ctx.Has(1) ? ctx.S(1) : "";
  // The name uses the ID that CreateVm is about to take: template "web" with next ID 7 gives
  // "web-7". As the name is never empty on this path, a NAME in the merged template has no effect.
  if (name.empty()) name = fmt::format("{}-{}", tpl->name, ctx.c.db.next.vm);
  return CreateVm(ctx, std::move(full), ctx.Has(2) && ctx.B(2), tpl->id, name);
}

Reply VmAction(Ctx& ctx) {
  const std::string& action = ctx.S(0);
  Vm* vm = Find(ctx, kVm, ctx.I(1));
  if (!vm) return ctx.NotFound("virtual machine", ctx.I(1));
  // Names the state the machine has at the moment of the call, so it must be used before `enter`
  // changes that state.
  auto refuse = [&] {
    return ctx.Fail(kAction, fmt::format("Error performing action \"{}\" on virtual machine [{}]: This action is not "
                                         "available for state {}.",
                                         action, vm->id, kStateNames[vm->state]));
  };
  const int64_t now = ctx.c.NowMs();
  // Every transition here goes through this helper so that the previous pair is saved before it is
  // overwritten. Resetting `since` starts the time of the new phase at this call.
  auto enter = [&](int state, int lcm) {
    vm->prev_state = vm->state;
    vm->prev_lcm = vm->lcm;
    vm->state = state;
    vm->lcm = lcm;
    vm->since = now;
  };
  std::string_view a = action;
  if (a == "terminate-hard" || a == "terminate") {
    if (auto r = CheckLock(ctx, "Virtual machine", *vm, kOpManage)) return *r;
    // A machine that is DONE or still INIT cannot be terminated, so a second terminate on a
    // finished machine is refused and its resources are not released twice.
    if (vm->state == 6 || vm->state == 0) return refuse();
    // An ACTIVE machine first enters its epilog and is not yet DONE when this branch ends. In
    // other states there is nothing to wind down, so the end time is set and the resources are
    // released at once.
    if (vm->state == 3) {
      enter(3, 11);  // EPILOG
    } else {
      enter(6, 0);
      vm->etime = now / 1000;
      ctx.c.ReleaseVmResources(*vm);
    }
  } else if (a == "hold") {
    if (vm->state != 1) return refuse();
    enter(2, 0);
  } else if (a == "release") {
    if (vm->state != 2) return refuse();
    enter(1, 0);
  } else if (a == "poweroff" || a == "poweroff-hard") {
    // A hard poweroff also ends a graceful one that the guest is taking long over.
    const bool shutting_down = vm->state == 3 && vm->lcm == 18;
    // A graceful poweroff needs a RUNNING machine. The hard one is also accepted in life cycle
    // state 18, the phase that a graceful one enters, and goes straight to POWEROFF.
    if (!(vm->state == 3 && vm->lcm == 3) && !(a == "poweroff-hard" && shutting_down)) return refuse();
    if (a == "poweroff-hard") {
      enter(8, 0);
    } else {
      enter(3, 18);  // SHUTDOWN_POWEROFF, then POWEROFF
    }
  } else if (a == "resume") {
    // Resume works from POWEROFF, SUSPENDED, STOPPED and UNDEPLOYED. All four go through the same
    // boot phase.
    if (vm->state != 8 && vm->state != 5 && vm->state != 4 && vm->state != 9) return refuse();
    enter(3, 20);  // BOOT_POWEROFF, then RUNNING
  } else if (a == "reboot" || a == "reboot-hard") {
    // A reboot changes nothing in the record: the state is checked, and the machine stays RUNNING
    // with its old `since`.
    if (!(vm->state == 3 && vm->lcm == 3)) return refuse();
  } else if (a == "suspend" || a == "stop" || a == "undeploy" || a == "undeploy-hard") {
    if (!(vm->state == 3 && vm->lcm == 3)) return refuse();
    enter(a == "suspend" ? 5 : a == "stop" ? 4 : 9, 0);
  } else {
    return ctx.Fail(kAction, fmt::format("Unknown action \"{}\".", action));
  }
  ctx.c.AdvanceVm(*vm);
  return Reply::Int(vm->id);
}

// --- changes of a machine in place -----------------------------------------------------

// The machine of a change call, advanced to now, or the failure.
base::Result<Vm*, Reply> ChangedVm(Ctx& ctx) {
  Vm* vm = Find(ctx, kVm, ctx.I(0));
  if (!vm) return base::MakeUnexpected(ctx.NotFound("virtual machine", ctx.I(0)));
  // Advancing comes before the state checks of the callers. Otherwise a machine whose previous
  // change has run its time could still look busy and be refused.
  ctx.c.AdvanceVm(*vm);
  if (auto r = CheckLock(ctx, "Virtual machine", *vm, kOpManage)) return base::MakeUnexpected(*r);
  return vm;
}

// Both parts matter: an ACTIVE machine in a transient phase, such as 17 during a disk change, is
// neither running nor powered off, so the attach and detach calls refuse it until the phase ends.
bool IsRunning(const Vm& vm) { return vm.state == 3 && vm.lcm == 3; }
bool IsPoweredOff(const Vm& vm) { return vm.state == 8; }

Reply WrongState(const Ctx& ctx, std::string_view what, const Vm& vm) {
  return ctx.Fail(kAction, fmt::format("Error performing action \"{}\" on virtual machine [{}]: This action is not "
                                       "available for state {}.",
                                       what, vm.id, kStateNames[vm.state]));
}

// Starts the transient state of a change: `running_lcm` on a running machine,
// `off_lcm` on one powered off (ACTIVE in both, back to where it was after
// --vm-hotplug-ms).
void EnterChange(Ctx& ctx, Vm& vm, int running_lcm, int off_lcm) {
  // The old pair has to be saved and tested before the fields are overwritten, since it tells
  // where the machine came from. Callers make sure that it is running or powered off; any other
  // state would take `off_lcm`.
  vm.prev_state = vm.state;
  vm.prev_lcm = vm.lcm;
  vm.lcm = IsRunning(vm) ? running_lcm : off_lcm;
  vm.state = 3;
  vm.since = ctx.c.NowMs();
  ctx.c.AdvanceVm(vm);
}

// The single vector `key` of a text argument.
base::Result<TplElem, Reply> OneVectorOf(const Ctx& ctx, const std::string& text, const char* key) {
  auto parsed = ParseArgTemplate(ctx, text, kAction);
  if (!parsed.ok()) return base::MakeUnexpected(parsed.error());
  auto vs = parsed->Vectors(key);
  // None and several are both refused. Attributes of the text outside the wanted vector are
  // ignored without an error.
  if (vs.size() != 1) {
    return base::MakeUnexpected(ctx.Fail(kAction, fmt::format("The template must hold exactly one {} vector.", key)));
  }
  // Returned by value because `vs` points into `parsed`, which ends with this function.
  return *vs[0];
}

// The element of `key` whose `id_key` is `id`, or null.
TplElem* VectorById(Vm& vm, const char* key, const char* id_key, int64_t id) {
  // The result points into the machine's template and is good only until its elements are added or
  // removed. An ID attribute that is missing or does not parse never matches.
  for (TplElem* v : vm.tmpl.Vectors(key)) {
    const std::string* have = v->Get(id_key);
    if (have && ParseInt(*have) == id) return v;
  }
  return nullptr;
}

void EraseVector(Vm& vm, const TplElem* v) {
  // Compares addresses, not contents, so an identical vector elsewhere in the template survives.
  // `v` must point into this template's own elements and must not be used after the call.
  std::erase_if(vm.tmpl.elems, [&](const TplElem& e) { return &e == v; });
}

Reply VmResize(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  // Capacity changes only in state 8 (POWEROFF) or 9 (UNDEPLOYED); a running machine is refused.
  if ((*vm)->state != 8 && (*vm)->state != 9) return WrongState(ctx, "resize", **vm);
  auto parsed = ParseArgTemplate(ctx, ctx.S(1), kAction);
  if (!parsed.ok()) return parsed.error();
  // The new values go into a copy that is checked as a whole. Giving only MEMORY therefore keeps
  // the old CPU, and a bad value leaves the machine untouched. Attributes other than the three are
  // ignored.
  Tpl next = (*vm)->tmpl;
  for (const char* key : {"CPU", "VCPU", "MEMORY"}) {
    if (const std::string* v = parsed->Get(key)) next.Set(key, *v);
  }
  if (auto r = CheckCapacity(ctx, next)) {
    Reply refused = *r;
    // CheckCapacity reports with the allocation code. Its message fits here as it is, so only the
    // code is swapped for the one of a failed action.
    refused.n = kAction;
    return refused;
  }
  (*vm)->tmpl = std::move(next);
  return Reply::Int((*vm)->id);
}

Reply VmDiskAttach(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  if (!IsRunning(**vm) && !IsPoweredOff(**vm)) return WrongState(ctx, "disk-attach", **vm);
  auto disk = OneVectorOf(ctx, ctx.S(1), "DISK");
  if (!disk.ok()) return disk.error();
  Vm& m = **vm;
  // AttachDisks writes into the new disk before all its checks are done, so a failure has to put
  // the whole template back.
  const Tpl before = m.tmpl;
  // Must be counted before the push: with two disks present it is 2, which is the index of the new
  // one, so the existing disks are only read for their IDs and targets.
  const size_t first = m.tmpl.Vectors("DISK").size();
  m.tmpl.elems.push_back(*disk);
  if (auto r = AttachDisks(ctx, m, first, kAction)) {
    m.tmpl = before;
    return *r;
  }
  EnterChange(ctx, m, 17, 33);  // HOTPLUG, HOTPLUG_PROLOG_POWEROFF
  return Reply::Int(m.id);
}

Reply VmDiskDetach(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  if (!IsRunning(**vm) && !IsPoweredOff(**vm)) return WrongState(ctx, "disk-detach", **vm);
  TplElem* disk = VectorById(**vm, "DISK", "DISK_ID", ctx.I(1));
  if (!disk) return ctx.Fail(kAction, fmt::format("VM {}: disk {} does not exist.", (*vm)->id, ctx.I(1)));
  // `disk` is invalid from here on. The vector is gone from the record immediately; the phase
  // entered next only simulates the time that the removal takes.
  EraseVector(**vm, disk);
  EnterChange(ctx, **vm, 17, 34);  // HOTPLUG, HOTPLUG_EPILOG_POWEROFF
  return Reply::Int((*vm)->id);
}

Reply VmDiskResize(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  if (!IsRunning(**vm) && !IsPoweredOff(**vm)) return WrongState(ctx, "disk-resize", **vm);
  TplElem* disk = VectorById(**vm, "DISK", "DISK_ID", ctx.I(1));
  if (!disk) return ctx.Fail(kAction, fmt::format("VM {}: disk {} does not exist.", (*vm)->id, ctx.I(1)));
  auto size = ParseInt(ctx.S(2));
  if (!size || *size <= 0) return ctx.Fail(kAction, fmt::format("Disk size \"{}\" is not a positive integer (megabytes).", ctx.S(2)));
  // A disk without a SIZE, or with one that does not parse, counts as 0, so any positive size is
  // then accepted. The comparison is strict: 1024 to 1024 is refused.
  const int64_t now = ParseInt(disk->Get("SIZE") ? *disk->Get("SIZE") : "0").value_or(0);
  if (*size <= now) {
    return ctx.Fail(kAction, fmt::format("New disk size ({} MB) has to be greater than the actual size ({} MB).", *size, now));
  }
  disk->Set("SIZE", std::to_string(*size));
  EnterChange(ctx, **vm, 62, 63);  // DISK_RESIZE, DISK_RESIZE_POWEROFF
  return Reply::Int((*vm)->id);
}

Reply VmNicAttach(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  if (!IsRunning(**vm) && !IsPoweredOff(**vm)) return WrongState(ctx, "nic-attach", **vm);
  auto nic = OneVectorOf(ctx, ctx.S(1), "NIC");
  if (!nic.ok()) return nic.error();
  Vm& m = **vm;
  const Tpl before = m.tmpl;
  // Counted before the push, as for disks, so that AttachNics handles only the new interface and
  // leaves the existing ones alone.
  const size_t first = m.tmpl.Vectors("NIC").size();
  m.tmpl.elems.push_back(*nic);
  if (auto r = AttachNics(ctx, m, first, kAction)) {
    m.tmpl = before;
    return *r;
  }
  // A machine powered off takes the interface at once.
  if (IsRunning(m)) EnterChange(ctx, m, 25, 0);  // HOTPLUG_NIC
  return Reply::Int(m.id);
}

Reply VmNicDetach(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  if (!IsRunning(**vm) && !IsPoweredOff(**vm)) return WrongState(ctx, "nic-detach", **vm);
  TplElem* nic = VectorById(**vm, "NIC", "NIC_ID", ctx.I(1));
  if (!nic) return ctx.Fail(kAction, fmt::format("VM {}: NIC {} does not exist.", (*vm)->id, ctx.I(1)));
  // The lease has to be released while the vector still exists, because the element passed is the
  // one that EraseVector removes on the next line.
  ReleaseNicLease(ctx.c, **vm, *nic);
  EraseVector(**vm, nic);
  // Only a running machine goes through the hotplug phase. On one powered off the interface is
  // simply gone, with no change of state.
  if (IsRunning(**vm)) EnterChange(ctx, **vm, 25, 0);
  return Reply::Int((*vm)->id);
}

// The sections a configuration update rewrites; only CONTEXT on a running machine.
const std::set<std::string> kConfSections = {"OS", "FEATURES", "INPUT", "GRAPHICS", "RAW", "CONTEXT"};

Reply VmUpdateConf(Ctx& ctx) {
  auto vm = ChangedVm(ctx);
  if (!vm.ok()) return vm.error();
  Vm& m = **vm;
  const int64_t mode = ctx.Has(2) ? ctx.I(2) : 0;
  if (mode != 0 && mode != 1) return ctx.Fail(kXmlRpcApi, fmt::format("Wrong update mode {}: 0 replaces, 1 merges.", mode));
  auto parsed = ParseArgTemplate(ctx, ctx.S(1), kAction);
  if (!parsed.ok()) return parsed.error();
  // Sections outside the list are dropped without an error, so a DISK in the text changes nothing.
  Tpl update;
  for (const TplElem& e : parsed->elems) {
    if (kConfSections.count(e.key)) update.elems.push_back(e);
  }
  // all_of is true for an empty list. An update in which no section was kept therefore passes the
  // state check on a running machine and is not refused.
  const bool only_context = std::all_of(update.elems.begin(), update.elems.end(),
                                        [](const TplElem& e) { return e.key == "CONTEXT"; });
  const bool off = m.state == 8 || m.state == 9;
  if (!off && !(IsRunning(m) && only_context)) return WrongState(ctx, "updateconf", m);
  // Changes are collected in a copy and moved into the machine at the end.
  Tpl next = m.tmpl;
  if (mode == 0) {
    MergeTemplate(next, update);
  } else {
    // Merging works inside a section, pair by pair: a stored OS with ARCH and BOOT that receives
    // only BOOT keeps its ARCH. A section that the machine lacks, or one that is not a vector on
    // both sides, goes through MergeTemplate whole.
    for (const TplElem& e : update.elems) {
      // Fetched anew for each section because MergeTemplate may change the elements of `next`, and
      // pointers from an earlier round could then be stale.
      auto have = next.Vectors(e.key);
      if (have.empty() || !e.is_vector || !have[0]->is_vector) {
        MergeTemplate(next, Tpl{{e}});
        continue;
      }
      for (const TplPair& p : e.pairs) have[0]->Set(p.key, p.value);
    }
  }
  // An empty section given removes it.
  std::erase_if(next.elems, [](const TplElem& e) { return kConfSections.count(e.key) && e.is_vector && e.pairs.empty(); });
  // A GRAPHICS section that was just added or replaced may come without a port. It gets the same
  // default as at allocation, so machine 7 is back at 5907.
  for (TplElem* g : next.Vectors("GRAPHICS")) {
    if (!g->Get("PORT")) g->Set("PORT", std::to_string(5900 + m.id));
  }
  m.tmpl = std::move(next);
  return Reply::Int(m.id);
}

// --- VM groups ------------------------------------------------------------------------

std::optional<Reply> CheckHostList(const Ctx& ctx, const std::string& list, const std::string& role) {
  size_t pos = 0;
  // Walks a comma-separated list: "1,2" gives "1" and then "2". An empty list skips the loop and
  // passes, so a role need not name hosts. The first bad or unknown ID ends the check.
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    auto id = ParseInt(item);
    if (!id) return ctx.Fail(kAllocate, fmt::format("Role {}: \"{}\" is not a host ID.", role, item));
    if (!ctx.c.db.hosts.count(*id)) return ctx.Fail(kAllocate, fmt::format("Role {}: Error getting host [{}].", role, *id));
    pos = end + 1;
  }
  return std::nullopt;
}

Reply VmGroupAllocate(Ctx& ctx) {
  auto parsed = ParseArgTemplate(ctx, ctx.S(0), kAllocate);
  if (!parsed.ok()) return parsed.error();
  Tpl t = std::move(parsed).value();
  VmGroup g;
  g.name = t.GetOr("NAME");
  if (auto r = CheckName(ctx, g.name, kAllocate)) return *r;
  // The -1 says that there is no existing entity to leave out of the comparison, as the group has
  // no ID yet.
  if (auto r = CheckUniqueName(ctx, kVmGroup, g.name, ctx.c.CallerId(), -1, kAllocate)) return *r;
  for (const TplElem* v : t.Vectors("ROLE")) {
    Role r;
    // Role IDs are positions in the group, starting from 0 in the order of the text.
    r.id = static_cast<int64_t>(g.roles.size());
    r.name = v->Get("NAME") ? *v->Get("NAME") : "";
    if (r.name.empty()) return ctx.Fail(kAllocate, "Every ROLE needs a NAME.");
    // Names must be unique within the group because machines refer to their role by name; with two
    // alike, a lookup of the members could not tell them apart.
    for (const Role& other : g.roles) {
      if (other.name == r.name) return ctx.Fail(kAllocate, fmt::format("Role name \"{}\" is used twice.", r.name));
    }
    // Passed through Upper before the comparison and stored in that form. A missing or empty
    // policy becomes NONE.
    r.policy = Upper(v->Get("POLICY") ? *v->Get("POLICY") : "");
    if (r.policy.empty()) r.policy = "NONE";
    if (r.policy != "NONE" && r.policy != "AFFINED" && r.policy != "ANTI_AFFINED") {
      return ctx.Fail(kAllocate, fmt::format("Role {}: POLICY must be NONE, AFFINED or ANTI_AFFINED.", r.name));
    }
    r.host_affined = v->Get("HOST_AFFINED") ? *v->Get("HOST_AFFINED") : "";
    r.host_anti_affined = v->Get("HOST_ANTI_AFFINED") ? *v->Get("HOST_ANTI_AFFINED") : "";
    if (auto e = CheckHostList(ctx, r.host_affined, r.name)) return *e;
    if (auto e = CheckHostList(ctx, r.host_anti_affined, r.name)) return *e;
    g.roles.push_back(r);
  }
  // The name and the roles now live in their own fields and are rendered from there, so leaving
  // them in the template would show them twice.
  t.Erase("NAME");
  t.Erase("ROLE");
  // The ID is taken after every check, so a refused group does not use one up.
  g.id = ctx.c.db.next.vmgroup++;
  g.uid = ctx.c.CallerId();
  g.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
  g.regtime = ctx.c.NowSec();
  g.tmpl = std::move(t);
  ctx.c.db.vmgroups[g.id] = g;
  return Reply::Int(g.id);
}

}  // namespace

void RegisterCompute(Registry& r) {
  // Templates.
  r.Add("crv.templatepool.info", "i:filter flag,i:start ID,i:end ID", false, [](Ctx& c) {
    int64_t who = c.I(0), start = c.I(1), end = c.I(2);
    return Reply::Text(RenderPool(
        c.c.db.vmtemplates, "VMTEMPLATE_POOL", [&](std::string& out, const VmTemplate& t) { out += RenderTemplate(c.c, t); },
        [&](const VmTemplate& t) { return PassesFilter(c.c, t, who, start, end); }));
  });
  r.Add("crv.template.info", "i:template ID|b:extended,b:decrypt", false, [](Ctx& c) {
    VmTemplate* t = Find(c, kTemplate, c.I(0));
    if (!t) return c.NotFound("VM template", c.I(0));
    return Reply::Text(RenderTemplate(c.c, *t));
  });
  r.Add("crv.template.allocate", "s:template", true, [](Ctx& c) {
    auto parsed = ParseArgTemplate(c, c.S(0), kAllocate);
    if (!parsed.ok()) return parsed.error();
    VmTemplate t;
    t.tmpl = std::move(parsed).value();
    t.name = t.tmpl.GetOr("NAME");
    if (auto e = CheckName(c, t.name, kAllocate)) return *e;
    if (auto e = CheckUniqueName(c, kTemplate, t.name, c.c.CallerId(), -1, kAllocate)) return *e;
    t.tmpl.Erase("NAME");
    t.id = c.c.db.next.vmtemplate++;
    t.uid = c.c.CallerId();
    t.gid = c.c.Caller() ? c.c.Caller()->gid : 0;
    t.regtime = c.c.NowSec();
    c.c.db.vmtemplates[t.id] = t;
    return Reply::Int(t.id);
  });
  r.Add("crv.template.clone", "i:template ID,s:new name|b:clone images", true, [](Ctx& c) {
    VmTemplate* src = Find(c, kTemplate, c.I(0));
    if (!src) return c.NotFound("VM template", c.I(0));
    if (auto e = CheckLock(c, "VM template", *src, kOpUse)) return *e;
    if (auto e = CheckName(c, c.S(1), kAllocate)) return *e;
    if (auto e = CheckUniqueName(c, kTemplate, c.S(1), c.c.CallerId(), -1, kAllocate)) return *e;
    // The copy brings along the content of the source. The lines below give it an identity of its
    // own: a new ID and name, the caller as owner, default permissions, no lock and a new
    // registration time.
    VmTemplate t = *src;
    t.id = c.c.db.next.vmtemplate++;
    t.name = c.S(1);
    t.uid = c.c.CallerId();
    t.perms = kDefaultPerms;
    t.lock = 0;
    t.regtime = c.c.NowSec();
    c.c.db.vmtemplates[t.id] = t;
    return Reply::Int(t.id);
  });
  r.Add("crv.template.instantiate", "i:template ID|s:name,b:on hold,s:extra template,b:persistent", true,
        TemplateInstantiate);
  r.Add("crv.template.delete", "i:template ID|b:delete images", true, [](Ctx& c) {
    VmTemplate* t = Find(c, kTemplate, c.I(0));
    if (!t) return c.NotFound("VM template", c.I(0));
    if (auto e = CheckLock(c, "VM template", *t, kOpManage)) return *e;
    c.c.db.vmtemplates.erase(t->id);
    // `t` dangles after the erase, so the reply takes the ID from the argument.
    return Reply::Int(c.I(0));
  });
  AddCommonOps(r, "crv.template", kTemplate);

  // Virtual machines.
  r.Add("crv.vmpool.info", "i:filter flag,i:start ID,i:end ID,i:state", false, [](Ctx& c) {
    int64_t who = c.I(0), start = c.I(1), end = c.I(2), state = c.I(3);
    return Reply::Text(RenderPool(
        c.c.db.vms, "VM_POOL", [&](std::string& out, const Vm& vm) { out += RenderVm(c.c, vm); },
        [&](const Vm& vm) {
          // A state of -1 means every machine except the DONE ones. A value of 0 or more must
          // match exactly, so 6 lists the DONE ones, and a value below -1 applies no state filter
          // at all.
          if (state == -1 && vm.state == 6) return false;
          if (state >= 0 && vm.state != state) return false;
          return PassesFilter(c.c, vm, who, start, end);
        }));
  });
  r.Add("crv.vm.info", "i:VM ID|b:decrypt", false, [](Ctx& c) {
    Vm* vm = Find(c, kVm, c.I(0));
    if (!vm) return c.NotFound("virtual machine", c.I(0));
    return Reply::Text(RenderVm(c.c, *vm));
  });
  r.Add("crv.vm.allocate", "s:template|b:on hold", true, VmAllocate);
  r.Add("crv.vm.action", "s:action,i:VM ID", true, VmAction);
  r.Add("crv.vm.resize", "i:VM ID,s:template,b:enforce quotas", true, VmResize);
  r.Add("crv.vm.attach", "i:VM ID,s:disk template", true, VmDiskAttach);
  r.Add("crv.vm.detach", "i:VM ID,i:disk ID", true, VmDiskDetach);
  r.Add("crv.vm.disksize", "i:VM ID,i:disk ID,s:new size", true, VmDiskResize);
  r.Add("crv.vm.attachnic", "i:VM ID,s:NIC template", true, VmNicAttach);
  r.Add("crv.vm.detachnic", "i:VM ID,i:NIC ID", true, VmNicDetach);
  r.Add("crv.vm.updateconf", "i:VM ID,s:template|i:update mode", true, VmUpdateConf);
  r.Add("crv.vm.update", "i:VM ID,s:template,i:update type", true, [](Ctx& c) {
    // The pick function points the update at the user's part, so this method cannot alter disks,
    // capacity or other system attributes. The explicit <Vm> is needed because T cannot be deduced
    // from a lambda.
    return OpUpdate<Vm>(c, kVm, [](Vm& vm) -> Tpl& { return vm.user_tmpl; });
  });
  // The standard update is left out because it would write to the system template; the one
  // registered above replaces it.
  AddCommonOps(r, "crv.vm", kVm, /*with_update=*/false);
  // A machine that is DONE keeps its name.
  r.Add("crv.vm.rename", "i:VM ID,s:new name", true, [](Ctx& c) {
    Vm* vm = Find(c, kVm, c.I(0));
    // An unknown ID falls through to OpRename, which gives the usual not-found reply.
    if (vm && vm->state == 6) return c.Fail(kAction, fmt::format("Virtual machine [{}] is DONE and cannot be renamed.", vm->id));
    return OpRename(c, kVm);
  });

  // VM groups.
  r.Add("crv.vmgrouppool.info", "i:filter flag,i:start ID,i:end ID", false, [](Ctx& c) {
    int64_t who = c.I(0), start = c.I(1), end = c.I(2);
    return Reply::Text(RenderPool(
        c.c.db.vmgroups, "VM_GROUP_POOL", [&](std::string& out, const VmGroup& g) { out += RenderVmGroup(c.c, g); },
        [&](const VmGroup& g) { return PassesFilter(c.c, g, who, start, end); }));
  });
  r.Add("crv.vmgroup.info", "i:VM group ID|b:decrypt", false, [](Ctx& c) {
    VmGroup* g = Find(c, kVmGroup, c.I(0));
    if (!g) return c.NotFound("VM group", c.I(0));
    return Reply::Text(RenderVmGroup(c.c, *g));
  });
  r.Add("crv.vmgroup.allocate", "s:template", true, VmGroupAllocate);
  r.Add("crv.vmgroup.delete", "i:VM group ID", true, [](Ctx& c) {
    VmGroup* g = Find(c, kVmGroup, c.I(0));
    if (!g) return c.NotFound("VM group", c.I(0));
    if (auto e = CheckLock(c, "VM group", *g, kOpManage)) return *e;
    // Usage is asked role by role, since membership is kept on the machines. One member in one
    // role is enough to refuse the deletion, which would otherwise leave machines pointing at a
    // missing group.
    for (const Role& role : g->roles) {
      if (!c.c.VmsUsingRole(g->id, role.name).empty()) {
        return c.Fail(kAction, fmt::format("VM group [{}] is in use by virtual machines (role {}).", g->id, role.name));
      }
    }
    c.c.db.vmgroups.erase(g->id);
    // `g` is gone after the erase, so the ID comes from the argument.
    return Reply::Int(c.I(0));
  });
  AddCommonOps(r, "crv.vmgroup", kVmGroup, /*with_update=*/false);
  // Roles are fixed at allocation; an update changes the other attributes.
  r.Add("crv.vmgroup.update", "i:VM group ID,s:template,i:update type", true, [](Ctx& c) {
    // The check hook is used to edit, not to refuse: it strips ROLE from the resulting template
    // before OpUpdate stores it. The null pick selects the group's own template, so the role list
    // itself is not touched.
    return OpUpdate<VmGroup>(c, kVmGroup, nullptr, [](Ctx&, VmGroup&, Tpl& next) -> std::optional<Reply> {
      next.Erase("ROLE");
      return std::nullopt;
    });
  });
}

}  // namespace sim
