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
#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/template_declarations.h"
#include "corvane/template_text.h"
#include "crvapi/group.h"
#include "crvapi/user.h"
#include "crvapi/schemas/shared/quotas.h"
#include "plugin/log.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kAdminsAttr[] = "admins", kDeleteOnDestructionAttr[] = "delete_on_destruction",
               kPrimaryUsersAttr[] = "primary_users", kTemplateAttr[] = "template", kUsersAttr[] = "users";

}  // namespace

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

constexpr char kQuotasAttr[] = "quotas";
namespace quota_attr {
constexpr char kID[] = "id";
}  // namespace quota_attr

// A limit of a quota entry: a whole number that defaults to -1, the cloud's
// default quota (-2: unlimited).
BlockField Limit(const char* attr, const char* key, const char* description, KeyConv conv = KeyConv::kInt) {
  return {.attr = attr, .key = key, .conv = conv, .presence = Presence::kOptional, .description = description,
          .always = true, .default_value = Value::Int(-1)};
}
// The entry's subject (a datastore, network or image), by ID.
BlockField Subject(const char* description) {
  return {.attr = quota_attr::kID, .key = "ID", .conv = KeyConv::kInt, .presence = Presence::kRequired,
          .description = description, .always = true};
}

// The entry kinds of `quotas`, each a list of blocks kept as the quota
// record's vectors (DATASTORE, NETWORK, IMAGE, VM), one per entry. Entries
// and blocks taken out of the configuration go back to the default quota:
// none of them is computed.
const BlockDecl kDatastoreQuotas{
    .attr = "datastore_quotas",
    .vector = "DATASTORE",
    .fields = {Subject("Datastore ID"), Limit("images", "IMAGES", "Maximum number of Images allowed (default: default quota)"),
               Limit("size", "SIZE", "Maximum size in MB allowed on the datastore (default: default quota)")},
    .description = "Datastore quotas"};
const BlockDecl kNetworkQuotas{
    .attr = "network_quotas",
    .vector = "NETWORK",
    .fields = {Subject("Network ID"),
               Limit("leases", "LEASES", "Maximum number of Leases allowed for this network (default: default quota)")},
    .description = "Network quotas"};
const BlockDecl kImageQuotas{
    .attr = "image_quotas",
    .vector = "IMAGE",
    .fields = {Subject("Image ID"),
               Limit("running_vms", "RVMS", "Maximum number of Running VMs allowed for this image (default: default quota)")},
    .description = "Image quotas"};
const BlockDecl kVMQuotas{
    .attr = "vm_quotas",
    .vector = "VM",
    .fields = {Limit("cpu", "CPU", "Maximum number of CPU allowed (default: default quota). Fractions are kept (`2.5`), as a 32-bit floating-point number.", KeyConv::kFloat32),
               Limit("memory", "MEMORY", "Maximum Memory (MB) allowed (default: default quota)"),
               Limit("running_cpu", "RUNNING_CPU", "Maximum number of 'running' CPUs allowed (default: default quota)", KeyConv::kFloat32),
               Limit("running_memory", "RUNNING_MEMORY", "'Running' Memory (MB) allowed (default: default quota)"),
               Limit("running_vms", "RUNNING_VMS", "Maximum number of Running VMs allowed (default: default quota)"),
               Limit("system_disk_size", "SYSTEM_DISK_SIZE", "Maximum System Disk size (MB) allowed (default: default quota)"),
               Limit("vms", "VMS", "Maximum number of VMs allowed (default: default quota)")},
    .description = "VM quotas",
    .type = ValueType::TypeSet,
    .max_items = 1};  // the cloud keeps one virtual machine quota
const BlockDecl* const kQuotaKinds[] = {&kDatastoreQuotas, &kNetworkQuotas, &kImageQuotas, &kVMQuotas};

shared::Quotas QuotasOf(const crvapi::dynamic::Template& vectors);
crvapi::dynamic::Template QuotaVectors(const crvapi::schemas::group::Group& group);
bool IsDefaultQuota(const BlockDecl& kind, const Value& entry);
Value DefaultQuota(const BlockDecl& kind, const Value& entry);
const BlockField* SubjectOf(const BlockDecl& kind);
}  // namespace

