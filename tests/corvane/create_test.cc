// The shared create path: what a create takes into the state when its answer
// arrives, is lost, or is a refusal of a duplicate; what it costs in calls;
// and how the next refresh resolves a create whose entity was not found.
#include "corvane/kinds.h"
#include "corvane/create.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/fake_caller.h"
#include "corvane/resource_corvane_image.h"
#include "crvapi/acl.h"
#include "crvapi/image.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;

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

const std::string kLost =
    "[crv.image.allocate] http://127.0.0.1:2633/RPC2: the answer was lost; the call may have been carried out: "
    "Empty reply from server";

std::string ImagePool(const std::vector<std::pair<int, std::string>>& items) {
  std::string s = "<IMAGE_POOL>";
  for (const auto& [id, name] : items)
    s += "<IMAGE><ID>" + std::to_string(id) + "</ID><NAME>" + name + "</NAME></IMAGE>";
  return s + "</IMAGE_POOL>";
}

std::string RulePool(const std::vector<std::pair<int, std::string>>& rights) {
  std::string s = "<ACL_POOL>";
  for (const auto& [id, r] : rights)
    s += "<ACL><ID>" + std::to_string(id) + "</ID><USER>100000005</USER><RESOURCE>1000000000</RESOURCE><RIGHTS>" + r +
         "</RIGHTS></ACL>";
  return s + "</ACL_POOL>";
}

// The outcome as one line: the ID or the error's first line, the resource ID
// the accessor holds, and the private data.
std::string Show(const plugin::Result<int64_t>& r, const plugin::ResourceAccessor& d) {
  std::string head = r.ok() ? "id " + std::to_string(*r) : "error: " + r.error().message;
  if (!r.ok()) head = head.substr(0, head.find("\n\n"));
  return head + " | state id \"" + d.Id() + "\"" + (d.Private().empty() ? "" : " | private " + d.Private());
}

plugin::ResourceAccessor Image() {
  static const plugin::Resource r = resourceCorvaneImage();
  return plugin::ResourceAccessor::FromRaw(r.Schema, {{"name", plugin::Value::String("web")}});
}

CreateRequest WebImage(const crvapi::Controller& ctl) {
  return namedCreate(kImageKind, "web", [ctl] { return ctl.Images().Create("NAME=\"web\"", 1); });
}

struct Case {
  const char* name;
  std::string before;               // the pool before the call
  crvapi::Error failure;            // of the create call
  std::optional<std::string> after;  // the pool listed after it; nullopt: that listing fails
  std::string want;
};

TEST(CreateEntity, ALostAnswerTakesOnlyWhatTheCallMade) {
  const std::string pending = " | state id \"pending-create\" | private ";
  const Case cases[] = {
      {"the one new namesake is the new entity", ImagePool({{3, "db"}}), AnswerLost("crv.image.allocate"),
       ImagePool({{4, "web"}}), "id 4 | state id \"4\""},
      {"an older namesake is not the new entity: the state keeps the create for the next refresh",
       ImagePool({{3, "web"}}), AnswerLost("crv.image.allocate"), ImagePool({}),
       "error: " + kLost + pending +
           R"({"pending_create":{"after":3,"identity":"web","kind":"image","label":"\"web\""}})"},
      {"two new namesakes: nothing is taken, nothing kept", ImagePool({}), AnswerLost("crv.image.allocate"),
       ImagePool({{5, "web"}, {4, "web"}}), "error: " + kLost + " | state id \"\""},
      {"the cloud is down after the call: the state keeps the create", ImagePool({{7, "db"}}),
       AnswerLost("crv.image.allocate"), std::nullopt,
       "error: " + kLost + pending +
           R"({"pending_create":{"after":7,"identity":"web","kind":"image","label":"\"web\""}})"},
      {"another refusal is returned as it is", ImagePool({{3, "web"}}),
       testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "[crv.image.allocate] Not authorized"), std::nullopt,
       "error: Corvane error [AUTHORIZATION]: [crv.image.allocate] Not authorized | state id \"\""},
  };
  for (const Case& c : cases) {
    testing::FakeCloud cloud;
    CreateBounds bounds;
    cloud.caller->AnswerBody(c.before);
    cloud.caller->AnswerError(c.failure);
    if (c.after) cloud.caller->AnswerBody(*c.after);
    else cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
    plugin::ResourceAccessor d = Image();
    EXPECT_EQ(Show(createEntity(d, cloud.controller, WebImage(cloud.controller), bounds), d), c.want) << c.name;
  }
}

