// Errors of the cloud API client. `Error` is the one error value that every
// crvapi function returns; it is a plain message or one of the two typed kinds
// of a call: `ClientError` (the call failed before a well-formed answer
// arrived) and `ResponseError` (the cloud answered with its failure flag).
// Errors are immutable values, cheap to copy and safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace crvapi::errors {

// Which step of a call failed.
enum class ClientErrCode : int {
  REQUEST_BUILD = 0,
  REQUEST_HTTP = 1,
  RESPONSE_HTTP = 2,
  RESPONSE_XMLRPC_FAULT = 3,
  RESPONSE_XMLRPC_PARSE = 4,
  RESPONSE_CRV_PARSE = 5,
};
// The code's name; the empty text for a value outside the enumeration.
std::string_view String(ClientErrCode code);

// The cloud's error codes (third value of an answer).
enum class CrvErrCode : int {
  SUCCESS = 0x0,
  AUTHENTICATION = 0x100,
  AUTHORIZATION = 0x200,
  NO_EXISTS = 0x400,
  ACTION = 0x800,
  XML_RPC_API = 0x1000,
  INTERNAL = 0x2000,
  ALLOCATE = 0x4000,
  LOCKED = 0x8000,
};
// The code's name; the empty text for a value not listed.
std::string_view String(CrvErrCode code);

// The longest text of the cloud's (a refusal's message, a fault string) that an
// error's message shows in full; the typed error keeps the whole text.
inline constexpr size_t kMaxShownTextBytes = 4096;
// `text` as an error message shows it: whole when it is at most `limit` bytes,
// else its first bytes (cut at a character boundary) and how much was cut,
// "... [8384512 more bytes not shown, 8388608 in all]".
std::string Shortened(std::string_view text, size_t limit = kMaxShownTextBytes);

// What a caller may inspect of an HTTP answer that came with a failed call.
struct HTTPResponse {
  int StatusCode = 0;
  std::vector<std::pair<std::string, std::string>> Header;  // in arrival order
  std::string Body;  // empty when the body was not read (non-2xx status)
};

class Error;

// The call failed in the client or the transport.
struct ClientError {
  ClientErrCode Code = ClientErrCode::REQUEST_BUILD;
  std::string Msg;
  std::shared_ptr<const HTTPResponse> HttpResp;  // set from the step that got an answer on
  std::shared_ptr<const errors::Error> Err;      // the underlying error, when there is one
  // Where the call went: its method and the endpoint URL (without any user
  // name or password in it). Set by Client::Call; empty in errors made
  // elsewhere.
  std::string Method{};
  std::string Endpoint{};
  // The request of a call that changes the cloud may have reached it, but no
  // answer arrived: the call may have been carried out. Never resent.
  bool AnswerLost = false;

  // With a method: "[crv.acl.addrule] http://127.0.0.1:2633/RPC2: Msg: Err"
  // (": Err" only when Err is set). Without one: "CRVAPI client error
  // [NAME]: Msg: Err" or, without Err, "CRVAPI client error [NAME]: Msg".
  std::string Error() const;
  const errors::Error* Cause() const { return Err.get(); }
  const HTTPResponse* GetHTTPResponse() const { return HttpResp.get(); }
};

// The cloud processed the call and refused it.
struct ResponseError {
  CrvErrCode Code = CrvErrCode::SUCCESS;
  std::string Msg;  // the answer's body text; empty when the body was an integer

  // "Corvane error [NAME]: Msg", with Msg Shortened; a code without a name
  // shows as "[unknown code 2147483647]".
  std::string Error() const;
};

class Error {
 public:
  enum class Kind { kPlain, kClient, kResponse };

  // A plain error: just a text (validation, lookups, decoding).
  static Error Plain(std::string message);
  Error(ClientError e);    // NOLINT: implicit, so typed errors return as Error
  Error(ResponseError e);  // NOLINT
  Error() : Error(Plain("")) {}

  // The full text, as the host and the user see it.
  const std::string& message() const;
  Kind kind() const;

  // The typed error this one is or wraps; nullptr when there is none.
  const ClientError* AsClientError() const;
  const ResponseError* AsResponseError() const;

  // True when this error is (or wraps) a ClientError RESPONSE_HTTP whose
  // answer has the given status.
  bool IsHTTPStatus(int status) const;
  // True when this error is (or wraps) a ResponseError with the given code.
  bool IsCrvCode(CrvErrCode code) const;
  // True when this error is (or wraps) a ClientError whose call changes the
  // cloud and may have been carried out although its answer was lost.
  bool IsAnswerLost() const;

  // A new error with another text that keeps this one's typed error, so that
  // callers can still test the kind after a message was put around it.
  Error Wrap(std::string message) const;

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

}  // namespace crvapi::errors

namespace crvapi {
using errors::Error;
template <class T>
using Result = base::Result<T, Error>;
using Status = base::Status<Error>;
}  // namespace crvapi