plugin::Resource resourceCorvaneGroup() {
  plugin::Resource r;
  r.Description = "A group of the cloud with its members, administrators, template and quotas.";
  r.IDDescription = "The group's ID, the decimal text of the cloud's integer ID.";
  // required
  r.Schema[kNameAttr] = Field(ValueType::TypeString, "Name of the Group. The cloud cannot rename a group: changing this forces a new group.");
  r.Schema[kNameAttr].Optional = false;
  r.Schema[kNameAttr].Required = true;
  // No call renames a group: a new name replaces it.
  r.Schema[kNameAttr].ForceNew = true;
  // optional
  // Left out: an empty template. The read writes the cloud's template when
  // it no longer says what the state's text says.
  r.Schema[kTemplateAttr] = Field(ValueType::TypeString, "Group template content, in Corvane XML or String format. It replaces the group's whole template; left out, the template is empty. The refresh reads the group's template back: a text that says the same (other spacing, quotes or form) is no change, a template changed in the cloud shows as the cloud's text.");
  // Two texts of the same template (spacing, quotes, letter case of keys,
  // XML or text form) are no change.
  r.Schema[kTemplateAttr].DiffSuppressFunc = [](const std::string&, const Value& old_value, const Value& new_value) {
    std::optional<crvapi::dynamic::Template> a = readGroupTemplate(old_value.AsString());
    std::optional<crvapi::dynamic::Template> b = readGroupTemplate(new_value.AsString());
    return a && b && a->String() == b->String();
  };
  r.Schema[kDeleteOnDestructionAttr] = WithDefault(
      Field(ValueType::TypeBool, "Flag to delete group on destruction, by default it is set to false"),
      Value::Bool(false));
  r.Schema[kUsersAttr] = IntList("List of user IDs part of the group. Users added to the list join the group in place, users taken out of it leave the group. Left out, the group has no members besides the users whose primary group it is (see `primary_users`: they cannot leave it). A set: the order is no change.");
  r.Schema[kPrimaryUsersAttr] = IntList("The members whose primary group this group is (a user's primary group is set outside Terraform). They cannot leave the group, so they are read apart: they are in `users` only where the configuration lists them, and never planned for removal.");
  r.Schema[kPrimaryUsersAttr].Optional = false;
  r.Schema[kPrimaryUsersAttr].Computed = true;
  r.Schema[kAdminsAttr] = IntList("List of Admin user IDs part of the group. An administrator must be a member: list the user in `users` too. Administrators taken out of the list stop administering the group and stay members.");

  plugin::SchemaMap quota_lists;
  for (const BlockDecl* kind : kQuotaKinds) quota_lists[kind->attr] = blockSchema(*kind);
  r.Schema[kQuotasAttr] = Blocks(ValueType::TypeSet, std::move(quota_lists),
                                 "Define group quota. A second block is refused at plan. A block, list or entry taken out of the configuration sets its limits back to the cloud's default quota; an entry whose limits are all the default reads as absent. Every limit defaults to `-1`, the cloud's default quota; `-2` means unlimited.");
  // One quota text per group: a second block would be ignored and plan a
  // change forever, so it is refused at plan.
  r.Schema[kQuotasAttr].MaxItems = 1;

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
  ASSIGN_OR_RETURN(const int64_t id, createEntity(d, *c, namedCreate(kGroupKind, d.GetString(kNameAttr), [&] {
                     return c->Groups().Create(d.GetString(kNameAttr));
                   })));
  const crvapi::GroupController group = c->Group(id);

  if (const std::string tpl = d.GetString(kTemplateAttr); !tpl.empty()) {
    RETURN_IF_ERROR(toPluginStatus(group.Update(tpl, crvapi::UpdateType::Replace)));
  }
  RETURN_IF_ERROR(addMembers(*c, group, d.Get(kUsersAttr), d.Get(kAdminsAttr)));
  if (d.GetOk(kQuotasAttr).second) {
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
  RETURN_IF_ERROR(d.Set(kNameAttr, Value::String(record->Name)));
  // The data source does not declare it.
  RETURN_IF_ERROR(setIfDeclared(d, kDeleteOnDestructionAttr, Value::Bool(d.GetBool(kDeleteOnDestructionAttr))));
  // Members whose primary group this is cannot leave it: they are read
  // apart, and stay in `users` only while the state lists them there. The
  // data source has no such attribute and lists every member.
  std::vector<int64_t> members = record->Users.ID;
  if (d.schema().count("primary_users") != 0) {
    std::vector<int64_t> primary;
    if (!members.empty()) {
      ASSIGN_OR_RETURN(primary, PrimaryMembers(*c, record->ID));
    }
    const std::vector<int64_t> stated = IDs(d.Get(kUsersAttr));
    std::erase_if(members, [&](int64_t id) { return Has(primary, id) && !Has(stated, id); });
    RETURN_IF_ERROR(d.Set(kPrimaryUsersAttr, IntValues(primary)));
  }
  RETURN_IF_ERROR(d.Set(kUsersAttr, IntValues(members)));
  RETURN_IF_ERROR(d.Set(kAdminsAttr, IntValues(record->Admins.ID)));
  // The data source declares no template.
  if (std::optional<std::string> text = flattenGroupTemplate(d.GetString(kTemplateAttr), record->Template)) {
    RETURN_IF_ERROR(setIfDeclared(d, kTemplateAttr, Value::String(*text)));
  }
  return flattenQuotasMapFromStructs(d, *record);
}

plugin::Status resourceCorvaneGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::GroupController> group = getGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());

  if (d.HasChange(kTemplateAttr)) {
    RETURN_IF_ERROR(toPluginStatus(group->Update(d.GetString(kTemplateAttr), crvapi::UpdateType::Replace)));
  }
  // Members taken out leave first (administrators before users: a user who
  // leaves the group is no longer its administrator), then the new ones join.
  auto [old_users, new_users] = d.GetChange(kUsersAttr);
  auto [old_admins, new_admins] = d.GetChange(kAdminsAttr);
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
  if (d.HasChange(kQuotasAttr)) {
    RETURN_IF_ERROR(toPluginStatus(group->Quota(generateGroupQuotas(d, d.GetChange(kQuotasAttr).first))));
  }
  return resourceCorvaneGroupRead(d, meta);
}

