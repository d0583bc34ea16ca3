// The adoption of what a create with a lost answer (or a duplicate refusal)
// made: which entity is taken, and when the create's error stands.
#include "corvane/adopt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crvapi/image.h"
#include "corvane/fake_caller.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;

// Builds the error of a call that may have reached the cloud. Its parts come back in the message
// that `lost` below spells out, as "[method] endpoint: message: cause", so a change here changes
// that text too.
crvapi::Error AnswerLost(const char* method) {
  crvapi::errors::ClientError ce;
  ce.Code = crvapi::errors::ClientErrCode::REQUEST_HTTP;
  ce.Msg = "the answer was lost; the call may have been carried out";
  ce.Err = std::make_shared<const crvapi::Error>(crvapi::Error::Plain("Empty reply from server"));
  ce.Method = method;
  ce.Endpoint = "http://127.0.0.1:2633/RPC2";
  ce.AnswerLost = true;
  return crvapi::Error(ce);
}

// No items still give a pool element: a listing that succeeded and found nothing, unlike a nullopt
// in NamedCase, which makes the listing fail. Names go in unescaped, so they must hold no markup.
std::string ImagePool(const std::vector<std::pair<int, std::string>>& items) {
  std::string s = "<IMAGE_POOL>";
  for (const auto& [id, name] : items)
    s += "<IMAGE><ID>" + std::to_string(id) + "</ID><NAME>" + name + "</NAME></IMAGE>";
  return s + "</IMAGE_POOL>";
}

std::string Show(const crvapi::Result<int64_t>& r) {
  return r.ok() ? "id " + std::to_string(*r) : "error: " + r.error().message();
}

struct NamedCase {
  const char* name;
  std::optional<std::string> before;  // the pool before the call; nullopt: the listing fails
  crvapi::Error failure;              // of the create call
  std::optional<std::string> after;   // the pool after it; nullopt: not listed again
  std::string want;
};

// After a lost answer only a namesake absent from the listing before counts as the call's work: db
// 3 before, then db 3 and web 4, gives 4, while a web 3 seen before is left alone. A duplicate
// refusal turns this round: the namesake is expected to be older, so web 3 is taken. Several
// candidates are named in ID order, 4 before 5, though the pool gives 5 first.
TEST(CreateAdopting, TakesTheOneEntityTheLostCallMadeOrLeavesTheErrorStanding) {
  const std::string lost =
      "[crv.image.allocate] http://127.0.0.1:2633/RPC2: the answer was lost; the call may have been carried out: "
      "Empty reply from server";
  const std::string taken = "Corvane error [ALLOCATE]: [crv.image.allocate] NAME is already taken by IMAGE 3.";
  const NamedCase cases[] = {
      {"lost: the one new namesake is adopted", ImagePool({{3, "db"}}), AnswerLost("crv.image.allocate"),
       ImagePool({{3, "db"}, {4, "web"}}), "id 4"},
      {"lost: an older namesake is not the new one", ImagePool({{3, "web"}}), AnswerLost("crv.image.allocate"),
       ImagePool({{3, "web"}}), "error: " + lost},
      {"lost: two new namesakes adopt nothing", ImagePool({}), AnswerLost("crv.image.allocate"),
       ImagePool({{5, "web"}, {4, "web"}}),
       "error: " + lost + "; several entities may be the image it made (\"web\", IDs 4, 5): none was adopted"},
      {"lost: without the listing before, nothing is adopted", std::nullopt, AnswerLost("crv.image.allocate"),
       std::nullopt, "error: " + lost},
      {"lost: the listing after fails", ImagePool({}), AnswerLost("crv.image.allocate"), std::nullopt,
       "error: " + lost + "; looking for the entity it may have made failed: Corvane error [INTERNAL]: down"},
      {"duplicate: the existing namesake is adopted", ImagePool({{3, "web"}}),
       testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.image.allocate] NAME is already taken by IMAGE 3."),
       ImagePool({{3, "web"}}), "id 3"},
      {"duplicate: no namesake listed", ImagePool({}),
       testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.image.allocate] NAME is already taken by IMAGE 3."),
       ImagePool({{3, "db"}}), "error: " + taken},
      {"another refusal is returned as it is", ImagePool({{3, "web"}}),
       testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "[crv.image.allocate] Not authorized"), std::nullopt,
       "error: Corvane error [AUTHORIZATION]: [crv.image.allocate] Not authorized"},
  };
  // The fake gives its answers in the order they are queued: the listing before, the create, the
  // listing after. A fresh cloud per row keeps an unused answer from reaching the next row.
  for (const NamedCase& c : cases) {
    testing::FakeCloud cloud;
    if (c.before) cloud.caller->AnswerBody(*c.before);
    else cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
    cloud.caller->AnswerError(c.failure);
    // Rows that expect no second listing queue a failure here. If the pool were listed all the
    // same, a lost-answer row would show it as "looking for the entity it may have made failed".
    if (c.after) cloud.caller->AnswerBody(*c.after);
    else cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
    const crvapi::Controller& ctl = cloud.controller;
    auto r = createAdopting("image", "web", imageCandidates(ctl),
                            [&] { return ctl.Images().Create("NAME=\"web\"", 1); });
    EXPECT_EQ(Show(r), c.want) << c.name;
    // The text may have gained a reason, yet the error must still report a lost answer, so that a
    // caller can tell that the entity may exist.
    if (!r.ok() && c.failure.IsAnswerLost()) {
      EXPECT_TRUE(r.error().IsAnswerLost()) << c.name;
    }
  }
}

