/*
 * Checks configuration validation, the filling in of defaults, and the self-check of provider
 * definitions. Most validation tests use a fixture that derives the value types from its schema,
 * builds a valid configuration, replaces a few attributes and compares the diagnostics as text.
 * The provider tests add environment variables, which must be set before the call and are cleared
 * later because the process shares them. Diagnostics are compared in full, so an extra, missing or
 * reordered message fails a test.
 */
#include "plugin/validate.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "plugin/provider.h"

namespace plugin {
namespace {

// Serves as the ValidateFunc of single strings, list elements and map values. The key it receives
// is the dotted path, such as "disk.0.image", and it goes into the message unchanged.
ValidateResult NoUpperCase(const Value& v, const std::string& key) {
  ValidateResult r;
  for (char c : v.AsString()) {
    if (c >= 'A' && c <= 'Z') {
      r.errors.push_back(key + " must be lower case, got " + v.AsString());
      // Stopping at the first capital gives one error per value: "VM" is reported once, not twice.
      break;
    }
  }
  // Independent of the error above, so one value can produce both. "longname" has 8 characters and
  // no capitals, which gives the warning alone.
  if (v.AsString().size() > 5) r.warnings.push_back(key + " is long");
  return r;
}

// Holds a schema with at least one attribute for each rule under test, plus the types derived from
// it. GoogleTest builds a new fixture for each test, so changes to these members don't carry over.
class ValidateTest : public ::testing::Test {
 protected:
  // The order matters: the schema must be complete before the object type is derived from it, and
  // the block's element type is then taken from that object type.
  ValidateTest() {
    auto disk = std::make_shared<Resource>();
    disk->Schema = {
        {"image", Schema{.Type = ValueType::TypeString, .Required = true, .ValidateFunc = NoUpperCase}},
        {"size", Schema{.Type = ValueType::TypeInt, .Optional = true}},
    };
    // "cidr" names its conflicts on one side only; "range" and "extra" don't name it back. For
    // "names" and "labels" the function sits on the element schema, so it runs per element and its
    // messages carry an index or a key.
    schema_ = {
        {"name", Schema{.Type = ValueType::TypeString, .Required = true, .ValidateFunc = NoUpperCase}},
        {"count", Schema{.Type = ValueType::TypeInt, .Optional = true}},
        {"cidr", Schema{.Type = ValueType::TypeString, .Optional = true, .ConflictsWith = {"range", "extra"}}},
        {"extra", Schema{.Type = ValueType::TypeList, .Optional = true, .ElemResource = disk}},
        {"range", Schema{.Type = ValueType::TypeString, .Optional = true}},
        {"old", Schema{.Type = ValueType::TypeString, .Optional = true, .Deprecated = "Use name instead."}},
        {"state", Schema{.Type = ValueType::TypeString, .Computed = true}},
        {"names", Schema{.Type = ValueType::TypeList, .Optional = true, .MaxItems = 2,
                         .Elem = std::make_shared<Schema>(
                             Schema{.Type = ValueType::TypeString, .ValidateFunc = NoUpperCase})}},
        {"labels", Schema{.Type = ValueType::TypeMap, .Optional = true,
                          .Elem = std::make_shared<Schema>(
                              Schema{.Type = ValueType::TypeString, .ValidateFunc = NoUpperCase})}},
        {"disk", Schema{.Type = ValueType::TypeList, .Required = true, .MaxItems = 2, .MinItems = 1,
                        .ElemResource = disk}},
    };
    // Passing true adds "id" to the type although the schema has no such attribute, as a resource
    // configuration would have it.
    type_ = ImpliedType(schema_, true);
    // "extra" uses the same nested resource, so this element type fits its values too.
    disk_type_ = type_.attributes().at("disk").element();
  }

