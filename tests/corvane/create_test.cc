// The shared create path: what a create takes into the state when its answer
// arrives, is lost, or is a refusal of a duplicate; what it costs in calls;
// and how the next refresh resolves a create whose entity was not found.
#include "corvane/kinds.h"
#include "corvane/create.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/fake_caller.h"
#include "corvane/resource_corvane_image.h"
#include "crvapi/acl.h"
#include "crvapi/image.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;

// Drives createEntity and the refresh that follows a lost answer against a FakeCloud with scripted
// answers. A create first learns the highest existing ID, its bound, then sends the call; if the
// answer is lost it lists what lies above the bound and takes a single entity carrying its token.
// Otherwise it may leave a placeholder ID with a marker in the private data, which
// resolvingLostCreates reads on the next Read or Delete. CreateBounds is shared by the creates of
// a process: it remembers bounds, IDs already received and calls in flight.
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

// The printed form of the error above: the method in brackets, the endpoint, the message, then the
// text of the wrapped error.
const std::string kLost =
    "[crv.image.allocate] http://127.0.0.1:2633/RPC2: the answer was lost; the call may have been carried out: "
    "Empty reply from server";

// An image of a pool answer; `token`: the create token its template carries.
struct Listed {
  int id;
  std::string name;
  std::string token = "";
};

// The order of the items is kept, and an empty token leaves the pair out altogether, as in an
// image that another writer made. Names are not escaped, so they must be free of XML markup.
std::string ImagePool(const std::vector<Listed>& items) {
  std::string s = "<IMAGE_POOL>";
  for (const Listed& i : items) {
    s += "<IMAGE><ID>" + std::to_string(i.id) + "</ID><NAME>" + i.name + "</NAME><TEMPLATE>";
    if (!i.token.empty()) s += "<CORVANE_CREATE_TOKEN><![CDATA[" + i.token + "]]></CORVANE_CREATE_TOKEN>";
    s += "</TEMPLATE></IMAGE>";
  }
  return s + "</IMAGE_POOL>";
}

// User and resource are the same in every rule, so two rules differ in their ID and rights alone.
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
  // The advice for the user follows a blank line and is cut off here; tests that care about it
  // compare the full message themselves. Without a blank line, find gives npos and the whole text
  // stays.
  if (!r.ok()) head = head.substr(0, head.find("\n\n"));
  return head + " | state id \"" + d.Id() + "\"" + (d.Private().empty() ? "" : " | private " + d.Private());
}

// No ID is given, so the accessor starts as that of a resource not yet created. The resource is
// static, which keeps its schema alive for the accessors made from it.
plugin::ResourceAccessor Image() {
  static const plugin::Resource r = resourceCorvaneImage();
  return plugin::ResourceAccessor::FromRaw(r.Schema, {{"name", plugin::Value::String("web")}});
}

// The create of image "web", its text carrying the token "t0k".
CreateRequest WebImage(const crvapi::Controller& ctl) {
  // The controller is captured by value, since the call runs after this function has returned.
  CreateRequest r = namedCreate(kImageKind, "web", [ctl] {
    return ctl.Images().Create("NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"t0k\"", 1);
  });
  // Must equal the token in the text above: the text is what the cloud would store, and this field
  // is what createEntity looks for in the listing.
  r.Token = "t0k";
  return r;
}

// One create with its three answers, in the order the calls are made: the listing for the bound,
// the create call, the listing that looks for the entity.
struct Case {
  const char* name;
  std::string before;               // the pool before the call
  crvapi::Error failure;            // of the create call
  std::optional<std::string> after;  // the pool listed after it; nullopt: that listing fails
  std::string want;
};

