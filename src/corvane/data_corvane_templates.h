// The corvane_templates data source (see docs/data-sources/templates.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneTemplates();

}  // namespace corvane
