/*
 * Checks which token and endpoint NewConfig picks when its arguments, the environment and a token
 * file compete. One table drives the test: each row sets or clears CRV_AUTH, HOME and CRV_XMLRPC
 * through ScopedEnv, calls NewConfig, and compares both the values and the ConfigSources texts
 * that say where they came from. The fixture makes a fresh temp directory with two token files, so
 * the rows hold relative paths that become absolute at run time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "crvapi/client.h"

namespace crvapi {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before setenv runs, because the text getenv points to may change once the variable is
    // set.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was unset goes back to unset, not to empty.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Borrowed, not copied: the name must outlive the object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

class NewConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/crvapi-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "home/.crv");
    // The blanks and line ends around both tokens are deliberate: the rows expect them trimmed, "
    // home:token \n" giving "home:token".
    Write(dir_ / "home/.crv/crv_auth", "  home:token \n");
    Write(dir_ / "other_auth", "\tenv:token\r\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

  fs::path dir_;
};

TEST_F(NewConfigTest, FallBacks) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* endpoint;
    const char* crv_auth;   // relative to the temp dir; null: unset
    const char* home;       // relative to the temp dir; null: unset
    const char* crv_xmlrpc;
    const char* token;
    const char* url;
    const char* token_source;  // "file" stands for "the token file " + the path
    const char* url_source;
  };
  const Case cases[] = {
      {"settings win", "u", "p:w", "https://cloud.example/RPC2", "other_auth", "home", "http://env/RPC2", "u:p:w",
       "https://cloud.example/RPC2", "the username and password", "the endpoint setting"},
      {"user alone", "u", "", "", nullptr, "home", nullptr, "u:", "http://localhost:2633/RPC2", "the username and password",
       "the default"},
      {"password alone", "", "p", "", nullptr, "home", nullptr, ":p", "http://localhost:2633/RPC2", "the username and password",
       "the default"},
      {"token file from CRV_AUTH", "", "", "", "other_auth", "home", "http://env/RPC2", "env:token", "http://env/RPC2", "file",
       "CRV_XMLRPC"},
      {"token file under HOME", "", "", "", nullptr, "home", "", "home:token", "http://localhost:2633/RPC2", "file",
       "the default"},
      {"empty CRV_AUTH falls back to HOME", "", "", "", "", "home", nullptr, "home:token", "http://localhost:2633/RPC2", "file",
       "the default"},
      {"unreadable CRV_AUTH gives no token", "", "", "", "missing", "home", nullptr, "", "http://localhost:2633/RPC2",
       "file (unreadable or empty: no token)", "the default"},
      {"no token file at all", "", "", "", nullptr, "nowhere", nullptr, "", "http://localhost:2633/RPC2",
       "file (unreadable or empty: no token)", "the default"},
      {"directory as token file", "", "", "", "home", "home", nullptr, "", "http://localhost:2633/RPC2",
       "file (unreadable or empty: no token)", "the default"},
  };
  for (const Case& c : cases) {
    // Relative paths are taken in the temp dir; the empty text stays empty.
    auto path = [&](const char* rel) { return rel == nullptr || *rel == 0 ? std::string() : (dir_ / rel).string(); };
    std::string auth = path(c.crv_auth), home = path(c.home);
    ScopedEnv a("CRV_AUTH", c.crv_auth ? auth.c_str() : nullptr);
    ScopedEnv h("HOME", c.home ? home.c_str() : nullptr);
    ScopedEnv x("CRV_XMLRPC", c.crv_xmlrpc);
    ConfigSources sources;
    Config cfg = NewConfig(c.user, c.password, c.endpoint, &sources);
    EXPECT_EQ(cfg.Token, c.token) << c.name;
    EXPECT_EQ(cfg.Endpoint, c.url) << c.name;
    std::string token_source = c.token_source;
    // rfind with position 0 is a prefix test. The suffix survives the swap: "file (unreadable or
    // empty: no token)" becomes "the token file <path> (unreadable or empty: no token)".
    if (token_source.rfind("file", 0) == 0) {
      // A non-empty CRV_AUTH is the file named even when it can't be read; there is no second try
      // under HOME.
      std::string file = c.crv_auth != nullptr && *c.crv_auth != 0 ? auth : home + "/.crv/crv_auth";
      token_source = "the token file " + file + token_source.substr(4);
    }
    EXPECT_EQ(sources.Token, token_source) << c.name;
    EXPECT_EQ(sources.Endpoint, c.url_source) << c.name;
    // The source names where the secret came from, never the secret.
    if (!cfg.Token.empty()) {
      // Guarded because searching for an empty token would succeed at position 0 and fail the
      // check.
      EXPECT_EQ(sources.Token.find(cfg.Token), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace crvapi
