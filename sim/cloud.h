// Internal to the simulator: the state the handlers work on, the call
// context, the method registry and the helpers shared by the handler files
// (errors, record rendering, owner/permission/lock/update operations that
// every entity kind offers). Everything here runs under the Service's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "sim/entities.h"
#include "sim/service.h"
#include "sim/template_text.h"
#include "sim/xmlrpc.h"

namespace sim {

struct PendingFailure {
  std::string kind;  // "boot" or "epilog"
  std::string message;
};

struct Cloud {
  Timings timings;
  SeedOptions seed;
  Db db;
  int64_t clock_offset_ms = 0;
  std::vector<PendingFailure> pending_failures;  // for the next machines allocated
  std::vector<std::string> pending_image_failures;  // for the next images allocated or cloned

  int64_t NowMs() const;
  int64_t NowSec() const { return NowMs() / 1000; }
  // The caller: the simulator serves one authenticated user, user 0.
  int64_t CallerId() const { return 0; }
  const User* Caller() const;

  // Advances the life cycles of every image and machine to now.
  void AdvanceAll();
  void AdvanceImage(Image& img);
  void AdvanceVm(Vm& vm);
  // The machines (not DONE) that use an image, a security group, a role.
  std::vector<int64_t> VmsUsingImage(int64_t image_id) const;
  // The same for every image at once: image ID -> machines, one pass.
  std::map<int64_t, std::vector<int64_t>> ImageUsers() const;
  std::vector<int64_t> VmsUsingSecGroup(int64_t sg_id) const;
  std::vector<int64_t> VmsUsingRole(int64_t vmgroup_id, const std::string& role) const;
  void ReleaseVmResources(Vm& vm);
  std::string UserName(int64_t uid) const;
  std::string GroupName(int64_t gid) const;
};

// One call: the method name and the arguments after the token, already
// checked against the method's signature.
struct Ctx {
  Cloud& c;
  const std::string& method;
  const std::vector<Value>& args;

  int64_t I(size_t i) const { return args[i].int_value(); }
  const std::string& S(size_t i) const { return args[i].str(); }
  bool B(size_t i) const { return args[i].bool_value(); }
  bool Has(size_t i) const { return i < args.size(); }

