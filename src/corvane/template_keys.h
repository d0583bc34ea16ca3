// The single-pair declarations now live with the block declarations in
// template_declarations.h; include that. This name stays while files that
// another change is editing still include it.
#pragma once

#include "corvane/template_declarations.h"
