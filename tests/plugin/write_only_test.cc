// Write-only attributes: the engine keeps them null in every state it hands back, the
// configured value reaches create and update through the accessor, validation refuses
// them for hosts that do not allow them, and the protocol schema carries the flag.
#include <gtest/gtest.h>

#include "plugin/engine.h"
#include "plugin/grpc_provider.h"
#include "plugin/msgpack.h"
#include "plugin/resource_data.h"
#include "plugin/validate.h"

namespace plugin {
// gtest calls this to print a Value in a failed comparison. It finds the function by
// argument-dependent lookup, so it stands in the namespace plugin and not in the unnamed one
// below.
void PrintTo(const Value& v, std::ostream* os) { *os << v.DebugString(); }
}  // namespace plugin

namespace plugin {
namespace {

// What the callbacks received, and what the cloud holds.
struct Vault {
  // Compared with the configured value to show that the callbacks do receive the password,
  // although no state holds it.
  std::string password;  // the last password create or update received
  int creates = 0, updates = 0;
};

// name (required), password (write-only, sensitive), password_version (optional), and
// a computed fingerprint. Every callback also tries to store the password in the state.
Resource MakeSecretThing() {
  // The same resource serves the engine, validation and service tests. Its attempts to store the
  // password must report success, or the callbacks would end early and the tests would not show
  // that the engine clears the value afterwards.
  Resource r;
  r.Schema["name"] = Schema{.Type = ValueType::TypeString, .Required = true};
  r.Schema["password"] = Schema{.Type = ValueType::TypeString, .Optional = true, .Sensitive = true, .WriteOnly = true};
  r.Schema["password_version"] = Schema{.Type = ValueType::TypeInt, .Optional = true};
  r.Schema["fingerprint"] = Schema{.Type = ValueType::TypeString, .Computed = true};
  r.Create = [](ResourceAccessor& d, const Meta& m) -> Status {
    // The meta value holds a plain pointer to the test's Vault. The cast must name exactly
    // `Vault*`; std::any_cast throws on any other type.
    Vault* v = std::any_cast<Vault*>(m);
    ++v->creates;
    v->password = d.GetString("password");
    // The ID is set before the possible failure, so a failed create still leaves a state that
    // names the created object. The password "fail" selects that path after the value has already
    // been written to the state.
    d.SetId("7");
    RETURN_IF_ERROR(d.Set("password", Value::String("leaked by create")));
    if (v->password == "fail") return Error{"create failed half-way"};
    // The fingerprint depends on the length alone: "s3cret" has six characters and gives "fp-6".
    // It shows that create saw the real value without revealing it.
    return d.Set("fingerprint", Value::String("fp-" + std::to_string(v->password.size())));
  };
  r.Read = [](ResourceAccessor& d, const Meta&) -> Status {
    return d.Set("password", Value::String("leaked by read"));
  };
  r.Update = [](ResourceAccessor& d, const Meta& m) -> Status {
    Vault* v = std::any_cast<Vault*>(m);
    ++v->updates;
    // The state never holds the password, so a change of `password_version` is the signal that a
    // new one should be taken over.
    if (d.HasChange("password_version")) v->password = d.GetString("password");
    return d.Set("password", Value::String("leaked by update"));
  };
  r.Delete = [](ResourceAccessor&, const Meta&) -> Status { return {}; };
  r.ImportPassthrough = true;
  return r;
}

class WriteOnlyEngineTest : public ::testing::Test {
 protected:
  // The order of the members matters: `type_` is derived from `thing_`, which must be built first.
  // `meta_` keeps the address of `vault_`, so the tests can read there what the callbacks stored.
  WriteOnlyEngineTest() : thing_(MakeSecretThing()), type_(ImpliedType(thing_.Schema, true)), meta_(&vault_) {}

