/*
 * Moves simulated records through their timed states, answers queries over the record tables,
 * writes record parts as XML, parses request values and fills a fresh store. The clock is only
 * read when an Advance method runs: it compares a record's `since` with NowMs() and applies
 * whatever has fallen due, so a caller has to advance before it reads states. The tables in `db`
 * are the shared state: SeedCloud fills them, the Advance methods change them in place, and the
 * queries scan them afresh on each call. The parsing and checking helpers report failure through
 * an empty optional or a ready Reply and change no record.
 */
#include "sim/cloud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

namespace sim {

// Wall-clock milliseconds since the Unix epoch plus clock_offset_ms, so raising the offset makes
// waiting steps fall due without any real wait.
int64_t Cloud::NowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + clock_offset_ms;
}

// Returns null when the caller's id has no user record; PassesFilter tests for that before it
// reads the groups.
const User* Cloud::Caller() const {
  auto it = db.users.find(CallerId());
  return it == db.users.end() ? nullptr : &it->second;
}

// An unknown id gives an empty string, so AppendOwner still writes a UNAME element, just without
// text.
std::string Cloud::UserName(int64_t uid) const {
  auto it = db.users.find(uid);
  return it == db.users.end() ? std::string() : it->second.name;
}

std::string Cloud::GroupName(int64_t gid) const {
  auto it = db.groups.find(gid);
  return it == db.groups.end() ? std::string() : it->second.name;
}

