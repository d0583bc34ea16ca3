// The corvane_virtual_machines data source (see docs/data-sources/virtual_machines.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneVirtualMachines();

}  // namespace corvane