  Value Config(const std::string& password, int64_t version) const {
    // Leaves out `id` and `fingerprint`, which the configuration does not set; Proposed() adds
    // them from the prior state.
    return Value::Object({{"name", Value::String("db")},
                          {"password", Value::String(password)},
                          {"password_version", Value::Int(version)}},
                         type_);
  }
  // The host's proposal: the configuration over the prior's computed values.
  Value Proposed(const Value& prior, const Value& config) const {
    // A null prior means a create, which has no computed values to carry over. In both cases the
    // proposal still contains the password, so the engine itself has to clear it from the plan.
    if (prior.IsNull()) return config;
    return detail::WithAttr(detail::WithAttr(config, type_, "id", *prior.Attr("id")), type_, "fingerprint",
                            *prior.Attr("fingerprint"));
  }
  engine::PlanResult Plan(const Value& prior, const Value& config) {
    return engine::PlanResourceChange(thing_, prior, Proposed(prior, config), config, "", meta_);
  }
  engine::ApplyResult Apply(const Value& prior, const Value& config) {
    // Plans first and hands the planned state and private data on, as a host does. The
    // configuration goes along separately because the planned state no longer has the password and
    // create or update must get it from there.
    engine::PlanResult p = Plan(prior, config);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this method
    // returns one.
    EXPECT_FALSE(HasError(p.diagnostics));
    return engine::ApplyResourceChange(thing_, prior, p.planned_state, config, p.planned_private, meta_);
  }
  // The reference points into `state`, so the state must outlive it.
  static const Value& Password(const Value& state) { return *state.Attr("password"); }

