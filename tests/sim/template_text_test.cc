/*
 * Checks the template text format in both directions: text is parsed into a Tpl, merged, and
 * written back as text or XML. Parsed results are flattened by Show into a compact string, so a
 * table row can state the expected structure in one literal. Error cases pin the exact message
 * with its line and column. The round-trip tests at the end tie parser and writer together: what
 * TemplateText writes must parse back to an equal Tpl, whatever quotes, backslashes or brackets
 * the values hold.
 */
#include "sim/template_text.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// One line per element: K=v for pairs, K[A=1|B=2] for vectors.
std::string Show(const Tpl& t) {
  std::string out;
  for (const TplElem& e : t.elems) {
    if (!out.empty()) out += '\n';
    if (e.is_vector) {
      out += e.key + "[";
      // The separator goes before each pair but the first, so a vector without pairs shows as
      // "OS[]", distinct from the empty value "OS=".
      for (size_t i = 0; i < e.pairs.size(); ++i) out += (i ? "|" : "") + e.pairs[i].key + "=" + e.pairs[i].value;
      out += "]";
    } else {
      out += e.key + "=" + e.value;
    }
  }
  return out;
}

struct ParseCase {
  const char* name;
  const char* text;
  const char* want;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
  auto t = ParseTemplate(GetParam().text);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(Show(*t), GetParam().want);
}

