// A test-side host: starts a provider executable exactly the way the host
// does (magic cookie, PLUGIN_PROTOCOL_VERSIONS, a fresh client certificate in
// PLUGIN_CLIENT_CERT), reads and parses the handshake line, and connects over
// the announced socket with mutual TLS, trusting only the announced server
// certificate and checking the name "localhost". It can also act like an old
// host (Terraform 0.13: protocol 5 only, ECDSA P-521 client certificate).
// Header-only (tests and benchmarks share it). One driver per test thread; the
// stubs it hands out may be used from many threads.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "subprocess.h"  // beside this header (benchmarks include it by path)
#include "plugin/proto/grpc_controller.grpc.pb.h"
#include "plugin/proto/grpc_stdio.grpc.pb.h"
#include "plugin/proto/health.grpc.pb.h"
#include "plugin/proto/tfplugin5.grpc.pb.h"
#include "plugin/tls.h"

namespace e2e {

inline constexpr const char* kMagicCookie = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

struct HandshakeInfo {
  std::string line;
  int core = 0;
  int version = 0;
  std::string network, address, protocol;
  std::string cert_der;  // decoded field 6; empty without TLS
};

// Parses "CORE|APP|NETWORK|ADDRESS|PROTOCOL|CERT" the way the host does.
inline std::optional<HandshakeInfo> ParseHandshake(const std::string& raw, std::string* error) {
  HandshakeInfo h;
  h.line = raw;
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    parts.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 6) {
    *error = "handshake line has " + std::to_string(parts.size()) + " fields: " + raw;
    return std::nullopt;
  }
  auto to_int = [](const std::string& s, int* out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  if (!to_int(parts[0], &h.core) || !to_int(parts[1], &h.version)) {
    *error = "handshake versions are not numbers: " + raw;
    return std::nullopt;
  }
  h.network = parts[2];
  h.address = parts[3];
  h.protocol = parts[4];
  if (!parts[5].empty()) {
    auto der = plugin::tls::DecodeBase64RawStd(parts[5]);
    if (!der.ok()) {
      *error = "handshake certificate: " + der.error();
      return std::nullopt;
    }
    h.cert_der = *der;
  }
  return h;
}

struct DriverOptions {
  bool tls = true;  // pass PLUGIN_CLIENT_CERT (the host's AutoMTLS)
  plugin::tls::KeyType client_key = plugin::tls::KeyType::kEcdsaP256;
  std::string protocol_versions = "5,6";
  bool cookie = true;
  std::vector<std::string> args;
  Env env;  // added to PATH and TMPDIR of the test process

  // Like Terraform 0.13 (go-plugin 1.3): protocol 5 only, ECDSA P-521 client
  // certificate, server name "localhost".
  static DriverOptions Legacy013() {
    DriverOptions o;
    o.client_key = plugin::tls::KeyType::kEcdsaP521;
    o.protocol_versions = "5";
    return o;
  }
};

class PluginDriver {
 public:
  PluginDriver() = default;
  PluginDriver(const PluginDriver&) = delete;
  PluginDriver& operator=(const PluginDriver&) = delete;

  // Starts the executable and reads the handshake. Returns an error text, or
  // empty on success. The handshake line must come within a minute (the
  // host's limit).
  std::string Start(const std::string& binary, const DriverOptions& opts = {}) {
    opts_ = opts;
    Env env;
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    if (const char* t = std::getenv("TMPDIR")) env["TMPDIR"] = t;
    if (opts.cookie) env["TF_PLUGIN_MAGIC_COOKIE"] = kMagicCookie;
    env["PLUGIN_PROTOCOL_VERSIONS"] = opts.protocol_versions;
    env["PLUGIN_MIN_PORT"] = "10000";
    env["PLUGIN_MAX_PORT"] = "25000";
    if (opts.tls) {
      auto cert = plugin::tls::GenerateSelfSigned(opts.client_key, "e2e host");
      if (!cert.ok()) return "client certificate: " + cert.error();
      client_cert_ = *cert;
      env["PLUGIN_CLIENT_CERT"] = client_cert_.cert_pem;
    }
    for (const auto& [k, v] : opts.env) env[k] = v;
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    if (!process_.Start(argv, env)) return process_.error();
    auto line = process_.ReadLine(std::chrono::minutes(1));
    handshake_time_ = std::chrono::steady_clock::now() - process_.start_time();
    if (!line) return "no handshake line; stderr: " + process_.Stderr();
    std::string err;
    auto h = ParseHandshake(*line, &err);
    if (!h) return err;
    handshake_ = *h;
    if (!handshake_.cert_der.empty()) {
      auto pem = plugin::tls::DERToPEM(handshake_.cert_der);
      if (!pem.ok()) return "server certificate: " + pem.error();
      server_cert_pem_ = *pem;
    }
    return {};
  }

  // The gRPC target of the announced address.
  std::string Target() const {
    return handshake_.network == "unix" ? "unix:" + handshake_.address : "ipv4:" + handshake_.address;
  }

  // A channel presenting `client` (nullptr: no certificate) and trusting only
  // the announced server certificate; plaintext when the handshake had none.
  std::shared_ptr<grpc::Channel> Connect(const plugin::tls::Certificate* client) const {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    if (server_cert_pem_.empty()) {
      return grpc::CreateCustomChannel(Target(), grpc::InsecureChannelCredentials(), args);
    }
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = server_cert_pem_;
    if (client != nullptr) {
      ssl.pem_private_key = client->key_pem;
      ssl.pem_cert_chain = client->cert_pem;
    }
    args.SetSslTargetNameOverride("localhost");
    return grpc::CreateCustomChannel(Target(), grpc::SslCredentials(ssl), args);
  }

  // The host's own channel (with the certificate passed to the plug-in).
  std::shared_ptr<grpc::Channel> channel() {
    if (!channel_) channel_ = Connect(opts_.tls ? &client_cert_ : nullptr);
    return channel_;
  }
  tfplugin5::Provider::Stub& provider() {
    if (!provider_) provider_ = tfplugin5::Provider::NewStub(channel());
    return *provider_;
  }
  grpc::health::v1::Health::Stub& health() {
    if (!health_) health_ = grpc::health::v1::Health::NewStub(channel());
    return *health_;
  }
  ::plugin::GRPCController::Stub& controller() {
    if (!controller_) controller_ = ::plugin::GRPCController::NewStub(channel());
    return *controller_;
  }

  // A context with a generous guard deadline, so that a broken server fails
  // the test instead of hanging it.
  static std::unique_ptr<grpc::ClientContext> Context(std::chrono::seconds guard = std::chrono::seconds(30)) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + guard);
    return ctx;
  }

  // Asks the plug-in to exit, the way the host ends a process.
  grpc::Status Shutdown() {
    ::plugin::Empty req, resp;
    auto ctx = Context();
    return controller().Shutdown(ctx.get(), req, &resp);
  }

  const HandshakeInfo& handshake() const { return handshake_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const plugin::tls::Certificate& client_cert() const { return client_cert_; }
  ChildProcess& process() { return process_; }
  std::chrono::nanoseconds handshake_time() const { return handshake_time_; }

 private:
  DriverOptions opts_;
  ChildProcess process_;
  HandshakeInfo handshake_;
  std::string server_cert_pem_;
  plugin::tls::Certificate client_cert_;
  std::chrono::nanoseconds handshake_time_{};
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin5::Provider::Stub> provider_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
  std::unique_ptr<::plugin::GRPCController::Stub> controller_;
};

}  // namespace e2e