TEST(CreateEntity, ADuplicateIsRefusedWithItsIDAndTheRemedies) {
  testing::FakeCloud cloud;
  CreateBounds bounds;
  cloud.caller->AnswerBody(ImagePool({{3, "web"}}));
  cloud.caller->AnswerError(
      testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.image.allocate] NAME is already taken by IMAGE 3."));
  cloud.caller->AnswerBody(ImagePool({{2, "db"}, {3, "web"}}));
  plugin::ResourceAccessor d = Image();
  plugin::Result<int64_t> r = createEntity(d, cloud.controller, WebImage(cloud.controller), bounds);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Corvane error [ALLOCATE]: [crv.image.allocate] NAME is already taken by IMAGE 3.\n\n"
            "The image \"web\" exists already (ID 3) and this create did not make it: it was left as it is, and is "
            "not in the state. To manage it with this configuration, import it: terraform import corvane_image.<name> "
            "3. Where this create replaces the image under create_before_destroy, give the new one a name that the old "
            "one does not hold.");
  EXPECT_EQ(d.Id(), "");
  // Nothing but the listings: the existing image is not touched.
  EXPECT_EQ(cloud.caller->Calls(),
            "crv.imagepool.info(-3, -1, -1)\ncrv.image.allocate(\"NAME=\"web\"\", u1)\ncrv.imagepool.info(-3, -1, -1)\n");
}

TEST(CreateEntity, AnAnswerCostsOneListingPerKindWhileTheBoundIsFresh) {
  testing::FakeCloud cloud;
  auto now = std::chrono::steady_clock::time_point{};
  CreateBounds bounds(std::chrono::seconds(30), [&] { return now; });
  cloud.caller->AnswerBody(ImagePool({{3, "db"}}));
  cloud.caller->AnswerInt(9);
  cloud.caller->AnswerInt(10);
  plugin::ResourceAccessor a = Image(), b = Image();
  EXPECT_EQ(Show(createEntity(a, cloud.controller, WebImage(cloud.controller), bounds), a), "id 9 | state id \"9\"");
  now += std::chrono::seconds(20);
  EXPECT_EQ(Show(createEntity(b, cloud.controller, WebImage(cloud.controller), bounds), b), "id 10 | state id \"10\"");
  // Stale: the listing asks only for what is above the highest ID known.
  now += std::chrono::seconds(31);
  cloud.caller->AnswerBody(ImagePool({{12, "other"}}));
  cloud.caller->AnswerInt(13);
  plugin::ResourceAccessor e = Image();
  EXPECT_EQ(Show(createEntity(e, cloud.controller, WebImage(cloud.controller), bounds), e), "id 13 | state id \"13\"");
  EXPECT_EQ(cloud.caller->Calls(),
            "crv.imagepool.info(-3, -1, -1)\ncrv.image.allocate(\"NAME=\"web\"\", u1)\n"
            "crv.image.allocate(\"NAME=\"web\"\", u1)\n"
            "crv.imagepool.info(-3, 11, -1)\ncrv.image.allocate(\"NAME=\"web\"\", u1)\n");
  EXPECT_EQ(bounds.Before(cloud.controller, kImageKind).value(), 13);
}

TEST(CreateEntity, AnEntityAnotherCreateReceivedIsNotTakenAgain) {
  // Two resources named "web": the first one's answer arrived with ID 4; the
  // second one's call was refused and its answer lost.
  testing::FakeCloud cloud;
  CreateBounds bounds;
  cloud.caller->AnswerBody(ImagePool({}));
  cloud.caller->AnswerInt(4);
  cloud.caller->AnswerError(AnswerLost("crv.image.allocate"));
  cloud.caller->AnswerBody(ImagePool({{4, "web"}}));
  plugin::ResourceAccessor first = Image(), second = Image();
  EXPECT_EQ(Show(createEntity(first, cloud.controller, WebImage(cloud.controller), bounds), first),
            "id 4 | state id \"4\"");
  plugin::Result<int64_t> r = createEntity(second, cloud.controller, WebImage(cloud.controller), bounds);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(second.Id(), kPendingID);
}

TEST(CreateEntity, NothingIsSentWhenTheBoundCannotBeListed) {
  testing::FakeCloud cloud;
  CreateBounds bounds;
  cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
  plugin::ResourceAccessor d = Image();
  EXPECT_EQ(Show(createEntity(d, cloud.controller, WebImage(cloud.controller), bounds), d),
            "error: the image \"web\" was not created: listing the images before its create failed: Corvane error "
            "[INTERNAL]: down | state id \"\"");
  EXPECT_EQ(cloud.caller->Calls(), "crv.imagepool.info(-3, -1, -1)\n");
}

