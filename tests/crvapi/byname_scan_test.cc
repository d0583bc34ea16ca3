// The raw scan behind the lookup by name: the shapes it reads itself, the ones
// it leaves to the parser, and that the lookup's outcome is the parser's in
// both cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crvapi/internal/name_scan.h"
#include "crvapi/vm.h"

namespace crvapi {
namespace {

// Checks that looking up a virtual machine by name gives the expected outcome for many shapes of
// pool XML, whether a scan of the raw text answers or the parser has to. A stub caller returns the
// case's XML, so the lookup runs with no server behind it. Small builders assemble that XML
// without escaping, which lets a case hold broken or unusual markup. Every case is checked twice:
// first the printed outcome of the lookup, then a direct run of the scan on the same text, to see
// whether it took the case or declined it.
class FixedCaller : public RPCCaller {
 public:
  explicit FixedCaller(std::string body) : body_(std::move(body)) {}
  // The method and its arguments are ignored, so the body alone decides the outcome. The integer
  // part stays 0, as a lookup takes its id from the XML.
  Result<Response> Call(std::string_view, std::vector<Arg>) const override { return Response(body_, 0); }

 private:
  std::string body_;
};

// Folds success and failure into one string, so a case can state its expectation as text: a match
// on ID 2 gives "id 2", a failure gives "error: " and the message.
std::string Lookup(const std::string& body, const std::string& name) {
  Result<int64_t> r = NewController(std::make_shared<FixedCaller>(body)).VMs().ByName(name);
  return r.ok() ? "id " + std::to_string(*r) : "error: " + r.error().message();
}

std::string Pool(const std::string& children) { return "<VM_POOL>" + children + "</VM_POOL>"; }
// With a one-digit ID and a NAME of one letter the entity is 33 bytes long. The offsets in the
// expected parser messages rely on this layout and shift if a tag is added here.
std::string VM(int id, const std::string& inner) { return "<VM><ID>" + std::to_string(id) + "</ID>" + inner + "</VM>"; }

TEST(ByNameScan, SameOutcomeAsTheParser) {
  struct Case {
    const char* what;
    std::string body;
    std::string name;
    // Left empty when the match must fail to decode and the wording of the error is left open.
    std::string want;
    bool scanned;  // read by the scan itself, not left to the parser
  };
  const std::string nf = "error: resource not found";
  const std::string multi = "error: multiple resources with that name";
  // Offsets in the messages are positions in the body. In the case of a match followed by a broken
  // entity, the pool tag takes 9 bytes and the first VM 33, so the second VM starts at 42 and the
  // X of its wrong end tag is at 53.
  const Case cases[] = {
      {"NAME nested in TEMPLATE before the direct NAME",
       Pool(VM(1, "<TEMPLATE><NAME>b</NAME></TEMPLATE><NAME>a</NAME>") + VM(2, "<NAME>b</NAME>")), "b", "id 2", true},
      {"only a nested NAME", Pool(VM(1, "<TEMPLATE><DISK><NAME>b</NAME></DISK></TEMPLATE>")), "b", nf, true},
      {"the first direct NAME counts", Pool(VM(1, "<NAME>a</NAME><NAME>b</NAME>")), "b", nf, true},
      {"NAME of another element kind", Pool("<QUOTAS><NAME>b</NAME></QUOTAS>" + VM(3, "<NAME>b</NAME>")), "b", "id 3", true},
      {"name in CDATA", Pool(VM(4, "<NAME><![CDATA[b]]></NAME>")), "b", "id 4", true},
      {"markup inside CDATA", Pool(VM(4, "<NAME><![CDATA[<b>&amp;]]></NAME>")), "<b>&amp;", "id 4", true},
      {"text and CDATA runs joined", Pool(VM(5, "<NAME>x<![CDATA[y]]>z</NAME>")), "xyz", "id 5", true},
      {"CDATA elsewhere in the entity", Pool(VM(6, "<NAME>b</NAME><TEMPLATE><CPU><![CDATA[</VM>]]></CPU></TEMPLATE>")), "b",
       "id 6", true},
      {"attributes on NAME and the entity",
       Pool("<VM note=\"a>b\" x = 'c'><ID>7</ID><NAME lang=\"en\" n='1'>b</NAME></VM>"), "b", "id 7", true},
      {"empty <NAME/> matches the empty name", Pool(VM(8, "<NAME/>")), "", "id 8", true},
      {"empty <NAME></NAME> matches the empty name", Pool(VM(8, "<NAME></NAME>")), "", "id 8", true},
      {"empty NAME is not a name", Pool(VM(8, "<NAME/>")), "b", nf, true},
      {"a name that another extends", Pool(VM(1, "<NAME>bb</NAME>") + VM(2, "<NAME>b</NAME>")), "b", "id 2", true},
      {"a name that extends another", Pool(VM(1, "<NAME>b</NAME>") + VM(2, "<NAME>bb</NAME>")), "bb", "id 2", true},
      {"longer than every name", Pool(VM(1, "<NAME>b</NAME>") + VM(2, "<NAME>bb</NAME>")), "bbb", nf, true},
      {"white space kept", Pool(VM(1, "<NAME> b </NAME>") + VM(2, "<NAME>b</NAME>")), " b ", "id 1", true},
      {"a second match", Pool(VM(1, "<NAME>b</NAME>") + "\n " + VM(2, "<NAME>b</NAME>")), "b", multi, true},
      {"self-closing entities and an empty pool", Pool("<VM/>"), "b", nf, true},
      {"entity reference in the name", Pool(VM(9, "<NAME>a&amp;b</NAME>")), "a&b", "id 9", false},
      {"entity reference is not its own text", Pool(VM(9, "<NAME>a&amp;b</NAME>")), "a&amp;b", nf, false},
      {"character reference in the name", Pool(VM(9, "<NAME>&#98;</NAME>")), "b", "id 9", false},
      {"carriage return in the name", Pool(VM(9, "<NAME>a\r\nb</NAME>")), "a\nb", "id 9", false},
      {"comment before the NAME hides nothing", Pool(VM(1, "<!-- <NAME>b</NAME> --><NAME>a</NAME>")), "b", nf, false},
      {"comment between entities", Pool(VM(1, "<NAME>a</NAME>") + "<!-- x -->" + VM(2, "<NAME>b</NAME>")), "b", "id 2",
       false},
      {"processing instruction", Pool(VM(1, "<?pi x?><NAME>b</NAME>")), "b", "id 1", false},
      {"element inside NAME", Pool(VM(1, "<NAME>b<I/></NAME>")), "b", "id 1", false},
      {"second match, then a broken entity: the walk stopped at the match",
       Pool(VM(1, "<NAME>b</NAME>") + VM(2, "<NAME>b</NAME>") + "<VM><ID>3</X></VM>"), "b", multi, false},
      {"a match, then a broken entity",
       Pool(VM(1, "<NAME>b</NAME>") + "<VM><ID>3</X></VM>"), "b",
       "error: XML decoding: syntax error at offset 53: Start-end tags mismatch", false},
      {"an unterminated comment after a second match",
       Pool(VM(1, "<NAME>b</NAME>") + VM(2, "<NAME>b</NAME>")) + "<!--", "b",
       "error: XML decoding: syntax error at offset 88: Error parsing comment", false},
      {"wrong root", "<IMAGE_POOL>" + VM(1, "<NAME>b</NAME>") + "</IMAGE_POOL>", "b",
       "error: XML decoding: expected element <VM_POOL>, found <IMAGE_POOL>", false},
      {"mismatched end tag", Pool(VM(1, "<NAME>b</NAME></TEMPLATE>")), "b",
       "error: XML decoding: syntax error at offset 39: Start-end tags mismatch", false},
      {"a NUL byte after the pool", Pool(VM(1, "<NAME>b</NAME>")) + std::string(1, '\0') + "x", "b", "id 1", false},
      {"empty answer", "", "b", "error: XML decoding: syntax error at offset 0: No document element found", false},
      {"the match does not decode", Pool("<VM><ID>x</ID><NAME>b</NAME></VM>"), "b", "", true},
  };
  for (const Case& k : cases) {
    const std::string got = Lookup(k.body, k.name);
    if (k.want.empty()) {
      EXPECT_EQ(got.rfind("error: ", 0), 0u) << k.what << ": " << got;
      // The lookup's own two messages, for no match and for several, both contain this word. Its
      // absence rules them out as the reason for the error.
      EXPECT_EQ(got.find("resource"), std::string::npos) << k.what << ": " << got;
    } else {
      EXPECT_EQ(got, k.want) << k.what;
    }
    // A scan that declined everything would still pass the checks above, because the parser would
    // then give the outcome. Calling the scan directly pins down which shapes it takes.
    EXPECT_EQ(internal::ScanPoolForName(k.body, "VM_POOL", "VM", k.name).handled, k.scanned) << k.what;
  }
}

}  // namespace
}  // namespace crvapi
