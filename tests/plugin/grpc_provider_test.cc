// The protocol-5 service's handlers called directly, without a server: what the
// host sees in each answer.
#include "plugin/grpc_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/msgpack.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace plugin::server {
namespace {

// The required setting has no value of its own beyond the environment variable, and the optional
// one falls back to 3, so a test can tell whether a missing required value is caught and whether a
// default leaks into an answer.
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
  // The false leaves out the implicit id attribute, which belongs to resources and not to provider
  // settings. The same type must encode the request and decode the answer.
  const Type t = ImpliedType(SettingsProvider().Schema, false);
  // Endpoint is absent and retries is an explicit null. If the service applied defaults to its
  // answer, retries would come back as 3 and the comparison at the end of the loop would fail.
  const Value config = Value::Object({{"retries", Value::Null(Type::Number())}}, t);
  tfplugin5::PrepareProviderConfig::Request req;
  req.mutable_config()->set_msgpack(EncodeMsgpack(config, t));

  struct Case {
    const char* env;
    size_t diagnostics;
  };
  // With the variable set, endpoint counts as given through its environment default and nothing is
  // reported. With it unset, the same request yields one diagnostic.
  for (const Case& c : {Case{"http://127.0.0.1:2633/RPC2", 0}, Case{nullptr, 1}}) {
    SCOPED_TRACE(c.env ? c.env : "unset");
    // The environment belongs to the whole process, so each pass sets or clears the variable
    // before the call. The last argument, 1, replaces a value that is already there.
    if (c.env) ::setenv("GRPC_TEST_ENDPOINT", c.env, 1);
    else ::unsetenv("GRPC_TEST_ENDPOINT");
    tfplugin5::PrepareProviderConfig::Response resp;
    // A bad configuration is reported in the diagnostics and the call itself still succeeds, so
    // the status is ok in both cases.
    ASSERT_TRUE(service.PrepareProviderConfig(nullptr, &req, &resp).ok());
    ASSERT_EQ(static_cast<size_t>(resp.diagnostics_size()), c.diagnostics);
    if (c.diagnostics > 0) {
      EXPECT_EQ(resp.diagnostics(0).summary(), "\"endpoint\": required field is not set");
    }
    // The echo is expected beside a diagnostic too, so this part runs for both cases.
    auto prepared = DecodeMsgpack(resp.prepared_config().msgpack(), t);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(*prepared, config) << prepared->DebugString();
  }
  ::unsetenv("GRPC_TEST_ENDPOINT");
}

// A provider with one resource, one data source and one function that joins its two
// arguments, refusing an empty separator.
Provider FunctionsProvider() {
  Provider p;
  p.ResourcesMap["x_thing"].Schema["name"] = Schema{.Type = ValueType::TypeString, .Required = true};
  p.DataSourcesMap["x_look"].Schema["name"] = Schema{.Type = ValueType::TypeString, .Optional = true};
  Function join;
  join.Summary = "Joins two texts";
  // Texts does not allow null, so the service refuses a null there before the callback runs.
  // Separator allows it, which hands the null to the callback to judge.
  join.Parameters = {FunctionParameter{.Name = "texts", .Type = Type::List(Type::String())},
                     FunctionParameter{.Name = "separator", .Type = Type::String(), .AllowNullValue = true}};
  join.Return = Type::String();
  join.Call = [](const std::vector<Value>& args) -> base::Result<Value, FunctionError> {
    // Null is tested before the text is read. The 1 is the zero-based position of separator in the
    // parameters, which the host receives as the argument at fault.
    if (args[1].IsNull() || args[1].AsString().empty()) return FunctionError{"separator must not be empty", 1};
    std::string out;
    // The separator goes in front of an element once some text has been collected: with "a", "b"
    // and "-", the first pass adds "a" and the second adds "-b", giving "a-b".
    for (const Value& e : args[0].elements()) out += (out.empty() ? "" : args[1].AsString()) + e.AsString();
    return Value::String(out);
  };
  p.Functions["join"] = join;
  return p;
}

