/*
 * Declares a data source that lists all the images matching a query, rather than exactly one. The
 * read turns the image pool into lookup candidates and, beside them, an index from ID to record;
 * the shared lookup returns the matching IDs, and the index leads back to the records behind them.
 * Two lists come out of one loop, the bare IDs and the objects with details, so the same position
 * in both means the same image. The resource's own ID is the description of the query, since the
 * result has no single entity to name.
 */
#include "corvane/data_corvane_images.h"

#include <map>
#include <string>
#include <vector>

#include "corvane/tags.h"
#include "corvane/kinds.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/values.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_image.h"
#include "crvapi/image.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kIDsAttr[] = "ids", kImagesAttr[] = "images";

}  // namespace

namespace {
plugin::Status dataCorvaneImagesRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
std::string imageTypeText(const std::string& type);
}  // namespace

plugin::Resource dataCorvaneImages() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Lists the images that match a name, a name pattern and tags (or only the newest of them).";
  addLookupArguments(r.Schema, kImageKind, /*plural=*/true);
  r.Schema[kIDsAttr] = computedList(ValueType::TypeString, "IDs of the matching images, in ascending order");
  r.Schema[kImagesAttr] = computedObjects(
      {{"id", computedAttribute(ValueType::TypeString, "ID of the image")},
       {"name", computedAttribute(ValueType::TypeString, "Name of the image")},
       {"type", computedAttribute(ValueType::TypeString, "Type of the image: OS, CDROM, DATABLOCK, KERNEL, RAMDISK, "
                                                         "CONTEXT")},
       {"state", computedAttribute(ValueType::TypeString, "State of the image, such as READY, USED or LOCKED")},
       {"datastore_id", computedAttribute(ValueType::TypeInt, "ID of the datastore that holds the image")},
       {"size", computedAttribute(ValueType::TypeInt, "Size of the image in MB")},
       {"persistent", computedAttribute(ValueType::TypeBool, "Whether the image is persistent")},
       {"registration_time",
        computedAttribute(ValueType::TypeInt, "When the image was registered, in seconds since the epoch")},
       {kAllTags, allTagsSchema("image")}},
      "The matching images, in the order of ids");
  r.IDDescription = "What the lookup asked for, such as `name \"web\" and tags {env = \"prod\"}`.";
  r.Read = dataCorvaneImagesRead;
  return r;
}

namespace {

plugin::Status dataCorvaneImagesRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  using plugin::Value;
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Images().Info(ReadFilter());
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  // The pointers refer to elements inside pool, so pool has to stay alive and its Images unchanged
  // until the loop over ids is done.
  std::map<int64_t, const crvapi::schemas::image::Image*> by_id;
  for (const auto& img : pool->Images) {
    // The registration time is passed along here, which the lookups of single clusters, datastores
    // and hosts leave out; the query can ask for only the newest image.
    candidates.push_back(lookupCandidate(img.ID, img.Name, &img.Template, q, img.RegTime));
    by_id[img.ID] = &img;
  }
  ASSIGN_OR_RETURN(std::vector<int64_t> ids, lookupAll(kImageKind, q, candidates));
  std::vector<Value> id_values, images;
  const std::vector<std::string> own_keys = imageOwnKeys();
  for (int64_t id : ids) {
    // Relies on ids holding nothing but IDs of candidates, each of which was indexed above. The
    // operator[] of a map adds a null pointer for an unknown key, so an ID from elsewhere must not
    // get this far.
    const auto& img = *by_id[id];
    // A failed conversion is not returned as an error: the image is listed with an empty state, so
    // one odd record does not cost the whole list.
    auto state = img.StateString();
    id_values.push_back(Value::String(std::to_string(id)));
    images.push_back(Value::Object({{"id", Value::String(std::to_string(id))},
                                    {"name", Value::String(img.Name)},
                                    {"type", Value::String(imageTypeText(img.Type))},
                                    {"state", Value::String(state.ok() ? state.value() : "")},
                                    {"datastore_id", Value::Int(img.DatastoreID.value_or(-1))},
                                    {"size", Value::Int(img.Size)},
                                    {"persistent", Value::Bool(img.Persistent.value_or(0) != 0)},
                                    {"registration_time", Value::Int(img.RegTime)},
                                    {kAllTags, tagsValue(img.Template, own_keys)}}));
  }
  RETURN_IF_ERROR(d.Set(kIDsAttr, Value::List(plugin::Type::String(), std::move(id_values))));
  RETURN_IF_ERROR(d.Set(kImagesAttr, Value::List(std::move(images))));
  // Set only after both lists are written. The text depends on the query, not on the images found.
  d.SetId(q.Describe());
  return {};
}

// The record's TYPE, a name or its number 0-5, as the name.
std::string imageTypeText(const std::string& type) {
  if (inArray(type, imageTypes) >= 0) return type;
  // Only a single digit is taken as an index: "2" gives imageTypes[2], while "12" or "7" passes
  // through unchanged. The array needs at least six entries for this range, and the names must
  // stay in the order of the cloud's numbers.
  if (type.size() == 1 && type[0] >= '0' && type[0] <= '5') return imageTypes[static_cast<size_t>(type[0] - '0')];
  return type;
}

}  // namespace
}  // namespace corvane