void Cloud::AdvanceAll() {
  for (auto it = db.images.begin(); it != db.images.end();) {
    AdvanceImage(it->second);
    // A deleted image disappears once its removal has taken its time.
    if (it->second.state == 7 && NowMs() >= it->second.since + timings.image_delete_ms) {
      // erase hands back the iterator after the removed entry; incrementing the erased one would
      // be undefined, hence the loop header without a step.
      it = db.images.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [id, vm] : db.vms) AdvanceVm(vm);
}

// Settles an image in state 4 once its time is up: state 1 normally, or state 5 with an ERROR
// attribute when fail_message is set. Images in other states are left alone.
void Cloud::AdvanceImage(Image& img) {
  if (img.state == 4 && NowMs() >= img.since + timings.image_ready_ms) {
    img.state = img.fail_message.empty() ? 1 : 5;
    if (!img.fail_message.empty()) img.tmpl.Set("ERROR", "Error copying image in the datastore: " + img.fail_message);
    // Moves on by the nominal duration, not to the present. With since 1000 and a ready time of
    // 500, a first look at 9000 still records 1500.
    img.since += timings.image_ready_ms;
    img.cloning_id = -1;
  }
}

namespace {
// Changes state and keeps the one before it, a single step back. `at` is the moment the step fell
// due, which may lie well before the call, and the next wait is counted from it.
void Enter(Vm& vm, int state, int lcm, int64_t at) {
  vm.prev_state = vm.state;
  vm.prev_lcm = vm.lcm;
  vm.state = state;
  vm.lcm = lcm;
  vm.since = at;
}
}  // namespace

// Applies all the steps that are due in one call, each timed from the one before. With since 0 and
// pending, prolog and boot times of 10, 20 and 30, a call at 100 enters PROLOG at 10, BOOT at 30
// and RUNNING at 60, then returns because RUNNING has no timed step. `now` is read once, so every
// step is judged against the same instant, and `guard` bounds the loop.
void Cloud::AdvanceVm(Vm& vm) {
  const int64_t now = NowMs();
  for (int guard = 0; guard < 8; ++guard) {
    if (vm.state == 1) {  // PENDING -> ACTIVE/PROLOG on a host
      int64_t t = vm.since + timings.vm_pending_ms;
      if (now < t) return;
      // Takes the first host in the table. Without hosts, host_id keeps its value and the machine
      // still moves on.
      if (!db.hosts.empty()) vm.host_id = db.hosts.begin()->first;
      Enter(vm, 3, 1, t);
    } else if (vm.state == 3 && vm.lcm == 1) {  // PROLOG -> BOOT
      int64_t t = vm.since + timings.vm_prolog_ms;
      if (now < t) return;
      Enter(vm, 3, 2, t);
    } else if (vm.state == 3 && (vm.lcm == 2 || vm.lcm == 20)) {  // BOOT -> RUNNING or BOOT_FAILURE
      int64_t t = vm.since + timings.vm_boot_ms;
      if (now < t) return;
      // Only lcm 2 can fail here; a machine booting through lcm 20 reaches RUNNING even with
      // fail_boot set.
      if (vm.fail_boot && vm.lcm == 2) {
        Enter(vm, 3, 36, t);
        vm.user_tmpl.Set("ERROR", vm.fail_message.empty()
                                      ? std::string("Error deploying virtual machine: boot failed")
                                      : "Error deploying virtual machine: " + vm.fail_message);
      } else {
        Enter(vm, 3, 3, t);
      }
    } else if (vm.state == 3 && vm.lcm == 11) {  // EPILOG -> DONE or EPILOG_FAILURE
      int64_t t = vm.since + timings.vm_epilog_ms;
      if (now < t) return;
      if (vm.fail_epilog) {
        vm.fail_epilog = false;  // a second termination goes through
        Enter(vm, 3, 40, t);
      } else {
        Enter(vm, 6, 0, t);
        // etime is in seconds, while `t` and `since` are in milliseconds.
        vm.etime = t / 1000;
        ReleaseVmResources(vm);
      }
    } else if (vm.state == 3 && vm.lcm == 18) {  // SHUTDOWN_POWEROFF -> POWEROFF, or RUNNING when ignored
      int64_t t = vm.since + timings.vm_shutdown_ms;
      if (now < t) return;
      // The flag is not cleared here, unlike fail_epilog above, so a repeated power-off is ignored
      // as well.
      if (vm.ignore_poweroff) {
        Enter(vm, 3, 3, t);
      } else {
        Enter(vm, 8, 0, t);
      }
    } else if (vm.state == 3 && (vm.lcm == 17 || vm.lcm == 25 || vm.lcm == 62)) {  // HOTPLUG, HOTPLUG_NIC, DISK_RESIZE
      int64_t t = vm.since + timings.vm_hotplug_ms;
      if (now < t) return;
      Enter(vm, 3, 3, t);
    } else if (vm.state == 3 && (vm.lcm == 33 || vm.lcm == 34 || vm.lcm == 63)) {  // the same on a machine powered off
      int64_t t = vm.since + timings.vm_hotplug_ms;
      if (now < t) return;
      Enter(vm, 8, 0, t);
    } else {
      return;
    }
  }
}

// Leases are found by the machine's id, so every address range of every network is searched;
// leases held by others stay.
void Cloud::ReleaseVmResources(Vm& vm) {
  for (auto& [id, net] : db.vnets) {
    for (AddressRange& ar : net.ars) {
      std::erase_if(ar.leases, [&](const Lease& l) { return l.vm == vm.id; });
    }
  }
}

namespace {
// Compares whole numbers between commas, so id 1 is not found in "10,21" as it would be by a
// substring search. ParseInt trims blanks around a piece and gives nothing for an empty or
// malformed one, which then matches no id.
bool InIdList(const std::string& list, int64_t id) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    if (auto v = ParseInt(list.substr(pos, end - pos)); v && *v == id) return true;
    // After the last piece this is one past the list's size, which ends the loop.
    pos = end + 1;
  }
  return false;
}
}  // namespace

// Machines in state 6 (DONE) don't count as users. The break lists a machine once even if several
// of its disks name the image; a disk whose IMAGE_ID is missing or no number is passed over.
std::vector<int64_t> Cloud::VmsUsingImage(int64_t image_id) const {
  std::vector<int64_t> out;
  for (const auto& [id, vm] : db.vms) {
    if (vm.state == 6) continue;
    for (const TplElem* d : vm.tmpl.Vectors("DISK")) {
      const std::string* v = d->Get("IMAGE_ID");
      if (v && ParseInt(*v) == image_id) {
        out.push_back(id);
        break;
      }
    }
  }
  return out;
}

