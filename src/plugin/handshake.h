// The start-up contract between the host and a plug-in process: the magic
// cookie, protocol version negotiation, where the plug-in listens, and the
// one handshake line it prints on stdout. Pure functions plus a small RAII
// owner of the private socket directory; all thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace plugin::handshake {

inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kProtocolVersion = 5;  // the only application protocol served

// What a person who runs the executable by hand reads on stderr.
inline constexpr std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically.\n"
    "(To debug the provider, start it with -debug and follow the printed\n"
    "instructions.)\n";

// Whether the cookie variable's value (nullptr when unset) is the host's.
bool CookieMatches(const char* value);

struct Negotiation {
  int version = kProtocolVersion;
  bool offered = true;  // false: the host did not offer version 5 (it will refuse us)
};
// Picks the version from PLUGIN_PROTOCOL_VERSIONS (comma-separated; nullptr or
// empty means the host did not say, which is taken as 5). Like other plug-in
// servers it answers 5 even when 5 is not offered, so that the host reports
// the version mismatch in its own words.
Negotiation NegotiateProtocolVersion(const char* offered);

// "1|5|unix|/tmp/plugin123/plugin.sock|grpc|<base64 DER or empty>" (no newline).
std::string HandshakeLine(int version, std::string_view network, std::string_view address,
                          std::string_view server_cert_der);

// The TF_REATTACH_PROVIDERS value that makes a host use a running process.
std::string ReattachValue(std::string_view provider_address, int version, long pid,
                          std::string_view network, std::string_view address);

// "registry.terraform.io/<type>/<type>" for an executable named
// terraform-provider-<type>[_...|.  ...]; empty when the name does not fit.
std::string DefaultProviderAddress(std::string_view argv0);

struct PortRange {
  int min = 10000;
  int max = 25000;
};
// PLUGIN_MIN_PORT / PLUGIN_MAX_PORT (nullptr = unset); fails on text that is
// not a port number or on min > max.
base::Result<PortRange, std::string> ParsePortRange(const char* min, const char* max);

// A fresh private directory (mode 0700) holding the Unix socket. Removes the
// socket and the directory when destroyed. Movable, not copyable.
class SocketDir {
 public:
  // Creates "<base>/plugin-XXXXXX" where base is PLUGIN_UNIX_SOCKET_DIR, else
  // TMPDIR, else /tmp (arguments are those variables' values or nullptr).
  // Fails when the directory cannot be created or the socket path would not
  // fit a Unix socket address.
  static base::Result<SocketDir, std::string> Create(const char* socket_dir, const char* tmpdir);

  SocketDir(SocketDir&& o) noexcept;
  SocketDir& operator=(SocketDir&& o) noexcept;
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  ~SocketDir();

  const std::string& dir() const { return dir_; }
  const std::string& socket_path() const { return socket_; }
  // Gives the socket to a group (name or numeric id) and lets that group use
  // it (PLUGIN_UNIX_SOCKET_GROUP); call after the socket exists.
  base::Result<int, std::string> ShareWithGroup(std::string_view group) const;
  // Removes the socket and the directory now (idempotent).
  void Remove();

 private:
  SocketDir() = default;
  std::string dir_;
  std::string socket_;
};

}  // namespace plugin::handshake
