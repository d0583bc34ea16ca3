// The `corvane_virtual_machine` resource: one virtual machine of the cloud,
// instantiated from a template (`template_id`) or allocated from the full
// description that the shared machine attributes give. Create and delete wait
// by polling until the machine runs (or is on hold) and until it is done; a
// wait ends early with the machine's own error text when it fails, and at
// once when the host asks the provider to stop.
// The functions keep no state between calls and may run for several machines
// at once; each wait polls from a task of its own (see plugin/waiter.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/controller.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/vm/vm.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The definition: schema, create, read, existence test, update, delete, the
// diff customisation and pass-through import.
plugin::Resource resourceCorvaneVirtualMachine();

plugin::Status resourceCorvaneVirtualMachineCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Writes the machine's ownership, states, permissions, sizes, context, blocks
// and declared tags. A machine that no longer exists (the lookup's 404, or
// NO_EXISTS) clears the ID without an error.
plugin::Status resourceCorvaneVirtualMachineRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// False (no error) for a machine that is gone or DONE: the host drops it.
plugin::Result<bool> resourceCorvaneVirtualMachineExists(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Renames, re-permissions, moves to another group and re-tags in place.
plugin::Status resourceCorvaneVirtualMachineUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// terminate-hard, then the wait for DONE (a second terminate-hard after an
// EPILOG_FAILURE). A machine that is already gone or DONE is no error.
plugin::Status resourceCorvaneVirtualMachineDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Replaces a machine in BOOT_FAILURE, and refuses at plan what cannot work:
// a machine without `template_id` that lacks `cpu` or `memory`, and a change
// of an attribute that no call can change on an existing machine.
plugin::Status resourceVMCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

// The machine's template text: NAME, the CONTEXT (with `context_vector`, the
// source template's context with the declared variables replacing the ones of
// the same name; without, the declared variables alone), then the shared
// attributes.
std::string generateVm(const plugin::ResourceAccessor& d, const std::optional<crvapi::dynamic::Vector>& context_vector);

// What waitForVmState gives: the last record read (when the wait reached its
// target) and the error.
struct VmWaitResult {
  std::optional<crvapi::schemas::vm::VM> vm;
  plugin::Status status;
};
// Polls "crv.vm.info" until the machine reaches `target` ("running", "hold"
// or "done"): the first poll after 10 s, then at least every 3 s, for at most
// `timeout` minutes. Failure states end the wait with "VM ID <id> entered fail
// state, error message: <ERROR>"; a Stop from the host ends it at once.
VmWaitResult waitForVmState(const plugin::ResourceAccessor& d, const crvapi::Controller& c, const std::string& target);

// The attributes a machine reads from single keys of its template.
const std::vector<TemplateKey>& machineTemplateKeys();

}  // namespace corvane
