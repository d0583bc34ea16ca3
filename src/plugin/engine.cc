#include "plugin/engine.h"

#include "plugin/resource_data.h"

namespace plugin::engine {

PlanResult PlanResourceChange(const Resource&, const Value&, const Value& proposed_new_state, const Value&,
                              const std::string& prior_private, const Meta&) {
  return {proposed_new_state, {}, prior_private, {ErrorDiagnostic("planning is not implemented yet")}};
}
ApplyResult ApplyResourceChange(const Resource&, const Value& prior_state, const Value&, const Value&,
                                const std::string& planned_private, const Meta&) {
  return {prior_state, planned_private, {ErrorDiagnostic("apply is not implemented yet")}};
}
ReadResult ReadResource(const Resource&, const Value& current_state, const std::string& private_data,
                        const Meta&) {
  return {current_state, private_data, {}};
}
ImportResult ImportResourceState(const Resource&, const std::string&, const Meta&) {
  return {{}, {ErrorDiagnostic("import is not implemented yet")}};
}
DataReadResult ReadDataSource(const Resource&, const Value& config, const Meta&) {
  return {config, {ErrorDiagnostic("data sources are not implemented yet")}};
}
ConfigureResult Configure(const Provider&, const Value&) { return {}; }

}  // namespace plugin::engine
