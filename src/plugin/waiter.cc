#include "plugin/waiter.h"

namespace plugin {

WaitResult StateChangeConf::WaitForState() const { return {{}, Error{"waiting is not implemented yet"}}; }

}  // namespace plugin
