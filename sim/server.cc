/*
 * Serves XML-RPC calls over HTTP or HTTPS for a simulated cloud and lets tests inject failures
 * into the answers. Bind sets up the request handler and the listening socket and must succeed
 * before Run, which blocks until Stop. Each request goes through Handle, which decodes it and
 * checks the method name and the session token. Then either Control answers a "sim." method, or a
 * matching injection decides whether the Service carries out the call and what the client
 * receives. Worker threads share the injections and call statistics under mu_, which is released
 * before the Service is called.
 */
#include "sim/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <algorithm>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/xmlrpc.h"

namespace sim {
namespace {

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

// Whether binding host:port fails because something listens there already.
bool PortInUse(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // A host that does not resolve is reported as not in use, which leaves Bind with its general
  // message.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool in_use = false;
  for (addrinfo* a = found; a != nullptr && !in_use; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    // The same option that Bind sets on the real socket, so the probe meets the same rules and old
    // connections in TIME_WAIT do not count as a listener.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // errno is read before close, which could overwrite it. Other bind errors, such as a missing
    // address, leave in_use false.
    in_use = bind(fd, a->ai_addr, a->ai_addrlen) != 0 && errno == EADDRINUSE;
    close(fd);
  }
  freeaddrinfo(found);
  return in_use;
}

// The socket of the connection that carries a request, found by its peer
// port; used to drop the connection without writing an answer.
int FindConnection(int local_port, int peer_port) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    // atoi turns "." and ".." into 0, so the check below skips them together with the three
    // standard streams.
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof(local), pl = sizeof(peer);
    // Fails for descriptors that are not sockets; getpeername below fails for the listening
    // socket, which has no peer.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    auto port_of = [](const sockaddr_storage& s) -> int {
      if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
      if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
      // Matches no real port, so sockets of other families are passed over.
      return -1;
    };
    if (port_of(local) == local_port && port_of(peer) == peer_port) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

// Indexed by the value of a "malformed" injection. Handle clamps that value to 0 to 3, so the
// clamp must change along with the number of entries.
const char* kMalformed[] = {
    // 0: not XML at all
    "this is not an XML-RPC answer <<<",
    // 1: a well-formed answer whose value is not an array
    "<?xml version=\"1.0\"?><methodResponse><params><param><value><string>not an array</string></value></param>"
    "</params></methodResponse>",
    // 2: an array whose first value is not a boolean
    "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><string>yes</string></value>"
    "<value><string>body</string></value><value><i4>0</i4></value></data></array></value></param></params>"
    "</methodResponse>",
    // 3: an array with fewer than three values
    "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><boolean>1</boolean></value>"
    "</data></array></value></param></params></methodResponse>",
};

}  // namespace

