#include "corvane/resource_corvane_group.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "corvane/checked_writes.h"
#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/template_text.h"
#include "crvapi/group.h"
#include "crvapi/user.h"
#include "crvapi/schemas/shared/quotas.h"
#include "plugin/log.h"

namespace corvane {

namespace {
using plugin::Value;
using plugin::ValueType;
namespace shared = crvapi::schemas::shared;

plugin::Schema Field(ValueType type, std::string description);
plugin::Schema WithDefault(plugin::Schema s, Value v);
plugin::Schema IntList(std::string description);
plugin::Schema Blocks(ValueType type, plugin::SchemaMap members, std::string description);
plugin::Status addMembers(const crvapi::Controller& c, const crvapi::GroupController& group, const Value& users,
                          const Value& admins);
std::vector<int64_t> IDs(const Value& list);
Value IntValues(const std::vector<int64_t>& ids);
plugin::Result<std::vector<int64_t>> PrimaryMembers(const crvapi::Controller& c, int64_t group);
bool Has(const std::vector<int64_t>& ids, int64_t id);
plugin::Status CheckQuotaEntries(const Value& block);
}  // namespace

plugin::Resource resourceCorvaneGroup() {
  plugin::Resource r;
  r.Description = "A group of the cloud with its members, administrators, template and quotas.";
  r.IDDescription = "The group's ID, the decimal text of the cloud's integer ID.";
  // required
  r.Schema["name"] = Field(ValueType::TypeString, "Name of the Group. The cloud cannot rename a group: changing this forces a new group.");
  r.Schema["name"].Optional = false;
  r.Schema["name"].Required = true;
  // No call renames a group: a new name replaces it.
  r.Schema["name"].ForceNew = true;
  // optional
  // Left out: an empty template. The read writes the cloud's template when
  // it no longer says what the state's text says.
  r.Schema["template"] = Field(ValueType::TypeString, "Group template content, in Corvane XML or String format. It replaces the group's whole template; left out, the template is empty. The refresh reads the group's template back: a text that says the same (other spacing, quotes or form) is no change, a template changed in the cloud shows as the cloud's text.");
  // Two texts of the same template (spacing, quotes, letter case of keys,
  // XML or text form) are no change.
  r.Schema["template"].DiffSuppressFunc = [](const std::string&, const Value& old_value, const Value& new_value) {
    std::optional<crvapi::dynamic::Template> a = readGroupTemplate(old_value.AsString());
    std::optional<crvapi::dynamic::Template> b = readGroupTemplate(new_value.AsString());
    return a && b && a->String() == b->String();
  };
  r.Schema["delete_on_destruction"] = WithDefault(
      Field(ValueType::TypeBool, "Flag to delete group on destruction, by default it is set to false"),
      Value::Bool(false));
  r.Schema["users"] = IntList("List of user IDs part of the group. Users added to the list join the group in place, users taken out of it leave the group. Left out, the group has no members besides the users whose primary group it is (see `primary_users`: they cannot leave it). A set: the order is no change.");
  r.Schema["primary_users"] = IntList("The members whose primary group this group is (a user's primary group is set outside Terraform). They cannot leave the group, so they are read apart: they are in `users` only where the configuration lists them, and never planned for removal.");
  r.Schema["primary_users"].Optional = false;
  r.Schema["primary_users"].Computed = true;
  r.Schema["admins"] = IntList("List of Admin user IDs part of the group. An administrator must be a member: list the user in `users` too. Administrators taken out of the list stop administering the group and stay members.");

  auto quota = [](const char* description) {
    return WithDefault(Field(ValueType::TypeInt, description), Value::Int(-1));
  };
  auto cpu_quota = [](const char* description) {
    return WithDefault(Field(ValueType::TypeFloat, description), Value::Int(-1));
  };
  plugin::Schema id_required = Field(ValueType::TypeInt, "");
  id_required.Required = true;
  id_required.Optional = false;
  auto with_id = [&](const char* description) {
    plugin::Schema s = id_required;
    s.Description = description;
    return s;
  };
  // Quota entries and blocks taken out of the configuration go back to the
  // default quota: none of them is computed.
  plugin::Schema datastore = Blocks(ValueType::TypeList,
                                    {{"id", with_id("Datastore ID")},
                                     {"images", quota("Maximum number of Images allowed (default: default quota)")},
                                     {"size", quota("Maximum size in MB allowed on the datastore (default: default "
                                                    "quota)")}},
                                    "Datastore quotas");
  plugin::Schema network = Blocks(
      ValueType::TypeList,
      {{"id", with_id("Network ID")},
       {"leases", quota("Maximum number of Leases allowed for this network (default: default quota)")}},
      "Network quotas");
  plugin::Schema image = Blocks(
      ValueType::TypeList,
      {{"id", with_id("Image ID")},
       {"running_vms", quota("Maximum number of Running VMs allowed for this image (default: default quota)")}},
      "Image quotas");
  plugin::Schema vm = Blocks(
      ValueType::TypeSet,
      {{"cpu", cpu_quota("Maximum number of CPU allowed (default: default quota). Fractions are kept (`2.5`), as a 32-bit floating-point number.")},
       {"memory", quota("Maximum Memory (MB) allowed (default: default quota)")},
       {"running_cpu", cpu_quota("Maximum number of 'running' CPUs allowed (default: default quota)")},
       {"running_memory", quota("'Running' Memory (MB) allowed (default: default quota)")},
       {"running_vms", quota("Maximum number of Running VMs allowed (default: default quota)")},
       {"system_disk_size", quota("Maximum System Disk size (MB) allowed (default: default quota)")},
       {"vms", quota("Maximum number of VMs allowed (default: default quota)")}},
      "VM quotas");
  vm.MaxItems = 1;  // the cloud keeps one virtual machine quota
  r.Schema["quotas"] = Blocks(ValueType::TypeSet,
                              {{"datastore_quotas", datastore},
                               {"network_quotas", network},
                               {"image_quotas", image},
                               {"vm_quotas", vm}},
                              "Define group quota. A second block is refused at plan. A block, list or entry taken out of the configuration sets its limits back to the cloud's default quota; an entry whose limits are all the default reads as absent. Every limit defaults to `-1`, the cloud's default quota; `-2` means unlimited.");
  // One quota text per group: a second block would be ignored and plan a
  // change forever, so it is refused at plan.
  r.Schema["quotas"].MaxItems = 1;

  r.Create = resourceCorvaneGroupCreate;
  r.Read = resourceCorvaneGroupRead;
  r.Update = resourceCorvaneGroupUpdate;
  r.Delete = resourceCorvaneGroupDelete;
  r.CustomizeDiff = resourceCorvaneGroupCustomizeDiff;
  r.ImportPassthrough = true;
  return r;
}

plugin::Status resourceCorvaneGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(const int64_t id, createEntity(d, *c, namedCreate(kGroupKind, d.GetString("name"), [&] {
                     return c->Groups().Create(d.GetString("name"));
                   })));
  const crvapi::GroupController group = c->Group(id);

