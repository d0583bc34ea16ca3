// The `permissions` attribute of the resources and the lock levels of images: three octal digits, owner,
// group and other, each use × 4 + manage × 2 + admin ("640"), and its
// conversions to and from the nine flags of the cloud's permission record.
// Pure functions without state; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "plugin/diagnostics.h"
#include "plugin/schema.h"
#include "plugin/value.h"

namespace corvane {

// The flags as the attribute's text: owner × 100 + group × 10 + other in
// decimal, so without leading zeros (owner 0, group 4, other 4 gives "44").
std::string permissionsUnixString(const crvapi::schemas::shared::Permissions& p);

// The flags of a permissions text. Only the first three characters count; a
// character that is not a decimal digit, or a missing one, counts as 0.
crvapi::schemas::shared::Permissions permissionUnix(const std::string& text);

// The validation of every `permissions` attribute: the text must be three
// characters long, each from "0" to "7". The messages name the attribute's
// key, not its value. There are no warnings.
plugin::ValidateResult validatePermissions(const plugin::Value& v, const std::string& key);

// "USE" 1, "MANAGE" 2, "ADMIN" 3, "ALL" 4 (upper case only); any other text
// fails with "Unexpected Lock level <text>".
plugin::Result<crvapi::LockLevel> StringToLockLevel(std::string_view text);
// The name of a record's lock level; the empty text for a value outside 1-4.
std::string LockLevelToString(int64_t level);

}  // namespace corvane
