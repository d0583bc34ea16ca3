// The corvane_datastore data source (see docs/data-sources/datastore.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneDatastore();

}  // namespace corvane
