// The `corvane_virtual_network` data source: a network found by ID, name or
// tags through the shared lookup (lookup.h), then read with
// resourceCorvaneVirtualNetworkRead. Built once and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneVirtualNetwork();

}  // namespace corvane
