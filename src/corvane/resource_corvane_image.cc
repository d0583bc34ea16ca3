#include "corvane/resource_corvane_image.h"

#include <chrono>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "corvane/checked_writes.h"
#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/delete_waits.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/template_declarations.h"
#include "corvane/validators.h"
#include "corvane/values.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "corvane/shared_schemas.h"
#include "crvapi/image.h"
#include "plugin/log.h"
#include "plugin/waiter.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kCloneFromImageAttr[] = "clone_from_image", kDatastoreIDAttr[] = "datastore_id",
               kDevPrefixAttr[] = "dev_prefix", kDriverAttr[] = "driver", kFormatAttr[] = "format",
               kLockAttr[] = "lock", kPathAttr[] = "path", kPersistentAttr[] = "persistent", kSizeAttr[] = "size",
               kTargetAttr[] = "target", kTimeoutAttr[] = "timeout", kTypeAttr[] = "type";

}  // namespace

// The order matters: imageTypeName uses the cloud's type number as an index into this list, so "2"
// gives DATABLOCK. Moving or inserting a name changes what every later number reads as.
const std::vector<std::string> imageTypes = {"OS", "CDROM", "DATABLOCK", "KERNEL", "RAMDISK", "CONTEXT"};
const std::vector<std::string> locktypes = {"USE", "MANAGE", "ADMIN", "ALL", "UNLOCK"};

namespace {
using plugin::Schema;
using plugin::ValueType;
constexpr int64_t kDefaultTimeoutMinutes = 10;
// The keys of the image's template that attributes are kept as, declared once
// for the builder, the update and the reader. None has a default of the
// cloud's: a key that is gone reads as absent, so the plan shows it.
const std::vector<TemplateKey> kImageKeys = {
    described(kDescriptionKey, "Description of the Image, in Corvane's XML or String format"),
    {.attr = kDevPrefixAttr, .key = "DEV_PREFIX", .description = "Device prefix, normally one of: hd, sd, vd",
     .check = checkText},
    {.attr = kDriverAttr, .key = "DRIVER", .description = "Driver to use, normally 'raw' or 'qcow2'", .check = checkText},
    {.attr = kFormatAttr, .key = "FORMAT", .description = "Image format, normally 'raw' or 'qcow2'", .check = checkText},
    {.attr = kTargetAttr, .key = "TARGET", .description = "Device target, example: vda", .check = checkText}};
plugin::SchemaMap ComputedImageAttributes();
plugin::Status setLock(const crvapi::ImageController& image, const std::string& lock);
plugin::Status mergeTemplate(const crvapi::ImageController& image, const std::string& text);
std::string imageTypeName(const std::string& type);
}  // namespace

