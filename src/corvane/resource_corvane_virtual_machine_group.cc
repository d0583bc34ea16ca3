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

namespace {
plugin::Schema Text(plugin::Schema s, std::string description);
plugin::Schema IntList(plugin::Schema s, std::string description);
std::shared_ptr<plugin::Resource> RoleBlock(bool computed_only);
plugin::Value IDList(const std::string& text);
const plugin::Value& Field(const plugin::Value& block, std::string_view name);
}  // namespace

const std::vector<std::string> vmGroupPolicies = {"NONE", "AFFINED", "ANTI_AFFINED"};

plugin::Resource resourceCorvaneVMGroup() {
  plugin::Resource r;
  r.Description = "A virtual machine group: named roles that place the machines joining them.";
  r.IDDescription = "The VM group's ID, the decimal text of the cloud's integer ID.";
  // required
  r.Schema["name"] = Text({.Required = true, .ValidateFunc = validateText(true)}, "Name of the VM group");
  plugin::Schema role;
  role.Type = plugin::ValueType::TypeList;
  role.Required = true;
  role.ForceNew = true;
  role.Description = "Roles of the VM Group";
  role.ElemResource = RoleBlock(false);
  r.Schema["role"] = role;
  // optional
  r.Schema["tags"] = tagsSchema({"NAME", "ROLE"});
  // computed

  r.Create = resourceCorvaneVMGroupCreate;
  r.Read = resourceCorvaneVMGroupRead;
  r.Exists = resourceCorvaneVMGroupExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneVMGroupUpdate;
  r.Delete = resourceCorvaneVMGroupDelete;
  r.CustomizeDiff = resourceCorvaneVMGroupCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kVMGroupKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

std::shared_ptr<plugin::Resource> vmGroupRoleBlock(bool computed_only) { return RoleBlock(computed_only); }

plugin::Status resourceCorvaneVMGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  const std::string text = generateVMGroup(d);
  plugin::Result<int64_t> id =
      createEntity(d, *c, textCreate(kVMGroupKind, d.GetString("name"), text, [&](const std::string& sent) { return c->VMGroups().Create(sent); }));
  if (!id.ok()) {
    plugin::Logf("[ERROR] VMGroup creation failed, error: %s", id.error().message.c_str());
    return id.error();
  }
  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kVMGroupKind, id.value()));
  return resourceCorvaneVMGroupRead(d, meta);
}

std::vector<std::string> vmGroupNotTags() { return {"NAME", "ROLE"}; }

plugin::Status resourceCorvaneVMGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto group = getVMGroupController(d, *c, ReadFilter());
  if (!group.ok()) return readLookupFailed(d, kVMGroupKind, group.error());
  auto record = group->Info(false);
  if (!record.ok()) return readInfoFailed(d, kVMGroupKind, record.error());

  const bool imported = importing(d);
  d.SetId(std::to_string(record->ID));
  RETURN_IF_ERROR(d.Set("name", plugin::Value::String(record->Name)));
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(*record)));
  RETURN_IF_ERROR(flattenVMGroupRoles(d, record->Roles));
  return readKindTags(d, kVMGroupKind, record->Template, imported);
}

plugin::Result<bool> resourceCorvaneVMGroupExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  return resourceExists(resourceCorvaneVMGroupRead, d, meta);
}

plugin::Status resourceCorvaneVMGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto group = getVMGroupController(d, *c);
  if (!group.ok()) return toPluginError(group.error());
  auto record = group->Info(false);
  if (!record.ok()) return toPluginError(record.error());

  if (d.HasChange("name")) {
    crvapi::Status st = group->Rename(d.GetString("name"));
    if (!st.ok()) return toPluginError(st.error());
    record = group->Info(false);
    if (!record.ok()) return toPluginError(record.error());
    plugin::Logf("[INFO] Successfully updated name for vmg %s\n", record->Name.c_str());
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kVMGroupKind, record->ID));
  if (d.HasChange("tags")) {
    // The whole template goes back with the replace type, so that a tag
    // removed from the configuration leaves the group's template too.
    crvapi::dynamic::Template tpl = record->Template;
    auto [before, after] = d.GetChange("tags");
    (void)replaceTags(tpl, before, after);
    crvapi::Status st = group->Update(tpl.String(), crvapi::UpdateType::Replace);
    if (!st.ok()) return toPluginError(st.error());
  }
  // The state takes what the cloud now holds (the new group's ID and name).
  return resourceCorvaneVMGroupRead(d, meta);
}

plugin::Status resourceCorvaneVMGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  // Roles are told apart by name: two with one name cannot both be joined.
  const plugin::Value roles = d.GetRawConfig("role");
  if (!roles.IsKnown() || roles.IsNull()) return {};
  std::map<std::string, int64_t> first;  // role name -> index of its first block
  int64_t index = 0;
  for (const plugin::Value& role : roles.elements()) {
    const plugin::Value* name = role.IsKnown() && !role.IsNull() ? role.Attr("name") : nullptr;
    if (name != nullptr && name->IsKnown() && !name->IsNull()) {
      auto [it, fresh] = first.emplace(name->AsString(), index);
      if (!fresh) {
        d.AddDiagnostic(plugin::ErrorDiagnostic(
            fmt::format("roles {} and {} are both named {}", it->second, index, Quote(name->AsString())),
            "Each role of a VM group needs a name of its own: machines join a role by its name.",
            {plugin::PathStep::Attr("role"), plugin::PathStep::Index(index), plugin::PathStep::Attr("name")}));
      }
    }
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
  users.Users = [g = *group]() -> crvapi::Result<std::vector<int64_t>> {
    auto now = g.Info(false);
    if (!now.ok()) return now.error();
    std::vector<int64_t> out;
    for (const auto& role : now->Roles) {
      for (size_t b = 0, e; b < role.VMs.size(); b = e + 1) {
        e = role.VMs.find(',', b);
        if (e == std::string::npos) e = role.VMs.size();
        if (auto id = ParseInt64(role.VMs.substr(b, e - b)); id.ok()) out.push_back(*id);
      }
    }
    return out;
  };
  crvapi::Result<std::vector<int64_t>> using_now = users.Users();
  if (!using_now.ok()) return isGone(using_now.error()) ? plugin::Status{} : toPluginError(using_now.error());
  const crvapi::VMGroupController g = *group;
  RETURN_IF_ERROR(deleteAfterUsers(*c, users, !using_now->empty(), [&] { return g.Delete(); }));  // gone: deleted
  plugin::Logf("[INFO] Successfully deleted VMGroup ID %s\n", d.Id().c_str());
  return {};
}

