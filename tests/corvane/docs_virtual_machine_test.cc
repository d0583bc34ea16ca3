// The page of corvane_virtual_machine describes every attribute of the schema
// with its kind, in the section of its flags (nested block attributes in the
// block's own section), and carries the example and the import. A schema
// attribute that the page lacks fails here.
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane/provider.h"
#include "plugin/schema.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Kind(const plugin::Schema& s) {
  auto elem = [&] {
    if (!s.Elem) return std::string("String");
    return s.Elem->Type == plugin::ValueType::TypeString ? std::string("String") : std::string("Number");
  };
  switch (s.Type) {
    case plugin::ValueType::TypeString: return "String";
    case plugin::ValueType::TypeInt:
    case plugin::ValueType::TypeFloat: return "Number";
    case plugin::ValueType::TypeBool: return "Boolean";
    case plugin::ValueType::TypeMap: return "Map of " + elem();
    case plugin::ValueType::TypeList:
      if (s.ElemResource) return s.Required || s.Optional ? "Block List" : "List of Object";
      return "List of " + elem();
    case plugin::ValueType::TypeSet:
      if (s.ElemResource) return s.Required || s.Optional ? "Block Set" : "Set of Object";
      return "Set of " + elem();
    default: return "?";
  }
}

// The text from `heading` to the next heading of any level.
std::string Section(const std::string& page, const std::string& heading) {
  size_t start = page.find(heading);
  if (start == std::string::npos) return {};
  size_t end = page.find("\n#", start + heading.size());
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// In a nested section: the part after "Required:", "Optional:" or "Read-Only:".
std::string Part(const std::string& section, const std::string& label) {
  size_t start = section.find("\n" + label + ":\n");
  if (start == std::string::npos) return {};
  size_t end = section.find(":\n\n", start + label.size() + 3);
  return section.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Heading(const plugin::Schema& s) {
  return s.Required ? "Required" : s.Optional ? "Optional" : "Read-Only";
}

TEST(DocsTest, TheVirtualMachinePageDescribesEveryAttribute) {
  const plugin::Provider p = Provider();
  ASSERT_TRUE(p.ResourcesMap.count("corvane_virtual_machine"));
  const plugin::SchemaMap& schema = p.ResourcesMap.at("corvane_virtual_machine").Schema;
  const std::string page = Read("docs/resources/virtual_machine.md");
  ASSERT_FALSE(page.empty());
  for (const auto& [name, s] : schema) {
    EXPECT_THAT(Section(page, "### " + Heading(s)), HasSubstr("- `" + name + "` (" + Kind(s))) << name;
    if (!s.ElemResource) continue;
    const std::string nested = Section(page, "### Nested Schema for `" + name + "`");
    for (const auto& [inner, ns] : s.ElemResource->Schema) {
      EXPECT_THAT(Part(nested, Heading(ns)), HasSubstr("- `" + inner + "` (" + Kind(ns))) << name << "." << inner;
    }
  }
  EXPECT_THAT(Section(page, "### Read-Only"), HasSubstr("- `id` (String)"));
  EXPECT_THAT(page, HasSubstr("# corvane_virtual_machine (Resource)"));
  // the page shows the example and the import as they are in examples/
  EXPECT_THAT(page, HasSubstr("## Example Usage\n\n```terraform\n" +
                              Read("examples/resources/corvane_virtual_machine/resource.tf") + "```"));
  EXPECT_THAT(page, HasSubstr("```shell\n" + Read("examples/resources/corvane_virtual_machine/import.sh") + "```"));
}

}  // namespace
}  // namespace corvane