  if (const std::string tpl = d.GetString("template"); !tpl.empty()) {
    RETURN_IF_ERROR(toPluginStatus(group.Update(tpl, crvapi::UpdateType::Replace)));
  }
  RETURN_IF_ERROR(addMembers(*c, group, d.Get("users"), d.Get("admins")));
  if (d.GetOk("quotas").second) {
    RETURN_IF_ERROR(toPluginStatus(group.Quota(generateGroupQuotas(d))));
  }
  return resourceCorvaneGroupRead(d, meta);
}

plugin::Status resourceCorvaneGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::GroupController> group = getGroupController(d, *c);
  if (!group.ok()) return readLookupFailed(d, kGroupKind, group.error());
  crvapi::Result<crvapi::schemas::group::Group> record = group->Info(false);
  if (!record.ok()) return readInfoFailed(d, kGroupKind, record.error());

  d.SetId(std::to_string(record->ID));
  RETURN_IF_ERROR(d.Set("name", Value::String(record->Name)));
  // The data source does not declare it.
  RETURN_IF_ERROR(setIfDeclared(d, "delete_on_destruction", Value::Bool(d.GetBool("delete_on_destruction"))));
  // Members whose primary group this is cannot leave it: they are read
  // apart, and stay in `users` only while the state lists them there. The
  // data source has no such attribute and lists every member.
  std::vector<int64_t> members = record->Users.ID;
  if (d.schema().count("primary_users") != 0) {
    std::vector<int64_t> primary;
    if (!members.empty()) {
      ASSIGN_OR_RETURN(primary, PrimaryMembers(*c, record->ID));
    }
    const std::vector<int64_t> stated = IDs(d.Get("users"));
    std::erase_if(members, [&](int64_t id) { return Has(primary, id) && !Has(stated, id); });
    RETURN_IF_ERROR(d.Set("primary_users", IntValues(primary)));
  }
  RETURN_IF_ERROR(d.Set("users", IntValues(members)));
  RETURN_IF_ERROR(d.Set("admins", IntValues(record->Admins.ID)));
  // The data source declares no template.
  if (std::optional<std::string> text = flattenGroupTemplate(d.GetString("template"), record->Template)) {
    RETURN_IF_ERROR(setIfDeclared(d, "template", Value::String(*text)));
  }
  return flattenQuotasMapFromStructs(d, *record);
}

