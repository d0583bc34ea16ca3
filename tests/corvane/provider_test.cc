// The provider definition as a whole: a schema mistake in any registered
// resource or data source fails here, not in the host.
#include "corvane/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/validate.h"

namespace corvane {
namespace {

TEST(ProviderTest, DefinitionPassesInternalValidate) {
  EXPECT_THAT(plugin::InternalValidate(Provider()), ::testing::IsEmpty());
}

TEST(ProviderTest, EndpointForLogMasksUserInformation) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (const Case& c : {Case{"http://127.0.0.1:2633/RPC2", "http://127.0.0.1:2633/RPC2"},
                        Case{"https://u:s3cret@cloud.example/RPC2", "https://***@cloud.example/RPC2"},
                        Case{"https://a@b:pw@cloud.example:443/RPC2?x=@", "https://***@cloud.example:443/RPC2?x=@"},
                        Case{"http://cloud.example/path@x", "http://cloud.example/path@x"},
                        Case{"u:pw@host", "***@host"}, Case{"", ""}}) {
    EXPECT_EQ(EndpointForLog(c.url), c.want) << c.url;
  }
}

}  // namespace
}  // namespace corvane
