// The `corvane_acl` resource: one access-control rule of the cloud, declared
// in the cloud's ACL string syntax ("@100", "VM+IMAGE/*", "USE+MANAGE") and
// sent as the hexadecimal numbers that the rule-creation call expects.
// The name tables are filled during static initialisation and only read
// afterwards, so every function here is safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "plugin/diagnostics.h"
#include "plugin/provider.h"

namespace corvane {

// Resource names of the resource component, upper case, one bit each.
extern const std::map<std::string, uint64_t> aclResourceValues;
// Right names of the rights component, upper case, one bit each.
extern const std::map<std::string, uint64_t> aclRightValues;

// The value of one ID component: "#<n>" (user), "@<n>" (group), "*" (all)
// or "%<n>" (cluster). The number is added to the form's flag bit.
// Errors: "ID String <text> malformed", or the number parser's error.
plugin::Result<uint64_t> aclCalculateIDs(std::string_view text);

// The user component as sent to the cloud: upper-case hexadecimal.
plugin::Result<std::string> aclParseUsers(std::string_view text);
// "<NAME>[+<NAME>...]/<ID component>" as sent to the cloud: lower-case
// hexadecimal of the name bits plus the ID component's value.
plugin::Result<std::string> aclParseResources(std::string_view text);
// "<RIGHT>[+<RIGHT>...]" as sent to the cloud: lower-case hexadecimal.
plugin::Result<std::string> aclParseRights(std::string_view text);

// The definition of `corvane_acl`: schema, create, read, delete and
// pass-through import. Every attribute forces replacement.
plugin::Resource resourceCorvaneACL();

plugin::Status resourceCorvaneACLCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Clears the resource ID (without an error) when no rule with that ID is
// left in the pool, so that the host plans the rule again.
plugin::Status resourceCorvaneACLRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneACLDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);

}  // namespace corvane