  // Attributes left out become nulls of their declared type, which is how a test builds a disk
  // that lacks its required image.
  Value Disk(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs), disk_type_); }
  // A valid configuration with the given attributes replaced.
  Value Config(std::map<std::string, Value> attrs) {
    // Only the two required attributes are set, so a diagnostic can come only from what the caller
    // replaces.
    std::map<std::string, Value> all = {
        {"name", Value::String("vm")},
        {"disk", Value::List(disk_type_, {Disk({{"image", Value::String("deb")}})})},
    };
    // Assignment replaces an entry or adds a new one, so a test can break "name" or "disk" as well
    // as set an optional attribute.
    for (auto& [k, v] : attrs) all[k] = v;
    return Value::Object(std::move(all), type_);
  }
  // Yields an empty string when there are no diagnostics, otherwise one line for each with
  // severity, message and path.
  std::string Check(const Value& config) { return DebugString(ValidateConfig(schema_, config)); }

  SchemaMap schema_;
  Type type_, disk_type_;
};

TEST_F(ValidateTest, ValidConfigHasNoDiagnostics) {
  EXPECT_EQ(Check(Config({})), "");
  // During validation many values are still unknown; none of them is checked.
  EXPECT_EQ(Check(Config({{"name", Value::Unknown(Type::String())},
                          {"count", Value::Unknown(Type::Number())},
                          {"disk", Value::Unknown(Type::List(disk_type_))}})),
            "");
  // The configuration as a whole may be unknown too, and then even the required attributes are not
  // reported.
  EXPECT_EQ(Check(Value::Unknown(type_)), "");
}

TEST_F(ValidateTest, ReportsEachRuleWithItsPath) {
  // Messages name a place in dotted form while the path in parentheses uses indexes, as in
  // "disk.0.image" and disk[0].image. An empty required block list is reported as not set, not as
  // falling below MinItems. With MaxItems 2, three elements give a single error on the list
  // itself. A deprecated attribute warns even when its value is unknown, since setting it at all
  // is what counts.
  struct Case {
    std::map<std::string, Value> attrs;
    const char* want;
  } cases[] = {
      {{{"name", Value::Null(Type::String())}}, "error: \"name\": required field is not set (at name)\n"},
      {{{"disk", Value::List(disk_type_, {})}}, "error: \"disk\": required field is not set (at disk)\n"},
      {{{"disk", Value::List(disk_type_, {Disk({{"size", Value::Int(1)}})})}},
       "error: \"disk.0.image\": required field is not set (at disk[0].image)\n"},
      {{{"disk", Value::List(disk_type_, {Disk({{"image", Value::String("a")}}), Disk({{"image", Value::String("b")}}),
                                          Disk({{"image", Value::String("c")}})})}},
       "error: disk: attribute supports 2 item maximum, config has 3 declared (at disk)\n"},
      {{{"name", Value::String("VM")}}, "error: name must be lower case, got VM (at name)\n"},
      {{{"name", Value::String("longname")}}, "warning: name is long (at name)\n"},
      {{{"disk", Value::List(disk_type_, {Disk({{"image", Value::String("Deb")}})})}},
       "error: disk.0.image must be lower case, got Deb (at disk[0].image)\n"},
      {{{"names", Value::List(Type::String(), {Value::String("a"), Value::String("B")})}},
       "error: names.1 must be lower case, got B (at names[1])\n"},
      {{{"names", Value::List(Type::String(), {Value::String("a"), Value::Null(Type::String())})}},
       "error: names: Null value found in list (at names[1])\n"},
      {{{"names", Value::List(Type::String(), {Value::String("a"), Value::String("b"), Value::String("c")})}},
       "error: names: attribute supports 2 item maximum, config has 3 declared (at names)\n"},
      {{{"labels", Value::Map(Type::String(), {{"k", Value::String("X")}})}},
       "error: labels.k must be lower case, got X (at labels[\"k\"])\n"},
      {{{"count", Value::Float(1.5)}}, "error: count: must be a whole number, got 1.5 (at count)\n"},
      {{{"cidr", Value::String("10.0.0.0/8")}, {"range", Value::String("a-b")}},
       "error: \"cidr\": conflicts with range (at cidr)\n"},
      // An absent block arrives as an empty list and conflicts with nothing.
      {{{"cidr", Value::String("10.0.0.0/8")}, {"extra", Value::List(disk_type_, {})}}, ""},
      {{{"cidr", Value::String("10.0.0.0/8")}, {"extra", Value::List(disk_type_, {Disk({{"image", Value::String("a")}})})}},
       "error: \"cidr\": conflicts with extra (at cidr)\n"},
      {{{"old", Value::String("x")}}, "warning: \"old\": [DEPRECATED] Use name instead. (at old)\n"},
      {{{"old", Value::Unknown(Type::String())}}, "warning: \"old\": [DEPRECATED] Use name instead. (at old)\n"},
      {{{"state", Value::String("x")}}, "error: \"state\": this field cannot be set (at state)\n"},
  };
  for (const auto& c : cases) {
    std::string what;
    // The inputs are spelled out because the cases have no names and a failure would otherwise not
    // show which one it was.
    for (const auto& [k, v] : c.attrs) what += k + "=" + v.DebugString() + " ";
    EXPECT_EQ(Check(Config(c.attrs)), c.want) << what;
  }
}

