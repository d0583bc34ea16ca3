// The provider's functions (hosts from Terraform 1.8 on):
//   provider::corvane::template_encode(map) -> the cloud's template text for a map
//   provider::corvane::template_decode(text) -> that map back
// A map's keys become template keys, checked as every resource checks tag and context
// keys; a text value becomes a pair (escaped as the resources write it), a map of texts
// a vector, a list of either one element per item under the same key. Stateless; no
// cloud call.
#pragma once

#include <map>
#include <string>

#include "plugin/provider.h"

namespace corvane {

plugin::Function functionTemplateEncode();
plugin::Function functionTemplateDecode();

// Every function by the name the host calls it by.
std::map<std::string, plugin::Function> providerFunctions();

}  // namespace corvane