plugin::Resource resourceCorvaneImage() {
  plugin::Resource r;
  r.Description = "A disk image in a datastore, registered from a path or URL, as an empty block, or cloned.";
  r.IDDescription = "The image's ID, the decimal text of the cloud's integer ID.";
  auto& s = r.Schema;
  // required
  s[kNameAttr] = Schema{.Type = ValueType::TypeString, .Required = true, .Description = "Name of the Image",
                     .ValidateFunc = validateText(true)};
  s[kDatastoreIDAttr] = Schema{.Type = ValueType::TypeInt, .Required = true, .ForceNew = true,
                             .Description = "ID of the datastore where Image will be stored. Changing it replaces the image.",
                             .ValidateFunc = validateIntAtLeast(0)};
  // optional
  // Only the create reads it: the clone is an image of its own from then on,
  // so neither a renamed source nor another value replaces it.
  s[kCloneFromImageAttr] = Schema{.Type = ValueType::TypeString, .Optional = true,
                                 .Description = "ID or name of the Image to be cloned from, when the image is made. A "
                                                "name must match exactly one image. A later change (a source renamed "
                                                "or named by its ID) is taken into the state and changes nothing in "
                                                "the cloud: to clone again, replace the image (`terraform apply "
                                                "-replace`).",
                                 .ConflictsWith = {"path", "size", "type"}};
  s[kPersistentAttr] = Schema{.Type = ValueType::TypeBool, .Optional = true,
                           .Description = "Flag which indicates if the Image has to be persistent",
                           .Default = plugin::Value::Bool(false)};
  s[kLockAttr] = Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true,
                     .Description = "Lock level of the new Image: USE, MANAGE, ADMIN, ALL, UNLOCK (upper case). A destroy unlocks "
                                    "the image first.",
                     .ValidateFunc = validateOneOf("Lock level", locktypes)};
  s[kPathAttr] = Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true, .ForceNew = true,
                     .Description = "Path to the new image (local path on the Corvane server or URL).",
                     .ConflictsWith = {"clone_from_image"}, .ValidateFunc = validateText(false)};
  s[kTypeAttr] = Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true,
                     .Description = "Type of the new Image: OS, CDROM, DATABLOCK, KERNEL, RAMDISK, CONTEXT (upper case). Changed in place.",
                     .ConflictsWith = {"clone_from_image"}, .ValidateFunc = validateOneOf("Type", imageTypes)};
  s[kSizeAttr] = Schema{.Type = ValueType::TypeInt, .Optional = true, .Computed = true, .ForceNew = true,
                     .Description = "Size of the new image in MB.", .ConflictsWith = {"clone_from_image"},
                     .ValidateFunc = validateIntAtLeast(1)};
  // The template keys (description and the device keys): the cloud sets none
  // of them by itself, so leaving one out of the configuration removes it
  // from the image.
  addKeySchemas(s, kImageKeys);
  s[kTimeoutAttr] = Schema{.Type = ValueType::TypeInt, .Optional = true,
                        .Description = "Timeout (in minutes) within resource should be available, and within which a destroy "
                                       "waits for the machines that use the image to terminate. Default: 10 minutes",
                        .Default = plugin::Value::Int(kDefaultTimeoutMinutes), .ValidateFunc = validateIntAtLeast(1)};
  s[kTagsAttr] = tagsSchema(imageOwnKeys());
  // computed

  r.Create = resourceCorvaneImageCreate;
  r.Read = resourceCorvaneImageRead;
  r.Exists = resourceCorvaneImageExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneImageUpdate;
  r.Delete = resourceCorvaneImageDelete;
  r.CustomizeDiff = resourceCorvaneImageCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kImageKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

plugin::SchemaMap imageResultAttributes() { return ComputedImageAttributes(); }

plugin::Status resourceCorvaneImageCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  int64_t id = 0;
  if (d.GetString(kCloneFromImageAttr).empty()) {
    const std::string text = generateImage(d);
    ASSIGN_OR_RETURN(id, createEntity(d, *c, textCreate(kImageKind, d.GetString(kNameAttr), text, [&](const std::string& sent) {
                       return c->Images().Create(sent, static_cast<uint64_t>(d.GetInt(kDatastoreIDAttr)));
                     })));
  } else {
    ASSIGN_OR_RETURN(id, resourceCorvaneImageClone(d, *c));
  }
  // Tracked from here on (the create path set the ID): every later failure
  // keeps it, so the host records (and taints) the image.

  const std::string further = generateImageTemplate(d);
  auto ready = waitForImageState(d, *c, "ready");
  if (!ready.ok()) {
    return plugin::Error{
        fmt::format("Error waiting for Image ({}) to be in state READY: {}", d.Id(), ready.error().message)};
  }
  const crvapi::ImageController image = c->Image(id);
  if (d.GetString(kCloneFromImageAttr).empty()) {
    RETURN_IF_ERROR(mergeTemplate(image, further));
  } else {
    // A clone starts with a copy of its source's template: of the image's own
    // keys and of the source's tags it keeps only the declared ones, as the
    // read expects them (a lookup by tags must not find the clone for tags it
    // does not declare).
    auto clone = image.Info(false);
    if (!clone.ok()) return toPluginError(clone.error());
    crvapi::dynamic::Template tpl = clone->Template;
    for (const TemplateKey& k : kImageKeys) tpl.Del(k.key);
    dropTagsOf(tpl, imageOwnKeys());
    tpl.Del(kCreateTokenKey);  // the source's proof, not the clone's
    addTemplateKeys(tpl, d, kImageKeys);
    RETURN_IF_ERROR(updateTags(tpl, d.Get(kTagsAttr)));
    RETURN_IF_ERROR(toPluginStatus(image.Update(tpl.String(), crvapi::UpdateType::Replace)));
  }

  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kImageKind, id));
  if (d.GetBool(kPersistentAttr)) RETURN_IF_ERROR(toPluginStatus(image.Persistent(true)));
  if (auto [lock, set] = d.GetOk(kLockAttr); set) RETURN_IF_ERROR(setLock(image, lock.AsString()));
  return resourceCorvaneImageRead(d, meta);
}

