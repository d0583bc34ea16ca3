/*
 * Turns failures into message texts and keeps them in immutable, shared error values. The typed
 * structs format themselves through their Error() methods, which look up code names with String;
 * cloud refusals also pass their message through Shortened. The converting constructors store the
 * finished text beside the struct in a Rep, where the query methods find it again. Wrap replaces
 * the text but carries the struct over.
 */
#include "crvapi/errors/errors.h"

#include <fmt/format.h>

#include <variant>

namespace crvapi::errors {

std::string_view String(ClientErrCode code) {
  switch (code) {
    case ClientErrCode::REQUEST_BUILD: return "REQUEST_BUILD";
    case ClientErrCode::REQUEST_HTTP: return "REQUEST_HTTP";
    case ClientErrCode::RESPONSE_HTTP: return "RESPONSE_HTTP";
    case ClientErrCode::RESPONSE_XMLRPC_FAULT: return "RESPONSE_XMLRPC_FAULT";
    case ClientErrCode::RESPONSE_XMLRPC_PARSE: return "RESPONSE_XMLRPC_PARSE";
    case ClientErrCode::RESPONSE_CRV_PARSE: return "RESPONSE_CRV_PARSE";
  }
  return "";
}

std::string_view String(CrvErrCode code) {
  switch (code) {
    case CrvErrCode::SUCCESS: return "SUCCESS";
    case CrvErrCode::AUTHENTICATION: return "AUTHENTICATION";
    case CrvErrCode::AUTHORIZATION: return "AUTHORIZATION";
    case CrvErrCode::NO_EXISTS: return "NO_EXISTS";
    case CrvErrCode::ACTION: return "ACTION";
    case CrvErrCode::XML_RPC_API: return "XML_RPC_API";
    case CrvErrCode::INTERNAL: return "INTERNAL";
    case CrvErrCode::ALLOCATE: return "ALLOCATE";
    case CrvErrCode::LOCKED: return "LOCKED";
  }
  // ResponseError::Error relies on this empty result to print the number of an unlisted code
  // instead.
  return "";
}

std::string ClientError::Error() const {
  // Either field alone selects this form, which leaves out the code's name.
  if (!Method.empty() || !Endpoint.empty()) {
    if (Err) return fmt::format("[{}] {}: {}: {}", Method, Endpoint, Msg, Err->message());
    return fmt::format("[{}] {}: {}", Method, Endpoint, Msg);
  }
  if (Err) return fmt::format("CRVAPI client error [{}]: {}: {}", String(Code), Msg, Err->message());
  return fmt::format("CRVAPI client error [{}]: {}", String(Code), Msg);
}

std::string Shortened(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The early return guarantees that limit is below the size, so text[keep] is in range. With
  // "abcdé" (6 bytes) and limit 5, text[5] is a continuation byte, so keep drops to 4 and 2 bytes
  // are reported as cut.
  size_t keep = limit;
  // Back off to the start of a UTF-8 sequence, so that no character is split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{}... [{} more bytes not shown, {} in all]", text.substr(0, keep), text.size() - keep,
                     text.size());
}

std::string ResponseError::Error() const {
  std::string_view name = String(Code);
  if (name.empty()) {
    return fmt::format("Corvane error [unknown code {}]: {}", static_cast<int>(Code), Shortened(Msg));
  }
  return fmt::format("Corvane error [{}]: {}", name, Shortened(Msg));
}

struct Error::Rep {
  std::string message;
  // kind() switches on the index of these alternatives, so their order must match its cases.
  std::variant<std::monostate, ClientError, ResponseError> typed;
};

Error Error::Plain(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), std::monostate{}}));
}

Error::Error(ClientError e) {
  // The text must be built before e is moved into the Rep, since formatting reads its strings.
  std::string text = e.Error();
  rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(e)});
}

Error::Error(ResponseError e) {
  std::string text = e.Error();
  rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(e)});
}

const std::string& Error::message() const { return rep_->message; }

Error::Kind Error::kind() const {
  switch (rep_->typed.index()) {
    case 1: return Kind::kClient;
    case 2: return Kind::kResponse;
    default: return Kind::kPlain;
  }
}

const ClientError* Error::AsClientError() const { return std::get_if<ClientError>(&rep_->typed); }

const ResponseError* Error::AsResponseError() const { return std::get_if<ResponseError>(&rep_->typed); }

bool Error::IsHTTPStatus(int status) const {
  const ClientError* c = AsClientError();
  // HttpResp is null when no answer was attached, so it is tested before the status is read.
  return c != nullptr && c->Code == ClientErrCode::RESPONSE_HTTP && c->HttpResp != nullptr &&
         c->HttpResp->StatusCode == status;
}

bool Error::IsCrvCode(CrvErrCode code) const {
  const ResponseError* r = AsResponseError();
  return r != nullptr && r->Code == code;
}

bool Error::IsAnswerLost() const {
  const ClientError* c = AsClientError();
  return c != nullptr && c->AnswerLost;
}

Error Error::Wrap(std::string message) const {
  // The old text is not carried over; a caller who wants it shown must include it in the new
  // message.
  return Error(std::make_shared<const Rep>(Rep{std::move(message), rep_->typed}));
}

}  // namespace crvapi::errors