// The last argument makes the case name part of the test name, so names must be unique and use
// only letters, digits and underscores. The rows show that a backslash escapes just a quote or
// another backslash: \n inside a value stays two characters. Brackets, commas and line feeds
// within quotes belong to the value, and bare values lose their trailing blanks.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTest,
    ::testing::Values(
        ParseCase{"empty", "", ""},
        ParseCase{"provider_form",
                  "NAME=\"web\"\nDISK=[\n    IMAGE_ID=\"7\",\n    SIZE=\"2048\" ]\nCPU=\"0.500000\"",
                  "NAME=web\nDISK[IMAGE_ID=7|SIZE=2048]\nCPU=0.500000"},
        ParseCase{"keys_upper_cased", "name=\"x\"\ndisk=[size=\"1\"]", "NAME=x\nDISK[SIZE=1]"},
        ParseCase{"bare_values_and_comments", "# comment\nA = 1\nB=two words  \n", "A=1\nB=two words"},
        ParseCase{"empty_vector", "OS=[\n ]", "OS[]"},
        ParseCase{"escaped_quote_inside_value", R"(DESCRIPTION="say \"hi\" now"
X="1")", "DESCRIPTION=say \"hi\" now\nX=1"},
        ParseCase{"line_feed_inside_value", "START_SCRIPT=\"#!/bin/sh\necho \\\"a=b\\\"\"\nNEXT=\"2\"",
                  "START_SCRIPT=#!/bin/sh\necho \"a=b\"\nNEXT=2"},
        ParseCase{"escaped_quote_inside_vector_value", R"(CONTEXT=[ A="x\",\"y", B="z" ])", "CONTEXT[A=x\",\"y|B=z]"},
        ParseCase{"escaped_backslash", R"(PATH="c:\\dir\\"
N="1")", "PATH=c:\\dir\\\nN=1"},
        ParseCase{"other_backslash_stays", R"(A="a\nb\]")", "A=a\\nb\\]"},
        ParseCase{"bracket_and_line_feed_inside_vector_value", "V=[ A=\"x ]\n, y\", B=\"2\" ]", "V[A=x ]\n, y|B=2]"},
        ParseCase{"unescaped_quote_ends_the_value", "NAME=\"x\"\nCPU=\"64\"", "NAME=x\nCPU=64"},
        ParseCase{"hold_text", "LEASES=[IP=10.0.0.5]", "LEASES[IP=10.0.0.5]"},
        ParseCase{"reservation_text", "SIZE=5\nNAME=\"r1\"", "SIZE=5\nNAME=r1"},
        ParseCase{"vector_on_one_line_with_commas", "AR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"3\"]",
                  "AR[TYPE=IP4|IP=10.0.0.1|SIZE=3]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Columns start at 1, and input that ends too soon is reported one past its last character: the 9
// characters of A=[ B="1" give column 10. An unterminated quote is reported just after the opening
// quote instead, at column 4 for A="open.
TEST(ParseErrors, NameLineAndColumn) {
  struct Case {
    const char* text;
    const char* want;
  };
  for (Case c : {Case{"A=\"1\"\nB", "syntax error, expecting '=' after B at line 2, column 2"},
                 Case{"A=[ B=\"1\"", "syntax error, unterminated vector A, expecting ']' at line 1, column 10"},
                 // The text ends right after the '=' of a vector's pair.
                 Case{"A=[\n    B=", "syntax error, unterminated vector A, expecting ']' at line 2, column 7"},
                 Case{"A=[ B=[ C=1 ] ]", "syntax error, vector B inside vector A is not allowed at line 1, column 7"},
                 Case{"A=\"open", "syntax error, unterminated quoted value at line 1, column 4"},
                 Case{"=1", "syntax error, unexpected '=', expecting an attribute name at line 1, column 1"},
                 Case{"1A=2", "syntax error, unexpected '1', expecting an attribute name at line 1, column 1"}}) {
    auto t = ParseTemplate(c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error(), c.want) << c.text;
  }
}

TEST(Merge, ReplacesEveryElementOfAnUpdatedKeyAndKeepsTheRest) {
  Tpl base = *ParseTemplate("A=\"1\"\nNIC=[ID=\"0\"]\nNIC=[ID=\"1\"]\nB=\"2\"");
  MergeTemplate(base, *ParseTemplate("NIC=[ID=\"9\"]\nC=\"3\"\nA=\"4\""));
  // Updated keys lose all their old elements, so two NICs become one. The update is then appended
  // in its own order, which moves A from the front to the end while B stays.
  EXPECT_EQ(Show(base), "B=2\nNIC[ID=9]\nC=3\nA=4");
}

TEST(Xml, PairsInCDataVectorsAsChildrenAndCDataEndEscaped) {
  // The values of E and R cannot go into CDATA: "]]>" would end the section early, and a parser
  // would turn a bare carriage return into a line feed. Both are written as escaped text.
  Tpl t = *ParseTemplate("A=\"x<y\"\nV=[K=\"1\"]\nE=\"a]]>b\"\nR=\"c\rd\"");
  std::string out;
  AppendTemplateXml(out, t, "TEMPLATE");
  EXPECT_EQ(out,
            "<TEMPLATE><A><![CDATA[x<y]]></A><V><K><![CDATA[1]]></K></V><E>a]]&gt;b</E><R>c&#13;d</R></TEMPLATE>");
}

TEST(Text, RoundTripsThroughTheParser) {
  // The input already has the writer's layout, with four spaces of indent and one pair per line,
  // so it must come back byte for byte.
  Tpl t = *ParseTemplate("NAME=\"web\"\nDISK=[\n    IMAGE_ID=\"7\",\n    SIZE=\"2048\" ]");
  EXPECT_EQ(TemplateText(t), "NAME=\"web\"\nDISK=[\n    IMAGE_ID=\"7\",\n    SIZE=\"2048\" ]");
  EXPECT_EQ(*ParseTemplate(TemplateText(t)), t);
}

TEST(Text, ValuesWithQuotesBackslashesLineFeedsAndBracketsRoundTrip) {
  Tpl t;
  // Written without escapes, this value would close its own quotes and add a CPU attribute. The
  // vector below does the same with a bracket and a further pair, and its empty E must survive as
  // a pair.
  t.elems.push_back({"NAME", false, "x\"\nCPU=\"64", {}});
  t.elems.push_back({"CONTEXT", true, "", {{"A", "c:\\dir\\"}, {"B", "]\n, C=\"1\" ]"}, {"E", ""}}});
  const std::string text = TemplateText(t);
  EXPECT_EQ(text, R"(NAME="x\"
CPU=\"64"
CONTEXT=[
    A="c:\\dir\\",
    B="]
, C=\"1\" ]",
    E="" ])");
  auto back = ParseTemplate(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace sim