plugin::Status resourceCorvaneGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::GroupController> group = getGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());

  if (d.HasChange("template")) {
    RETURN_IF_ERROR(toPluginStatus(group->Update(d.GetString("template"), crvapi::UpdateType::Replace)));
  }
  // Members taken out leave first (administrators before users: a user who
  // leaves the group is no longer its administrator), then the new ones join.
  auto [old_users, new_users] = d.GetChange("users");
  auto [old_admins, new_admins] = d.GetChange("admins");
  auto [users_added, users_removed] = getAddDelIntList(IDs(new_users), IDs(old_users));
  auto [admins_added, admins_removed] = getAddDelIntList(IDs(new_admins), IDs(old_admins));
  for (int64_t admin : admins_removed) RETURN_IF_ERROR(toPluginStatus(group->DelAdmin(admin)));
  // A member whose primary group this is cannot leave it: it stays, read
  // apart under `primary_users`.
  std::vector<int64_t> primary;
  if (!users_removed.empty()) {
    ASSIGN_OR_RETURN(primary, PrimaryMembers(*c, group->ID));
  }
  for (int64_t user : users_removed) {
    if (Has(primary, user)) continue;
    RETURN_IF_ERROR(toPluginStatus(getUserController(user, *c).DelGroup(group->ID)));
  }
  RETURN_IF_ERROR(addMembers(*c, *group, IntValues(users_added), IntValues(admins_added)));
  // A block taken out sends its entries back to the default quota.
  if (d.HasChange("quotas")) {
    RETURN_IF_ERROR(toPluginStatus(group->Quota(generateGroupQuotas(d, d.GetChange("quotas").first))));
  }
  return resourceCorvaneGroupRead(d, meta);
}

plugin::Status resourceCorvaneGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::GroupController> group = getGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());
  if (!d.GetBool("delete_on_destruction")) return {};  // the group stays in the cloud
  crvapi::Status st = group->Delete();
  if (!st.ok() && isGone(st.error())) return {};  // gone already
  return toPluginStatus(st);
}

plugin::Status resourceCorvaneGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  // The cloud makes only members administrators.
  const Value users = d.GetRawConfig("users"), admins = d.GetRawConfig("admins");
  if (users.IsWhollyKnown() && admins.IsWhollyKnown()) {
    const std::vector<int64_t> members = IDs(users);
    for (int64_t admin : IDs(admins)) {
      if (Has(members, admin)) continue;
      return plugin::Error{fmt::format("admins: user {} is not a member of the group: list it in users too", admin),
                           {plugin::PathStep::Attr("admins")}};
    }
  }
  const Value quotas = d.GetRawConfig("quotas");
  if (!quotas.IsWhollyKnown()) return {};
  for (const Value& block : quotas.elements()) RETURN_IF_ERROR(CheckQuotaEntries(block));
  return {};
}