plugin::Status resourceCorvaneImageRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto image = getImageController(d, *c, ReadFilter());
  if (!image.ok()) return readLookupFailed(d, kImageKind, image.error());
  auto record = image->Info(false);
  if (!record.ok()) return readInfoFailed(d, kImageKind, record.error());
  const crvapi::schemas::image::Image& img = record.value();

  const bool imported = importing(d, "timeout");
  d.SetId(std::to_string(img.ID));
  // The data source declares fewer attributes: those it leaves out are not
  // written.
  RETURN_IF_ERROR(setIfDeclared(d, kNameAttr, plugin::Value::String(img.Name)));
  if (img.DatastoreID) RETURN_IF_ERROR(setIfDeclared(d, kDatastoreIDAttr, plugin::Value::Int(*img.DatastoreID)));
  RETURN_IF_ERROR(setIfDeclared(d, kSizeAttr, plugin::Value::Int(img.Size)));
  if (imported) {
    RETURN_IF_ERROR(setIfDeclared(d, kTimeoutAttr, plugin::Value::Int(kDefaultTimeoutMinutes)));
    if (!img.Persistent) RETURN_IF_ERROR(setIfDeclared(d, kPersistentAttr, plugin::Value::Bool(false)));
  }
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(img)));
  if (img.Persistent) RETURN_IF_ERROR(setIfDeclared(d, kPersistentAttr, plugin::Value::Bool(*img.Persistent != 0)));
  RETURN_IF_ERROR(setIfDeclared(d, kPathAttr, plugin::Value::String(img.Path)));
  if (std::string type = imageTypeName(img.Type); !type.empty()) {
    RETURN_IF_ERROR(setIfDeclared(d, kTypeAttr, plugin::Value::String(type)));
  }

  RETURN_IF_ERROR(readTemplateKeys(d, img.Template, kImageKeys));
  RETURN_IF_ERROR(readTags(d, img.Template));

  if (img.LockInfos) {
    RETURN_IF_ERROR(setIfDeclared(d, kLockAttr, plugin::Value::String(LockLevelToString(img.LockInfos->Locked))));
  }
  return {};
}

// Runs the full read through the shared helper, so what the read takes for a missing image also
// decides this answer.
plugin::Result<bool> resourceCorvaneImageExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  return resourceExists(resourceCorvaneImageRead, d, meta);
}

