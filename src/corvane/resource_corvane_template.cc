#include "corvane/resource_corvane_template.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "corvane/common_attributes.h"
#include "corvane/context_write_only.h"
#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/validators.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "corvane/shared_schemas.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/log.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kContextWOVersionAttr[] = "context_wo_version", kRegTimeAttr[] = "reg_time",
               kTemplateAttr[] = "template";

}  // namespace

namespace {
constexpr const char* kDeprecated = "use other schema sections instead.";
plugin::Schema Text(plugin::Schema s, std::string description);
plugin::Schema Computed(plugin::ValueType type, std::string description);
// The machine attributes a template update writes into the stored template.
constexpr const char* kMachineAttributes[] = {"cpu",  "vcpu", "memory",   "context", "disk",
                                              "nic",  "os",   "graphics", "vmgroup"};
plugin::Status ReadStoredTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl,
                                  bool imported);
bool MachineChanged(const plugin::ResourceAccessor& d);
}  // namespace

plugin::Resource resourceCorvaneTemplate() {
  plugin::Resource r;
  r.Description = "A virtual machine template: the stored description that machines are instantiated from.";
  r.IDDescription = "The template's ID, the decimal text of the cloud's integer ID.";
  // required
  r.Schema[kNameAttr] = Text({.Required = true, .ValidateFunc = validateText(true)}, "Name of the template");
  // optional: the shared machine attributes, then the template's own
  addVMTemplateSchema(r.Schema);
  // The stored template's group and role change in place (machines made
  // from it before keep theirs): a new template would replace every machine
  // that refers to it.
  r.Schema[vm_attr::kVMGroup].ForceNew = false;
  r.Schema[vm_attr::kVMGroup].Description =
      "Virtual machine group, and the role in it, that machines made from the template join. Changed in place: "
      "machines made from the template before keep the group and role they joined.";
  addContextWriteOnlySchema(r.Schema, false);  // context_wo, context_wo_version, context_wo_keys
  plugin::Schema tmpl = Text({.Optional = true, .Computed = true},
                             "Description of the template, in Corvane's XML or String format");
  tmpl.Deprecated = kDeprecated;
  r.Schema[kTemplateAttr] = tmpl;
  // computed
  r.Schema[kRegTimeAttr] = Computed(plugin::ValueType::TypeInt, "Registration time");

  r.Create = resourceCorvaneTemplateCreate;
  r.Read = resourceCorvaneTemplateRead;
  r.Exists = resourceCorvaneTemplateExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneTemplateUpdate;
  r.Delete = resourceCorvaneTemplateDelete;
  r.CustomizeDiff = resourceCorvaneTemplateCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kTemplateKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

plugin::Status resourceCorvaneTemplateCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  RETURN_IF_ERROR(setContextWriteOnlyKeys(d));
  const std::string text = generateTemplate(d);
  plugin::Result<int64_t> id =
      createEntity(d, *c, textCreate(kTemplateKind, d.GetString(kNameAttr), text, [&](const std::string& sent) { return c->Templates().Create(sent); }));
  if (!id.ok()) {
    plugin::Logf("[ERROR] Template creation failed, error: %s", id.error().message.c_str());
    return id.error();
  }
  crvapi::TemplateController tpl = c->Template(id.value());

  if (const std::string text = d.GetString(kTemplateAttr); !text.empty()) {
    crvapi::Status st = tpl.Update(text, crvapi::UpdateType::Merge);
    if (!st.ok()) return toPluginError(st.error());
  }
  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kTemplateKind, id.value()));
  return resourceCorvaneTemplateRead(d, meta);
}

plugin::Status resourceCorvaneTemplateRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto tpl = getTemplateController(d, *c, ReadFilter());
  if (!tpl.ok()) return readLookupFailed(d, kTemplateKind, tpl.error());
  auto record = tpl->Info(false, false);
  if (!record.ok()) return readInfoFailed(d, kTemplateKind, record.error());

  const bool imported = importing(d);
  d.SetId(std::to_string(record->ID));
  RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(record->Name)));
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(*record)));
  RETURN_IF_ERROR(d.Set(kRegTimeAttr, plugin::Value::Int(record->RegTime)));
  // The text the state keeps holds no write-only value.
  crvapi::schemas::vm::Template shown = record->Template;
  dropContextKeys(shown, contextWriteOnlyKeys(d));
  shown.Del(kCreateTokenKey);
  RETURN_IF_ERROR(d.Set(kTemplateAttr, plugin::Value::String(shown.String())));
  return ReadStoredTemplate(d, record->Template, imported);
}

plugin::Result<bool> resourceCorvaneTemplateExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  // Existence is decided through the read itself, so both use the same lookup.
  return resourceExists(resourceCorvaneTemplateRead, d, meta);
}

plugin::Status resourceCorvaneTemplateUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto tpl = getTemplateController(d, *c);
  if (!tpl.ok()) return toPluginError(tpl.error());
  auto record = tpl->Info(false, false);
  if (!record.ok()) return toPluginError(record.error());

  if (d.HasChange(kNameAttr)) {
    crvapi::Status st = tpl->Rename(d.GetString(kNameAttr));
    if (!st.ok()) return toPluginError(st.error());
    record = tpl->Info(false, false);
    if (!record.ok()) return toPluginError(record.error());
    plugin::Logf("[INFO] Successfully updated name for tpl %s\n", record->Name.c_str());
  }
  if (d.HasChange(kTemplateAttr)) {
    if (const std::string text = d.GetString(kTemplateAttr); !text.empty()) {
      crvapi::Status st = tpl->Update(text, crvapi::UpdateType::Merge);
      if (!st.ok()) return toPluginError(st.error());
      plugin::Logf("[INFO] Successfully updated template template %s\n", record->Name.c_str());
      record = tpl->Info(false, false);  // the rewrite below starts from the merged content
      if (!record.ok()) return toPluginError(record.error());
    }
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kTemplateKind, record->ID));
  const bool machine = MachineChanged(d);
  if (d.HasChange(kContextWOVersionAttr)) RETURN_IF_ERROR(setContextWriteOnlyKeys(d));
  if (machine || d.HasChange(kTagsAttr)) {
    // The whole stored template goes back with the replace type: a removed
    // disk, NIC or tag leaves it, and keys the provider does not manage stay.
    const crvapi::schemas::vm::Template next =
        rewriteTemplate(d, record->Template, d.GetChange(kTagsAttr).first, machine);
    crvapi::Status st = tpl->Update(next.String(), crvapi::UpdateType::Replace);
    if (!st.ok()) return toPluginError(st.error());
  }
  // The state takes what the cloud now holds (the new group's ID and name).
  return resourceCorvaneTemplateRead(d, meta);
}

plugin::Status resourceCorvaneTemplateDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto tpl = getTemplateController(d, *c);
  if (!tpl.ok()) return toPluginError(tpl.error());
  crvapi::Status st = tpl->Delete();
  RETURN_IF_ERROR(deleteFailed(st));  // gone already: deleted
  plugin::Logf("[INFO] Successfully deleted Template ID %s\n", d.Id().c_str());
  return {};
}

plugin::Status resourceCorvaneTemplateCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  planContextWriteOnly(d);
  RETURN_IF_ERROR(planTemplateBlocks(d));
  if (!d.GetRawConfig(kTemplateAttr).IsNull()) return {};  // declared: planned as written
  static constexpr std::array<const char*, 12> kContent = {"name", "cpu",  "vcpu",     "memory",  "context",
                                                           "disk", "nic",  "os",       "graphics", "vmgroup",
                                                           "tags", "context_wo_version"};
  for (const char* key : kContent) {
    if (d.HasChange(key)) return d.SetNewComputed(kTemplateAttr);
  }
  return {};
}

std::string generateTemplate(const plugin::ResourceAccessor& d) {
  crvapi::schemas::vm::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString(kNameAttr));
  const plugin::Value& context = d.Get(vm_attr::kContext);
  plugin::Logf("Number of CONTEXT vars: %d", static_cast<int>(context.size()));
  plugin::Logf("CONTEXT Map: %s", contextForLog(context).c_str());
  addContext(d, tpl);
  for (const auto& [key, value] : contextWriteOnlyPairs(d)) (void)tpl.AddPairToVec("CONTEXT", key, value);
  generateVMTemplate(d, tpl);
  plugin::Logf("[INFO] Template definitions: %s", templateForLog(tpl).c_str());
  return tpl.String();
}

crvapi::schemas::vm::Template rewriteTemplate(const plugin::ResourceAccessor& d,
                                              const crvapi::schemas::vm::Template& stored,
                                              const plugin::Value& old_tags, bool machine) {
  crvapi::schemas::vm::Template next = stored;
  // Only the keys of the attributes that changed are written again: what the
  // plan leaves alone stays exactly as the cloud holds it.
  if (machine) {
    for (const char* attr : kMachineAttributes) {
      // A new write-only version rewrites CONTEXT as a change of `context` does.
      const bool context = std::string_view(attr) == "context" && d.HasChange(kContextWOVersionAttr);
      if (!d.HasChange(attr) && !context) continue;
      rewriteVMTemplateKeysOf(d, attr, stored, next);
      if (std::string_view(attr) == "context") {
        for (const auto& [key, value] : contextWriteOnlyPairsForUpdate(d, stored)) {
          (void)next.AddPairToVec("CONTEXT", key, value);
        }
      }
    }
  }
  (void)replaceTags(next, old_tags, d.Get(kTagsAttr));
  return next;
}

namespace {

// Takes the schema by value, so callers can pass designated initializers for the flags and leave
// type and description to this function.
plugin::Schema Text(plugin::Schema s, std::string description) {
  s.Type = plugin::ValueType::TypeString;
  s.Description = std::move(description);
  return s;
}

plugin::Schema Computed(plugin::ValueType type, std::string description) {
  plugin::Schema s;
  s.Type = type;
  s.Computed = true;
  s.Description = std::move(description);
  return s;
}

// The machine attributes of a stored template: the shared reader, the sizes
// and the context (the cloud may change a stored template). After an import
// the context and the tags are read whole: the state knows none of them yet.
plugin::Status ReadStoredTemplate(plugin::ResourceAccessor& d, const crvapi::schemas::vm::Template& tpl,
                                  bool imported) {
  RETURN_IF_ERROR(flattenTemplate(d, tpl, false));
  RETURN_IF_ERROR(flattenVMSizes(d, tpl));
  // A data source's context is a result: every variable, as after an import.
  const bool whole_context = imported || !d.schema().at("context").Optional;
  RETURN_IF_ERROR(flattenContext(d, tpl, whole_context));
  return readTags(d, tpl);
}

bool MachineChanged(const plugin::ResourceAccessor& d) {
  if (d.HasChange(kContextWOVersionAttr)) return true;
  for (const char* key : kMachineAttributes) {
    if (d.HasChange(key)) return true;
  }
  return false;
}

}  // namespace

}  // namespace corvane
