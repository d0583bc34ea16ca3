// The HTTP side of the simulator: XML-RPC over HTTP/1.1 with keep-alive on
// one path, the session-token check, the test controls (methods "sim.*",
// behind the same token) and the injected faults. Requests are served by a
// pool of threads; the Service does the cloud's work.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "sim/service.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 2633;  // 0 picks a free port
  bool allow_remote = false;
  std::string path = "/RPC2";
  std::string user;
  std::string password;  // never logged
  int threads = 64;
  bool verbose = false;  // one line per call on stderr: method and result code
  // Both set: serve https with this certificate chain and private key (PEM
  // files) instead of plain http.
  std::string tls_cert;
  std::string tls_key;
};

// The exit status of a simulator ended by an injected crash.
inline constexpr int kCrashExitCode = 3;

// A fault to inject into the next `remaining` calls of `method` ("*": any).
struct Injection {
  std::string method;
  std::string kind;  // http_status, delay, malformed, truncated, fault, drop, error, crash
  int64_t remaining = 1;  // -1: until cleared
  int64_t value = 0;
  std::string text;
};

class Server {
 public:
  Server(Service& service, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket; refuses a non-loopback host unless allowed.
  base::Status<std::string> Bind();
  int port() const { return port_; }
  // The endpoint URL, e.g. http://127.0.0.1:2633/RPC2 (https with TLS).
  std::string Url() const;
  // Serves until Stop; returns false when serving failed.
  bool Run();
  void Stop();

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  bool Authenticated(const std::string& token) const;
  std::optional<Injection> TakeInjection(const std::string& method);
  std::string Control(const std::string& method, const std::vector<Value>& args);

  Service& service_;
  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = -1;
  std::string token_;  // user:password, compared in constant time

  std::mutex mu_;  // guards injections_, calls_, connections_ and in_flight_
  std::vector<Injection> injections_;
  std::map<std::string, int64_t> calls_;
  std::set<std::string> connections_;  // client address:port of every connection that carried a cloud call
  int64_t in_flight_ = 0;  // cloud calls being served now (under mu_)
};

}  // namespace sim