std::string generateVMGroup(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString("name"));
  for (const plugin::Value& role : d.Get("role").elements()) {
    crvapi::dynamic::Vector& v = tpl.AddVector("ROLE");
    (void)v.AddPair("NAME", Field(role, "name").AsString());
    (void)v.AddPair("HOST_AFFINED", joinIDs(Field(role, "host_affined")));
    (void)v.AddPair("HOST_ANTI_AFFINED", joinIDs(Field(role, "host_anti_affined")));
    (void)v.AddPair("POLICY", Field(role, "policy").AsString());
  }
  (void)addTags(tpl, d.Get("tags"));
  std::string text = tpl.String();
  plugin::Logf("[INFO] VM group definition: %s", text.c_str());
  return text;
}

plugin::Status flattenVMGroupRoles(plugin::ResourceAccessor& d,
                                   const std::vector<crvapi::schemas::vmgroup::Role>& roles) {
  std::vector<plugin::Value> blocks;
  blocks.reserve(roles.size());
  for (const crvapi::schemas::vmgroup::Role& role : roles) {
    blocks.push_back(plugin::Value::Object({
        {"id", plugin::Value::Int(role.ID)},
        {"name", plugin::Value::String(role.Name)},
        {"host_affined", IDList(role.HostAffined)},
        {"host_anti_affined", IDList(role.HostAntiAffined)},
        {"policy", plugin::Value::String(role.Policy)},
        {"vms", IDList(role.VMs)},
    }));
  }
  return d.Set("role", plugin::Value::List(std::move(blocks)));
}

plugin::ValidateResult validateVMGroupPolicy(const plugin::Value& v, const std::string& key) {
  static const plugin::ValidateFunc kPolicy = validateOneOf("Policy", vmGroupPolicies);
  return kPolicy(v, key);
}

namespace {

plugin::Schema Text(plugin::Schema s, std::string description) {
  s.Type = plugin::ValueType::TypeString;
  s.Description = std::move(description);
  return s;
}

plugin::Schema IntList(plugin::Schema s, std::string description) {
  s.Type = plugin::ValueType::TypeList;
  s.Description = std::move(description);
  s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = plugin::ValueType::TypeInt});
  return s;
}

// The role block; the data source's copy is computed throughout.
std::shared_ptr<plugin::Resource> RoleBlock(bool computed_only) {
  auto block = std::make_shared<plugin::Resource>();
  plugin::SchemaMap& m = block->Schema;
  const bool in = !computed_only;  // the user declares it
  m["id"] = {.Type = plugin::ValueType::TypeInt, .Computed = true, .Description = "ID of the role within the group."};
  m["name"] = Text({.Optional = false, .Required = in, .Computed = computed_only}, "Name of the role, unique within the group.");
  if (in) m["name"].ValidateFunc = validateText(true);
  m["host_affined"] = IntList({.Optional = in, .Computed = true}, "Host(s) where the VM should run");
  m["host_anti_affined"] = IntList({.Optional = in, .Computed = true}, "Host(s) where the VM should not run");
  plugin::Schema policy = Text({.Optional = in, .Computed = true}, "Placement policy of the role's machines: one of `NONE`, `AFFINED` (on the same host), `ANTI_AFFINED` (on different hosts), in upper case. The cloud sets `NONE` when none is given. Anything else is refused at plan with `Policy \"SPREAD\" must be one of: NONE,AFFINED,ANTI_AFFINED`.");
  if (in) policy.ValidateFunc = validateVMGroupPolicy;
  m["policy"] = policy;
  m["vms"] = IntList({.Computed = true}, "VMs using VM Group: the machines that joined the group under this role, as of the last read.");
  return block;
}

// An attribute of a block as the accessor gives it (the zero value of its
// kind when unset); an empty text for an attribute the block lacks.
const plugin::Value& Field(const plugin::Value& block, std::string_view name) {
  static const plugin::Value kEmpty = plugin::Value::String("");
  const plugin::Value* v = block.Attr(name);
  return v != nullptr && v->IsKnown() && !v->IsNull() ? *v : kEmpty;
}

// A role's list of IDs as the cloud keeps it ("1,2", see parseIDList); a
// list with a piece that is no ID reads as absent, never as invented IDs.
plugin::Value IDList(const std::string& text) {
  plugin::Result<std::vector<int64_t>> ids = parseIDList(text);
  if (!ids.ok()) return plugin::Value::Null(plugin::Type::List(plugin::Type::Number()));
  return intListValue(*ids);
}

}  // namespace

}  // namespace corvane