// The listing has to precede the create, since afterwards old and new namesakes look alike.
// Success needs no second one, and the create's own ID 9 is returned although a namesake, 3, was
// listed.
TEST(CreateAdopting, ASuccessfulCreateListsOnceBeforeTheCall) {
  testing::FakeCloud cloud;
  cloud.caller->AnswerBody(ImagePool({{3, "web"}}));
  cloud.caller->AnswerInt(9);
  const crvapi::Controller& ctl = cloud.controller;
  EXPECT_EQ(Show(createAdopting("image", "web", imageCandidates(ctl),
                                [&] { return ctl.Images().Create("NAME=\"web\"", 1); })),
            "id 9");
  EXPECT_EQ(cloud.caller->Calls(), "crv.imagepool.info(-3, -1, -1)\ncrv.image.allocate(\"NAME=\"web\"\", u1)\n");
}

// Both rules have the same user and differ in resource and rights, so the user alone does not pick
// one. Asking for rights 7 agrees with rule 3 in user and resource and must still find nothing.
TEST(CreateRuleAdopting, MatchesTheRuleByItsThreeNumbers) {
  const std::string pool =
      "<ACL_POOL><ACL><ID>2</ID><USER>100000000</USER><RESOURCE>1000000000</RESOURCE><RIGHTS>1</RIGHTS></ACL>"
      "<ACL><ID>3</ID><USER>100000000</USER><RESOURCE>8000000000</RESOURCE><RIGHTS>3</RIGHTS></ACL></ACL_POOL>";
  const struct {
    const char* name;
    crvapi::Error failure;
    const char* rights;
    std::string want;
  } cases[] = {
      {"lost answer", AnswerLost("crv.acl.addrule"), "3", "id 3"},
      {"refused as a duplicate",
       testing::CloudRefusal(CrvErrCode::INTERNAL,
                             "[crv.acl.addrule] Error creating rule: the same rule exists already, ID 3."),
       "3", "id 3"},
      {"lost answer, no such rule", AnswerLost("crv.acl.addrule"), "7",
       "error: [crv.acl.addrule] http://127.0.0.1:2633/RPC2: the answer was lost; the call may have been carried out: "
       "Empty reply from server"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    // The create is answered first and the pool second: a rule is known by its numbers, so no
    // listing is taken beforehand.
    cloud.caller->AnswerError(c.failure);
    cloud.caller->AnswerBody(pool);
    EXPECT_EQ(Show(createRuleAdopting(cloud.controller, "100000000", "8000000000", c.rights)), c.want) << c.name;
  }
}

TEST(CreateRuleAdopting, ASuccessfulCreateMakesOneCall) {
  testing::FakeCloud cloud;
  cloud.caller->AnswerInt(4);
  EXPECT_EQ(Show(createRuleAdopting(cloud.controller, "100000000", "8000000000", "3")), "id 4");
  // The hex texts are passed on as given, and no pool call follows.
  EXPECT_EQ(cloud.caller->Calls(), "crv.acl.addrule(\"100000000\", \"8000000000\", \"3\")\n");
}

// The error code alone does not decide: ALLOCATE is a duplicate with "already taken" but not with
// "No free address", and a duplicate rule comes as INTERNAL. A lost answer is no refusal and must
// not count as one.
TEST(IsDuplicateRefusal, KnowsTheCloudsTextsOfAnExistingEntity) {
  EXPECT_TRUE(isDuplicateRefusal(testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.vn.allocate] NAME is already taken by NET 2.")));
  EXPECT_TRUE(isDuplicateRefusal(testing::CloudRefusal(CrvErrCode::INTERNAL, "Error creating rule: the same rule exists already, ID 1.")));
  EXPECT_FALSE(isDuplicateRefusal(testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.vn.allocate] No free address")));
  EXPECT_FALSE(isDuplicateRefusal(AnswerLost("crv.vn.allocate")));
}

}  // namespace
}  // namespace corvane
