// The zone record ("ZONE") with its servers, the pool ("ZONE_POOL"), and the
// zone server status record with its raft state. Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"

namespace crvapi::schemas::zone {

enum class ServerRaftState : int {
  SOLO = 0,
  CANDIDATE = 1,
  FOLLOWER = 2,
  LEADER = 3,
};
// The name for 0 to 3; the empty text otherwise.
std::string_view String(ServerRaftState state);

// A zone's "TEMPLATE": the whole template model, as the other records keep
// theirs (a data source filters by its pairs).
class Template : public dynamic::Template {
 public:
  // The value of the last ENDPOINT pair; empty without one.
  std::string Endpoint() const;
};

// One "SERVER" element of "SERVER_POOL".
struct Server {
  int64_t ID = 0;
  std::string Name;
  std::string Endpoint;
};

struct Zone {
  int64_t ID = 0;
  std::string Name;
  zone::Template Template;
  std::vector<Server> ServerPool;  // "SERVER_POOL>SERVER"
};

struct Pool {
  std::vector<Zone> Zones;
};

// The answer of the zone server status call, under any root element.
struct ServerRaftStatus {
  int64_t ID = 0;        // "SERVER_ID"
  int64_t StateRaw = 0;  // "STATE", see ServerRaftState
  int64_t Term = 0;
  int64_t Votedfor = 0;
  int64_t Commit = 0;
  int64_t LogIndex = 0;
  int64_t FedlogIndex = 0;

  // The state for 0 to 3; otherwise -1 and "Zone server State: this state
  // value is not currently handled: %d\n".
  Result<ServerRaftState> State() const;
  // The name; otherwise "Zone server StateString: this state value is not
  // currently handled: %d\n".
  Result<std::string> StateString() const;
};

Result<Zone> Decode(std::string_view xml);
Result<Zone> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);
Result<ServerRaftStatus> DecodeServerRaftStatus(std::string_view xml);
Result<ServerRaftStatus> DecodeServerRaftStatusNode(pugi::xml_node element);

}  // namespace crvapi::schemas::zone
