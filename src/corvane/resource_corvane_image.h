// The `corvane_image` resource: one disk image in a datastore, registered
// from a path or URL (or as an empty block of a size) or cloned from another
// image, waited for until the cloud reports it READY, and then kept in step
// with its configuration. Its read also serves the `corvane_image` data
// source. The functions keep no state; they may run in several operations at
// once.
#pragma once

#include <string>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/controller.h"
#include "crvapi/schemas/image/image.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The image types and lock names, in the order validation messages list them.
extern const std::vector<std::string> imageTypes;
// Every key an image's template holds for something other than a tag: the
// registration keys, the further ones, and the cloud's ERROR.
std::vector<std::string> imageOwnKeys();
extern const std::vector<std::string> locktypes;

// What the image read writes besides `name` and `tags`: the data source's results.
plugin::SchemaMap imageResultAttributes();

// The definition of `corvane_image`: schema, create, read, exists, update,
// delete and pass-through import.
plugin::Resource resourceCorvaneImage();

// The registration text (NAME, TYPE, PERSISTENT, SIZE, PATH) and the text of
// the further keys written once the image is READY (DESCRIPTION, DEV_PREFIX,
// DRIVER, FORMAT, TARGET and the tags).
std::string generateImage(const plugin::ResourceAccessor& d);
std::string generateImageTemplate(const plugin::ResourceAccessor& d);

// The ID of a new clone of `clone_from_image` (a decimal ID, or the name of
// exactly one image): "Unable to find Image by name <value>" when the name
// finds none or several.
plugin::Result<int64_t> resourceCorvaneImageClone(plugin::ResourceAccessor& d, const crvapi::Controller& c);

// Waits for the image of the resource (by its ID once it has one, else by
// `name`) to reach `target` ("ready" or "notfound"): a first poll after 10 s,
// then every 3 s or more, for `timeout` minutes. An image in ERROR ends the
// wait with "Image ID <id> entered error state: <the image's ERROR text>".
plugin::Result<crvapi::schemas::image::Image> waitForImageState(plugin::ResourceAccessor& d,
                                                                const crvapi::Controller& c,
                                                                const std::string& target);

plugin::Status resourceCorvaneImageCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneImageRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Result<bool> resourceCorvaneImageExists(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneImageUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneImageDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Refuses at plan a new image that names nothing to be made from (no path,
// size or clone_from_image), and a size without a path for a type other than
// DATABLOCK.
plugin::Status resourceCorvaneImageCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

// The attributes an image keeps as single keys of its template.
const std::vector<TemplateKey>& imageTemplateKeys();

}  // namespace corvane
