// The provider functions called through the real host (1.8 and newer; the 0.13 host
// has no provider functions, and its runs are skipped): a table of inputs and the
// texts they give, round trips, and the errors the host shows for bad keys and texts.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Checks the provider functions by writing configurations whose outputs call them, running the
// host, and reading back either the outputs as JSON or the error text. The fixture runs the base
// setup first and then skips old hosts, so both test bodies can count on a host that knows the
// functions. The first test packs its whole table into one apply, while the second plans each bad
// call on its own, so that an error can be matched to its call.
class FunctionsHostTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so IsSkipped() is asked before
    // host_ is looked at.
    if (!IsSkipped() && host_.old) GTEST_SKIP() << "the 0.13 host has no provider functions";
  }
};

TEST_P(FunctionsHostTest, EncodeAndDecodeThroughTheHost) {
  struct Case {
    const char* map;   // an HCL expression
    const char* text;  // what template_encode gives for it
  };
  const std::vector<Case> cases = {
      {R"({})", ""},
      {R"({ NAME = "web" })", "NAME=\"web\""},
      {R"({ DESCRIPTION = "say \"hi\" \\ to ]all[, # now" })", "DESCRIPTION=\"say \\\"hi\\\" \\\\ to ]all[, # now\""},
      {R"({ B = "2", A = "1\nline two" })", "A=\"1\nline two\"\nB=\"2\""},
      {R"({ CPU = 0.5, ON = true })", "CPU=\"0.5\"\nON=\"true\""},
      {R"(tomap({ K = "v" }))", "K=\"v\""},
      {R"({ DISK = { IMAGE = "debian", SIZE = "1024" } })", "DISK=[\n    IMAGE=\"debian\",\n    SIZE=\"1024\" ]"},
      {R"({ NIC = [{ NETWORK = "a" }, { NETWORK = "b" }] })", "NIC=[\n    NETWORK=\"a\" ]\nNIC=[\n    NETWORK=\"b\" ]"},
  };
  // Maps of texts whose decoded encoding must equal them.
  const std::vector<const char*> round_trips = {
      R"({})",
      R"({ name = "a \"b\" \\ c", Empty = "", multi = "x\ny" })",
      R"({ CONTEXT = { SSH_PUBLIC_KEY = "ssh-ed25519 AAAA", NETWORK = "YES" }, X = "1" })",
      R"({ NIC = [{ A = "1" }, { A = "2", B = "]" }], SSH = ["k1", "k2"] })",
  };
  // Outputs are named by kind and index: e3 is cases[3] and r0 is round_trips[0]. The checks below
  // rebuild the same names.
  std::string config;
  for (size_t i = 0; i < cases.size(); ++i) {
    config += "output \"e" + std::to_string(i) + "\" {\n  value = provider::corvane::template_encode(" + cases[i].map +
              ")\n}\n";
  }
  for (size_t i = 0; i < round_trips.size(); ++i) {
    // The host itself compares the two sides, so a round trip comes out as a plain true or false.
    const std::string m = round_trips[i];
    config += "output \"r" + std::to_string(i) + "\" {\n  value = provider::corvane::template_decode(" +
              "provider::corvane::template_encode(" + m + ")) == " + m + "\n}\n";
  }
  // Two layers of escapes: C++ leaves a backslash and an n, which the host turns into a line
  // break. The decoder gets the line A = 1 # bare and then V=[ X="y", Z=2 ].
  config += "output \"d\" {\n  value = provider::corvane::template_decode(\"A = 1 # bare\\nV=[ X=\\\"y\\\", Z=2 ]\")\n}\n";
  WriteConfig(config);
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"output", "-json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With exceptions off, bad JSON gives a discarded value, which is_object() rejects, so the raw
  // output is printed.
  auto out = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(out["e" + std::to_string(i)]["value"], cases[i].text) << cases[i].map;
  }
  for (size_t i = 0; i < round_trips.size(); ++i) {
    EXPECT_EQ(out["r" + std::to_string(i)]["value"], true) << round_trips[i];
  }
  EXPECT_EQ(out["d"]["value"].dump(), R"({"A":"1 # bare","V":{"X":"y","Z":"2"}})");
}

TEST_P(FunctionsHostTest, BadKeysAndTextsFailThePlanSayingWhy) {
  struct Case {
    const char* call;
    const char* message;
  };
  // In the last case the text's second line is B=[ C=1, so column 3 is the opening bracket, not
  // the place where the text ends.
  const Case cases[] = {
      {R"(template_encode({ "a b" = "x" }))", "the key \"a b\" is not a template key: use letters, digits and _ only"},
      {R"(template_encode({ env = "1", ENV = "2" }))", "name the same template key ENV; keep one of them"},
      {R"(template_encode({ V = { W = { X = "deep" } } }))", "the value of \"V.W\" must be a text"},
      {R"(template_decode("A=\"1\"\nB=[ C=1"))", "template_decode: line 2, column 3: the vector B has no closing ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    WriteConfig(std::string("output \"x\" {\n  value = provider::corvane::") + c.call + "\n}\n");
    ProcessResult r = Run({"plan"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(Flatten(r.err), HasSubstr(c.message)) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FunctionsHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
