// Reading templates from the XML form of entity records, under both pugixml
// parse modes that record decoders may use.
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::dynamic {
namespace {

// Keeps text nodes made only of white space, which parse_default drops. For "<D>  </D>" this mode
// gives the pair D="  ", while kDefault leaves D with no content, so no element is added. Entities
// and CDATA are handled alike in both.
constexpr unsigned kKeepWhitespace = pugi::parse_default | pugi::parse_ws_pcdata;
constexpr unsigned kDefault = pugi::parse_default;

// The template read from the document element, as text or as the error.
std::string Read(const std::string& xml, unsigned mode) {
  // Declared before the template, so the parsed tree is still there when the template is read,
  // printed and destroyed.
  pugi::xml_document doc;
  auto parsed = doc.load_string(xml.c_str(), mode);
  // The prefix differs from "error: " below, so a typo in a case's XML can't pass for an expected
  // unmarshalling error.
  if (!parsed) return std::string("parse error: ") + parsed.description();
  Template t;
  Status s = t.UnmarshalXML(doc.document_element());
  if (!s.ok()) return "error: " + s.error().message();
  return t.String();
}

// One input with its expected outcome. Read folds success and failure into one string, so an
// expected failure is written as "error: " plus the message.
struct Case {
  const char* name;
  const char* xml;
  const char* want;          // under parse_ws_pcdata
  // An empty string is a real expectation here, a template without elements, so only nullptr can
  // stand for "same as want".
  const char* want_default;  // under parse_default; nullptr: same as want
};

// The cases are grouped by what an element's content starts with. Directly under the template
// element, x followed by CDATA y is two runs with no sub-element and fails, yet the same runs
// inside a vector's sub-element are joined: x, y, z and w give "xyzw". "white space then cdata"
// depends on the mode: the kept blank counts as a first run and causes the error, and without it y
// is the only run.
const Case kCases[] = {
    // Case 1: character data then the end.
    {"text pair", "<T><CPU>1</CPU></T>", "CPU=\"1\"", nullptr},
    {"cdata pair", "<T><CPU><![CDATA[1]]></CPU></T>", "CPU=\"1\"", nullptr},
    {"entities decoded", "<T><D>a &amp; b &lt;c&gt; &quot;q&quot; &#65;</D></T>", R"(D="a & b <c> \"q\" A")", nullptr},
    {"cdata kept raw", "<T><D><![CDATA[<b>&amp;</b>]]></D></T>", "D=\"<b>&amp;</b>\"", nullptr},
    {"lower-case name upper-cased", "<T><cpu>1</cpu></T>", "CPU=\"1\"", nullptr},
    {"mixed-case name upper-cased", "<T><aZz_9.-q>1</aZz_9.-q></T>", "AZZ_9.-Q=\"1\"", nullptr},
    {"non-ASCII name upper-cased", "<T><V\xc3\xa9>1</V\xc3\xa9></T>", "V\xc3\x89=\"1\"", nullptr},
    {"vector sub-element names upper-cased", "<T><V><aZ>1</aZ><\xc3\xa9>2</\xc3\xa9></V></T>",
     "V=[\n    AZ=\"1\",\n    \xc3\x89=\"2\" ]", nullptr},
    {"white space value", "<T><D>  </D></T>", "D=\"  \"", ""},
    {"line feeds kept", "<T><D>a\r\nb\n</D></T>", "D=\"a\nb\n\"", nullptr},
    // Case 2: a sub-element first.
    {"compact vector", "<T><DISK><DISK_ID>0</DISK_ID><SIZE>10</SIZE></DISK></T>",
     "DISK=[\n    DISK_ID=\"0\",\n    SIZE=\"10\" ]", nullptr},
    {"vector key kept as written", "<T><disk><size>1</size></disk></T>", "DISK=[\n    SIZE=\"1\" ]", nullptr},
    {"empty sub-element", "<T><OS><ARCH/><BOOT></BOOT></OS></T>", "OS=[\n    ARCH=\"\",\n    BOOT=\"\" ]", nullptr},
    {"sub-element runs joined, deeper text left out",
     "<T><V><A>x<![CDATA[y]]>z<B>deep</B>w</A></V></T>", "V=[\n    A=\"xyzw\" ]", nullptr},
    {"text between sub-elements ignored", "<T><V><A>1</A>junk<B>2</B>tail</V></T>",
     "V=[\n    A=\"1\",\n    B=\"2\" ]", nullptr},
    // Case 3: character data, then a sub-element.
    {"indented vector",
     "<T>\n  <DISK>\n    <DISK_ID>0</DISK_ID>\n    <SIZE>10</SIZE>\n  </DISK>\n</T>",
     "DISK=[\n    DISK_ID=\"0\",\n    SIZE=\"10\" ]", nullptr},
    {"leading text dropped", "<T><V>lead<A>1</A></V></T>", "V=[\n    A=\"1\" ]", nullptr},
    {"leading cdata dropped", "<T><V><![CDATA[c]]><A>1</A></V></T>", "V=[\n    A=\"1\" ]", nullptr},
    // Case 4: the end first.
    {"empty element", "<T><DESCRIPTION></DESCRIPTION><E/></T>", "", nullptr},
    // Case 5: two text runs without a sub-element.
    {"text then cdata", "<T><A>x<![CDATA[y]]></A></T>", "error: unmarshalTemplateElement: start element expected", nullptr},
    {"cdata then text", "<T><A><![CDATA[y]]>x</A></T>", "error: unmarshalTemplateElement: start element expected", nullptr},
    {"two cdata runs", "<T><A><![CDATA[x]]><![CDATA[y]]></A></T>",
     "error: unmarshalTemplateElement: start element expected", nullptr},
    {"error keeps template unchanged", "<T><CPU>1</CPU><A>x<![CDATA[y]]></A></T>",
     "error: unmarshalTemplateElement: start element expected", nullptr},
    {"white space then cdata", "<T><A> <![CDATA[y]]></A></T>",
     "error: unmarshalTemplateElement: start element expected", "A=\"y\""},
    // The template element itself.
    {"mixed record", "<T><CPU><![CDATA[1]]></CPU><DISK><DISK_ID>0</DISK_ID><SIZE>10</SIZE></DISK><DESCRIPTION/></T>",
     "CPU=\"1\"\nDISK=[\n    DISK_ID=\"0\",\n    SIZE=\"10\" ]", nullptr},
    {"text of the template element ignored", "<T>a<CPU>1</CPU>b<![CDATA[c]]><MEMORY>2</MEMORY>d</T>",
     "CPU=\"1\"\nMEMORY=\"2\"", nullptr},
    {"comments and instructions are not content", "<T><A><!--c-->1<?pi x?></A><!--d--></T>", "A=\"1\"", nullptr},
    {"repeated keys in document order", "<T><A>1</A><V><X>1</X></V><A>2</A><V><X>2</X></V></T>",
     "A=\"1\"\nV=[\n    X=\"1\" ]\nA=\"2\"\nV=[\n    X=\"2\" ]", nullptr},
    {"empty template element", "<T/>", "", nullptr},
};

// The checks don't stop at a failure, so one run reports every broken case by name and mode.
TEST(UnmarshalTemplateTest, Cases) {
  for (const auto& c : kCases) {
    EXPECT_EQ(Read(c.xml, kKeepWhitespace), c.want) << c.name << " (parse_ws_pcdata)";
    EXPECT_EQ(Read(c.xml, kDefault), c.want_default ? c.want_default : c.want) << c.name << " (parse_default)";
  }
}

// Pair names and names inside a vector are upper-cased, but a vector's own key stays as written:
// cpu becomes CPU and size becomes SIZE, while disk is still found as "disk".
TEST(UnmarshalTemplateTest, KindsAndKeys) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<T><cpu>1</cpu><disk><size>2</size></disk></T>"));
  Template t;
  ASSERT_TRUE(t.UnmarshalXML(doc.document_element()).ok());
  EXPECT_EQ(*t.GetStr("CPU"), "1");
  // Checked first because the next line dereferences the result.
  ASSERT_TRUE(t.GetVector("disk").ok());
  EXPECT_EQ((*t.GetVector("disk"))->Key(), "disk");
  EXPECT_EQ(*t.GetStrFromVec("disk", "SIZE"), "2");
}

// KEEP, added beforehand, shows that a read appends to what the template holds. BAD fails at B,
// which has two text runs and no sub-element, and the template then prints exactly as before,
// without C.
TEST(UnmarshalTemplateTest, AppendsAndFailsAtomically) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<R><GOOD><A>1</A></GOOD><BAD><B>x<![CDATA[y]]></B><C>2</C></BAD></R>"));
  Template t;
  (void)t.AddPair("KEEP", "me");
  ASSERT_TRUE(t.UnmarshalXML(doc.child("R").child("GOOD")).ok());
  EXPECT_EQ(t.String(), "KEEP=\"me\"\nA=\"1\"");
  Status s = t.UnmarshalXML(doc.child("R").child("BAD"));
  // The bare message, without the "error: " prefix that Read adds.
  EXPECT_EQ(s.error().message(), "unmarshalTemplateElement: start element expected");
  EXPECT_EQ(t.String(), "KEEP=\"me\"\nA=\"1\"");
}

