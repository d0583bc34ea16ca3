// The corvane_zone data source (see docs/data-sources/zone.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneZone();

}  // namespace corvane