  Reply Fail(int64_t code, std::string_view msg) const {
    return Reply::Fail(code, fmt::format("[{}] {}", method, msg));
  }
  Reply NotFound(std::string_view what, int64_t id) const {
    return Fail(kNoExists, fmt::format("Error getting {} [{}].", what, id));
  }
};

using Handler = std::function<Reply(Ctx&)>;

struct ParamSpec {
  char type;  // 's' text, 'i' integer, 'b' boolean, 'a' array
  std::string name;
};
struct MethodDef {
  std::vector<ParamSpec> params;
  size_t required = 0;
  bool mutates = false;
  Handler fn;
};

struct Registry {
  std::map<std::string, MethodDef> methods;
  // `signature`: comma-separated "type:name" items; items after a "|" are
  // optional, e.g. "i:image ID,b:decrypt" or "s:template|b:check capacity".
  void Add(const std::string& name, const std::string& signature, bool mutates, Handler fn);
};

void RegisterTenancy(Registry& r);  // users, groups, ACL, clusters, zones, hosts, datastores, VDCs
void RegisterStorage(Registry& r);  // images
void RegisterCompute(Registry& r);  // templates, machines, VM groups
void RegisterNetwork(Registry& r);  // virtual networks, security groups
void SeedCloud(Cloud& c);

// --- record writing --------------------------------------------------------

void El(std::string& out, std::string_view name, int64_t v);
void ElText(std::string& out, std::string_view name, std::string_view text);
void ElIds(std::string& out, std::string_view name, const std::vector<int64_t>& ids);
void AppendOwner(std::string& out, const Cloud& c, const Base& o);  // UID GID UNAME GNAME
void AppendPerms(std::string& out, const Perms& p);
void AppendLock(std::string& out, const Base& o);  // nothing when unlocked
std::string JoinIds(const std::vector<int64_t>& ids, std::string_view sep = ",");

// --- parsing helpers ---------------------------------------------------------

std::optional<int64_t> ParseInt(std::string_view s);
std::optional<double> ParseFloat(std::string_view s);
std::string Upper(std::string_view s);
// A template text argument, or a failure reply naming the parse error.
base::Result<Tpl, Reply> ParseArgTemplate(const Ctx& ctx, const std::string& text, int64_t code);

// --- pool filters -------------------------------------------------------------

// who: -4 caller's group, -3 caller's own, -2 all, -1 caller's and group's,
// >= 0 that user's; start/end -1 for no bound.
bool PassesFilter(const Cloud& c, const Base& o, int64_t who, int64_t start, int64_t end);

// --- locks ---------------------------------------------------------------------

enum OpLevel { kOpUse = 1, kOpManage = 2, kOpAdmin = 3 };
std::string_view LockName(int level);
// A LOCKED failure when `o`'s lock forbids an operation of `level`.
std::optional<Reply> CheckLock(const Ctx& ctx, std::string_view kind_title, const Base& o, OpLevel level);

// --- generic operations ---------------------------------------------------------

// Validates a new name: not empty, no more than 128 bytes, no line breaks.
std::optional<Reply> CheckName(const Ctx& ctx, const std::string& name, int64_t code);

// Type parameters for the operations every owned kind shares.
template <class T>
struct KindOps {
  std::map<int64_t, T>& (*map)(Db&);
  const char* what;   // "image", as in "Error getting image [5]."
  const char* title;  // "Image", as in "Image [5] is locked"
  const char* upper;  // "IMAGE", as in "NAME is already taken by IMAGE 5."
  bool unique_per_owner;  // names unique among the owner's entities of the kind
  // Why the entity takes no change now (for example an image being
  // deleted), or null.
  const char* (*busy)(const T&) = nullptr;
};

template <class T>
std::optional<Reply> CheckBusy(const Ctx& ctx, const KindOps<T>& k, const T& o) {
  if (!k.busy) return std::nullopt;
  if (const char* why = k.busy(o)) return ctx.Fail(kAction, fmt::format("{} [{}] {}.", k.title, o.id, why));
  return std::nullopt;
}

template <class T>
T* Find(const Ctx& ctx, const KindOps<T>& k, int64_t id) {
  auto& m = k.map(ctx.c.db);
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

template <class T>
std::optional<Reply> CheckUniqueName(const Ctx& ctx, const KindOps<T>& k, const std::string& name, int64_t uid,
                                     int64_t self, int64_t code) {
  if (!k.unique_per_owner) return std::nullopt;
  for (auto& [id, o] : k.map(ctx.c.db)) {
    if (id != self && o.uid == uid && o.name == name) {
      return ctx.Fail(code, fmt::format("NAME is already taken by {} {}.", k.upper, id));
    }
  }
  return std::nullopt;
}

template <class T>
Reply OpRename(Ctx& ctx, const KindOps<T>& k) {
  T* o = Find(ctx, k, ctx.I(0));
  if (!o) return ctx.NotFound(k.what, ctx.I(0));
  if (auto r = CheckBusy(ctx, k, *o)) return *r;
  if (auto r = CheckLock(ctx, k.title, *o, kOpManage)) return *r;
  const std::string& name = ctx.S(1);
  if (auto r = CheckName(ctx, name, kAction)) return *r;
  if (auto r = CheckUniqueName(ctx, k, name, o->uid, o->id, kAction)) return *r;
  o->name = name;
  return Reply::Int(o->id);
}

template <class T>
Reply OpChmod(Ctx& ctx, const KindOps<T>& k) {
  T* o = Find(ctx, k, ctx.I(0));
  if (!o) return ctx.NotFound(k.what, ctx.I(0));
  for (size_t i = 1; i <= 9; ++i) {
    if (ctx.I(i) < -1 || ctx.I(i) > 1) {
      return ctx.Fail(kXmlRpcApi, fmt::format("Permission bit {} must be -1 (keep), 0 or 1, got {}.", i, ctx.I(i)));
    }
  }
  if (auto r = CheckBusy(ctx, k, *o)) return *r;
  if (auto r = CheckLock(ctx, k.title, *o, kOpManage)) return *r;
  for (size_t i = 0; i < 9; ++i) {
    if (ctx.I(i + 1) != -1) o->perms[i] = static_cast<int>(ctx.I(i + 1));
  }
  return Reply::Int(o->id);
}

template <class T>
Reply OpChown(Ctx& ctx, const KindOps<T>& k) {
  T* o = Find(ctx, k, ctx.I(0));
  if (!o) return ctx.NotFound(k.what, ctx.I(0));
  int64_t uid = ctx.I(1), gid = ctx.I(2);
  if (uid < -1 || gid < -1) return ctx.Fail(kXmlRpcApi, "User and group IDs must be -1 (keep) or an ID.");
  if (uid >= 0 && !ctx.c.db.users.count(uid)) return ctx.NotFound("user", uid);
  if (gid >= 0 && !ctx.c.db.groups.count(gid)) return ctx.NotFound("group", gid);
  if (auto r = CheckBusy(ctx, k, *o)) return *r;
  if (auto r = CheckLock(ctx, k.title, *o, kOpAdmin)) return *r;
  if (uid >= 0 && uid != o->uid) {
    if (auto r = CheckUniqueName(ctx, k, o->name, uid, o->id, kAction)) return *r;
  }
  if (uid >= 0) o->uid = uid;
  if (gid >= 0) o->gid = gid;
  return Reply::Int(o->id);
}

// Update of the TEMPLATE (or another template chosen by `pick`): 0 replaces,
// 1 merges. `check` may refuse the resulting template.
template <class T>
Reply OpUpdate(Ctx& ctx, const KindOps<T>& k, Tpl& (*pick)(T&) = nullptr,
               std::function<std::optional<Reply>(Ctx&, T&, Tpl&)> check = nullptr) {
  T* o = Find(ctx, k, ctx.I(0));
  if (!o) return ctx.NotFound(k.what, ctx.I(0));
  int64_t type = ctx.I(2);
  if (type != 0 && type != 1) {
    return ctx.Fail(kXmlRpcApi, fmt::format("Wrong update type {}: 0 replaces, 1 merges.", type));
  }
  if (auto r = CheckBusy(ctx, k, *o)) return *r;
  if (auto r = CheckLock(ctx, k.title, *o, kOpManage)) return *r;
  auto parsed = ParseArgTemplate(ctx, ctx.S(1), kInternal);
  if (!parsed.ok()) return parsed.error();
  Tpl& target = pick ? pick(*o) : o->tmpl;
  Tpl next = type == 0 ? std::move(parsed).value() : target;
  if (type == 1) MergeTemplate(next, *parsed);
  if (check) {
    if (auto r = check(ctx, *o, next)) return *r;
  }
  target = std::move(next);
  return Reply::Int(o->id);
}

template <class T>
Reply OpLock(Ctx& ctx, const KindOps<T>& k) {
  T* o = Find(ctx, k, ctx.I(0));
  if (!o) return ctx.NotFound(k.what, ctx.I(0));
  int64_t level = ctx.I(1);
  if (level < 1 || level > 4) {
    return ctx.Fail(kXmlRpcApi, fmt::format("Wrong lock level {}: 1 use, 2 manage, 3 admin, 4 all.", level));
  }
  if (auto r = CheckBusy(ctx, k, *o)) return *r;
  o->lock = static_cast<int>(level);
  o->lock_time = ctx.c.NowSec();
  return Reply::Int(o->id);
}

template <class T>
Reply OpUnlock(Ctx& ctx, const KindOps<T>& k) {
  T* o = Find(ctx, k, ctx.I(0));
  if (!o) return ctx.NotFound(k.what, ctx.I(0));
  o->lock = 0;
  o->lock_time = 0;
  return Reply::Int(o->id);
}

// Registers rename, chmod, chown, update, lock and unlock for a kind.
template <class T>
void AddCommonOps(Registry& r, const std::string& prefix, const KindOps<T>& k, bool with_update = true,
                  bool with_lock = true) {
  r.Add(prefix + ".rename", "i:ID,s:new name", true, [k](Ctx& c) { return OpRename(c, k); });
  r.Add(prefix + ".chmod",
        "i:ID,i:owner use,i:owner manage,i:owner admin,i:group use,i:group manage,i:group admin,i:other use,"
        "i:other manage,i:other admin",
        true, [k](Ctx& c) { return OpChmod(c, k); });
  r.Add(prefix + ".chown", "i:ID,i:user ID,i:group ID", true, [k](Ctx& c) { return OpChown(c, k); });
  if (with_update) {
    r.Add(prefix + ".update", "i:ID,s:template,i:update type", true, [k](Ctx& c) { return OpUpdate(c, k); });
  }
  if (with_lock) {
    r.Add(prefix + ".lock", "i:ID,i:lock level|b:test", true, [k](Ctx& c) { return OpLock(c, k); });
    r.Add(prefix + ".unlock", "i:ID", true, [k](Ctx& c) { return OpUnlock(c, k); });
  }
}

// A pool answer: <ROOT> with one record per entity that passes.
template <class T, class R, class P = std::nullptr_t>
std::string RenderPool(const std::map<int64_t, T>& m, std::string_view root, R&& render, P pass = nullptr) {
  std::string out = fmt::format("<{}>", root);
  for (const auto& [id, o] : m) {
    if constexpr (std::is_same_v<P, std::nullptr_t>) {
      render(out, o);
    } else {
      if (pass(o)) render(out, o);
    }
  }
  out += fmt::format("</{}>", root);
  return out;
}

// Common head of owned records: ID UID GID UNAME GNAME NAME PERMISSIONS [LOCK].
void AppendHead(std::string& out, const Cloud& c, const Base& o);

}  // namespace sim
