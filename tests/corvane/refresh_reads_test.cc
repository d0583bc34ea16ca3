// A refresh reads each resource from the cloud once: the resources whose
// existence test is their read do not read again after it.
#include <gtest/gtest.h>

#include <string>

#include "corvane/provider.h"
#include "fake_caller.h"
#include "plugin/engine.h"
#include "plugin/provider.h"

namespace corvane {
namespace {

// Occurrences of `what` in `text`.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RefreshReadsTest, EachResourceIsReadOncePerRefresh) {
  struct Case {
    const char* type;
    const char* info;  // the entity's information call
    const char* record;
  };
  const Case cases[] = {
      {"corvane_virtual_machine", "crv.vm.info",
       "<VM><ID>5</ID><NAME>web</NAME><STATE>3</STATE><LCM_STATE>3</LCM_STATE><TEMPLATE/></VM>"},
      {"corvane_image", "crv.image.info", "<IMAGE><ID>5</ID><NAME>disk</NAME><STATE>1</STATE><TEMPLATE/></IMAGE>"},
      {"corvane_template", "crv.template.info",
       "<VMTEMPLATE><ID>5</ID><NAME>tpl</NAME><TEMPLATE/></VMTEMPLATE>"},
      {"corvane_virtual_network", "crv.vn.info", "<VNET><ID>5</ID><NAME>net</NAME><TEMPLATE/></VNET>"},
      {"corvane_security_group", "crv.secgroup.info",
       "<SECURITY_GROUP><ID>5</ID><NAME>sg</NAME><TEMPLATE/></SECURITY_GROUP>"},
      {"corvane_virtual_machine_group", "crv.vmgroup.info",
       "<VM_GROUP><ID>5</ID><NAME>grp</NAME><TEMPLATE/></VM_GROUP>"},
  };
  const plugin::Provider p = Provider();
  for (const Case& c : cases) {
    testing::FakeCloud cloud;
    cloud.caller->AnswerAlways(c.info, c.record);
    const plugin::Resource& r = p.ResourcesMap.at(c.type);
    const plugin::Meta meta = cloud.controller;
    plugin::engine::ImportResult imported = plugin::engine::ImportResourceState(r, "5", meta);
    ASSERT_EQ(imported.states.size(), 1u) << c.type;
    plugin::engine::ReadResult read = plugin::engine::ReadResource(r, imported.states[0], "", meta);
    EXPECT_TRUE(read.diagnostics.empty()) << c.type << ": " << plugin::DebugString(read.diagnostics);
    EXPECT_FALSE(read.new_state.IsNull()) << c.type;
    EXPECT_EQ(Count(cloud.caller->Calls(), std::string(c.info) + "("), 1) << c.type << ":\n" << cloud.caller->Calls();
  }
}

}  // namespace
}  // namespace corvane
