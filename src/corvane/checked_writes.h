// Checked writes: a resource or data source operation (or a plan) whose
// write of an attribute fails (a name the schema does not declare, a value of another
// type) fails with an error naming that attribute, instead of leaving the
// state with the old value. Every write an operation makes is checked, also
// those whose result the code ignores: the accessor keeps the first failure.
#pragma once

#include <string>

#include "plugin/provider.h"
#include "plugin/resource_data.h"
#include "plugin/value.h"

namespace corvane {

// `r` with its create, read, update, delete, exists and plan (custom diff)
// checked;
// `type` names it in the message (corvane_image, ...).
plugin::Resource checkedWrites(std::string type, plugin::Resource r);

// Writes `key` where `d`'s schema declares it, and nothing where it does not:
// for a read shared by a resource and a data source whose schema leaves the
// attribute out. A declared attribute's write is checked as any other.
plugin::Status setIfDeclared(plugin::ResourceAccessor& d, const std::string& key, const plugin::Value& v);

}  // namespace corvane
