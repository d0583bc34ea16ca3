// What a cloud error means (the classifier), the entity-gone rule, the
// existence test and the last state a timed-out wait names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/log_capture.h"
#include "corvane/fake_caller.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "plugin/log.h"

namespace corvane {
namespace {

using plugin::Value;
using crvapi::errors::CrvErrCode;

// Two optional attributes are enough here: the warnings take the entity's name from `name`, and no
// test in this file gives `tags` a value.
plugin::SchemaMap TaggedSchema() {
  plugin::SchemaMap m;
  plugin::Schema name;
  name.Type = plugin::ValueType::TypeString;
  name.Optional = true;
  m["name"] = name;
  plugin::Schema tags;
  tags.Type = plugin::ValueType::TypeMap;
  tags.Optional = true;
  // The element schema sits behind a shared pointer, so it has to be allocated before its Type is
  // set.
  tags.Elem = std::make_shared<plugin::Schema>();
  tags.Elem->Type = plugin::ValueType::TypeString;
  m["tags"] = tags;
  return m;
}

using plugin_test::LogCapture;

// Folds a status into one string, so that a single comparison checks both the outcome and the
// message. The prefix keeps an error whose message is "ok" apart from success: it shows as
// "error:ok".
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

// FromRaw gets no ID here, so the captured warning is what tells the removal path from a plain
// success.
TEST(EntityGone, NotFoundOfANameLookupRemovesTheResource) {
  const plugin::SchemaMap schema = TaggedSchema();
  auto d = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("web")}});
  // The capture must exist before the call, or the warning would not land in `lines`.
  LogCapture log;
  EXPECT_EQ(Show(readLookupFailed(d, kImageKind, testing::HTTP404())), "ok");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(log.lines, "[WARN] Removing image web from state because it no longer exists in Corvane\n");
}

// A lookup goes by the HTTP status and not by the wording: a plain "resource not found" is
// returned unchanged. NO_EXISTS is returned too, although the same code removes the resource when
// the info call reports it.
TEST(EntityGone, OtherLookupErrorsAreReturned) {
  const plugin::SchemaMap schema = TaggedSchema();
  auto d = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("web")}});
  EXPECT_EQ(Show(readLookupFailed(d, kImageKind, crvapi::Error::Plain("resource not found"))),
            "error:resource not found");
  EXPECT_EQ(Show(readLookupFailed(d, kImageKind, testing::CloudRefusal(CrvErrCode::NO_EXISTS, "gone"))),
            "error:Corvane error [NO_EXISTS]: gone");
}

// The third argument of FromRaw is the ID, which marks the entity as already in state. With ID
// "12" and NO_EXISTS the error turns into success, and the ID is cleared. The warning names the
// entity by its `name`, net1, and not by the number.
TEST(EntityGone, NoExistsOfTheInfoCallRemovesAResourceInState) {
  const plugin::SchemaMap schema = TaggedSchema();
  auto d = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("net1")}}, "12");
  LogCapture log;
  EXPECT_EQ(Show(readInfoFailed(d, kVirtualNetworkKind,
                                testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.vn.info] Error getting vnet [12]."))),
            "ok");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(log.lines, "[WARN] Removing virtual network net1 from state because it no longer exists in Corvane\n");
}

TEST(EntityGone, InfoErrorsOtherwiseAreReturned) {
  const plugin::SchemaMap schema = TaggedSchema();
  // a data source has no ID while it reads: a missing entity stays an error
  auto data = plugin::ResourceAccessor::FromRaw(schema, {{"name", Value::String("web")}});
  // Same code as in the removal test, but the ID is empty, so the error comes through and a data
  // source cannot silently read nothing.
  EXPECT_EQ(Show(readInfoFailed(data, kImageKind, testing::CloudRefusal(CrvErrCode::NO_EXISTS, "x"))),
            "error:Corvane error [NO_EXISTS]: x");
  auto d = plugin::ResourceAccessor::FromRaw(schema, {}, "5");
  EXPECT_EQ(Show(readInfoFailed(d, kImageKind, testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "no"))),
            "error:Corvane error [AUTHORIZATION]: no");
  // On the info call a 404 does not mean the entity is gone, unlike on the name lookup, where the
  // same error removes the resource.
  EXPECT_EQ(Show(readInfoFailed(d, kImageKind, testing::HTTP404())),
            "error:" + testing::HTTP404().message());
  // `d` has been through both failures above and must still hold its ID. Clearing it on a refused
  // authorization would drop a living resource from state.
  EXPECT_EQ(d.Id(), "5");
}

