// The corvane_virtual_machine data source (see docs/data-sources/virtual_machine.md).
#pragma once

#include "plugin/provider.h"

namespace corvane {

plugin::Resource dataCorvaneVirtualMachine();

}  // namespace corvane

// Shared with corvane_virtual_machines.
#include <string>
#include <vector>

#include "corvane/lookup.h"
#include "crvapi/schemas/vm/vm.h"

namespace corvane {

// The attributes of one network interface, and their values from a machine's template.
plugin::SchemaMap virtualMachineNicAttributes();
plugin::Value virtualMachineNics(const crvapi::schemas::vm::Template& tpl);
// Every machine but those that are DONE; and the pool as lookup candidates
// (tags in the user template, the start time as the registration time).
crvapi::Result<crvapi::schemas::vm::Pool> virtualMachinePool(const crvapi::Controller& c);
std::vector<LookupCandidate> virtualMachineCandidates(const crvapi::schemas::vm::Pool& pool, const LookupQuery& q);
// The keys of a machine's user template that are not tags (the cloud's ERROR).
const std::vector<std::string>& virtualMachineNotTags();

}  // namespace corvane