Server::Server(Service& service, ServerOptions options)
    : service_(service), options_(std::move(options)) {
  // One of the two paths is enough to choose TLS. A half-configured pair then fails the is_valid
  // check in Bind instead of quietly serving plain http.
  if (!options_.tls_cert.empty() || !options_.tls_key.empty()) {
    http_ = std::make_unique<httplib::SSLServer>(options_.tls_cert.c_str(), options_.tls_key.c_str());
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  token_ = options_.user + ":" + options_.password;
}

// Defined here because the header only forward-declares httplib::Server, and unique_ptr needs the
// complete type to delete it.
Server::~Server() = default;

bool Server::Authenticated(const std::string& token) const {
  // Constant time over the expected token: the work does not depend on where
  // the first difference is.
  const std::string& want = token_;
  size_t n = want.size();
  // The loop covers only the expected length, so the lengths must be compared too. With "a:b"
  // expected, "a:bc" matches in all three compared bytes, but 4 ^ 3 = 7 already makes diff
  // nonzero.
  unsigned diff = static_cast<unsigned>(token.size() ^ n);
  for (size_t i = 0; i < n; ++i) {
    // Positions past the end of a short token compare as 0, which keeps the number of rounds fixed
    // and the index in range.
    unsigned char got = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    diff |= static_cast<unsigned>(got ^ static_cast<unsigned char>(want[i]));
  }
  // With no password configured every token is refused, even one equal to "user:".
  return diff == 0 && !options_.password.empty();
}

base::Status<std::string> Server::Bind() {
  if (!http_->is_valid()) {
    return fmt::format("cannot serve https: the certificate {} or the key {} cannot be read as PEM, or they do not "
                       "match",
                       options_.tls_cert, options_.tls_key);
  }
  // Checked before any socket is opened, so a refused host is not exposed even briefly.
  if (!IsLoopback(options_.host) && !options_.allow_remote) {
    return fmt::format("refusing to listen on {}: not a loopback address (pass --allow-remote to serve other hosts)",
                       options_.host);
  }
  int threads = options_.threads > 0 ? options_.threads : 64;
  // httplib takes ownership of the pool. A worker stays with its connection while that is kept
  // alive, so the pool size limits how many clients are served at once, and a "delay" injection
  // occupies a worker for its whole sleep.
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  http_->set_tcp_nodelay(true);
  // High enough that a client can send a long series of calls over one connection without being
  // disconnected for their number.
  http_->set_keep_alive_max_count(1000000);
  http_->set_keep_alive_timeout(10);
  http_->set_read_timeout(30, 0);
  http_->set_write_timeout(30, 0);
  // 64 shifted left by 20 is 67108864 bytes, or 64 MiB; httplib rejects larger request bodies
  // before Handle sees them.
  http_->set_payload_max_length(64u << 20);
  http_->Post(options_.path, [this](const httplib::Request& req, httplib::Response& res) {
    try {
      Handle(req, res);
    } catch (const std::exception& e) {
      // An exception still becomes a regular XML-RPC fault under HTTP status 200, so clients read
      // it from the body like other faults.
      res.status = 200;
      res.set_content(EncodeFault(kFaultInvalidRequest, std::string("server error: ") + e.what()), "text/xml");
    }
  });
  // SO_REUSEADDR only (the library's default adds SO_REUSEPORT, under which a
  // second simulator binds the same port and the kernel splits the calls
  // between two stores): a busy port must stop the start.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // With port 0 the system picks the port, and port_ keeps the real number for Url and
  // FindConnection. Both branches yield -1 on failure.
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else {
    port_ = http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    // httplib reports only that binding failed, so the port is probed afterwards to pick the more
    // helpful message.
    if (options_.port != 0 && PortInUse(options_.host, options_.port)) {
      return fmt::format(
          "cannot listen on {}:{}: the port is already in use (another corvane-sim, or another program, listens "
          "there); stop it, choose another --port, or pass --port 0 for a free one",
          options_.host, options_.port);
    }
    return fmt::format("cannot listen on {}:{}", options_.host, options_.port);
  }
  return {};
}

std::string Server::Url() const {
  std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return fmt::format("{}://{}:{}{}", options_.tls_cert.empty() ? "http" : "https", host, port_, options_.path);
}

bool Server::Run() { return http_->listen_after_bind(); }

void Server::Stop() { http_->stop(); }

// Takes the oldest injection that names the method or "*", so injections for the same method are
// used in the order they were added. Returns nothing when none matches.
std::optional<Injection> Server::TakeInjection(const std::string& method) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = injections_.begin(); it != injections_.end(); ++it) {
    if (it->method != "*" && it->method != method) continue;
    // Copied first because erase destroys the element. A count of 2 drops to 1 and then to 0,
    // where the entry is removed; a negative count is left alone and keeps matching until cleared.
    Injection taken = *it;
    if (it->remaining > 0 && --it->remaining == 0) injections_.erase(it);
    return taken;
  }
  return std::nullopt;
}

