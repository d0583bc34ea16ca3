// The resource life-cycle engine: plan, apply, refresh, import, data-source read and
// provider configure, with the callbacks of the legacy resource SDK and plans the host
// holds to its strict rules (no legacy type system), independent of the wire protocol. The gRPC service decodes requests into Values (objects of
// ImpliedType(schema, true) or null), calls these functions and encodes the results.
// Stateless; every function may run on many threads at once (one resource per call).
// Callbacks' errors come back as error diagnostics; nothing throws.
#pragma once

#include <string>
#include <vector>

#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/value.h"

namespace plugin::engine {

// Write-only attributes (Schema::WriteOnly): every planned and new state these functions
// return holds them null, as the host requires; Create and Update read the configured
// values through the accessor. `obj` with its write-only attributes null (null stays).
Value WithoutWriteOnly(const SchemaMap& m, const Value& obj);

struct PlanResult {
  Value planned_state;                         // null for a destroy plan
  std::vector<AttributePath> requires_replace;
  std::string planned_private;
  Diagnostics diagnostics;
};
// `prior_state` null: create. `proposed_new_state` null: destroy. The planned state
// equals `prior_state` exactly when nothing changes (host action NoOp).
PlanResult PlanResourceChange(const Resource& r, const Value& prior_state, const Value& proposed_new_state,
                              const Value& config, const std::string& prior_private, const Meta& meta);

struct ApplyResult {
  Value new_state;  // null: nothing exists (create failed early, delete, resource gone)
  std::string private_data;
  Diagnostics diagnostics;
};
// `planned_state` null: delete. `prior_state` null (or without id): create. Else update.
ApplyResult ApplyResourceChange(const Resource& r, const Value& prior_state, const Value& planned_state,
                                const Value& config, const std::string& planned_private, const Meta& meta);

struct ReadResult {
  Value new_state;  // null: the resource is gone
  std::string private_data;
  Diagnostics diagnostics;
};
// Refresh: Exists (when defined), then Read, unless the resource's Exists reads the
// object itself (Resource::ExistsReads). On error diagnostics the host keeps its state.
ReadResult ReadResource(const Resource& r, const Value& current_state, const std::string& private_data,
                        const Meta& meta);

struct ImportResult {
  std::vector<Value> states;  // one state with only "id" set (pass-through importer)
  Diagnostics diagnostics;
};
ImportResult ImportResourceState(const Resource& r, const std::string& id, const Meta& meta);

struct DataReadResult {
  Value state;
  Diagnostics diagnostics;
};
// Runs the data source's Read without an ID over its (wholly known) configuration.
DataReadResult ReadDataSource(const Resource& r, const Value& config, const Meta& meta);

// Builds the accessor over the provider config (defaults applied by Get) and calls
// ConfigureFunc. The accessor's prior value is the configuration as the host sent it,
// so that GetChange tells a configured setting (old and new alike) from one that
// Default or DefaultEnv filled (old null). A provider without ConfigureFunc yields an
// empty Meta.
struct ConfigureResult {
  Meta meta;
  Diagnostics diagnostics;
};
ConfigureResult Configure(const Provider& p, const Value& config);

}  // namespace plugin::engine
