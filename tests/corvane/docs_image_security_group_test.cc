// The documentation pages of corvane_image and corvane_security_group (and
// their data sources) describe every attribute of the schema with its kind,
// in the section of its flags, and carry an example (and, for resources, the
// import). A schema attribute that a page lacks fails here.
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

std::string ReadPage(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/docs/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The kind as the registry's pages print it.
std::string Kind(const plugin::Schema& s) {
  switch (s.Type) {
    case plugin::ValueType::TypeString: return "String";
    case plugin::ValueType::TypeInt:
    case plugin::ValueType::TypeFloat: return "Number";
    case plugin::ValueType::TypeBool: return "Boolean";
    case plugin::ValueType::TypeMap: return "Map of String";
    case plugin::ValueType::TypeList:
      if (s.ElemResource) return s.Required || s.Optional ? "Block List" : "List of Object";
      return s.Elem && s.Elem->Type == plugin::ValueType::TypeInt ? "List of Number" : "List of String";
    case plugin::ValueType::TypeSet:
      if (s.ElemResource) return s.Required || s.Optional ? "Block Set" : "Set of Object";
      return s.Elem && s.Elem->Type == plugin::ValueType::TypeInt ? "Set of Number" : "Set of String";
    default: return "?";
  }
}

// The section that lists an attribute: the text from its heading to the next.
std::string Section(const std::string& page, const std::string& heading) {
  size_t start = page.find(heading);
  if (start == std::string::npos) return {};
  size_t end = page.find("\n#", start + heading.size());
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void ExpectDescribed(const std::string& page, const plugin::SchemaMap& schema, const std::string& where) {
  for (const auto& [name, s] : schema) {
    const std::string heading = s.Required ? "Required" : s.Optional ? "Optional" : "Read-Only";
    const std::string section = where.empty() ? Section(page, "### " + heading) : Section(page, where);
    EXPECT_THAT(section, HasSubstr("- `" + name + "` (" + Kind(s))) << name << " in " << heading << where;
    if (s.ElemResource && !s.ElemResource->Schema.empty()) {
      ExpectDescribed(page, s.ElemResource->Schema, "### Nested Schema for `" + name + "`");
    }
  }
}

TEST(DocsTest, PagesDescribeEveryAttribute) {
  const plugin::Provider p = Provider();
  const struct {
    const char* type;
    const char* page;
    bool resource;
  } pages[] = {
      {"corvane_image", "resources/image.md", true},
      {"corvane_security_group", "resources/security_group.md", true},
      {"corvane_image", "data-sources/image.md", false},
      {"corvane_security_group", "data-sources/security_group.md", false},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(c.page);
    const std::string page = ReadPage(c.page);
    ASSERT_FALSE(page.empty());
    const auto& map = c.resource ? p.ResourcesMap : p.DataSourcesMap;
    ASSERT_TRUE(map.count(c.type));
    ExpectDescribed(page, map.at(c.type).Schema, "");
    // The implicit id is read-only; a data source that finds its entity by id declares it.
    if (!map.at(c.type).Schema.count("id")) {
      EXPECT_THAT(Section(page, "### Read-Only"), HasSubstr("- `id` (String)"));
    }
    EXPECT_THAT(page, HasSubstr("# " + std::string(c.type) + (c.resource ? " (Resource)" : " (Data Source)")));
    EXPECT_THAT(page, HasSubstr("## Example Usage\n\n```terraform\n"));
    if (c.resource) {
      EXPECT_THAT(page, HasSubstr("terraform import " + std::string(c.type) + "."));
    }
  }
}

}  // namespace
}  // namespace corvane