// Gathers the users of all images in one pass over the machines, where VmsUsingImage would need a
// pass for each image. An image without users has no entry.
std::map<int64_t, std::vector<int64_t>> Cloud::ImageUsers() const {
  std::map<int64_t, std::vector<int64_t>> out;
  for (const auto& [id, vm] : db.vms) {
    if (vm.state == 6) continue;
    std::set<int64_t> seen;
    for (const TplElem* d : vm.tmpl.Vectors("DISK")) {
      const std::string* v = d->Get("IMAGE_ID");
      auto image = v ? ParseInt(*v) : std::nullopt;
      // `seen` is per machine: insert reports false for a repeated image, so two disks on one
      // image add the machine's id once.
      if (image && seen.insert(*image).second) out[*image].push_back(id);
    }
  }
  return out;
}

std::vector<int64_t> Cloud::VmsUsingSecGroup(int64_t sg_id) const {
  std::vector<int64_t> out;
  for (const auto& [id, vm] : db.vms) {
    if (vm.state == 6) continue;
    for (const TplElem* n : vm.tmpl.Vectors("NIC")) {
      const std::string* v = n->Get("SECURITY_GROUPS");
      if (v && InIdList(*v, sg_id)) {
        out.push_back(id);
        break;
      }
    }
  }
  return out;
}

// The role must match exactly, including case, and both attributes must be in the same VMGROUP
// vector.
std::vector<int64_t> Cloud::VmsUsingRole(int64_t vmgroup_id, const std::string& role) const {
  std::vector<int64_t> out;
  for (const auto& [id, vm] : db.vms) {
    if (vm.state == 6) continue;
    for (const TplElem* g : vm.tmpl.Vectors("VMGROUP")) {
      const std::string* gid = g->Get("VMGROUP_ID");
      const std::string* r = g->Get("ROLE");
      if (gid && r && ParseInt(*gid) == vmgroup_id && *r == role) out.push_back(id);
    }
  }
  return out;
}

// --- record writing -------------------------------------------------------------

void El(std::string& out, std::string_view name, int64_t v) { out += fmt::format("<{0}>{1}</{0}>", name, v); }

// The text goes through AppendCData, but the name is written as it stands, so it has to be a valid
// element name already.
void ElText(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  AppendCData(out, text);
  out += "</";
  out += name;
  out += '>';
}

// An empty list still writes the enclosing element, with nothing inside.
void ElIds(std::string& out, std::string_view name, const std::vector<int64_t>& ids) {
  out += fmt::format("<{}>", name);
  for (int64_t id : ids) El(out, "ID", id);
  out += fmt::format("</{}>", name);
}

std::string JoinIds(const std::vector<int64_t>& ids, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += sep;
    out += std::to_string(ids[i]);
  }
  return out;
}

void AppendOwner(std::string& out, const Cloud& c, const Base& o) {
  El(out, "UID", o.uid);
  El(out, "GID", o.gid);
  ElText(out, "UNAME", c.UserName(o.uid));
  ElText(out, "GNAME", c.GroupName(o.gid));
}

// `p` holds owner, group and other in turn, each as U, M, A, and kNames must keep that order.
// {1,1,0,1,0,0,0,0,0} sets OWNER_U, OWNER_M and GROUP_U.
void AppendPerms(std::string& out, const Perms& p) {
  static constexpr const char* kNames[9] = {"OWNER_U", "OWNER_M", "OWNER_A", "GROUP_U", "GROUP_M",
                                            "GROUP_A", "OTHER_U", "OTHER_M", "OTHER_A"};
  out += "<PERMISSIONS>";
  for (int i = 0; i < 9; ++i) El(out, kNames[i], p[i]);
  out += "</PERMISSIONS>";
}

// An unlocked object gets no LOCK element at all, rather than one holding 0.
void AppendLock(std::string& out, const Base& o) {
  if (o.lock == 0) return;
  out += "<LOCK>";
  El(out, "LOCKED", o.lock);
  El(out, "OWNER", o.uid);
  El(out, "TIME", o.lock_time);
  El(out, "REQ_ID", -1);
  out += "</LOCK>";
}

void AppendHead(std::string& out, const Cloud& c, const Base& o) {
  El(out, "ID", o.id);
  AppendOwner(out, c, o);
  ElText(out, "NAME", o.name);
  AppendPerms(out, o.perms);
  AppendLock(out, o);
}

// --- parsing helpers ----------------------------------------------------------------

