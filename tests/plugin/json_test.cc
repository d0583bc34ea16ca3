/*
 * Checks the JSON codec from both sides: values are encoded against a type and compared as exact
 * text, and JSON text is decoded against a type and compared as a value, a debug string or an
 * error message. The type passed to each call steers the result, since the same JSON string can
 * become a number, a bool or a string depending on the attribute it lands in. A round trip ties
 * the two directions together. The tests share no state, so they can run in any order.
 */
#include "plugin/json.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

// Expected text is compared byte for byte, so spacing and order count: the set given as 2, 1 must
// come out as [2,1], unsorted. An attribute left out of an object, like s in the inner case, is
// still written as null. Under a dynamic type the value is wrapped with its type, because the
// reader could not recover it otherwise.
TEST(JSONTest, EncodesEveryKind) {
  Type inner = Obj({{"n", Type::Number()}, {"s", Type::String()}});
  struct Case {
    Value v;
    Type t;
    const char* want;
  } cases[] = {
      {Value::Null(Type::String()), Type::String(), "null"},
      {Value::Bool(true), Type::Bool(), "true"},
      {Value::Int(-12), Type::Number(), "-12"},
      {Value::Float(0.5), Type::Number(), "0.5"},
      {*Value::NumberFromText("123456789012345678901234567890"), Type::Number(),
       "123456789012345678901234567890"},
      {*Value::NumberFromText("0.1"), Type::Number(), "0.1"},
      {Value::String("a\"b\n"), Type::String(), "\"a\\\"b\\n\""},
      {Value::List(Type::String(), {Value::String("x"), Value::Null(Type::String())}), Type::List(Type::String()),
       "[\"x\",null]"},
      {Value::Set(Type::Number(), {Value::Int(2), Value::Int(1)}), Type::Set(Type::Number()), "[2,1]"},
      {Value::Map(Type::Bool(), {{"k", Value::Bool(false)}}), Type::Map(Type::Bool()), "{\"k\":false}"},
      {Value::Object({{"n", Value::Int(1)}}, inner), inner, "{\"n\":1,\"s\":null}"},
      {Value::Tuple({Value::Int(1), Value::String("a")}), Type::Tuple({Type::Number(), Type::String()}),
       "[1,\"a\"]"},
      {Value::String("x"), Type::Dynamic(), "{\"type\":\"string\",\"value\":\"x\"}"},
      // JSON has no unknowns: they are written as null.
      {Value::Unknown(Type::String()), Type::String(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJSON(c.v, c.t), c.want) << c.v.DebugString();
  // Without a type argument the value is encoded plainly, with no dynamic wrapper.
  EXPECT_EQ(EncodeJSON(Value::Object({{"a", Value::Int(1)}})), "{\"a\":1}");
}

TEST(JSONTest, RoundTripsKnownValues) {
  Type t = Obj({{"big", Type::Number()},
                {"d", Type::Dynamic()},
                {"l", Type::List(Type::Number())},
                {"m", Type::Map(Type::String())},
                {"s", Type::Set(Obj({{"x", Type::Bool()}}))}});
  // The numbers are picked to expose any detour through a double: big has more digits than a
  // double holds, and 9223372036854775807, the largest signed 64-bit integer, would round to
  // 9223372036854775808. The non-ASCII key and value check that UTF-8 survives both directions.
  Value v = Value::Object(
      {{"big", *Value::NumberFromText("-1.000000000000000000000000001e-30")},
       {"d", Value::List(Type::String(), {Value::String("a")})},
       {"l", Value::List(Type::Number(), {Value::Int(9223372036854775807), Value::Float(-0.75)})},
       {"m", Value::Map(Type::String(), {{"ü", Value::String("€")}})},
       {"s", Value::Set(Obj({{"x", Type::Bool()}}), {Value::Object({{"x", Value::Bool(true)}})})}},
      t);
  std::string text = EncodeJSON(v, t);
  auto back = DecodeJSON(text, t);
  // Stops the test here on failure, since the next check dereferences the result.
  ASSERT_TRUE(back.ok()) << text << ": " << back.error();
  EXPECT_EQ(*back, v) << text;
}

// Primitives convert towards the attribute's type. A number turned into a string uses its
// normalized form, so 1.50 becomes "1.5". 18446744073709551617 is 2^64 + 1, which fits no 64-bit
// integer and must stay exact.
TEST(JSONTest, DecodesTheWayTheHostsDecoderDoes) {
  Type t = Obj({{"b", Type::Bool()}, {"n", Type::Number()}, {"s", Type::String()}});
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"{\"n\": \"12\"}", "{\"b\": null, \"n\": 12, \"s\": null}"},        // numeric string
      {"{\"s\": 1.50}", "{\"b\": null, \"n\": null, \"s\": \"1.5\"}"},     // number as string
      {"{\"s\": true}", "{\"b\": null, \"n\": null, \"s\": \"true\"}"},    // bool as string
      {"{\"b\": \"false\"}", "{\"b\": false, \"n\": null, \"s\": null}"},
      {"{\"n\": 18446744073709551617}", "{\"b\": null, \"n\": 18446744073709551617, \"s\": null}"},
      {"{}", "{\"b\": null, \"n\": null, \"s\": null}"},                    // missing attributes are null
      {" null ", "null"},
  };
  for (const auto& c : cases) {
    auto v = DecodeJSON(c.json, t);
    ASSERT_TRUE(v.ok()) << c.json << ": " << v.error();
    EXPECT_EQ(v->DebugString(), c.want) << c.json;
  }
  // The type is read from the document itself, so both the decoded type and the value are checked.
  auto dyn = DecodeJSON("{\"type\":[\"map\",\"number\"],\"value\":{\"a\":1}}", Type::Dynamic());
  ASSERT_TRUE(dyn.ok()) << dyn.error();
  EXPECT_EQ(dyn->type(), Type::Map(Type::Number()));
  EXPECT_EQ(dyn->DebugString(), "{\"a\": 1}");
}

