// The corvane_images data source (see docs/data-sources/images.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneImages();

}  // namespace corvane