// New processes of a host may skip the schema call: both the schema and the metadata
// say so, and the metadata names every resource, data source and function.
TEST(GRPCProviderTest, SchemaAndMetadataAnnounceTheSchemaAsOptional) {
  GRPCProvider service(FunctionsProvider());
  tfplugin5::GetProviderSchema::Response schema;
  // The context and the request are null, so the handler has to answer from the provider alone.
  ASSERT_TRUE(service.GetSchema(nullptr, nullptr, &schema).ok());
  EXPECT_TRUE(schema.server_capabilities().get_provider_schema_optional());
  EXPECT_FALSE(schema.server_capabilities().plan_destroy());
  // This stops the test when the entry is missing, because the lookup below needs one.
  ASSERT_EQ(schema.functions().count("join"), 1u);
  const tfplugin5::Function& f = schema.functions().at("join");
  ASSERT_EQ(f.parameters_size(), 2);
  // Types travel as JSON text: a list of strings is the array ["list","string"], while a plain
  // string is the quoted word alone.
  EXPECT_EQ(f.parameters(0).type(), "[\"list\",\"string\"]");
  EXPECT_TRUE(f.parameters(1).allow_null_value());
  // The generated accessor ends in an underscore because return is a C++ keyword.
  EXPECT_EQ(f.return_().type(), "\"string\"");
  EXPECT_EQ(f.summary(), "Joins two texts");

  tfplugin5::ProviderMetadata::Response meta;
  ASSERT_TRUE(service.GetMetadata(nullptr, nullptr, &meta).ok());
  EXPECT_TRUE(meta.server_capabilities().get_provider_schema_optional());
  EXPECT_EQ(meta.diagnostics_size(), 0);
  ASSERT_EQ(meta.resources_size(), 1);
  EXPECT_EQ(meta.resources(0).type_name(), "x_thing");
  ASSERT_EQ(meta.data_sources_size(), 1);
  EXPECT_EQ(meta.data_sources(0).type_name(), "x_look");
  ASSERT_EQ(meta.functions_size(), 1);
  EXPECT_EQ(meta.functions(0).name(), "join");

  tfplugin5::GetFunctions::Response fns;
  ASSERT_TRUE(service.GetFunctions(nullptr, nullptr, &fns).ok());
  // Both calls must describe the function identically, byte for byte. The reference f points into
  // the schema response, which therefore has to outlive this comparison.
  EXPECT_EQ(fns.functions().at("join").SerializeAsString(), f.SerializeAsString());
}

// A call: the result encoded by the return type, or an error naming what is wrong and
// the argument it is about.
TEST(GRPCProviderTest, CallFunctionAnswersTheResultOrAnError) {
  GRPCProvider service(FunctionsProvider());
  const Type list = Type::List(Type::String());
  // A list of the two texts "a" and "b", encoded once and reused by the rows that need a valid
  // first argument.
  const std::string abc = EncodeMsgpack(Value::List(Type::String(), {Value::String("a"), Value::String("b")}), list);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string result;  // empty: an error
    std::string error;
    int argument;  // -1: none
  };
  // The rows follow a call inwards: separator errors come from the callback, null and unknown
  // texts are stopped by the service, and the byte c1, which MessagePack never uses, fails while
  // decoding. A wrong argument count or an unknown function blames no single argument, hence -1.
  const std::vector<Case> cases = {
      {"join", {abc, EncodeMsgpack(Value::String("-"), Type::String())}, "a-b", "", -1},
      {"join", {abc, EncodeMsgpack(Value::String(""), Type::String())}, "", "separator must not be empty", 1},
      {"join", {abc, EncodeMsgpack(Value::Null(Type::String()), Type::String())}, "", "separator must not be empty", 1},
      {"join", {EncodeMsgpack(Value::Null(list), list), EncodeMsgpack(Value::String("-"), Type::String())}, "",
       "Argument \"texts\" must not be null.", 0},
      {"join", {EncodeMsgpack(Value::Unknown(list), list), EncodeMsgpack(Value::String("-"), Type::String())}, "",
       "Argument \"texts\" must be known.", 0},
      {"join", {"\xc1", EncodeMsgpack(Value::String("-"), Type::String())}, "", "Invalid value for \"texts\"", 0},
      {"join", {abc}, "", "Function \"join\" takes 2 arguments, got 1.", -1},
      {"split", {}, "", "The provider has no function \"split\".", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.empty() ? c.result : c.error);
    tfplugin5::CallFunction::Request req;
    req.set_name(c.name);
    // Arguments are matched to parameters by position, so they are added in the order of the row.
    for (const std::string& a : c.args) req.add_arguments()->set_msgpack(a);
    tfplugin5::CallFunction::Response resp;
    // A failed function is still a successful call; the failure is carried inside the response.
    ASSERT_TRUE(service.CallFunction(nullptr, &req, &resp).ok());
    if (c.error.empty()) {
      EXPECT_FALSE(resp.has_error()) << resp.error().text();
      auto r = DecodeMsgpack(resp.result().msgpack(), Type::String());
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->AsString(), c.result);
      continue;
    }
    ASSERT_TRUE(resp.has_error());
    // Just the beginning is compared, since the decoding error continues with details after the
    // text in the table. An answer shorter than the expected text still fails.
    EXPECT_EQ(resp.error().text().substr(0, c.error.size()), c.error);
    // Presence is checked apart from the number, because 0 is a valid position and would look the
    // same as an unset field.
    EXPECT_EQ(resp.error().has_function_argument(), c.argument >= 0);
    if (c.argument >= 0) {
      EXPECT_EQ(resp.error().function_argument(), c.argument);
    }
    EXPECT_FALSE(resp.has_result());
  }
}

