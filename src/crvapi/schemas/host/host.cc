/*
 * Decodes host records and their pool, and maps the raw state number to an enum value or name on
 * request. An unknown number therefore does not fail the decode.
 */
#include "crvapi/schemas/host/host.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"
#include "crvapi/schemas/internal/states.h"

namespace crvapi::schemas::host {
namespace {

using internal::F;
using internal::Field;
using H = Host;

constexpr std::string_view kStateNames[] = {
    "INIT",     "MONITORING_MONITORED", "MONITORED",       "ERROR",
    "DISABLED", "MONITORING_ERROR",     "MONITORING_INIT", "MONITORING_DISABLED",
    "OFFLINE",
};

// The 10 must equal the number of rows: a shorter list would leave a row with a null name, which
// the strcmp in ReadChild cannot take.
constexpr std::array<Field<H>, 10> kHost = {
    F<H, &H::ID>("ID"),
    F<H, &H::Name>("NAME"),
    F<H, &H::StateRaw>("STATE"),
    F<H, &H::PrevStateRaw>("PREV_STATE"),
    F<H, &H::IMMad>("IM_MAD"),
    F<H, &H::VMMad>("VM_MAD"),
    F<H, &H::ClusterID>("CLUSTER_ID"),
    F<H, &H::Cluster>("CLUSTER"),
    F<H, &H::VMs>("VMS"),
    F<H, &H::Template>("TEMPLATE"),
};

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Hosts>("HOST")};

}  // namespace

CRVAPI_SCHEMAS_READER(Host, kHost)
CRVAPI_SCHEMAS_DECODERS(, Host, "HOST", kHost)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "HOST_POOL", kPool)

std::string_view String(State state) {
  return internal::NameOf(kStateNames, static_cast<int64_t>(state));
}

// The enum is written host::State because inside the class the plain name means this method.
Result<host::State> Host::State() const {
  return internal::StateOf<host::State>(kStateNames, StateRaw, "Host State");
}

Result<std::string> Host::StateString() const {
  return internal::StateNameOf(kStateNames, StateRaw, "Host StateString");
}

}  // namespace crvapi::schemas::host
