// Images: registration into a datastore, the LOCKED -> READY life cycle,
// clones, type and persistence changes, locks and the delayed removal.
#include <algorithm>

#include "sim/cloud.h"

namespace sim {
namespace {

// Lets the generic helpers reach the image map through kImage without knowing its place in the
// store.
std::map<int64_t, Image>& Images(Db& db) { return db.images; }
// The phrase doubles as the flag: null means not busy, and only state 7 counts as busy.
const char* ImageBusy(const Image& img) { return img.state == 7 ? "is being deleted" : nullptr; }
const KindOps<Image> kImage{Images, "image", "Image", "IMAGE", true, ImageBusy};

// The position in this table is the type number stored in Image::type, and other code relies on
// the order: 2 is tested for DATABLOCK, and 3 and above are the types kept in files datastores.
// Reordering would also change the meaning of saved stores.
constexpr const char* kTypes[] = {"OS", "CDROM", "DATABLOCK", "KERNEL", "RAMDISK", "CONTEXT"};

// Letter case is ignored, so "os" gives 0. The loop bound has to follow the length of kTypes.
std::optional<int> TypeFromName(std::string_view name) {
  std::string u = Upper(name);
  for (int i = 0; i < 6; ++i) {
    if (u == kTypes[i]) return i;
  }
  return std::nullopt;
}

// The failure requested with sim.image_failure for the next new image, if any.
std::string TakeImageFailure(Cloud& c) {
  // Requests are used up in the order they were queued, one per new image. An empty result means
  // none was waiting.
  if (c.pending_image_failures.empty()) return "";
  std::string message = c.pending_image_failures.front();
  c.pending_image_failures.erase(c.pending_image_failures.begin());
  return message;
}

// Anything but these three words, in whatever case, counts as no.
bool YesFlag(const std::string& v) {
  std::string u = Upper(v);
  return u == "YES" || u == "1" || u == "TRUE";
}

// The state as callers see it: READY images in use read USED or USED_PERS.
int VisibleState(const Image& img, size_t users) {
  if (users == 0) return img.state;
  // Being in use is worked out from the machines and not stored: a persistent image in state 1
  // with one user shows 8, a non-persistent one 2. Code in this file that tests for readiness
  // therefore compares the stored state with 1.
  if (img.state == 1) return img.persistent ? 8 : 2;
  // An image still being copied can already have users and then shows 10 if persistent, 9 if not.
  if (img.state == 4) return img.persistent ? 10 : 9;
  return img.state;
}

// `users`: the machines that use the image (Cloud::ImageUsers for pools).
std::string RenderImage(const Cloud& c, const Image& img, const std::vector<int64_t>& vms) {
  // Element order is fixed by the order of these calls. The state and the RUNNING_VMS count both
  // come from the list passed in, so they agree with the VMS element.
  std::string out = "<IMAGE>";
  AppendHead(out, c, img);
  El(out, "TYPE", img.type);
  El(out, "DISK_TYPE", 0);
  El(out, "PERSISTENT", img.persistent);
  El(out, "REGTIME", img.regtime);
  ElText(out, "SOURCE", img.source);
  ElText(out, "PATH", img.path);
  ElText(out, "FSTYPE", img.fstype);
  El(out, "SIZE", img.size);
  El(out, "STATE", VisibleState(img, vms.size()));
  El(out, "RUNNING_VMS", static_cast<int64_t>(vms.size()));
  El(out, "CLONING_OPS", 0);
  El(out, "CLONING_ID", img.cloning_id);
  El(out, "TARGET_SNAPSHOT", -1);
  El(out, "DATASTORE_ID", img.ds_id);
  auto ds = c.db.datastores.find(img.ds_id);
  // An image whose datastore is no longer in the store still renders, with an empty name.
  ElText(out, "DATASTORE", ds == c.db.datastores.end() ? "" : ds->second.name);
  ElIds(out, "VMS", vms);
  ElIds(out, "CLONES", img.clones);
  ElIds(out, "APP_CLONES", {});
  out += "<SNAPSHOTS><ALLOW_ORPHANS><![CDATA[NO]]></ALLOW_ORPHANS><CURRENT_BASE>-1</CURRENT_BASE>"
         "<NEXT_SNAPSHOT>0</NEXT_SNAPSHOT></SNAPSHOTS>";
  AppendTemplateXml(out, img.tmpl, "TEMPLATE");
  out += "</IMAGE>";
  return out;
}

// The datastore an image of `type` may live in, or a failure.
std::optional<Reply> CheckDatastore(const Ctx& ctx, int64_t ds_id, int type) {
  auto it = ctx.c.db.datastores.find(ds_id);
  if (it == ctx.c.db.datastores.end()) return ctx.NotFound("datastore", ds_id);
  const Datastore& ds = it->second;
  // The system datastore check comes first, so it applies whatever the image type. After it, types
  // 0 to 2 need a datastore with ds_type 0 and types 3 to 5 one with ds_type 2: a KERNEL image (3)
  // is refused in ds_type 0, an OS image (0) in ds_type 2.
  if (ds.ds_type == 1) {
    return ctx.Fail(kAllocate, fmt::format("Datastore {} is a system datastore; images cannot be registered in it.", ds_id));
  }
  bool file_type = type >= 3;  // KERNEL, RAMDISK, CONTEXT
  if (file_type && ds.ds_type != 2) {
    return ctx.Fail(kAllocate, fmt::format("Images of type {} must be registered in a files datastore.", kTypes[type]));
  }
  if (!file_type && ds.ds_type != 0) {
    return ctx.Fail(kAllocate, fmt::format("Images of type {} cannot be registered in files datastore {}.", kTypes[type], ds_id));
  }
  return std::nullopt;
}

// Makes every check before taking an id or a queued failure, so a refused request leaves the store
// and the failure queue as they were. The new image starts in state 4 and its time stamp drives
// the rest of the life cycle.
Reply ImageAllocate(Ctx& ctx) {
  auto parsed = ParseArgTemplate(ctx, ctx.S(0), kAllocate);
  if (!parsed.ok()) return parsed.error();
  Tpl t = std::move(parsed).value();
  int64_t ds_id = ctx.I(1);
  Image img;
  img.name = t.GetOr("NAME");
  if (auto r = CheckName(ctx, img.name, kAllocate)) return *r;
  if (auto r = CheckUniqueName(ctx, kImage, img.name, ctx.c.CallerId(), -1, kAllocate)) return *r;
  // Without TYPE the image keeps the default of its struct. The type must be settled before
  // CheckDatastore, which depends on it.
  if (const std::string* type = t.Get("TYPE")) {
    auto ty = TypeFromName(*type);
    if (!ty) return ctx.Fail(kAllocate, fmt::format("Unknown image TYPE \"{}\": use OS, CDROM, DATABLOCK, KERNEL, RAMDISK or CONTEXT.", *type));
    img.type = *ty;
  }
  if (auto r = CheckDatastore(ctx, ds_id, img.type)) return *r;
  img.path = t.GetOr("PATH");
  img.source = t.GetOr("SOURCE");
  if (const std::string* p = t.Get("PERSISTENT")) img.persistent = YesFlag(*p) ? 1 : 0;
  std::optional<int64_t> size;
  if (const std::string* s = t.Get("SIZE")) {
    size = ParseInt(*s);
    // An unparsable SIZE is refused just like zero or a negative one; leaving SIZE out is allowed
    // and handled further down.
    if (!size || *size <= 0) return ctx.Fail(kAllocate, fmt::format("SIZE must be a positive number of megabytes, got \"{}\".", *s));
  }
  // Only a DATABLOCK can be made from SIZE alone, since it may start empty. Other types need
  // content, so PATH or SOURCE is required even when SIZE is given.
  if (img.type == 2) {  // DATABLOCK: an empty disk of SIZE, or a copy of PATH
    if (!size && img.path.empty() && img.source.empty()) return ctx.Fail(kAllocate, "A DATABLOCK image needs SIZE, PATH or SOURCE.");
    img.fstype = t.GetOr("FS", t.GetOr("FSTYPE"));
  } else if (img.path.empty() && img.source.empty()) {
    return ctx.Fail(kAllocate, "Either PATH or SOURCE must be defined in the image template.");
  }
  img.size = size.value_or(256);  // the simulated copy of PATH takes 256 MB unless told otherwise
  img.id = ctx.c.db.next.image++;
  img.uid = ctx.c.CallerId();
  img.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
  img.regtime = ctx.c.NowSec();
  img.ds_id = ds_id;
  // The generated file name is derived from the id, so different images get different names
  // without any randomness: id 0 gives 31 zeros and a 1, and id 1 ends in 9e3779b2. A SOURCE given
  // by the caller is kept.
  if (img.source.empty()) img.source = fmt::format("/var/lib/corvane/datastores/{}/{:032x}", ds_id, img.id * 2654435761u + 1);
  img.state = 4;
  img.since = ctx.c.NowMs();
  // A failure named in the template wins over the queue, and the queued request then stays for a
  // later image.
  img.fail_message = t.GetOr("SIM_IMAGE_FAILURE");
  if (img.fail_message.empty()) img.fail_message = TakeImageFailure(ctx.c);
  // These values now live in fields of their own or only steer the simulator. Erasing them keeps
  // RenderImage from repeating them inside TEMPLATE.
  for (const char* k : {"NAME", "PATH", "SOURCE", "TYPE", "PERSISTENT", "SIZE", "SIM_IMAGE_FAILURE"}) t.Erase(k);
  img.tmpl = std::move(t);
  ctx.c.db.images[img.id] = img;
  // Advances the stored element, not the local copy, so that a copy time of zero can take effect
  // before the caller gets the id.
  ctx.c.AdvanceImage(ctx.c.db.images[img.id]);
  return Reply::Int(img.id);
}

// Refuses just states 7 and 5. Images that are disabled or still being copied pass, so callers
// needing more must check it themselves.
std::optional<Reply> CheckUsable(const Ctx& ctx, const Image& img, std::string_view action) {
  if (img.state == 7) return ctx.Fail(kAction, fmt::format("Image [{}] is being deleted; cannot {} it.", img.id, action));
  if (img.state == 5) return ctx.Fail(kAction, fmt::format("Image [{}] is in state ERROR; cannot {} it.", img.id, action));
  return std::nullopt;
}

// Copies the source record and then resets what belongs to the individual image: identity, owner,
// permissions, lock, persistence and life cycle. Type, size, file system and template carry over.
Reply ImageClone(Ctx& ctx) {
  Image* src = Find(ctx, kImage, ctx.I(0));
  if (!src) return ctx.NotFound("image", ctx.I(0));
  if (auto r = CheckLock(ctx, "Image", *src, kOpUse)) return *r;
  // A source in use by machines is still stored as 1 and passes. The visible state is computed so
  // that the message names what callers see: a non-persistent image in state 4 with a user is
  // reported as LOCKED_USED.
  if (src->state != 1) {
    static constexpr const char* kNames[] = {"INIT", "READY", "USED", "DISABLED", "LOCKED", "ERROR",
                                             "CLONE", "DELETE", "USED_PERS", "LOCKED_USED", "LOCKED_USED_PERS"};
    int st = VisibleState(*src, ctx.c.VmsUsingImage(src->id).size());
    if (st != 2) return ctx.Fail(kAction, fmt::format("Cannot clone image [{}] in state {}.", src->id, kNames[st]));
  }
  const std::string& name = ctx.S(1);
  if (auto r = CheckName(ctx, name, kAllocate)) return *r;
  if (auto r = CheckUniqueName(ctx, kImage, name, ctx.c.CallerId(), -1, kAllocate)) return *r;
  // A missing or negative datastore id means the datastore of the source. It goes through
  // CheckDatastore either way.
  int64_t ds_id = ctx.Has(2) && ctx.I(2) >= 0 ? ctx.I(2) : src->ds_id;
  if (auto r = CheckDatastore(ctx, ds_id, src->type)) return *r;
  Image img = *src;
  img.id = ctx.c.db.next.image++;
  img.name = name;
  img.uid = ctx.c.CallerId();
  img.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
  img.perms = kDefaultPerms;
  img.lock = 0;
  img.lock_time = 0;
  img.persistent = 0;
  img.regtime = ctx.c.NowSec();
  img.ds_id = ds_id;
  img.source = fmt::format("/var/lib/corvane/datastores/{}/{:032x}", ds_id, img.id * 2654435761u + 1);
  img.state = 4;
  img.since = ctx.c.NowMs();
  img.cloning_id = src->id;
  // Overwrites the message copied from the source, so a failure requested for the source does not
  // spread to its clones.
  img.fail_message = TakeImageFailure(ctx.c);
  // The copied list names clones of the source, not of this image.
  img.clones.clear();
  // The link is kept on both sides: cloning_id here and clones on the source; ImageDelete removes
  // the entry again. The src pointer stays valid over the insertion below because std::map does
  // not move its elements.
  src->clones.push_back(img.id);
  ctx.c.db.images[img.id] = img;
  ctx.c.AdvanceImage(ctx.c.db.images[img.id]);
  return Reply::Int(img.id);
}

Reply ImageChtype(Ctx& ctx) {
  Image* img = Find(ctx, kImage, ctx.I(0));
  if (!img) return ctx.NotFound("image", ctx.I(0));
  if (auto r = CheckLock(ctx, "Image", *img, kOpManage)) return *r;
  if (auto r = CheckUsable(ctx, *img, "change the type of")) return *r;
  auto ty = TypeFromName(ctx.S(1));
  if (!ty) return ctx.Fail(kAction, fmt::format("Unknown image type \"{}\": use OS, CDROM, DATABLOCK, KERNEL, RAMDISK or CONTEXT.", ctx.S(1)));
  // The datastore is not changed, so the type may only move within its group: OS to DATABLOCK is
  // fine, OS to KERNEL is refused.
  bool file_now = img->type >= 3, file_next = *ty >= 3;
  if (file_now != file_next) {
    return ctx.Fail(kAction, fmt::format("Cannot change image [{}] to type {} in its datastore.", img->id, kTypes[*ty]));
  }
  img->type = *ty;
  return Reply::Int(img->id);
}

Reply ImagePersistent(Ctx& ctx) {
  Image* img = Find(ctx, kImage, ctx.I(0));
  if (!img) return ctx.NotFound("image", ctx.I(0));
  if (auto r = CheckLock(ctx, "Image", *img, kOpManage)) return *r;
  if (auto r = CheckUsable(ctx, *img, "change the persistence of")) return *r;
  int want = ctx.B(1) ? 1 : 0;
  // Asking for the value already set succeeds even when machines use the image; only a real change
  // is blocked, as it would alter the state reported for a disk in use.
  if (want != img->persistent && !ctx.c.VmsUsingImage(img->id).empty()) {
    return ctx.Fail(kAction, fmt::format("Cannot change the persistence of image [{}]: it is used by virtual machines.", img->id));
  }
  img->persistent = want;
  return Reply::Int(img->id);
}

Reply ImageEnable(Ctx& ctx) {
  Image* img = Find(ctx, kImage, ctx.I(0));
  if (!img) return ctx.NotFound("image", ctx.I(0));
  if (auto r = CheckLock(ctx, "Image", *img, kOpManage)) return *r;
  bool enable = ctx.B(1);
  // Enabling moves 3 to 1, and disabling moves 1 to 3 if no machine uses the image. Asking for the
  // state it already has succeeds without a change, and everything else fails, including disabling
  // an image in use.
  if (enable && img->state == 3) img->state = 1;
  else if (!enable && img->state == 1 && ctx.c.VmsUsingImage(img->id).empty()) img->state = 3;
  else if (!(enable && img->state == 1) && !(!enable && img->state == 3)) {
    return ctx.Fail(kAction, fmt::format("Cannot {} image [{}] in its current state.", enable ? "enable" : "disable", img->id));
  }
  return Reply::Int(img->id);
}

// Only marks the image as state 7 and stamps the time; the record stays visible until the delay
// has passed. It must have no users, and a second request during the delay is refused.
Reply ImageDelete(Ctx& ctx) {
  Image* img = Find(ctx, kImage, ctx.I(0));
  if (!img) return ctx.NotFound("image", ctx.I(0));
  if (auto r = CheckLock(ctx, "Image", *img, kOpManage)) return *r;
  if (img->state == 7) return ctx.Fail(kAction, fmt::format("Image [{}] is already being deleted.", img->id));
  size_t users = ctx.c.VmsUsingImage(img->id).size();
  if (users > 0) {
    return ctx.Fail(kAction, fmt::format("Cannot delete image [{}]: it is used by {} virtual machine(s).", img->id, users));
  }
  img->state = 7;
  img->since = ctx.c.NowMs();
  // Done at once and not at the final removal, so no other image lists a clone that is on its way
  // out.
  for (auto& [id, other] : ctx.c.db.images) std::erase(other.clones, img->id);
  // With no delay configured the record goes right here. That leaves img dangling, so the reply
  // takes the id from the arguments.
  if (ctx.c.timings.image_delete_ms <= 0) ctx.c.db.images.erase(img->id);
  return Reply::Int(ctx.I(0));
}

}  // namespace

// The boolean after each signature says whether the method changes the store; Service::Call writes
// the state file only for those marked true. A new method that modifies images but passes false
// would lose its change on restart unless a later call happened to save it.
void RegisterStorage(Registry& r) {
  r.Add("crv.imagepool.info", "i:filter flag,i:start ID,i:end ID", false, [](Ctx& c) {
    int64_t who = c.I(0), start = c.I(1), end = c.I(2);
    // The users of all images are gathered once for the whole pool, so rendering needs a lookup
    // per image and not a search through the machines each time. Images absent from the map have
    // no users and render with the empty list.
    const auto users = c.c.ImageUsers();
    const std::vector<int64_t> none;
    return Reply::Text(RenderPool(
        c.c.db.images, "IMAGE_POOL",
        [&](std::string& out, const Image& img) {
          auto it = users.find(img.id);
          out += RenderImage(c.c, img, it == users.end() ? none : it->second);
        },
        [&](const Image& img) { return PassesFilter(c.c, img, who, start, end); }));
  });
  r.Add("crv.image.info", "i:image ID|b:decrypt", false, [](Ctx& c) {
    Image* img = Find(c, kImage, c.I(0));
    if (!img) return c.NotFound("image", c.I(0));
    return Reply::Text(RenderImage(c.c, *img, c.c.VmsUsingImage(img->id)));
  });
  r.Add("crv.image.allocate", "s:template,i:datastore ID|b:no capacity check", true, ImageAllocate);
  r.Add("crv.image.clone", "i:image ID,s:new name|i:datastore ID", true, ImageClone);
  r.Add("crv.image.chtype", "i:image ID,s:type", true, ImageChtype);
  r.Add("crv.image.persistent", "i:image ID,b:persistent", true, ImagePersistent);
  r.Add("crv.image.enable", "i:image ID,b:enable", true, ImageEnable);
  r.Add("crv.image.delete", "i:image ID|b:force", true, ImageDelete);
  AddCommonOps(r, "crv.image", kImage);
}

}  // namespace sim
