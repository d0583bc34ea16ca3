// Validation and defaults of configuration values against a SchemaMap, the way the
// legacy SDK does them. Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/schema.h"
#include "plugin/value.h"

namespace plugin {

// Checks a configuration object (ImpliedType of m): required attributes, ConflictsWith,
// MinItems/MaxItems, validation functions (unknown values skipped), deprecations. Nested
// blocks are checked with their own schema. Each diagnostic carries the attribute path.
// Attributes unknown to the schema are the host's job and not reported.
Diagnostics ValidateConfig(const SchemaMap& m, const Value& config);

// What the host says it allows, from the requests' client capabilities; a host that
// sends none (before Terraform 1.11 for validation) allows nothing.
struct ClientCapabilities {
  bool deferral_allowed = false;
  bool write_only_attributes_allowed = false;
};

// ValidateResourceTypeConfig: ValidateConfig, and when the host does not allow
// write-only attributes, an error on each write-only attribute the configuration sets
// (unknown counts as set): such a host would keep the value in its plan and state.
// The error names the Terraform version that allows them.
Diagnostics ValidateResourceConfig(const Resource& r, const Value& config, const ClientCapabilities& caps);

// Fills null attributes from Default, then from DefaultEnv (only when the variable is
// set to non-empty text), converted to the attribute's type. Unknown and set values stay.
Value ApplyDefaults(const SchemaMap& m, const Value& config);

struct PreparedConfig {
  Value config;  // with defaults applied
  Diagnostics diagnostics;
};
// PrepareProviderConfig: defaults, then validation of the result. (The protocol service
// answers the host with its own configuration: hosts discard the prepared value.)
PreparedConfig PrepareProviderConfig(const SchemaMap& m, const Value& config);

// Checks provider definitions for mistakes the host or the user would otherwise meet
// later (flag combinations, defaults, item counts, names, a resource without Update whose
// attributes do not all force replacement). Returns one message per problem, prefixed by
// where it is ("resource corvane_x: disk.0.size: ..."); empty when the definitions are sound.
// Meant for start-up checks and provider tests.
std::vector<std::string> InternalValidate(const Provider& p);
std::vector<std::string> InternalValidateSchema(const SchemaMap& m);

}  // namespace plugin