TEST(UnmarshalTemplateTest, NullAndBuiltTrees) {
  Template t;
  // A null node counts as an element without children: the read succeeds and adds nothing, so the
  // same template can serve for the next read.
  EXPECT_TRUE(t.UnmarshalXML(pugi::xml_node()).ok());
  EXPECT_EQ(t.String(), "");
  // Text that parse_embed_pcdata keeps in the element itself.
  pugi::xml_document doc;
  // In this mode 1, 2 and 3 are values of A, X and B themselves, with no text child to find. B
  // also has the sub-element C, so it becomes a vector and its leading 3 is dropped.
  ASSERT_TRUE(doc.load_string("<T><A>1</A><V><X>2</X></V><B>3<C/></B></T>",
                              pugi::parse_default | pugi::parse_embed_pcdata));
  ASSERT_TRUE(t.UnmarshalXML(doc.document_element()).ok());
  EXPECT_EQ(t.String(), "A=\"1\"\nV=[\n    X=\"2\" ]\nB=[\n    C=\"\" ]");
}

// Here the element passed in is the vector itself, so its name becomes the key, whereas a template
// ignores the name of its own element.
TEST(UnmarshalVectorTest, ReadsOneVector) {
  pugi::xml_document doc;
  // With white space kept, the line breaks around the sub-elements are text nodes too, and they
  // must not end up in the vector.
  ASSERT_TRUE(doc.load_string("<NIC>\n <ip>10.0.0.1</ip>\n <NIC_ID><![CDATA[3]]></NIC_ID>\n</NIC>", kKeepWhitespace));
  Vector v;
  ASSERT_TRUE(v.UnmarshalXML(doc.document_element()).ok());
  EXPECT_EQ(v.String(), "NIC=[\n    IP=\"10.0.0.1\",\n    NIC_ID=\"3\" ]");
  // The value came from CDATA and is converted from its text "3" on reading.
  EXPECT_EQ(*v.GetInt("NIC_ID"), 3);
  TypedVector typed;
  // Reads the same node a second time, so the first read must leave the tree intact.
  ASSERT_TRUE(typed.UnmarshalXML(doc.document_element()).ok());
  EXPECT_EQ(typed.Key(), "NIC");
  EXPECT_EQ(typed.Kind(), ElementKind::kTypedVector);
}

}  // namespace
}  // namespace crvapi::dynamic
