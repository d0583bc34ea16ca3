/*
 * Checks both ends of the XML-RPC layer: request bodies decoded into a method name and typed
 * values, and answers encoded as text. Decoding is tested with one call holding each kind of
 * value, then with bodies that must be refused with a telling message. Encoding is tested by
 * searching for fragments, so the envelope around them is left open.
 */
#include "sim/xmlrpc.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// The parameters are pasted in unescaped, so a test can place broken markup or raw bytes inside an
// otherwise valid call.
std::string Call(const std::string& params) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>crv.vm.info</methodName><params>" + params +
         "</params></methodCall>";
}

TEST(DecodeCall, ReadsEveryValueKind) {
  // 9000000000 does not fit in 32 bits and so needs i8. Text directly inside a value, with no type
  // element, is read as a string.
  auto c = DecodeCall(Call(
      "<param><value><string>u:p &amp; &#10;x</string></value></param>"
      "<param><value><int>7</int></value></param><param><value><i4>-3</i4></value></param>"
      "<param><value><i8>9000000000</i8></value></param><param><value><boolean>1</boolean></value></param>"
      "<param><value>bare text</value></param><param><value><double>2.5</double></value></param>"
      "<param><value><array><data><value><int>1</int></value></data></array></value></param>"
      "<param><value><struct><member><name>k</name><value><string>v</string></value></member></struct></value></param>"
      "<param><value><string></string></value></param>"));
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->method, "crv.vm.info");
  ASSERT_EQ(c->params.size(), 10u);
  EXPECT_EQ(c->params[0].str(), "u:p & \nx");
  EXPECT_EQ(c->params[1].int_value(), 7);
  EXPECT_EQ(c->params[2].int_value(), -3);
  EXPECT_EQ(c->params[3].int_value(), 9000000000);
  EXPECT_TRUE(c->params[4].bool_value());
  EXPECT_EQ(c->params[5].str(), "bare text");
  EXPECT_EQ(c->params[6].double_value(), 2.5);
  EXPECT_EQ(c->params[7].array().at(0).int_value(), 1);
  EXPECT_EQ(c->params[8].members().at("k").str(), "v");
  // The kind is checked as well as the text, since an empty element must still be a string.
  EXPECT_EQ(c->params[9].kind(), Value::Kind::kString);
  EXPECT_EQ(c->params[9].str(), "");
}

TEST(DecodeCall, RefusesWhatCannotBeDecoded) {
  struct Case {
    std::string body;
    int code;
    const char* message_part;
  };
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<value><array><data>";
  // The long run of nines overflows 64 bits, while 3000000000 fits there but exceeds the i4 limit
  // of 2147483647. Byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue, and character
  // 1 is not allowed in XML 1.0 even as a reference.
  const Case cases[] = {
      {"not xml <", kFaultParse, "parse error"},
      {"<other/>", kFaultInvalidRequest, "<methodCall>"},
      {"<methodCall><params/></methodCall>", kFaultInvalidRequest, "no <methodName>"},
      {Call("<param><value><int>12x</int></value></param>"), kFaultInvalidRequest, "<int> holds no valid integer"},
      {Call("<param><value><int>99999999999999999999</int></value></param>"), kFaultInvalidRequest, "no valid integer"},
      {Call("<param><value><i4>3000000000</i4></value></param>"), kFaultInvalidRequest, "32-bit"},
      {Call("<param><value><boolean>yes</boolean></value></param>"), kFaultInvalidRequest, "0 or 1"},
      {Call("<param><value><string>a&#1;b</string></value></param>"), kFaultInvalidRequest, "cannot carry"},
      {Call("<param><value><string>\xC3\x28</string></value></param>"), kFaultInvalidRequest, "cannot carry"},
      {Call("<param><value><foo>1</foo></value></param>"), kFaultInvalidRequest, "unknown value type <foo>"},
      {Call("<param></param>"), kFaultInvalidRequest, "<param> without <value>"},
      {Call("<param>" + deep + "</param>"), kFaultParse, ""},
  };
  for (const Case& c : cases) {
    auto r = DecodeCall(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    // An empty message part is found in any text, so the unclosed deep body only has to be
    // refused.
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
  }
}

TEST(DecodeCall, BoundsNestingDepth) {
  std::string open, close;
  // Every element is closed here, so the body is well formed and depth alone can be the reason for
  // the refusal.
  for (int i = 0; i < 80; ++i) {
    open += "<value><array><data>";
    close = "</data></array></value>" + close;
  }
  auto r = DecodeCall(Call("<param>" + open + close + "</param>"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("nested too deeply"), std::string::npos) << r.error().message;
}

TEST(Encode, AnswerArraysAndFaults) {
  // Markup in the result string must arrive escaped, or it would become part of the answer's own
  // structure.
  EXPECT_NE(EncodeResponse(true, "<IMAGE/>", 0)
                .find("<value><boolean>1</boolean></value><value><string>&lt;IMAGE/&gt;</string></value>"
                      "<value><i4>0</i4></value>"),
            std::string::npos);
  EXPECT_NE(EncodeResponseInt(42, 0).find("<value><i4>42</i4></value><value><i4>0</i4></value>"), std::string::npos);
  // 2 to the power of 40 is beyond the i4 range, so the encoder has to switch to i8. The LL suffix
  // keeps the shift itself from overflowing a 32-bit int.
  EXPECT_NE(EncodeResponseInt(1LL << 40, 0).find("<i8>1099511627776</i8>"), std::string::npos);
  EXPECT_NE(EncodeFault(-32601, "no <such> method").find("<int>-32601</int></value></member><member><name>faultString"
                                                         "</name><value><string>no &lt;such&gt; method</string>"),
            std::string::npos);
}

}  // namespace
}  // namespace sim
