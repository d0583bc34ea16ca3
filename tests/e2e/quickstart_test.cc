// The quick start as a new user runs it: scripts/quickstart.sh against the
// corvane-sim it starts, through the whole topology of examples/quickstart
// (apply, the machine's address, an empty second plan, destroy).
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/terraform_harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

TEST(QuickstartTest, BuildsTheTopologyShowsAnEmptyPlanAndDestroysIt) {
  Host host = FindHost("current");
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  TempDir home("corvane-quickstart");
  Env env;
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  if (const char* t = std::getenv("TMPDIR")) env["TMPDIR"] = t;
  env["HOME"] = home.path();
  env["QUICKSTART_BUILD"] = CORVANE_BINARY_DIR;
  ProcessResult r = RunProcess({std::string(CORVANE_SOURCE_DIR) + "/scripts/quickstart.sh"}, env, home.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Written to a pipe, the host's output has no colour codes.
  EXPECT_EQ(r.out.find("\x1b["), std::string::npos);
  EXPECT_THAT(r.out, HasSubstr("Apply complete! Resources: 6 added, 0 changed, 0 destroyed."));
  EXPECT_THAT(r.out, HasSubstr("==> The machine's IP address\n10.10.0.10\n"));
  EXPECT_THAT(r.out, HasSubstr("No changes: the cloud matches the configuration."));
  EXPECT_THAT(r.out, HasSubstr("Destroy complete! Resources: 6 destroyed."));
}

// KEEP=1 keeps the simulator and the folder, and prints the command that
// removes both; that command, run as printed, leaves nothing behind.
TEST(QuickstartTest, KeptRunPrintsTheCleanUpStep) {
  Host host = FindHost("current");
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  TempDir home("corvane-quickstart");
  Env env;
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  if (const char* t = std::getenv("TMPDIR")) env["TMPDIR"] = t;
  env["HOME"] = home.path();
  env["QUICKSTART_BUILD"] = CORVANE_BINARY_DIR;
  env["KEEP"] = "1";
  ProcessResult r = RunProcess({std::string(CORVANE_SOURCE_DIR) + "/scripts/quickstart.sh"}, env, home.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string intro =
      "when you are done, stop the simulator and remove the folder (it holds the simulator's password file):\n  ";
  size_t at = r.out.find(intro);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string command = r.out.substr(at + intro.size(), r.out.find('\n', at + intro.size()) - at - intro.size());
  // "kill PID && rm -rf FOLDER"
  ASSERT_EQ(command.rfind("kill ", 0), 0u) << command;
  const pid_t pid = std::stoi(command.substr(5));
  const std::string folder = command.substr(command.find("rm -rf ") + 7);
  EXPECT_TRUE(std::filesystem::exists(folder + "/password")) << folder;
  EXPECT_EQ(::kill(pid, 0), 0) << "the kept simulator runs";

  ProcessResult cleanup = RunProcess({"/bin/sh", "-c", command}, env);
  EXPECT_EQ(cleanup.exit_code, 0) << cleanup.err;
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(20'000);
  EXPECT_NE(::kill(pid, 0), 0) << "the simulator is stopped";
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace e2e
