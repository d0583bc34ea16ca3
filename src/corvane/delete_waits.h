// Deletes that wait for the machines that use the entity to go. The cloud
// refuses to delete an image or a network while a machine, even one that is
// terminating, still uses it; the host deletes a machine and what it uses at
// once when no reference orders them (a generated import configuration holds
// literal IDs), so such a delete first waits, within its timeout, while every
// machine that uses the entity is terminating. A machine that is not being
// deleted ends the wait (after a short grace, since a delete that began at the
// same moment may not have reached the cloud yet), and the delete then fails
// with the cloud's own refusal. A network's range change waits the same way
// for the machines and reservations that hold addresses of the ranges it
// removes. Stateless; safe to call from many operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/errors/errors.h"
#include "crvapi/schemas/vm/vm.h"
#include "plugin/clock.h"
#include "plugin/diagnostics.h"

namespace corvane {

struct UsersWait {
  // The IDs of the machines that use the entity now (from its record).
  std::function<crvapi::Result<std::vector<int64_t>>()> Users;
  // The reservations (networks) that hold addresses of the entity now, asked
  // right after Users in each look, so that both may come from the record
  // that Users read. Unset: none. A reservation cannot be seen terminating:
  // each is given the grace.
  std::function<std::vector<int64_t>()> Reservations;
  plugin::Duration Timeout = std::chrono::minutes(10);
  // How long a user that is not terminating is given to begin.
  plugin::Duration Grace = std::chrono::seconds(10);
  plugin::Clock* clock = nullptr;  // nullptr: the default clock
};

// Whether a machine is on its way out: DONE, or shutting down, in its epilog
// or cleaning up (a failed epilog too: its delete terminates it again).
bool isTerminating(const crvapi::schemas::vm::VM& vm);

// Polls, backing off from 100 ms to 2 s, until no machine (nor reservation)
// uses the entity. Ok when none is left; otherwise why the wait ended: a
// machine that is not terminating after the grace ("machine 7 uses it and is
// not being deleted (ACTIVE/RUNNING)"), a reservation still there after the
// grace ("reservation 9 still holds addresses of it after 10s"), the timeout
// ("machines 7, 8 still use it after 10m0s"), the host's stop, or the error
// of a listing.
plugin::Status waitForUsersToGo(const crvapi::Controller& c, const UsersWait& w);

// A delete call after that wait (when the entity has users): its result as a
// delete returns it (an entity gone is deleted); a refusal carries the
// cloud's message and, after it, why the wait ended.
plugin::Status deleteAfterUsers(const crvapi::Controller& c, const UsersWait& w, bool has_users,
                                const std::function<crvapi::Status()>& del);

}  // namespace corvane