plugin::Status resourceCorvaneImageUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto image = getImageController(d, *c);
  if (!image.ok()) return toPluginError(image.error());
  auto record = image->Info(false);
  if (!record.ok()) return toPluginError(record.error());
  const std::string& name = record->Name;

  // A lock keeps the other changes from being made: it is released before
  // them and taken (at its new level) after them.
  const bool lock_changed = d.HasChange(kLockAttr);
  const std::string lock = d.GetString(kLockAttr);
  if (lock_changed && record->LockInfos && record->LockInfos->Locked != 0) {
    RETURN_IF_ERROR(toPluginStatus(image->Unlock()));
  }

  if (d.HasChange(kNameAttr)) {
    RETURN_IF_ERROR(toPluginStatus(image->Rename(d.GetString(kNameAttr))));
    plugin::Logf("[INFO] Successfully updated name for Image %s\n", name.c_str());
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kImageKind, record->ID));
  if (d.HasChange(kPersistentAttr)) {
    RETURN_IF_ERROR(toPluginStatus(image->Persistent(d.GetBool(kPersistentAttr))));
    plugin::Logf("[INFO] Successfully updated persistent flag for Image %s\n", name.c_str());
  }
  if (d.HasChange(kTypeAttr)) {
    if (auto [type, set] = d.GetOk(kTypeAttr); set) RETURN_IF_ERROR(toPluginStatus(image->Chtype(type.AsString())));
    plugin::Logf("[INFO] Successfully updated Image Type %s\n", name.c_str());
  }

  // The template keys: each changed one replaces its pairs in the image's
  // template. A key or tag taken out is removed from it, which only a replace
  // of the whole template can do (a merge keeps every key it is not given).
  crvapi::dynamic::Template tpl = record->Template;
  bool template_changed = updateTemplateKeys(tpl, d, kImageKeys);
  bool removed = false;
  for (const TemplateKey& k : kImageKeys) removed = removed || (d.HasChange(k.attr) && !d.GetOk(k.attr).second);
  if (d.HasChange(kTagsAttr)) {
    template_changed = true;
    auto [before, after] = d.GetChange(kTagsAttr);
    removed = replaceTags(tpl, before, after) || removed;
  }
  if (template_changed) {
    RETURN_IF_ERROR(toPluginStatus(
        image->Update(tpl.String(), removed ? crvapi::UpdateType::Replace : crvapi::UpdateType::Merge)));
  }

  if (lock_changed && !lock.empty() && lock != "UNLOCK") RETURN_IF_ERROR(setLock(*image, lock));
  // The state takes what the cloud now holds (the new group's ID and name).
  return resourceCorvaneImageRead(d, meta);
}

plugin::Status resourceCorvaneImageCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  if (!d.IsCreate()) return {};
  // What an image is made from: a clone, a path, or an empty block of a size.
  const bool clone = !d.GetRawConfig(kCloneFromImageAttr).IsNull();
  const bool path = !d.GetRawConfig(kPathAttr).IsNull();
  const bool size = !d.GetRawConfig(kSizeAttr).IsNull();
  if (clone) return {};
  if (!path && !size) {
    d.AddDiagnostic(plugin::ErrorDiagnostic(
        "an image needs path, size or clone_from_image",
        "Give the path or URL to register the image from, clone_from_image to copy an image, or size (with "
        "type = \"DATABLOCK\") for an empty block.",
        {plugin::PathStep::Attr(kPathAttr)}));
    return {};
  }
  const plugin::Value type = d.GetRawConfig(kTypeAttr);
  const bool datablock = !type.IsKnown() || (!type.IsNull() && type.AsString() == "DATABLOCK");
  if (!path && !datablock) {
    d.AddDiagnostic(plugin::ErrorDiagnostic(
        "an image without path needs type = \"DATABLOCK\"",
        "Only an empty block (DATABLOCK) is made from a size alone; every other type is registered from a path "
        "or URL.",
        {plugin::PathStep::Attr(kTypeAttr)}));
  }
  return {};
}

