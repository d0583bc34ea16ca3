// The `corvane_group` data source: an existing group's members and quotas,
// found by ID, name or tags through the shared lookup (lookup.h). Built once
// and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

// The schema (every attribute but the lookup arguments computed) and
// `resourceCorvaneGroupRead` as the read after the lookup.
plugin::Resource dataCorvaneGroup();

}  // namespace corvane