namespace {

// The limits of one quota entry kind, besides its `id`.
struct QuotaEntryKind {
  const char* key;
  const char* what;  // what the id names
  std::vector<const char*> limits;
};
const QuotaEntryKind kQuotaEntryKinds[] = {
    {"datastore_quotas", "datastore", {"images", "size"}},
    {"network_quotas", "network", {"leases"}},
    {"image_quotas", "image", {"running_vms"}},
};

// What the cloud cannot keep as written: two entries for one datastore,
// network or image (the cloud keeps one), and an entry that sets no limit
// (it is the default quota, which reads back as no entry).
plugin::Status CheckQuotaEntries(const Value& block) {
  for (const QuotaEntryKind& kind : kQuotaEntryKinds) {
    const Value* entries = block.Attr(kind.key);
    if (entries == nullptr) continue;
    std::set<int64_t> seen;
    for (const Value& entry : entries->elements()) {
      const Value* id = entry.Attr("id");
      if (id == nullptr || !id->IsNumber()) continue;
      const plugin::AttributePath at = {plugin::PathStep::Attr("quotas"), plugin::PathStep::Attr(kind.key)};
      if (!seen.insert(id->AsInt()).second) {
        return plugin::Error{fmt::format("{}: {} {} has more than one entry; the cloud keeps one quota per {}: "
                                         "declare its limits in one entry",
                                         kind.key, kind.what, id->AsInt(), kind.what),
                             at};
      }
      const bool limited = std::any_of(kind.limits.begin(), kind.limits.end(), [&](const char* limit) {
        const Value* v = entry.Attr(limit);
        return v != nullptr && v->IsNumber() && v->AsInt() != -1;
      });
      if (!limited) {
        return plugin::Error{fmt::format("{}: the entry of {} {} sets no limit (every limit is the default quota, "
                                         "which the cloud keeps as no entry): give a limit or take the entry out",
                                         kind.key, kind.what, id->AsInt()),
                             at};
      }
    }
  }
  return {};
}

const Value& Member(const Value& obj, const char* key) {
  static const Value kNull;
  const Value* v = obj.Attr(key);
  return v ? *v : kNull;
}

// Entries of the kind `list_key` in the first element of a `quotas` value.
const std::vector<Value>& Entries(const Value& quotas, const char* list_key) {
  static const std::vector<Value> kNone;
  if (quotas.IsNull() || !quotas.IsKnown() || quotas.elements().empty()) return kNone;
  const Value& list = Member(quotas.elements()[0], list_key);
  if (list.IsNull() || !list.IsKnown()) return kNone;
  return list.elements();
}

template <class Q>
bool HasID(const std::vector<Q>& quotas, int64_t id) {
  return std::any_of(quotas.begin(), quotas.end(), [&](const Q& q) { return q.ID == id; });
}

// A float quota as the host shows it: the shortest text of the 32-bit value,
// so that 0.1 reads back as 0.1 and not as 0.10000000149.
Value FloatQuota(float f) {
  auto v = Value::NumberFromText(shared::FormatFloat32(f));
  return v.ok() ? *v : Value::Float(f);
}

}  // namespace

