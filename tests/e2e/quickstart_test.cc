// The quick start as a new user runs it: scripts/quickstart.sh against the
// corvane-sim it starts, through the whole topology of examples/quickstart
// (apply, the machine's address, an empty second plan, destroy).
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

}  // namespace
}  // namespace e2e
