/*
 * Keeps a virtual machine group of the cloud in step with its configuration. One declaration,
 * kRole, drives the schema of the `role` blocks, the ROLE vectors that create sends and the values
 * that read stores. Create builds the template text, makes the group, sets its ownership and ends
 * in the read; update also ends there, so the state holds what the cloud reports. Roles never
 * change in place: a change of them replaces the group. The plan check compares role names across
 * blocks, and delete first looks for machines that still use the group.
 */
#include "corvane/resource_corvane_virtual_machine_group.h"

#include <cstdint>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/delete_waits.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/validators.h"
#include "corvane/values.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "corvane/shared_schemas.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/log.h"

namespace corvane {

// The description of `policy` in kRole spells these values out by hand, its sample refusal
// included, so a policy added or reordered here has to be changed there too.
const std::vector<std::string> vmGroupPolicies = {"NONE", "AFFINED", "ANTI_AFFINED"};

namespace {

constexpr char kRoleAttr[] = "role";
namespace role_attr {
// Shared by kRole and the plan check, so that the path of a duplicate-name diagnostic names the
// very attribute the schema declares.
constexpr char kID[] = "id", kName[] = "name", kHostAffined[] = "host_affined",
               kHostAntiAffined[] = "host_anti_affined", kPolicy[] = "policy", kVMs[] = "vms";
}  // namespace role_attr

// The role block, a ROLE vector per role. The group is made from the
// configuration's members, each pair present even when empty; the cloud's
// record gives them back with the role's ID and machines.
const BlockDecl kRole{
    .attr = kRoleAttr,
    .vector = "ROLE",
    .fields = {{.attr = role_attr::kID, .key = "ID", .conv = KeyConv::kInt, .presence = Presence::kComputed,
                .description = "ID of the role within the group."},
               {.attr = role_attr::kName, .key = "NAME", .presence = Presence::kRequired,
                .description = "Name of the role, unique within the group.", .always = true,
                .validate = validateText(true)},
               {.attr = role_attr::kHostAffined, .key = "HOST_AFFINED", .conv = KeyConv::kIDs,
                .description = "Host(s) where the VM should run", .always = true},
               {.attr = role_attr::kHostAntiAffined, .key = "HOST_ANTI_AFFINED", .conv = KeyConv::kIDs,
                .description = "Host(s) where the VM should not run", .always = true},
               {.attr = role_attr::kPolicy, .key = "POLICY",
                .description = "Placement policy of the role's machines: one of `NONE`, `AFFINED` (on the same host), `ANTI_AFFINED` (on different hosts), in upper case. The cloud sets `NONE` when none is given. Anything else is refused at plan with `Policy \"SPREAD\" must be one of: NONE,AFFINED,ANTI_AFFINED`.",
                .always = true, .validate = validateVMGroupPolicy},
               {.attr = role_attr::kVMs, .key = "VMS", .conv = KeyConv::kIDs, .presence = Presence::kComputed,
                .description = "VMs using VM Group: the machines that joined the group under this role, as of the last read."}},
    .description = "Roles of the VM Group",
    .presence = Presence::kRequired,
    .force_new = true};

}  // namespace

plugin::Resource resourceCorvaneVMGroup() {
  plugin::Resource r;
  r.Description = "A virtual machine group: named roles that place the machines joining them.";
  r.IDDescription = "The VM group's ID, the decimal text of the cloud's integer ID.";
  // required
  r.Schema[kNameAttr] = {.Type = plugin::ValueType::TypeString, .Required = true, .Description = "Name of the VM group",
                         .ValidateFunc = validateText(true)};
  // kRole is marked force_new, which is why the update has no code for roles.
  r.Schema[kRoleAttr] = blockSchema(kRole);
  // optional
  r.Schema[kTagsAttr] = tagsSchema(vmGroupNotTags());
  // computed

  r.Create = resourceCorvaneVMGroupCreate;
  r.Read = resourceCorvaneVMGroupRead;
  r.Exists = resourceCorvaneVMGroupExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneVMGroupUpdate;
  r.Delete = resourceCorvaneVMGroupDelete;
  // Field validators see one value at a time; two blocks with the same name can only be found by a
  // check over the whole list.
  r.CustomizeDiff = resourceCorvaneVMGroupCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kVMGroupKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

// Each call builds a new Resource from kRole, so callers do not share one.
std::shared_ptr<plugin::Resource> vmGroupRoleBlock(bool computed_only) {
  auto block = std::make_shared<plugin::Resource>();
  block->Schema = blockMembers(kRole, computed_only);
  return block;
}

// The reference is to a constant of this source file that lives as long as the program; do not
// call this while another source file's globals are being initialised, as kRole may not be built
// yet.
const BlockDecl& vmGroupRoleDecl() { return kRole; }

plugin::Status resourceCorvaneVMGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  const std::string text = generateVMGroup(d);
  // The lambda sends the text it is handed, not the captured `text`, so what createEntity passes
  // on is what reaches the cloud.
  plugin::Result<int64_t> id =
      createEntity(d, *c, textCreate(kVMGroupKind, d.GetString(kNameAttr), text, [&](const std::string& sent) { return c->VMGroups().Create(sent); }));
  if (!id.ok()) {
    plugin::Logf("[ERROR] VMGroup creation failed, error: %s", id.error().message.c_str());
    return id.error();
  }
  // Needs the new group's ID, so it can only follow the creation; an error here is returned with
  // the group already made.
  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kVMGroupKind, id.value()));
  // Reading back fills what only the cloud knows, such as the role IDs.
  return resourceCorvaneVMGroupRead(d, meta);
}

