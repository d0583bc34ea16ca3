// The fault controls: what each injected fault looks like through the crvapi
// client, how many calls it applies to, and that the controls need the
// credentials like any call.
#include "crvapi/image.h"
#include "sim/sim_fixture.h"

namespace corvane_test {
namespace {

using crvapi::errors::ClientErrCode;

// Queues faults in the simulator with sim.fault, makes ordinary calls and compares the error text
// or code that the client reports. Info() asks for image 0, which does not exist in a fresh store,
// so its NO_EXISTS answer is the sign that a call got through without a fault. A fault is tied to
// a method name or to "*" and is used up by the calls it hits, unless its count is -1, which lasts
// until sim.clear. The later tests cover calls whose answer is lost, the credentials that the
// controls need, and sim.dump, sim.calls and sim.reset.
class SimFaultsTest : public SimFixture {
 protected:
  // The meaning of value depends on kind: the HTTP status for "http_status", the fault code for
  // "fault", the error code for "error", milliseconds for "delay", and a variant number for
  // "malformed" and "drop". A failed ASSERT leaves only this function, so the calling test is
  // marked as failed but runs on.
  void Inject(const std::string& method, const std::string& kind, int64_t count, int64_t value = 0,
              const std::string& text = "") {
    auto r = Call("sim.fault", {method, kind, count, value, text});
    ASSERT_TRUE(r.ok()) << Err(r);
  }
  // This call fails even without a fault, so tests must tell the outcomes apart by error text or
  // code, not by ok().
  crvapi::Result<crvapi::Response> Info() { return Call("crv.image.info", {int64_t{0}, false}); }
};

struct FaultCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* kind;
  int64_t value;
  const char* text;
  // A leading "@" stands for the method and URL, because the port is known only once the simulator
  // runs.
  const char* want;  // the client's error text
};

class InjectedFault : public SimFaultsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFault, ReachesTheClientAsItsError) {
  const FaultCase& c = GetParam();
  Inject("crv.image.info", c.kind, 1, c.value, c.text);
  std::string want = c.want;
  if (want.starts_with("@: ")) want.replace(0, 1, "[crv.image.info] " + sim_->url());  // where the call went
  EXPECT_EQ(Err(Info()), want);
  // Only the next call was affected.
  EXPECT_EQ(Err(Info()), "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [0].");
}

