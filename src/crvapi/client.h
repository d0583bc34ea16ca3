// The XML-RPC client of the cloud API. A `Client` posts one method call per
// `Call` to the front end's endpoint, with the authentication token as the
// first argument, and decodes the answer array (success flag, body, code).
// A Client is immutable after construction and safe to share between threads;
// its connection pool is shared by all of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "crvapi/errors/errors.h"

namespace crvapi {

// One argument of a call, with the wire kind it is encoded as.
class Arg {
 public:
  enum class Kind { kNull, kString, kInt, kUInt, kBool, kDouble, kList, kMap };
  using List = std::vector<Arg>;
  using Map = std::map<std::string, Arg>;

  Arg() = default;  // a null reference, encoded as <value/>
  Arg(std::string s) : v_(std::move(s)) {}  // NOLINT: implicit by design
  Arg(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Arg(const char* s) : v_(std::string(s)) {}  // NOLINT
  Arg(bool b) : v_(b) {}  // NOLINT
  // Signed integers of any width are <int>; unsigned ones are <i4>.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Arg(I i) : v_(static_cast<int64_t>(i)) {}  // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Arg(I i) : v_(static_cast<uint64_t>(i)) {}  // NOLINT
  Arg(double d) : v_(d) {}  // NOLINT
  Arg(List l) : v_(std::move(l)) {}  // NOLINT
  Arg(Map m) : v_(std::move(m)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const std::string& str() const { return std::get<std::string>(v_); }
  int64_t int_value() const { return std::get<int64_t>(v_); }
  uint64_t uint_value() const { return std::get<uint64_t>(v_); }
  bool bool_value() const { return std::get<bool>(v_); }
  double double_value() const { return std::get<double>(v_); }
  const List& list() const { return std::get<List>(v_); }
  const Map& map() const { return std::get<Map>(v_); }

  friend bool operator==(const Arg&, const Arg&) = default;

 private:
  // Index order matches Kind.
  std::variant<std::monostate, std::string, int64_t, uint64_t, bool, double, List, Map> v_;
};

// The decoded answer of a successful call.
class Response {
 public:
  Response() = default;
  Response(std::string body, int64_t body_int) : body_(std::move(body)), bodyInt_(body_int) {}

  bool status() const { return status_; }
  // The second answer value when it was a text; empty otherwise.
  const std::string& Body() const& { return body_; }
  std::string Body() && { return std::move(body_); }
  // The second answer value when it was an integer; 0 otherwise.
  int64_t BodyInt() const { return bodyInt_; }

 private:
  bool status_ = true;
  std::string body_;
  int64_t bodyInt_ = 0;
};

// The seam between the controllers and the transport.
class RPCCaller {
 public:
  virtual ~RPCCaller() = default;
  // Calls `method` with the token followed by `args`. The error is a
  // ClientError or a ResponseError, never anything else.
  virtual Result<Response> Call(std::string_view method, std::vector<Arg> args) const = 0;
};

// Client settings: the token and the endpoint URL.
struct Config {
  std::string Token;
  std::string Endpoint;
};

// Where NewConfig took each setting from, for a log line (never the secret
// itself): the token from "the username and password" or "the token file
// PATH", the endpoint from "the endpoint setting", "CRV_XMLRPC" or "the default".
struct ConfigSources {
  std::string Token;
  std::string Endpoint;
};

// Builds the settings, with the fall-backs for empty arguments: the token from
// the file named by CRV_AUTH (or $HOME/.crv/crv_auth), the endpoint from
// CRV_XMLRPC, then "http://localhost:2633/RPC2".
// `sources`, when given, receives where each setting came from.
Config NewConfig(std::string_view user, std::string_view password, std::string_view endpoint,
                 ConfigSources* sources = nullptr);

// Whether a call may change the cloud: every method except the information
// and pool listing calls ("crv.vm.info", "crv.vmpool.info", "crv.acl.info",
// the monitoring, accounting and show-back listings, the version and
// configuration calls). The transport never sends such a call twice: it
// reuses kept-alive connections like any call, but when one closes before
// any answer after the request may have reached the cloud, the call fails
// with an error whose AnswerLost is set, as it does whenever such a call
// loses its answer; only a request of which nothing left goes once more, on
// a fresh connection. A listing call may be resent once on a fresh
// connection when a kept-alive one closes before any answer.
bool ChangesTheCloud(std::string_view method);

// A cancellation shared by a Client and whoever may end its calls (a program's
// stop request, say): once cancelled it stays cancelled, new calls fail at
// once and calls in flight are aborted within about a second. Safe to share
// between threads.
class CancellationToken {
 public:
  CancellationToken() = default;
  CancellationToken(const CancellationToken&) = delete;
  CancellationToken& operator=(const CancellationToken&) = delete;

  void Cancel() { cancelled_.store(true, std::memory_order_release); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

// How long a call may go without receiving anything from the front end
// before it fails, unless TransportOptions says otherwise.
inline constexpr std::chrono::seconds kDefaultStallTimeout{60};

// Settings of a Client's HTTP transport. The defaults are those of
// NewDefaultClient; tests and tools may change them.
struct TransportOptions {
  // The most idle keep-alive connections kept for reuse (one endpoint per
  // client, so this is the per-host limit); 0 means 100, and more than 100
  // is 100. Within that bound, as many are kept as calls were ever in flight
  // at once (at least the number of processors + 1), so that the next wave at
  // the same parallelism finds a connection for each call; busier moments
  // open more, closed after their call.
  size_t MaxIdleConns = 0;
  // Limit of the TLS handshake, in milliseconds (checked about once a second).
  long TLSHandshakeTimeoutMs = 10'000;
  // A call fails with a transport error when the front end sends nothing
  // (no byte of the answer's head or body) for this long: a bound on
  // silence, not on the call's total time, so a large answer that keeps
  // arriving still completes. Checked about once a second; zero or less
  // turns the bound off.
  std::chrono::milliseconds StallTimeout = kDefaultStallTimeout;
  // When set and cancelled, calls fail at once and calls in flight abort.
  std::shared_ptr<const CancellationToken> Cancellation{};
};

// The XML-RPC caller over HTTP. Immutable after construction; `Call` may run
// from any number of threads at once. The connection pool lives as long as
// the Client.
class Client final : public RPCCaller {
 public:
  Client(const Config& config, const TransportOptions& options);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Posts the call and decodes its answer. Errors: a ClientError (see
  // ClientErrCode for the steps) or a ResponseError; the token never appears
  // in an error text.
  Result<Response> Call(std::string_view method, std::vector<Arg> args) const override;

  const std::string& url() const { return url_; }

 private:
  class Transport;
  Result<Response> Post(std::string_view method, std::vector<Arg> args) const;

  std::string url_;
  std::string where_;  // url_ without user name and password, for error texts
  std::string token_;  // never logged, never part of an error
  std::unique_ptr<Transport> httpClient_;
};

// A client over a new pooled keep-alive HTTP transport.
std::shared_ptr<Client> NewDefaultClient(const Config& config);
// The same with other transport settings.
std::shared_ptr<Client> NewClient(const Config& config, const TransportOptions& options);

}  // namespace crvapi
