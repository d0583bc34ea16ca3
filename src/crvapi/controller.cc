#include "crvapi/controller.h"

namespace crvapi {

Controller NewController(std::shared_ptr<const RPCCaller> client) { return Controller(std::move(client)); }

}  // namespace crvapi
