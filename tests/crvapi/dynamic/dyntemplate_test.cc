// The template model: text form, lookups and their errors, adding and
// removing, copies and shared handles.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::dynamic {
namespace {

// Every lookup error names the key; Status/Result are printed as the error
// text or "ok" so that one comparison checks the outcome.
template <class R>
std::string Outcome(const R& r) {
  // error() is read only after ok() is false, so one helper serves both a bare status and a result
  // that holds a value.
  return r.ok() ? std::string("ok") : r.error().message();
}

// Each block builds a template and stores a copy of it beside the exact text it must print; the
// loop at the end compares them and names the failing case. The texts pin the whole layout:
// elements are joined by a line feed with none after the last, and pairs inside a vector are
// indented by four spaces and joined by a comma.
TEST(TemplateStringTest, TextForm) {
  struct Case {
    const char* name;
    Template tpl;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({"empty template", Template(), ""});
  {
    Template t;
    (void)t.AddPair("NAME", "web");
    cases.push_back({"one pair, no line feed", t, "NAME=\"web\""});
  }
  {
    Template t;
    (void)t.AddPair("NAME", "web");
    // AddVector returns a reference to the vector inside the template, so pairs added through it
    // appear when the template is printed.
    Vector& disk = t.AddVector("DISK");
    (void)disk.AddPair("IMAGE_ID", 7);
    (void)disk.AddPair("SIZE", 2048);
    cases.push_back({"pair and vector", t, "NAME=\"web\"\nDISK=[\n    IMAGE_ID=\"7\",\n    SIZE=\"2048\" ]"});
  }
  {
    Template t;
    t.AddVector("OS");
    // With no pairs, just the frame remains: the line feed after the opening bracket and the space
    // before the closing one.
    cases.push_back({"empty vector", t, "OS=[\n ]"});
  }
  {
    Template t;
    (void)t.AddPair("DESCRIPTION", "say \"hi\"\\n\nback\\slash");
    // The value holds two quotes, a backslash followed by the letter n, a real line feed, and one
    // more backslash. Quotes and backslashes each gain a backslash in front, while the real line
    // feed passes through and splits the printed pair over two lines.
    cases.push_back({"quote and backslash escaped, line feed as it is", t,
                     R"(DESCRIPTION="say \"hi\"\\n
back\\slash")"});
  }
  {
    Template t;
    (void)t.AddPair("NAME", "x\"\nCPU=\"64");  // would add a pair of its own if written verbatim
    (void)t.AddPairToVec("CONTEXT", "NOTE", "a ] b\\");
    // Both quotes inside the NAME value come out escaped, so CPU=\"64 stays part of that value. In
    // NOTE the value ends in a backslash, which must be doubled, or it would escape the closing
    // quote; the bracket needs no escape inside quotes.
    cases.push_back({"no value ends its quotes early", t, R"(NAME="x\"
CPU=\"64"
CONTEXT=[
    NOTE="a ] b\\" ])"});
  }
  {
    Template t;
    (void)t.AddPairToVec("disk", "size", 10);
    cases.push_back({"vector key upper-cased when printed", t, "DISK=[\n    SIZE=\"10\" ]"});
  }
  {
    Template t;
    TypedVector nic = t.AddTypedVector("NIC");
    (void)nic.AddPair("network_id", 3u);
    (void)t.AddPair("cpu", 0.5);
    // The double 0.5 prints with six decimals, while the unsigned 3 prints as a plain integer.
    // Both lower-case pair keys come out in upper case.
    cases.push_back({"typed vector prints like a vector", t, "NIC=[\n    NETWORK_ID=\"3\" ]\nCPU=\"0.500000\""});
  }
  for (const auto& c : cases) EXPECT_EQ(c.tpl.String(), c.text) << c.name;
}

// A bool is not an accepted value type. The call reports this through its status and leaves the
// template as it was, which the second text comparison checks.
TEST(TemplateAddTest, AddPairKindsAndRejection) {
  Template t;
  EXPECT_TRUE(t.AddPair("name", 2.5).ok());
  EXPECT_EQ(t.String(), "NAME=\"2.500000\"");
  Status s = t.AddPair("flag", true);
  EXPECT_EQ(Outcome(s), "AddPair: MakePair: Unexpected type");
  EXPECT_EQ(t.String(), "NAME=\"2.500000\"");
}

// The first call finds no vector under the key and makes one; the second must add to that same
// vector, so that one DISK with two pairs is printed rather than two with one each.
TEST(TemplateAddTest, AddPairToVec) {
  Template t;
  ASSERT_TRUE(t.AddPairToVec("disk", "size", 10).ok());
  auto vecs = t.GetVectors("disk");
  ASSERT_EQ(vecs.size(), 1u);
  // The vector keeps its key as given; the upper case seen in the text below is produced by
  // printing.
  EXPECT_EQ(vecs[0]->Key(), "disk");
  // An existing vector is reused.
  ASSERT_TRUE(t.AddPairToVec("disk", "type", "fs").ok());
  EXPECT_EQ(t.String(), "DISK=[\n    SIZE=\"10\",\n    TYPE=\"fs\" ]");
  // Typed vectors are not candidates: a plain one is made beside it.
  Template typed;
  typed.AddTypedVector("CONTEXT");
  ASSERT_TRUE(typed.AddPairToVec("CONTEXT", "A", "1").ok());
  EXPECT_EQ(typed.String(), "CONTEXT=[\n ]\nCONTEXT=[\n    A=\"1\" ]");
}

TEST(TemplateAddTest, AddPairToVecErrors) {
  Template multi;
  multi.AddVector("OS");
  multi.AddVector("OS");
  // With two vectors under the key the target is ambiguous, so the call fails and neither gets the
  // pair.
  EXPECT_EQ(Outcome(multi.AddPairToVec("OS", "ARCH", "x86_64")),
            "Can't add pair to vector: multiple entries with key OS");
  EXPECT_EQ(multi.String(), "OS=[\n ]\nOS=[\n ]");

  // A rejected value leaves the vector that was made for it, empty.
  Template fresh;
  EXPECT_EQ(Outcome(fresh.AddPairToVec("OS", "ARCH", false)), "AddPair: MakePair: Unexpected type");
  EXPECT_EQ(fresh.String(), "OS=[\n ]");
}

// The entries are chosen for the lookup tests: NUM occurs three times with a non-number in the
// middle, BIG is 2^63 and so one more than a signed 64-bit integer can hold, GRAPHICS is a doubled
// vector, and DISK names both a typed vector and a pair.
Template LookupFixture() {
  Template t;
  (void)t.AddPair("CPU", "0.5");
  (void)t.AddPair("MEMORY", "512");
  (void)t.AddPair("NUM", 1);
  (void)t.AddPair("NUM", "x");
  (void)t.AddPair("NUM", 3);
  (void)t.AddPair("BAD", "12a");
  (void)t.AddPair("BIG", "9223372036854775808");
  (void)t.AddPair("PLUS", "+5");
  Vector& os = t.AddVector("OS");
  (void)os.AddPair("ARCH", "x86_64");
  t.AddVector("GRAPHICS");
  t.AddVector("GRAPHICS");
  t.AddTypedVector("DISK");
  (void)t.AddPair("DISK", "not a vector");
  return t;
}

// The lookups run on a const template while the table is being built, and their outcomes are kept
// as text. The table shows that GetStr, GetInt and GetFloat pass on the GetPair error when the key
// is missing, and that GetStrFromVec reports whichever of its two steps failed: finding the vector
// or finding the pair in it.
TEST(TemplateLookupTest, Errors) {
  const Template t = LookupFixture();
  const struct {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"GetPair found", Outcome(t.GetPair("CPU")), "ok"},
      {"GetPair missing", Outcome(t.GetPair("VCPU")), "Template GetPair: key VCPU not found"},
      {"GetPair multiple", Outcome(t.GetPair("NUM")), "Template GetPair: multiple key NUM found"},
      {"GetPair is case sensitive", Outcome(t.GetPair("cpu")), "Template GetPair: key cpu not found"},
      {"GetPair skips vectors", Outcome(t.GetPair("OS")), "Template GetPair: key OS not found"},
      {"GetPair of pair beside typed vector", Outcome(t.GetPair("DISK")), "ok"},
      {"GetVector found", Outcome(t.GetVector("OS")), "ok"},
      {"GetVector missing", Outcome(t.GetVector("NIC")), "Template GetVector: key NIC not found"},
      {"GetVector multiple", Outcome(t.GetVector("GRAPHICS")), "Template GetVector: multiple key GRAPHICS found"},
      {"GetVector skips pairs", Outcome(t.GetVector("CPU")), "Template GetVector: key CPU not found"},
      {"GetVector skips typed vectors", Outcome(t.GetVector("DISK")), "Template GetVector: key DISK not found"},
      {"GetStr missing", Outcome(t.GetStr("X")), "Template GetPair: key X not found"},
      {"GetInt missing", Outcome(t.GetInt("X")), "Template GetPair: key X not found"},
      {"GetInt multiple", Outcome(t.GetInt("NUM")), "Template GetPair: multiple key NUM found"},
      {"GetInt not a number", Outcome(t.GetInt("BAD")), "parsing \"12a\": invalid syntax"},
      {"GetInt out of range", Outcome(t.GetInt("BIG")), "parsing \"9223372036854775808\": value out of range"},
      {"GetInt of a float text", Outcome(t.GetInt("CPU")), "parsing \"0.5\": invalid syntax"},
      {"GetFloat missing", Outcome(t.GetFloat("X")), "Template GetPair: key X not found"},
      {"GetFloat not a number", Outcome(t.GetFloat("BAD")), "parsing \"12a\": invalid syntax"},
      {"GetStrFromVec", Outcome(t.GetStrFromVec("OS", "ARCH")), "ok"},
      {"GetStrFromVec no vector", Outcome(t.GetStrFromVec("FEATURES", "ACPI")), "Template GetVector: key FEATURES not found"},
      {"GetStrFromVec no pair", Outcome(t.GetStrFromVec("OS", "BOOT")), "Template GetPair: key BOOT not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TemplateLookupTest, Values) {
  const Template t = LookupFixture();
  EXPECT_EQ(*t.GetStr("CPU"), "0.5");
  EXPECT_EQ(*t.GetInt("MEMORY"), 512);
  EXPECT_EQ(*t.GetInt("PLUS"), 5);
  EXPECT_EQ(*t.GetFloat("CPU"), 0.5);
  EXPECT_EQ(*t.GetFloat("MEMORY"), 512.0);
  // The fallback replaces a missing key as well as a value that does not parse: X does not exist,
  // and BAD holds 12a.
  EXPECT_EQ(ValueOr(t.GetInt("X"), -1), -1);
  EXPECT_EQ(ValueOr(t.GetInt("BAD"), std::int64_t{-1}), -1);
  EXPECT_EQ(ValueOr(t.GetFloat("X"), -1.0), -1.0);
  // The plural lookups accept repeated keys, where GetPair fails on them. GetStrs returns 1, x and
  // 3 in the order they were added; GetInts drops x, which is not a number, and returns 1 and 3.
  EXPECT_EQ(t.GetStrs("NUM"), (std::vector<std::string>{"1", "x", "3"}));
  EXPECT_EQ(t.GetInts("NUM"), (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(t.GetStrs("NONE").empty());
  EXPECT_TRUE(t.GetInts("NONE").empty());
  EXPECT_EQ(*t.GetStrFromVec("OS", "ARCH"), "x86_64");
  EXPECT_EQ(t.GetPairs("DISK").size(), 1u);
  EXPECT_EQ(t.GetVectors("GRAPHICS").size(), 2u);
  // DISK exists only as a typed vector and a pair, and GetVectors returns neither, just as
  // GetVector does not find it.
  EXPECT_TRUE(t.GetVectors("DISK").empty());
}

// Lookups in a vector follow the same rules as in a template, and even their error texts begin
// with "Template GetPair".
TEST(VectorLookupTest, SameContractAsTemplate) {
  Vector v("CONTEXT");
  (void)v.AddPair("token", "YES");
  (void)v.AddPair("N", 1);
  (void)v.AddPair("N", "y");
  (void)v.AddPair("N", -3);
  // AddPair stored the key in upper case, so TOKEN finds the pair, while the lower-case spelling
  // it was added with does not, because lookups compare exactly.
  EXPECT_EQ(*v.GetStr("TOKEN"), "YES");
  EXPECT_EQ(Outcome(v.GetPair("token")), "Template GetPair: key token not found");
  EXPECT_EQ(Outcome(v.GetInt("N")), "Template GetPair: multiple key N found");
  EXPECT_EQ(v.GetInts("N"), (std::vector<std::int64_t>{1, -3}));
  EXPECT_EQ(v.GetStrs("N"), (std::vector<std::string>{"1", "y", "-3"}));
  EXPECT_EQ(Outcome(v.AddPair("B", true)), "AddPair: MakePair: Unexpected type");
  EXPECT_EQ(v.String(), "CONTEXT=[\n    TOKEN=\"YES\",\n    N=\"1\",\n    N=\"y\",\n    N=\"-3\" ]");
}

TEST(DelTest, RemovesEveryMatchKeepsOrder) {
  Template t;
  (void)t.AddPair("A", 1);
  (void)t.AddPair("X", 2);
  (void)t.AddPair("X", 3);
  (void)t.AddPair("B", 4);
  t.AddVector("X");
  t.AddTypedVector("X");
  (void)t.AddPair("C", 5);
  (void)t.AddPair("X", 6);
  // The key is shared by pairs, a vector and a typed vector, and one call removes them all. Two
  // matches stand side by side and one is last, so a removal that skipped the element after a
  // match, or stopped early, would show up in the text.
  t.Del("X");
  EXPECT_EQ(t.String(), "A=\"1\"\nB=\"4\"\nC=\"5\"");
  t.Del("missing");
  t.Del("a");  // exact comparison: nothing removed
  EXPECT_EQ(t.String(), "A=\"1\"\nB=\"4\"\nC=\"5\"");

  Vector v("V");
  (void)v.AddPair("K", 1);
  (void)v.AddPair("K", 2);
  (void)v.AddPair("L", 3);
  (void)v.AddPair("K", 4);
  v.Del("K");
  EXPECT_EQ(v.String(), "V=[\n    L=\"3\" ]");
}

// A vector's key keeps the spelling it was added with, although it prints in upper case. Del
// compares with the stored spelling, so DISK removes nothing here and disk removes the vector.
TEST(DelTest, VectorKeyMatchesStoredKey) {
  Template t;
  (void)t.AddPairToVec("disk", "size", 1);
  t.Del("DISK");
  EXPECT_EQ(t.String(), "DISK=[\n    SIZE=\"1\" ]");
  t.Del("disk");
  EXPECT_EQ(t.String(), "");
}

// The lookups return pointers to the template's own elements, not to copies. Writing through them
// changes what later lookups read, and the pointers must stay valid while further elements are
// added.
TEST(TemplateRefsTest, ChangesThroughLookupsShow) {
  Template t;
  (void)t.AddPair("CPU", 1);
  (void)t.AddPairToVec("OS", "ARCH", "x86");
  Pair* cpu = *t.GetPair("CPU");
  Vector* os = *t.GetVector("OS");
  for (int i = 0; i < 100; ++i) (void)t.AddPair("K" + std::to_string(i), i);  // growth keeps pointers
  cpu->Value = "2";
  (void)os->AddPair("BOOT", "disk0");
  (*os->GetPair("ARCH"))->Value = "arm";
  EXPECT_EQ(*t.GetStr("CPU"), "2");
  EXPECT_EQ(t.GetStrFromVec("OS", "BOOT").value(), "disk0");
  EXPECT_EQ(t.GetStrFromVec("OS", "ARCH").value(), "arm");
}

// Pairs read from XML live in shared blocks; removing and adding, copying and
// moving must keep order and values whatever the storage does underneath.
TEST(TemplateStorageTest, ReadPairsSurviveDelAddCopyAndMove) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<T><A>1</A><B>2</B><C>3</C>"
                              "<DISK><ID>0</ID><SIZE>10</SIZE><TYPE>fs</TYPE></DISK></T>"));
  Template t;
  // Elements holding text become pairs, and DISK, which has child elements, becomes a plain vector
  // that GetVector can find.
  ASSERT_TRUE(t.UnmarshalXML(doc.child("T")).ok());
  Vector* disk = *t.GetVector("DISK");
  Pair* c = *t.GetPair("C");
  t.Del("B");
  disk->Del("SIZE");
  (void)disk->AddPair("SIZE", 20);  // may reuse the freed slot, but goes last
  (void)disk->AddPair("BUS", "virtio");
  (void)t.AddPair("B", 4);
  c->Value = "33";  // still valid after removals and additions
  // B was removed and added again, so it now comes after DISK instead of between A and C. SIZE
  // likewise moves from the middle of the disk to behind TYPE, with its new value 20.
  const std::string want =
      "A=\"1\"\nC=\"33\"\nDISK=[\n    ID=\"0\",\n    TYPE=\"fs\",\n    SIZE=\"20\",\n    BUS=\"virtio\" ]\nB=\"4\"";
  EXPECT_EQ(t.String(), want);

  // The copy is taken before the move, since t is given up afterwards. Removing ID from the copy's
  // disk must leave the moved template's text unchanged.
  Template copy = t;
  Template moved = std::move(t);
  (*copy.GetVector("DISK"))->Del("ID");
  EXPECT_EQ(moved.String(), want);
  EXPECT_EQ(copy.String(),
            "A=\"1\"\nC=\"33\"\nDISK=[\n    TYPE=\"fs\",\n    SIZE=\"20\",\n    BUS=\"virtio\" ]\nB=\"4\"");

  Vector* in_moved = *moved.GetVector("DISK");
  // Moving the vector out takes its key along with its pairs, so the new object prints as a
  // complete DISK.
  Vector v = std::move(*in_moved);
  EXPECT_EQ(v.String(), "DISK=[\n    ID=\"0\",\n    TYPE=\"fs\",\n    SIZE=\"20\",\n    BUS=\"virtio\" ]");
  (void)in_moved->AddPair("K", 1);  // a moved-from vector stays usable
  EXPECT_EQ(in_moved->GetStr("K").value(), "1");
}

TEST(TemplateRefsTest, CopiesAreDeep) {
  Template t;
  (void)t.AddPair("CPU", 1);
  (void)t.AddPairToVec("OS", "ARCH", "x86");
  TypedVector disk = t.AddTypedVector("DISK");
  // The disk handle still refers to the vector in t, not to the one in the copy. The SIZE added
  // through it below therefore shows in t, while the copy's DISK stays empty.
  Template copy = t;
  (*copy.GetPair("CPU"))->Value = "9";
  (void)(*copy.GetVector("OS"))->AddPair("BOOT", "x");
  (void)disk.AddPair("SIZE", 1);
  EXPECT_EQ(t.String(), "CPU=\"1\"\nOS=[\n    ARCH=\"x86\" ]\nDISK=[\n    SIZE=\"1\" ]");
  EXPECT_EQ(copy.String(), "CPU=\"9\"\nOS=[\n    ARCH=\"x86\",\n    BOOT=\"x\" ]\nDISK=[\n ]");
  // The copy keeps the kinds: its DISK is still typed.
  EXPECT_TRUE(copy.GetVectors("DISK").empty());
  Template assigned;
  assigned = copy;
  EXPECT_EQ(assigned.String(), copy.String());
}

TEST(PairTextTest, ReadsLikeTextAndOwnsWhatItIsGiven) {
  PairText t = "abc";
  EXPECT_EQ(t, "abc");
  EXPECT_EQ(t, std::string("abc"));
  EXPECT_EQ(t.size(), 3u);
  // The source of this assignment lies inside the text being replaced, so the bytes must not be
  // overwritten or released before they have been taken over.
  t = t.view().substr(1);  // a part of its own bytes
  EXPECT_EQ(t, "bc");
  EXPECT_STREQ(t.c_str(), "bc");
  PairText copy = t;
  t = "x";
  EXPECT_EQ(copy, "bc");
  PairText moved = std::move(copy);
  EXPECT_EQ(moved, "bc");
  const std::string text = moved;
  EXPECT_EQ(text, "bc");
  std::ostringstream out;
  out << moved;
  EXPECT_EQ(out.str(), "bc");
  PairText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  t = std::string();
  EXPECT_TRUE(t.empty());
}

// Values read while a scope is active may point into the answer's bytes instead of copying them,
// and whoever holds such values shares ownership of the answer. The weak pointer shows when the
// last of these holders is gone.
TEST(AnswerScopeTest, ViewsOnlyIntoTheScopesBytesWhichTheHoldersKeepAlive) {
  auto answer = std::make_shared<std::string>("<T><A>1</A><V><B>2</B></V><E/></T>");
  const std::weak_ptr<std::string> weak = answer;
  pugi::xml_document in_place, copied;
  // Parsing in place leaves the node text inside the answer's own buffer, whereas load_string
  // makes the document work on a copy of its own, outside the scope's bytes.
  ASSERT_TRUE(in_place.load_buffer_inplace(answer->data(), answer->size()));
  ASSERT_TRUE(copied.load_string("<T><C>3</C></T>"));
  Template t, other;
  Vector v;
  {
    const AnswerScope scope(answer, *answer);
    EXPECT_EQ(AnswerScope::Current(), &scope);
    ASSERT_TRUE(t.UnmarshalXML(in_place.child("T")).ok());
    ASSERT_TRUE(v.UnmarshalXML(in_place.child("T").child("V")).ok());
    ASSERT_TRUE(other.UnmarshalXML(copied.child("T")).ok());  // bytes outside the scope
  }
  EXPECT_EQ(AnswerScope::Current(), nullptr);
  // The test gives up its own share and both documents, so from here on the answer lives only as
  // long as the values read from it need it.
  answer.reset();
  in_place.reset();
  copied.reset();
  Template copy = t;
  // Replacing the original checks that the copy holds a share of the answer itself and does not
  // depend on the template it was made from.
  t = Template();
  EXPECT_FALSE(weak.expired());
  // The empty element E leaves nothing in the template's text.
  EXPECT_EQ(copy.String(), "A=\"1\"\nV=[\n    B=\"2\" ]");
  EXPECT_STREQ(copy.GetPair("A").value()->Value.c_str(), "1");
  EXPECT_STREQ(copy.GetVector("V").value()->GetPair("B").value()->Value.c_str(), "2");
  EXPECT_EQ(other.String(), "C=\"3\"");
  copy = Template();
  EXPECT_FALSE(weak.expired()) << "the vector keeps the answer";
  EXPECT_EQ(v.String(), "V=[\n    B=\"2\" ]");
  v = Vector();
  // The other template is still alive here, so the answer can only be released if that template
  // has no share in it.
  EXPECT_TRUE(weak.expired()) << "the template read from a copy keeps nothing";
}

// A handle refers to the same vector as the template, so a change made through either side is seen
// by the other, and both share ownership of it.
TEST(TypedVectorTest, HandlesShareTheTemplateVector) {
  Template t;
  (void)t.AddPairToVec("NIC", "NIC_ID", 0);
  (void)t.AddPairToVec("OTHER", "A", 1);
  Vector& second = t.AddVector("NIC");
  (void)second.AddPair("NIC_ID", 1);
  t.AddTypedVector("NIC");

  std::vector<TypedVector> nics = t.ShareVectors("NIC");
  ASSERT_EQ(nics.size(), 2u);  // the typed one is skipped
  // The kind belongs to the vector and not to the handle's type: a plain vector reached through a
  // TypedVector still reports itself as plain.
  EXPECT_EQ(nics[0].Kind(), ElementKind::kVector);
  EXPECT_EQ(*nics[1].GetInt("NIC_ID"), 1);
  (void)nics[0].AddPair("IP", "10.0.0.1");
  EXPECT_EQ(*(*t.GetVectors("NIC")[0]).GetStr("IP"), "10.0.0.1");

  // A handle keeps its vector alive after the template dropped it.
  t.Del("NIC");
  EXPECT_EQ(*nics[0].GetStr("IP"), "10.0.0.1");
  EXPECT_EQ(nics[0].String(), "NIC=[\n    NIC_ID=\"0\",\n    IP=\"10.0.0.1\" ]");

  TypedVector own;
  EXPECT_EQ(own.Kind(), ElementKind::kTypedVector);
  EXPECT_EQ(own.Key(), "");
  // Copying a handle shares the vector, unlike copying a Template, so the pair added through one
  // handle is found through the other.
  TypedVector shared = own;
  (void)shared.AddPair("A", 1);
  EXPECT_EQ(*own.GetStr("A"), "1");
}

// Iteration gives the three kinds in the order they were added. The digits in the expected text
// also pin the numeric values of the kinds: 0 for a pair, 1 for a vector and 2 for a typed vector.
TEST(TemplateIterationTest, ElementsInOrder) {
  Template t;
  (void)t.AddPair("A", 1);
  t.AddVector("v");
  t.AddTypedVector("T");
  std::string seen;
  for (const Element& e : t.Elements()) seen += std::string(e.Key()) + ":" + std::to_string(static_cast<int>(e.Kind())) + " ";
  EXPECT_EQ(seen, "A:0 v:1 T:2 ");
  Vector v("X");
  (void)v.AddPair("a", 1);
  (void)v.AddPair("b", 2);
  std::string pairs;
  // A pair's own text has no separator, so the two run together here; commas and line feeds come
  // from printing the vector or template around them.
  for (const Pair& p : v.Pairs()) pairs += p.String();
  EXPECT_EQ(pairs, "A=\"1\"B=\"2\"");
}

}  // namespace
}  // namespace crvapi::dynamic
