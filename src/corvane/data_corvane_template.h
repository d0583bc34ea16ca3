// The `corvane_template` data source: a template found by ID, name or tags
// (the newest with most_recent) through the shared lookup (lookup.h), then
// read with resourceCorvaneTemplateRead; what the read writes is computed.
// Built once and only read.
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneTemplate();

}  // namespace corvane
