/*
 * Checks the value model and its type descriptions: how numbers are stored, how collections and
 * objects are normalised when built, what equality means, and how values convert between types.
 * Values are mostly compared through their debug text, with a separate type check where that text
 * would hide a difference. Type descriptions are also taken to JSON and back, and malformed JSON
 * must give a specific error message.
 */
#include "plugin/value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace plugin {
namespace {

// Shortens the nested type literals below.
Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

// How a number is held: "int 12", "float 0.5", "big 0.1", or the error.
std::string NumberForm(std::string_view text) {
  // Parsing returns a value or an error, so the result must be checked before the accessors below
  // are used.
  auto v = Value::NumberFromText(text);
  if (!v.ok()) return "error " + v.error();
  // Integers are tested first and big numbers next; what remains is printed as a float.
  if (v->IsInt()) return "int " + std::to_string(v->AsInt());
  if (v->IsBigNumber()) return "big " + v->NumberText();
  return "float " + v->NumberText();
}

TEST(ValueTest, NumbersKeepTheirExactForm) {
  // A number is an integer if it is whole and fits 64 bits, a float if a double holds it exactly,
  // and otherwise decimal text. One past the largest integer is 2^63, a power of two and so exact
  // as a double; the next number up is not and stays text. The same rule keeps 0.1 as text while
  // 0.5 becomes a float. Spelling doesn't matter: "1.0" and "1e3" are integers.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"12", "int 12"},
      {"-9223372036854775808", "int -9223372036854775808"},
      {"9223372036854775807", "int 9223372036854775807"},
      {"9223372036854775808", "float 9.223372036854776e+18"},  // 2^63 is a double
      {"9223372036854775809", "big 9223372036854775809"},
      {"1.0", "int 1"},
      {"1e3", "int 1000"},
      {"-0", "int 0"},
      {"0.5", "float 0.5"},
      {"-2.5e-1", "float -0.25"},
      {"-2.25e-3", "big -0.00225"},
      {"0.1", "big 0.1"},  // not exactly a double: kept as text
      {"123456789012345678901234567890", "big 123456789012345678901234567890"},
      {"1.5e-400", "big 1.5e-400"},
      {"00012.50", "float 12.5"},
      {"", "error \"\" is not a number"},
      {"1e", "error \"1e\" is not a number"},
      {"--1", "error \"--1\" is not a number"},
      {"0x10", "error \"0x10\" is not a number"},
      {"1e999999999999", "error \"1e999999999999\" is not a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberForm(c.text), c.want) << c.text;
}

// Walking the elements of a temporary must not read storage it freed (ASan
// reports it in the sanitized run).
TEST(ValueTest, ElementsOfATemporaryOutliveIt) {
  // The text is too long for a string's internal buffer in common libraries, so it lives on the
  // heap, where a read after release can be detected.
  auto make = [] {
    return Value::List(Type::String(), {Value::String("a-long-enough-text-to-live-on-the-heap"),
                                        Value::String("b")});
  };
  std::string joined;
  // Before C++23 the list returned by make() is destroyed before the first pass of the loop, so
  // what elements() returns must not depend on it.
  for (const Value& e : make().elements()) joined += e.AsString();
  // The same holds for the entries of a map, whose keys are read as well as its values.
  for (const auto& [k, e] : Value::Map(Type::String(), {{"k", Value::String("v")}}).entries()) {
    joined += k + e.AsString();
  }
  EXPECT_EQ(joined, "a-long-enough-text-to-live-on-the-heapbkv");
}

TEST(ValueTest, FloatBuilderNormalises) {
  // A whole double is stored as an integer, so 3.0 and 3 are the same value however they were
  // built.
  EXPECT_TRUE(Value::Float(3.0).IsInt());
  EXPECT_EQ(Value::Float(3.0).AsInt(), 3);
  EXPECT_FALSE(Value::Float(0.5).IsInt());
  EXPECT_EQ(Value::Float(0.5).AsFloat(), 0.5);
  // NaN has no counterpart among the numbers here and becomes null, while infinity is kept as a
  // number.
  EXPECT_TRUE(Value::Float(std::nan("")).IsNull());
  EXPECT_EQ(Value::Float(std::numeric_limits<double>::infinity()).NumberText(), "Infinity");
  // A value beyond the 64-bit range is clamped to the nearest limit; a plain cast would be
  // undefined behaviour.
  EXPECT_EQ(Value::Float(1e300).AsInt(), std::numeric_limits<int64_t>::max());
  auto big = Value::NumberFromText("0.1");
  ASSERT_TRUE(big.ok());
  // Reading decimal text as a double gives the nearest one, so the exact form is lost only at this
  // point.
  EXPECT_DOUBLE_EQ(big->AsFloat(), 0.1);
}

TEST(ValueTest, EqualityIsDeep) {
  // The same two elements in both orders show that order counts for lists and not for sets.
  auto set_ab = Value::Set(Type::String(), {Value::String("a"), Value::String("b")});
  auto set_ba = Value::Set(Type::String(), {Value::String("b"), Value::String("a")});
  auto list_ab = Value::List(Type::String(), {Value::String("a"), Value::String("b")});
  auto list_ba = Value::List(Type::String(), {Value::String("b"), Value::String("a")});
  EXPECT_EQ(set_ab, set_ba);
  EXPECT_NE(list_ab, list_ba);
  EXPECT_NE(list_ab, set_ab);
  EXPECT_EQ(Value::Int(1), Value::Float(1.0));
  EXPECT_NE(Value::Int(1), Value::Float(1.5));
  EXPECT_EQ(*Value::NumberFromText("0.10"), *Value::NumberFromText("0.1"));
  // The decimal 0.1 and the double nearest to it are different numbers, so they are unequal even
  // though both are written as 0.1. Trailing zeros, as in the line above, make no difference.
  EXPECT_NE(*Value::NumberFromText("0.1"), Value::Float(0.1));
  EXPECT_EQ(Value::Unknown(Type::String()), Value::Unknown(Type::String()));
  EXPECT_NE(Value::Unknown(Type::String()), Value::Null(Type::String()));
  // A null carries its type, so nulls of different types differ, and an empty string is not a
  // null.
  EXPECT_NE(Value::Null(Type::String()), Value::Null(Type::Number()));
  EXPECT_NE(Value::String(""), Value::Null(Type::String()));
  // Leaving out "b" and setting it to null must build the same object, because the type fills in
  // the missing attribute.
  auto o1 = Value::Object({{"a", Value::Int(1)}}, Obj({{"a", Type::Number()}, {"b", Type::String()}}));
  auto o2 = Value::Object({{"a", Value::Int(1)}, {"b", Value::Null(Type::String())}},
                          Obj({{"a", Type::Number()}, {"b", Type::String()}}));
  EXPECT_EQ(o1, o2);
}

TEST(ValueTest, SetCollapsesDuplicatesKeepingFirstOccurrence) {
  auto s = Value::Set(Type::String(), {Value::String("b"), Value::String("a"), Value::String("b"),
                                       Value::Unknown(Type::String()), Value::Unknown(Type::String())});
  // Unknown elements may turn out different, so they never collapse.
  EXPECT_EQ(s.DebugString(), "set[\"b\", \"a\", <unknown string>, <unknown string>]");
  // Three spellings of 2 all normalise to the same integer, so the set ends up with one element.
  auto nums = Value::Set(Type::Number(), {Value::Int(2), Value::Float(2.0), *Value::NumberFromText("2.000")});
  EXPECT_EQ(nums.DebugString(), "set[2]");
}

TEST(ValueTest, ObjectFollowsItsType) {
  // The type decides the object's shape: "extra" is dropped, the missing "n" becomes a null
  // number, and the list given for "tags" turns into a set, where the repeated "a" collapses.
  Type t = Obj({{"name", Type::String()}, {"tags", Type::Set(Type::String())}, {"n", Type::Number()}});
  auto v = Value::Object({{"name", Value::String("x")},
                          {"tags", Value::List({Value::String("a"), Value::String("a")})},
                          {"extra", Value::Bool(true)}},
                         t);
  EXPECT_EQ(v.type(), t);
  EXPECT_EQ(v.DebugString(), "{\"n\": null, \"name\": \"x\", \"tags\": set[\"a\"]}");
  EXPECT_EQ(v.Attr("tags")->type(), Type::Set(Type::String()));
  // A null pointer means the type has no such attribute, while an attribute without a value gives
  // a pointer to a null value.
  EXPECT_EQ(v.Attr("extra"), nullptr);
  EXPECT_TRUE(v.Attr("n")->IsNull());
  EXPECT_EQ(v.Attr("n")->type(), Type::Number());
}

TEST(ValueTest, WhollyKnownLooksInside) {
  // One unknown element two levels down leaves the outer object known but not wholly known. A null
  // counts as known, since its value is settled.
  auto inner = Value::List(Type::String(), {Value::String("a"), Value::Unknown(Type::String())});
  auto outer = Value::Object({{"l", inner}, {"s", Value::String("x")}});
  EXPECT_TRUE(outer.IsKnown());
  EXPECT_FALSE(outer.IsWhollyKnown());
  EXPECT_TRUE(Value::Null(Type::String()).IsWhollyKnown());
  EXPECT_FALSE(Value::Unknown(Type::String()).IsKnown());
}

// Asking for the wrong kind gives that accessor's zero value instead of failing, so callers must
// check the kind when the difference matters.
TEST(ValueTest, AccessorsOfOtherKindsYieldZeroValues) {
  auto s = Value::String("x");
  EXPECT_FALSE(s.AsBool());
  EXPECT_EQ(s.AsInt(), 0);
  EXPECT_TRUE(s.elements().empty());
  EXPECT_EQ(Value::Unknown(Type::String()).AsString(), "");
  EXPECT_EQ(Value::Int(5).AsString(), "");
  // The key exists, but Attr looks up object attributes and finds nothing in a map.
  EXPECT_EQ(Value::Map({{"a", Value::Int(1)}}).Attr("a"), nullptr);
}

TEST(ValueTest, UntypedBuildersUseTheCommonElementType) {
  EXPECT_EQ(Value::List({Value::String("a"), Value::String("b")}).type(), Type::List(Type::String()));
  // Without one shared type, or without elements as in the next check, the element type falls back
  // to dynamic.
  EXPECT_EQ(Value::List({Value::String("a"), Value::Int(1)}).type(), Type::List(Type::Dynamic()));
  EXPECT_EQ(Value::List({}).type(), Type::List(Type::Dynamic()));
  EXPECT_EQ(Value::Map({{"a", Value::Int(1)}}).type(), Type::Map(Type::Number()));
}

TEST(ValueTest, ConvertFollowsTheTypeSystem) {
  // "b" is a list so that the map case can show a missing attribute becoming null whatever its
  // type.
  Type obj = Obj({{"a", Type::Number()}, {"b", Type::List(Type::String())}});
  // Strings convert to numbers and bools only when the text fits, so "yes" is refused. Collections
  // convert element by element, and list to set also drops duplicates. A map can become an object
  // if its keys are known attributes: "a" converts and the absent "b" turns null, while "c" is an
  // error. Errors inside an object start with the attribute's name. Untyped nulls and unknowns
  // take on the target type.
  struct Case {
    Value in;
    Type to;
    std::string want;  // DebugString or "error: ..."
  } cases[] = {
      {Value::String("12"), Type::Number(), "12"},
      {Value::String("1.5"), Type::Number(), "1.5"},
      {Value::Int(7), Type::String(), "\"7\""},
      {Value::Float(0.25), Type::String(), "\"0.25\""},
      {Value::Bool(true), Type::String(), "\"true\""},
      {Value::String("false"), Type::Bool(), "false"},
      {Value::String("x"), Type::Number(), "error: a number is required"},
      {Value::String("yes"), Type::Bool(), "error: a bool is required"},
      {Value::List({Value::String("b"), Value::String("a"), Value::String("b")}), Type::Set(Type::String()),
       "set[\"b\", \"a\"]"},
      {Value::List({Value::Int(1)}), Type::List(Type::String()), "[\"1\"]"},
      {Value::Map({{"a", Value::String("1")}}), obj, "{\"a\": 1, \"b\": null}"},
      {Value::Map({{"c", Value::String("1")}}), obj, "error: unsupported attribute \"c\""},
      {Value::Object({{"a", Value::List({Value::Bool(true)})}}), obj,
       "error: a: number required, got list"},
      {Value::List({Value::String("x")}), Type::Map(Type::String()), "error: map required, got list"},
      {Value::Null(), Type::String(), "null"},
      {Value::Unknown(), Type::List(Type::String()), "<unknown list(string)>"},
  };
  for (const auto& c : cases) {
    auto r = Convert(c.in, c.to);
    std::string got = r.ok() ? r->DebugString() : "error: " + r.error();
    EXPECT_EQ(got, c.want) << c.in.DebugString() << " to " << c.to.DebugString();
    // Debug text shows "null" for any type, so only this check proves that the result has the
    // requested one.
    if (r.ok()) {
      EXPECT_EQ(r->type(), c.to) << c.in.DebugString();
    }
  }
}

TEST(TypeTest, JSONFormRoundTrips) {
  // Object attributes appear in name order without spaces, so the JSON can be compared as exact
  // text.
  struct Case {
    Type t;
    const char* json;
  } cases[] = {
      {Type::String(), "\"string\""},
      {Type::Number(), "\"number\""},
      {Type::Bool(), "\"bool\""},
      {Type::Dynamic(), "\"dynamic\""},
      {Type::List(Type::String()), "[\"list\",\"string\"]"},
      {Type::Set(Type::Number()), "[\"set\",\"number\"]"},
      {Type::Map(Type::Bool()), "[\"map\",\"bool\"]"},
      {Type::Set(Obj({{"name", Type::String()}, {"size", Type::Number()}})),
       "[\"set\",[\"object\",{\"name\":\"string\",\"size\":\"number\"}]]"},
      {Obj({}), "[\"object\",{}]"},
      {Type::Tuple({Type::String(), Type::Bool()}), "[\"tuple\",[\"string\",\"bool\"]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.ToJSONString(), c.json);
    auto back = Type::FromJSONString(c.json);
    // The assertion stops the test before a failed result is dereferenced.
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.error();
    EXPECT_EQ(*back, c.t) << c.json;
  }
}

TEST(TypeTest, JSONFormErrors) {
  // Errors inside an object name the attribute they occurred in. Text cut off in the middle and
  // empty text share one message, since neither is valid JSON.
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"\"strin\"", "invalid primitive type name \"strin\""},
      {"[\"list\"]", "the list type needs exactly one element type"},
      {"[\"list\",\"string\",\"x\"]", "the list type needs exactly one element type"},
      {"[\"object\",[]]", "the object type's attributes must be a JSON object"},
      {"[\"object\",{\"a\":\"nope\"}]", "attribute \"a\": invalid primitive type name \"nope\""},
      {"[\"bag\",\"string\"]", "invalid type kind \"bag\""},
      {"42", "a type must be a string or an array starting with a kind name"},
      {"[\"list\",", "type is not valid JSON"},
      {"", "type is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto t = Type::FromJSONString(c.json);
    // The error text is read next, so the test must stop here if parsing succeeded.
    ASSERT_FALSE(t.ok()) << c.json;
    EXPECT_EQ(t.error(), c.want) << c.json;
  }
  // An optional-attributes list is accepted and carries no meaning for values.
  auto opt = Type::FromJSONString("[\"object\",{\"a\":\"string\"},[\"a\"]]");
  ASSERT_TRUE(opt.ok());
  EXPECT_EQ(*opt, Obj({{"a", Type::String()}}));
  std::string deep;
  // One hundred balanced levels are valid JSON and a valid list type, so depth is the only reason
  // left to refuse them.
  for (int i = 0; i < 100; ++i) deep += "[\"list\",";
  deep += "\"string\"";
  for (int i = 0; i < 100; ++i) deep += "]";
  EXPECT_EQ(Type::FromJSONString(deep).error(), "type is nested too deeply");
}

TEST(TypeTest, DebugString) {
  // This form is for people to read: names are unquoted and brackets show nesting, unlike the JSON
  // form.
  EXPECT_EQ(Obj({{"a", Type::List(Type::Map(Type::Number()))}, {"b", Type::Bool()}}).DebugString(),
            "object({a: list(map(number)), b: bool})");
}

}  // namespace
}  // namespace plugin
