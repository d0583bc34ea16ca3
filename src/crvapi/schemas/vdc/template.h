// The template of a virtual data center record: the template model itself,
// with no keyed accessors of its own. A value type; not synchronised.
#pragma once

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::schemas::vdc {

class Template : public dynamic::Template {};

}  // namespace crvapi::schemas::vdc
