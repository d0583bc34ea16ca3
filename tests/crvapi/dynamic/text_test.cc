// Texts the template model produces: pair values of each kind, upper-cased
// keys, shortest float texts and base64.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::dynamic {
namespace {

// Each row's value converts implicitly to Value, so the table also covers which C++ types can be
// passed at all, including those that are then refused.
struct ValueCase {
  const char* name;
  Value value;
  const char* text;  // nullptr: rejected
};

TEST(MakePairTest, ValueKinds) {
  const std::string str = "from string";
  const std::string_view view = "from view";
  // A null pointer of character type counts as empty text, while the bare nullptr in the last row
  // has no text type and is rejected.
  const char* null_text = nullptr;
  // Floating values print with six decimals, rounded: 0.1234567 gives "0.123457". The float 0.1f
  // is slightly above 0.1, but the excess lies beyond the sixth decimal.
  const ValueCase cases[] = {
      {"literal", "web", "web"},
      {"std::string", str, "from string"},
      {"string_view", view, "from view"},
      {"null char pointer", null_text, ""},
      {"int", -42, "-42"},
      {"long", 123456789012L, "123456789012"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"unsigned", 7u, "7"},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"double half", 0.5, "0.500000"},
      {"double two", 2.0, "2.000000"},
      {"double negative", -2.5, "-2.500000"},
      {"double large", 1e6, "1000000.000000"},
      {"double rounds", 0.1234567, "0.123457"},
      {"float", 2.5f, "2.500000"},
      {"float exact value", 0.1f, "0.100000"},
      {"bool", true, nullptr},
      {"bool false", false, nullptr},
      {"char", 'x', nullptr},
      {"long double", 1.5L, nullptr},
      {"nullptr", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A failed ASSERT leaves the whole test, so later rows don't run; the trace names the row that
    // stopped it.
    SCOPED_TRACE(c.name);
    auto p = MakePair("key", c.value);
    if (c.text == nullptr) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().message(), "MakePair: Unexpected type");
    } else {
      ASSERT_TRUE(p.ok()) << p.error().message();
      EXPECT_EQ(p->Key(), "KEY");
      EXPECT_EQ(p->Value, c.text);
    }
  }
}

TEST(ToUpperTest, Table) {
  // Mapping is by code point, so the byte count can change: dotless i shrinks from two bytes to
  // one. Where a letter that is also a hex digit follows a byte escape, it is written as \x64 or
  // in a separate literal, because the escape would otherwise swallow it.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"cpu", "CPU"},
      {"Sched_Action-2", "SCHED_ACTION-2"},
      {"caf\xC3\xA9", "CAF\xC3\x89"},                   // é -> É
      {"\xC3\xBF", "\xC5\xB8"},                        // ÿ -> Ÿ
      {"\xC3\x9F", "\xC3\x9F"},                        // ß has no single upper case
      {"\xC3\xB7", "\xC3\xB7"},                        // division sign stays
      {"\xC5\x82\xC3\xB3\x64\xC5\xBA", "\xC5\x81\xC3\x93\x44\xC5\xB9"},  // łódź
      {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},        // ας -> ΑΣ
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"},
      {"\xD1\x91", "\xD0\x81"},                        // ё -> Ё
      {"\xC4\xB1", "I"},                               // dotless i
      {"\xE2\x82\xAC" "a", "\xE2\x82\xAC" "A"},        // three-byte sequence kept
      {"\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80Z"},      // four-byte sequence kept
      {"a\xFF\xC3", "A\xFF\xC3"},                      // invalid bytes kept
      {"\xC3" "a", "\xC3" "A"},                        // truncated sequence kept
  };
  for (const auto& c : cases) EXPECT_EQ(ToUpper(c.in), c.out) << c.in;
}

TEST(ShortestFloatTest, Table) {
  // Exponent form starts at 1e6 and below 0.0001: 999999 and 0.0001 stay plain, 1234567 and 1e-5
  // don't.
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.5, "0.5"},        {2, "2"},           {1e6, "1e+06"},       {1e-5, "1e-05"},
      {0.1, "0.1"},        {123456.7, "123456.7"}, {999999, "999999"}, {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},  {0.00012, "0.00012"}, {1.5e-5, "1.5e-05"}, {-2.25, "-2.25"},
      {0, "0"},            {1e21, "1e+21"},    {1e100, "1e+100"},    {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string s = ShortestFloat(c.in);
    EXPECT_EQ(s, c.out);
    // Exact equality is meant: the text must have enough digits to read back as the same double,
    // which takes 17 for 0.30000000000000004.
    EXPECT_EQ(std::stod(s), c.in) << s;
  }
}

TEST(Base64Test, Rfc4648Vectors) {
  // The inputs cover each remainder of length by three: one byte left gives "==", two give "=",
  // none gives no padding. The last row has high bytes: FF FE FD splits into 63, 63, 59, 61, hence
  // "//79".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace crvapi::dynamic
