// What every resource does with an entity that is gone, one table over the
// nine resources: a read of an entity deleted outside the provider drops the
// resource from the state (an empty ID, no error, the kind's warning), a
// delete of an entity already gone succeeds, and any other refusal of the
// delete is returned.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/resource_corvane_acl.h"
#include "corvane/resource_corvane_group.h"
#include "corvane/resource_corvane_image.h"
#include "corvane/resource_corvane_security_group.h"
#include "corvane/resource_corvane_template.h"
#include "corvane/resource_corvane_virtual_data_center.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "corvane/resource_corvane_virtual_network.h"
#include "plugin/log_capture.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;
using plugin::Value;

std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

struct Row {
  const char* type;
  std::function<plugin::Resource()> resource;
  std::map<std::string, Value> state;  // besides the ID "7"
  // The cloud's answer to the read when the entity is gone (empty: NO_EXISTS).
  std::string read_answer;
  const char* warning;  // what the read logs
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"corvane_image", resourceCorvaneImage, {{"name", Value::String("n")}}, "",
       "Removing image n from state"},
      {"corvane_template", resourceCorvaneTemplate, {{"name", Value::String("n")}}, "",
       "Removing template n from state"},
      {"corvane_virtual_machine", resourceCorvaneVirtualMachine, {{"name", Value::String("n")}}, "",
       "Removing virtual machine n from state"},
      {"corvane_virtual_machine_group", resourceCorvaneVMGroup, {{"name", Value::String("n")}}, "",
       "Removing virtual machine group n from state"},
      {"corvane_virtual_network", resourceCorvaneVirtualNetwork, {{"name", Value::String("n")}}, "",
       "Removing virtual network n from state"},
      {"corvane_security_group", resourceCorvaneSecurityGroup, {{"name", Value::String("n")}}, "",
       "Removing security group n from state"},
      // A group is deleted only when asked to.
      {"corvane_group", resourceCorvaneGroup,
       {{"name", Value::String("n")}, {"delete_on_destruction", Value::Bool(true)}}, "", "Removing group n from state"},
      {"corvane_virtual_data_center", resourceCorvaneVirtualDataCenter, {{"name", Value::String("n")}}, "",
       "Removing virtual data center n from state"},
      // A rule is read from the pool: gone when the pool no longer lists it.
      {"corvane_acl", resourceCorvaneACL,
       {{"user", Value::String("#1")}, {"resource", Value::String("VM/*")}, {"rights", Value::String("USE")}},
       "<ACL_POOL></ACL_POOL>", "ACL rule"},
  };
  return rows;
}

TEST(EntityGone, AReadOfAnEntityDeletedOutsideDropsTheResource) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.type);
    const plugin::Resource r = row.resource();
    testing::FakeCloud cloud;
    if (row.read_answer.empty()) {
      cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "Error getting it [7]."));
    } else {
      cloud.caller->AnswerBody(row.read_answer);
    }
    auto d = plugin::ResourceAccessor::FromRaw(r.Schema, row.state, "7");
    plugin_test::LogCapture log;
    EXPECT_EQ(Show(r.Read(d, cloud.controller)), "ok");
    EXPECT_EQ(d.Id(), "");
    EXPECT_NE(log.lines.find(row.warning), std::string::npos) << log.lines;
  }
}

TEST(EntityGone, ADeleteOfAnEntityGoneAlreadySucceedsAndOtherRefusalsAreReturned) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.type);
    const plugin::Resource r = row.resource();
    {
      testing::FakeCloud cloud;
      for (int i = 0; i < 4; ++i) cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "gone"));
      auto d = plugin::ResourceAccessor::FromRaw(r.Schema, row.state, "7");
      EXPECT_EQ(Show(r.Delete(d, cloud.controller)), "ok") << cloud.caller->Calls();
    }
    {
      testing::FakeCloud cloud;
      for (int i = 0; i < 4; ++i) cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "no"));
      auto d = plugin::ResourceAccessor::FromRaw(r.Schema, row.state, "7");
      const std::string got = Show(r.Delete(d, cloud.controller));
      EXPECT_NE(got.find("Corvane error [AUTHORIZATION]: no"), std::string::npos) << got;
    }
  }
}

}  // namespace
}  // namespace corvane