// The "delay" row expects the same text as a call without a fault, since 20 ms only postpones the
// normal answer.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InjectedFault,
    ::testing::Values(
        FaultCase{"status_503", "http_status", 503, "", "@: HTTP status 503"},
        FaultCase{"status_404", "http_status", 404, "", "@: HTTP status 404"},
        FaultCase{"fault", "fault", 42, "boom",
                  "@: server response: Fault(42): boom"},
        FaultCase{"cloud_error", "error", 32768, "[crv.image.info] Image [0] is locked.",
                  "Corvane error [LOCKED]: [crv.image.info] Image [0] is locked."},
        FaultCase{"first_value_not_boolean", "malformed", 2, "",
                  "@: index 0: boolean expected"},
        FaultCase{"delay", "delay", 20, "", "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [0]."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFaultsTest, ACallDelayedPastTheStallTimeoutEndsWithATransportError) {
  // The delay of 8 s is far above the 1 s stall timeout set below, so the client gives up first.
  // The fault is queued through the fixture's client but hits the other client's call, because it
  // is matched by method and not by caller.
  Inject("crv.image.info", "delay", 1, 8'000);
  auto bounded = crvapi::NewClient(crvapi::NewConfig(sim_->user(), sim_->password(), sim_->url()),
                                   crvapi::TransportOptions{.StallTimeout = std::chrono::seconds(1)});
  auto r = bounded->Call("crv.image.info", {int64_t{0}, false});
  EXPECT_EQ(Err(r), "[crv.image.info] " + sim_->url() +
                        ": http make request: the front end sent nothing for 1s (stall timeout)");
  // The front end still answers the next call.
  EXPECT_EQ(Err(bounded->Call("crv.image.info", {int64_t{0}, false})),
            "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [0].");
}

TEST_F(SimFaultsTest, BrokenAnswersAreTransportOrDecodingErrors) {
  struct Case {
    const char* kind;
    int64_t value;
    ClientErrCode code;
  };
  // "malformed" with value 2 is absent here because the table above checks its exact text. Values
  // 0 and 1 fail as XML-RPC, while value 3 fails one stage later, as RESPONSE_CRV_PARSE.
  for (Case c : {Case{"malformed", 0, ClientErrCode::RESPONSE_XMLRPC_PARSE},
                 Case{"malformed", 1, ClientErrCode::RESPONSE_XMLRPC_PARSE},
                 Case{"malformed", 3, ClientErrCode::RESPONSE_CRV_PARSE},
                 Case{"drop", 0, ClientErrCode::REQUEST_HTTP},
                 Case{"truncated", 0, ClientErrCode::RESPONSE_HTTP}}) {
    // Two: a client may retry once when a kept-alive connection closes
    // without an answer.
    Inject("crv.image.info", c.kind, 2, c.value);
    // The result is kept and the faults are cleared before anything is checked. A client that does
    // not retry uses only one of the two faults, and the one left over would hit the next case.
    auto r = Info();
    ASSERT_TRUE(Call("sim.clear").ok());
    ASSERT_FALSE(r.ok()) << c.kind << " " << c.value;
    const auto* ce = r.error().AsClientError();
    ASSERT_NE(ce, nullptr) << Err(r);
    EXPECT_EQ(ce->Code, c.code) << c.kind << " " << c.value << ": " << Err(r);
  }
  EXPECT_EQ(Err(Info()), "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [0].");
}

TEST_F(SimFaultsTest, CountMethodAndWildcardDecideWhichCallsFail) {
  Inject("crv.image.info", "error", 2, 8192, "first");
  Inject("*", "error", 1, 8192, "any");
  // The method's own injection comes first, the wildcard after it.
  EXPECT_EQ(Err(Call("crv.vm.info", {int64_t{0}, false})), "Corvane error [INTERNAL]: any");
  // The wildcard's single use went to crv.vm.info, which has no fault of its own. That leaves two
  // uses of "first" for the next two calls, and the third call gets the normal answer.
  EXPECT_EQ(Err(Info()), "Corvane error [INTERNAL]: first");
  EXPECT_EQ(Err(Info()), "Corvane error [INTERNAL]: first");
  EXPECT_EQ(Err(Info()), "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [0].");

  Inject("*", "http_status", -1, 500);  // until cleared
  auto a = Info();
  auto b = Call("crv.acl.info");
  ASSERT_FALSE(a.ok() || b.ok());
  EXPECT_TRUE(a.error().IsHTTPStatus(500));
  EXPECT_TRUE(b.error().IsHTTPStatus(500));
  // This call succeeds while "*" still fails the other calls, so the wildcard does not reach
  // sim.clear. Otherwise a count of -1 could not be ended.
  ASSERT_TRUE(Call("sim.clear").ok());
  EXPECT_TRUE(Call("crv.acl.info").ok());
}

TEST_F(SimFaultsTest, DroppedAnswerOfACallThatWasCarriedOut) {
  // value 1: the allocation happens and its answer is lost. Whatever the
  // client makes of it (it may resend the call), the store holds the image
  // once, under its ID 0.
  Inject("crv.image.allocate", "drop", 1, 1);
  // Only the failure is checked, not its kind. A client that gives up reports a transport error,
  // while one that resends gets the answer to a second allocation of the same name, which must be
  // a refusal for this test to hold.
  auto lost = ctl_.Images().Create("NAME=\"once\"\nPATH=\"/x\"", 1);
  EXPECT_FALSE(lost.ok());
  auto pool = ctl_.Images().Info();
  ASSERT_TRUE(pool.ok()) << Err(pool);
  ASSERT_EQ(pool->Images.size(), 1u);
  EXPECT_EQ(pool->Images[0].Name, "once");
  EXPECT_EQ(pool->Images[0].ID, 0);
  // value 0: the call is not carried out.
  Inject("crv.image.allocate", "drop", 2, 0);
  // The drop was queued twice so that a resend is lost as well. With a count of 1, a retry would
  // be carried out and would create the image.
  auto never = ctl_.Images().Create("NAME=\"never\"\nPATH=\"/x\"", 1);
  ASSERT_FALSE(never.ok());
  ASSERT_NE(never.error().AsClientError(), nullptr) << Err(never);
  EXPECT_EQ(never.error().AsClientError()->Code, ClientErrCode::REQUEST_HTTP);
  EXPECT_EQ(Err(ctl_.Images().ByName("never")), "resource not found");
}

TEST_F(SimFaultsTest, ControlsNeedTheCredentials) {
  auto stranger = crvapi::NewDefaultClient(crvapi::NewConfig(sim_->user(), "wrong", sim_->url()));
  for (const char* m : {"sim.dump", "sim.reset", "sim.clear", "sim.calls"}) {
    EXPECT_EQ(Err(stranger->Call(m, {})),
              std::string("Corvane error [AUTHENTICATION]: [") + m + "] User couldn't be authenticated, aborting call.");
  }
  // If this were accepted without the right password, the next five calls could be dropped, and
  // the Info() below would end in a transport error instead of NO_EXISTS.
  EXPECT_EQ(Err(stranger->Call("sim.fault", {"*", "drop", int64_t{5}})),
            "Corvane error [AUTHENTICATION]: [sim.fault] User couldn't be authenticated, aborting call.");
  EXPECT_EQ(Err(Info()), "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [0].");  // nothing was injected
  // The value and text arguments are left out, and the call still gets as far as the check of its
  // kind.
  EXPECT_EQ(Err(Call("sim.fault", {"*", "explode", int64_t{1}})),
            "Corvane error [XML_RPC_API]: [sim.fault] unknown kind \"explode\"");
}

TEST_F(SimFaultsTest, DumpHoldsTheStoreAndResetRestoresTheSeed) {
  ASSERT_TRUE(ctl_.Images().Create("NAME=\"a\"\nPATH=\"/x\"", 1).ok());
  auto dump = Call("sim.dump");
  ASSERT_TRUE(dump.ok()) << Err(dump);
  EXPECT_NE(dump->Body().find("\"name\": \"a\""), std::string::npos) << dump->Body().substr(0, 400);
  auto calls = Call("sim.calls");
  ASSERT_TRUE(calls.ok());
  // The match is exact: the sim.dump call made just before is not counted, and connecting the
  // client in SetUp adds no entry.
  EXPECT_EQ(calls->Body(), "{\"crv.image.allocate\":1}");
  ASSERT_TRUE(Call("sim.reset").ok());
  auto pool = ctl_.Images().Info();
  ASSERT_TRUE(pool.ok());
  EXPECT_TRUE(pool->Images.empty());
  // IDs start again from the seed.
  auto id = ctl_.Images().Create("NAME=\"b\"\nPATH=\"/x\"", 1);
  ASSERT_TRUE(id.ok());
  // Image "a" had been created in the same store before the reset, so ID 0 is handed out a second
  // time.
  EXPECT_EQ(*id, 0);
}

}  // namespace
}  // namespace corvane_test