TEST(CreateEntity, ARuleIsToldApartByItsNumbersAndTheBound) {
  const struct {
    const char* name;
    std::string before, after;
    std::string want;
  } cases[] = {
      {"the new rule, numbers written with leading zeros", RulePool({{2, "1"}}), RulePool({{2, "1"}, {3, "0003"}}),
       "id 3 | state id \"3\""},
      {"an identical rule that was there before is not taken", RulePool({{2, "3"}}), RulePool({{2, "3"}}),
       "error: [crv.acl.addrule] http://127.0.0.1:2633/RPC2: the answer was lost; the call may have been carried "
       "out: Empty reply from server | state id \"pending-create\" | private "
       R"({"pending_create":{"after":2,"identity":"100000005 1000000000 3","kind":"acl","label":"rule"}})"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    CreateBounds bounds;
    cloud.caller->AnswerBody(c.before);
    cloud.caller->AnswerError(AnswerLost("crv.acl.addrule"));
    cloud.caller->AnswerBody(c.after);
    plugin::ResourceAccessor d = Image();
    const crvapi::Controller ctl = cloud.controller;
    const CreateRequest req{&kACLKind, ruleIdentity("100000005", "1000000000", "3"), "rule",
                            [ctl] { return ctl.ACLs().CreateRule("100000005", "1000000000", "3"); }};
    EXPECT_EQ(Show(createEntity(d, cloud.controller, req, bounds), d), c.want) << c.name;
  }
}

TEST(RuleIdentity, ReadsTheNumbersAsHexadecimal) {
  EXPECT_EQ(ruleIdentity("0100000005", "1000000000", "3"), "100000005 1000000000 3");
  EXPECT_EQ(ruleIdentity("A", "b", "F"), "a b f");
  EXPECT_EQ(ruleIdentity("x", "1", "1"), "");
  // The zone is part of the rule: zone 0 (or none given) reads as the rule
  // alone, every zone and another zone add their number.
  EXPECT_EQ(ruleIdentity("A", "b", "F", "100000000"), "a b f");
  EXPECT_EQ(ruleIdentity("A", "b", "F", "400000000"), "a b f 400000000");
  EXPECT_EQ(ruleIdentity("A", "b", "F", "100000066"), "a b f 100000066");
  EXPECT_EQ(ruleIdentity("A", "b", "F", "#0"), "");
}

// The refresh of a resource that a create left pending.
TEST(ResolvingLostCreates, TheNextRefreshTakesWhatTheCallMadeOrDropsTheResource) {
  const plugin::Resource image = resolvingLostCreates(resourceCorvaneImage());
  const struct {
    const char* name;
    std::optional<std::string> pool;  // above the bound; nullopt: the listing fails
    std::string want;
  } cases[] = {
      {"the entity the call made", ImagePool({{8, "db"}, {9, "web"}}), "ok | id \"9\" | private \"\""},
      {"nothing was made", ImagePool({{8, "db"}}), "ok | id \"\" | private \"\""},
      {"the cloud is still down: the state stays",
       std::nullopt,
       "error: looking for the image \"web\" that a create whose answer was lost may have made failed: Corvane error "
       "[INTERNAL]: down | id \"pending-create\" | private kept"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    if (c.pool) cloud.caller->AnswerBody(*c.pool);
    else cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
    cloud.caller->AnswerAlways("crv.image.info", "<IMAGE><ID>9</ID><NAME>web</NAME></IMAGE>");
    plugin::ResourceAccessor d = plugin::ResourceAccessor::FromRaw(image.Schema, {{"name", plugin::Value::String("web")}},
                                                                   kPendingID);
    const std::string marker = R"({"pending_create":{"after":7,"identity":"web","kind":"image","label":"\"web\""}})";
    d.SetPrivate(marker);
    plugin::Status st = image.Read(d, plugin::Meta(cloud.controller));
    const std::string priv = d.Private() == marker ? "kept" : "\"" + d.Private() + "\"";
    EXPECT_EQ((st.ok() ? "ok" : "error: " + st.error().message) + " | id \"" + d.Id() + "\" | private " + priv, c.want)
        << c.name;
    EXPECT_EQ(cloud.caller->Calls().substr(0, 30), "crv.imagepool.info(-3, 8, -1)\n") << c.name;
  }
}

}  // namespace
}  // namespace corvane