plugin::Status resourceCorvaneImageDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto image = getImageController(d, *c);
  if (!image.ok()) return toPluginError(image.error());
  auto record = image->Info(false);
  if (!record.ok()) return isGone(record.error()) ? plugin::Status{} : toPluginError(record.error());
  // A lock refuses the delete: the image goes with the resource, lock and all.
  if (record->LockInfos && record->LockInfos->Locked != 0) RETURN_IF_ERROR(toPluginStatus(image->Unlock()));
  // Machines that are being deleted with it hold it until they are gone.
  UsersWait users;
  users.Users = [ctl = *c, id = record->ID]() -> crvapi::Result<std::vector<int64_t>> {
    auto now = ctl.Image(id).Info(false);
    if (!now.ok()) return now.error();
    return now->VMs.ID;
  };
  if (const int64_t minutes = d.GetInt(kTimeoutAttr); minutes > 0) users.Timeout = std::chrono::minutes(minutes);
  const crvapi::ImageController img = *image;
  RETURN_IF_ERROR(deleteAfterUsers(*c, users, !record->VMs.ID.empty(), [&] { return img.Delete(); }));
  plugin::Logf("[INFO] Successfully deleted Image ID %s\n", d.Id().c_str());
  auto gone = waitForImageState(d, *c, "notfound");
  if (!gone.ok()) {
    return plugin::Error{
        fmt::format("Error waiting for Image ({}) to be in state NOTFOUND: {}", d.Id(), gone.error().message)};
  }
  return {};
}

std::string generateImage(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString(kNameAttr));
  if (auto [v, set] = d.GetOk(kTypeAttr); set) (void)tpl.AddPair("TYPE", v.AsString());
  if (d.GetBool(kPersistentAttr)) (void)tpl.AddPair("PERSISTENT", "1");
  if (auto [v, set] = d.GetOk(kSizeAttr); set) (void)tpl.AddPair("SIZE", v.AsInt());
  if (auto [v, set] = d.GetOk(kPathAttr); set) (void)tpl.AddPair("PATH", v.AsString());
  const std::string text = tpl.String();
  plugin::Logf("[INFO] Image definition: %s", text.c_str());
  return text;
}

std::string generateImageTemplate(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  addTemplateKeys(tpl, d, kImageKeys);
  (void)addTags(tpl, d.Get(kTagsAttr));
  const std::string text = tpl.String();
  plugin::Logf("[INFO] Image template: %s", text.c_str());
  return text;
}

plugin::Result<int64_t> resourceCorvaneImageClone(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  const std::string from = d.GetString(kCloneFromImageAttr);
  int64_t source = 0;
  if (auto n = ParseInt64(from); n.ok()) {
    source = n.value();
  } else {
    auto found = c.Images().ByName(from);
    if (!found.ok()) return plugin::Error{fmt::format("Unable to find Image by name {}", from)};
    source = found.value();
  }
  return createEntity(d, c, namedCreate(kImageKind, d.GetString(kNameAttr), [&] {
                        return c.Image(source).Clone(d.GetString(kNameAttr), d.GetInt(kDatastoreIDAttr));
                      }));
}

plugin::Result<crvapi::schemas::image::Image> waitForImageState(plugin::ResourceAccessor& d,
                                                                const crvapi::Controller& c,
                                                                const std::string& target) {
  auto first = getImageController(d, c);
  if (!first.ok()) return toPluginError(first.error());
  // The refresh may run on a task of its own: it works on its own copies of
  // the controller and the ID, never on the accessor.
  auto image = std::make_shared<crvapi::ImageController>(first.value());
  const std::string id = d.Id();

  // The last record the refresh read, for the timeout's message.
  auto last_state = std::make_shared<std::string>();
  plugin::StateChangeConf conf;
  conf.Pending = {"anythingelse"};
  conf.Target = {target};
  conf.Timeout = std::chrono::minutes(d.GetInt(kTimeoutAttr));
  conf.Refresh = [image, id, last_state]() -> plugin::RefreshResult {
    using crvapi::schemas::image::Image;
    plugin::LogLine("Refreshing Image state...");
    auto record = image->Info(false);
    if (!record.ok()) {
      // A vanished image is the target of the delete wait: report it with an
      // (empty) record, so that the waiter does not count it as a miss.
      if (isGone(record.error())) {
        return {Image{}, "notfound", {}};
      }
      return {{}, "", toPluginError(record.error())};
    }
    auto state = record->StateString();
    if (!state.ok()) {
      return {Image{}, "notfound", toPluginError(state.error())};
    }
    plugin::Logf("Image %lld is currently in state %s", static_cast<long long>(record->ID), state->c_str());
    *last_state = *state;
    if (*state == "READY") return {record.value(), "ready", {}};
    if (*state == "ERROR") {
      // The cloud says why in the image's ERROR pair.
      auto why = record->Template.GetPairs("ERROR");
      if (why.empty()) {
        return {record.value(), "error", plugin::Error{fmt::format("Image ID {} entered error state.", id)}};
      }
      return {record.value(), "error",
              plugin::Error{fmt::format("Image ID {} entered error state: {}", id, why.back()->Value)}};
    }
    return {record.value(), "anythingelse", {}};
  };
  plugin::WaitResult r = conf.WaitForState();
  if (!r.ok()) {
    if (last_state->empty()) return std::move(r.status).error();
    return plugin::Error{replaceLastState(r.status.error().message, *last_state)};
  }
  if (auto* img = std::any_cast<crvapi::schemas::image::Image>(&r.object)) return *img;
  return crvapi::schemas::image::Image{};
}

