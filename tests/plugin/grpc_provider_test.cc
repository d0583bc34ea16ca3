// The protocol-5 service's handlers called directly, without a server: what the
// host sees in each answer.
#include "plugin/grpc_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/msgpack.h"
#include "plugin/schema.h"

namespace plugin::server {
namespace {

Provider SettingsProvider() {
  Provider p;
  p.Schema["endpoint"] = Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "GRPC_TEST_ENDPOINT"};
  p.Schema["retries"] = Schema{.Type = ValueType::TypeInt, .Optional = true, .Default = Value::Int(3)};
  return p;
}

// The host ignores the prepared configuration and warns when it differs from the one
// it sent ("changed the config value, but that value is unused"): the answer echoes the
// configuration, defaults unapplied, while validation still counts them.
TEST(GRPCProviderTest, PrepareProviderConfigEchoesTheConfiguration) {
  GRPCProvider service(SettingsProvider());
  const Type t = ImpliedType(SettingsProvider().Schema, false);
  const Value config = Value::Object({{"retries", Value::Null(Type::Number())}}, t);
  tfplugin5::PrepareProviderConfig::Request req;
  req.mutable_config()->set_msgpack(EncodeMsgpack(config, t));

  struct Case {
    const char* env;
    size_t diagnostics;
  };
  for (const Case& c : {Case{"http://127.0.0.1:2633/RPC2", 0}, Case{nullptr, 1}}) {
    SCOPED_TRACE(c.env ? c.env : "unset");
    if (c.env) ::setenv("GRPC_TEST_ENDPOINT", c.env, 1);
    else ::unsetenv("GRPC_TEST_ENDPOINT");
    tfplugin5::PrepareProviderConfig::Response resp;
    ASSERT_TRUE(service.PrepareProviderConfig(nullptr, &req, &resp).ok());
    ASSERT_EQ(static_cast<size_t>(resp.diagnostics_size()), c.diagnostics);
    if (c.diagnostics > 0) {
      EXPECT_EQ(resp.diagnostics(0).summary(), "\"endpoint\": required field is not set");
    }
    auto prepared = DecodeMsgpack(resp.prepared_config().msgpack(), t);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(*prepared, config) << prepared->DebugString();
  }
  ::unsetenv("GRPC_TEST_ENDPOINT");
}

}  // namespace
}  // namespace plugin::server