TEST(CreateEntity, ALostAnswerTakesOnlyTheNewEntityThatCarriesItsToken) {
  const std::string pending = " | state id \"pending-create\" | private ";
  // The number is the highest ID listed before the call. It is 3 in each case that keeps a marker,
  // which is why one text serves them all. The label holds quotes of its own, so they are escaped
  // inside the JSON.
  const std::string marker = [](int after) {
    return R"({"pending_create":{"after":)" + std::to_string(after) +
           R"(,"identity":"web","kind":"image","label":"\"web\"","token":"t0k"}})";
  }(3);
  // To be taken, an entity must have an ID above the bound, the right name and the right token.
  // With the bound at 3, image 4 "web" with "t0k" passes. In the third case image 4 has the name
  // but another token and image 5 the token but another name, so neither does. Image 3 with both
  // is not above the bound. Two full matches leave no way to choose, and the resource ID stays
  // empty.
  const Case cases[] = {
      {"the new namesake that carries the token is the new entity", ImagePool({{3, "db"}}),
       AnswerLost("crv.image.allocate"), ImagePool({{4, "web", "t0k"}}), "id 4 | state id \"4\""},
      {"a new namesake without the token is another writer's: the state keeps the create for the next refresh",
       ImagePool({{3, "db"}}), AnswerLost("crv.image.allocate"), ImagePool({{4, "web"}}),
       "error: " + kLost + pending + marker},
      {"a new namesake with another create's token is not taken either", ImagePool({{3, "db"}}),
       AnswerLost("crv.image.allocate"), ImagePool({{4, "web", "other"}, {5, "db", "t0k"}}),
       "error: " + kLost + pending + marker},
      {"an older namesake is not the new entity", ImagePool({{3, "web", "t0k"}}), AnswerLost("crv.image.allocate"),
       ImagePool({}), "error: " + kLost + pending + marker},
      {"two new entities with the token: nothing is taken, nothing kept", ImagePool({}),
       AnswerLost("crv.image.allocate"), ImagePool({{5, "web", "t0k"}, {4, "web", "t0k"}}),
       "error: " + kLost + " | state id \"\""},
      {"the cloud is down after the call: the state keeps the create", ImagePool({{3, "db"}}),
       AnswerLost("crv.image.allocate"), std::nullopt, "error: " + kLost + pending + marker},
      {"another refusal is returned as it is", ImagePool({{3, "web"}}),
       testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "[crv.image.allocate] Not authorized"), std::nullopt,
       "error: Corvane error [AUTHORIZATION]: [crv.image.allocate] Not authorized | state id \"\""},
  };
  for (const Case& c : cases) {
    // A new cloud and new bounds for each case: a bound or a claimed ID left from the case before
    // would drop the first listing or hide a candidate.
    testing::FakeCloud cloud;
    CreateBounds bounds;
    cloud.caller->AnswerBody(c.before);
    cloud.caller->AnswerError(c.failure);
    if (c.after) cloud.caller->AnswerBody(*c.after);
    else cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
    plugin::ResourceAccessor d = Image();
    // Show takes d by reference and reads it in its body, so it sees the ID and private data that
    // createEntity left there.
    EXPECT_EQ(Show(createEntity(d, cloud.controller, WebImage(cloud.controller), bounds), d), c.want) << c.name;
  }
}

