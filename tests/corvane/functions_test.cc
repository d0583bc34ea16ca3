// The template text reader and writer, and the template_encode / template_decode
// functions called as the host calls them (one value per parameter).
#include "corvane/functions.h"

#include <gtest/gtest.h>

#include "corvane/provider.h"
#include "corvane/template_text.h"

namespace corvane {
namespace {

using plugin::Type;
using plugin::Value;

// The elements as one line each: KEY="value" or KEY=[A="1" B="2"].
std::string Show(const std::vector<TemplateTextElement>& elements) {
  // Values stand between angle brackets so that their exact ends are visible: `b = two words`
  // followed by two blanks shows as b=<two words>, which proves the trimming. Quotes and
  // backslashes inside show unescaped.
  std::string out;
  for (const TemplateTextElement& e : elements) {
    out += e.key + "=";
    if (!e.is_vector) {
      out += "<" + e.value + ">\n";
      continue;
    }
    out += "[";
    // Every pair brings its own leading blank and the end adds another, so a vector without pairs
    // shows as "[ ]".
    for (const auto& [k, v] : e.pairs) out += " " + k + "=<" + v + ">";
    out += " ]\n";
  }
  return out;
}

// Positions count from 1. An unclosed value or vector is reported where it opens, not where the
// text ends: in A="unclosed the quote is column 3. A missing = is reported at the character found
// instead, so V=[ A 1 ] gives column 7, the digit.
TEST(TemplateTextTest, ReadsPairsVectorsCommentsAndEscapes) {
  struct Case {
    const char* text;
    const char* shown;  // or the error
  };
  // Only an escaped quote and an escaped backslash are resolved; a backslash followed by n stays
  // two characters. Inside quotes a comma or ] is plain text and does not end the pair or the
  // vector.
  const Case cases[] = {
      {"", ""},
      {"A=\"1\"\nb = two words  \n", "A=<1>\nb=<two words>\n"},
      {"# a comment\nNAME=\"say \\\"hi\\\" \\\\ \\n\"", "NAME=<say \"hi\" \\ \\n>\n"},
      {"DISK=[ IMAGE=\"x, y\", SIZE=10 ]\nD2=[\n  A=1\n  B=\"]\" ]", "DISK=[ IMAGE=<x, y> SIZE=<10> ]\nD2=[ A=<1> B=<]> ]\n"},
      {"K-1=\"v\" # not a comment: the value ends at its quote\n", "K-1=<v>\n"},
      {"E=[]", "E=[ ]\n"},
      {"A=\"1\"\n=2", "line 2, column 1: expected a key (letters, digits, _ or -)"},
      {"A \"1\"", "line 1, column 3: expected = after the key A"},
      {"A=\"unclosed\nB=2", "line 1, column 3: the value of A has no closing quote"},
      {"V=[ A=1,\n  B=\"x\"", "line 1, column 3: the vector V has no closing ]"},
      {"V=[ A=1, =2 ]", "line 1, column 10: expected a key or ] in the vector V"},
      {"V=[ A 1 ]", "line 1, column 7: expected = after the key V/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseTemplateText(c.text);
    // A failed parse is compared as text too, so a row that expects elements prints the parser's
    // message instead of dereferencing a failed result.
    EXPECT_EQ(r.ok() ? Show(*r) : r.error().String(), c.shown);
  }
}

TEST(TemplateTextTest, WritesWhatItReadsBack) {
  std::vector<TemplateTextElement> elements(3);
  elements[0].key = "Description";
  // The value holds the characters that mean something to the reader. Only the quotes and
  // backslashes gain an escape; the line break, ], comma and # are written as they are, because
  // the quotes protect them.
  elements[0].value = "a \"quoted\" \\ value\nwith ] and , and # inside";
  elements[1].key = "DISK";
  elements[1].is_vector = true;
  elements[1].pairs = {{"IMAGE", "deb\"ian"}, {"SIZE", ""}};
  elements[2].key = "EMPTY";
  elements[2].is_vector = true;
  // Elements are separated by a line break, with none after the last one. An empty vector still
  // takes two lines.
  const std::string text = WriteTemplateText(elements);
  EXPECT_EQ(text,
            "Description=\"a \\\"quoted\\\" \\\\ value\nwith ] and , and # inside\"\n"
            "DISK=[\n    IMAGE=\"deb\\\"ian\",\n    SIZE=\"\" ]\nEMPTY=[\n ]");
  auto back = ParseTemplateText(text);
  ASSERT_TRUE(back.ok()) << back.error().String();
  EXPECT_EQ(Show(*back), Show(elements));
}

// std::map sorts by key in byte order, capitals before small letters, so the order written in a
// case does not matter: NAME, cpu, ON is encoded as NAME, ON, cpu.
Value Obj(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs)); }
Value S(const char* s) { return Value::String(s); }

// Gives a failure the prefix "error: " so that one expected text covers both outcomes. A string
// result comes back bare, and other results, such as the object that decode returns, in their
// debug form.
std::string Call(const plugin::Function& f, const Value& arg) {
  auto r = f.Call({arg});
  if (!r.ok()) return "error: " + r.error().Text;
  return r->type().kind() == Type::Kind::kString ? r->AsString() : r->DebugString();
}

// Numbers and booleans become quoted texts, so 0.5 is written as "0.5". A tuple repeats its key
// once per entry, inside a vector as well. Keys that differ only in case are refused, and errors
// name an inner key by its path, such as V.A.
TEST(TemplateFunctionsTest, EncodeWritesPairsVectorsAndRepeatedKeys) {
  const plugin::Function encode = functionTemplateEncode();
  struct Case {
    const char* what;
    Value map;
    const char* text;  // or "error: ..."
  };
  const Case cases[] = {
      {"empty", Obj({}), ""},
      {"pairs, escaped", Obj({{"NAME", S("a \"b\" \\c")}, {"cpu", Value::Float(0.5)}, {"ON", Value::Bool(true)}}),
       "NAME=\"a \\\"b\\\" \\\\c\"\nON=\"true\"\ncpu=\"0.5\""},
      {"a map of strings", Value::Map(Type::String(), {{"K", S("v]\n,x")}}), "K=\"v]\n,x\""},
      {"a vector", Obj({{"DISK", Obj({{"IMAGE", S("x")}, {"SIZE", Value::Int(10)}})}}),
       "DISK=[\n    IMAGE=\"x\",\n    SIZE=\"10\" ]"},
      {"repeated", Obj({{"NIC", Value::Tuple({Obj({{"NETWORK", S("a")}}), Obj({{"NETWORK", S("b")}})})},
                        {"SSH", Value::Tuple({S("k1"), S("k2")})}}),
       "NIC=[\n    NETWORK=\"a\" ]\nNIC=[\n    NETWORK=\"b\" ]\nSSH=\"k1\"\nSSH=\"k2\""},
      {"repeated in a vector", Obj({{"V", Obj({{"A", Value::Tuple({S("1"), S("2")})}})}}),
       "V=[\n    A=\"1\",\n    A=\"2\" ]"},
      {"bad key", Obj({{"a b", S("x")}}), "error: the key \"a b\" is not a template key: use letters, digits and _ only"},
      {"bad vector key", Obj({{"V", Obj({{"A=1", S("x")}})}}),
       "error: the key \"V.A=1\" is not a template key: use letters, digits and _ only"},
      {"keys of one case", Obj({{"ENV", S("1")}, {"env", S("2")}}),
       "error: the keys \"ENV\" and \"env\" name the same template key ENV; keep one of them"},
      {"control character", Obj({{"K", S("a\x01")}}), "error: the value of \"K\" holds the control character"},
      {"null value", Obj({{"K", Value::Null(Type::String())}}),
       "error: the value of \"K\" must be a text, a map of texts or a list of them, got null"},
      {"nested too deep", Obj({{"V", Obj({{"A", Obj({{"B", S("x")}})}})}}),
       "error: the value of \"V.A\" must be a text, got object({B: string})"},
      {"not a map", S("A=1"), "error: template_encode takes a map of template keys, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = Call(encode, c.map);
    const std::string want = c.text;
    // For the control character only the start of the message is compared. rfind with position 0
    // tests for a prefix, and substr from 0 cannot throw even when `got` is shorter.
    if (want.rfind("error: the value of \"K\" holds", 0) == 0) {
      EXPECT_EQ(got.substr(0, want.size()), want);
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// Every scalar decodes to a string, so SIZE=1 gives "1". A # after an unquoted value belongs to
// the value. SSH occurs twice and becomes a tuple in the order of the text, while NAME occurs once
// and stays a bare value.
TEST(TemplateFunctionsTest, DecodeReadsWhatTheProviderReadsAndNamesThePosition) {
  const plugin::Function decode = functionTemplateDecode();
  EXPECT_EQ(Call(decode, S("")), Obj({}).DebugString());
  EXPECT_EQ(Call(decode, S("NAME = web # bare\nDISK=[ IMAGE=\"x\", SIZE=1 ]\nSSH=\"a\"\nSSH=b")),
            Obj({{"DISK", Obj({{"IMAGE", S("x")}, {"SIZE", S("1")}})},
                 {"NAME", S("web # bare")},
                 {"SSH", Value::Tuple({S("a"), S("b")})}})
                .DebugString());
  // The parser's position passes through behind the function's name; column 3 is the bracket that
  // stands where = was expected.
  EXPECT_EQ(Call(decode, S("A=1\nB [")), "error: template_decode: line 2, column 3: expected = after the key B");
}

// The maps hold only strings, because a number would come back as text. Their lists have two
// entries, because a key that occurs once decodes to a bare value and not to a tuple.
TEST(TemplateFunctionsTest, DecodeOfEncodeGivesTheMapBack) {
  const plugin::Function encode = functionTemplateEncode(), decode = functionTemplateDecode();
  const Value maps[] = {
      Obj({}),
      Obj({{"name", S("a \"b\" \\ c\nd ] e, f # g")}, {"Empty", S("")}}),
      Obj({{"CONTEXT", Obj({{"SSH_KEY", S("ssh-ed25519 AAAA \"x\"")}, {"NET", S("YES")}})}, {"X", S("1")}}),
      Obj({{"NIC", Value::Tuple({Obj({{"A", S("1")}}), Obj({{"A", S("2")}, {"B", S("")}})})}}),
  };
  for (const Value& m : maps) {
    SCOPED_TRACE(m.DebugString());
    auto text = encode.Call({m});
    // The assertion has to come before *text is used below; it stops the test with the message of
    // the encoder.
    ASSERT_TRUE(text.ok()) << text.error().Text;
    auto back = decode.Call({*text});
    ASSERT_TRUE(back.ok()) << back.error().Text;
    // The encoded text is printed on a mismatch, which shows which of the two directions went
    // wrong.
    EXPECT_EQ(back->DebugString(), m.DebugString()) << text->AsString();
  }
}

TEST(TemplateFunctionsTest, TheProviderDeclaresBoth) {
  const plugin::Provider p = Provider();
  // The count is exact, so a function added to the provider fails here until this test is updated.
  ASSERT_EQ(p.Functions.size(), 2u);
  EXPECT_EQ(p.Functions.at("template_encode").Return, Type::String());
  // The shape of the decoded object depends on the text, so its return type cannot be fixed in
  // advance.
  EXPECT_EQ(p.Functions.at("template_decode").Return, Type::Dynamic());
}

}  // namespace
}  // namespace corvane