// The host holds the provider to every plan and result: no answer declares the legacy
// type system, whose flag would turn the host's refusals into log lines.
TEST(GRPCProviderTest, PlansAndAppliesNeverDeclareTheLegacyTypeSystem) {
  Provider p = FunctionsProvider();
  // Create has to be in place before the service receives the provider. It sets the ID, and the
  // empty return value means success.
  p.ResourcesMap["x_thing"].Create = [](ResourceAccessor& d, const Meta&) -> Status {
    d.SetId("1");
    return {};
  };
  GRPCProvider service(p);
  // The true adds the implicit id, so states of this type can carry what Create sets. The
  // configuration leaves it null.
  const Type t = ImpliedType(p.ResourcesMap["x_thing"].Schema, true);
  const Value config = Value::Object({{"name", Value::String("a")}}, t);
  tfplugin5::PlanResourceChange::Request plan;
  plan.set_type_name("x_thing");
  // A null prior state makes this the plan of a creation, and the apply below repeats it.
  plan.mutable_prior_state()->set_msgpack(EncodeMsgpack(Value::Null(t), t));
  plan.mutable_proposed_new_state()->set_msgpack(EncodeMsgpack(config, t));
  plan.mutable_config()->set_msgpack(EncodeMsgpack(config, t));
  tfplugin5::PlanResourceChange::Response planned;
  ASSERT_TRUE(service.PlanResourceChange(nullptr, &plan, &planned).ok());
  EXPECT_EQ(planned.diagnostics_size(), 0);
  EXPECT_FALSE(planned.legacy_type_system());

  // The apply takes its planned state from the plan's answer, as a host would, so the plan has to
  // have succeeded first.
  tfplugin5::ApplyResourceChange::Request apply;
  apply.set_type_name("x_thing");
  apply.mutable_prior_state()->set_msgpack(EncodeMsgpack(Value::Null(t), t));
  *apply.mutable_planned_state() = planned.planned_state();
  apply.mutable_config()->set_msgpack(EncodeMsgpack(config, t));
  tfplugin5::ApplyResourceChange::Response applied;
  ASSERT_TRUE(service.ApplyResourceChange(nullptr, &apply, &applied).ok());
  EXPECT_EQ(applied.diagnostics_size(), 0);
  EXPECT_FALSE(applied.legacy_type_system());
  auto state = DecodeMsgpack(applied.new_state().msgpack(), t);
  ASSERT_TRUE(state.ok()) << state.error();
  // The ID "1" can only come from the Create callback, so this shows that the apply really ran it.
  EXPECT_EQ(*state->Attr("id"), Value::String("1"));
}

}  // namespace
}  // namespace plugin::server
