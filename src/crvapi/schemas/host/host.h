// The host record ("HOST") with its state, and the pool ("HOST_POOL"). No
// resource reads it; plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/host/template.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::host {

enum class State : int {
  INIT = 0,
  MONITORING_MONITORED = 1,
  MONITORED = 2,
  ERROR = 3,
  DISABLED = 4,
  MONITORING_ERROR = 5,
  MONITORING_INIT = 6,
  MONITORING_DISABLED = 7,
  OFFLINE = 8,
};
// The name for 0 to 8; the empty text otherwise.
std::string_view String(State state);

struct Host {
  int64_t ID = 0;
  std::string Name;
  int64_t StateRaw = 0;  // "STATE", see host::State
  int64_t PrevStateRaw = 0;
  std::string IMMad;
  std::string VMMad;
  int64_t ClusterID = 0;
  std::string Cluster;  // cluster name
  shared::EntitiesID VMs;
  host::Template Template;

  // The state; otherwise -1 and "Host State: this state value is not
  // currently handled: %d\n".
  Result<host::State> State() const;
  // The name; otherwise "Host StateString: this state value is not currently
  // handled: %d\n".
  Result<std::string> StateString() const;
};

struct Pool {
  std::vector<Host> Hosts;
};

Result<Host> Decode(std::string_view xml);
Result<Host> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::host