plugin::Status resourceCorvaneGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::GroupController> group = getGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());
  if (!d.GetBool(kDeleteOnDestructionAttr)) return {};  // the group stays in the cloud
  crvapi::Status st = group->Delete();
  if (!st.ok() && isGone(st.error())) return {};  // gone already
  return toPluginStatus(st);
}

plugin::Status resourceCorvaneGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  // The cloud makes only members administrators.
  const Value users = d.GetRawConfig(kUsersAttr), admins = d.GetRawConfig(kAdminsAttr);
  if (users.IsWhollyKnown() && admins.IsWhollyKnown()) {
    const std::vector<int64_t> members = IDs(users);
    for (int64_t admin : IDs(admins)) {
      if (Has(members, admin)) continue;
      return plugin::Error{fmt::format("admins: user {} is not a member of the group: list it in users too", admin),
                           {plugin::PathStep::Attr(kAdminsAttr)}};
    }
  }
  const Value quotas = d.GetRawConfig(kQuotasAttr);
  if (!quotas.IsWhollyKnown()) return {};
  for (const Value& block : quotas.elements()) RETURN_IF_ERROR(CheckQuotaEntries(block));
  return {};
}

namespace {

// What the cloud cannot keep as written: two entries for one datastore,
// network or image (the cloud keeps one), and an entry that sets no limit
// (it is the default quota, which reads back as no entry).
plugin::Status CheckQuotaEntries(const Value& block) {
  for (const BlockDecl* kind : kQuotaKinds) {
    const BlockField* subject = SubjectOf(*kind);
    const Value* entries = block.Attr(kind->attr);
    if (subject == nullptr || entries == nullptr) continue;
    std::string what = kind->vector;  // what the id names: datastore, network, image
    std::transform(what.begin(), what.end(), what.begin(), [](unsigned char c) { return std::tolower(c); });
    std::set<int64_t> seen;
    for (const Value& entry : entries->elements()) {
      const Value* id = entry.Attr(subject->attr);
      if (id == nullptr || !id->IsNumber()) continue;
      const plugin::AttributePath at = {plugin::PathStep::Attr(kQuotasAttr), plugin::PathStep::Attr(kind->attr)};
      if (!seen.insert(id->AsInt()).second) {
        return plugin::Error{fmt::format("{}: {} {} has more than one entry; the cloud keeps one quota per {}: "
                                         "declare its limits in one entry",
                                         kind->attr, what, id->AsInt(), what),
                             at};
      }
      if (IsDefaultQuota(*kind, entry)) {
        return plugin::Error{fmt::format("{}: the entry of {} {} sets no limit (every limit is the default quota, "
                                         "which the cloud keeps as no entry): give a limit or take the entry out",
                                         kind->attr, what, id->AsInt()),
                             at};
      }
    }
  }
  return {};
}

const Value& Member(const Value& obj, const char* key) {
  // Static, because a reference to it is returned and has to outlive the call. With this null
  // value callers can read a missing attribute without testing a pointer.
  static const Value kNull;
  const Value* v = obj.Attr(key);
  return v ? *v : kNull;
}

// Entries of the kind `list_key` in the first element of a `quotas` value.
const std::vector<Value>& Entries(const Value& quotas, const char* list_key) {
  // Shared empty result for a null, unknown or empty quotas value and for a missing list, so
  // callers can loop over the answer without checks of their own. It is static because it is
  // returned by reference.
  static const std::vector<Value> kNone;
  if (quotas.IsNull() || !quotas.IsKnown() || quotas.elements().empty()) return kNone;
  const Value& list = Member(quotas.elements()[0], list_key);
  if (list.IsNull() || !list.IsKnown()) return kNone;
  return list.elements();
}

}  // namespace

