// The `corvane_security_group` data source: a security group found by ID,
// name or tags through the shared lookup (lookup.h), then read with
// resourceCorvaneSecurityGroupRead; what the read writes is computed. Built
// once and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneSecurityGroup();

}  // namespace corvane