std::string generateGroupQuotas(const plugin::ResourceAccessor& d, const Value& removed) {
  shared::Quotas q;
  const Value& quotas = d.Get("quotas");
  for (const Value& e : Entries(quotas, "datastore_quotas")) {
    q.Datastore.push_back({Member(e, "id").AsInt(), Member(e, "images").AsInt(), 0, Member(e, "size").AsInt(), 0});
  }
  for (const Value& e : Entries(quotas, "network_quotas")) {
    q.Network.push_back({Member(e, "id").AsInt(), Member(e, "leases").AsInt(), 0});
  }
  for (const Value& e : Entries(quotas, "image_quotas")) {
    q.Image.push_back({Member(e, "id").AsInt(), Member(e, "running_vms").AsInt(), 0});
  }
  if (const std::vector<Value>& vms = Entries(quotas, "vm_quotas"); !vms.empty()) {
    const Value& e = vms[0];
    shared::VMQuota vm;
    vm.CPU = static_cast<float>(Member(e, "cpu").AsFloat());
    vm.RunningCPU = static_cast<float>(Member(e, "running_cpu").AsFloat());
    vm.Memory = Member(e, "memory").AsInt();
    vm.RunningMemory = Member(e, "running_memory").AsInt();
    vm.RunningVMs = Member(e, "running_vms").AsInt();
    vm.SystemDiskSize = Member(e, "system_disk_size").AsInt();
    vm.VMs = Member(e, "vms").AsInt();
    q.VM = vm;
  }
  // An entry taken out of the block goes back to the default quota; leaving
  // it out of the text would leave its limits in the cloud.
  for (const Value& e : Entries(removed, "datastore_quotas")) {
    if (!HasID(q.Datastore, Member(e, "id").AsInt())) q.Datastore.push_back({Member(e, "id").AsInt(), -1, 0, -1, 0});
  }
  for (const Value& e : Entries(removed, "network_quotas")) {
    if (!HasID(q.Network, Member(e, "id").AsInt())) q.Network.push_back({Member(e, "id").AsInt(), -1, 0});
  }
  for (const Value& e : Entries(removed, "image_quotas")) {
    if (!HasID(q.Image, Member(e, "id").AsInt())) q.Image.push_back({Member(e, "id").AsInt(), -1, 0});
  }
  if (!q.VM && !Entries(removed, "vm_quotas").empty()) {
    shared::VMQuota vm;
    vm.CPU = vm.RunningCPU = -1;
    vm.Memory = vm.RunningMemory = vm.RunningVMs = vm.SystemDiskSize = vm.VMs = -1;
    q.VM = vm;
  }
  std::string text = shared::Encode(q);
  plugin::Logf("[INFO] Quotas definition: %s", text.c_str());
  return text;
}

plugin::Status flattenQuotasMapFromStructs(plugin::ResourceAccessor& d, const crvapi::schemas::group::Group& group) {
  // An entry whose every limit is the default quota limits nothing: it reads
  // as absent, unless the state declares it (`vm_quotas {}` with defaults).
  const Value& current = d.Get("quotas");
  auto declared = [&](const char* kind, int64_t id) {
    for (const Value& e : Entries(current, kind)) {
      if (std::string(kind) == "vm_quotas" || Member(e, "id").AsInt() == id) return true;
    }
    return false;
  };
  std::vector<Value> datastores, networks, images, vms;
  for (const shared::DatastoreQuota& q : group.Datastore) {
    if (q.Images == -1 && q.Size == -1 && !declared("datastore_quotas", q.ID)) continue;
    datastores.push_back(
        Value::Object({{"id", Value::Int(q.ID)}, {"images", Value::Int(q.Images)}, {"size", Value::Int(q.Size)}}));
  }
  for (const shared::NetworkQuota& q : group.Network) {
    if (q.Leases == -1 && !declared("network_quotas", q.ID)) continue;
    networks.push_back(Value::Object({{"id", Value::Int(q.ID)}, {"leases", Value::Int(q.Leases)}}));
  }
  if (group.VM) {
    const shared::VMQuota& q = *group.VM;
    const bool defaults = q.CPU == -1 && q.RunningCPU == -1 && q.Memory == -1 && q.RunningMemory == -1 &&
                          q.RunningVMs == -1 && q.SystemDiskSize == -1 && q.VMs == -1;
    if (!defaults || declared("vm_quotas", 0)) {
      vms.push_back(Value::Object({{"cpu", FloatQuota(q.CPU)},
                                   {"memory", Value::Int(q.Memory)},
                                   {"running_cpu", FloatQuota(q.RunningCPU)},
                                   {"running_memory", Value::Int(q.RunningMemory)},
                                   {"vms", Value::Int(q.VMs)},
                                   {"running_vms", Value::Int(q.RunningVMs)},
                                   {"system_disk_size", Value::Int(q.SystemDiskSize)}}));
    }
  }
  for (const shared::ImageQuota& q : group.Image) {
    if (q.RVMs == -1 && !declared("image_quotas", q.ID)) continue;
    images.push_back(Value::Object({{"id", Value::Int(q.ID)}, {"running_vms", Value::Int(q.RVMs)}}));
  }
  // A group without quotas has no `quotas` block, unless the state declares
  // an empty one; the data source always shows one.
  const bool none = datastores.empty() && networks.empty() && images.empty() && vms.empty();
  const bool data_source = d.schema().count("delete_on_destruction") == 0;
  if (none && !data_source && (current.IsNull() || !current.IsKnown() || current.size() == 0)) {
    return d.Set("quotas", Value::List({}));
  }
  Value element = Value::Object({{"datastore_quotas", Value::List(std::move(datastores))},
                                 {"network_quotas", Value::List(std::move(networks))},
                                 {"image_quotas", Value::List(std::move(images))},
                                 {"vm_quotas", Value::List(std::move(vms))}});
  return d.Set("quotas", Value::List({element}));
}