TEST_F(ValidateTest, SkipsChecksThatNeedUnknownValues) {
  // The conflicting value is not known yet: checked again at plan time.
  EXPECT_EQ(Check(Config({{"cidr", Value::String("x")}, {"range", Value::Unknown(Type::String())}})), "");
  // A block list with unknown elements (dynamic blocks) may still change its count.
  Value three = Value::List(disk_type_, {Value::Unknown(disk_type_), Value::Unknown(disk_type_),
                                         Value::Unknown(disk_type_)});
  // Three elements exceed the MaxItems of 2, yet nothing is reported while they are unknown.
  EXPECT_EQ(Check(Config({{"disk", three}})), "");
  // A validation function sees only wholly known values.
  Value partly = Value::List(Type::String(), {Value::String("A"), Value::Unknown(Type::String())});
  // Each element is judged by itself: "A" is known and gets its error, while the unknown one
  // beside it is skipped.
  EXPECT_EQ(Check(Config({{"names", partly}})), "error: names.0 must be lower case, got A (at names[0])\n");
}

TEST_F(ValidateTest, ValidateFuncThatThrowsBecomesAnError) {
  // The lambda needs its return type written out. Its body only throws, so the deduced type would
  // be void and would not convert to a validation function.
  SchemaMap m = {{"x", Schema{.Type = ValueType::TypeString, .Optional = true,
                              .ValidateFunc = [](const Value&, const std::string&) -> ValidateResult {
                                throw std::runtime_error("boom");
                              }}}};
  Value config = Value::Object({{"x", Value::String("a")}}, ImpliedType(m, false));
  // The exception's text is kept in the diagnostic and the attribute's path is attached, so one
  // faulty function does not end the whole validation.
  EXPECT_EQ(DebugString(ValidateConfig(m, config)), "error: x: validation failed: boom (at x)\n");
}

