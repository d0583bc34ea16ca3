// The corvane_host data source (see docs/data-sources/host.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneHost();

}  // namespace corvane
