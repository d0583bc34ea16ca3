// The corvane_cluster data source (see docs/data-sources/cluster.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneCluster();

}  // namespace corvane
