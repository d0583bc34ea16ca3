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

}  // namespace
}  // namespace corvane
