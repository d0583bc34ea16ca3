// The machine data source's NICs: the security groups each NIC lists are read
// as the cloud's other ID lists are.
#include "corvane/data_corvane_virtual_machine.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

namespace corvane {
namespace {

crvapi::schemas::vm::Template FromXML(const std::string& inner) {
  pugi::xml_document doc;
  const std::string xml = "<TEMPLATE>" + inner + "</TEMPLATE>";
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  crvapi::schemas::vm::Template tpl;
  EXPECT_TRUE(tpl.UnmarshalXML(doc.child("TEMPLATE")).ok());
  return tpl;
}

TEST(VirtualMachineDataSource, NICSecurityGroupsAreReadAsIDLists) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"0,5", "[0, 5]"},
      {"", "[]"},
      {"1,,2", "[1, 2]"},
      // No ID is invented or dropped silently for a piece that is none.
      {"1,x", "null"},
  };
  for (const auto& c : cases) {
    const plugin::Value nics = virtualMachineNics(
        FromXML(std::string("<NIC><NIC_ID>0</NIC_ID><SECURITY_GROUPS>") + c.text + "</SECURITY_GROUPS></NIC>"));
    ASSERT_EQ(nics.size(), 1u) << c.text;
    const plugin::Value* groups = nics.elements()[0].Attr("security_groups");
    ASSERT_NE(groups, nullptr);
    std::string got = "null";
    if (!groups->IsNull()) {
      got = "[";
      for (const plugin::Value& id : groups->elements()) got += (got.size() > 1 ? ", " : "") + std::to_string(id.AsInt());
      got += "]";
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

}  // namespace
}  // namespace corvane
