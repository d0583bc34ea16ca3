/*
 * Turns start-up settings, passed in as C strings, into decisions, and builds the text that tells
 * a host how to reach the plug-in. Nothing here reads an environment variable or prints, so both
 * are left to the caller. SocketDir is the one part with state: Create makes the directory and
 * fixes the socket path, the socket must then be made at that path by other code, ShareWithGroup
 * can open it to a group, and Remove or destruction deletes both.
 */
#include "plugin/handshake.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "plugin/tls.h"

namespace plugin::handshake {

// The null test must come first, because comparing a null pointer with a string_view would read
// through it.
bool CookieMatches(const char* value) { return value != nullptr && value == kMagicCookieValue; }

Negotiation NegotiateProtocolVersion(const char* offered) {
  Negotiation n;
  if (offered == nullptr || *offered == '\0') return n;
  std::string_view rest(offered);
  n.offered = false;
  // Each pass cuts off one item at the next comma: "4, 5" gives "4", then " 5", which is trimmed
  // to "5" and sets offered.
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // The end-pointer test makes the whole item count: "5.1" parses as 5 but stops at the dot, so
    // it is no match.
    if (ec == std::errc() && p == item.data() + item.size() && v == kProtocolVersion) n.offered = true;
  }
  return n;
}

std::string HandshakeLine(int version, std::string_view network, std::string_view address,
                          std::string_view server_cert_der) {
  std::string line = std::to_string(kCoreProtocolVersion) + "|" + std::to_string(version) + "|";
  line += network;
  line += "|";
  line += address;
  line += "|grpc|";
  // With no certificate the line still ends in the separator, so the number of fields stays the
  // same.
  if (!server_cert_der.empty()) line += tls::Base64RawStd(server_cert_der);
  return line;
}

std::string ReattachValue(std::string_view provider_address, int version, long pid, std::string_view network,
                          std::string_view address) {
  nlohmann::json j;
  j[std::string(provider_address)] = {
      {"Protocol", "grpc"},
      {"ProtocolVersion", version},
      {"Pid", pid},
      {"Test", true},
      {"Addr", {{"Network", std::string(network)}, {"String", std::string(address)}}},
  };
  return j.dump();
}

std::string DefaultProviderAddress(std::string_view argv0) {
  size_t slash = argv0.rfind('/');
  std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  constexpr std::string_view kPrefix = "terraform-provider-";
  if (base.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view type = base.substr(kPrefix.size());
  // The type ends at the first underscore or dot, so "terraform-provider-foo_v1.2" gives "foo".
  // With neither, end is npos and substr keeps the whole rest.
  size_t end = type.find_first_of("_.");
  type = type.substr(0, end);
  if (type.empty()) return {};
  std::string t(type);
  return "registry.terraform.io/" + t + "/" + t;
}

namespace {
base::Result<int, std::string> ParsePort(const char* text, int fallback, const char* name) {
  if (text == nullptr || *text == '\0') return fallback;
  std::string_view s(text);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 1 || v > 65535) {
    return std::string(name) + " is not a port number: \"" + std::string(s) + "\"";
  }
  return v;
}
}  // namespace

base::Result<PortRange, std::string> ParsePortRange(const char* min, const char* max) {
  PortRange r;
  // r.min still holds its default here and serves as the fallback for an unset variable. The order
  // check below therefore also covers mixed cases: a minimum of 30000 with no maximum fails
  // against the default 25000.
  ASSIGN_OR_RETURN(r.min, ParsePort(min, r.min, "PLUGIN_MIN_PORT"));
  ASSIGN_OR_RETURN(r.max, ParsePort(max, r.max, "PLUGIN_MAX_PORT"));
  if (r.min > r.max) {
    return "PLUGIN_MIN_PORT (" + std::to_string(r.min) + ") is greater than PLUGIN_MAX_PORT (" +
           std::to_string(r.max) + ")";
  }
  return r;
}

base::Result<SocketDir, std::string> SocketDir::Create(const char* socket_dir, const char* tmpdir) {
  std::string base;
  if (socket_dir != nullptr && *socket_dir != '\0') base = socket_dir;
  else if (tmpdir != nullptr && *tmpdir != '\0') base = tmpdir;
  else base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();

  std::string templ = base + "/plugin-XXXXXX";
  constexpr std::string_view kSocketName = "/plugin.sock";
  // Checked before mkdtemp, so this failure leaves no directory behind. The >= reserves a byte for
  // the terminating NUL; with base "/tmp" the path takes 18 + 12 = 30 characters.
  if (templ.size() + kSocketName.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return "socket path under " + base + " is too long for a Unix socket";
  }
  // mkdtemp creates the directory with mode 0700.
  if (mkdtemp(templ.data()) == nullptr) {
    return "cannot create a socket directory in " + base + ": " + std::strerror(errno);
  }
  SocketDir d;
  d.dir_ = templ;
  d.socket_ = templ + std::string(kSocketName);
  return d;
}

SocketDir::SocketDir(SocketDir&& o) noexcept : dir_(std::move(o.dir_)), socket_(std::move(o.socket_)) {
  // A moved-from string may keep its text. Without the clearing, the source's destructor could
  // delete the directory that the new owner holds.
  o.dir_.clear();
  o.socket_.clear();
}

SocketDir& SocketDir::operator=(SocketDir&& o) noexcept {
  if (this != &o) {
    Remove();
    dir_ = std::move(o.dir_);
    socket_ = std::move(o.socket_);
    o.dir_.clear();
    o.socket_.clear();
  }
  return *this;
}

SocketDir::~SocketDir() { Remove(); }

void SocketDir::Remove() {
  // The socket goes first because rmdir fails on a directory that is not empty.
  if (!socket_.empty()) unlink(socket_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
  socket_.clear();
  dir_.clear();
}

// Text that is wholly a non-negative number is taken as a group id without a lookup; anything else
// is looked up as a name. In the calls below, uid -1 leaves the owner unchanged, and mode 0710
// lets the group pass through the directory but not list it.
base::Result<int, std::string> SocketDir::ShareWithGroup(std::string_view group) const {
  std::string g(group);
  gid_t gid;
  int numeric = 0;
  auto [p, ec] = std::from_chars(g.data(), g.data() + g.size(), numeric);
  if (ec == std::errc() && p == g.data() + g.size() && numeric >= 0) {
    gid = static_cast<gid_t>(numeric);
  } else {
    struct group* gr = getgrnam(g.c_str());
    if (gr == nullptr) return "unknown group \"" + g + "\" in PLUGIN_UNIX_SOCKET_GROUP";
    gid = gr->gr_gid;
  }
  // The directory must let the group reach the socket; the socket must be
  // group-writable for connect().
  if (chown(dir_.c_str(), static_cast<uid_t>(-1), gid) != 0 || chmod(dir_.c_str(), 0710) != 0 ||
      chown(socket_.c_str(), static_cast<uid_t>(-1), gid) != 0 || chmod(socket_.c_str(), 0660) != 0) {
    return "cannot share the socket with group \"" + g + "\": " + std::strerror(errno);
  }
  return static_cast<int>(gid);
}

}  // namespace plugin::handshake
