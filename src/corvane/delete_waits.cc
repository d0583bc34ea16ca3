/*
 * Waits for the machines and reservations that hold an entity, then deletes it. Each look asks for
 * the current users afresh, drops those that are gone or DONE, and ends the wait with an error if
 * one is still not terminating after the grace. The delete is tried even when the wait failed, and
 * the wait's reason is added only if the cloud then refuses.
 */
#include "corvane/delete_waits.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "corvane/errors.h"
#include "crvapi/vm.h"
#include "plugin/log.h"

namespace corvane {

namespace {

using crvapi::schemas::vm::LCMState;
using crvapi::schemas::vm::State;

// Puts a separator before each ID but the first: 7 and 8 give "7, 8", and an empty list gives an
// empty string.
std::string Joined(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

}  // namespace

bool isTerminating(const crvapi::schemas::vm::VM& vm) {
  if (vm.StateRaw == static_cast<int64_t>(State::DONE)) return true;
  switch (static_cast<LCMState>(vm.LCMStateRaw)) {
    case LCMState::EPILOG:
    case LCMState::SHUTDOWN:
    case LCMState::CLEANUP_RESUBMIT:
    case LCMState::CLEANUP_DELETE:
    case LCMState::EPILOG_FAILURE:
      // These life-cycle states count only while the machine is ACTIVE; in another main state the
      // same raw value does not mean it is on its way out.
      return vm.StateRaw == static_cast<int64_t>(State::ACTIVE);
    default:
      return false;
  }
}

plugin::Status waitForUsersToGo(const crvapi::Controller& c, const UsersWait& w) {
  plugin::Clock& clock = w.clock != nullptr ? *w.clock : plugin::DefaultClock();
  const auto start = clock.Now();
  plugin::Duration interval = std::chrono::milliseconds(100);
  for (;;) {
    crvapi::Result<std::vector<int64_t>> users = w.Users();
    if (!users.ok()) return toPluginError(users.error());
    std::vector<int64_t> left;
    for (int64_t id : *users) {
      auto vm = c.VM(id).Info(false);
      if (!vm.ok()) {
        // A machine can vanish between the listing and this request, and then it no longer uses
        // the entity.
        if (isGone(vm.error())) continue;
        return toPluginError(vm.error());
      }
      if (vm->StateRaw == static_cast<int64_t>(State::DONE)) continue;
      // With a grace of 10 s, a running machine seen at 4 s is still waited for, while at 10 s it
      // ends the wait.
      if (!isTerminating(*vm) && clock.Now() - start >= w.Grace) {
        const auto names = vm->StateString();
        return plugin::Error{fmt::format("machine {} uses it and is not being deleted ({}/{})", id, names.state,
                                         names.lcm_state)};
      }
      left.push_back(id);
    }
    const std::vector<int64_t> reservations = w.Reservations ? w.Reservations() : std::vector<int64_t>{};
    const auto reservations_stay = [&](plugin::Duration after) {
      return plugin::Error{fmt::format("reservation{} {} still hold{} addresses of it after {}",
                                       reservations.size() > 1 ? "s" : "", Joined(reservations),
                                       reservations.size() > 1 ? "" : "s", plugin::FormatDuration(after))};
    };
    if (!reservations.empty() && clock.Now() - start >= w.Grace) return reservations_stay(w.Grace);
    // Checked before the timeout, so a last look that finds nothing left still succeeds.
    if (left.empty() && reservations.empty()) return {};
    if (clock.Now() - start >= w.Timeout) {
      if (left.empty()) return reservations_stay(w.Timeout);
      return plugin::Error{fmt::format("machine{} {} still use{} it after {}", left.size() > 1 ? "s" : "",
                                       Joined(left), left.size() > 1 ? "" : "s", plugin::FormatDuration(w.Timeout))};
    }
    plugin::Logf("[DEBUG] Waiting for machines [%s] and reservations [%s] to go", Joined(left).c_str(),
                 Joined(reservations).c_str());
    // Sleeps no longer than the time left: with 0.5 s to go and an interval of 2 s, it sleeps 0.5
    // s. A false result means the stop signal came.
    if (!clock.SleepFor(std::min(interval, w.Timeout - (clock.Now() - start)), plugin::ProcessStopSignal())) {
      return plugin::Error{"interrupted while waiting for the machines that use it to go: the provider was asked to stop"};
    }
    // The waits run 100, 200, 400, 800 and 1600 ms, then stay at 2 s.
    interval = std::min<plugin::Duration>(interval * 2, std::chrono::seconds(2));
  }
}

plugin::Status deleteAfterUsers(const crvapi::Controller& c, const UsersWait& w, bool has_users,
                                const std::function<crvapi::Status()>& del) {
  plugin::Status waited;
  if (has_users) waited = waitForUsersToGo(c, w);
  crvapi::Status st = del();
  // Past this line both the delete and the wait have failed, so both errors can be read below.
  if (st.ok() || isGone(st.error()) || waited.ok()) return deleteFailed(st);
  return plugin::Error{fmt::format("{}\n\nThe delete waited for the machines that use it: {}.", st.error().message(),
                                   waited.error().message)};
}

}  // namespace corvane
