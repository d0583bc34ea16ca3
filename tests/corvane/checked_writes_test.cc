// Checked writes: an operation whose write into the state fails (a name the
// schema does not declare, a value of another type) fails naming that
// attribute, also where the code ignored the write's result; and every
// resource of the provider is checked so.
#include "corvane/checked_writes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corvane/fake_caller.h"
#include "corvane/provider.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;
using plugin::Value;

// Puts the message and the attribute path in one string, so a single substring search can check
// both, as in "... (at nmae)" for a failed write to nmae.
std::string Show(const plugin::Status& st) {
  if (st.ok()) return "ok";
  return "error:" + st.error().message + " (at " + plugin::PathString(st.error().path) + ")";
}

// One string and one whole number, both optional: enough to fail a write by name (nmae) or by kind
// (a string into size), while a case that writes only one of them still fits the schema.
plugin::SchemaMap Schema() {
  plugin::SchemaMap m;
  m["name"] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Optional = true};
  m["size"] = plugin::Schema{.Type = plugin::ValueType::TypeInt, .Optional = true};
  return m;
}

// Runs each case through all five wrapped operations. The accessor is built anew for each
// operation, so a failed write left in one cannot make the next one fail.
TEST(CheckedWrites, AFailedWriteFailsTheOperationNamingTheAttribute) {
  using Write = std::function<void(plugin::ResourceAccessor&)>;
  // The write's result is thrown away in each case, so a write failure can reach the returned
  // status only through the wrapper.
  struct Case {
    const char* what;
    Write write;
    plugin::Status own;  // what the operation itself returns
    // Otherwise a part of the text Show gives, not the whole of it.
    std::string want;    // "" for ok
  };
  // In the case with two failures, size is written before nmae, so the expected text names size:
  // the earliest failure is the one reported.
  const Case cases[] = {
      {"declared names and kinds", [](auto& d) { (void)d.Set("name", Value::String("web")); }, {}, ""},
      {"a misspelt name", [](auto& d) { (void)d.Set("nmae", Value::String("web")); }, {},
       "cannot set \"nmae\": the schema does not declare this attribute (at nmae)"},
      {"a value of another type", [](auto& d) { (void)d.Set("size", Value::String("big")); }, {},
       "cannot set \"size\": expected a whole number, got a string (at size)"},
      {"the first of two failures",
       [](auto& d) {
         (void)d.Set("size", Value::Bool(true));
         (void)d.Set("nmae", Value::String("web"));
       },
       {}, "cannot set \"size\""},
      {"the operation's own error comes first", [](auto& d) { (void)d.Set("nmae", Value::String("web")); },
       plugin::Error{"the cloud refused"}, "error:the cloud refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plugin::Resource r;
    r.Schema = Schema();
    auto op = [&c](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
      c.write(d);
      return c.own;
    };
    // One body serves all four operations. It holds the case by reference, which is fine because
    // the resource lives only for this pass of the loop.
    r.Create = r.Read = r.Update = r.Delete = op;
    // Exists returns a Result<bool>, so it needs a body of its own: the case's own error is passed
    // on, and otherwise the answer is true, which leaves a failed write as the only possible
    // error.
    r.Exists = [&c](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Result<bool> {
      c.write(d);
      if (!c.own.ok()) return c.own.error();
      return true;
    };
    const plugin::Resource checked = checkedWrites("corvane_thing", r);
    for (const char* operation : {"create", "read", "update", "delete", "exists"}) {
      SCOPED_TRACE(operation);
      auto d = plugin::ResourceAccessor::FromRaw(r.Schema, {}, "7");
      plugin::Status st;
      // A std::string, because == between two const char* would compare addresses and not text.
      const std::string name = operation;
      if (name == "create") st = checked.Create(d, {});
      if (name == "read") st = checked.Read(d, {});
      if (name == "update") st = checked.Update(d, {});
      if (name == "delete") st = checked.Delete(d, {});
      // Only the error matters here; the bool is dropped, and st stays ok when the call succeeds.
      if (name == "exists") {
        plugin::Result<bool> found = checked.Exists(d, {});
        if (!found.ok()) st = found.error();
      }
      const std::string got = Show(st);
      // Success needs its own exact comparison: searching for an empty string matches at position
      // 0 of any text, so the check below would pass even on an error.
      if (c.want.empty()) {
        EXPECT_EQ(got, "ok");
      } else {
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
      }
      // The wrapper's wording is expected only when the operation itself succeeded, since its own
      // error takes precedence. A failure in exists is worded as a read: "corvane_thing read could
      // not store".
      if (c.own.ok() && !c.want.empty()) {
        const std::string op_name = name == "exists" ? "read" : name;
        EXPECT_NE(got.find("corvane_thing " + op_name + " could not store"), std::string::npos) << got;
      }
    }
  }
}

// The same check for plans. CustomizeDiff below returns ok whatever happened to its write, so an
// error can come only from the wrapper.
TEST(CheckedWrites, AFailedPlannedWriteFailsThePlanNamingTheAttribute) {
  plugin::SchemaMap schema = Schema();
  // The plan cases need a computed attribute: state may be made unknown, while name, which is only
  // optional, refuses SetNew.
  schema["state"] = plugin::Schema{.Type = plugin::ValueType::TypeInt, .Computed = true};
  const plugin::Type t = plugin::ImpliedType(schema, true);
  // The state attribute is left out, so the object holds it as null.
  const Value prior = Value::Object({{"name", Value::String("a")}, {"id", Value::String("7")}}, t);
  const struct {
    const char* what;
    std::function<void(plugin::DiffAccessor&)> write;
    std::string want;  // "" for ok
  } cases[] = {
      {"a computed attribute made unknown", [](auto& d) { (void)d.SetNewComputed("state"); }, ""},
      {"a misspelt name", [](auto& d) { (void)d.SetNewComputed("stat"); },
       "corvane_thing plan could not store a planned value (a fault of the provider: please report it): cannot set "
       "\"stat\": the schema does not declare this attribute (at stat)"},
      {"a configured attribute", [](auto& d) { (void)d.SetNew("name", Value::String("b")); },
       "only computed attributes can be changed (at name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plugin::Resource r;
    r.Schema = schema;
    r.CustomizeDiff = [&c](plugin::DiffAccessor& d, const plugin::Meta&) -> plugin::Status {
      c.write(d);
      return {};
    };
    const plugin::Resource checked = checkedWrites("corvane_thing", r);
    // Prior, planned and configured values are the same, so the plan holds no change besides what
    // the case writes.
    plugin::DiffAccessor d(checked.Schema, prior, prior, prior);
    const std::string got = Show(checked.CustomizeDiff(d, {}));
    if (c.want.empty()) {
      EXPECT_EQ(got, "ok");
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
  }
}

TEST(CheckedWrites, SetIfDeclaredWritesOnlyWhatTheSchemaDeclares) {
  const plugin::SchemaMap schema = Schema();  // the accessor refers to it
  auto d = plugin::ResourceAccessor::FromRaw(schema, {});
  EXPECT_EQ(Show(setIfDeclared(d, "clusters", Value::List({}))), "ok");
  EXPECT_EQ(Show(setIfDeclared(d, "size", Value::Int(3))), "ok");
  EXPECT_EQ(d.GetInt("size"), 3);
  // Skipping clusters must leave no recorded failure either, or a checked operation would fail
  // later on. This is looked at before the bad write below.
  EXPECT_FALSE(d.FirstSetError().has_value());
  // A declared attribute's write is checked as any other.
  EXPECT_NE(Show(setIfDeclared(d, "size", Value::String("big"))).find("expected a whole number"), std::string::npos);
}

// Every resource the provider registers fails a read that wrote what its
// schema does not declare, even one that ends without an error of its own
// (here: the entity is gone, so the read only drops it).
TEST(CheckedWrites, EveryResourceOfTheProviderIsChecked) {
  const plugin::Provider p = Provider();
  for (const auto& [type, r] : p.ResourcesMap) {
    SCOPED_TRACE(type);
    testing::FakeCloud cloud;
    // This read is answered with a pool, so a missing entity is an empty pool; for the other types
    // it is a NO_EXISTS refusal.
    if (type == "corvane_acl") {
      cloud.caller->AnswerBody("<ACL_POOL></ACL_POOL>");
    } else {
      cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "Error getting it [7]."));
    }
    std::map<std::string, Value> state = {{"name", Value::String("n")}};
    if (type == "corvane_acl") {
      state = {{"user", Value::String("#1")}, {"resource", Value::String("VM/*")}, {"rights", Value::String("USE")}};
    }
    auto d = plugin::ResourceAccessor::FromRaw(r.Schema, state, "7");
    (void)d.Set("no_such_attribute", Value::String("x"));
    // The stray write was made on the accessor before the read began, so the error must appear
    // whatever the read itself writes.
    const std::string got = Show(r.Read(d, plugin::Meta(cloud.controller)));
    EXPECT_NE(got.find(type + " read could not store what it read"), std::string::npos) << got;
    EXPECT_NE(got.find("(at no_such_attribute)"), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace corvane
