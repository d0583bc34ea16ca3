// The decoding rules every record follows, checked through real records.
#include <gtest/gtest.h>

#include <string>

#include "crvapi/schemas/group/group.h"
#include "crvapi/schemas/image/image.h"
#include "crvapi/schemas/template/template.h"
#include "crvapi/schemas/vm/vm.h"

namespace crvapi::schemas {
namespace {

// Success gives "ok", so a decode that should have failed shows up as a plain text mismatch, and
// error() is not asked of a good result.
template <class T>
std::string ErrorOf(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

TEST(DecodeRules, RootElementMustMatch) {
  EXPECT_EQ(ErrorOf(vm::Decode("<IMAGE><ID>1</ID></IMAGE>")),
            "XML decoding: expected element <VM>, found <IMAGE>");
  EXPECT_EQ(ErrorOf(vm::DecodePool("<VM><ID>1</ID></VM>")),
            "XML decoding: expected element <VM_POOL>, found <VM>");
  // Element names are compared with their letter case, so <image> is not <IMAGE>.
  EXPECT_EQ(ErrorOf(image::Decode("<image><ID>1</ID></image>")),
            "XML decoding: expected element <IMAGE>, found <image>");
}

// The template decoder is the exception to the rule above: it reads the record under whatever name
// the root has. The last name in the list is an arbitrary one to prove it.
TEST(DecodeRules, TemplateRecordAcceptsAnyRoot) {
  for (const char* root : {"VMTEMPLATE", "TEMPLATE", "ANSWER"}) {
    const std::string xml = std::string("<") + root + "><ID>3</ID><NAME>t</NAME></" + root + ">";
    auto t = template_::Decode(xml);
    ASSERT_TRUE(t.ok()) << root << ": " << t.error().message();
    EXPECT_EQ(t->ID, 3);
    EXPECT_EQ(t->Name, "t");
  }
}

TEST(DecodeRules, SyntaxErrors) {
  EXPECT_EQ(ErrorOf(vm::Decode("")),
            "XML decoding: syntax error at offset 0: No document element found");
  // The offset counts the blanks that were read before the text ended, here 3.
  EXPECT_EQ(ErrorOf(vm::Decode("   ")),
            "XML decoding: syntax error at offset 3: No document element found");
  // rfind with position 0 tests that the message starts with the given text. The offset and the
  // parser's own wording are left open.
  EXPECT_EQ(ErrorOf(vm::Decode("<VM><ID>1</ID>")).rfind("XML decoding: syntax error at offset ", 0),
            0u);
  EXPECT_EQ(ErrorOf(vm::Decode("<VM><ID>1</NAME></VM>")).rfind("XML decoding: syntax error", 0),
            0u);
}

// Integers: trimmed, decimal, at the field's width; no character data gives 0.
TEST(DecodeRules, IntegerTexts) {
  struct Case {
    const char* content;
    const char* want;  // the value, or the error
  };
  // No character data means 0, but blanks alone are an error: they are content, and nothing is
  // left after trimming. This also requires the parser to keep text made of blanks, or "  " would
  // read as 0. Runs are joined before conversion, so 1 and a CDATA 2 give 12. One sign is allowed,
  // and 9223372036854775807 is the largest 64-bit value, so the next number is refused rather than
  // wrapped.
  const Case cases[] = {
      {"2048", "2048"},
      {"", "0"},
      {"<![CDATA[]]>", "0"},
      {" 12 \n", "12"},
      {"-3", "-3"},
      {"+5", "5"},
      {"<![CDATA[7]]>", "7"},
      {"1<![CDATA[2]]>", "12"},
      {"9223372036854775807", "9223372036854775807"},
      {"abc", "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"abc\""},
      {"  ", "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"  \""},
      {"1.5", "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"1.5\""},
      {"12a", "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"12a\""},
      {"0x10", "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"0x10\""},
      {"+-1", "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"+-1\""},
      {"9223372036854775808",
       "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"9223372036854775808\""},
  };
  for (const Case& c : cases) {
    auto img =
        image::Decode(std::string("<IMAGE><NAME>x</NAME><SIZE>") + c.content + "</SIZE></IMAGE>");
    EXPECT_EQ(img.ok() ? std::to_string(img->Size) : img.error().message(), c.want) << c.content;
  }
}

// One bad number leaves no partial record or pool, even when earlier entries were good. The path
// starts at the root and gives element names without positions, so it does not tell which VM of a
// pool was at fault.
TEST(DecodeRules, BadIntegerDeepInsideFailsTheWholeDecodeAndNamesThePath) {
  EXPECT_EQ(
      ErrorOf(vm::Decode("<VM><ID>1</ID><PERMISSIONS><OWNER_U>200</OWNER_U></PERMISSIONS></VM>")),
      "XML decoding: element VM>PERMISSIONS>OWNER_U: invalid 8-bit integer \"200\"");
  EXPECT_EQ(
      ErrorOf(vm::DecodePool("<VM_POOL><VM><ID>1</ID></VM><VM><ID>2</ID><HISTORY_RECORDS>"
                             "<HISTORY><SEQ>x</SEQ></HISTORY></HISTORY_RECORDS></VM></VM_POOL>")),
      "XML decoding: element VM_POOL>VM>HISTORY_RECORDS>HISTORY>SEQ: invalid 64-bit integer "
      "\"x\"");
  // Of the 1000 digits the message shows the first 64 and then "...", which keeps a hostile or
  // broken value from flooding the error text.
  const std::string huge(1000, '9');
  EXPECT_EQ(
      ErrorOf(image::Decode("<IMAGE><SIZE>" + huge + "</SIZE></IMAGE>")),
      "XML decoding: element IMAGE>SIZE: invalid 64-bit integer \"" + huge.substr(0, 64) + "...\"");
}

TEST(DecodeRules, FloatTexts) {
  struct Case {
    const char* content;
    const char* want;
  };
  // The rules are those of the integers, with fractions and exponents allowed. 1e99 is a valid
  // number but far above the 32-bit maximum of about 3.4e38, so it is an error and not infinity.
  const Case cases[] = {
      {"2.5", "2.5"},
      {"-1", "-1"},
      {" 1e3 ", "1000"},
      {"", "0"},
      {"abc", "XML decoding: element GROUP>VM_QUOTA>VM>CPU: invalid 32-bit float \"abc\""},
      {"1e99", "XML decoding: element GROUP>VM_QUOTA>VM>CPU: invalid 32-bit float \"1e99\""},
  };
  for (const Case& c : cases) {
    auto g = group::Decode(std::string("<GROUP><VM_QUOTA><VM><CPU>") + c.content +
                           "</CPU></VM></VM_QUOTA></GROUP>");
    // The value is printed by the library's own float formatting, which gives "1000" for 1e3.
    std::string got = g.ok() ? shared::FormatFloat32(g->VM->CPU) : g.error().message();
    EXPECT_EQ(got, c.want) << c.content;
  }
}

TEST(DecodeRules, OptionalRecordsHaveAValueExactlyWhenPresent) {
  auto absent = vm::Decode("<VM><ID>1</ID></VM>");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->LockInfos.has_value());
  EXPECT_FALSE(absent->Permissions.has_value());

  // Three ways to write an element without content. The last one holds white space, which must not
  // be mistaken for a field. Each gives a lock that is present and equal to a default one, so
  // presence has to be tested with has_value and not by looking for zeros.
  for (const char* lock : {"<LOCK/>", "<LOCK></LOCK>", "<LOCK>\n  </LOCK>"}) {
    auto empty = vm::Decode(std::string("<VM><ID>1</ID>") + lock + "</VM>");
    ASSERT_TRUE(empty.ok()) << lock;
    ASSERT_TRUE(empty->LockInfos.has_value()) << lock;
    EXPECT_EQ(*empty->LockInfos, shared::Lock{}) << lock;
  }
}

TEST(DecodeRules, OptionalIntegersTellAbsentFromZero) {
  auto absent = image::Decode("<IMAGE><ID>1</ID></IMAGE>");
  auto zero = image::Decode("<IMAGE><ID>1</ID><PERSISTENT>0</PERSISTENT></IMAGE>");
  // An empty element counts as present, and the integer rule for missing character data then makes
  // it 0.
  auto empty = image::Decode("<IMAGE><ID>1</ID><PERSISTENT/></IMAGE>");
  ASSERT_TRUE(absent.ok() && zero.ok() && empty.ok());
  EXPECT_FALSE(absent->Persistent.has_value());
  EXPECT_EQ(zero->Persistent, std::optional<int64_t>(0));
  EXPECT_EQ(empty->Persistent, std::optional<int64_t>(0));
}

TEST(DecodeRules, TextFieldsKeepCharacterDataUnchanged) {
  struct Case {
    const char* content;
    const char* want;
  };
  // Unlike numbers, text is not trimmed, and blanks alone are a value. Text, decoded entities and
  // CDATA runs are joined in document order, but the text of a sub-element is left out:
  // "top<SUB>inner</SUB>tail" gives "toptail".
  const Case cases[] = {
      {"web-1", "web-1"},
      {"  padded  ", "  padded  "},
      {"   ", "   "},
      {"a&amp;b &lt;c&gt;", "a&b <c>"},
      {"<![CDATA[<raw> & ]]>", "<raw> & "},
      {"one<![CDATA[two]]>three", "onetwothree"},
      {"top<SUB>inner</SUB>tail", "toptail"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto v = vm::Decode(std::string("<VM><NAME>") + c.content + "</NAME></VM>");
    ASSERT_TRUE(v.ok()) << c.content;
    EXPECT_EQ(v->Name, c.want) << c.content;
  }
}

TEST(DecodeRules, UnknownElementsAreIgnoredAndOrderDoesNotMatter) {
  // The ID 99 sits one level too deep. Fields are taken from direct children, so a search through
  // the whole tree would wrongly find 99 before 5.
  auto v = vm::Decode(
      "<VM><EXTRA><ID>99</ID></EXTRA><NAME>n</NAME><STATE>3</STATE><ID>5</ID><UNKNOWN/></VM>");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->ID, 5);
  EXPECT_EQ(v->Name, "n");
  EXPECT_EQ(v->StateRaw, 3);
}

TEST(DecodeRules, NodeDecodersCheckTheElementName) {
  auto doc = shared::ParseDocument("<VM_POOL><VM><ID>1</ID><NAME>a</NAME></VM></VM_POOL>");
  ASSERT_TRUE(doc.ok());
  // A pugixml node is a handle into its document, so doc has to stay alive while pool and its
  // children are in use.
  pugi::xml_node pool = (*doc)->document_element();
  auto one = vm::DecodeNode(pool.first_child());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Name, "a");
  // The check on the name applies to nodes inside a tree just as it does to the root of a text,
  // with the same message.
  EXPECT_EQ(ErrorOf(vm::DecodeNode(pool)), "XML decoding: expected element <VM>, found <VM_POOL>");
  EXPECT_EQ(shared::ElementText(pool.first_child().child("NAME")), "a");
}

}  // namespace
}  // namespace crvapi::schemas
