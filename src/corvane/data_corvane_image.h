// The `corvane_image` data source: an image found by ID, name or tags (the
// newest with most_recent) through the shared lookup (lookup.h), then read
// with resourceCorvaneImageRead; what the read writes is computed. Built once
// and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneImage();

}  // namespace corvane