TEST(PrepareProviderConfigTest, AppliesDefaultsFromTheEnvironment) {
  SchemaMap m = {
      {"endpoint", Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "PLUGIN_TEST_PV_ENDPOINT"}},
      {"username", Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "PLUGIN_TEST_PV_USER"}},
      {"password", Schema{.Type = ValueType::TypeString, .Required = true, .Sensitive = true,
                          .DefaultEnv = "PLUGIN_TEST_PV_PASSWORD"}},
      {"retries", Schema{.Type = ValueType::TypeInt, .Optional = true, .Default = Value::Int(3)}},
      {"port", Schema{.Type = ValueType::TypeInt, .Optional = true, .DefaultEnv = "PLUGIN_TEST_PV_PORT"}},
  };
  setenv("PLUGIN_TEST_PV_ENDPOINT", "http://localhost:2633/RPC2", 1);
  setenv("PLUGIN_TEST_PV_USER", "", 1);  // set but empty: no default
  unsetenv("PLUGIN_TEST_PV_PASSWORD");
  setenv("PLUGIN_TEST_PV_PORT", "s3cr3t", 1);  // not an integer; never echoed
  // A provider configuration has no "id", hence false.
  Type t = ImpliedType(m, false);
  // Only the password is given; the other attributes start as nulls and show where each default
  // comes from.
  Value config = Value::Object({{"password", Value::String("pw")}}, t);

  // The endpoint comes from its variable, retries from its fixed Default, and the password stays
  // as configured. The port's variable doesn't fit an integer, so the port stays null and gets an
  // error. The username's variable is empty, so the required check still fails.
  PreparedConfig p = PrepareProviderConfig(m, config);
  EXPECT_EQ(p.config.DebugString(),
            "{\"endpoint\": \"http://localhost:2633/RPC2\", \"password\": \"pw\", \"port\": null, "
            "\"retries\": 3, \"username\": null}");
  // The error names the variable but not its content, which might be a secret.
  EXPECT_EQ(DebugString(p.diagnostics),
            "error: \"port\": the value of environment variable PLUGIN_TEST_PV_PORT does not fit the "
            "attribute's type (at port)\n"
            "error: \"username\": required field is not set (at username)\n");

  // A provider block that is absent entirely arrives as null attributes; the config
  // itself keeps its values over any default.
  setenv("PLUGIN_TEST_PV_USER", "me", 1);
  setenv("PLUGIN_TEST_PV_PASSWORD", "pw:with:colons", 1);
  unsetenv("PLUGIN_TEST_PV_PORT");
  // An explicit 0 for retries must survive: only a null is filled in, so the default of 3 doesn't
  // replace it.
  Value set = Value::Object({{"endpoint", Value::String("http://other")}, {"retries", Value::Int(0)}}, t);
  p = PrepareProviderConfig(m, set);
  EXPECT_EQ(p.config.DebugString(),
            "{\"endpoint\": \"http://other\", \"password\": \"pw:with:colons\", \"port\": null, "
            "\"retries\": 0, \"username\": \"me\"}");
  EXPECT_EQ(DebugString(p.diagnostics), "");
  // Validation alone also counts a set environment default as present.
  EXPECT_EQ(DebugString(ValidateConfig(m, Value::Null(t))), "");
  // The port's variable was already cleared above; these are the ones still set.
  unsetenv("PLUGIN_TEST_PV_ENDPOINT");
  unsetenv("PLUGIN_TEST_PV_USER");
  unsetenv("PLUGIN_TEST_PV_PASSWORD");
}

TEST(ApplyDefaultsTest, FillsNestedBlocksAndKeepsUnknowns) {
  auto disk = std::make_shared<Resource>();
  disk->Schema = {{"size", Schema{.Type = ValueType::TypeInt, .Optional = true, .Default = Value::Int(10)}},
                  {"kind", Schema{.Type = ValueType::TypeString, .Optional = true, .Default = Value::String("ssd")}}};
  SchemaMap m = {{"disk", Schema{.Type = ValueType::TypeList, .Optional = true, .ElemResource = disk}},
                 {"name", Schema{.Type = ValueType::TypeString, .Optional = true, .Default = Value::String("x")}}};
  Type t = ImpliedType(m, false);
  Type dt = t.attributes().at("disk").element();
  // The first disk sets its size and the second sets nothing, so the two elements show that
  // defaults are applied to each one separately: 5 is kept, the other becomes 10, and both get the
  // kind. The name is unknown and must not turn into "x", because its real value is still to come.
  Value config = Value::Object(
      {{"name", Value::Unknown(Type::String())},
       {"disk", Value::List(dt, {Value::Object({{"size", Value::Int(5)}}, dt), Value::Object({}, dt)})}},
      t);
  EXPECT_EQ(ApplyDefaults(m, config).DebugString(),
            "{\"disk\": [{\"kind\": \"ssd\", \"size\": 5}, {\"kind\": \"ssd\", \"size\": 10}], "
            "\"name\": <unknown string>}");
  // Filling in values must not change the type, or the result would no longer match the schema.
  EXPECT_EQ(ApplyDefaults(m, config).type(), t);
}

}  // namespace
}  // namespace plugin