// The refusal of a duplicate names the entity and the remedy that fits who
// holds it: another resource made in this apply, some state (its template
// carries a create token), or anyone.
TEST(CreateEntity, ADuplicateIsRefusedWithItsIDAndTheRemedyThatFits) {
  // The first line is the cloud's own refusal; the blank line after it separates it from the
  // advice, which is the part that differs between the cases.
  const std::string refusal = "Corvane error [ALLOCATE]: [crv.image.allocate] NAME is already taken by IMAGE 3.\n\n";
  const struct {
    const char* name;
    bool made_here;  // a create of this process received ID 3
    std::string want;
    std::string token = "";  // the existing image's
  } cases[] = {
      {"held by someone else, or by a resource of an earlier apply", false,
       refusal + "The image \"web\" exists already (ID 3) and this create did not make it: it was left as it is. Where "
                 "another resource of this configuration holds it, give this resource another name (under "
                 "create_before_destroy, one that the old one does not hold). Where none does, import it to manage "
                 "it with this configuration: terraform import corvane_image.<name> 3."},
      {"made in this apply by another resource", true,
       refusal + "Another resource of this configuration, made in this apply, has this name: the image \"web\" (ID "
                 "3). It was left as it is and stays with that resource. Give this resource another name: importing "
                 "it into this one too would put one image into two resources, and the plan would then change it "
                 "forever."},
      {"made by a create of this provider, held by some state", false,
       refusal + "The image \"web\" exists already (ID 3) and this create did not make it: it was left as it is. It "
                 "carries the token of a create of this provider, so a Terraform state holds it: the state of this "
                 "configuration (the image this create replaces under create_before_destroy, or another resource of "
                 "it) or of another configuration on this account. Give this resource a name of its own (under "
                 "create_before_destroy, one that the old one does not hold). Import it only when you know that no "
                 "state holds it: terraform import corvane_image.<name> 3.",
       "0ld"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    // Fresh bounds, so that a claim made for one case does not turn the next one into "made in
    // this apply".
    CreateBounds bounds;
    if (c.made_here) bounds.Claim(cloud.controller, kImageKind, 3);  // and the bound is fresh: no listing
    else cloud.caller->AnswerBody(ImagePool({{2, "db"}}));
    cloud.caller->AnswerError(
        testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.image.allocate] NAME is already taken by IMAGE 3."));
    // The listing after the refusal supplies the token, if there is one, that tells an image held
    // by some state from one made elsewhere.
    cloud.caller->AnswerBody(ImagePool({{2, "db"}, {3, "web", c.token}}));
    plugin::ResourceAccessor d = Image();
    plugin::Result<int64_t> r = createEntity(d, cloud.controller, WebImage(cloud.controller), bounds);
    // Stops here on success, since the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
    // A refused duplicate leaves no placeholder: the cloud answered, so there is no doubt about
    // whether the call made something.
    EXPECT_EQ(d.Id(), "") << c.name;
    // Nothing but the listings: the existing image is not touched.
    EXPECT_EQ(cloud.caller->Calls(), std::string(c.made_here ? "" : "crv.imagepool.info(-3, -1, -1)\n") +
                                         "crv.image.allocate(\"NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"t0k\"\", u1)\n"
                                         "crv.imagepool.info(-3, -1, -1)\n")
        << c.name;
  }
}

// A twin's refusal may reach this process before the answer of the call
// that made the namesake: the check waits for the calls in flight.
TEST(CreateBounds, AClaimOnItsWayIsAwaitedWhileCallsAreInFlight) {
  testing::FakeCloud cloud;
  CreateBounds bounds;
  // With nothing in flight the call must return false at once and not use up its ten seconds.
  EXPECT_FALSE(bounds.ClaimedAfterCalls(cloud.controller, kImageKind, 3, std::chrono::seconds(10)))
      << "no call in flight: nothing to wait for";
  // Registered before the thread starts. Were it done inside the thread, the check could run
  // first, find no call in flight and return false.
  bounds.CallStarted(cloud.controller, kImageKind);
  std::thread answer([&] {
    // The claim comes before the end of the call. In the other order the waiting side could see
    // the last call end with no claim made, and answer false for an entity that this process did
    // create.
    bounds.Claim(cloud.controller, kImageKind, 3);
    bounds.CallEnded(cloud.controller, kImageKind);
  });
  // True whichever thread is faster: the claim is either there already or arrives while the call
  // still counts as in flight. The ten seconds are an upper limit for the wait.
  EXPECT_TRUE(bounds.ClaimedAfterCalls(cloud.controller, kImageKind, 3, std::chrono::seconds(10)));
  // Joined before the next call is registered, so its CallEnded cannot be counted against that
  // call.
  answer.join();
  bounds.CallStarted(cloud.controller, kImageKind);
  std::thread other([&] { bounds.CallEnded(cloud.controller, kImageKind); });  // an answer with another ID
  // ID 3 is claimed but 4 is asked for. Once the only call has ended, no claim on 4 can follow, so
  // the answer is false.
  EXPECT_FALSE(bounds.ClaimedAfterCalls(cloud.controller, kImageKind, 4, std::chrono::seconds(10)));
  other.join();
}

TEST(CreateEntity, AnAnswerCostsOneListingPerKindWhileTheBoundIsFresh) {
  testing::FakeCloud cloud;
  // A clock the test moves by hand; bounds reads it through the lambda's reference, so no real
  // time has to pass.
  auto now = std::chrono::steady_clock::time_point{};
  CreateBounds bounds(std::chrono::seconds(30), [&] { return now; });
  // One listing and two IDs are queued for two creates. A second listing would take the answer 10
  // meant for the create call.
  cloud.caller->AnswerBody(ImagePool({{3, "db"}}));
  cloud.caller->AnswerInt(9);
  cloud.caller->AnswerInt(10);
  plugin::ResourceAccessor a = Image(), b = Image();
  EXPECT_EQ(Show(createEntity(a, cloud.controller, WebImage(cloud.controller), bounds), a), "id 9 | state id \"9\"");
  now += std::chrono::seconds(20);
  // Twenty seconds are within the thirty a bound stays fresh, so this create goes out without a
  // listing.
  EXPECT_EQ(Show(createEntity(b, cloud.controller, WebImage(cloud.controller), bounds), b), "id 10 | state id \"10\"");
  // Stale: the listing asks only for what is above the highest ID known.
  now += std::chrono::seconds(31);
  // The clock is now 51 seconds past the listing and 31 past the last answer, so the bound is
  // stale. The highest ID known is 10, from the second create, and the new listing therefore
  // starts at 11.
  cloud.caller->AnswerBody(ImagePool({{12, "other"}}));
  cloud.caller->AnswerInt(13);
  plugin::ResourceAccessor e = Image();
  EXPECT_EQ(Show(createEntity(e, cloud.controller, WebImage(cloud.controller), bounds), e), "id 13 | state id \"13\"");
  EXPECT_EQ(cloud.caller->Calls(),
            "crv.imagepool.info(-3, -1, -1)\ncrv.image.allocate(\"NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"t0k\"\", u1)\n"
            "crv.image.allocate(\"NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"t0k\"\", u1)\n"
            "crv.imagepool.info(-3, 11, -1)\ncrv.image.allocate(\"NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"t0k\"\", u1)\n");
  // The bound follows the answers as well as the listings: 12 came from the listing, then 13 from
  // the create.
  EXPECT_EQ(bounds.Before(cloud.controller, kImageKind).value(), 13);
}

TEST(CreateEntity, AnEntityAnotherCreateReceivedIsNotTakenAgain) {
  // Two resources named "web": the first one's answer arrived with ID 4; the
  // second one's call was refused and its answer lost.
  testing::FakeCloud cloud;
  // Shared by both creates on purpose: the first one's claim on ID 4 is what the second one must
  // respect.
  CreateBounds bounds;
  cloud.caller->AnswerBody(ImagePool({}));
  cloud.caller->AnswerInt(4);
  cloud.caller->AnswerError(AnswerLost("crv.image.allocate"));
  // Both requests come from WebImage and carry the same token, so image 4 matches the second one
  // in name and token. Only the claim keeps it from being taken twice.
  cloud.caller->AnswerBody(ImagePool({{4, "web", "t0k"}}));
  plugin::ResourceAccessor first = Image(), second = Image();
  EXPECT_EQ(Show(createEntity(first, cloud.controller, WebImage(cloud.controller), bounds), first),
            "id 4 | state id \"4\"");
  plugin::Result<int64_t> r = createEntity(second, cloud.controller, WebImage(cloud.controller), bounds);
  EXPECT_FALSE(r.ok());
  // Nothing else matched, so the second resource is left as a placeholder for the next refresh to
  // resolve.
  EXPECT_EQ(second.Id(), kPendingID);
}

TEST(CreateEntity, NothingIsSentWhenTheBoundCannotBeListed) {
  testing::FakeCloud cloud;
  CreateBounds bounds;
  // The failure is that of the first listing. Without a bound, a lost answer could not be resolved
  // later, because an older entity could not be told from a new one.
  cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
  plugin::ResourceAccessor d = Image();
  EXPECT_EQ(Show(createEntity(d, cloud.controller, WebImage(cloud.controller), bounds), d),
            "error: the image \"web\" was not created: listing the images before its create failed: Corvane error "
            "[INTERNAL]: down | state id \"\"");
  // The create call is missing from the log, and the empty state ID fits that: nothing can have
  // been made, so no placeholder is needed.
  EXPECT_EQ(cloud.caller->Calls(), "crv.imagepool.info(-3, -1, -1)\n");
}

// A rule's call carries no text: a new identical rule may be another
// writer's, so none is taken; the placeholder stays, naming no token.
TEST(CreateEntity, ARuleWithoutATokenIsNeverTakenAfterALostAnswer) {
  const std::string lost =
      "error: [crv.acl.addrule] http://127.0.0.1:2633/RPC2: the answer was lost; the call may have been carried "
      "out: Empty reply from server";
  // The marker has no "token" member, unlike that of an image, which tells the next refresh that
  // no entity can be proved to be this one.
  const std::string pending =
      R"( | state id "pending-create" | private {"pending_create":{"after":2,"identity":"100000005 1000000000 3","kind":"acl","label":"rule"}})";
  // The bound is 2 in both cases. Rule 3 lies above it, and its rights "0003" read as 3, so it
  // equals the rule asked for; it is named in the advice but not taken. In the second case the
  // equal rule is number 2 itself, which is not above the bound, so the advice says that nothing
  // was found.
  const struct {
    const char* name;
    std::string before, after;
    std::string want;
  } cases[] = {
      {"a new identical rule, numbers written with leading zeros: named, not taken", RulePool({{2, "1"}}),
       RulePool({{2, "1"}, {3, "0003"}}),
       lost + "\n\nThe ACL rule rule with ID 3 appeared after the call was sent, and nothing proves that the call made "
              "it: this call carries no text and so no create token, and another writer of this account may have "
              "made it. It was not taken into the state, and is neither changed nor deleted. Where the ACL rule with "
              "ID 3 is this resource's, take it over: terraform state rm corvane_acl.<name>, then terraform import "
              "corvane_acl.<name> 3. Otherwise leave it: the next refresh drops this resource, and the create that "
              "follows is refused while the ACL rule exists." +
           pending},
      {"an identical rule that was there before is no candidate", RulePool({{2, "3"}}), RulePool({{2, "3"}}),
       lost + "\n\nThe call may have made the ACL rule rule although no answer said so, and it was not found yet. The "
              "resource is kept in the state as tainted: the next plan or apply looks for it again and takes it into "
              "the state when the call made it (the apply then replaces it, as it does every tainted resource), or "
              "else creates it." +
           pending},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    CreateBounds bounds;
    cloud.caller->AnswerBody(c.before);
    cloud.caller->AnswerError(AnswerLost("crv.acl.addrule"));
    cloud.caller->AnswerBody(c.after);
    // An image accessor serves here as well, because the test looks at nothing but its ID and
    // private data.
    plugin::ResourceAccessor d = Image();
    const crvapi::Controller ctl = cloud.controller;
    // Built by hand with an empty token at the end, as a rule's call has no text to carry one. The
    // identity is what a listed rule is compared with.
    const CreateRequest req{&kACLKind, ruleIdentity("100000005", "1000000000", "3"), "rule",
                            [ctl] { return ctl.ACLs().CreateRule("100000005", "1000000000", "3"); }, ""};
    plugin::Result<int64_t> r = createEntity(d, cloud.controller, req, bounds);
    // The whole message is compared, not the first line as Show gives it, because the advice after
    // the blank line is what the cases differ in.
    const std::string got = (r.ok() ? "id " + std::to_string(*r) : "error: " + r.error().message) + " | state id \"" +
                            d.Id() + "\" | private " + d.Private();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(TextCreate, SendsTheTextWithAFreshTokenPair) {
  std::vector<std::string> sent;
  // Records the text it is given and answers with an ID, so the test sees what would have been
  // sent.
  auto call = [&](const std::string& text) -> crvapi::Result<int64_t> {
    sent.push_back(text);
    return int64_t{1};
  };
  const CreateRequest a = textCreate(kTemplateKind, "t", "NAME=\"t\"", call);
  // With an empty text the token pair must stand alone: a line feed in front of it would be left
  // over from joining two parts.
  const CreateRequest b = textCreate(kTemplateKind, "t", "", call);
  ASSERT_TRUE(a.Call().ok());
  ASSERT_TRUE(b.Call().ok());
  // ASSERT guards the checks below, which would mean little for a token of another length. It is
  // 32 characters of lower-case hexadecimal.
  ASSERT_EQ(a.Token.size(), 32u);
  EXPECT_EQ(a.Token.find_first_not_of("0123456789abcdef"), std::string::npos) << a.Token;
  // The token belongs to one request. If two creates shared one, a lost answer of either could be
  // matched to the other's entity.
  EXPECT_NE(a.Token, b.Token);
  // The token in the request equals the one in the text, which is what allows a later listing to
  // be matched with it.
  EXPECT_EQ(sent, (std::vector<std::string>{"NAME=\"t\"\nCORVANE_CREATE_TOKEN=\"" + a.Token + "\"",
                                            "CORVANE_CREATE_TOKEN=\"" + b.Token + "\""}));
  crvapi::dynamic::Template tpl;
  (void)tpl.AddPair("CORVANE_CREATE_TOKEN", "old");
  (void)tpl.AddPair("CORVANE_CREATE_TOKEN", "new");
  // Where a template has the pair twice, the later one counts; a template without it gives an
  // empty string.
  EXPECT_EQ(createTokenOf(tpl), "new");
  EXPECT_EQ(createTokenOf(crvapi::dynamic::Template()), "");
}

TEST(RuleIdentity, ReadsTheNumbersAsHexadecimal) {
  // A leading zero is dropped, and in the next line letters go to lower case, so rules that differ
  // in spelling alone get one identity. "x" is no hexadecimal number, and a part that cannot be
  // read makes the whole identity empty.
  EXPECT_EQ(ruleIdentity("0100000005", "1000000000", "3"), "100000005 1000000000 3");
  EXPECT_EQ(ruleIdentity("A", "b", "F"), "a b f");
  EXPECT_EQ(ruleIdentity("x", "1", "1"), "");
  // The zone is part of the rule: zone 0 (or none given) reads as the rule
  // alone, every zone and another zone add their number.
  EXPECT_EQ(ruleIdentity("A", "b", "F", "100000000"), "a b f");
  EXPECT_EQ(ruleIdentity("A", "b", "F", "400000000"), "a b f 400000000");
  EXPECT_EQ(ruleIdentity("A", "b", "F", "100000066"), "a b f 100000066");
  // A zone that is not plain hexadecimal empties the identity too, and is not passed over as if
  // none had been given.
  EXPECT_EQ(ruleIdentity("A", "b", "F", "#0"), "");
}

// The refresh of a resource that a create left pending.
TEST(ResolvingLostCreates, TheNextRefreshTakesWhatCarriesTheTokenOrDropsTheResource) {
  // Wraps the resource, so Read and Delete below first deal with a placeholder ID.
  const plugin::Resource image = resolvingLostCreates(resourceCorvaneImage());
  const struct {
    const char* name;
    std::optional<std::string> pool;  // above the bound; nullopt: the listing fails
    std::string want;
  } cases[] = {
      {"the entity that carries the token", ImagePool({{8, "web"}, {9, "web", "t0k"}}),
       "ok | id \"9\" | private \"\""},
      {"only another writer's namesake: nothing was made", ImagePool({{8, "web"}}), "ok | id \"\" | private \"\""},
      {"the cloud is still down: the state stays",
       std::nullopt,
       "error: looking for the image \"web\" that a create whose answer was lost may have made failed: Corvane error "
       "[INTERNAL]: down | id \"pending-create\" | private kept"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    if (c.pool) cloud.caller->AnswerBody(*c.pool);
    else cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "down"));
    // Answers the ordinary read of image 9, which can follow once the placeholder has been
    // replaced by that ID.
    cloud.caller->AnswerAlways("crv.image.info", "<IMAGE><ID>9</ID><NAME>web</NAME></IMAGE>");
    plugin::ResourceAccessor d = plugin::ResourceAccessor::FromRaw(image.Schema, {{"name", plugin::Value::String("web")}},
                                                                   kPendingID);
    // The bound is 7 here, so the search has to start at ID 8, as the check of the calls below
    // shows.
    const std::string marker =
        R"({"pending_create":{"after":7,"identity":"web","kind":"image","label":"\"web\"","token":"t0k"}})";
    d.SetPrivate(marker);
    plugin::Status st = image.Read(d, plugin::Meta(cloud.controller));
    // When the listing fails, the marker must survive unchanged, or a later refresh would have
    // nothing left to search with.
    const std::string priv = d.Private() == marker ? "kept" : "\"" + d.Private() + "\"";
    EXPECT_EQ((st.ok() ? "ok" : "error: " + st.error().message) + " | id \"" + d.Id() + "\" | private " + priv, c.want)
        << c.name;
    // The expected line is 30 characters long, line feed included. The calls of a read that goes
    // on after it are not compared.
    EXPECT_EQ(cloud.caller->Calls().substr(0, 30), "crv.imagepool.info(-3, 8, -1)\n") << c.name;
  }
}

