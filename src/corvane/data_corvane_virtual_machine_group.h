// The `corvane_virtual_machine_group` data source: a VM group found by ID,
// name or tags through the shared lookup (lookup.h), then read with
// resourceCorvaneVMGroupRead; what the read writes (its roles with their
// machines included) is computed. Built once and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneVMGroup();

}  // namespace corvane