std::string generateGroupQuotas(const plugin::ResourceAccessor& d, const Value& removed) {
  crvapi::dynamic::Template vectors;
  const Value& quotas = d.Get(kQuotasAttr);
  for (const BlockDecl* kind : kQuotaKinds) {
    for (const Value& e : Entries(quotas, kind->attr)) writeBlockPairs(vectors.AddVector(kind->vector), *kind, e);
  }
  // An entry taken out of the block goes back to the default quota; leaving
  // it out of the text would leave its limits in the cloud.
  for (const BlockDecl* kind : kQuotaKinds) {
    const BlockField* subject = SubjectOf(*kind);
    for (const Value& e : Entries(removed, kind->attr)) {
      const bool kept = std::any_of(
          Entries(quotas, kind->attr).begin(), Entries(quotas, kind->attr).end(),
          [&](const Value& planned) { return subject == nullptr || fieldText(planned, *subject) == fieldText(e, *subject); });
      if (!kept) writeBlockPairs(vectors.AddVector(kind->vector), *kind, DefaultQuota(*kind, e));
    }
  }
  std::string text = shared::Encode(QuotasOf(vectors));
  plugin::Logf("[INFO] Quotas definition: %s", text.c_str());
  return text;
}

plugin::Status flattenQuotasMapFromStructs(plugin::ResourceAccessor& d, const crvapi::schemas::group::Group& group) {
  // An entry whose every limit is the default quota limits nothing: it reads
  // as absent, unless the state declares it (`vm_quotas {}` with defaults).
  const Value& current = d.Get(kQuotasAttr);
  const crvapi::dynamic::Template vectors = QuotaVectors(group);
  std::map<std::string, Value> element;
  bool none = true;
  for (const BlockDecl* kind : kQuotaKinds) {
    const BlockField* subject = SubjectOf(*kind);
    std::vector<Value> kept;
    for (const Value& entry : readBlocks(vectors, *kind).elements()) {
      const std::vector<Value>& stated = Entries(current, kind->attr);
      const bool declared = std::any_of(stated.begin(), stated.end(), [&](const Value& e) {
        return subject == nullptr || fieldText(e, *subject) == fieldText(entry, *subject);
      });
      if (IsDefaultQuota(*kind, entry) && !declared) continue;
      kept.push_back(entry);
    }
    none = none && kept.empty();
    element[kind->attr] = Value::List(std::move(kept));
  }
  // A group without quotas has no `quotas` block, unless the state declares
  // an empty one; the data source always shows one.
  const bool data_source = d.schema().count("delete_on_destruction") == 0;
  if (none && !data_source && (current.IsNull() || !current.IsKnown() || current.size() == 0)) {
    return d.Set(kQuotasAttr, Value::List({}));
  }
  return d.Set(kQuotasAttr, Value::List({Value::Object(std::move(element))}));
}

