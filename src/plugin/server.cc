#include "plugin/server.h"

#include <absl/synchronization/mutex.h>
#include <arpa/inet.h>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "plugin/grpc_provider.h"
#include "plugin/handshake.h"
#include "plugin/log.h"
#include "plugin/server_services.h"
#include "plugin/tls.h"
#include "plugin/waiter.h"

#if defined(CORVANE_GRPC_STATIC)
// gRPC sizes its internal thread pools and completion-queue shards by the
// number of processors it sees: a pool thread per processor, started before
// the first call. A provider serves one host over one connection, and each
// call runs on a thread of the synchronous server (started as calls come), so
// two processors' worth of internal threads is all it uses. These replace the
// library's own definitions of its public functions, which the static link
// then leaves out.
extern "C" unsigned gpr_cpu_num_cores(void) { return 2; }
extern "C" unsigned gpr_cpu_current_cpu(void) {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0u : static_cast<unsigned>(cpu) % 2u;
}
#endif

namespace plugin {
namespace {

// Threads of the server kept waiting between calls; beyond this, a thread
// that ends a call while as many wait goes. Far above any parallelism a host
// runs with (its default is 10).
constexpr int kMaxIdleServerThreads = 512;

struct Options {
  bool debug = false;
  std::string address;  // provider source address for the reattach value
};

// Parses the developer flags; prints usage and returns nullopt on anything else.
std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  const char* argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  o.address = handshake::DefaultProviderAddress(argv0);
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i] != nullptr ? argv[i] : "");
    if (a == "-debug" || a == "--debug") {
      o.debug = true;
    } else if (a.starts_with("-address=") || a.starts_with("--address=")) {
      o.address = std::string(a.substr(a.find('=') + 1));
    } else {
      std::fprintf(stderr,
                   "unknown argument \"%.*s\"\n"
                   "usage: %s [-debug] [-address=HOST/NAMESPACE/TYPE]\n",
                   static_cast<int>(a.size()), a.data(), argv0);
      return std::nullopt;
    }
  }
  if (o.address.empty()) o.address = "registry.terraform.io/corvane/corvane";
  return o;
}

// gRPC's own log lines go to stderr with the host's level prefixes.
void GrpcLog(gpr_log_func_args* args) {
  const char* level = "[DEBUG]";
  if (args->severity == GPR_LOG_SEVERITY_ERROR) level = "[ERROR]";
  else if (args->severity == GPR_LOG_SEVERITY_INFO) level = "[INFO]";
  Logf("%s grpc: %s", level, args->message);
}

bool PortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Polls, every 100 ms, whether the process that started this one is still
// its parent; when it is not, triggers the shutdown. Parent 0: no watch
// (debug mode, where no host started the process).
class HostWatch {
 public:
  HostWatch(pid_t parent, server::ShutdownSignal* shutdown) {
    if (parent <= 1) return;
    thread_ = std::thread([this, parent, shutdown] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; })) {
        if (getppid() != parent) {
          shutdown->Trigger("the host process is gone");
          return;
        }
      }
    });
  }
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;
  ~HostWatch() { End(); }

  void End() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;
};

// Where the server listens, as announced in the handshake line.
struct Endpoint {
  std::string network;       // "unix" or "tcp"
  std::string address;       // socket path or 127.0.0.1:PORT
  std::string grpc_address;  // the form gRPC binds
};

