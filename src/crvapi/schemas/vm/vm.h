// The virtual machine record ("VM" element) with its placement history, the
// pool of virtual machines ("VM_POOL"), and the machine state enumerations.
// Records are plain values, decoded from the cloud's answers; copying deep-
// copies. Not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"
#include "crvapi/schemas/vm/template.h"

namespace crvapi::schemas::vm {

// The machine state ("STATE"); 7 has no name.
enum class State : int {
  INIT = 0,
  PENDING = 1,
  HOLD = 2,
  ACTIVE = 3,
  STOPPED = 4,
  SUSPENDED = 5,
  DONE = 6,
  POWEROFF = 8,
  UNDEPLOYED = 9,
  CLONING = 10,
  CLONINGFAILURE = 11,
};
// The state's name; the empty text for a value without one.
std::string_view String(State state);

// The life-cycle state ("LCM_STATE"): 0 to 64 without 13, 14 and 58.
enum class LCMState : int {
  LCM_INIT = 0,
  PROLOG = 1,
  BOOT = 2,
  RUNNING = 3,
  MIGRATE = 4,
  SAVE_STOP = 5,
  SAVE_SUSPEND = 6,
  SAVE_MIGRATE = 7,
  PROLOG_MIGRATE = 8,
  PROLOG_RESUME = 9,
  EPILOG_STOP = 10,
  EPILOG = 11,
  SHUTDOWN = 12,
  CLEANUP_RESUBMIT = 15,
  UNKNOWN = 16,
  HOTPLUG = 17,
  SHUTDOWN_POWEROFF = 18,
  BOOT_UNKNOWN = 19,
  BOOT_POWEROFF = 20,
  BOOT_SUSPENDED = 21,
  BOOT_STOPPED = 22,
  CLEANUP_DELETE = 23,
  HOTPLUG_SNAPSHOT = 24,
  HOTPLUG_NIC = 25,
  HOTPLUG_SAVEAS = 26,
  HOTPLUG_SAVEAS_POWEROFF = 27,
  HOTPLUG_SAVEAS_SUSPENDED = 28,
  SHUTDOWN_UNDEPLOY = 29,
  EPILOG_UNDEPLOY = 30,
  PROLOG_UNDEPLOY = 31,
  BOOT_UNDEPLOY = 32,
  HOTPLUG_PROLOG_POWEROFF = 33,
  HOTPLUG_EPILOG_POWEROFF = 34,
  BOOT_MIGRATE = 35,
  BOOT_FAILURE = 36,
  BOOT_MIGRATE_FAILURE = 37,
  PROLOG_MIGRATE_FAILURE = 38,
  PROLOG_FAILURE = 39,
  EPILOG_FAILURE = 40,
  EPILOG_STOP_FAILURE = 41,
  EPILOG_UNDEPLOY_FAILURE = 42,
  PROLOG_MIGRATE_POWEROFF = 43,
  PROLOG_MIGRATE_POWEROFF_FAILURE = 44,
  PROLOG_MIGRATE_SUSPEND = 45,
  PROLOG_MIGRATE_SUSPEND_FAILURE = 46,
  BOOT_UNDEPLOY_FAILURE = 47,
  BOOT_STOPPED_FAILURE = 48,
  PROLOG_RESUME_FAILURE = 49,
  PROLOG_UNDEPLOY_FAILURE = 50,
  DISK_SNAPSHOT_POWEROFF = 51,
  DISK_SNAPSHOT_REVERT_POWEROFF = 52,
  DISK_SNAPSHOT_DELETE_POWEROFF = 53,
  DISK_SNAPSHOT_SUSPENDED = 54,
  DISK_SNAPSHOT_REVERT_SUSPENDED = 55,
  DISK_SNAPSHOT_DELETE_SUSPENDED = 56,
  DISK_SNAPSHOT = 57,
  DISK_SNAPSHOT_DELETE = 59,
  PROLOG_MIGRATE_UNKNOWN = 60,
  PROLOG_MIGRATE_UNKNOWN_FAILURE = 61,
  DISK_RESIZE = 62,
  DISK_RESIZE_POWEROFF = 63,
  DISK_RESIZE_UNDEPLOYED = 64,
};
// The life-cycle state's name; the empty text for a value without one.
std::string_view String(LCMState state);

// One "HISTORY" element: a placement of the machine.
struct HistoryRecord {
  int64_t OID = 0;
  int64_t SEQ = 0;
  std::string Hostname;
  int64_t HID = 0;
  int64_t CID = 0;
  int64_t STime = 0;
  int64_t ETime = 0;
  std::string VMMad;
  std::string TMMad;
  int64_t DSID = 0;
  int64_t PSTime = 0;
  int64_t PETime = 0;
  int64_t RSTime = 0;
  int64_t RETime = 0;
  int64_t ESTime = 0;
  int64_t EETime = 0;
  int64_t Action = 0;
  int64_t UID = 0;
  int64_t GID = 0;
  std::string RequestID;
};

// What VM::State gives: both states, -1 where a value is not known, and the
// error that says which one.
struct StateResult {
  vm::State state = static_cast<vm::State>(-1);
  vm::LCMState lcm_state = static_cast<vm::LCMState>(-1);
  Status status;
};

// What VM::StateString gives: the two names, empty where not known, and the
// error of StateResult.
struct StateNames {
  std::string state;
  std::string lcm_state;
  Status status;
};

// A "VM" element.
struct VM {
  int64_t ID = 0;
  int64_t UID = 0;  // owning user
  int64_t GID = 0;  // owning group
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Permissions> Permissions;
  int64_t LastPoll = 0;
  int64_t StateRaw = 0;     // "STATE", see vm::State
  int64_t LCMStateRaw = 0;  // "LCM_STATE", see vm::LCMState
  int64_t PrevStateRaw = 0;
  int64_t PrevLCMStateRaw = 0;
  int64_t ReschedValue = 0;
  int64_t STime = 0;  // start time stamp
  int64_t ETime = 0;  // end time stamp
  std::string DeployID;
  vm::Monitoring MonitoringInfos;
  vm::Template Template;
  vm::UserTemplate UserTemplate;              // user attributes, where the provider keeps tags
  std::vector<HistoryRecord> HistoryRecords;  // "HISTORY_RECORDS>HISTORY"
  shared::DiskSnapshot Snapshots;
  std::optional<shared::Lock> LockInfos;

  // The state and the life-cycle state. A state outside the named values
  // gives -1, -1 and "VM State: this state value is not currently handled:
  // %d\n"; then a life-cycle state outside its names gives the state, -1 and
  // "VM LCMState: this state value is not currently handled: %d\n".
  StateResult State() const;
  // The same tests; the names of both, or the state's name alone (life-cycle
  // error) or none (state error).
  StateNames StateString() const;
};

// A "VM_POOL" element.
struct Pool {
  std::vector<VM> VMs;
};

// Decoders: the text of an answer, or an element of a parsed document (its
// name must be "VM", resp. "VM_POOL"). Errors: a syntax error, the wrong root
// element, or a number that does not parse (the error names the element).
Result<VM> Decode(std::string_view xml);
Result<VM> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::vm