namespace {

// What the image read writes besides `name` and `tags`, for the data source.
plugin::SchemaMap ComputedImageAttributes() {
  plugin::SchemaMap s;
  auto computed = [&](const char* key, ValueType type, const char* description) {
    s[key] = Schema{.Type = type, .Computed = true, .Description = description};
  };
  addOwnershipResults(s, kImageKind);
  computed("type", ValueType::TypeString, "Type of the Image: OS, CDROM, DATABLOCK, KERNEL, RAMDISK, CONTEXT");
  computed("path", ValueType::TypeString, "Path the Image was registered from");
  computed("persistent", ValueType::TypeBool, "Whether the Image is persistent");
  computed("lock", ValueType::TypeString, "Lock level of the Image: USE, MANAGE, ADMIN, ALL, or empty");
  computed("description", ValueType::TypeString, "Description of the Image");
  computed("dev_prefix", ValueType::TypeString, "Device prefix of the Image");
  computed("driver", ValueType::TypeString, "Driver of the Image");
  computed("format", ValueType::TypeString, "Format of the Image");
  computed("target", ValueType::TypeString, "Device target of the Image");
  computed("datastore_id", ValueType::TypeInt, "ID of the datastore that holds the Image");
  computed("size", ValueType::TypeInt, "Size of the Image in MB");
  return s;
}

}  // namespace

std::vector<std::string> imageOwnKeys() {
  std::vector<std::string> keys = {"NAME", "TYPE", "PERSISTENT", "SIZE", "PATH", "ERROR"};
  for (const TemplateKey& k : kImageKeys) keys.emplace_back(k.key);
  return keys;
}

namespace {

// "UNLOCK" is handled first because it is a call of its own and not a level. Text that is no level
// ends with an error before a request is sent.
plugin::Status setLock(const crvapi::ImageController& image, const std::string& lock) {
  if (lock == "UNLOCK") return toPluginStatus(image.Unlock());
  ASSIGN_OR_RETURN(crvapi::LockLevel level, StringToLockLevel(lock));
  return toPluginStatus(image.Lock(level));
}

// The record's TYPE as one of the six names: the cloud writes it as the
// type's number (0 for OS ... 5 for CONTEXT); a name is taken as it is.
// Anything else gives the empty text.
std::string imageTypeName(const std::string& type) {
  if (inArray(type, imageTypes) >= 0) return type;
  // The length test keeps out numbers such as "10", whose first digit alone would pass. The upper
  // bound 5 matches the six entries of imageTypes and has to move with the size of that list.
  if (type.size() == 1 && type[0] >= '0' && type[0] <= '5') return imageTypes[static_cast<size_t>(type[0] - '0')];
  return "";
}

// Suited to adding or changing pairs; taking one out needs a replace of the whole template, as the
// update does.
plugin::Status mergeTemplate(const crvapi::ImageController& image, const std::string& text) {
  return toPluginStatus(image.Update(text, crvapi::UpdateType::Merge));
}

}  // namespace

const std::vector<TemplateKey>& imageTemplateKeys() { return kImageKeys; }

}  // namespace corvane
