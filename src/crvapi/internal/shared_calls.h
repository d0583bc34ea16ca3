// Pool reads shared between the callers that want the same pool (see
// singleflight.h): the decoded pool of a record call, or the raw answer that
// the lookup by name scans. A good answer also serves the later reads of a
// controller that allows it (Controller::PoolAnswerAge), as long as no write
// of this process finished since its sending. Internal to crvapi.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crvapi/internal/calls.h"
#include "crvapi/singleflight.h"

namespace crvapi::internal {

// The shared calls whose answer is a V (one set for the whole program).
template <class V>
SingleFlight<V>& Flights() {
  static SingleFlight<V> flights(&WritesDone);
  return flights;
}

inline CallKey KeyOf(const Controller& c, std::string_view method, const std::vector<Arg>& args) {
  return CallKey{c.Client.get(), std::string(method), args, c.Client, c.PoolAnswerAge};
}

// CallRecord, shared: callers asking for the same method and arguments on
// the same client at once receive one decoded answer, which none may change.
// `decode` parses the answer's text in place (DecodePoolShared): template
// texts of the records may point into it, and the records keep it alive;
// nothing changes it after the decode. `Shared` is what the callers share: R
// itself, or a type made from it (one that adds an index, say).
template <class Shared, class R>
Result<std::shared_ptr<const Shared>> CallPoolShared(const Controller& c, std::string_view method,
                                                     std::vector<Arg> args,
                                                     Result<R> (*decode)(std::shared_ptr<std::string>)) {
  return Flights<Result<std::shared_ptr<const Shared>>>().Do(
      KeyOf(c, method, args), [&]() -> Result<std::shared_ptr<const Shared>> {
        ASSIGN_OR_RETURN(Response r, Call(c, method, std::move(args)));
        ASSIGN_OR_RETURN(R pool, decode(std::make_shared<std::string>(std::move(r).Body())));
        return std::make_shared<const Shared>(std::move(pool));
      });
}

// Call, shared the same way: the callers share one answer, which none may
// change.
inline Result<std::shared_ptr<const Response>> CallPoolAnswer(const Controller& c, std::string_view method,
                                                              std::vector<Arg> args) {
  return Flights<Result<std::shared_ptr<const Response>>>().Do(
      KeyOf(c, method, args), [&]() -> Result<std::shared_ptr<const Response>> {
        ASSIGN_OR_RETURN(Response r, Call(c, method, std::move(args)));
        return std::make_shared<const Response>(std::move(r));
      });
}

}  // namespace crvapi::internal
