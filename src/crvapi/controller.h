// The root of the API client: it holds the XML-RPC caller and hands out the
// pool and entity controllers of every entity kind. A Controller is a small
// value (one shared pointer); copies share the caller. It is immutable, so one
// Controller may serve any number of threads. Building a controller makes no
// call.
#pragma once

#include <memory>

#include "crvapi/client.h"

namespace crvapi {

class Controller {
 public:
  Controller() = default;
  explicit Controller(std::shared_ptr<const RPCCaller> client) : Client(std::move(client)) {}

  // The caller every controller's operations go through.
  std::shared_ptr<const RPCCaller> Client;
};

// A Controller over `client` (a Client, or a fake in tests).
Controller NewController(std::shared_ptr<const RPCCaller> client);

}  // namespace crvapi