// A placeholder whose call carried no text, with a namesake above the bound:
// the refresh drops it and takes nothing; a delete deletes nothing.
TEST(ResolvingLostCreates, AnUnprovedNamesakeIsNeverTakenNorDeleted) {
  const plugin::Resource image = resolvingLostCreates(resourceCorvaneImage());
  // There is no token in this marker, so a namesake above the bound proves nothing.
  const std::string marker = R"({"pending_create":{"after":7,"identity":"web","kind":"image","label":"\"web\""}})";
  for (const bool refresh : {true, false}) {
    testing::FakeCloud cloud;
    // Image 8 has the right name and is above the bound of 7: everything short of the proof that
    // the call made it.
    cloud.caller->AnswerAlways("crv.imagepool.info", ImagePool({{8, "web"}}));
    plugin::ResourceAccessor d =
        plugin::ResourceAccessor::FromRaw(image.Schema, {{"name", plugin::Value::String("web")}}, kPendingID);
    d.SetPrivate(marker);
    plugin::Status st = refresh ? image.Read(d, plugin::Meta(cloud.controller)) : image.Delete(d, plugin::Meta(cloud.controller));
    EXPECT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(d.Id(), "") << refresh;
    // One listing and no other call, for the delete too: the resource leaves the state while image
    // 8 stays in the cloud.
    EXPECT_EQ(cloud.caller->Calls(), "crv.imagepool.info(-3, 8, -1)\n") << refresh;
  }
}