// Expects args without the session token, which Handle has already checked and removed. Returns an
// encoded answer in every case, including bad arguments.
std::string Server::Control(const std::string& method, const std::vector<Value>& args) {
  // Checks args by position against kinds, where arguments beyond the first `required` may be left
  // out. Returns the encoded fault to send, or nothing when the arguments fit.
  auto want = [&](std::initializer_list<Value::Kind> kinds, size_t required) -> std::optional<std::string> {
    if (args.size() < required || args.size() > kinds.size()) {
      return EncodeFault(kFaultInvalidParams, fmt::format("[{}] wrong number of arguments: {}", method, args.size()));
    }
    size_t i = 0;
    for (Value::Kind k : kinds) {
      if (i < args.size() && args[i].kind() != k) {
        // The token was argument 1 on the wire, so args[0] is reported as argument 2.
        return EncodeFault(kFaultInvalidParams, fmt::format("[{}] argument {} has the wrong type {}", method, i + 2,
                                                            args[i].TypeName()));
      }
      ++i;
    }
    return std::nullopt;
  };
  using K = Value::Kind;
  if (method == "sim.fault") {
    if (auto bad = want({K::kString, K::kString, K::kInt, K::kInt, K::kString}, 3)) return *bad;
    // For example, "*", "delay", 2, 500 makes each of the next two cloud calls wait 500 ms. Value
    // and text default to 0 and empty.
    Injection inj{args[0].str(), args[1].str(), args[2].int_value(), args.size() > 3 ? args[3].int_value() : 0,
                  args.size() > 4 ? args[4].str() : ""};
    static const std::set<std::string> kKinds = {"http_status", "delay", "malformed", "truncated", "fault",
                                                 "drop",        "error", "crash",     "clear"};
    if (!kKinds.count(inj.kind)) {
      return EncodeResponse(false, fmt::format("[sim.fault] unknown kind \"{}\"", inj.kind), 0x1000);
    }
    std::lock_guard<std::mutex> lock(mu_);
    // A count of 0 clears just as the kind "clear" does. "*" removes every injection, while a
    // method name removes only entries stored under that name and leaves "*" entries in place.
    if (inj.kind == "clear" || inj.remaining == 0) {
      std::erase_if(injections_, [&](const Injection& i) { return inj.method == "*" || i.method == inj.method; });
    } else {
      injections_.push_back(inj);
    }
    // Answers with the number of injections now waiting, counted under the same lock as the
    // change.
    return EncodeResponseInt(static_cast<int64_t>(injections_.size()), 0);
  }
  if (method == "sim.clear") {
    if (auto bad = want({}, 0)) return *bad;
    std::lock_guard<std::mutex> lock(mu_);
    injections_.clear();
    return EncodeResponseInt(0, 0);
  }
  if (method == "sim.dump") {
    if (auto bad = want({}, 0)) return *bad;
    return EncodeResponse(true, service_.Dump(), 0);
  }
  if (method == "sim.reset") {
    if (auto bad = want({}, 0)) return *bad;
    {
      // The block releases the lock before the Service resets and writes its state file, so other
      // requests are not held up on mu_. in_flight_ must stay as it is, because calls still
      // running will each subtract themselves from it.
      std::lock_guard<std::mutex> lock(mu_);
      injections_.clear();
      calls_.clear();
    }
    auto st = service_.Reset();
    if (!st.ok()) return EncodeResponse(false, "[sim.reset] " + st.error(), 0x2000);
    return EncodeResponseInt(0, 0);
  }
  if (method == "sim.clock") {
    if (auto bad = want({K::kInt}, 1)) return *bad;
    return EncodeResponseInt(service_.AdvanceClock(args[0].int_value()), 0);
  }
  if (method == "sim.vm_failure") {
    if (auto bad = want({K::kInt, K::kString, K::kString}, 2)) return *bad;
    return service_.SetVmFailure(args[0].int_value(), args[1].str(), args.size() > 2 ? args[2].str() : "").Encode();
  }
  if (method == "sim.image_failure") {
    if (auto bad = want({K::kInt, K::kString}, 1)) return *bad;
    return service_.SetImageFailure(args[0].int_value(), args.size() > 1 ? args[1].str() : "").Encode();
  }
  if (method == "sim.inflight") {
    if (auto bad = want({}, 0)) return *bad;
    // Control calls return from Handle before the counter is raised, so this query does not count
    // itself.
    std::lock_guard<std::mutex> lock(mu_);
    return EncodeResponseInt(in_flight_, 0);
  }
  if (method == "sim.calls") {
    if (auto bad = want({}, 0)) return *bad;
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json j = calls_;
    return EncodeResponse(true, j.dump(), 0);
  }
  if (method == "sim.connections") {
    if (auto bad = want({}, 0)) return *bad;
    std::lock_guard<std::mutex> lock(mu_);
    // The set holds distinct address and port pairs, so ten calls over one kept-alive connection
    // add one entry.
    return EncodeResponseInt(static_cast<int64_t>(connections_.size()), 0);
  }
  return EncodeFault(kFaultNoMethod, fmt::format("server error. requested method {} not found", method));
}

