// The small conversions every resource shares.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/ids.h"
#include "corvane/values.h"

namespace corvane {
namespace {

using plugin::Value;

TEST(Values, InArrayFindsTheFirstExactMatch) {
  // "web" stands at 0 and again at 3, so an answer of 0 shows that the search stops at the first
  // match. "Web" at 1 shows that case counts.
  const std::vector<std::string> list = {"web", "Web", "db", "web"};
  EXPECT_EQ(inArray("web", list), 0);
  EXPECT_EQ(inArray("Web", list), 1);
  EXPECT_EQ(inArray("db", list), 2);
  EXPECT_EQ(inArray("WEB", list), -1);
  EXPECT_EQ(inArray("", list), -1);
  EXPECT_EQ(inArray("web", {}), -1);
}

TEST(IDs, JoinIDsWritesWhatParseIDListReads) {
  // An empty or null list joins to empty text, and an unknown element is skipped without leaving a
  // stray separator: 4, unknown, 5 gives "4,5".
  const struct {
    Value list;
    std::string sep, want;
  } cases[] = {
      {Value::List({Value::Int(1), Value::Int(2), Value::Int(3)}), ",", "1,2,3"},
      {Value::List({Value::Int(7)}), ",", "7"},
      {Value::List(plugin::Type::Number(), {}), ",", ""},
      {Value::Null(plugin::Type::List(plugin::Type::Number())), ",", ""},
      {Value::List({Value::Int(-1), Value::Int(20)}), ", ", "-1, 20"},
      {Value::List({Value::Int(0), Value::Int(9223372036854775807)}), ",", "0,9223372036854775807"},
      // What is no known number is no ID.
      {Value::List({Value::Int(4), Value::Unknown(plugin::Type::Number()), Value::Int(5)}), ",", "4,5"},
  };
  for (const auto& c : cases) {
    const std::string got = joinIDs(c.list, c.sep);
    EXPECT_EQ(got, c.want) << c.list.DebugString();
    // Only the bare comma can be read back: after ", " the next piece would start with a space,
    // which parseIDList refuses as invalid syntax.
    if (c.sep == ",") {
      // Read back, the text gives the same IDs.
      auto ids = parseIDList(got);
      ASSERT_TRUE(ids.ok()) << got;
      EXPECT_EQ(joinIDs(*ids), got);
    }
  }
  // The same function also takes plain int64_t vectors, and its separator defaults to a comma.
  EXPECT_EQ(joinIDs(std::vector<int64_t>{3, 14}), "3,14");
  EXPECT_EQ(joinIDs(std::vector<int64_t>{3, 14}, ", "), "3, 14");
  EXPECT_EQ(joinIDs(std::vector<int64_t>{}), "");
  EXPECT_EQ(joinTexts({"x", "y z"}, ", "), "x, y z");
  EXPECT_EQ(joinTexts({}, ", "), "");
}

TEST(Values, IsEmptyValueOfHostValues) {
  // Only the outer value counts. A list holding one empty string and an object whose member is 0
  // are not empty, and neither is false, while the numbers 0 and 0.0 are.
  const struct {
    Value v;
    bool empty;
  } cases[] = {
      {Value::Int(0), true},
      {Value::Int(5), false},
      {Value::Float(0.0), true},
      {Value::Float(0.25), false},
      {Value::String(""), true},
      {Value::String("x"), false},
      {Value::List(plugin::Type::String(), {}), true},
      {Value::List({Value::String("")}), false},
      {Value::Map(plugin::Type::String(), {}), true},
      {Value::Null(plugin::Type::String()), true},
      {Value::Bool(false), false},
      {Value::Bool(true), false},
      {Value::Object({{"a", Value::Int(0)}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEmptyValue(c.v), c.empty) << c.v.DebugString();
  }
}

TEST(Values, QuoteEscapes) {
  EXPECT_EQ(Quote("permissions"), "\"permissions\"");
  // A control byte without a short escape is written out as the four characters \x01.
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
  // Printable text outside ASCII stays as it is.
  EXPECT_EQ(Quote("é"), "\"é\"");
}

// The one reader of the cloud's ID lists ("1,2,3"), for template keys and
// block fields alike.
TEST(IDs, ParseIDList) {
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"", "[]"},
      {"7", "[7]"},
      {"1,2,3", "[1 2 3]"},
      {"0,,5", "[0 5]"},  // empty pieces are skipped
      {",4,", "[4]"},
      {"-1,2", "[-1 2]"},
      {"1,x", "error:cannot parse \"x\" as an integer: invalid syntax"},
      {"1, 2", "error:cannot parse \" 2\" as an integer: invalid syntax"},
      {"99999999999999999999", "error:cannot parse \"99999999999999999999\" as an integer: value out of range"},
  };
  for (const auto& c : cases) {
    auto ids = parseIDList(c.text);
    // Success and failure are folded into one string, so a single column of the table can hold
    // either the printed list or the exact error message.
    EXPECT_EQ(ids.ok() ? DefaultForm(intListValue(ids.value())) : "error:" + ids.error().message, c.want) << c.text;
  }
}

TEST(IDs, ParseNumbers) {
  EXPECT_EQ(ParseUint64("42").value(), 42u);
  EXPECT_EQ(ParseUint64("18446744073709551615").value(), UINT64_MAX);
  // One above the largest uint64 must fail as out of range and not wrap around to 0.
  EXPECT_EQ(ParseUint64("18446744073709551616").error().message,
            "cannot parse \"18446744073709551616\" as an integer: value out of range");
  // The unsigned parser takes no sign at all, so even "+1" is refused, whereas ParseInt64 below
  // accepts "+7".
  for (const char* bad : {"", "-1", "+1", "1a", " 1", "0x1"}) {
    EXPECT_EQ(ParseUint64(bad).error().message,
              std::string("cannot parse ") + Quote(bad) + " as an integer: invalid syntax")
        << bad;
  }
  EXPECT_EQ(ParseInt64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(ParseInt64("+7").value(), 7);
  EXPECT_EQ(ParseInt64("9223372036854775808").error().message,
            "cannot parse \"9223372036854775808\" as an integer: value out of range");
  // A sign with no digit after it is a syntax error, not zero.
  EXPECT_EQ(ParseInt64("-").error().message, "cannot parse \"-\" as an integer: invalid syntax");
}

}  // namespace
}  // namespace corvane
