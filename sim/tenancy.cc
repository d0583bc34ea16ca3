// Users, groups with quotas, ACL rules, clusters, zones, hosts, datastores
// and virtual data centers.
#include <algorithm>
#include <cstdlib>

#include <pugixml.hpp>

#include "sim/cloud.h"

namespace sim {
namespace {

// Implements the tenancy methods as small handlers over the maps in `Db`, which `RegisterTenancy`
// binds to their call names and argument signatures. A handler finds its entities, makes its
// checks, changes the stored record in place and answers with an ID or an XML document. Relations
// are mostly kept on one side only (users hold their groups, clusters hold their datastores), and
// the Render and Append functions derive the other side on each read. Quota usage is likewise
// counted from images and machines at render time, so quota entries store limits alone. Deletions
// must therefore also clear the ID from the lists that refer to it.
std::map<int64_t, Group>& Groups(Db& db) { return db.groups; }
std::map<int64_t, User>& Users(Db& db) { return db.users; }
std::map<int64_t, Cluster>& Clusters(Db& db) { return db.clusters; }
std::map<int64_t, Vdc>& Vdcs(Db& db) { return db.vdcs; }
std::map<int64_t, Datastore>& Datastores(Db& db) { return db.datastores; }
std::map<int64_t, Host>& Hosts(Db& db) { return db.hosts; }

// Each constant tells the shared helpers how to reach one kind of entity: the accessor for its
// map, then the spellings of its name. `Find` and `OpUpdate` take the constant in place of the
// map, so the handlers for different kinds can share them.
const KindOps<Group> kGroup{Groups, "group", "Group", "GROUP", false};
const KindOps<User> kUser{Users, "user", "User", "USER", false};
const KindOps<Cluster> kCluster{Clusters, "cluster", "Cluster", "CLUSTER", false};
const KindOps<Vdc> kVdc{Vdcs, "VDC", "VDC", "VDC", false};
const KindOps<Datastore> kDatastore{Datastores, "datastore", "Datastore", "DATASTORE", false};
const KindOps<Host> kHost{Hosts, "host", "Host", "HOST", false};

bool Contains(const std::vector<int64_t>& v, int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Names must be unique among all entities of a kind that has no owner.
template <class T>
std::optional<Reply> CheckGlobalName(const Ctx& ctx, const std::map<int64_t, T>& m, const std::string& name,
                                     std::string_view upper, int64_t self, int64_t code) {
  // The general name check comes first, so a name it refuses gets that answer and not a message
  // about duplicates.
  if (auto r = CheckName(ctx, name, code)) return r;
  for (const auto& [id, o] : m) {
    // `self` lets an entity be renamed to the name it already has; allocations pass -1 because
    // they have no ID yet. The comparison is exact, so names that differ only in case count as
    // different.
    if (id != self && o.name == name) return ctx.Fail(code, fmt::format("NAME is already taken by {} {}.", upper, id));
  }
  return std::nullopt;
}

// --- quotas ------------------------------------------------------------------

struct Usage {
  std::map<int64_t, std::pair<int64_t, int64_t>> ds;  // datastore -> (images, size)
  std::map<int64_t, int64_t> net;                     // network -> leases
  std::map<int64_t, int64_t> img;                     // image -> running machines
  // The running_* totals are a subset of the plain ones: a machine that adds to `running_memory`
  // has added to `memory` too. `disk` sums only the disks that are not backed by an image.
  int64_t vms = 0, memory = 0, running_vms = 0, running_memory = 0, disk = 0;
  double cpu = 0, running_cpu = 0;
};

// Walks the whole image and machine maps for one owner, matching on the group ID when `by_group`
// is set and on the user ID otherwise. Nothing is cached, so the result can't drift from the
// store, but each call costs a full pass over both maps.
Usage UsageOf(const Cloud& c, bool by_group, int64_t id) {
  Usage u;
  for (const auto& [iid, img] : c.db.images) {
    // Images in state 7 are left out of the usage, as machines in state 6 are in the loop below.
    if ((by_group ? img.gid : img.uid) != id || img.state == 7) continue;
    auto& d = u.ds[img.ds_id];
    d.first += 1;
    d.second += img.size;
  }
  for (const auto& [vid, vm] : c.db.vms) {
    if ((by_group ? vm.gid : vm.uid) != id || vm.state == 6) continue;
    // MEMORY and CPU live as text in the machine's template. A missing or unparsable value counts
    // as 0, so one odd machine can't make the whole rendering fail.
    int64_t mem = ParseInt(vm.tmpl.GetOr("MEMORY", "0")).value_or(0);
    double cpu = ParseFloat(vm.tmpl.GetOr("CPU", "0")).value_or(0);
    u.vms += 1;
    u.memory += mem;
    u.cpu += cpu;
    // With MEMORY 1024 on a machine in state 3 and 512 on one in state 1, `memory` ends at 1536
    // and `running_memory` at 1024.
    if (vm.state == 3) {
      u.running_vms += 1;
      u.running_memory += mem;
      u.running_cpu += cpu;
    }
    for (const TplElem* d : vm.tmpl.Vectors("DISK")) {
      // A disk counts in one place only. With a numeric IMAGE_ID it adds one to that image's
      // counter; otherwise its SIZE goes to the `disk` total. A machine with two disks from image
      // 4 adds 2 to `img[4]`.
      if (auto iid = ParseInt(d->Get("IMAGE_ID") ? *d->Get("IMAGE_ID") : "")) {
        u.img[*iid] += 1;
      } else {
        u.disk += ParseInt(d->Get("SIZE") ? *d->Get("SIZE") : "0").value_or(0);
      }
    }
    for (const TplElem* n : vm.tmpl.Vectors("NIC")) {
      // Each NIC with a numeric NETWORK_ID counts as one lease of that network; a NIC without one
      // is skipped.
      if (auto nid = ParseInt(n->Get("NETWORK_ID") ? *n->Get("NETWORK_ID") : "")) u.net[*nid] += 1;
    }
  }
  return u;
}

// Going through float hides the rounding noise of summed doubles: 0.1 + 0.2 is 0.30000000000000004
// as a double but prints as 0.3 here. `SetFloatLimit` uses the same form, so limits and usage read
// alike.
std::string Num(double v) { return fmt::format("{}", static_cast<float>(v)); }

// Writes the four quota sections, pairing each stored limit with its usage. Only entries that have
// a limit are listed: usage of a datastore, network or image without a quota entry does not
// appear. The caller must pass the usage of the same user or group that owns `q`.
void AppendQuotaLists(std::string& out, const Quotas& q, const Usage& u) {
  out += "<DATASTORE_QUOTA>";
  for (const DatastoreQuota& d : q.datastore) {
    auto it = u.ds.find(d.id);
    // A limit may exist for a datastore the owner has no images in, so a missing usage entry reads
    // as zero images and zero size.
    auto used = it == u.ds.end() ? std::pair<int64_t, int64_t>{0, 0} : it->second;
    out += "<DATASTORE>";
    El(out, "ID", d.id);
    El(out, "IMAGES", d.images);
    El(out, "IMAGES_USED", used.first);
    El(out, "SIZE", d.size);
    El(out, "SIZE_USED", used.second);
    out += "</DATASTORE>";
  }
  out += "</DATASTORE_QUOTA><NETWORK_QUOTA>";
  for (const NetworkQuota& n : q.network) {
    auto it = u.net.find(n.id);
    out += "<NETWORK>";
    El(out, "ID", n.id);
    El(out, "LEASES", n.leases);
    El(out, "LEASES_USED", it == u.net.end() ? 0 : it->second);
    out += "</NETWORK>";
  }
  out += "</NETWORK_QUOTA><VM_QUOTA>";
  // The VM section has at most one entry, and it stays empty until a quota update has named a VM
  // vector. CPU limits are written as text because they are stored as formatted strings, while the
  // other limits are integers.
  if (q.vm.set) {
    out += "<VM>";
    ElText(out, "CPU", q.vm.cpu);
    ElText(out, "CPU_USED", Num(u.cpu));
    El(out, "MEMORY", q.vm.memory);
    El(out, "MEMORY_USED", u.memory);
    ElText(out, "RUNNING_CPU", q.vm.running_cpu);
    ElText(out, "RUNNING_CPU_USED", Num(u.running_cpu));
    El(out, "RUNNING_MEMORY", q.vm.running_memory);
    El(out, "RUNNING_MEMORY_USED", u.running_memory);
    El(out, "RUNNING_VMS", q.vm.running_vms);
    El(out, "RUNNING_VMS_USED", u.running_vms);
    El(out, "SYSTEM_DISK_SIZE", q.vm.system_disk_size);
    El(out, "SYSTEM_DISK_SIZE_USED", u.disk);
    El(out, "VMS", q.vm.vms);
    El(out, "VMS_USED", u.vms);
    out += "</VM>";
  }
  out += "</VM_QUOTA><IMAGE_QUOTA>";
  for (const ImageQuota& i : q.image) {
    auto it = u.img.find(i.id);
    out += "<IMAGE>";
    El(out, "ID", i.id);
    El(out, "RVMS", i.rvms);
    El(out, "RVMS_USED", it == u.img.end() ? 0 : it->second);
    out += "</IMAGE>";
  }
  out += "</IMAGE_QUOTA>";
}

constexpr std::string_view kEmptyQuotaLists =
    "<DATASTORE_QUOTA></DATASTORE_QUOTA><NETWORK_QUOTA></NETWORK_QUOTA><VM_QUOTA></VM_QUOTA>"
    "<IMAGE_QUOTA></IMAGE_QUOTA>";

// The quota limits of one quota entry: name -> text, from XML elements or
// from the pairs of a template vector.
using Limits = std::vector<std::pair<std::string, std::string>>;

// Turns the child elements of one quota entry into name and text pairs. Names are upper-cased
// because `ParseTemplate` does the same to its keys; `FindLimit` and `ApplyQuotas` can then
// compare exactly for both input forms.
base::Result<Limits, std::string> LimitsFromXml(pugi::xml_node n) {
  Limits out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    // Text and comments between the elements are nodes as well and must not become limits.
    if (c.type() != pugi::node_element) continue;
    out.emplace_back(Upper(c.name()), c.text().get());
  }
  return out;
}

// Applies limits to an entry; "_USED" values are the cloud's to compute and
// are ignored. -1 means the default limit, -2 unlimited.
std::optional<std::string> SetLimit(const std::string& key, const std::string& text, int64_t& field) {
  // The field is written only after both checks pass, so a refused value leaves the old limit in
  // place. For example "-2" is stored, while "-3" and "abc" give an error text.
  auto v = ParseInt(text);
  if (!v) return fmt::format("{} must be an integer, got \"{}\"", key, text);
  if (*v < -2) return fmt::format("Negative value for {}: {}", key, *v);
  field = *v;
  return std::nullopt;
}

std::optional<std::string> SetFloatLimit(const std::string& key, const std::string& text, std::string& field) {
  auto v = ParseFloat(text);
  if (!v) return fmt::format("{} must be a number, got \"{}\"", key, text);
  if (*v < -2) return fmt::format("Negative value for {}: {}", key, text);
  field = Num(*v);
  return std::nullopt;
}

// The parsed form of a quota request, the same for XML and template input. Each `Limits` in the
// vectors is one entry and still holds its ID among the pairs. `vm` is a single optional entry
// because VM limits have no ID.
struct QuotaUpdate {
  std::vector<Limits> datastore, network, image;
  std::optional<Limits> vm;
};

// Accepts two notations and chooses by the first character that is not white space: "<" means XML,
// anything else goes to the template parser. It only collects names and texts; IDs and numbers are
// checked later in `ApplyQuotas`.
base::Result<QuotaUpdate, std::string> ParseQuotaText(const std::string& text) {
  QuotaUpdate up;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '<') {
    pugi::xml_document doc;
    // `load_buffer` parses a private copy, so the caller's text stays unchanged. Its result
    // converts to false on a parse error.
    if (!doc.load_buffer(text.data(), text.size())) return base::MakeUnexpected(std::string("the quota XML is not well formed"));
    pugi::xml_node root = doc.document_element();
    struct Section {
      const char* list;
      const char* item;
      std::vector<Limits>* into;
    };
    // The three sections whose entries carry an ID have the same shape, so a small table drives
    // one loop. The VM section is handled apart, since it keeps one entry only.
    for (Section s : {Section{"DATASTORE_QUOTA", "DATASTORE", &up.datastore},
                      Section{"NETWORK_QUOTA", "NETWORK", &up.network}, Section{"IMAGE_QUOTA", "IMAGE", &up.image}}) {
      for (pugi::xml_node l = root.child(s.list); l; l = l.next_sibling(s.list)) {
        for (pugi::xml_node i = l.child(s.item); i; i = i.next_sibling(s.item)) {
          ASSIGN_OR_RETURN(Limits lim, LimitsFromXml(i));
          s.into->push_back(std::move(lim));
        }
      }
      // The bare form (a DATASTORE element directly under the root) too.
      for (pugi::xml_node i = root.child(s.item); i; i = i.next_sibling(s.item)) {
        ASSIGN_OR_RETURN(Limits lim, LimitsFromXml(i));
        s.into->push_back(std::move(lim));
      }
    }
    for (pugi::xml_node l = root.child("VM_QUOTA"); l; l = l.next_sibling("VM_QUOTA")) {
      // If there are several VM entries, each one replaces the one before as a whole; their limits
      // are not combined. A VM element directly under the root is read last and therefore wins.
      if (pugi::xml_node vm = l.child("VM")) {
        ASSIGN_OR_RETURN(Limits lim, LimitsFromXml(vm));
        up.vm = std::move(lim);
      }
    }
    if (pugi::xml_node vm = root.child("VM")) {
      ASSIGN_OR_RETURN(Limits lim, LimitsFromXml(vm));
      up.vm = std::move(lim);
    }
    return up;
  }
  auto tpl = ParseTemplate(text);
  if (!tpl.ok()) return base::MakeUnexpected(tpl.error());
  for (const TplElem& e : tpl->elems) {
    // Quotas come as vectors, such as DATASTORE=[ ID="1", IMAGES="5" ], which becomes one
    // datastore entry with the pairs ID=1 and IMAGES=5. Plain pairs, and vectors with other names,
    // are ignored.
    if (!e.is_vector) continue;
    Limits lim;
    for (const TplPair& p : e.pairs) lim.emplace_back(p.key, p.value);
    if (e.key == "DATASTORE") up.datastore.push_back(lim);
    else if (e.key == "NETWORK") up.network.push_back(lim);
    else if (e.key == "IMAGE") up.image.push_back(lim);
    else if (e.key == "VM") up.vm = lim;
  }
  return up;
}

// Gives the first pair with the key, or null. The result points into `l` and is valid only as long
// as that list is unchanged.
const std::string* FindLimit(const Limits& l, std::string_view key) {
  for (const auto& [k, v] : l) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Merges a quota update into `q`: entries are matched by ID; limits that are
// named replace the old ones, the others stay.
std::optional<std::string> ApplyQuotas(Quotas& q, const QuotaUpdate& up) {
  // All changes go to a copy that replaces `q` only at the end. An error in any entry returns
  // early and leaves the stored quotas as they were, so an update applies completely or not at
  // all.
  Quotas next = q;
  // Finds the ID that ties an entry to an existing quota. A missing, non-numeric or negative ID is
  // an error that stops the whole update. Whether the datastore, network or image exists is not
  // checked here.
  auto id_of = [](const Limits& l, const char* kind) -> base::Result<int64_t, std::string> {
    const std::string* id = FindLimit(l, "ID");
    if (!id) return base::MakeUnexpected(fmt::format("{} quota without ID", kind));
    auto v = ParseInt(*id);
    if (!v || *v < 0) return base::MakeUnexpected(fmt::format("{} quota ID must be an ID, got \"{}\"", kind, *id));
    return *v;
  };
  for (const Limits& l : up.datastore) {
    auto id = id_of(l, "DATASTORE");
    if (!id.ok()) return id.error();
    auto it = std::find_if(next.datastore.begin(), next.datastore.end(), [&](auto& d) { return d.id == *id; });
    // Inserting may move the vector's elements, so the iterator has to be taken from the result of
    // `insert`. Two entries with the same ID in one update find the same record, and the later
    // values win.
    if (it == next.datastore.end()) it = next.datastore.insert(next.datastore.end(), DatastoreQuota{*id});
    // Names that are not limits, such as ID or IMAGES_USED, fall through without an error, so a
    // client may send back the XML it was given. With IMAGES 5 and SIZE 1000 stored, an update
    // naming IMAGES=-1 keeps the entry as -1 and 1000; naming SIZE=-1 as well removes it below.
    for (const auto& [k, v] : l) {
      if (k == "IMAGES") { if (auto e = SetLimit(k, v, it->images)) return e; }
      if (k == "SIZE") { if (auto e = SetLimit(k, v, it->size)) return e; }
    }
  }
  for (const Limits& l : up.network) {
    auto id = id_of(l, "NETWORK");
    if (!id.ok()) return id.error();
    auto it = std::find_if(next.network.begin(), next.network.end(), [&](auto& d) { return d.id == *id; });
    if (it == next.network.end()) it = next.network.insert(next.network.end(), NetworkQuota{*id});
    for (const auto& [k, v] : l) {
      if (k == "LEASES") { if (auto e = SetLimit(k, v, it->leases)) return e; }
    }
  }
  for (const Limits& l : up.image) {
    auto id = id_of(l, "IMAGE");
    if (!id.ok()) return id.error();
    auto it = std::find_if(next.image.begin(), next.image.end(), [&](auto& d) { return d.id == *id; });
    if (it == next.image.end()) it = next.image.insert(next.image.end(), ImageQuota{*id});
    for (const auto& [k, v] : l) {
      if (k == "RVMS") { if (auto e = SetLimit(k, v, it->rvms)) return e; }
    }
  }
  if (up.vm) {
    // This flag makes `AppendQuotaLists` write the VM section from now on, even when the update
    // named none of the limits known here.
    next.vm.set = true;
    for (const auto& [k, v] : *up.vm) {
      std::optional<std::string> e;
      if (k == "CPU") e = SetFloatLimit(k, v, next.vm.cpu);
      else if (k == "RUNNING_CPU") e = SetFloatLimit(k, v, next.vm.running_cpu);
      else if (k == "MEMORY") e = SetLimit(k, v, next.vm.memory);
      else if (k == "RUNNING_MEMORY") e = SetLimit(k, v, next.vm.running_memory);
      else if (k == "RUNNING_VMS") e = SetLimit(k, v, next.vm.running_vms);
      else if (k == "SYSTEM_DISK_SIZE") e = SetLimit(k, v, next.vm.system_disk_size);
      else if (k == "VMS") e = SetLimit(k, v, next.vm.vms);
      if (e) return e;
    }
  }
  // An entry set back to the default quota in every limit no longer limits
  // anything: it leaves the record, as the cloud drops such entries.
  std::erase_if(next.datastore, [](const DatastoreQuota& d) { return d.images == -1 && d.size == -1; });
  std::erase_if(next.network, [](const NetworkQuota& n) { return n.leases == -1; });
  std::erase_if(next.image, [](const ImageQuota& i) { return i.rvms == -1; });
  q = std::move(next);
  return std::nullopt;
}

// --- groups and users ---------------------------------------------------------

std::vector<int64_t> MembersOf(const Cloud& c, int64_t gid) {
  // Membership is stored on the users only, so a group's member list is collected by scanning
  // them. The result is in ascending ID order because the map is.
  std::vector<int64_t> out;
  for (const auto& [id, u] : c.db.users) {
    if (Contains(u.groups, gid)) out.push_back(id);
  }
  return out;
}

// The part of a group that its own record and the pool have in common. It opens and closes no
// GROUP element, so the caller must write both tags.
void AppendGroupShort(std::string& out, const Cloud& c, const Group& g) {
  El(out, "ID", g.id);
  ElText(out, "NAME", g.name);
  AppendTemplateXml(out, g.tmpl, "TEMPLATE");
  ElIds(out, "USERS", MembersOf(c, g.id));
  ElIds(out, "ADMINS", g.admins);
}

std::string RenderGroup(const Cloud& c, const Group& g) {
  std::string out = "<GROUP>";
  AppendGroupShort(out, c, g);
  // `true` selects usage by group: images and machines count through their own group ID, not
  // through the groups their owner belongs to.
  AppendQuotaLists(out, g.quotas, UsageOf(c, true, g.id));
  out += "<DEFAULT_GROUP_QUOTAS>";
  out += kEmptyQuotaLists;
  out += "</DEFAULT_GROUP_QUOTAS></GROUP>";
  return out;
}

std::string RenderGroupPool(const Cloud& c) {
  std::string out = "<GROUP_POOL>";
  for (const auto& [id, g] : c.db.groups) {
    out += "<GROUP>";
    AppendGroupShort(out, c, g);
    out += "</GROUP>";
  }
  // The pool lists every group first and then a QUOTAS block for each one, linked by ID, which is
  // why the map is walked twice. The single record from `RenderGroup` holds its quotas inline
  // instead.
  for (const auto& [id, g] : c.db.groups) {
    out += "<QUOTAS>";
    El(out, "ID", id);
    AppendQuotaLists(out, g.quotas, UsageOf(c, true, id));
    out += "</QUOTAS>";
  }
  out += "<DEFAULT_GROUP_QUOTAS>";
  out += kEmptyQuotaLists;
  out += "</DEFAULT_GROUP_QUOTAS></GROUP_POOL>";
  return out;
}

// Writes a complete USER element including the quotas; both the single record and the pool use it.
// `UsageOf` runs for each user, so the cost of the pool grows with users times images and
// machines.
void AppendUser(std::string& out, const Cloud& c, const User& u) {
  out += "<USER>";
  El(out, "ID", u.id);
  El(out, "GID", u.gid);
  ElIds(out, "GROUPS", u.groups);
  ElText(out, "GNAME", c.GroupName(u.gid));
  ElText(out, "NAME", u.name);
  ElText(out, "AUTH_DRIVER", u.auth_driver);
  El(out, "ENABLED", u.enabled);
  AppendTemplateXml(out, u.tmpl, "TEMPLATE");
  AppendQuotaLists(out, u.quotas, UsageOf(c, false, u.id));
  out += "<DEFAULT_USER_QUOTAS>";
  out += kEmptyQuotaLists;
  out += "</DEFAULT_USER_QUOTAS></USER>";
}

// Resolves -1 to the calling user, so that a client can ask for its own record without knowing its
// ID.
int64_t SelfOr(const Ctx& ctx, int64_t id) { return id == -1 ? ctx.c.CallerId() : id; }

Reply GroupAllocate(Ctx& ctx) {
  const std::string& name = ctx.S(0);
  if (auto r = CheckGlobalName(ctx, ctx.c.db.groups, name, "GROUP", -1, kAllocate)) return *r;
  Group g;
  // The counter only moves forward here, so the ID of a deleted group is not given out again. It
  // is taken after the name check, and a refused name uses up no ID.
  g.id = ctx.c.db.next.group++;
  g.name = name;
  g.regtime = ctx.c.NowSec();
  ctx.c.db.groups[g.id] = g;
  return Reply::Int(g.id);
}

Reply GroupInfo(Ctx& ctx) {
  int64_t id = ctx.I(0);
  // -1 asks for the caller's primary group; if the caller has no user record, group 0 is used.
  if (id == -1) {
    const User* me = ctx.c.Caller();
    id = me ? me->gid : 0;
  }
  Group* g = Find(ctx, kGroup, id);
  if (!g) return ctx.NotFound("group", id);
  return Reply::Text(RenderGroup(ctx.c, *g));
}

// Adds or removes an administrator. An administrator must be a member of the group: the add branch
// requires it here, and `UserGroupChange` and `UserDelete` drop the role together with the
// membership or the user.
Reply GroupAdmin(Ctx& ctx, bool add) {
  Group* g = Find(ctx, kGroup, ctx.I(0));
  if (!g) return ctx.NotFound("group", ctx.I(0));
  User* u = Find(ctx, kUser, ctx.I(1));
  if (!u) return ctx.NotFound("user", ctx.I(1));
  if (add) {
    if (!Contains(u->groups, g->id)) {
      return ctx.Fail(kAction, fmt::format("User {} is not a member of group {}.", u->id, g->id));
    }
    if (Contains(g->admins, u->id)) {
      return ctx.Fail(kAction, fmt::format("User {} is already an administrator of group {}.", u->id, g->id));
    }
    g->admins.push_back(u->id);
  } else {
    if (!Contains(g->admins, u->id)) {
      return ctx.Fail(kAction, fmt::format("User {} is not an administrator of group {}.", u->id, g->id));
    }
    std::erase(g->admins, u->id);
  }
  return Reply::Int(g->id);
}

Reply GroupQuota(Ctx& ctx) {
  Group* g = Find(ctx, kGroup, ctx.I(0));
  if (!g) return ctx.NotFound("group", ctx.I(0));
  auto up = ParseQuotaText(ctx.S(1));
  if (!up.ok()) return ctx.Fail(kAction, "Error parsing quota template: " + up.error());
  if (auto e = ApplyQuotas(g->quotas, *up)) return ctx.Fail(kAction, "Error setting quotas: " + *e);
  return Reply::Int(g->id);
}

Reply GroupDelete(Ctx& ctx) {
  Group* g = Find(ctx, kGroup, ctx.I(0));
  if (!g) return ctx.NotFound("group", ctx.I(0));
  // IDs below 100 are treated as built in and refused before anything is changed.
  if (g->id < 100) return ctx.Fail(kAction, fmt::format("Group {} is a system group and cannot be deleted.", g->id));
  // Every user needs an existing primary group, so the group stays as long as one user's `gid`
  // points at it. This check must finish before the erasing loops, or a refused delete would
  // already have removed memberships.
  for (const auto& [uid, u] : ctx.c.db.users) {
    if (u.gid == g->id) {
      return ctx.Fail(kAction, fmt::format("Group {} is not empty: it is the primary group of user {}.", g->id, uid));
    }
  }
  // Secondary memberships and VDC memberships end with the group.
  for (auto& [uid, u] : ctx.c.db.users) std::erase(u.groups, g->id);
  for (auto& [vid, v] : ctx.c.db.vdcs) std::erase(v.groups, g->id);
  // `g` points at the record that is erased here, so the reply takes the ID from the arguments.
  ctx.c.db.groups.erase(g->id);
  return Reply::Int(ctx.I(0));
}

// Adds or removes a secondary membership. The list in `u->groups` also holds the primary group,
// and this function keeps that true by refusing to remove it; `UserChgrp` is the way to change the
// primary one.
Reply UserGroupChange(Ctx& ctx, bool add) {
  User* u = Find(ctx, kUser, ctx.I(0));
  if (!u) return ctx.NotFound("user", ctx.I(0));
  Group* g = Find(ctx, kGroup, ctx.I(1));
  if (!g) return ctx.NotFound("group", ctx.I(1));
  if (add) {
    if (Contains(u->groups, g->id)) {
      return ctx.Fail(kAction, fmt::format("User {} is already in group {}.", u->id, g->id));
    }
    u->groups.push_back(g->id);
  } else {
    if (u->gid == g->id) return ctx.Fail(kAction, "Cannot remove the user's primary group; change it first.");
    if (!Contains(u->groups, g->id)) return ctx.Fail(kAction, fmt::format("User {} is not in group {}.", u->id, g->id));
    std::erase(u->groups, g->id);
    // Membership is the condition for being an administrator, so the role must end with it.
    std::erase(g->admins, u->id);
  }
  return Reply::Int(u->id);
}

Reply UserAllocate(Ctx& ctx) {
  const std::string& name = ctx.S(0);
  if (auto r = CheckGlobalName(ctx, ctx.c.db.users, name, "USER", -1, kAllocate)) return *r;
  // Spaces and colons are refused on top of the checks that all names get.
  if (name.find_first_of(" :") != std::string::npos) return ctx.Fail(kAllocate, "Invalid NAME, it cannot hold spaces or ':'.");
  if (ctx.S(1).empty()) return ctx.Fail(kAllocate, "Invalid password, it cannot be empty.");
  User u;
  u.id = ctx.c.db.next.user++;
  u.name = name;
  u.uid = u.id;
  // Group 1 is the default primary group; a list of groups in the optional arguments overrides it.
  u.gid = 1;
  u.regtime = ctx.c.NowSec();
  if (ctx.Has(2) && !ctx.S(2).empty()) u.auth_driver = ctx.S(2);
  if (ctx.Has(3)) {
    std::vector<int64_t> groups;
    // Group IDs are checked one by one, and a wrong type or an unknown group ends the call before
    // the user is stored. Repeated IDs are dropped: the list 100, 1, 100 gives the groups 100 and
    // 1, with 100 as primary.
    for (const Value& v : ctx.args[3].array()) {
      if (v.kind() != Value::Kind::kInt) return ctx.Fail(kXmlRpcApi, "Group IDs must be integers.");
      if (!ctx.c.db.groups.count(v.int_value())) return ctx.NotFound("group", v.int_value());
      if (!Contains(groups, v.int_value())) groups.push_back(v.int_value());
    }
    if (!groups.empty()) u.gid = groups.front();
    u.groups = groups;
  }
  // With no list, or an empty one, the user gets just the default group, so `groups` contains
  // `gid` in every case.
  if (u.groups.empty()) u.groups = {u.gid};
  // The password is not kept: only the configured user can log in.
  ctx.c.db.users[u.id] = u;
  return Reply::Int(u.id);
}

Reply UserChgrp(Ctx& ctx) {
  User* u = Find(ctx, kUser, ctx.I(0));
  if (!u) return ctx.NotFound("user", ctx.I(0));
  Group* g = Find(ctx, kGroup, ctx.I(1));
  if (!g) return ctx.NotFound("group", ctx.I(1));
  // Erasing first avoids a duplicate when the user is a member already, and inserting at the front
  // keeps the primary group first. Groups 1, 100 with a change to 100 become 100, 1; the old
  // primary group stays as a secondary one.
  std::erase(u->groups, g->id);
  u->groups.insert(u->groups.begin(), g->id);
  u->gid = g->id;
  return Reply::Int(u->id);
}

Reply UserDelete(Ctx& ctx) {
  User* u = Find(ctx, kUser, ctx.I(0));
  if (!u) return ctx.NotFound("user", ctx.I(0));
  if (u->id == ctx.c.CallerId()) return ctx.Fail(kAction, "The administrator user cannot be deleted.");
  // The role lists of all groups must lose the ID before the user goes, because `u` is no longer
  // valid after the erase.
  for (auto& [gid, g] : ctx.c.db.groups) std::erase(g.admins, u->id);
  ctx.c.db.users.erase(u->id);
  return Reply::Int(ctx.I(0));
}

// --- ACL rules ----------------------------------------------------------------------

constexpr uint64_t kIdFlags = 0xF00000000ULL;
// Exactly one of these bits says how to read an ID component: one entity, a group, all, or a
// cluster. They occupy bits 32 to 35, above a 32-bit ID, so 0x200000064 is the group flag with ID
// 100.
constexpr uint64_t kIndividual = 0x100000000ULL, kGroupFlag = 0x200000000ULL, kAll = 0x400000000ULL,
                   kClusterFlag = 0x800000000ULL;

// Pairs a resource type's bit with its name in the readable rule. The bits lie above the 36 bits
// of the ID component, so one 64-bit number holds a set of types and the ID they apply to.
struct ResourceName {
  uint64_t bit;
  const char* name;
};
constexpr ResourceName kResources[] = {
    {0x1000000000ULL, "VM"},           {0x2000000000ULL, "HOST"},          {0x4000000000ULL, "NET"},
    {0x8000000000ULL, "IMAGE"},        {0x10000000000ULL, "USER"},         {0x20000000000ULL, "TEMPLATE"},
    {0x40000000000ULL, "GROUP"},       {0x100000000000ULL, "DATASTORE"},   {0x200000000000ULL, "CLUSTER"},
    {0x400000000000ULL, "DOCUMENT"},   {0x800000000000ULL, "ZONE"},        {0x1000000000000ULL, "SECGROUP"},
    {0x2000000000000ULL, "VDC"},       {0x4000000000000ULL, "VROUTER"},    {0x8000000000000ULL, "MARKETPLACE"},
    {0x10000000000000ULL, "MARKETPLACEAPP"}, {0x20000000000000ULL, "VMGROUP"}, {0x40000000000000ULL, "VNTEMPLATE"}};
// The position is the bit number: USE is 1, MANAGE 2, ADMIN 4 and CREATE 8. `AclString` relies on
// this order.
constexpr const char* kRights[] = {"USE", "MANAGE", "ADMIN", "CREATE"};

// The union of the table's bits, so a type added to `kResources` is accepted by `AclAdd` without a
// second list to maintain.
uint64_t KnownResourceBits() {
  uint64_t all = 0;
  for (const ResourceName& r : kResources) all |= r.bit;
  return all;
}

std::optional<uint64_t> ParseHex(const std::string& s) {
  // Sixteen hexadecimal digits fill 64 bits exactly, so the limit rules out overflow in the shift
  // below. There is no room for a "0x" prefix: the "x" is refused as a digit.
  if (s.empty() || s.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return std::nullopt;
    // Each digit moves the value up by four bits: "1F" gives 1, then 16 + 15 = 31.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

// "#5", "@100", "*" or "%0" of an ID component; empty when malformed.
std::string IdText(uint64_t v) {
  uint64_t flags = v & kIdFlags;
  uint64_t id = v & 0xFFFFFFFFULL;
  if (flags == kIndividual) return fmt::format("#{}", id);
  if (flags == kGroupFlag) return fmt::format("@{}", id);
  if (flags == kAll) return "*";
  if (flags == kClusterFlag) return fmt::format("%{}", id);
  return {};
}

// Why an ID component is not valid, or nothing.
std::optional<std::string> CheckId(uint64_t v, std::string_view what, bool allow_cluster) {
  uint64_t flags = v & kIdFlags;
  // Comparing the whole flag field, not single bits, refuses both no flag and several: 0x300000000
  // sets two and fails. The cluster form is accepted only where the caller allows it.
  if (flags != kIndividual && flags != kGroupFlag && flags != kAll && !(allow_cluster && flags == kClusterFlag)) {
    return fmt::format("the {} component must name exactly one of #<id>, @<id>, *{}", what,
                       allow_cluster ? " or %<id>" : "");
  }
  if (flags == kAll && (v & 0xFFFFFFFFULL) != 0) return fmt::format("the {} component \"*\" carries an ID", what);
  return std::nullopt;
}

std::string AclString(const Acl& a) {
  std::string res;
  for (const ResourceName& r : kResources) {
    if (a.resource & r.bit) {
      if (!res.empty()) res += '+';
      res += r.name;
    }
  }
  std::string rights;
  for (int i = 0; i < 4; ++i) {
    if (a.rights & (1ULL << i)) {
      if (!rights.empty()) rights += '+';
      rights += kRights[i];
    }
  }
  // The mask strips the type bits, leaving only the flags and ID that `IdText` understands.
  return fmt::format("{} {}/{} {} {}", IdText(a.user), res, IdText(a.resource & 0xFFFFFFFFFULL), rights,
                     IdText(a.zone));
}

std::string RenderAclPool(const Cloud& c) {
  std::string out = "<ACL_POOL>";
  for (const auto& [id, a] : c.db.acls) {
    out += "<ACL>";
    El(out, "ID", id);
    ElText(out, "USER", fmt::format("{:X}", a.user));
    ElText(out, "RESOURCE", fmt::format("{:X}", a.resource));
    ElText(out, "RIGHTS", fmt::format("{:X}", a.rights));
    ElText(out, "ZONE", fmt::format("{:X}", a.zone));
    ElText(out, "STRING", AclString(a));
    out += "</ACL>";
  }
  out += "</ACL_POOL>";
  return out;
}

Reply AclAdd(Ctx& ctx) {
  // Gives every refusal of a rule the same error code and opening words; callers pass only the
  // reason, without a full stop.
  auto bad = [&](const std::string& why) { return ctx.Fail(kInternal, "Error creating rule: " + why + "."); };
  auto user = ParseHex(ctx.S(0));
  auto resource = ParseHex(ctx.S(1));
  auto rights = ParseHex(ctx.S(2));
  std::optional<uint64_t> zone = kIndividual;  // the local zone, #0
  // An omitted zone keeps the default, while one that is given but malformed becomes empty and is
  // reported below.
  if (ctx.Has(3)) zone = ParseHex(ctx.S(3));
  if (!user) return bad(fmt::format("the user component \"{}\" is not a hexadecimal number", ctx.S(0)));
  if (!resource) return bad(fmt::format("the resource component \"{}\" is not a hexadecimal number", ctx.S(1)));
  if (!rights) return bad(fmt::format("the rights component \"{}\" is not a hexadecimal number", ctx.S(2)));
  if (!zone) return bad(fmt::format("the zone component \"{}\" is not a hexadecimal number", ctx.S(3)));
  if (*user > 0xFFFFFFFFFULL) return bad("the user component has bits above its ID flags");
  if (auto e = CheckId(*user, "user", true)) return bad(*e);
  // Splits the resource into its type bits and its 36-bit ID component. At least one type is
  // needed, and a bit not in the table is refused, since the readable form would have no name for
  // it.
  uint64_t res_bits = *resource & ~0xFFFFFFFFFULL;
  if (res_bits == 0) return bad("the resource component names no resource type");
  if (res_bits & ~KnownResourceBits()) return bad("the resource component holds an unknown resource type");
  if (auto e = CheckId(*resource & 0xFFFFFFFFFULL, "resource", true)) return bad(*e);
  if (*rights == 0 || *rights > 0xF) return bad("the rights component must combine USE, MANAGE, ADMIN and CREATE");
  if (auto e = CheckId(*zone, "zone", false)) return bad(*e);
  // A rule's identity is all four components together; rules that only overlap are accepted side
  // by side.
  for (const auto& [id, a] : ctx.c.db.acls) {
    if (a.user == *user && a.resource == *resource && a.rights == *rights && a.zone == *zone) {
      return bad(fmt::format("the same rule exists already, ID {}", id));
    }
  }
  // The ID is drawn only once every check has passed, so refused rules leave no gaps in the
  // numbering.
  Acl a{ctx.c.db.next.acl++, *user, *resource, *rights, *zone};
  ctx.c.db.acls[a.id] = a;
  return Reply::Int(a.id);
}

Reply AclDel(Ctx& ctx) {
  // `erase` returns the number of removed rules, so 0 means that the ID was unknown.
  if (!ctx.c.db.acls.erase(ctx.I(0))) return ctx.NotFound("ACL rule", ctx.I(0));
  return Reply::Int(ctx.I(0));
}

// --- clusters, datastores, hosts, zones ------------------------------------------------

std::string RenderCluster(const Cluster& cl) {
  std::string out = "<CLUSTER>";
  El(out, "ID", cl.id);
  ElText(out, "NAME", cl.name);
  ElIds(out, "HOSTS", cl.hosts);
  ElIds(out, "DATASTORES", cl.datastores);
  ElIds(out, "VNETS", cl.vnets);
  AppendTemplateXml(out, cl.tmpl, "TEMPLATE");
  out += "</CLUSTER>";
  return out;
}

// Reverse lookup: clusters hold the ID lists, so finding the clusters of an entity means scanning
// them all. The member pointer chooses which list to search. More than one cluster may match.
std::vector<int64_t> ClustersWith(const Cloud& c, std::vector<int64_t> Cluster::*list, int64_t id) {
  std::vector<int64_t> out;
  for (const auto& [cid, cl] : c.db.clusters) {
    if (Contains(cl.*list, id)) out.push_back(cid);
  }
  return out;
}

std::string RenderDatastore(const Cloud& c, const Datastore& d) {
  std::string out = "<DATASTORE>";
  AppendHead(out, c, d);
  ElText(out, "DS_MAD", d.ds_mad);
  ElText(out, "TM_MAD", d.tm_mad);
  ElText(out, "BASE_PATH", fmt::format("/var/lib/corvane/datastores/{}", d.id));
  El(out, "TYPE", d.ds_type);
  El(out, "DISK_TYPE", 0);
  El(out, "STATE", 0);
  ElIds(out, "CLUSTERS", ClustersWith(c, &Cluster::datastores, d.id));
  // Space in use is summed from the image records instead of being stored. With `total_mb` 1000
  // and images of 300 and 200, the record shows USED_MB 500 and FREE_MB 500.
  int64_t used = 0;
  std::vector<int64_t> images;
  for (const auto& [iid, img] : c.db.images) {
    if (img.ds_id == d.id) {
      images.push_back(iid);
      used += img.size;
    }
  }
  El(out, "TOTAL_MB", d.total_mb);
  El(out, "FREE_MB", d.total_mb - used);
  El(out, "USED_MB", used);
  ElIds(out, "IMAGES", images);
  // Works on a copy, so the drivers and the type appear in the rendered template without being
  // written into the stored one.
  Tpl t = d.tmpl;
  t.Set("DS_MAD", d.ds_mad);
  t.Set("TM_MAD", d.tm_mad);
  t.Set("TYPE", d.ds_type == 0 ? "IMAGE_DS" : d.ds_type == 1 ? "SYSTEM_DS" : "FILE_DS");
  AppendTemplateXml(out, t, "TEMPLATE");
  out += "</DATASTORE>";
  return out;
}

std::string RenderHost(const Cloud& c, const Host& h) {
  std::string out = "<HOST>";
  El(out, "ID", h.id);
  ElText(out, "NAME", h.name);
  El(out, "STATE", 2);
  El(out, "PREV_STATE", 2);
  ElText(out, "IM_MAD", h.im_mad);
  ElText(out, "VM_MAD", h.vm_mad);
  El(out, "CLUSTER_ID", h.cluster_id);
  auto cl = c.db.clusters.find(h.cluster_id);
  ElText(out, "CLUSTER", cl == c.db.clusters.end() ? "" : cl->second.name);
  std::vector<int64_t> vms;
  for (const auto& [vid, vm] : c.db.vms) {
    // Machines in state 6 keep their record but no longer count as placed on the host.
    if (vm.state != 6 && vm.host_id == h.id) vms.push_back(vid);
  }
  ElIds(out, "VMS", vms);
  AppendTemplateXml(out, h.tmpl, "TEMPLATE");
  out += "</HOST>";
  return out;
}

std::string RenderZone(const Zone& z) {
  std::string out = "<ZONE>";
  El(out, "ID", z.id);
  ElText(out, "NAME", z.name);
  // The zone's own pairs (tags) besides its endpoint.
  Tpl t = z.tmpl;
  // The endpoint has its own field and is taken out of the template at allocation; `Set` puts the
  // current value back into the rendered copy and replaces any pair of the same name.
  t.Set("ENDPOINT", z.endpoint);
  AppendTemplateXml(out, t, "TEMPLATE");
  out += "<SERVER_POOL></SERVER_POOL></ZONE>";
  return out;
}

// Shared by the add and delete calls for hosts, datastores and networks, with `list` choosing the
// cluster's ID list. The caller works out `exists`, because only it knows which map the ID belongs
// to.
Reply ClusterMember(Ctx& ctx, std::vector<int64_t> Cluster::*list, bool add, const char* what, bool exists) {
  Cluster* cl = Find(ctx, kCluster, ctx.I(0));
  if (!cl) return ctx.NotFound("cluster", ctx.I(0));
  int64_t id = ctx.I(1);
  if (!exists) return ctx.NotFound(what, id);
  auto& v = (*cl).*list;
  if (add) {
    // Adding a member twice is accepted and changes nothing, whereas removing one that is absent
    // is an error.
    if (!Contains(v, id)) v.push_back(id);
    // A host belongs to one cluster at a time.
    if (list == &Cluster::hosts) {
      for (auto& [cid, other] : ctx.c.db.clusters) {
        if (cid != cl->id) std::erase(other.hosts, id);
      }
      // `operator[]` would create an empty host for an unknown ID. That can't happen here, because
      // an add with `exists` false has already returned.
      ctx.c.db.hosts[id].cluster_id = cl->id;
    }
  } else {
    if (!Contains(v, id)) return ctx.Fail(kAction, fmt::format("The {} {} is not in cluster {}.", what, id, cl->id));
    std::erase(v, id);
  }
  return Reply::Int(cl->id);
}

// --- VDCs --------------------------------------------------------------------------------

std::string RenderVdc(const Vdc& v) {
  std::string out = "<VDC>";
  El(out, "ID", v.id);
  ElText(out, "NAME", v.name);
  ElIds(out, "GROUPS", v.groups);
  // The four member lists differ only in their tag names. The elements are written by hand because
  // each one combines a zone ID with an entity ID, which a plain ID list can't express.
  auto members = [&](const char* list, const char* item, const char* id_name, const std::vector<VdcMember>& m) {
    out += fmt::format("<{}>", list);
    for (const VdcMember& x : m) {
      out += fmt::format("<{}>", item);
      El(out, "ZONE_ID", x.zone);
      El(out, id_name, x.id);
      out += fmt::format("</{}>", item);
    }
    out += fmt::format("</{}>", list);
  };
  members("CLUSTERS", "CLUSTER", "CLUSTER_ID", v.clusters);
  members("HOSTS", "HOST", "HOST_ID", v.hosts);
  members("DATASTORES", "DATASTORE", "DATASTORE_ID", v.datastores);
  members("VNETS", "VNET", "VNET_ID", v.vnets);
  AppendTemplateXml(out, v.tmpl, "TEMPLATE");
  out += "</VDC>";
  return out;
}

Reply VdcAllocate(Ctx& ctx) {
  auto t = ParseArgTemplate(ctx, ctx.S(0), kAllocate);
  if (!t.ok()) return t.error();
  Tpl tpl = std::move(t).value();
  std::string name = tpl.GetOr("NAME");
  if (auto r = CheckGlobalName(ctx, ctx.c.db.vdcs, name, "VDC", -1, kAllocate)) return *r;
  // A negative cluster ID is accepted as naming no cluster; any other must exist.
  if (ctx.Has(1) && ctx.I(1) >= 0 && !ctx.c.db.clusters.count(ctx.I(1))) return ctx.NotFound("cluster", ctx.I(1));
  // The name is kept in its own field, so it leaves the template to avoid two copies that a rename
  // could make differ.
  tpl.Erase("NAME");
  Vdc v;
  v.id = ctx.c.db.next.vdc++;
  v.name = name;
  v.regtime = ctx.c.NowSec();
  v.tmpl = std::move(tpl);
  ctx.c.db.vdcs[v.id] = v;
  return Reply::Int(v.id);
}

Reply VdcGroup(Ctx& ctx, bool add) {
  Vdc* v = Find(ctx, kVdc, ctx.I(0));
  if (!v) return ctx.NotFound("VDC", ctx.I(0));
  int64_t gid = ctx.I(1);
  if (!ctx.c.db.groups.count(gid)) return ctx.NotFound("group", gid);
  if (add) {
    if (Contains(v->groups, gid)) return ctx.Fail(kAction, fmt::format("Group {} is already in the VDC {}.", gid, v->id));
    v->groups.push_back(gid);
  } else {
    if (!Contains(v->groups, gid)) return ctx.Fail(kAction, fmt::format("Group {} is not in the VDC {}.", gid, v->id));
    std::erase(v->groups, gid);
  }
  return Reply::Int(v->id);
}

// Adds or removes one resource of a VDC, with `list` choosing the kind. A member is the pair of
// zone and ID, so the same ID in two zones makes two separate members.
Reply VdcResource(Ctx& ctx, std::vector<VdcMember> Vdc::*list, const char* what, bool add) {
  Vdc* v = Find(ctx, kVdc, ctx.I(0));
  if (!v) return ctx.NotFound("VDC", ctx.I(0));
  int64_t zone = ctx.I(1), id = ctx.I(2);
  if (!ctx.c.db.zones.count(zone)) return ctx.NotFound("zone", zone);
  VdcMember m{zone, id};
  auto& members = (*v).*list;
  bool present = std::find(members.begin(), members.end(), m) != members.end();
  if (add) {
    bool exists = true;
    // `what` is a C string, where `==` would compare addresses; the view makes the comparisons
    // below look at the text. The words must match those in the registration table.
    std::string_view w = what;
    if (w == "cluster") exists = ctx.c.db.clusters.count(id) > 0;
    else if (w == "host") exists = ctx.c.db.hosts.count(id) > 0;
    else if (w == "datastore") exists = ctx.c.db.datastores.count(id) > 0;
    else if (w == "virtual network") exists = ctx.c.db.vnets.count(id) > 0;
    // Existence matters only when adding. Removal asks just for membership, so an entry whose
    // entity has since been deleted can still be taken out.
    if (!exists) return ctx.NotFound(what, id);
    if (present) {
      return ctx.Fail(kAction, fmt::format("The {} {} of zone {} is already in the VDC {}.", what, id, zone, v->id));
    }
    members.push_back(m);
  } else {
    if (!present) {
      return ctx.Fail(kAction, fmt::format("The {} {} of zone {} is not in the VDC {}.", what, id, zone, v->id));
    }
    std::erase(members, m);
  }
  return Reply::Int(v->id);
}

}  // namespace

// Binds every call name to a signature and a handler. In a signature, arguments before "|" are
// required and those after it optional; a letter gives the type and the text names the argument.
// The flag is false for the info and status calls and true for the others. Handlers read arguments
// by position, so a signature and its handler must change together.
void RegisterTenancy(Registry& r) {
  // Groups and users.
  r.Add("crv.grouppool.info", "", false, [](Ctx& c) { return Reply::Text(RenderGroupPool(c.c)); });
  r.Add("crv.group.info", "i:group ID|b:decrypt", false, GroupInfo);
  r.Add("crv.group.allocate", "s:name", true, GroupAllocate);
  r.Add("crv.group.update", "i:group ID,s:template,i:update type", true, [](Ctx& c) { return OpUpdate(c, kGroup); });
  r.Add("crv.group.addadmin", "i:group ID,i:user ID", true, [](Ctx& c) { return GroupAdmin(c, true); });
  r.Add("crv.group.deladmin", "i:group ID,i:user ID", true, [](Ctx& c) { return GroupAdmin(c, false); });
  r.Add("crv.group.quota", "i:group ID,s:quota template", true, GroupQuota);
  r.Add("crv.group.delete", "i:group ID", true, GroupDelete);
  r.Add("crv.userpool.info", "", false, [](Ctx& c) {
    std::string out = "<USER_POOL>";
    for (const auto& [id, u] : c.c.db.users) AppendUser(out, c.c, u);
    // As in the group pool, the quotas follow in a block per user after all the records, although
    // each USER element already contains its own.
    for (const auto& [id, u] : c.c.db.users) {
      out += "<QUOTAS>";
      El(out, "ID", id);
      AppendQuotaLists(out, u.quotas, UsageOf(c.c, false, id));
      out += "</QUOTAS>";
    }
    out += "<DEFAULT_USER_QUOTAS>";
    out += kEmptyQuotaLists;
    out += "</DEFAULT_USER_QUOTAS></USER_POOL>";
    return Reply::Text(out);
  });
  r.Add("crv.user.info", "i:user ID|b:decrypt", false, [](Ctx& c) {
    int64_t id = SelfOr(c, c.I(0));
    User* u = Find(c, kUser, id);
    if (!u) return c.NotFound("user", id);
    std::string out;
    AppendUser(out, c.c, *u);
    return Reply::Text(out);
  });
  r.Add("crv.user.allocate", "s:name,s:password|s:authentication driver,a:group IDs", true, UserAllocate);
  r.Add("crv.user.addgroup", "i:user ID,i:group ID", true, [](Ctx& c) { return UserGroupChange(c, true); });
  r.Add("crv.user.delgroup", "i:user ID,i:group ID", true, [](Ctx& c) { return UserGroupChange(c, false); });
  r.Add("crv.user.chgrp", "i:user ID,i:group ID", true, UserChgrp);
  r.Add("crv.user.update", "i:user ID,s:template,i:update type", true, [](Ctx& c) { return OpUpdate(c, kUser); });
  r.Add("crv.user.delete", "i:user ID", true, UserDelete);
  r.Add("crv.user.quota", "i:user ID,s:quota template", true, [](Ctx& c) {
    User* u = Find(c, kUser, c.I(0));
    if (!u) return c.NotFound("user", c.I(0));
    auto up = ParseQuotaText(c.S(1));
    // A quota text that can't be parsed and one with a bad value get different messages; in both
    // cases the user's quotas stay unchanged.
    if (!up.ok()) return c.Fail(kAction, "Error parsing quota template: " + up.error());
    if (auto e = ApplyQuotas(u->quotas, *up)) return c.Fail(kAction, "Error setting quotas: " + *e);
    return Reply::Int(u->id);
  });
  // Passwords are not kept: only the user given on the command line logs in.
  r.Add("crv.user.passwd", "i:user ID,s:password", true, [](Ctx& c) {
    User* u = Find(c, kUser, c.I(0));
    if (!u) return c.NotFound("user", c.I(0));
    // The serving user is refused, since its password can't change while the program runs. For any
    // other user the new password is checked for being empty and then dropped, so success changes
    // nothing in the store.
    if (u->id == c.c.CallerId()) {
      return c.Fail(kAction, "The password of the serving user is set when corvane-sim starts.");
    }
    if (c.S(1).empty()) return c.Fail(kAction, "Invalid password, it cannot be empty.");
    return Reply::Int(u->id);
  });
  r.Add("crv.user.chauth", "i:user ID,s:authentication driver|s:password", true, [](Ctx& c) {
    User* u = Find(c, kUser, c.I(0));
    if (!u) return c.NotFound("user", c.I(0));
    if (c.S(1).empty()) return c.Fail(kAction, "Invalid authentication driver, it cannot be empty.");
    u->auth_driver = c.S(1);
    return Reply::Int(u->id);
  });

  // ACL rules. The pool answers under both names.
  Handler acl_pool = [](Ctx& c) { return Reply::Text(RenderAclPool(c.c)); };
  r.Add("crv.acl.info", "", false, acl_pool);
  r.Add("crv.aclpool.info", "", false, acl_pool);
  r.Add("crv.acl.addrule", "s:user,s:resource,s:rights|s:zone", true, AclAdd);
  r.Add("crv.acl.delrule", "i:rule ID", true, AclDel);

  // Clusters.
  r.Add("crv.clusterpool.info", "|b:decrypt", false, [](Ctx& c) {
    return Reply::Text(RenderPool(c.c.db.clusters, "CLUSTER_POOL", [](std::string& out, const Cluster& cl) {
      out += RenderCluster(cl);
    }));
  });
  r.Add("crv.cluster.info", "i:cluster ID|b:decrypt", false, [](Ctx& c) {
    Cluster* cl = Find(c, kCluster, c.I(0));
    if (!cl) return c.NotFound("cluster", c.I(0));
    return Reply::Text(RenderCluster(*cl));
  });
  r.Add("crv.cluster.allocate", "s:name", true, [](Ctx& c) {
    if (auto e = CheckGlobalName(c, c.c.db.clusters, c.S(0), "CLUSTER", -1, kAllocate)) return *e;
    Cluster cl;
    cl.id = c.c.db.next.cluster++;
    cl.name = c.S(0);
    c.c.db.clusters[cl.id] = cl;
    return Reply::Int(cl.id);
  });
  r.Add("crv.cluster.delete", "i:cluster ID", true, [](Ctx& c) {
    Cluster* cl = Find(c, kCluster, c.I(0));
    if (!cl) return c.NotFound("cluster", c.I(0));
    // Cluster 0 is the fixed default and stays even when it is empty.
    if (cl->id == 0) return c.Fail(kAction, "The default cluster cannot be deleted.");
    // Only an empty cluster may go, so no host, datastore or network in its lists loses its
    // cluster without notice.
    if (!cl->hosts.empty() || !cl->datastores.empty() || !cl->vnets.empty()) {
      return c.Fail(kAction, fmt::format("Cluster {} is not empty.", cl->id));
    }
    c.c.db.clusters.erase(cl->id);
    return Reply::Int(c.I(0));
  });
  r.Add("crv.cluster.update", "i:cluster ID,s:template,i:update type", true, [](Ctx& c) { return OpUpdate(c, kCluster); });
  r.Add("crv.cluster.rename", "i:cluster ID,s:new name", true, [](Ctx& c) {
    Cluster* cl = Find(c, kCluster, c.I(0));
    if (!cl) return c.NotFound("cluster", c.I(0));
    // Passing the cluster's own ID as `self` makes a rename to the current name succeed.
    if (auto e = CheckGlobalName(c, c.c.db.clusters, c.S(1), "CLUSTER", cl->id, kAction)) return *e;
    cl->name = c.S(1);
    return Reply::Int(cl->id);
  });
  // One row for each kind of cluster member: the ending of the call name, the list it changes and
  // the words used in signatures and messages.
  struct Member {
    const char* op;
    std::vector<int64_t> Cluster::*list;
    const char* what;
  };
  for (Member m : {Member{"vnet", &Cluster::vnets, "virtual network"}, Member{"host", &Cluster::hosts, "host"},
                   Member{"datastore", &Cluster::datastores, "datastore"}}) {
    for (bool add : {true, false}) {
      std::string name = fmt::format("crv.cluster.{}{}", add ? "add" : "del", m.op);
      // Three kinds times add and delete give six calls, such as "crv.cluster.addhost" with the
      // signature "i:cluster ID,i:host ID". The row and the flag are captured by value because the
      // handler runs long after these loop variables are gone.
      r.Add(name, fmt::format("i:cluster ID,i:{} ID", m.what), true, [m, add](Ctx& c) {
        int64_t id = c.I(1);
        std::string_view w = m.what;
        bool exists = w == "host" ? c.c.db.hosts.count(id) > 0
                      : w == "datastore" ? c.c.db.datastores.count(id) > 0
                                         : c.c.db.vnets.count(id) > 0;
        // A delete passes `true` whatever the lookup said, so an ID that no longer exists can
        // still be removed from the cluster's list.
        return ClusterMember(c, m.list, add, m.what, exists || !add);
      });
    }
  }

  // Datastores, hosts, zones.
  r.Add("crv.datastorepool.info", "", false, [](Ctx& c) {
    return Reply::Text(RenderPool(c.c.db.datastores, "DATASTORE_POOL",
                                  [&](std::string& out, const Datastore& d) { out += RenderDatastore(c.c, d); }));
  });
  r.Add("crv.datastore.info", "i:datastore ID|b:decrypt", false, [](Ctx& c) {
    Datastore* d = Find(c, kDatastore, c.I(0));
    if (!d) return c.NotFound("datastore", c.I(0));
    return Reply::Text(RenderDatastore(c.c, *d));
  });
  r.Add("crv.datastore.update", "i:datastore ID,s:template,i:update type", true,
        [](Ctx& c) { return OpUpdate(c, kDatastore); });
  r.Add("crv.hostpool.info", "", false, [](Ctx& c) {
    return Reply::Text(RenderPool(c.c.db.hosts, "HOST_POOL",
                                  [&](std::string& out, const Host& h) { out += RenderHost(c.c, h); }));
  });
  r.Add("crv.host.info", "i:host ID|b:decrypt", false, [](Ctx& c) {
    Host* h = Find(c, kHost, c.I(0));
    if (!h) return c.NotFound("host", c.I(0));
    return Reply::Text(RenderHost(c.c, *h));
  });
  r.Add("crv.host.update", "i:host ID,s:template,i:update type", true, [](Ctx& c) { return OpUpdate(c, kHost); });
  r.Add("crv.zonepool.info", "", false, [](Ctx& c) {
    return Reply::Text(
        RenderPool(c.c.db.zones, "ZONE_POOL", [](std::string& out, const Zone& z) { out += RenderZone(z); }));
  });
  r.Add("crv.zone.raftstatus", "", false, [](Ctx&) {
    // A single server without a federation: SOLO.
    return Reply::Text("<RAFT><SERVER_ID>-1</SERVER_ID><STATE>0</STATE><TERM>0</TERM><VOTEDFOR>-1</VOTEDFOR>"
                       "<COMMIT>0</COMMIT><LOG_INDEX>0</LOG_INDEX><FEDLOG_INDEX>-1</FEDLOG_INDEX></RAFT>");
  });
  r.Add("crv.zone.allocate", "s:template", true, [](Ctx& c) {
    auto parsed = ParseArgTemplate(c, c.S(0), kAllocate);
    if (!parsed.ok()) return parsed.error();
    std::string name = parsed->GetOr("NAME");
    if (auto e = CheckGlobalName(c, c.c.db.zones, name, "ZONE", -1, kAllocate)) return *e;
    Zone z;
    z.id = c.c.db.next.zone++;
    z.name = name;
    z.endpoint = parsed->GetOr("ENDPOINT");
    // Name and endpoint have to be read before this line, because it moves the parsed template
    // away. The two pairs are then erased, since the zone keeps them in fields of their own.
    z.tmpl = std::move(parsed).value();
    z.tmpl.Erase("NAME");
    z.tmpl.Erase("ENDPOINT");
    z.regtime = c.c.NowSec();
    c.c.db.zones[z.id] = z;
    return Reply::Int(z.id);
  });
  r.Add("crv.zone.info", "i:zone ID|b:decrypt", false, [](Ctx& c) {
    auto it = c.c.db.zones.find(c.I(0));
    if (it == c.c.db.zones.end()) return c.NotFound("zone", c.I(0));
    return Reply::Text(RenderZone(it->second));
  });

  // Virtual data centers.
  r.Add("crv.vdcpool.info", "", false, [](Ctx& c) {
    return Reply::Text(RenderPool(c.c.db.vdcs, "VDC_POOL", [](std::string& out, const Vdc& v) { out += RenderVdc(v); }));
  });
  r.Add("crv.vdc.info", "i:VDC ID|b:decrypt", false, [](Ctx& c) {
    Vdc* v = Find(c, kVdc, c.I(0));
    if (!v) return c.NotFound("VDC", c.I(0));
    return Reply::Text(RenderVdc(*v));
  });
  r.Add("crv.vdc.allocate", "s:template|i:cluster ID", true, VdcAllocate);
  r.Add("crv.vdc.update", "i:VDC ID,s:template,i:update type", true, [](Ctx& c) { return OpUpdate(c, kVdc); });
  r.Add("crv.vdc.rename", "i:VDC ID,s:new name", true, [](Ctx& c) {
    Vdc* v = Find(c, kVdc, c.I(0));
    if (!v) return c.NotFound("VDC", c.I(0));
    if (auto e = CheckGlobalName(c, c.c.db.vdcs, c.S(1), "VDC", v->id, kAction)) return *e;
    v->name = c.S(1);
    return Reply::Int(v->id);
  });
  r.Add("crv.vdc.delete", "i:VDC ID", true, [](Ctx& c) {
    // No other record here refers to a VDC, so erasing it needs no clean-up of other lists; the
    // groups and resources it named stay as they are.
    if (!c.c.db.vdcs.erase(c.I(0))) return c.NotFound("VDC", c.I(0));
    return Reply::Int(c.I(0));
  });
  r.Add("crv.vdc.addgroup", "i:VDC ID,i:group ID", true, [](Ctx& c) { return VdcGroup(c, true); });
  r.Add("crv.vdc.delgroup", "i:VDC ID,i:group ID", true, [](Ctx& c) { return VdcGroup(c, false); });
  // The same table scheme as for clusters, but the lists hold pairs of zone and ID, so these calls
  // take a zone ID as well.
  struct VdcRes {
    const char* op;
    std::vector<VdcMember> Vdc::*list;
    const char* what;
  };
  for (VdcRes m : {VdcRes{"cluster", &Vdc::clusters, "cluster"}, VdcRes{"host", &Vdc::hosts, "host"},
                   VdcRes{"datastore", &Vdc::datastores, "datastore"}, VdcRes{"vnet", &Vdc::vnets, "virtual network"}}) {
    for (bool add : {true, false}) {
      // Four kinds times add and delete give eight calls, for example "crv.vdc.delvnet" with
      // "i:VDC ID,i:zone ID,i:virtual network ID". As above, `m` and `add` must be copied into the
      // handler, which outlives the loops.
      r.Add(fmt::format("crv.vdc.{}{}", add ? "add" : "del", m.op),
            fmt::format("i:VDC ID,i:zone ID,i:{} ID", m.what), true,
            [m, add](Ctx& c) { return VdcResource(c, m.list, m.what, add); });
    }
  }
}

}  // namespace sim