const std::vector<const BlockDecl*>& groupQuotaDecls() {
  static const std::vector<const BlockDecl*> kAll(std::begin(kQuotaKinds), std::end(kQuotaKinds));
  return kAll;
}

namespace {

const BlockField* SubjectOf(const BlockDecl& kind) {
  for (const BlockField& f : kind.fields) {
    if (std::string_view(f.attr) == quota_attr::kID) return &f;
  }
  return nullptr;
}

// Whether every limit of `entry` is its default, the cloud's default quota.
bool IsDefaultQuota(const BlockDecl& kind, const Value& entry) {
  for (const BlockField& f : kind.fields) {
    if (&f == SubjectOf(kind)) continue;
    const Value* v = entry.Attr(f.attr);
    if (v != nullptr && v->IsNumber() && v->AsFloat() != f.default_value.AsFloat()) return false;
  }
  return true;
}

// `entry` with every limit back to its default.
Value DefaultQuota(const BlockDecl& kind, const Value& entry) {
  std::map<std::string, Value> out;
  for (const BlockField& f : kind.fields) out[f.attr] = &f == SubjectOf(kind) ? Member(entry, f.attr) : f.default_value;
  return Value::Object(std::move(out));
}

// The number of pair `key` of `v` (0 when it is none).
int64_t IntPair(const crvapi::dynamic::Vector& v, const char* key) {
  const auto pairs = v.GetPairs(key);
  if (pairs.empty()) return 0;
  plugin::Result<int64_t> n = ParseInt64(pairs.back()->Value);
  return n.ok() ? *n : 0;
}
float FloatPair(const crvapi::dynamic::Vector& v, const char* key) {
  const auto pairs = v.GetPairs(key);
  return pairs.empty() ? 0 : std::strtof(pairs.back()->Value.c_str(), nullptr);
}

// The quota record of the vectors the declarations wrote.
shared::Quotas QuotasOf(const crvapi::dynamic::Template& vectors) {
  shared::Quotas q;
  for (const crvapi::dynamic::Vector* v : vectors.GetVectors(kDatastoreQuotas.vector)) {
    q.Datastore.push_back({IntPair(*v, "ID"), IntPair(*v, "IMAGES"), 0, IntPair(*v, "SIZE"), 0});
  }
  for (const crvapi::dynamic::Vector* v : vectors.GetVectors(kNetworkQuotas.vector)) {
    q.Network.push_back({IntPair(*v, "ID"), IntPair(*v, "LEASES"), 0});
  }
  for (const crvapi::dynamic::Vector* v : vectors.GetVectors(kImageQuotas.vector)) {
    q.Image.push_back({IntPair(*v, "ID"), IntPair(*v, "RVMS"), 0});
  }
  if (const auto vms = vectors.GetVectors(kVMQuotas.vector); !vms.empty()) {
    const crvapi::dynamic::Vector& v = *vms.front();
    shared::VMQuota vm;
    vm.CPU = FloatPair(v, "CPU");
    vm.RunningCPU = FloatPair(v, "RUNNING_CPU");
    vm.Memory = IntPair(v, "MEMORY");
    vm.RunningMemory = IntPair(v, "RUNNING_MEMORY");
    vm.RunningVMs = IntPair(v, "RUNNING_VMS");
    vm.SystemDiskSize = IntPair(v, "SYSTEM_DISK_SIZE");
    vm.VMs = IntPair(v, "VMS");
    q.VM = vm;
  }
  return q;
}

// The group record's quotas as the vectors the declarations read.
crvapi::dynamic::Template QuotaVectors(const crvapi::schemas::group::Group& group) {
  crvapi::dynamic::Template t;
  auto add = [&](const BlockDecl& kind, std::initializer_list<std::pair<const char*, std::string>> pairs) {
    addRecordVector(t, kind, pairs);
  };
  auto n = [](int64_t i) { return std::to_string(i); };
  for (const shared::DatastoreQuota& q : group.Datastore) {
    add(kDatastoreQuotas, {{"ID", n(q.ID)}, {"IMAGES", n(q.Images)}, {"SIZE", n(q.Size)}});
  }
  for (const shared::NetworkQuota& q : group.Network) add(kNetworkQuotas, {{"ID", n(q.ID)}, {"LEASES", n(q.Leases)}});
  for (const shared::ImageQuota& q : group.Image) add(kImageQuotas, {{"ID", n(q.ID)}, {"RVMS", n(q.RVMs)}});
  if (group.VM) {
    const shared::VMQuota& q = *group.VM;
    add(kVMQuotas, {{"CPU", shared::FormatFloat32(q.CPU)},
                    {"MEMORY", n(q.Memory)},
                    {"RUNNING_CPU", shared::FormatFloat32(q.RunningCPU)},
                    {"RUNNING_MEMORY", n(q.RunningMemory)},
                    {"RUNNING_VMS", n(q.RunningVMs)},
                    {"SYSTEM_DISK_SIZE", n(q.SystemDiskSize)},
                    {"VMS", n(q.VMs)}});
  }
  return t;
}

}  // namespace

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