// The same input is decoded twice: by default the extra attribute is an error that names it, and
// with the option set it disappears while the known attribute is kept.
TEST(JSONTest, UnknownAttributesFailOrAreDropped) {
  Type t = Obj({{"a", Type::String()}});
  auto strict = DecodeJSON("{\"a\":\"x\",\"old\":1}", t);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), "json: unsupported attribute \"old\"");
  auto lenient = DecodeJSON("{\"a\":\"x\",\"old\":1}", t, {.drop_unknown_attributes = true});
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_EQ(lenient->DebugString(), "{\"a\": \"x\"}");
}

TEST(JSONTest, MalformedInputIsAnError) {
  Type t = Obj({{"l", Type::List(Obj({{"n", Type::Number()}}))}, {"s", Type::String()}});
  // The brackets are never closed, so this input is also incomplete; the expected message shows
  // that the depth limit is hit before the end of the text is noticed.
  std::string deep(200, '[');
  struct Case {
    std::string json;
    Type t;
    std::string want;
  } cases[] = {
      {"{\"l\":[{\"n\":\"x\"}]}", t, "json: at l[0].n: \"x\" is not a number"},
      {"{\"l\":{}}", t, "json: at l: list required, got object"},
      {"{\"s\":[]}", t, "json: at s: string required, got array"},
      {"[1,2]", Type::Tuple({Type::Number()}), "json: tuple of 1 elements required"},
      {"\"x\"", Type::Dynamic(), "json: dynamic value must be an object with type and value"},
      {"{\"type\":\"nope\",\"value\":1}", Type::Dynamic(),
       "json: dynamic value type: invalid primitive type name \"nope\""},
      {deep, Type::Dynamic(), "json: JSON is nested too deeply"},
  };
  // Apart from the deep input, these cases are valid JSON that does not fit the type. Errors
  // inside a value carry its path, such as l[0].n for attribute n of the first list element.
  for (const auto& c : cases) {
    auto v = DecodeJSON(c.json, c.t);
    ASSERT_FALSE(v.ok()) << c.json;
    EXPECT_EQ(v.error(), c.want) << c.json;
  }
  // These fail as JSON text, including a byte that is not valid UTF-8 and a second value after the
  // first. Only the message prefix is compared, leaving the byte offset and detail free to vary.
  for (const char* bad : {"", "{", "{\"s\":}", "nul", "{\"s\":\"\xff\"}", "1 2"}) {
    auto v = DecodeJSON(bad, t);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_EQ(v.error().rfind("json: invalid JSON at byte ", 0), 0u) << bad << ": " << v.error();
  }
}

}  // namespace
}  // namespace plugin
