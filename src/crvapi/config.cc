/*
 * Builds the client settings by taking explicit arguments first, then environment variables, then
 * fixed fallbacks. The token and the endpoint are resolved independently of each other, and a
 * label naming the chosen source is gathered beside each, so that a caller can report where a
 * value came from.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "crvapi/client.h"

namespace crvapi {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The token file's content without surrounding white space; empty when the
// file cannot be read.
std::string ReadTokenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return {};
  std::string s = content.str();
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

Config NewConfig(std::string_view user, std::string_view password, std::string_view endpoint,
                 ConfigSources* sources) {
  Config c;
  ConfigSources src;
  // Either half alone is enough to skip the token file: user "ann" with an empty password gives
  // the token "ann:".
  if (!user.empty() || !password.empty()) {
    c.Token.reserve(user.size() + 1 + password.size());
    c.Token.append(user).append(":").append(password);
    src.Token = "the username and password";
  } else {
    std::string path = Env("CRV_AUTH");
    // Env turns an unset variable into empty text, so with HOME unset as well the path becomes
    // "/.crv/crv_auth".
    if (path.empty()) path = Env("HOME") + "/.crv/crv_auth";
    c.Token = ReadTokenFile(path);
    src.Token = "the token file " + path + (c.Token.empty() ? " (unreadable or empty: no token)" : "");
  }
  if (!endpoint.empty()) {
    c.Endpoint = std::string(endpoint);
    src.Endpoint = "the endpoint setting";
  } else {
    c.Endpoint = Env("CRV_XMLRPC");
    src.Endpoint = "CRV_XMLRPC";
    if (c.Endpoint.empty()) {
      c.Endpoint = "http://localhost:2633/RPC2";
      src.Endpoint = "the default";
    }
  }
  if (sources != nullptr) *sources = std::move(src);
  return c;
}

}  // namespace crvapi