// Chooses the form by the first character that is not blank: "<" means XML, and anything else,
// including no text at all, goes to parseGroupTemplate.
std::optional<crvapi::dynamic::Template> readGroupTemplate(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return parseGroupTemplate(text);
  pugi::xml_document doc;
  // By default pugixml drops text nodes made up of white space; parse_ws_pcdata keeps them, so a
  // value consisting of blanks is not lost in the comparison.
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return std::nullopt;
  crvapi::dynamic::Template parsed;
  if (!parsed.UnmarshalXML(doc.document_element()).ok()) return std::nullopt;
  return parsed;
}

// Returns the text to write into the state, or nullopt to leave the state's text alone. An empty
// stated text reads as an empty template, so a cloud template with content is returned and shows
// up as a difference.
std::optional<std::string> flattenGroupTemplate(std::string_view stated, const crvapi::dynamic::Template& cloud) {
  std::optional<crvapi::dynamic::Template> mine = readGroupTemplate(stated);
  // A text that cannot be read here is kept: the cloud took it as it was.
  if (!mine || mine->String() == cloud.String()) return std::nullopt;
  return cloud.String();
}

namespace {

// Common base of the attributes: optional, with neither a default nor a forced replacement.
// Callers add what differs.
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
  // A plain element type goes into Elem, whereas Blocks describes nested members through
  // ElemResource.
  s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = ValueType::TypeInt});
  return s;
}

plugin::Schema Blocks(ValueType type, plugin::SchemaMap members, std::string description) {
  plugin::Schema s = Field(type, std::move(description));
  s.ElemResource = std::make_shared<plugin::Resource>();
  s.ElemResource->Schema = std::move(members);
  return s;
}

// Null and unknown lists give an empty result, which lets the update compare both sides without
// testing for an attribute that was left out.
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
  // Users join before administrators are named, because an administrator has to be a member
  // already. A user listed in both attributes therefore gets both calls in the order that works.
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