int ServeImpl(std::function<Provider()>& factory, int argc, char** argv) {
#ifdef NDEBUG
  // gRPC's mutexes come from abseil, which (built without NDEBUG, as the
  // system's package is) records every lock order to look for cycles: a cost
  // on every lock for a check that only helps while debugging.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif
  // The host that started this process: when it dies, the process gets
  // another parent.
  const pid_t host = getppid();
  std::optional<Options> opts = ParseArgs(argc, argv);
  if (!opts) return 2;

  // Broken pipes are errors, not deaths. The host delivers Ctrl-C to the whole
  // process group and then asks us to Stop; only debug mode ends on SIGINT.
  signal(SIGPIPE, SIG_IGN);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  if (opts->debug) sigaddset(&handled, SIGINT);
  else signal(SIGINT, SIG_IGN);
  // Blocked before any thread starts, so that only the signal thread sees them.
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);

  if (!opts->debug && !handshake::CookieMatches(std::getenv(std::string(handshake::kMagicCookieKey).c_str()))) {
    std::fputs(std::string(handshake::kNotAPluginMessage).c_str(), stderr);
    return 1;
  }

  gpr_set_log_function(GrpcLog);

  handshake::Negotiation version = handshake::NegotiateProtocolVersion(std::getenv("PLUGIN_PROTOCOL_VERSIONS"));
  if (!version.offered) {
    Logf("[ERROR] the host offers protocol versions %s; this provider speaks only %d",
         std::getenv("PLUGIN_PROTOCOL_VERSIONS"), handshake::kProtocolVersion);
  }

  // From here on nothing but the handshake line may reach the host's stdout:
  // whatever the provider (or a library) prints goes to the stdio stream.
  server::StdioHub stdio_hub;
  int handshake_fd = -1;
  if (!opts->debug) {
    handshake_fd = stdio_hub.CaptureStdout();
    if (handshake_fd < 0) Logf("[WARN] stdout could not be redirected to the stdio stream");
  }
  struct FdCloser {
    int& fd;
    ~FdCloser() {
      if (fd >= 0) close(fd);
    }
  } handshake_fd_closer{handshake_fd};

  Provider provider;
  try {
    provider = factory();
  } catch (const std::exception& e) {
    Logf("[ERROR] building the provider definition failed: %s", e.what());
    return 1;
  } catch (...) {
    Logf("[ERROR] building the provider definition failed");
    return 1;
  }

  // Automatic mutual TLS: only clients with the host's certificate get in.
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  std::string server_cert_der;
  const char* client_cert = opts->debug ? nullptr : std::getenv("PLUGIN_CLIENT_CERT");
  if (client_cert != nullptr && *client_cert != '\0') {
    auto count = tls::CountPEMCertificates(client_cert);
    if (!count.ok()) {
      Logf("[ERROR] PLUGIN_CLIENT_CERT does not hold a usable certificate: %s", count.error().c_str());
      return 1;
    }
    auto cert = tls::GenerateSelfSigned(tls::KeyType::kEcdsaP521);
    if (!cert.ok()) {
      Logf("[ERROR] creating the TLS certificate failed: %s", cert.error().c_str());
      return 1;
    }
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    ssl.pem_root_certs = client_cert;
    ssl.pem_key_cert_pairs.push_back({cert->key_pem, cert->cert_pem});
    creds = grpc::SslServerCredentials(ssl);
    server_cert_der = cert->cert_der;
  }

  // A private Unix socket; loopback TCP when no socket directory can be made.
  std::optional<handshake::SocketDir> socket_dir;
  Endpoint ep;
  auto dir = handshake::SocketDir::Create(std::getenv("PLUGIN_UNIX_SOCKET_DIR"), std::getenv("TMPDIR"));
  if (dir.ok()) {
    socket_dir.emplace(std::move(dir).value());
    ep = {"unix", socket_dir->socket_path(), "unix:" + socket_dir->socket_path()};
  } else {
    Logf("[WARN] %s; listening on loopback TCP instead", dir.error().c_str());
    auto range = handshake::ParsePortRange(std::getenv("PLUGIN_MIN_PORT"), std::getenv("PLUGIN_MAX_PORT"));
    if (!range.ok()) {
      Logf("[ERROR] %s", range.error().c_str());
      return 1;
    }
    int port = 0;
    for (int p = range->min; p <= range->max && port == 0; ++p) {
      if (PortIsFree(p)) port = p;
    }
    if (port == 0) {
      Logf("[ERROR] no free TCP port between %d and %d", range->min, range->max);
      return 1;
    }
    std::string a = "127.0.0.1:" + std::to_string(port);
    ep = {"tcp", a, a};
  }

  server::ShutdownSignal shutdown;
  server::GRPCProvider provider_service(std::move(provider));
  server::HealthService health_service;
  server::ControllerService controller_service(&shutdown);
  server::StdioService stdio_service(&stdio_hub);

  grpc::ServerBuilder builder;
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(INT_MAX);
  builder.SetMaxSendMessageSize(INT_MAX);
  // One completion queue and one thread waiting on it; the server starts more
  // threads while calls run in parallel and keeps them, waiting for the next
  // calls: the host's operations come in waves as wide as its parallelism,
  // and a thread started and ended per call (its stack mapped and unmapped)
  // cost more than the call. So the threads are as many as the most calls
  // that ran at once, and no more are started after the first wave.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxIdleServerThreads);
  int bound_port = 0;
  builder.AddListeningPort(ep.grpc_address, creds, ep.network == "tcp" ? &bound_port : nullptr);
  builder.RegisterService(&provider_service);
  builder.RegisterService(&health_service);
  builder.RegisterService(&controller_service);
  builder.RegisterService(&stdio_service);
  std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
  if (!grpc_server || (ep.network == "tcp" && bound_port == 0)) {
    Logf("[ERROR] cannot listen on %s", ep.address.c_str());
    return 1;
  }
  if (socket_dir) {
    if (const char* group = std::getenv("PLUGIN_UNIX_SOCKET_GROUP"); group != nullptr && *group != '\0') {
      auto shared = socket_dir->ShareWithGroup(group);
      if (!shared.ok()) Logf("[ERROR] %s", shared.error().c_str());
    }
  }

  if (opts->debug) {
    std::string value =
        handshake::ReattachValue(opts->address, version.version, static_cast<long>(getpid()), ep.network, ep.address);
    std::printf(
        "Provider server started in debug mode. To make a host use this process, set\n"
        "this in the host's environment:\n\n"
        "\tTF_REATTACH_PROVIDERS='%s'\n\n"
        "Stop the server with Ctrl-C.\n",
        value.c_str());
    std::fflush(stdout);
  } else {
    std::string line = handshake::HandshakeLine(version.version, ep.network, ep.address, server_cert_der);
    line += '\n';
    if (handshake_fd >= 0) {
      // The one line for the host, then its stdout is closed for good.
      if (!WriteAll(handshake_fd, line)) Logf("[ERROR] writing the handshake line failed");
      close(handshake_fd);
      handshake_fd = -1;
    } else {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  }
  Logf("[DEBUG] plugin: serving protocol %d on %s %s%s", version.version, ep.network.c_str(), ep.address.c_str(),
       server_cert_der.empty() ? " (plaintext)" : " (mutual TLS)");

  std::thread signal_thread([&shutdown, handled] {
    int sig = 0;
    if (sigwait(&handled, &sig) == 0) shutdown.Trigger(std::string("signal ") + strsignal(sig));
  });
  signal_thread.detach();  // stays in sigwait when shutdown comes from the host

  // A host killed outright sends neither Stop nor Shutdown: the provider
  // notices that its parent changed and stops the same way. (Not standard
  // input: it is the host's own, a terminal or a pipe whose writer may end
  // while the host lives, and the plug-in must leave it alone.)
  HostWatch host_watch(opts->debug ? 0 : host, &shutdown);

  std::string reason = shutdown.Wait();
  host_watch.End();
  Logf("[DEBUG] plugin: %s; stopping", reason.c_str());

  // In-flight operations are asked to end; the host kills us 2 s after its
  // Shutdown, so the watchdog exits on its own if the server cannot drain.
  stdio_hub.Close();
  RequestStop();
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  std::string socket_path = socket_dir ? socket_dir->socket_path() : "";
  std::string dir_path = socket_dir ? socket_dir->dir() : "";
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(done_mu);
    if (!done_cv.wait_for(lock, std::chrono::milliseconds(1500), [&] { return done; })) {
      Logf("[WARN] plugin: operations did not end in time; exiting");
      if (!socket_path.empty()) unlink(socket_path.c_str());
      if (!dir_path.empty()) rmdir(dir_path.c_str());
      _exit(0);
    }
  });
  grpc_server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
  grpc_server->Wait();
  {
    std::lock_guard<std::mutex> lock(done_mu);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
  if (socket_dir) socket_dir->Remove();
  return 0;
}

}  // namespace

int Serve(std::function<Provider()> factory, int argc, char** argv) {
  try {
    return ServeImpl(factory, argc, argv);
  } catch (const std::exception& e) {
    Logf("[ERROR] plugin server failed: %s", e.what());
  } catch (...) {
    Logf("[ERROR] plugin server failed");
  }
  return 1;
}

}  // namespace plugin
