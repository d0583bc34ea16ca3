/*
 * Ties XML element names to the members of the zone records in constant tables, from which the
 * macros below produce the readers and decoders. Decoding keeps a server's raft state as a plain
 * number. Only State and StateString check that number against the name list, so a record with an
 * unknown state still decodes and the error comes when the state is asked for.
 */
#include "crvapi/schemas/zone/zone.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/states.h"

namespace crvapi::schemas::zone {
namespace {

using internal::F;
using internal::Field;

// The index is the enum's number, so the order must follow ServerRaftState: 2 gives FOLLOWER, and
// 4 lies past the end.
constexpr std::string_view kStateNames[] = {"SOLO", "CANDIDATE", "FOLLOWER", "LEADER"};

constexpr std::array<Field<Server>, 3> kServer = {F<Server, &Server::ID>("ID"),
                                                  F<Server, &Server::Name>("NAME"),
                                                  F<Server, &Server::Endpoint>("ENDPOINT")};

constexpr std::array<Field<Zone>, 4> kZone = {
    F<Zone, &Zone::ID>("ID"),
    F<Zone, &Zone::Name>("NAME"),
    F<Zone, &Zone::Template>("TEMPLATE"),
    F<Zone, &Zone::ServerPool>("SERVER_POOL", "SERVER"),
};

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Zones>("ZONE")};

using S = ServerRaftStatus;
constexpr std::array<Field<S>, 7> kStatus = {
    F<S, &S::ID>("SERVER_ID"),
    F<S, &S::StateRaw>("STATE"),
    F<S, &S::Term>("TERM"),
    F<S, &S::Votedfor>("VOTEDFOR"),
    F<S, &S::Commit>("COMMIT"),
    F<S, &S::LogIndex>("LOG_INDEX"),
    F<S, &S::FedlogIndex>("FEDLOG_INDEX"),
};

}  // namespace

// With several ENDPOINT pairs the last one wins. The empty check must come first, since back() on
// an empty container is undefined.
std::string Template::Endpoint() const {
  auto pairs = GetPairs("ENDPOINT");
  return pairs.empty() ? std::string() : pairs.back()->Value.str();
}

CRVAPI_SCHEMAS_READER(Server, kServer)
CRVAPI_SCHEMAS_READER(Zone, kZone)
CRVAPI_SCHEMAS_DECODERS(, Zone, "ZONE", kZone)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "ZONE_POOL", kPool)
CRVAPI_SCHEMAS_DECODERS(ServerRaftStatus, ServerRaftStatus, nullptr, kStatus)

std::string_view String(ServerRaftState state) {
  return internal::NameOf(kStateNames, static_cast<int64_t>(state));
}

Result<ServerRaftState> ServerRaftStatus::State() const {
  return internal::StateOf<ServerRaftState>(kStateNames, StateRaw, "Zone server State");
}

Result<std::string> ServerRaftStatus::StateString() const {
  return internal::StateNameOf(kStateNames, StateRaw, "Zone server StateString");
}

}  // namespace crvapi::schemas::zone
