// The `corvane_virtual_data_center` data source: an existing virtual data
// center's groups and zone members, found by ID, name or tags through the
// shared lookup (lookup.h). Built once and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

// The lookup arguments; `group_ids` and `zones` computed, so that the values the
// read writes are stored. `resourceCorvaneVirtualDataCenterRead` as the read after
// the lookup.
plugin::Resource dataCorvaneVirtualDataCenter();

}  // namespace corvane
