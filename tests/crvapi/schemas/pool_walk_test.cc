// Pools decode one child at a time from the answer text, from a copy of each
// child or in place; the result must be the one of decoding the whole parsed
// document.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crvapi/schemas/group/group.h"
#include "crvapi/schemas/shared/xml.h"
#include "crvapi/schemas/vm/vm.h"

namespace crvapi::schemas {
namespace {

// "ID NAME STATE CPU;" per machine, or the error.
std::string Print(const Result<vm::Pool>& pool) {
  if (!pool.ok()) return pool.error().message();
  std::string out;
  for (const vm::VM& v : pool->VMs) {
    out += std::to_string(v.ID) + " " + v.Name + " " + std::to_string(v.StateRaw) + " " +
           dynamic::ValueOr(v.Template.Get("CPU"), std::string("-")) + ";";
  }
  return out;
}

Result<vm::Pool> DecodeWhole(const std::string& xml) {
  ASSIGN_OR_RETURN(auto doc, shared::ParseDocument(xml));
  return vm::DecodePoolNode(doc->document_element());
}

// The in-place decode, over a copy the test can let it overwrite.
Result<vm::Pool> DecodeInPlace(std::string xml) { return vm::DecodePoolInPlace(xml); }
// The client's decode: in place, over an answer the records keep.
Result<vm::Pool> DecodeShared(const std::string& xml) {
  return vm::DecodePoolShared(std::make_shared<std::string>(xml));
}

TEST(PoolWalk, SameResultAsTheWholeDocument) {
  const std::string cases[] = {
      // compact
      "<VM_POOL><VM><ID>1</ID><NAME>a</NAME><TEMPLATE><CPU>1</CPU></TEMPLATE></VM>"
      "<VM><ID>2</ID><NAME>b</NAME></VM></VM_POOL>",
      // declaration, byte order mark, comments, processing instructions, indentation
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- pool -->\n<VM_POOL>\n  <!-- <VM><ID>9</ID></VM> -->\n"
      "  <?marker x?>\n  <VM>\n    <ID>1</ID>\n    <NAME>a</NAME>\n  </VM>\n</VM_POOL>\n<!-- end -->\n",
      // CDATA holding tags of the pool, attributes with '>' and quotes
      "<VM_POOL><VM a=\"x>y\" b='</VM>'><ID>3</ID><NAME><![CDATA[</VM><VM>]]></NAME></VM>"
      "<VM><ID>4</ID><NAME>a &lt;b&gt;</NAME></VM></VM_POOL>",
      // nested elements of the entity's own name, self-closing children
      "<VM_POOL><VM><ID>5</ID><USER_TEMPLATE><VM><VM>x</VM></VM></USER_TEMPLATE>"
      "<TEMPLATE><CPU>2</CPU></TEMPLATE></VM><VM/><OTHER/><VM><ID>6</ID></VM></VM_POOL>",
      // the bytes of the closing tag's name all over a child, and closing tags
      // that end in it
      "<VM_POOL><VM><ID>1</ID><NAME>VMVMVMVMVMVMVMVMVMVMVMVMVMVMVMVMVMVMVM /VM</NAME><USER_TEMPLATE>"
      "<AVM>VM</AVM><VMX>/VM</VMX><VM_>x</VM_ ></USER_TEMPLATE></VM><VM><ID>2</ID><NAME>b</NAME></VM ></VM_POOL>",
      // attributes on the root, text between children
      "<VM_POOL xmlns:x=\"urn:x\" n='2'>text<VM><ID>7</ID></VM>more<VM><ID>8</ID></VM></VM_POOL>",
      // empty pools
      "<VM_POOL/>",
      "<VM_POOL></VM_POOL>",
  };
  for (const std::string& xml : cases) {
    const std::string whole = Print(DecodeWhole(xml));
    EXPECT_EQ(Print(vm::DecodePool(xml)), whole) << xml;
    EXPECT_EQ(Print(DecodeInPlace(xml)), whole) << xml;
    EXPECT_EQ(Print(DecodeShared(xml)), whole) << xml;
    EXPECT_EQ(whole.find("XML decoding"), std::string::npos) << whole;
  }
}

TEST(PoolWalk, ShapesTheScanLeavesToTheFullParser) {
  const std::string cases[] = {
      "<!DOCTYPE VM_POOL><VM_POOL><VM><ID>1</ID></VM></VM_POOL>",
      "<VM_POOL><VM><ID>1</ID></VM></VM_POOL><VM_POOL/>",
      "<VM_POOL><VM><ID>1</ID></VM></VM_POOL>trailing",
      "<VM_POOL><VM><ID>1</ID></VM>",
      "<VM_POOL><VM><ID>1</ID><!-- unterminated </VM></VM_POOL>",
      "<VM_POOL><VM><![CDATA[x</VM></VM_POOL>",
      "<VM_POOL><VM><ID>1</ID></VM></OTHER>",
      "<VM_POOL a=b><VM><ID>1</ID></VM></VM_POOL>",
      "<VM_POOL><VM><ID>1</ID></VM></VM_POOL x>",
      "<VM_POOL><VM><ID>1</ID></VM></VM_POOL >",
      "<VM_POOL><?" "?><VM><ID>1</ID></VM></VM_POOL>",
      "<?bad?x<VM_POOL><VM><ID>1</ID></VM></VM_POOL>",
      "<VM_POOL><VM><ID>1</ID></VM></VM_POOL><?" "?>",
      std::string("<VM_POOL>\0<VM><ID>1</ID></VM></VM_POOL>", 37),
      "junk",
      "",
  };
  for (const std::string& xml : cases) {
    EXPECT_EQ(Print(vm::DecodePool(xml)), Print(DecodeWhole(xml))) << xml;
    EXPECT_EQ(Print(DecodeInPlace(xml)), Print(DecodeWhole(xml))) << xml;
    EXPECT_EQ(Print(DecodeShared(xml)), Print(DecodeWhole(xml))) << xml;
  }
}

TEST(PoolWalk, Errors) {
  // Every decoder gives the same texts: the in-place parse of a child alone
  // still names the pool in an element's path and counts offsets in the answer.
  for (auto decode : {+[](std::string xml) { return vm::DecodePool(xml); }, &DecodeInPlace,
                      +[](std::string xml) { return DecodeShared(xml); }}) {
    EXPECT_EQ(Print(decode("<IMAGE_POOL><IMAGE/></IMAGE_POOL>")),
              "XML decoding: expected element <VM_POOL>, found <IMAGE_POOL>");
    // A syntax error inside a child is reported where it is in the answer.
    const std::string bad = "<VM_POOL><VM><ID>1</ID></VM><VM><ID>2</NAME></VM></VM_POOL>";
    EXPECT_EQ(Print(decode(bad)), Print(DecodeWhole(bad)));
    EXPECT_EQ(Print(decode(bad)).rfind("XML decoding: syntax error at offset 39: ", 0), 0u);
    EXPECT_EQ(Print(decode("<VM_POOL><VM><ID>1</ID></VM><VM><ID>x</ID></VM></VM_POOL>")),
              "XML decoding: element VM_POOL>VM>ID: invalid 64-bit integer \"x\"");
    // A child whose first closing tag of its name stands inside it (so that
    // the rest is walked again exactly), with an error after that closing
    // tag: in the child itself, in a later child, or one that only the full
    // parser reads.
    for (const std::string early : {
             "<VM_POOL><VM><ID>1</ID></VM><VM><N><![CDATA[</VM>]]></N><ID>2</NAME></VM></VM_POOL>",
             "<VM_POOL><VM><N b='</VM>'/><ID>1</ID></VM><VM><ID>2</ID><X></VM></VM_POOL>",
             "<VM_POOL><VM><!-- </VM> --><ID>1</ID></VM><VM><!DOCTYPE x><ID>2</ID></VM></VM_POOL>",
             "<VM_POOL><VM><VM></VM><ID>1</ID></VM><VM><ID>2</ID></VM><VM><ID>3</ID><A></B></VM></VM_POOL>",
         }) {
      const std::string whole = Print(DecodeWhole(early));
      EXPECT_EQ(whole.rfind("XML decoding: syntax error at offset ", 0), 0u) << whole;
      EXPECT_EQ(Print(decode(early)), whole) << early;
    }
  }
}

TEST(PoolWalk, PoolsWithSeveralKindsOfChildren) {
  const std::string xml =
      "<GROUP_POOL><GROUP><ID>1</ID><NAME>a</NAME></GROUP><QUOTAS><ID>1</ID><VM_QUOTA><VM><VMS>3"
      "</VMS></VM></VM_QUOTA></QUOTAS><GROUP><ID>2</ID><NAME>b</NAME></GROUP>"
      "<DEFAULT_GROUP_QUOTAS><VM_QUOTA><VM><VMS>9</VMS></VM></VM_QUOTA></DEFAULT_GROUP_QUOTAS>"
      "</GROUP_POOL>";
  std::string text = xml;
  for (auto pool : {group::DecodePool(xml), group::DecodePoolInPlace(text)}) {
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    ASSERT_EQ(pool->Groups.size(), 2u);
    EXPECT_EQ(pool->Groups[1].Name, "b");
    ASSERT_EQ(pool->Quotas.size(), 1u);
    EXPECT_EQ(pool->Quotas[0].VM->VMs, 3);
    EXPECT_EQ(pool->DefaultGroupQuotas.VM->VMs, 9);
  }
}

TEST(PoolWalk, ForEachChildVisitsInOrderAndStopsAtAnError) {
  const std::string xml =
      "<VM_POOL><VM><NAME>a</NAME></VM><!-- c --><VM><NAME>b</NAME></VM><VM><NAME>c</NAME></VM>"
      "</VM_POOL>";
  std::string seen;
  Status s = shared::ForEachChild(xml, "VM_POOL", [&](pugi::xml_node n) -> Status {
    seen += shared::ElementText(n.child("NAME"));
    if (seen.size() == 2) return Error::Plain("stop");
    return {};
  });
  EXPECT_EQ(seen, "ab");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "stop");
}

}  // namespace
}  // namespace crvapi::schemas