std::optional<int64_t> ParseInt(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Twenty characters fit the longest 64-bit value, "-9223372036854775808".
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::string t(s);
  char* end = nullptr;
  // strtoll sets errno on a range error but never clears it, so a stale value would make a good
  // number fail.
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  // Requiring the end to be the string's end refuses "12x", where strtoll alone would give 12.
  if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty() || s.size() > 64) return std::nullopt;
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // strtod reads "inf" and "nan" without setting errno, so finiteness is tested separately.
  if (errno != 0 || end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Changes ASCII letters only, whatever the locale; other bytes, UTF-8 sequences included, pass
// unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

base::Result<Tpl, Reply> ParseArgTemplate(const Ctx& ctx, const std::string& text, int64_t code) {
  auto parsed = ParseTemplate(text);
  if (!parsed.ok()) return base::MakeUnexpected(ctx.Fail(code, "Parse error: " + parsed.error()));
  return std::move(parsed).value();
}

// Both bounds are inclusive and a negative one is open: start 5 with end -1 keeps ids from 5 up.
// The id range and the `who` test must both pass.
bool PassesFilter(const Cloud& c, const Base& o, int64_t who, int64_t start, int64_t end) {
  if (start >= 0 && o.id < start) return false;
  if (end >= 0 && o.id > end) return false;
  const User* me = c.Caller();
  auto in_my_groups = [&] {
    if (!me) return false;
    for (int64_t g : me->groups) {
      if (g == o.gid) return true;
    }
    return o.gid == me->gid;
  };
  switch (who) {
    case -4: return in_my_groups();
    case -3: return o.uid == c.CallerId();
    case -2: return true;
    case -1: return o.uid == c.CallerId() || in_my_groups();
    // A value of 0 or more is a user id; negative values without a case above match nothing.
    default: return who >= 0 && o.uid == who;
  }
}

std::string_view LockName(int level) {
  switch (level) {
    case 1: return "USE";
    case 2: return "MANAGE";
    case 3: return "ADMIN";
    case 4: return "ALL";
  }
  return "NONE";
}

std::optional<Reply> CheckLock(const Ctx& ctx, std::string_view kind_title, const Base& o, OpLevel level) {
  if (o.lock == 0) return std::nullopt;
  // A lock refuses operations at its own level and above: lock 2 lets level 1 through and stops 2
  // and 3. Lock 4 is tested apart because it refuses every level, lower ones too.
  if (o.lock == 4 || static_cast<int>(level) >= o.lock) {
    return ctx.Fail(kLocked, fmt::format("{} [{}] is locked (level {}); the operation is not allowed.", kind_title,
                                         o.id, LockName(o.lock)));
  }
  return std::nullopt;
}

// An empty result means the name is acceptable; otherwise the Reply carries the caller's `code`. A
// length of exactly 128 passes.
std::optional<Reply> CheckName(const Ctx& ctx, const std::string& name, int64_t code) {
  if (name.empty()) return ctx.Fail(code, "Invalid NAME, it cannot be empty.");
  if (name.size() > 128) return ctx.Fail(code, "Invalid NAME, it is longer than 128 characters.");
  if (name.find_first_of("\n\r\t") != std::string::npos) {
    return ctx.Fail(code, "Invalid NAME, it cannot hold line breaks or tabs.");
  }
  return std::nullopt;
}

// --- seed --------------------------------------------------------------------------------

namespace {
// Both helpers fill TplElem by position (key, is_vector, value, pairs), so they depend on its
// field order.
TplElem Vec(std::string key, std::vector<TplPair> pairs) { return {std::move(key), true, {}, std::move(pairs)}; }
TplElem Pair(std::string key, std::string value) { return {std::move(key), false, std::move(value), {}}; }
}  // namespace

// Writes records under fixed ids and sets each `next` counter past them, so later creations don't
// collide. It clears nothing: entries already stored under other ids would remain.
void SeedCloud(Cloud& c) {
  Db& db = c.db;
  const int64_t now = c.NowSec();
  // Makes user 0 and group 0 the owner; a record that belongs elsewhere has to change uid and gid
  // after this call.
  auto base = [&](Base& b, int64_t id, std::string name) {
    b.id = id;
    b.name = std::move(name);
    b.uid = 0;
    b.gid = 0;
    b.regtime = now;
  };

  Group admins;
  base(admins, 0, "corvaneadmin");
  admins.admins = {0};
  db.groups[0] = admins;
  Group users;
  base(users, 1, "users");
  db.groups[1] = users;
  db.next.group = 100;
  for (const std::string& g : c.seed.extra_groups) {
    Group extra;
    // Two extra groups get ids 100 and 101 and leave the counter at 102.
    base(extra, db.next.group++, g);
    db.groups[extra.id] = extra;
  }

  User me;
  base(me, 0, c.seed.user_name);
  me.groups = {0};
  db.users[0] = me;
  db.next.user = 1;
  // alice: a second user to grant rights to (in group "users"; she cannot log in).
  std::vector<std::string> names = {"alice"};
  names.insert(names.end(), c.seed.extra_users.begin(), c.seed.extra_users.end());
  for (const std::string& u : names) {
    // Looks at the users stored so far, so it also catches a main user called "alice" and names
    // repeated within extra_users.
    const bool taken = std::any_of(db.users.begin(), db.users.end(), [&](const auto& e) { return e.second.name == u; });
    if (taken) continue;  // a seeded name asked for again adds nobody
    User extra;
    base(extra, db.next.user++, u);
    // An extra user owns its own record, replacing the owner 0 set by `base`.
    extra.uid = extra.id;
    extra.gid = 1;
    extra.groups = {1};
    db.users[extra.id] = extra;
  }

  Zone zone;
  base(zone, 0, "CorvaneZone");
  zone.endpoint = c.seed.endpoint;
  db.zones[0] = zone;
  db.next.zone = 1;

  struct DsSeed {
    const char* name;
    int type;
    const char* ds_mad;
    const char* tm_mad;
  };
  const DsSeed ds[] = {{"system", 1, "", "shared"}, {"default", 0, "fs", "shared"}, {"files", 2, "fs", "ssh"}};
  // The index becomes the id, and the default cluster's datastore list below relies on these being
  // 0, 1 and 2.
  for (int i = 0; i < 3; ++i) {
    Datastore d;
    base(d, i, ds[i].name);
    d.perms = {1, 1, 0, 1, 0, 0, 0, 0, 0};
    d.ds_type = ds[i].type;
    d.ds_mad = ds[i].ds_mad;
    d.tm_mad = ds[i].tm_mad;
    db.datastores[i] = d;
  }
  db.next.datastore = 3;

  Cluster cl;
  base(cl, 0, "default");
  cl.datastores = {0, 1, 2};
  for (int i = 0; i < c.seed.hosts; ++i) {
    Host h;
    // Names count from 1 while ids count from 0: id 0 is "host01".
    base(h, i, fmt::format("host{:02}", i + 1));
    h.cluster_id = 0;
    db.hosts[i] = h;
    cl.hosts.push_back(i);
  }
  db.next.host = c.seed.hosts;
  db.clusters[0] = cl;
  db.next.cluster = 100;

  // Rules every fresh cloud carries: users may create the usual kinds, and
  // everybody may use zones and marketplaces.
  db.acls[0] = Acl{0, 0x200000001ULL, 0x1000000000ULL | 0x4000000000ULL | 0x8000000000ULL | 0x20000000000ULL |
                                           0x400000000000ULL | 0x1000000000000ULL | 0x20000000000000ULL | 0x400000000ULL,
                   0x8, 0x100000000ULL};
  db.acls[1] = Acl{1, 0x400000000ULL, 0x800000000000ULL | 0x400000000ULL, 0x1, 0x400000000ULL};
  db.acls[2] = Acl{2, 0x400000000ULL, 0x8000000000000ULL | 0x10000000000000ULL | 0x400000000ULL, 0x1, 0x400000000ULL};
  db.next.acl = 3;

  SecGroup sg;
  base(sg, 0, "default");
  sg.perms = {1, 1, 0, 1, 0, 0, 1, 0, 0};
  sg.tmpl.elems = {Pair("DESCRIPTION", "The default security group is added to every network. Use it to add default filter rules for your networks."),
                   Vec("RULE", {{"PROTOCOL", "ALL"}, {"RULE_TYPE", "OUTBOUND"}}),
                   Vec("RULE", {{"PROTOCOL", "ALL"}, {"RULE_TYPE", "INBOUND"}})};
  db.secgroups[0] = sg;
  db.next.secgroup = 1;
}

}  // namespace sim
