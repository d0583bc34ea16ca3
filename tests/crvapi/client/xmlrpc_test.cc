#include "crvapi/xmlrpc.h"

#include <gtest/gtest.h>

#include <string>

namespace crvapi {
namespace {

// A pool answer is tens of megabytes: the body text must come back in the
// answer's own storage, decoded in place, not as a copy.
TEST(DecodeAnswer, LargeBodyTextReusesTheAnswersStorage) {
  std::string text, want;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += "&lt;VM&gt;&lt;ID&gt;" + std::to_string(i) + "&lt;/ID&gt;&lt;/VM&gt;";
    want += "<VM><ID>" + std::to_string(i) + "</ID></VM>";
  }
  std::string answer =
      "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><boolean>1</boolean></value>"
      "<value><string>" + text + "</string></value><value><i4>0</i4></value></data></array></value></param></params>"
      "</methodResponse>";
  const char* storage = answer.data();
  auto r = DecodeAnswer(std::move(answer));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Body().data(), storage);
  EXPECT_TRUE(r->Body() == want);
}

}  // namespace
}  // namespace crvapi