// tagsSchema gets this list so that a tag cannot take a key that generateVMGroup writes itself.
// The vector's name comes from kRole, so the two cannot drift apart.
std::vector<std::string> vmGroupNotTags() { return {"NAME", kRole.vector}; }

plugin::Status resourceCorvaneVMGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto group = getVMGroupController(d, *c, ReadFilter());
  if (!group.ok()) return readLookupFailed(d, kVMGroupKind, group.error());
  auto record = group->Info(false);
  if (!record.ok()) return readInfoFailed(d, kVMGroupKind, record.error());

  d.SetId(std::to_string(record->ID));
  RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(record->Name)));
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(*record)));
  RETURN_IF_ERROR(flattenVMGroupRoles(d, record->Roles));
  return readTags(d, record->Template);
}

plugin::Result<bool> resourceCorvaneVMGroupExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  return resourceExists(resourceCorvaneVMGroupRead, d, meta);
}

// Name, ownership and tags go out as separate calls in that order. A failure returns at once: the
// calls before it stay applied in the cloud, and the closing read does not run.
plugin::Status resourceCorvaneVMGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto group = getVMGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());
  auto record = group->Info(false);
  if (!record.ok()) return toPluginError(record.error());

  if (d.HasChange(kNameAttr)) {
    crvapi::Status st = group->Rename(d.GetString(kNameAttr));
    if (!st.ok()) return toPluginError(st.error());
    // Read again so that the log line shows the new name and the tag change below starts from the
    // template as it is after the rename.
    record = group->Info(false);
    if (!record.ok()) return toPluginError(record.error());
    plugin::Logf("[INFO] Successfully updated name for vmg %s\n", record->Name.c_str());
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kVMGroupKind, record->ID));
  if (d.HasChange(kTagsAttr)) {
    // The whole template goes back with the replace type, so that a tag
    // removed from the configuration leaves the group's template too.
    crvapi::dynamic::Template tpl = record->Template;
    auto [before, after] = d.GetChange(kTagsAttr);
    (void)replaceTags(tpl, before, after);
    // Replace drops the keys that are not sent, so the text must start from the record's own
    // template; sending the tags alone would lose everything else in it.
    crvapi::Status st = group->Update(tpl.String(), crvapi::UpdateType::Replace);
    if (!st.ok()) return toPluginError(st.error());
  }
  // The state takes what the cloud now holds (the new group's ID and name).
  return resourceCorvaneVMGroupRead(d, meta);
}

plugin::Status resourceCorvaneVMGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  // Roles are told apart by name: two with one name cannot both be joined.
  const plugin::Value roles = d.GetRawConfig(kRoleAttr);
  // Roles that are not known yet cannot be compared.
  if (!roles.IsKnown() || roles.IsNull()) return {};
  // emplace never overwrites, so the index kept is that of the first block with the name. With
  // roles web, db, web the third emplace fails and the message names roles 0 and 2; a further web
  // at index 3 would be reported against 0 as well.
  std::map<std::string, int64_t> first;  // role name -> index of its first block
  int64_t index = 0;
  for (const plugin::Value& role : roles.elements()) {
    const plugin::Value* name = role.IsKnown() && !role.IsNull() ? role.Attr(role_attr::kName) : nullptr;
    if (name != nullptr && name->IsKnown() && !name->IsNull()) {
      auto [it, fresh] = first.emplace(name->AsString(), index);
      if (!fresh) {
        // The loop goes on after a duplicate, so one plan reports them all. The function still
        // returns an OK status: the refusal is carried by the diagnostics alone.
        d.AddDiagnostic(plugin::ErrorDiagnostic(
            fmt::format("roles {} and {} are both named {}", it->second, index, Quote(name->AsString())),
            "Each role of a VM group needs a name of its own: machines join a role by its name.",
            {plugin::PathStep::Attr(kRoleAttr), plugin::PathStep::Index(index), plugin::PathStep::Attr(role_attr::kName)}));
      }
    }
    // Counts blocks whose name is null or unknown too, so that the index in a diagnostic's path
    // stays the block's position in the configuration.
    ++index;
  }
  return {};
}