void Server::Handle(const httplib::Request& req, httplib::Response& res) {
  res.status = 200;
  auto answer = [&](const std::string& body) { res.set_content(body, "text/xml"); };
  auto call = DecodeCall(req.body);
  if (!call.ok()) {
    answer(EncodeFault(call.error().code, call.error().message));
    return;
  }
  const std::string& method = call->method;
  bool control = method.rfind("sim.", 0) == 0;
  // Unknown cloud methods get their fault before the token is looked at; an unknown "sim." name
  // gets the same fault from Control, after the token check.
  if (!control && !service_.Knows(method)) {
    answer(EncodeFault(kFaultNoMethod, fmt::format("server error. requested method {} not found", method)));
    return;
  }
  const std::vector<Value>& params = call->params;
  // The order matters: params[0] may only be read once the list is known not to be empty, and
  // str() only once it is known to be a string.
  if (params.empty() || params[0].kind() != Value::Kind::kString || !Authenticated(params[0].str())) {
    if (options_.verbose) std::fprintf(stderr, "[sim] %s -> AUTHENTICATION\n", method.c_str());
    answer(EncodeResponse(false, fmt::format("[{}] User couldn't be authenticated, aborting call.", method), 0x100));
    return;
  }
  std::vector<Value> args(params.begin() + 1, params.end());
  // Returns before the counters and TakeInjection, so an injection for "*" cannot swallow the
  // sim.clear that should remove it.
  if (control) {
    answer(Control(method, args));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_[method]++;
    connections_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
    ++in_flight_;
  }
  // Lowers the counter on every return and on exceptions; without it a throwing call would leave
  // sim.inflight too high for good.
  struct Served {
    Server* s;
    ~Served() {
      std::lock_guard<std::mutex> lock(s->mu_);
      --s->in_flight_;
    }
  } served{this};
  std::optional<Injection> inj = TakeInjection(method);
  if (inj && inj->kind == "delay") {
    // Limited to ten minutes. Resetting inj afterwards turns this into an ordinary call that runs
    // and answers normally.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<int64_t>(inj->value, 0, 600000)));
    inj.reset();
  }
  // "drop" and "truncated" with value 1 lose the answer of a call that was
  // carried out; with 0 the call is not carried out.
  // "crash" carries the call out (its change is in the state file by then)
  // and ends the process without an answer, as a cloud that dies would.
  bool run = !inj || inj->kind == "crash" || ((inj->kind == "drop" || inj->kind == "truncated") && inj->value == 1);
  std::string body;
  if (run) {
    Reply reply = service_.Call(method, args);
    if (options_.verbose) {
      std::fprintf(stderr, "[sim] %s -> %s\n", method.c_str(),
                   reply.ok() ? "ok" : fmt::format("{} {}", reply.kind == Reply::Kind::kFault ? "fault" : "code", reply.n).c_str());
    }
    body = reply.Encode();
  }
  if (inj && inj->kind == "crash") {
    if (options_.verbose) std::fprintf(stderr, "[sim] %s: injected crash\n", method.c_str());
    // _exit skips the usual stdio flush and all destructors, so pending output is pushed out here.
    std::fflush(stderr);
    ::_exit(kCrashExitCode);
  }
  if (!inj) {
    answer(body);
    return;
  }
  if (options_.verbose) std::fprintf(stderr, "[sim] %s: injected %s\n", method.c_str(), inj->kind.c_str());
  if (inj->kind == "http_status") {
    // A value of 503 is sent as it is, while 42 lies outside 100 to 599 and becomes 500.
    res.status = inj->value >= 100 && inj->value <= 599 ? static_cast<int>(inj->value) : 500;
    res.set_content(inj->text.empty() ? std::string("injected HTTP status\n") : inj->text, "text/plain");
  } else if (inj->kind == "malformed") {
    answer(kMalformed[std::clamp<int64_t>(inj->value, 0, 3)]);
  } else if (inj->kind == "fault") {
    answer(EncodeFault(static_cast<int>(inj->value), inj->text.empty() ? "injected fault" : inj->text));
  } else if (inj->kind == "error") {
    // A value of 0 is replaced by 0x2000, so the failure always carries a nonzero code.
    answer(EncodeResponse(false, inj->text.empty() ? fmt::format("[{}] injected failure", method) : inj->text,
                          inj->value != 0 ? inj->value : 0x2000));
  } else if (inj->kind == "truncated") {
    if (body.empty()) body = EncodeResponse(true, "<TRUNCATED/>", 0);
    // httplib calls the provider after Handle has returned, so the lambda shares ownership of the
    // text instead of referring to a local.
    auto full = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(full->size(), "text/xml", [full](size_t offset, size_t, httplib::DataSink& sink) {
      // The header announces the full size but half is sent: of 200 bytes the client gets 100
      // before the connection ends.
      if (offset == 0) sink.write(full->data(), full->size() / 2);
      return false;  // ends the connection with the body cut short
    });
  } else if (inj->kind == "drop") {
    int fd = FindConnection(port_, req.remote_port);
    // Shuts the connection down without closing the descriptor, which httplib still owns and will
    // close itself.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // Announces one byte and delivers none, so no complete answer goes out even if the socket was
    // not found.
    res.set_content_provider(1, "text/xml", [](size_t, size_t, httplib::DataSink&) { return false; });
  }
}

}  // namespace sim
