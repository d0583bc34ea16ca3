// corvane-sim's command line: --name=value is --name value, values out of
// range say what is wrong, --version prints the version, and a port that is in
// use stops the start instead of being shared with the simulator already there.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "e2e/subprocess.h"
#include "sim/sim_process.h"

namespace corvane_test {
namespace {

// Runs the simulator as a child process and checks what a user or a client would see of it. RunSim
// puts the binary's path in front of the arguments, passes on the current environment and hands
// back the exit code and both output streams, which suits runs that end by themselves. Tests that
// need a serving simulator hold a SimProcess instead and build a client from its user, password
// and URL. Across the tests, exit code 2 means the command line was refused, 1 that a well-formed
// start failed, and 0 success.
e2e::ProcessResult RunSim(std::vector<std::string> args) {
  args.insert(args.begin(), CORVANE_SIM_PATH);
  return e2e::RunProcess(args, e2e::CurrentEnv());
}

TEST(SimCommandLine, RefusesWhatItCannotUseAndSaysWhy) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // the first line on stderr
  } cases[] = {
      {{"--port", "70000"}, "corvane-sim: --port must be a port number from 0 to 65535 (0 picks a free one), got \"70000\""},
      {{"--port=-1"}, "corvane-sim: --port must be a port number from 0 to 65535 (0 picks a free one), got \"-1\""},
      {{"--lifecycle-ms=soon"}, "corvane-sim: --lifecycle-ms needs a non-negative number of milliseconds"},
      {{"--threads="}, "corvane-sim: --threads needs 1 to 1024"},
      {{"--verbose=yes"}, "corvane-sim: --verbose takes no value (got --verbose=yes)"},
      {{"--version=2"}, "corvane-sim: --version takes no value (got --version=2)"},
      {{"--user"}, "corvane-sim: --user needs a value"},
      {{"--bogus=1"}, "corvane-sim: unknown option --bogus"},
      {{"--tls-cert", "/nonexistent/cert.pem"},
       "corvane-sim: --tls-cert and --tls-key go together: give both, or neither for plain http"},
  };
  for (const auto& c : cases) {
    e2e::ProcessResult r = RunSim(c.args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.exit_code, 2);
    // Only the first line is compared, so more text may follow it. Without a newline, find gives
    // npos and substr keeps the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST(SimCommandLine, VersionAndHelp) {
  e2e::ProcessResult r = RunSim({"--version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // regex_match has to cover the entire output, final newline included: 1.2.3 and 1.2.3-rc.1 pass,
  // while 1.2 or a second line of output fails.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("corvane-sim [0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.-]+)?\n"))) << r.out;
  r = RunSim({"--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("--name VALUE or --name=VALUE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
}

// --name=value takes effect as --name value does: with --lifecycle-ms=0 a new
// image is READY at once.
TEST(SimCommandLine, NameEqualsValueIsTheSameAsTwoArguments) {
  SimProcess::Options o;
  o.args = {"--lifecycle-ms=0", "--hosts=3"};
  SimProcess sim(o);
  auto client = crvapi::NewDefaultClient(crvapi::NewConfig(sim.user(), sim.password(), sim.url()));
  auto hosts = client->Call("crv.hostpool.info", {});
  ASSERT_TRUE(hosts.ok()) << hosts.error().message();
  // The third host shows that --hosts=3 was taken as a count.
  EXPECT_NE(hosts->Body().find("[host03]"), std::string::npos) << hosts->Body();
  auto image = client->Call("crv.image.allocate", {std::string("NAME=\"i\"\nPATH=\"/x\""), int64_t{1}, false});
  ASSERT_TRUE(image.ok()) << image.error().message();
  auto info = client->Call("crv.image.info", {image->BodyInt(), false});
  ASSERT_TRUE(info.ok());
  // No clock call comes between the allocation and this query, so state 1 (READY) must already be
  // set.
  EXPECT_NE(info->Body().find("<STATE>1</STATE>"), std::string::npos) << info->Body();
}

TEST(SimCommandLine, ABusyPortStopsTheStartAndTheFirstSimulatorKeepsIt) {
  SimProcess first;
  const std::string port = first.url().substr(first.url().rfind(':') + 1, first.url().rfind('/') - first.url().rfind(':') - 1);
  e2e::ProcessResult r = RunSim({"--port", port, "--password-file", first.dir() + "/password"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "corvane-sim: cannot listen on 127.0.0.1:" + port +
                       ": the port is already in use (another corvane-sim, or another program, listens there); stop "
                       "it, choose another --port, or pass --port 0 for a free one\n");
  EXPECT_EQ(r.out, "");
  // Every call still reaches the first simulator's store.
  auto client = crvapi::NewDefaultClient(crvapi::NewConfig(first.user(), first.password(), first.url()));
  auto group = client->Call("crv.group.allocate", {std::string("only-here")});
  ASSERT_TRUE(group.ok()) << group.error().message();
  // Repeated because one lucky answer proves little: if two simulators shared the port, a call
  // could land on the one that has no such group.
  for (int i = 0; i < 4; ++i) {
    auto found = client->Call("crv.group.info", {group->BodyInt(), false});
    EXPECT_TRUE(found.ok()) << i;
  }
}

// With a certificate and key the simulator serves https; the client reaches
// it when it trusts that certificate, and keeps one connection for all its
// calls, changes included. A certificate it cannot read stops the start.
TEST(SimCommandLine, ServesHttpsWithTheGivenCertificate) {
  std::string dir = "/tmp/sim-tls-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the certificate and key paths can only be
  // built from dir after this call.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  // The key is left unencrypted, so no passphrase is asked for, and the certificate names the IP
  // address because that is the host the client connects to.
  e2e::ProcessResult made = e2e::RunProcess(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
      e2e::CurrentEnv());
  if (made.exit_code != 0) {
    // GTEST_SKIP returns from the test, so the directory has to go first.
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no openssl command to make a certificate: " << made.err;
  }
  {
    // Both options are given, which gets past the check that they go together (exit code 2) and
    // reaches the loading of the files, which fails with 1.
    e2e::ProcessResult bad = RunSim({"--tls-cert", dir + "/missing.pem", "--tls-key", key});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "corvane-sim: cannot serve https: the certificate " + dir + "/missing.pem or the key " + key +
                           " cannot be read as PEM, or they do not match\n");

    SimProcess::Options o;
    o.args = {"--tls-cert", cert, "--tls-key", key};
    SimProcess sim(o);
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    ASSERT_EQ(sim.url().rfind("https://127.0.0.1:", 0), 0u) << sim.url();
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // SSL_CERT_FILE is set only while this client is built. The calls below come after it is unset
    // and still succeed, so the trust is settled at construction, and the later client starts
    // without it.
    auto client = crvapi::NewDefaultClient(crvapi::NewConfig(sim.user(), sim.password(), sim.url()));
    ::unsetenv("SSL_CERT_FILE");
    for (const char* name : {"g1", "g2", "g3"}) {
      auto group = client->Call("crv.group.allocate", {std::string(name)});
      ASSERT_TRUE(group.ok()) << group.error().message();
      EXPECT_TRUE(client->Call("crv.group.info", {group->BodyInt(), false}).ok());
    }
    // Six calls have been made by now, and this is the seventh. It must be asked before the
    // untrusting client tries to connect, so that only the first client can be counted.
    auto connections = client->Call("sim.connections", {});
    ASSERT_TRUE(connections.ok()) << connections.error().message();
    EXPECT_EQ(connections->BodyInt(), 1);
    // A client that does not trust the certificate is refused.
    auto untrusting = crvapi::NewDefaultClient(crvapi::NewConfig(sim.user(), sim.password(), sim.url()));
    auto refused = untrusting->Call("crv.group.info", {0, false});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
  }
  // The inner block has closed, so the simulator using these files is destroyed before they are
  // removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane_test
