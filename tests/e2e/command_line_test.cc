// The provider executable run by hand: -help says what it is and lists its
// flags, -version prints the version, and anything else is refused with the
// usage line (the host never passes arguments).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/subprocess.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ProviderCommandLine, HelpPrintsTheUsage) {
  for (const char* flag : {"-help", "--help", "-h"}) {
    ProcessResult r = RunProcess({CORVANE_PROVIDER_BINARY, flag}, CurrentEnv());
    SCOPED_TRACE(flag);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("terraform-provider-corvane v"));
    EXPECT_THAT(r.out, HasSubstr("it is not run by hand"));
    EXPECT_THAT(r.out, HasSubstr("usage: " + std::string(CORVANE_PROVIDER_BINARY) + " [-debug] [-address=HOST/NAMESPACE/TYPE]"));
    EXPECT_THAT(r.out, HasSubstr("  -version "));
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProviderCommandLine, VersionAndUnknownArguments) {
  ProcessResult r = RunProcess({CORVANE_PROVIDER_BINARY, "-version"}, CurrentEnv());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("terraform-provider-corvane v") + CORVANE_PROJECT_VERSION + "\n");
  // A build that is not a release says so: the next version with "-dev".
  if (!CORVANE_RELEASE_BUILD) {
    EXPECT_THAT(r.out, ::testing::EndsWith("-dev\n"));
  }
  r = RunProcess({CORVANE_PROVIDER_BINARY, "-hlep"}, CurrentEnv());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("unknown argument \"-hlep\""));
  EXPECT_THAT(r.err, HasSubstr("usage: "));
}

}  // namespace
}  // namespace e2e
