// Controllers of virtual machines: VMsController for the pool ("crv.vmpool.*",
// allocation) and VMController for one machine. Small values holding the
// Controller; safe to use from any thread. Errors are those of the call
// (ClientError, ResponseError), a record decoding error, or the plain filter
// and lookup errors named below.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/vm/vm.h"

namespace crvapi {

class VMsController {
 public:
  explicit VMsController(Controller c) : c(std::move(c)) {}

  // "crv.vmpool.info" with who, start ID, end ID and the state filter: no
  // integers give -3, -1, -1, -1; one (who) gives who, -1, -1, -1; three the
  // range; a fourth is the state filter. Two integers fail with "Info method:
  // wrong number of arguments, provide the end of the range ID", five or more
  // with "Info method: too many arguments", before any call.
  Result<schemas::vm::Pool> Info(std::vector<int> filter = {}) const;

  // The same answer, shared with every reader of the same pool (see

  // internal/shared_calls.h): none may change it, and none pays for a copy.

  Result<std::shared_ptr<const schemas::vm::Pool>> Shared(std::vector<int> filter = {}) const;
  // The ID of the one machine named `name` (byte for byte) in the pool read
  // with `filter`; "resource not found" or "multiple resources with that name".
  Result<int64_t> ByName(std::string_view name, std::vector<int> filter = {}) const;
  // "crv.vm.allocate": the new machine's ID.
  Result<int64_t> Create(std::string_view tpl, bool pending) const;

  Controller c;
};

class VMController {
 public:
  VMController(Controller c, int64_t id) : c(std::move(c)), ID(id) {}

  Result<schemas::vm::VM> Info(bool decrypt) const;                 // "crv.vm.info"
  Status Update(std::string_view tpl, UpdateType type) const;       // "crv.vm.update"
  Status Rename(std::string_view name) const;                       // "crv.vm.rename"
  Status Chmod(const schemas::shared::Permissions& perm) const;     // "crv.vm.chmod"
  Status Chown(int64_t uid, int64_t gid) const;                     // "crv.vm.chown"; -1 keeps one
  Status Lock(LockLevel level) const;                               // "crv.vm.lock"
  Status Unlock() const;                                            // "crv.vm.unlock"

  // Changes of the machine in place; each answers the machine's ID, or the
  // cloud's refusal (a state that does not allow the change, an unknown disk
  // or NIC, a smaller disk, a missing image or network, no free lease).
  // "crv.vm.resize": the CPU, VCPU and MEMORY of `tpl`; the machine must be
  // POWEROFF or UNDEPLOYED. `enforce` checks the owner's quotas.
  Status Resize(std::string_view tpl, bool enforce) const;
  // "crv.vm.attach" with `tpl` holding one DISK vector; "crv.vm.detach" of
  // the disk with that DISK_ID.
  Status DiskAttach(std::string_view tpl) const;
  Status DiskDetach(int64_t disk_id) const;
  // "crv.vm.disksize": grows the disk to `size_mb` megabytes.
  Status DiskResize(int64_t disk_id, int64_t size_mb) const;
  // "crv.vm.attachnic" with `tpl` holding one NIC vector; "crv.vm.detachnic"
  // of the NIC with that NIC_ID.
  Status NICAttach(std::string_view tpl) const;
  Status NICDetach(int64_t nic_id) const;
  // "crv.vm.updateconf": rewrites the OS, FEATURES, INPUT, GRAPHICS, RAW and
  // CONTEXT sections that `tpl` holds (Replace) or merges their pairs (Merge).
  // Only CONTEXT changes on a running machine; the rest needs POWEROFF.
  Status UpdateConf(std::string_view tpl, UpdateType type) const;
  // "crv.vm.action" with the action name first, then the ID.
  Status Action(std::string_view action) const;
  Status TerminateHard() const;  // the action "terminate-hard"
  Status Terminate() const;      // "terminate"
  Status Poweroff() const;       // "poweroff"
  Status PoweroffHard() const;   // "poweroff-hard"
  Status Resume() const;         // "resume"
  Status Reboot() const;         // "reboot"
  Status Hold() const;           // "hold"
  Status Release() const;        // "release"
  Status Stop() const;           // "stop"
  Status Suspend() const;        // "suspend"
  Status Undeploy() const;       // "undeploy"

  Controller c;
  int64_t ID;
};

}  // namespace crvapi
