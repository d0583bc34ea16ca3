// The `corvane_virtual_data_center` data source: an existing virtual data
// center's groups and zone members, looked up by name. Built once and only
// read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

// `name` required; `group_ids` and `zones` computed, so that the values the
// read writes are stored. `resourceCorvaneVirtualDataCenterRead` as the read.
plugin::Resource dataCorvaneVirtualDataCenter();

}  // namespace corvane
