// Every resource and data source of the provider has its page under docs/
// (docs/resources/<type without corvane_>.md, docs/data-sources/<same>.md),
// and the page names every attribute of its schema, nested ones included, in
// backticks as the argument and attribute lists do.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/provider.h"

namespace corvane {
namespace {

// Attribute names of a schema, with the dotted path of nested ones for the message.
void Attributes(const plugin::SchemaMap& m, const std::string& prefix,
                std::vector<std::pair<std::string, std::string>>* out) {
  for (const auto& [name, s] : m) {
    out->emplace_back(name, prefix + name);
    if (s.ElemResource) Attributes(s.ElemResource->Schema, prefix + name + ".", out);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The problems of one page: missing, or attributes it does not name.
std::vector<std::string> PageProblems(const std::string& folder, const std::string& type,
                                      const plugin::Resource& r, bool resource) {
  const std::string name = type.rfind("corvane_", 0) == 0 ? type.substr(8) : type;
  const std::string path = std::string(CORVANE_SOURCE_DIR) + "/docs/" + folder + "/" + name + ".md";
  const std::string page = ReadFile(path);
  if (page.empty()) return {"no page " + path + " for " + type};
  std::vector<std::pair<std::string, std::string>> attrs;
  Attributes(r.Schema, "", &attrs);
  if (resource && r.Schema.count("id") == 0) attrs.emplace_back("id", "id");
  std::vector<std::string> problems;
  for (const auto& [attr, where] : attrs) {
    if (page.find("`" + attr + "`") == std::string::npos) {
      problems.push_back(path + " does not mention attribute " + where + " of " + type);
    }
  }
  return problems;
}

TEST(DocsTest, EveryTypeHasAPageNamingEveryAttribute) {
  plugin::Provider p = Provider();
  std::vector<std::string> problems;
  for (const auto& [type, r] : p.ResourcesMap) {
    for (auto& m : PageProblems("resources", type, r, true)) problems.push_back(m);
  }
  for (const auto& [type, r] : p.DataSourcesMap) {
    for (auto& m : PageProblems("data-sources", type, r, false)) problems.push_back(m);
  }
  std::string all;
  for (const auto& m : problems) all += m + "\n";
  EXPECT_EQ(all, "");
}

// The check itself: a page that lacks a nested attribute is reported by its path.
TEST(DocsTest, MissingNestedAttributeIsReported) {
  plugin::Resource r;
  auto block = std::make_shared<plugin::Resource>();
  block->Schema["not_documented_anywhere"] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Optional = true};
  r.Schema["user"] = plugin::Schema{.Type = plugin::ValueType::TypeList, .Optional = true, .ElemResource = block};
  EXPECT_EQ(PageProblems("resources", "corvane_acl", r, true),
            (std::vector<std::string>{std::string(CORVANE_SOURCE_DIR) + "/docs/resources/acl.md does not mention "
                                      "attribute user.not_documented_anywhere of corvane_acl"}));
  EXPECT_EQ(PageProblems("data-sources", "corvane_nothing", r, false),
            (std::vector<std::string>{"no page " + std::string(CORVANE_SOURCE_DIR) +
                                      "/docs/data-sources/nothing.md for corvane_nothing"}));
}

}  // namespace
}  // namespace corvane