TEST(EntityGone, WarningsByKind) {
  const struct {
    const EntityKind* kind;
    const char* want;
  } cases[] = {
      {&kGroupKind, "[WARN] Removing group g from state because it no longer exists in Corvane"},
      {&kVMGroupKind, "[WARN] Removing virtual machine group g from state because it no longer exists in Corvane"},
      {&kVDCKind, "[WARN] Removing virtual data center g from state because it no longer exists in Corvane"},
      {&kVirtualMachineKind, "[WARN] Removing virtual machine g from state because it no longer exists in Corvane"},
      {&kSecurityGroupKind, "[WARN] Removing security group g from state because it no longer exists in Corvane"},
      {&kTemplateKind, "[WARN] Removing template g from state because it no longer exists in Corvane"},
  };
  // goneWarning returns the text without a line end, while the captured log lines in the tests
  // above end in one.
  for (const auto& c : cases) EXPECT_EQ(goneWarning(*c.kind, "g"), c.want);
}

// One table over the cloud's codes and messages and the client's failures:
// only the cloud's NO_EXISTS code means gone, only the cloud's texts of a
// name or rule in use mean duplicate, only a lost answer of a change means
// the call may have been made.
TEST(ClassifyError, ByTheCloudsCodesAndTexts) {
  // HTTP404() carries RESPONSE_HTTP as well and is expected to be kOther, so that code alone does
  // not make an answer lost. AnswerLost is what this error sets in addition.
  crvapi::errors::ClientError lost;
  lost.Code = crvapi::errors::ClientErrCode::RESPONSE_HTTP;
  lost.Msg = "the answer was lost";
  lost.AnswerLost = true;
  // AnswerLost stays at its default: a refused connection never carried the request, so the call
  // cannot have taken effect.
  crvapi::errors::ClientError refused;
  refused.Code = crvapi::errors::ClientErrCode::REQUEST_HTTP;
  refused.Msg = "connection refused";
  // A duplicate needs both the cloud's refusal and its text. "NAME is already taken by IMAGE 3."
  // is kDuplicate as an ACTION refusal but kOther as a plain error, and an ALLOCATE refusal that
  // says "No free address" is kOther too. NO_EXISTS needs no text and survives wrapping in a
  // message.
  const struct {
    const char* name;
    crvapi::Error err;
    ErrorClass want;
  } cases[] = {
      {"NO_EXISTS", testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.image.info] Error getting image [5]."),
       ErrorClass::kGone},
      {"NO_EXISTS with any text", testing::CloudRefusal(CrvErrCode::NO_EXISTS, "x"), ErrorClass::kGone},
      {"NO_EXISTS wrapped in a message",
       crvapi::Error(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "x")).Wrap("reading: x"), ErrorClass::kGone},
      {"a missing entity the call refers to is not this one",
       testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.vm.allocate] DISK 0: Error getting image [5]."),
       ErrorClass::kOther},
      {"HTTP 404: a wrong endpoint, not a gone entity", testing::HTTP404(), ErrorClass::kOther},
      {"a name in use", testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.vn.allocate] NAME is already taken by NET 2."),
       ErrorClass::kDuplicate},
      {"a rename to a name in use", testing::CloudRefusal(CrvErrCode::ACTION, "NAME is already taken by IMAGE 3."),
       ErrorClass::kDuplicate},
      {"the same rule", testing::CloudRefusal(CrvErrCode::INTERNAL, "Error creating rule: the same rule exists already, ID 1."),
       ErrorClass::kDuplicate},
      {"another allocate refusal", testing::CloudRefusal(CrvErrCode::ALLOCATE, "[crv.vn.allocate] No free address"),
       ErrorClass::kOther},
      {"a duplicate text outside a refusal", crvapi::Error::Plain("NAME is already taken by IMAGE 3."),
       ErrorClass::kOther},
      {"a lost answer", crvapi::Error(lost), ErrorClass::kAnswerLost},
      {"a refused connection", crvapi::Error(refused), ErrorClass::kOther},
      {"locked", testing::CloudRefusal(CrvErrCode::LOCKED, "Image [3] is locked."), ErrorClass::kOther},
      {"a plain error", crvapi::Error::Plain("resource not found"), ErrorClass::kOther},
  };
  // Comparing the names of the classes makes a failure print readable words, and c.name tells
  // which row it was.
  for (const auto& c : cases) EXPECT_EQ(String(classifyError(c.err)), String(c.want)) << c.name;
}