// Several entities that carry the token: the refresh keeps the placeholder
// without an error (an error would stop the plan of every resource), and only
// this resource's delete fails, naming them.
TEST(ResolvingLostCreates, AnAmbiguousPlaceholderFailsOnlyItsOwnChange) {
  const plugin::Resource image = resolvingLostCreates(resourceCorvaneImage());
  const std::string marker =
      R"({"pending_create":{"after":7,"identity":"web","kind":"image","label":"\"web\"","token":"t0k"}})";
  testing::FakeCloud cloud;
  // Answers without limit, since the refresh and the delete each list the pool.
  cloud.caller->AnswerAlways("crv.imagepool.info", ImagePool({{8, "web", "t0k"}, {9, "web", "t0k"}}));
  plugin::ResourceAccessor d =
      plugin::ResourceAccessor::FromRaw(image.Schema, {{"name", plugin::Value::String("web")}}, kPendingID);
  d.SetPrivate(marker);
  plugin::Status st = image.Read(d, plugin::Meta(cloud.controller));
  EXPECT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(d.Id(), kPendingID);
  // The marker stays as it was, so the delete can repeat the search and see the same two images.
  EXPECT_EQ(d.Private(), marker);
  st = image.Delete(d, plugin::Meta(cloud.controller));
  // Stops here if the delete succeeded, because the error is read next.
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message,
            "several images carry the token of the create of the image \"web\" whose answer was lost (IDs 8, 9): "
            "remove this resource from the state (terraform state rm), import the one that belongs to it (terraform "
            "import corvane_image.<name> ID) and delete the others");
  // The placeholder is still there after the failed delete, so the resource remains in the state
  // until the user settles which image belongs to it.
  EXPECT_EQ(d.Id(), kPendingID);
  // Two equal listings, one from Read and one from Delete, and no call that would delete either
  // image.
  EXPECT_EQ(cloud.caller->Calls(), "crv.imagepool.info(-3, 8, -1)\ncrv.imagepool.info(-3, 8, -1)\n");
}

}  // namespace
}  // namespace corvane
