// The `corvane_acl` resource: one access-control rule of the cloud, declared
// in the cloud's ACL string syntax ("@100", "VM+IMAGE/*", "USE+MANAGE") and
// sent as the hexadecimal numbers that the rule-creation call expects.
// The name tables are filled during static initialisation and only read
// afterwards, so every function here is safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
// or "%<n>" (cluster): the form's flag bit with the number in the rule's
// 32-bit ID field. Errors: `ID String "<text>" malformed`, or
// `ID String "<text>" out of range: ...` for a number above 4294967295.
plugin::Result<uint64_t> aclCalculateIDs(std::string_view text);

// The numbers of the three components. Names are case-insensitive and
// combine as a set ("USE+USE" is USE). Messages quote the offending text
// (aclQuote): `Resource "VM" malformed`, `Resource "VM+/*" malformed: empty
// resource kind`, `Resource "Disk" does not exist.`, `Rights "USE+"
// malformed: empty right`, `Right "Usage" does not exist.`.
plugin::Result<uint64_t> aclUsersValue(std::string_view text);
plugin::Result<uint64_t> aclResourcesValue(std::string_view text);
plugin::Result<uint64_t> aclRightsValue(std::string_view text);

// The user component as sent to the cloud: upper-case hexadecimal.
plugin::Result<std::string> aclParseUsers(std::string_view text);
// "<NAME>[+<NAME>...]/<ID component>" as sent to the cloud: lower-case
// hexadecimal of the name bits with the ID component's value.
plugin::Result<std::string> aclParseResources(std::string_view text);
// "<RIGHT>[+<RIGHT>...]" as sent to the cloud: lower-case hexadecimal.
plugin::Result<std::string> aclParseRights(std::string_view text);

// The inverse of the encoders: a rule's numbers in ACL string syntax, names
// upper case in the order of their bits ("#3", "VM+NET/@1", "USE+MANAGE").
// nullopt for a number that the syntax cannot express (a bit without a name,
// no name at all, or not exactly one ID form).
std::optional<std::string> aclFormatID(uint64_t value);
std::optional<std::string> aclFormatUsers(uint64_t value);
std::optional<std::string> aclFormatResources(uint64_t value);
std::optional<std::string> aclFormatRights(uint64_t value);

// A rule's zone: the zone's decimal ID ("0", the rule applies in that zone)
// or "*" (every zone), and its number as the cloud keeps it (the ID with the
// "#" flag, or the "*" flag). The encoder's errors name the value and the form.
plugin::Result<uint64_t> aclZoneValue(std::string_view text);
std::optional<std::string> aclFormatZone(uint64_t value);

// `text` quoted for a message (Quote), cut after 64 bytes with the length
// added, so that a pasted blob does not fill the screen.
std::string aclQuote(std::string_view text);

// The definition of `corvane_acl`: schema, create, read, delete and
// pass-through import. Every attribute forces replacement; a malformed
// component is refused at plan, and two texts of the same number plan no
// change (the text in the state is kept).
plugin::Resource resourceCorvaneACL();

plugin::Status resourceCorvaneACLCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Writes the rule's components back in ACL string syntax, keeping a text in
// the state that names the same number. Clears the resource ID (without an
// error) when no rule with that ID is left in the pool, so that the host
// plans the rule again.
plugin::Status resourceCorvaneACLRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneACLDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Plans the zone of a new rule (also the new rule of a replacement) whose
// configuration leaves `zone` out: the cloud's one zone where its zone pool
// lists exactly one, else known after the apply. Never fails the plan.
plugin::Status resourceCorvaneACLCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

}  // namespace corvane