namespace plugin {
namespace {

// Definition mistakes are found without any configuration and come back as a list of messages, so
// several can be reported in one run.
TEST(InternalValidateTest, ReportsDefinitionMistakes) {
  // The capital letter breaks the naming rule inside a block, and the expected path "i.0.Bad"
  // shows that nested schemas are checked too.
  auto nested = std::make_shared<Resource>();
  nested->Schema = {{"Bad", Schema{.Type = ValueType::TypeString, .Optional = true}}};
  Provider p;
  // A required attribute may have an environment default, so "endpoint" gives no message, unlike
  // "c" below with its fixed Default. "alias" is reserved.
  p.Schema = {{"endpoint", Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "X"}},
              {"alias", Schema{.Type = ValueType::TypeString, .Optional = true}}};
  Resource r;
  // Update is left out on purpose. Attributes that can be configured must then force a new
  // resource, since a change to them could not be applied in place.
  r.Create = r.Read = r.Delete = [](ResourceAccessor&, const Meta&) { return Status(); };
  // Entries set ForceNew unless they take part in the missing Update check, which keeps each
  // message tied to one mistake. "e" is valid by itself and is there as the required attribute
  // that "d" must not conflict with. "h" needs no ForceNew because it is computed-only.
  r.Schema = {
      {"a", Schema{.Type = ValueType::TypeString, .ForceNew = true}},
      {"b", Schema{.Type = ValueType::TypeString, .Optional = true, .Required = true, .ForceNew = true}},
      {"c", Schema{.Type = ValueType::TypeString, .Required = true, .Default = Value::String("x")}},
      {"d", Schema{.Type = ValueType::TypeString, .Optional = true, .ConflictsWith = {"e", "nope"}}},
      {"e", Schema{.Type = ValueType::TypeInt, .Required = true, .ForceNew = true}},
      {"f", Schema{.Type = ValueType::TypeList, .Optional = true, .ForceNew = true, .Default = Value::List({})}},
      {"g", Schema{.Type = ValueType::TypeString, .Optional = true, .ForceNew = true, .MaxItems = 1}},
      {"h", Schema{.Type = ValueType::TypeInt, .Computed = true, .ValidateFunc = [](const Value&, const std::string&) {
                     return ValidateResult{};
                   }}},
      {"i", Schema{.Type = ValueType::TypeList, .Optional = true, .ForceNew = true, .ElemResource = nested}},
      {"j", Schema{.Type = ValueType::TypeInt, .Optional = true, .ForceNew = true, .Default = Value::String("x")}},
      {"count", Schema{.Type = ValueType::TypeInt, .Optional = true, .ForceNew = true}},
  };
  p.ResourcesMap["test_thing"] = r;
  // Shares its name with the resource above, so only the prefix tells their messages apart. It has
  // no Read, which is its one mistake.
  Resource ds;
  ds.Schema = {{"name", Schema{.Type = ValueType::TypeString, .Required = true}}};
  p.DataSourcesMap["test_thing"] = ds;
  std::string got;
  for (const auto& m : InternalValidate(p)) got += m + "\n";
  // The order is fixed: the provider first, then the resource, then the data source. Within the
  // resource, attribute mistakes come by name, the reserved name follows, and the missing Update
  // comes last, listing "c" and "d" in one message.
  EXPECT_EQ(got,
            "provider: alias is a reserved field name\n"
            "resource test_thing: a: One of optional, required, or computed must be set\n"
            "resource test_thing: b: Optional or Required must be set, not both\n"
            "resource test_thing: c: Default cannot be set with Required\n"
            "resource test_thing: d: ConflictsWith cannot contain Required attribute (e)\n"
            "resource test_thing: d: ConflictsWith references unknown attribute (nope)\n"
            "resource test_thing: f: Default is not valid for lists or sets\n"
            "resource test_thing: g: MaxItems and MinItems are only supported on lists or sets\n"
            "resource test_thing: h: ValidateFunc is for validating user input, there's nothing to validate on "
            "computed-only field\n"
            "resource test_thing: i.0.Bad: Field name may only contain lowercase alphanumeric characters & "
            "underscores.\n"
            "resource test_thing: j: Default does not fit the attribute's type\n"
            "resource test_thing: count is a reserved field name\n"
            "resource test_thing: No Update defined, must set ForceNew on: c, d\n"
            "data source test_thing: Read must be implemented\n");
}

}  // namespace
}  // namespace plugin