plugin::Status resourceCorvaneVMGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto group = getVMGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());
  // Machines of its roles that are being deleted with it hold it until they are gone.
  UsersWait users;
  // Holds its own copy of the controller and reads the group anew at each call, so a repeated call
  // sees machines that have left since.
  users.Users = [g = *group]() -> crvapi::Result<std::vector<int64_t>> {
    auto now = g.Info(false);
    if (!now.ok()) return now.error();
    std::vector<int64_t> out;
    for (const auto& role : now->Roles) {
      // Splits a comma-separated list. For "12,15", b=0 finds e=2 and takes 12, then b=3 finds no
      // comma, so e=5 and it takes 15; b=6 ends the loop. An empty list never enters it, and a
      // piece that does not parse as an integer is left out.
      for (size_t b = 0, e; b < role.VMs.size(); b = e + 1) {
        e = role.VMs.find(',', b);
        if (e == std::string::npos) e = role.VMs.size();
        if (auto id = ParseInt64(role.VMs.substr(b, e - b)); id.ok()) out.push_back(*id);
      }
    }
    return out;
  };
  // This first call serves two ends: it shows whether the group still exists, and whether any
  // machine uses it before the delete is tried.
  crvapi::Result<std::vector<int64_t>> using_now = users.Users();
  // A group that is already gone counts as deleted, so repeating a delete succeeds.
  if (!using_now.ok()) return isGone(using_now.error()) ? plugin::Status{} : toPluginError(using_now.error());
  const crvapi::VMGroupController g = *group;
  RETURN_IF_ERROR(deleteAfterUsers(*c, users, !using_now->empty(), [&] { return g.Delete(); }));  // gone: deleted
  plugin::Logf("[INFO] Successfully deleted VMGroup ID %s\n", d.Id().c_str());
  return {};
}

std::string generateVMGroup(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString(kNameAttr));
  // One vector per block, in the configuration's order: blocks web and db give two ROLE vectors,
  // web first.
  for (const plugin::Value& role : d.Get(kRoleAttr).elements()) writeBlockPairs(tpl.AddVector(kRole.vector), kRole, role);
  (void)addTags(tpl, d.Get(kTagsAttr));
  std::string text = tpl.String();
  plugin::Logf("[INFO] VM group definition: %s", text.c_str());
  return text;
}

plugin::Status flattenVMGroupRoles(plugin::ResourceAccessor& d,
                                   const std::vector<crvapi::schemas::vmgroup::Role>& roles) {
  // The record's roles as the vectors the declaration reads.
  crvapi::dynamic::Template as_vectors;
  for (const crvapi::schemas::vmgroup::Role& role : roles) {
    // The keys must match those in kRole, since readBlocks looks the values up by them. A field
    // added to kRole needs a pair here as well, or the read has no value for it.
    addRecordVector(as_vectors, kRole,
                    {{"ID", std::to_string(role.ID)}, {"NAME", role.Name}, {"HOST_AFFINED", role.HostAffined},
                     {"HOST_ANTI_AFFINED", role.HostAntiAffined}, {"POLICY", role.Policy}, {"VMS", role.VMs}});
  }
  // Sets the whole list at once, so roles the record no longer has leave the state.
  return d.Set(kRoleAttr, readBlocks(as_vectors, kRole));
}

plugin::ValidateResult validateVMGroupPolicy(const plugin::Value& v, const std::string& key) {
  // Built at the first call and not at program start, so kRole can refer to this function whatever
  // the order in which globals are initialised. The language makes this first construction happen
  // once even when several threads arrive together.
  static const plugin::ValidateFunc kPolicy = validateOneOf("Policy", vmGroupPolicies);
  return kPolicy(v, key);
}

}  // namespace corvane
