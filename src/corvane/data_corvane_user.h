// The corvane_user data source (see docs/data-sources/user.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneUser();

}  // namespace corvane
