// The `corvane_group` data source: an existing group's members and quotas,
// looked up by name. Built once and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

// The schema (every attribute but `name` computed) and
// `resourceCorvaneGroupRead` as the read.
plugin::Resource dataCorvaneGroup();

}  // namespace corvane
