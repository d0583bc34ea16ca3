/*
 * Checks the MessagePack encoder and decoder against exact bytes and against each other, with a
 * Type steering both directions. Expected bytes are written as hex text: Hex and Str build it, and
 * FromHex turns it back into input for the decoder. Values are encoded and compared, or sent round
 * and compared with themselves; forms the encoder does not write go to the decoder alone. Broken
 * input must end in an error with a precise text. The worked-example schema supplies the nested
 * type for the byte-exact test and the truncation test.
 */
#include "plugin/msgpack.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "plugin/provider.h"
#include "plugin/schema.h"

namespace plugin {
namespace {

// Gives two lower-case digits for each byte with one space between bytes, so a mismatch can be
// read byte by byte. Empty input gives an empty text.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, since a plain char may be negative from 80 upwards and would
  // then index outside the digits. For c0 the two lookups are 12 and 0.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses Hex. Characters other than 0-9 and a-f are skipped, so spacing is free, but upper-case
// digits would be skipped as well, and a last digit without a partner is dropped.
std::string FromHex(std::string_view hex) {
  std::string out;
  // Holds the high half of a byte until its low half arrives; -1 means that none is waiting.
  int nibble = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      // For "d4" the waiting half is 13 and the new one is 4, so the byte is 13 * 16 + 4 = 212.
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

// Hex of a text's bytes, for building expectations with strings in them.
std::string Str(std::string_view s) {
  // A short string's header is a0 plus its length, so "vm1" becomes a3 76 6d 31. This form ends at
  // 31 bytes; a longer text needs another header, which a case has to spell out itself.
  std::string out = Hex(std::string(1, static_cast<char>(0xa0 + s.size())));
  return out + " " + Hex(s);
}

Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

// The resource of the worked example: id (implicit), name, size, tags and a disk block.
SchemaMap WorkedExampleSchema() {
  auto disk = std::make_shared<Resource>();
  disk->Schema = {
      {"image", Schema{.Type = ValueType::TypeString, .Required = true}},
      {"size", Schema{.Type = ValueType::TypeInt, .Optional = true}},
  };
  return {
      {"name", Schema{.Type = ValueType::TypeString, .Required = true}},
      {"size", Schema{.Type = ValueType::TypeInt, .Optional = true}},
      {"tags", Schema{.Type = ValueType::TypeMap, .Optional = true}},
      {"disk", Schema{.Type = ValueType::TypeList, .Optional = true, .ElemResource = disk}},
  };
}

TEST(MsgpackTest, WorkedExampleBytes) {
  // The true adds id to the four declared attributes, which makes the five entries announced by
  // the leading 85 below.
  Type t = ImpliedType(WorkedExampleSchema(), true);
  // The element type is taken out of the resource type, so that the block value has exactly the
  // type its list expects.
  Type disk_t = t.attributes().at("disk").element();
  // Size is left out on purpose: an object is written with all its attributes, so the block still
  // has two entries (82) and size appears as c0.
  Value disk = Value::Object({{"image", Value::String("ubuntu")}}, disk_t);
  Value proposed = Value::Object({{"name", Value::String("vm1")}, {"disk", Value::List(disk_t, {disk})}}, t);
  // Attributes are expected in name order at both levels: disk, id, name, size, tags outside, then
  // image and size inside the block. The 91 is the list with its one block.
  const std::string want = "85 " + Str("disk") + " 91 82 " + Str("image") + " " + Str("ubuntu") + " " +
                           Str("size") + " c0 " + Str("id") + " c0 " + Str("name") + " " + Str("vm1") + " " +
                           Str("size") + " c0 " + Str("tags") + " c0";
  std::string bytes = EncodeMsgpack(proposed, t);
  EXPECT_EQ(Hex(bytes), want);
  auto back = DecodeMsgpack(bytes, t);
  ASSERT_TRUE(back.ok()) << back.error();
  // Attributes left out of the original and nulls read from the bytes have to compare equal here.
  EXPECT_EQ(*back, proposed);

  // In the plan the computed id becomes the plain unknown d4 00 00.
  std::map<std::string, Value> attrs = proposed.entries();
  // Works on a copy of the entries, and replaces the null that the unset id had before.
  attrs["id"] = Value::Unknown(Type::String());
  std::string planned = EncodeMsgpack(Value::Object(attrs, t), t);
  // The search includes the name key that follows, so it also proves that the unknown takes
  // exactly three bytes.
  EXPECT_NE(Hex(planned).find(Str("id") + " d4 00 00 " + Str("name")), std::string::npos) << Hex(planned);
}

// The type given to the encoder decides the form, not the value's own type. In a dynamic position
// the value is wrapped as 92, a c4 byte string with the type's JSON, then the value: "bool" with
// its quotes is 6 bytes, hence c4 06. The double 0.1 is written with all its 57 characters, hence
// d9 39, while the text "0.1" stays three characters long. Infinity has no decimal text and goes
// as a double.
TEST(MsgpackTest, EncodesTheHostsForms) {
  struct Case {
    Value v;
    Type t;
    std::string hex;
  } cases[] = {
      // Numbers go as their exact decimal text, as the host writes its own.
      {Value::Int(0), Type::Number(), Str("0")},
      {Value::Int(-200), Type::Number(), Str("-200")},
      {Value::Int(std::numeric_limits<int64_t>::min()), Type::Number(), Str("-9223372036854775808")},
      {*Value::NumberFromText("18446744073709551615"), Type::Number(), Str("18446744073709551615")},
      // 2^64 is a double: as a double it would go through the library's integer check.
      {*Value::NumberFromText("000000000018446744073709551616"), Type::Number(), Str("18446744073709551616")},
      {Value::Float(0.5), Type::Number(), Str("0.5")},
      {Value::Float(0.1), Type::Number(), "d9 39 " + Hex("0.1000000000000000055511151231257827021181583404541015625")},
      {*Value::NumberFromText("0.1"), Type::Number(), Str("0.1")},
      {Value::Float(std::numeric_limits<double>::infinity()), Type::Number(), "cb 7f f0 00 00 00 00 00 00"},
      {Value::Bool(true), Type::Bool(), "c3"},
      {Value::String("hi"), Type::String(), Str("hi")},
      {Value::Null(Type::String()), Type::String(), "c0"},
      {Value::Unknown(Type::String()), Type::String(), "d4 00 00"},
      {Value::Unknown(Type::Dynamic()), Type::Dynamic(), "d4 00 00"},
      {Value::Null(), Type::Dynamic(), "c0"},
      // A typed null or unknown in a dynamic position keeps its type.
      {Value::Null(Type::Bool()), Type::Dynamic(), "92 c4 06 " + Hex("\"bool\"") + " c0"},
      {Value::Unknown(Type::String()), Type::Dynamic(), "92 c4 08 " + Hex("\"string\"") + " d4 00 00"},
      {Value::String("x"), Type::Dynamic(), "92 c4 08 " + Hex("\"string\"") + " " + Str("x")},
      {Value::List(Type::Number(), {Value::Int(1)}), Type::Dynamic(),
       "92 c4 11 " + Hex("[\"list\",\"number\"]") + " 91 " + Str("1")},
      // Values of another type are converted by the encoding type.
      {Value::Int(5), Type::String(), Str("5")},
      {Value::List({Value::String("a")}), Type::Set(Type::String()), "91 " + Str("a")},
      {Value::Map({{"a", Value::Int(1)}}), Obj({{"a", Type::Number()}, {"b", Type::Bool()}}),
       "82 " + Str("a") + " " + Str("1") + " " + Str("b") + " c0"},
      // What cannot be converted is null rather than a wrong shape.
      {Value::List({Value::String("a")}), Type::Bool(), "c0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(EncodeMsgpack(c.v, c.t)), c.hex) << c.v.DebugString() << " as " << c.t.DebugString();
  }
}

// A number whose exponent is at the bound reads back from the text it is
// written as, which may carry a larger exponent (one digit before the point);
// one beyond the bound is refused however it is written.
TEST(MsgpackTest, NumbersAtTheExponentBoundReadBackAsWritten) {
  // The first number has ten digits, so with one digit before the point it reads
  // 3.999999999e100000009, past the bound although the number itself is accepted. 0.0001e100000004
  // is another spelling of 1e100000000, which sits on the bound.
  for (const char* text : {"3999999999E100000000", "003999999999E00000000100000000", "1e100000000",
                           "1e-100000000", "0.0001e100000004", "12345e-100000000"}) {
    auto v = Value::NumberFromText(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    // The decoder gets the encoder's text and not the literal from the list, because the rewritten
    // exponent is what could be refused.
    const std::string sent = EncodeMsgpack(*v, Type::Number());
    auto back = DecodeMsgpack(sent, Type::Number());
    ASSERT_TRUE(back.ok()) << text << " written as " << v->ExactNumberText() << ": " << back.error();
    EXPECT_EQ(*back, *v) << text;
  }
  // 10e100000000 is the same number as 1e100000001, so it is refused although its written exponent
  // is at the bound. The last exponent does not fit in 64 bits and has to be refused rather than
  // wrap round.
  for (const char* text : {"1e100000001", "10e100000000", "1e-100000001", "1e99999999999999999999999"}) {
    EXPECT_FALSE(Value::NumberFromText(text).ok()) << text;
  }
}

TEST(MsgpackTest, RoundTripsEveryKind) {
  Type inner = Obj({{"n", Type::Number()}, {"s", Type::String()}});
  // Holds a dynamic attribute beside a fixed one, so the type of d has to travel with its value
  // while x relies on the type known to both sides.
  Type dyn_obj = Obj({{"d", Type::Dynamic()}, {"x", Type::Number()}});
  struct Case {
    Value v;
    Type t;
  } cases[] = {
      {Value::Bool(false), Type::Bool()},
      {Value::Int(42), Type::Number()},
      {Value::Int(std::numeric_limits<int64_t>::max()), Type::Number()},
      {Value::Float(-1.25e-300), Type::Number()},
      {Value::Float(0.1), Type::Number()},
      {*Value::NumberFromText("18446744073709551616"), Type::Number()},
      {Value::Float(std::numeric_limits<double>::infinity()), Type::Number()},
      {*Value::NumberFromText("123456789012345678901234567890.5"), Type::Number()},
      {*Value::NumberFromText("18446744073709551615"), Type::Number()},
      {Value::String(""), Type::String()},
      {Value::String("ünïcødé \n\t\"quoted\""), Type::String()},
      {Value::List(Type::String(), {Value::String("a"), Value::Null(Type::String()), Value::String("a")}),
       Type::List(Type::String())},
      {Value::List(Type::String(), {}), Type::List(Type::String())},
      {Value::Set(Type::Number(), {Value::Int(3), Value::Int(1), Value::Unknown(Type::Number())}),
       Type::Set(Type::Number())},
      {Value::Map(Type::String(), {{"k", Value::String("v")}, {"", Value::Unknown(Type::String())}}),
       Type::Map(Type::String())},
      {Value::Object({{"n", Value::Int(1)}, {"s", Value::Unknown(Type::String())}}, inner), inner},
      {Value::List(inner, {Value::Object({{"n", Value::Int(2)}}, inner)}), Type::List(inner)},
      {Value::Tuple({Value::String("a"), Value::Int(1)}), Type::Tuple({Type::String(), Type::Number()})},
      {Value::Object({{"d", Value::Map(Type::Bool(), {{"b", Value::Bool(true)}})}, {"x", Value::Int(1)}}, dyn_obj),
       dyn_obj},
      {Value::Object({{"d", Value::Unknown()}, {"x", Value::Null(Type::Number())}}, dyn_obj), dyn_obj},
      {Value::Null(inner), inner},
      {Value::Unknown(inner), inner},
      {Value::Map(Type::Dynamic(), {{"k", Value::Null(Type::Bool())}, {"u", Value::Unknown()}}),
       Type::Map(Type::Dynamic())},
  };
  // Each value is encoded and decoded with the same type, because apart from dynamic positions the
  // bytes do not say which type they were written for.
  for (const auto& c : cases) {
    std::string bytes = EncodeMsgpack(c.v, c.t);
    auto back = DecodeMsgpack(bytes, c.t);
    ASSERT_TRUE(back.ok()) << c.v.DebugString() << ": " << back.error();
    EXPECT_EQ(*back, c.v) << c.v.DebugString() << " came back as " << back->DebugString();
    // The type is compared on its own, so a value that comes back under a different type fails
    // even if it is otherwise equal.
    EXPECT_EQ(back->type(), c.v.type()) << c.v.DebugString();
  }
}

// These forms are fed straight to the decoder. In c7 03 0c 81 01 c2, an extension of 3 bytes with
// type 12 holds the map {1: false}, and the result is still a plain unknown. Numbers arrive as
// integers, floats or text: ca 3f c0 00 00 is 1.5, and cf with eight ff bytes exceeds a signed
// 64-bit integer. Missing attributes are filled in as null, so 80, the empty map, gives a full
// object.
TEST(MsgpackTest, AcceptsEveryFormTheHostMaySend) {
  Type obj = Obj({{"a", Type::String()}, {"b", Type::Number()}});
  struct Case {
    std::string hex;
    Type t;
    std::string want;  // DebugString of the decoded value
  } cases[] = {
      // Any extension is an unknown: fixext1..16, ext8; refinements (type 12) are dropped.
      {"d4 00 00", Type::String(), "<unknown string>"},
      {"d5 00 00 00", Type::String(), "<unknown string>"},
      {"d6 0c 00 00 00 00", Type::Number(), "<unknown number>"},
      {"d7 0c 00 00 00 00 00 00 00 00", Type::Number(), "<unknown number>"},
      {"d8 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Type::Number(), "<unknown number>"},
      {"c7 03 0c 81 01 c2", Type::String(), "<unknown string>"},  // refined: definitely not null
      {"c7 06 0c 82 01 c2 02 a1 78", Type::String(), "<unknown string>"},  // with a prefix
      {"ca 3f c0 00 00", Type::Number(), "1.5"},                          // float32
      {"cb 3f f8 00 00 00 00 00 00", Type::Number(), "1.5"},
      {"cd 01 00", Type::Number(), "256"},
      {"d0 80", Type::Number(), "-128"},
      {"cf ff ff ff ff ff ff ff ff", Type::Number(), "18446744073709551615"},
      {Str("1e2"), Type::Number(), "100"},
      {Str("0.1"), Type::Number(), "0.1"},
      {"c4 02 68 69", Type::String(), "\"hi\""},  // bin where a string is expected
      {"81 c4 01 61 " + Str("x"), obj, "{\"a\": \"x\", \"b\": null}"},
      {"80", obj, "{\"a\": null, \"b\": null}"},
      {"93 01 02 01", Type::Set(Type::Number()), "set[1, 2]"},  // duplicates collapse
      {"92 " + Str("\"string\"") + " " + Str("s"), Type::Dynamic(), "\"s\""},  // str type JSON
      {"92 c4 06 " + Hex("\"bool\"") + " c0", Type::Dynamic(), "null"},
  };
  for (const auto& c : cases) {
    auto v = DecodeMsgpack(FromHex(c.hex), c.t);
    ASSERT_TRUE(v.ok()) << c.hex << ": " << v.error();
    // Comparing the printed form lets one column cover nulls, unknowns and filled-in attributes
    // alike.
    EXPECT_EQ(v->DebugString(), c.want) << c.hex;
  }
}

// The expected texts are exact, since they are what tells a reader where the data went wrong: a
// nested fault names its path, such as disk[0].image or tags["k"]. Sizes are judged by the header:
// dd ff ff ff ff promises 4294967295 elements and is refused as an overflow. Bytes after a
// complete value are an error too, so c0 c0 fails though its first byte is a valid null.
TEST(MsgpackTest, MalformedInputIsAnError) {
  auto disk_t = Obj({{"image", Type::String()}});
  Type t = Obj({{"disk", Type::List(disk_t)}, {"name", Type::String()}, {"tags", Type::Map(Type::String())}});
  // Three hundred nested arrays of one element each with a null at the centre. The data is well
  // formed, so the depth is the reason for refusing it, ahead of the shape a dynamic value needs.
  std::string deep(300, '\x91');
  deep += '\xc0';
  struct Case {
    std::string bytes;
    Type t;
    std::string want;
  } cases[] = {
      {"", t, "msgpack: no data"},
      {FromHex("a3 61"), Type::String(), "msgpack: truncated data"},
      {FromHex("92 01"), Type::List(Type::Number()), "msgpack: truncated data"},
      {FromHex("c1"), Type::String(), "msgpack: malformed data: parse error"},
      {FromHex("c0 c0"), Type::String(), "msgpack: extra bytes after the value"},
      {FromHex("dd ff ff ff ff"), Type::List(Type::String()), "msgpack: malformed data: array size overflow"},
      {FromHex("df ff ff ff ff"), t, "msgpack: malformed data: map size overflow"},
      {deep, Type::Dynamic(), "msgpack: value is nested too deeply"},
      {FromHex("81 " + Str("disk") + " 91 81 " + Str("image") + " 05"), t,
       "msgpack: at disk[0].image: string required, got integer"},
      {FromHex("81 " + Str("tags") + " 81 " + Str("k") + " 90"), t,
       "msgpack: at tags[\"k\"]: string required, got array"},
      {FromHex("81 " + Str("nope") + " c0"), t, "msgpack: unsupported attribute \"nope\""},
      {FromHex("82 " + Str("name") + " c0 " + Str("name") + " c0"), t, "msgpack: duplicate attribute \"name\""},
      {FromHex("81 01 c0"), t, "msgpack: map keys must be strings, got integer"},
      {FromHex("cb 7f f8 00 00 00 00 00 00"), Type::Number(), "msgpack: NaN is not a number"},
      {FromHex(Str("12x")), Type::Number(), "msgpack: \"12x\" is not a number"},
      {FromHex("c3"), Type::Number(), "msgpack: number required, got bool"},
      {FromHex("91 c0"), Type::Tuple({Type::String(), Type::String()}),
       "msgpack: tuple of 2 elements required, got 1"},
      {FromHex("91 c0"), Type::Dynamic(), "msgpack: dynamic value must be a [type, value] array, got array"},
      {FromHex("92 c4 03 " + Hex("\"x\"") + " c0"), Type::Dynamic(),
       "msgpack: dynamic value type: invalid primitive type name \"x\""},
      {FromHex("92 01 c0"), Type::Dynamic(), "msgpack: dynamic value type must be JSON bytes, got integer"},
  };
  for (const auto& c : cases) {
    auto v = DecodeMsgpack(c.bytes, c.t);
    // Should the decoder accept the bytes, the failure shows what it made of them.
    ASSERT_FALSE(v.ok()) << Hex(c.bytes) << " decoded as " << v->DebugString();
    EXPECT_EQ(v.error(), c.want) << Hex(c.bytes);
  }
}

TEST(MsgpackTest, EveryTruncationOfAValidValueFailsCleanly) {
  Type t = ImpliedType(WorkedExampleSchema(), true);
  Type disk_t = t.attributes().at("disk").element();
  // Mixes strings, a map, a list, a nested object and nulls for the attributes left out, so the
  // cuts fall inside headers, keys and contents of several kinds.
  Value v = Value::Object({{"name", Value::String("vm1")},
                           {"tags", Value::Map(Type::String(), {{"a", Value::String("b")}})},
                           {"disk", Value::List(disk_t, {Value::Object({{"size", Value::Int(300)}}, disk_t)})}},
                          t);
  std::string bytes = EncodeMsgpack(v, t);
  // Runs from no bytes up to all but the last one. The full length is left out because that is the
  // valid value.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // The view is cut, not the string, so the decoder sees a length shorter than the buffer behind
    // it and must go by that length.
    EXPECT_FALSE(DecodeMsgpack(std::string_view(bytes).substr(0, n), t).ok()) << n;
  }
}

}  // namespace
}  // namespace plugin