  Resource thing_;
  Type type_;
  Vault vault_;
  Meta meta_;
};

TEST_F(WriteOnlyEngineTest, CreateReceivesTheValueAndNoStateHoldsIt) {
  const Value config = Config("s3cret", 1);
  engine::PlanResult plan = Plan(Value::Null(type_), config);
  EXPECT_TRUE(Password(plan.planned_state).IsNull()) << plan.planned_state.DebugString();

  engine::ApplyResult created = Apply(Value::Null(type_), config);
  ASSERT_FALSE(HasError(created.diagnostics)) << created.diagnostics[0].summary;
  EXPECT_EQ(vault_.password, "s3cret");
  EXPECT_TRUE(Password(created.new_state).IsNull()) << created.new_state.DebugString();
  EXPECT_EQ(created.new_state.Attr("fingerprint")->AsString(), "fp-6");
  // The whole printed state is searched as well, so a copy of the value under another attribute
  // would also be found.
  EXPECT_EQ(created.new_state.DebugString().find("s3cret"), std::string::npos);

  // The same configuration plans no change: the prior state is returned exactly.
  engine::PlanResult again = Plan(created.new_state, config);
  EXPECT_EQ(again.planned_state, created.new_state);
}

// Create writes the password into the state and then fails. The partial state must be kept for its
// ID, and clearing the password has to happen on this error path too.
TEST_F(WriteOnlyEngineTest, FailedCreateKeepsTheIdButNotTheValue) {
  engine::ApplyResult r = Apply(Value::Null(type_), Config("fail", 1));
  ASSERT_TRUE(HasError(r.diagnostics));
  EXPECT_EQ(r.new_state.Attr("id")->AsString(), "7");
  EXPECT_TRUE(Password(r.new_state).IsNull()) << r.new_state.DebugString();
}

TEST_F(WriteOnlyEngineTest, NewVersionUpdatesWithTheNewValueAndAnUnchangedOneDoesNot) {
  engine::ApplyResult created = Apply(Value::Null(type_), Config("first", 1));
  ASSERT_FALSE(HasError(created.diagnostics));

  // Another value under the same version is no change at all.
  EXPECT_EQ(Plan(created.new_state, Config("second", 1)).planned_state, created.new_state);

  engine::PlanResult plan = Plan(created.new_state, Config("second", 2));
  EXPECT_TRUE(plan.requires_replace.empty());
  EXPECT_TRUE(Password(plan.planned_state).IsNull());
  // Calls the engine directly, not through Apply(), so that the plan checked above is the one
  // applied. The new password comes from the configuration passed next to it.
  engine::ApplyResult updated =
      engine::ApplyResourceChange(thing_, created.new_state, plan.planned_state, Config("second", 2), "", meta_);
  ASSERT_FALSE(HasError(updated.diagnostics));
  // Exactly one update, although two plans were made: planning does not run the update callback.
  EXPECT_EQ(vault_.updates, 1);
  EXPECT_EQ(vault_.password, "second");
  EXPECT_TRUE(Password(updated.new_state).IsNull()) << updated.new_state.DebugString();
  EXPECT_EQ(updated.new_state.Attr("password_version")->AsInt(), 2);
}

TEST_F(WriteOnlyEngineTest, RefreshAndImportReturnItNull) {
  engine::ApplyResult created = Apply(Value::Null(type_), Config("s3cret", 1));
  // The read callback tries to store "leaked by read", so a null here shows that the engine clears
  // the value after the callback has run.
  engine::ReadResult read = engine::ReadResource(thing_, created.new_state, "", meta_);
  ASSERT_FALSE(HasError(read.diagnostics));
  EXPECT_TRUE(Password(read.new_state).IsNull()) << read.new_state.DebugString();

  engine::ImportResult imported = engine::ImportResourceState(thing_, "7", meta_);
  ASSERT_EQ(imported.states.size(), 1u);
  EXPECT_TRUE(Password(imported.states[0]).IsNull());
}

TEST_F(WriteOnlyEngineTest, CustomDiffSeesTheValueInTheConfigurationOnly) {
  std::string planned, configured;
  // Get() shows the planned value and GetRawConfig() the configured one. Both strings start out
  // empty, so it is the check of `configured` that proves this callback ran.
  thing_.CustomizeDiff = [&](DiffAccessor& d, const Meta&) -> Status {
    planned = d.Get("password").first.AsString();
    configured = d.GetRawConfig("password").AsString();
    return {};
  };
  Plan(Value::Null(type_), Config("s3cret", 1));
  EXPECT_EQ(planned, "");
  EXPECT_EQ(configured, "s3cret");
}

// ---- validation ----

TEST(WriteOnlyValidateTest, RefusedWhereTheHostDoesNotAllowThem) {
  const Resource r = MakeSecretThing();
  const Type t = ImpliedType(r.Schema, true);
  struct Case {
    const char* name;
    Value password;
    bool allowed;
    bool refused;
  };
  // An unknown value counts as set, because it may turn out to be a password during apply. A null
  // one passes on any host, so a configuration that does not use the attribute keeps working on
  // old ones.
  const Case cases[] = {
      {"set, old host", Value::String("s3cret"), false, true},
      {"unknown, old host", Value::Unknown(Type::String()), false, true},
      {"unset, old host", Value::Null(Type::String()), false, false},
      {"set, host allows them", Value::String("s3cret"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value config = Value::Object({{"name", Value::String("db")}, {"password", c.password}}, t);
    Diagnostics d = ValidateResourceConfig(r, config, ClientCapabilities{.write_only_attributes_allowed = c.allowed});
    ASSERT_EQ(d.size(), c.refused ? 1u : 0u);
    // The accepted cases have no diagnostic, so d[0] below would not exist.
    if (!c.refused) continue;
    EXPECT_EQ(d[0].summary, "Write-only attribute needs Terraform 1.11 or newer");
    EXPECT_NE(d[0].detail.find("\"password\" is write-only"), std::string::npos) << d[0].detail;
    // The message reaches the user's terminal and logs, so it must name the attribute without
    // quoting its value.
    EXPECT_EQ(d[0].detail.find("s3cret"), std::string::npos);
    EXPECT_EQ(PathString(d[0].path), "password");
  }
}

TEST(WriteOnlyValidateTest, InternalValidateRefusesFlagsThatCannotWork) {
  auto nested = std::make_shared<Resource>();
  nested->Schema = {{"key", Schema{.Type = ValueType::TypeString, .Optional = true, .WriteOnly = true}}};
  Provider p;
  // Starts from a valid resource and adds one faulty attribute per rule. The comparison covers the
  // whole text, so a complaint about the attributes that were valid before would fail the test
  // too.
  Resource r = MakeSecretThing();
  r.Schema["a"] = Schema{.Type = ValueType::TypeString, .Optional = true, .Computed = true, .WriteOnly = true};
  r.Schema["b"] = Schema{.Type = ValueType::TypeString, .Optional = true, .WriteOnly = true, .Default = Value::String("x")};
  r.Schema["c"] = Schema{.Type = ValueType::TypeString, .Optional = true, .ForceNew = true, .WriteOnly = true};
  // The faulty flag is on `key` inside the list's element, so the expected message names it by the
  // path "d.0.key".
  r.Schema["d"] = Schema{.Type = ValueType::TypeList, .Optional = true, .ElemResource = nested};
  p.ResourcesMap["test_secret"] = r;
  Resource ds;
  ds.Read = [](ResourceAccessor&, const Meta&) -> Status { return {}; };
  ds.Schema = {{"token", Schema{.Type = ValueType::TypeString, .Optional = true, .WriteOnly = true}}};
  p.DataSourcesMap["test_secret"] = ds;
  std::string got;
  for (const auto& m : InternalValidate(p)) got += m + "\n";
  EXPECT_EQ(got,
            "resource test_secret: a: WriteOnly cannot be set with Computed\n"
            "resource test_secret: b: Default cannot be set with WriteOnly\n"
            "resource test_secret: c: ForceNew has no effect on a WriteOnly attribute (its stored value is always "
            "null)\n"
            "resource test_secret: d.0.key: WriteOnly is supported on top-level attributes only\n"
            "data source test_secret: token: a data source cannot have WriteOnly attributes\n");
}

// ---- the protocol service ----

class WriteOnlyServiceTest : public ::testing::Test {
 protected:
  // MakeProvider() is static because it is called while the fixture's members are still being
  // built. `type_` comes from a second, identical resource and serves to encode and decode the
  // messages.
  WriteOnlyServiceTest() : service_(MakeProvider()), type_(ImpliedType(MakeSecretThing().Schema, true)) {}
  static Provider MakeProvider() {
    Provider p;
    p.ResourcesMap["test_secret"] = MakeSecretThing();
    return p;
  }
  server::GRPCProvider service_;
  Type type_;
};

TEST_F(WriteOnlyServiceTest, SchemaCarriesTheFlag) {
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  ASSERT_TRUE(service_.GetSchema(nullptr, &req, &resp).ok());
  std::string flags;
  // The attributes are expected in the order of their names, with `id` among them although the
  // resource's schema does not list it.
  for (const auto& a : resp.resource_schemas().at("test_secret").block().attributes()) {
    flags += a.name() + (a.write_only() ? ":wo " : " ");
  }
  EXPECT_EQ(flags, "fingerprint id name password:wo password_version ");
}

// Hosts before Terraform 1.11 send no client capabilities at validation.
TEST_F(WriteOnlyServiceTest, ValidationReadsTheClientCapabilities) {
  const Value config = Value::Object({{"name", Value::String("db")}, {"password", Value::String("s3cret")}}, type_);
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("test_secret");
    req.mutable_config()->set_msgpack(EncodeMsgpack(config, type_));
    // In the first round the capabilities message is not set at all, as with an old host. Protobuf
    // then reads the flag as false, which must lead to refusal.
    if (allowed) req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    // The call itself succeeds in both rounds; a refusal travels as a diagnostic in the response
    // and not as an RPC error.
    ASSERT_TRUE(service_.ValidateResourceTypeConfig(nullptr, &req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), allowed ? 0 : 1);
    if (!allowed) {
      EXPECT_EQ(resp.diagnostics(0).attribute().steps(0).attribute_name(), "password");
    }
  }
}

TEST_F(WriteOnlyServiceTest, UpgradedStateHoldsNoValue) {
  tfplugin5::UpgradeResourceState::Request req;
  req.set_type_name("test_secret");
  // The stored JSON holds a password in plain text. The upgrade must drop it and keep the other
  // attributes, which is why `name` is checked at the end.
  req.mutable_raw_state()->set_json(R"({"id":"7","name":"db","password":"s3cret","password_version":1})");
  tfplugin5::UpgradeResourceState::Response resp;
  ASSERT_TRUE(service_.UpgradeResourceState(nullptr, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0);
  auto state = DecodeMsgpack(resp.upgraded_state().msgpack(), type_);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(state->Attr("password")->IsNull()) << state->DebugString();
  EXPECT_EQ(state->Attr("name")->AsString(), "db");
}

}  // namespace
}  // namespace plugin