// A success passes through unchanged, so the result of a delete call can be handed over without
// checking it first. NO_EXISTS counts as success because the goal of the delete is already
// reached; a locked entity and a 404 stay errors.
TEST(EntityGone, DeleteOfAnEntityAlreadyGoneSucceeds) {
  EXPECT_EQ(Show(deleteFailed(crvapi::Status())), "ok");
  EXPECT_EQ(Show(deleteFailed(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.image.delete] no image 4"))), "ok");
  EXPECT_EQ(Show(deleteFailed(testing::CloudRefusal(CrvErrCode::LOCKED, "locked"))), "error:Corvane error [LOCKED]: locked");
  EXPECT_EQ(Show(deleteFailed(testing::HTTP404())), "error:" + testing::HTTP404().message());
}

// The answer comes from the ID that the read leaves behind. Each case starts with ID "3": a read
// that keeps it gives true, one that clears it gives false, and one that fails gives its own error
// instead of either.
TEST(ExistenceTest, FollowsTheRead) {
  const plugin::SchemaMap schema = TaggedSchema();
  const plugin::Meta meta;
  const struct {
    ReadFunc read;
    std::string want;
  } cases[] = {
      {[](plugin::ResourceAccessor&, const plugin::Meta&) { return plugin::Status(); }, "true"},
      {[](plugin::ResourceAccessor& d, const plugin::Meta&) {
         // An empty ID with a successful status is the same signal that readInfoFailed gives for
         // an entity that is gone.
         d.SetId("");
         return plugin::Status();
       },
       "false"},
      {[](plugin::ResourceAccessor&, const plugin::Meta&) { return plugin::Status(plugin::Error{"boom"}); },
       "error:boom"},
  };
  for (const auto& c : cases) {
    // Each case needs its own accessor, since the second read clears the ID and would leave the
    // next case without one.
    auto d = plugin::ResourceAccessor::FromRaw(schema, {}, "3");
    plugin::Result<bool> r = resourceExists(c.read, d, meta);
    // value() is read only after ok(), and the three outcomes become one string to compare.
    EXPECT_EQ(r.ok() ? (r.value() ? "true" : "false") : "error:" + r.error().message, c.want);
  }
}


// Only the quoted state after "last state:" changes, from 'anythingelse' to 'LOCKED'; the awaited
// state and the timeout keep their text.
TEST(Waits, ATimeoutNamesTheLastStateSeen) {
  EXPECT_EQ(replaceLastState("timeout while waiting for state to become 'ready' (last state: 'anythingelse', "
                             "timeout: 10m0s)",
                             "LOCKED"),
            "timeout while waiting for state to become 'ready' (last state: 'LOCKED', timeout: 10m0s)");
  // A message without a last state has nothing to replace and must come back as it was.
  EXPECT_EQ(replaceLastState("unexpected state 'x'", "LOCKED"), "unexpected state 'x'");
}

}  // namespace
}  // namespace corvane
