#include "corvane/data_corvane_image.h"

#include <memory>

#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_image.h"

namespace corvane {

plugin::Resource dataCorvaneImage() {
  plugin::Resource r;
  r.Description = "Looks an existing image up by ID, name or tags (the newest with most_recent).";
  r.IDDescription = "The image's ID, the decimal text of the cloud's integer ID.";
  r.Schema = imageResultAttributes();
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kImageKind, resourceCorvaneImageRead);
  return r;
}

}  // namespace corvane