std::optional<crvapi::dynamic::Template> parseGroupTemplate(std::string_view text) {
  auto elements = ParseTemplateText(text);
  if (!elements.ok()) return std::nullopt;
  crvapi::dynamic::Template tpl;
  for (const TemplateTextElement& e : *elements) {
    if (!e.is_vector) {
      (void)tpl.AddPair(e.key, e.value);
      continue;
    }
    crvapi::dynamic::Vector& v = tpl.AddVector(crvapi::dynamic::ToUpper(e.key));
    for (const auto& [k, value] : e.pairs) (void)v.AddPair(k, value);
  }
  return tpl;
}

std::optional<crvapi::dynamic::Template> readGroupTemplate(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return parseGroupTemplate(text);
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return std::nullopt;
  crvapi::dynamic::Template parsed;
  if (!parsed.UnmarshalXML(doc.document_element()).ok()) return std::nullopt;
  return parsed;
}

std::optional<std::string> flattenGroupTemplate(std::string_view stated, const crvapi::dynamic::Template& cloud) {
  std::optional<crvapi::dynamic::Template> mine = readGroupTemplate(stated);
  // A text that cannot be read here is kept: the cloud took it as it was.
  if (!mine || mine->String() == cloud.String()) return std::nullopt;
  return cloud.String();
}

namespace {

plugin::Schema Field(ValueType type, std::string description) {
  plugin::Schema s;
  s.Type = type;
  s.Optional = true;
  s.Description = std::move(description);
  return s;
}

plugin::Schema WithDefault(plugin::Schema s, Value v) {
  s.Default = std::move(v);
  return s;
}

// Members: a set, as the cloud lists them by ID; left out, none.
plugin::Schema IntList(std::string description) {
  plugin::Schema s = Field(ValueType::TypeSet, std::move(description));
  s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = ValueType::TypeInt});
  return s;
}

plugin::Schema Blocks(ValueType type, plugin::SchemaMap members, std::string description) {
  plugin::Schema s = Field(type, std::move(description));
  s.ElemResource = std::make_shared<plugin::Resource>();
  s.ElemResource->Schema = std::move(members);
  return s;
}

std::vector<int64_t> IDs(const Value& list) {
  std::vector<int64_t> out;
  if (!list.IsKnown() || list.IsNull()) return out;
  for (const Value& v : list.elements()) out.push_back(v.AsInt());
  return out;
}

Value IntValues(const std::vector<int64_t>& ids) {
  std::vector<Value> out;
  for (int64_t id : ids) out.push_back(Value::Int(id));
  return Value::List(std::move(out));
}

// The users whose primary group is `group`, by ID.
plugin::Result<std::vector<int64_t>> PrimaryMembers(const crvapi::Controller& c, int64_t group) {
  crvapi::Result<crvapi::schemas::user::Pool> pool = c.Users().Info();
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<int64_t> out;
  for (const auto& user : pool->Users) {
    if (user.GID == group) out.push_back(user.ID);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Has(const std::vector<int64_t>& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// "crv.user.addgroup" for each user, then "crv.group.addadmin" for each
// administrator, in list order; the first error is returned.
plugin::Status addMembers(const crvapi::Controller& c, const crvapi::GroupController& group, const Value& users,
                          const Value& admins) {
  for (const Value& user : users.elements()) {
    RETURN_IF_ERROR(toPluginStatus(getUserController(user.AsInt(), c).AddGroup(group.ID)));
  }
  for (const Value& admin : admins.elements()) {
    RETURN_IF_ERROR(toPluginStatus(group.AddAdmin(admin.AsInt())));
  }
  return {};
}

}  // namespace

}  // namespace corvane
