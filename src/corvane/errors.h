// What a cloud error means to a resource, decided in one place, and the rules
// that follow from it: an entity that is gone leaves the state, a delete of
// an entity that is gone succeeds, and a cloud error reaches the host with its
// full text. Pure functions without state; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "corvane/kinds.h"
#include "crvapi/errors/errors.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"

namespace corvane {

// A cloud error as the host shows it (the error's full text).
plugin::Error toPluginError(const crvapi::Error& err);
plugin::Status toPluginStatus(const crvapi::Status& st);

// What an error of a call about one entity says of that entity.
enum class ErrorClass {
  kGone,        // it does not exist: the cloud's NO_EXISTS refusal
  kDuplicate,   // a create or rename was refused because another entity has that name (or rule) already
  kAnswerLost,  // a call that changes the cloud went out and its answer was lost: it may have been made
  kOther,       // anything else
};
std::string_view String(ErrorClass c);

// The class of an error. A refusal is kGone only by the cloud's code: a
// refusal that mentions a missing entity under another code ("DISK 0: Error
// getting image [5].", an ALLOCATE refusal of a create) names something else
// the call referred to, not the entity the call was about. An HTTP 404 says
// that the endpoint has no such path (a wrong endpoint URL), not that an
// entity is gone: it is kOther, so that a misconfigured endpoint never drops
// resources from the state.
ErrorClass classifyError(const crvapi::Error& err);
inline bool isGone(const crvapi::Error& err) { return classifyError(err) == ErrorClass::kGone; }
inline bool isDuplicate(const crvapi::Error& err) { return classifyError(err) == ErrorClass::kDuplicate; }

// The result of a delete call: an entity that is already gone is what the
// delete wanted, so it succeeds (`terraform destroy -refresh=false` after a
// deletion outside the provider); every other error is returned.
plugin::Status deleteFailed(const crvapi::Status& st);

// The warning a read logs when it drops a resource of the kind, with the
// resource's name: "[WARN] Removing image web from state because it no
// longer exists in Corvane".
std::string goneWarning(const EntityKind& kind, std::string_view name);

// Logs the kind's warning with the resource's `name` and clears the ID, so
// that the host drops the resource from its state.
void removeFromState(plugin::ResourceAccessor& d, const EntityKind& kind);

// The rule for an error of a read's get-controller call: an HTTP 404 of the
// name lookup (made only while the resource has no ID yet, so nothing in the
// state is lost) removes the resource from the state and is no error; any
// other error is returned.
plugin::Status readLookupFailed(plugin::ResourceAccessor& d, const EntityKind& kind, const crvapi::Error& err);
// The rule for an error of a read's information call: when the resource has
// an ID (it is in the host's state) and the entity is gone, it was deleted
// outside the provider: the resource is removed from the state and there is
// no error, so that the host plans it again. Without an ID (a data source
// looking an entity up) every error is returned.
plugin::Status readInfoFailed(plugin::ResourceAccessor& d, const EntityKind& kind, const crvapi::Error& err);

// A waiter's error with the placeholder state of its timeout text ("last
// state: 'anythingelse'") replaced by `state`; other texts unchanged.
std::string replaceLastState(const std::string& message, const std::string& state);

}  // namespace corvane
