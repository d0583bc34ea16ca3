/*
 * Maps the VM, HISTORY and VM_POOL elements onto their structs and turns the raw state numbers of
 * a record into enumerators and names. State checks the numbers against the same name tables that
 * String reads, and StateString builds on State. A code added to an enumeration therefore needs
 * its name at the matching table index, or it is reported as unhandled.
 */
#include "crvapi/schemas/vm/vm.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"
#include "crvapi/schemas/internal/states.h"

namespace crvapi::schemas::vm {
namespace {

using internal::F;
using internal::Field;

// The index is the state number, so POWEROFF at index 8 matches State::POWEROFF. The empty text
// holds the place of 7; removing it would shift every later name down by one.
constexpr std::string_view kStateNames[] = {
    "INIT", "PENDING", "HOLD",     "ACTIVE",     "STOPPED", "SUSPENDED",
    "DONE", "",        "POWEROFF", "UNDEPLOYED", "CLONING", "CLONINGFAILURE",
};

// Indexed by life-cycle number in the same way, with empty texts at 13, 14 and 58.
constexpr std::string_view kLCMStateNames[] = {
    "LCM_INIT",
    "PROLOG",
    "BOOT",
    "RUNNING",
    "MIGRATE",
    "SAVE_STOP",
    "SAVE_SUSPEND",
    "SAVE_MIGRATE",
    "PROLOG_MIGRATE",
    "PROLOG_RESUME",
    "EPILOG_STOP",
    "EPILOG",
    "SHUTDOWN",
    "",
    "",
    "CLEANUP_RESUBMIT",
    "UNKNOWN",
    "HOTPLUG",
    "SHUTDOWN_POWEROFF",
    "BOOT_UNKNOWN",
    "BOOT_POWEROFF",
    "BOOT_SUSPENDED",
    "BOOT_STOPPED",
    "CLEANUP_DELETE",
    "HOTPLUG_SNAPSHOT",
    "HOTPLUG_NIC",
    "HOTPLUG_SAVEAS",
    "HOTPLUG_SAVEAS_POWEROFF",
    "HOTPLUG_SAVEAS_SUSPENDED",
    "SHUTDOWN_UNDEPLOY",
    "EPILOG_UNDEPLOY",
    "PROLOG_UNDEPLOY",
    "BOOT_UNDEPLOY",
    "HOTPLUG_PROLOG_POWEROFF",
    "HOTPLUG_EPILOG_POWEROFF",
    "BOOT_MIGRATE",
    "BOOT_FAILURE",
    "BOOT_MIGRATE_FAILURE",
    "PROLOG_MIGRATE_FAILURE",
    "PROLOG_FAILURE",
    "EPILOG_FAILURE",
    "EPILOG_STOP_FAILURE",
    "EPILOG_UNDEPLOY_FAILURE",
    "PROLOG_MIGRATE_POWEROFF",
    "PROLOG_MIGRATE_POWEROFF_FAILURE",
    "PROLOG_MIGRATE_SUSPEND",
    "PROLOG_MIGRATE_SUSPEND_FAILURE",
    "BOOT_UNDEPLOY_FAILURE",
    "BOOT_STOPPED_FAILURE",
    "PROLOG_RESUME_FAILURE",
    "PROLOG_UNDEPLOY_FAILURE",
    "DISK_SNAPSHOT_POWEROFF",
    "DISK_SNAPSHOT_REVERT_POWEROFF",
    "DISK_SNAPSHOT_DELETE_POWEROFF",
    "DISK_SNAPSHOT_SUSPENDED",
    "DISK_SNAPSHOT_REVERT_SUSPENDED",
    "DISK_SNAPSHOT_DELETE_SUSPENDED",
    "DISK_SNAPSHOT",
    "",
    "DISK_SNAPSHOT_DELETE",
    "PROLOG_MIGRATE_UNKNOWN",
    "PROLOG_MIGRATE_UNKNOWN_FAILURE",
    "DISK_RESIZE",
    "DISK_RESIZE_POWEROFF",
    "DISK_RESIZE_UNDEPLOYED",
};
// The highest number is 64, and counting from 0 gives 65 entries. This catches a lost or extra
// line, but not two names that changed places.
static_assert(std::size(kLCMStateNames) == 65);

using H = HistoryRecord;
// STIME and ETIME here belong to one placement; the VM table has its own entries of the same
// names.
constexpr std::array<Field<H>, 20> kHistory = {
    F<H, &H::OID>("OID"),           F<H, &H::SEQ>("SEQ"),
    F<H, &H::Hostname>("HOSTNAME"), F<H, &H::HID>("HID"),
    F<H, &H::CID>("CID"),           F<H, &H::STime>("STIME"),
    F<H, &H::ETime>("ETIME"),       F<H, &H::VMMad>("VM_MAD"),
    F<H, &H::TMMad>("TM_MAD"),      F<H, &H::DSID>("DS_ID"),
    F<H, &H::PSTime>("PSTIME"),     F<H, &H::PETime>("PETIME"),
    F<H, &H::RSTime>("RSTIME"),     F<H, &H::RETime>("RETIME"),
    F<H, &H::ESTime>("ESTIME"),     F<H, &H::EETime>("EETIME"),
    F<H, &H::Action>("ACTION"),     F<H, &H::UID>("UID"),
    F<H, &H::GID>("GID"),           F<H, &H::RequestID>("REQUEST_ID"),
};

// The state numbers go into int64_t members as they are, so one without a name does not stop the
// decoding and surfaces only in State.
constexpr auto kVM = internal::Concat(internal::OwnerFields<VM>(),
                                      std::to_array<Field<VM>>({
                                          F<VM, &VM::Permissions>("PERMISSIONS"),
                                          F<VM, &VM::LastPoll>("LAST_POLL"),
                                          F<VM, &VM::StateRaw>("STATE"),
                                          F<VM, &VM::LCMStateRaw>("LCM_STATE"),
                                          F<VM, &VM::PrevStateRaw>("PREV_STATE"),
                                          F<VM, &VM::PrevLCMStateRaw>("PREV_LCM_STATE"),
                                          F<VM, &VM::ReschedValue>("RESCHED"),
                                          F<VM, &VM::STime>("STIME"),
                                          F<VM, &VM::ETime>("ETIME"),
                                          F<VM, &VM::DeployID>("DEPLOY_ID"),
                                          F<VM, &VM::MonitoringInfos>("MONITORING"),
                                          F<VM, &VM::Template>("TEMPLATE"),
                                          F<VM, &VM::UserTemplate>("USER_TEMPLATE"),
                                          F<VM, &VM::HistoryRecords>("HISTORY_RECORDS", "HISTORY"),
                                          F<VM, &VM::Snapshots>("SNAPSHOTS"),
                                          F<VM, &VM::LockInfos>("LOCK"),
                                      }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::VMs>("VM")};

}  // namespace

CRVAPI_SCHEMAS_READER(HistoryRecord, kHistory)
CRVAPI_SCHEMAS_READER(VM, kVM)
CRVAPI_SCHEMAS_DECODERS(, VM, "VM", kVM)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VM_POOL", kPool)

std::string_view String(State state) {
  return internal::NameOf(kStateNames, static_cast<int64_t>(state));
}

std::string_view String(LCMState state) {
  return internal::NameOf(kLCMStateNames, static_cast<int64_t>(state));
}

// A default-constructed VM holds 0 in both numbers and gives INIT and LCM_INIT. Raw values 3 and
// 13 give ACTIVE, -1 and the life-cycle error; 7 and 3 give -1 twice, since the second number is
// not looked at once the first fails.
StateResult VM::State() const {
  StateResult r;
  // The test comes before narrowing to int: a bare cast would turn 4294967299 into 3, ACTIVE.
  if (!internal::Named(kStateNames, StateRaw)) {
    r.status = internal::UnhandledState("VM State", StateRaw);
    return r;
  }
  // The vm:: prefix is needed, as plain State means this method here.
  r.state = static_cast<vm::State>(StateRaw);
  if (!internal::Named(kLCMStateNames, LCMStateRaw)) {
    r.status = internal::UnhandledState("VM LCMState", LCMStateRaw);
    return r;
  }
  r.lcm_state = static_cast<vm::LCMState>(LCMStateRaw);
  return r;
}

StateNames VM::StateString() const {
  const StateResult s = State();
  StateNames names;
  names.status = s.status;
  // The sign is tested, not the status, because a life-cycle error still leaves a known state to
  // name.
  if (static_cast<int>(s.state) >= 0) names.state = String(s.state);
  if (static_cast<int>(s.lcm_state) >= 0) names.lcm_state = String(s.lcm_state);
  return names;
}

}  // namespace crvapi::schemas::vm
