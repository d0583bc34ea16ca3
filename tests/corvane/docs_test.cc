// The documentation pages follow the schema: every resource and data source
// has its page (docs/resources/<type without corvane_>.md, docs/data-sources/
// <same>.md), whose argument and attribute lists are what corvane-docs renders
// from the schema, and whose example and import commands are the files under
// examples/. Every attribute, "id" and nested ones included, has a description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/docs_pages.h"
#include "corvane/provider.h"
#include "plugin/schema_proto.h"

namespace corvane {
namespace {

using plugin::Schema;
using plugin::ValueType;

// The tests run in two ways. Over the real Provider(), each page on disk is passed back through
// docs::UpdatePage with its schema and example files, and it passes when the update leaves it
// unchanged; descriptions are checked both by docs::UndescribedAttributes and in the protocol form
// of the schema. Over small schemas and pages built in place, RenderSchema and UpdatePage are
// compared with exact text. The provider-wide tests gather their findings in one string and
// compare it with an empty one, so one run lists every problem. ReadFile gives an empty string for
// a file it can't open, which PageProblem treats like an empty file.
std::string ReadFile(const std::string& path) {
  // Binary mode keeps line endings as they are on disk, so the later comparison is byte for byte.
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The problem with one page, or "" when it is what corvane-docs would write.
std::string PageProblem(const docs::Page& page) {
  const std::string root = CORVANE_SOURCE_DIR;
  const std::string text = ReadFile(root + "/" + page.path);
  if (text.empty()) return "no page " + page.path;
  docs::PageParts parts{page.schema, {}, {}, page.description};
  if (!page.example.empty()) {
    parts.example = ReadFile(root + "/" + page.example);
    if (parts.example.empty()) return page.path + ": no example " + page.example;
  }
  if (!page.import_sh.empty()) {
    parts.import_sh = ReadFile(root + "/" + page.import_sh);
    if (parts.import_sh.empty()) return page.path + ": no import commands " + page.import_sh;
  }
  auto updated = docs::UpdatePage(text, parts);
  if (!updated.ok()) return page.path + ": " + updated.error();
  if (*updated == text) return {};
  // The first line that differs, to say what changed.
  std::istringstream have(text), want(*updated);
  std::string h, w;
  int line = 0;
  while (true) {
    ++line;
    bool more_h = static_cast<bool>(std::getline(have, h));
    bool more_w = static_cast<bool>(std::getline(want, w));
    if (!more_h && !more_w) break;
    if (h != w || more_h != more_w) break;
  }
  return page.path + " is out of date (run scripts/docs.sh); line " + std::to_string(line) + " is\n  " + h +
         "\nand should be\n  " + w;
}

TEST(DocsTest, EveryPageIsWhatTheSchemaAndTheExamplesMakeIt) {
  std::string all;
  for (const docs::Page& page : docs::Pages(Provider())) {
    const std::string problem = PageProblem(page);
    if (!problem.empty()) all += problem + "\n";
  }
  EXPECT_EQ(all, "");
}

TEST(DocsTest, EveryAttributeHasADescription) {
  std::string all;
  for (const auto& a : docs::UndescribedAttributes(Provider())) all += a + "\n";
  EXPECT_EQ(all, "") << "attributes without a description in the schema";
}

// The registry renders every page under docs/ for users as it is: each one
// sits where the registry's layout puts it (index.md, resources/, data-sources/,
// functions/, guides/), opens with the front matter the registry reads, and
// each guide is linked from the provider page, where users find it. A page for
// the project's developers belongs beside CONTRIBUTING.md instead.
TEST(DocsTest, EveryPageHasTheRegistrysLayout) {
  namespace fs = std::filesystem;
  const fs::path docs = fs::path(CORVANE_SOURCE_DIR) / "docs";
  const std::string index = ReadFile((docs / "index.md").string());
  const std::regex front_matter(
      "---\n"
      "page_title: \"[^\"\n]+\"\n"
      "subcategory: \"[^\"\n]*\"\n"
      "description: \\|-\n"
      "(  [^\n]+\n)+"
      "---\n\n# [^\n]+\n");
  std::string problems;
  size_t guides = 0;
  for (const auto& e : fs::recursive_directory_iterator(docs)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), docs).generic_string();
    const std::string dir = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.find('/'));
    if (e.path().extension() != ".md" ||
        !(rel == "index.md" || dir == "resources" || dir == "data-sources" || dir == "functions" || dir == "guides") ||
        rel.find('/') != rel.rfind('/')) {
      problems += "docs/" + rel + ": not a page of the registry's layout (pages for developers go beside CONTRIBUTING.md)\n";
      continue;
    }
    // Only the page's head is matched: std::regex recurses per character, and a
    // pattern that runs over a whole page overflows the stack of a sanitizer build.
    const std::string page = ReadFile(e.path().string());
    if (!std::regex_search(page, front_matter, std::regex_constants::match_continuous)) {
      problems += "docs/" + rel + ": no front matter (page_title, subcategory, description) before its title\n";
    }
    if (dir == "guides") {
      ++guides;
      if (index.find("](" + rel + ")") == std::string::npos) problems += "docs/" + rel + ": not linked from docs/index.md\n";
    }
  }
  EXPECT_EQ(problems, "");
  EXPECT_GT(guides, 0u);
}

// What the host shows (`terraform providers schema -json`): a description on every
// attribute and block of every resource and data source, the implicit id included.
void ExpectDescribed(const tfplugin5::Schema::Block& b, const std::string& where, std::string* missing) {
  // Findings are appended and nothing fails here; the caller asserts once on the whole list.
  for (const auto& a : b.attributes()) {
    if (a.description().empty()) *missing += where + a.name() + "\n";
  }
  for (const auto& nb : b.block_types()) {
    // A block's description sits on the nested block message, not on the entry that holds its type
    // name.
    if (nb.block().description().empty()) *missing += where + nb.type_name() + " (block)\n";
    // The prefix grows with the depth: "corvane_thing: " and the block disk give "corvane_thing:
    // disk.", so an attribute in it is listed as "corvane_thing: disk.target".
    ExpectDescribed(nb.block(), where + nb.type_name() + ".", missing);
  }
}

TEST(DocsTest, TheProtocolSchemaDescribesEveryAttribute) {
  // A named copy keeps the maps alive while the loops below hold references into them.
  const plugin::Provider p = Provider();
  std::string missing;
  // The prefixes keep the three sources apart; a resource and a data source may share a type name,
  // so the latter gets "data " in front.
  ExpectDescribed(plugin::ProviderProtoSchema(p).block(), "provider: ", &missing);
  for (const auto& [type, r] : p.ResourcesMap) ExpectDescribed(plugin::ResourceProtoSchema(r).block(), type + ": ", &missing);
  for (const auto& [type, r] : p.DataSourcesMap) {
    ExpectDescribed(plugin::ResourceProtoSchema(r).block(), "data " + type + ": ", &missing);
  }
  EXPECT_EQ(missing, "");
}

// The renderer on a small schema: sections by flags, kinds, flags in the
// parentheses, defaults, the implicit id among the read-only attributes, and a
// nested block with a nested block of its own.
TEST(DocsTest, RendersListsFromTheSchema) {
  auto inner = std::make_shared<plugin::Resource>();
  inner->Schema["cpu"] = Schema{.Type = ValueType::TypeFloat, .Optional = true, .Description = "CPU quota."};
  auto block = std::make_shared<plugin::Resource>();
  block->Schema["image_id"] = Schema{.Type = ValueType::TypeInt, .Required = true, .Description = "The image"};
  // MaxItems shows up as "Max: 1" in the parentheses, while disk, which sets no limit, gets a
  // plain "Block List".
  block->Schema["limits"] =
      Schema{.Type = ValueType::TypeList, .Optional = true, .Description = "Limits", .MaxItems = 1, .ElemResource = inner};
  block->Schema["disk_id"] = Schema{.Type = ValueType::TypeInt, .Computed = true, .Description = "The disk's index"};
  plugin::Resource r;
  // The id is not an entry of r.Schema; its line in the read-only list takes its text from here.
  r.IDDescription = "The thing's ID.";
  r.Schema["name"] = Schema{.Type = ValueType::TypeString, .Required = true, .ForceNew = true, .Description = "Name"};
  // "Key" has no full stop, so the renderer must add one before the conflict sentence. "Minutes."
  // on timeout already has one, which must not be doubled before "Defaults to".
  r.Schema["secret"] = Schema{.Type = ValueType::TypeString, .Optional = true, .Sensitive = true, .Description = "Key",
                              .ConflictsWith = {"tags", "timeout"}};
  r.Schema["timeout"] =
      Schema{.Type = ValueType::TypeInt, .Optional = true, .Description = "Minutes.", .Default = plugin::Value::Int(3)};
  // No element type is set, and the expected kind is then "Map of String".
  r.Schema["tags"] = Schema{.Type = ValueType::TypeMap, .Optional = true, .Description = "Tags"};
  r.Schema["disk"] = Schema{.Type = ValueType::TypeList, .Optional = true, .Description = "Disks", .ElemResource = block};
  r.Schema["gid"] = Schema{.Type = ValueType::TypeInt, .Computed = true, .Description = "Group ID"};
  r.Schema["old"] =
      Schema{.Type = ValueType::TypeString, .Computed = true, .Description = "Never set", .Deprecated = "use name"};
  // Attributes are added out of order on purpose of the check: each section lists them by name, so
  // disk comes before secret. Nested sections follow the top-level lists, with the path joined by
  // "--" in anchors and by "." in headings.
  EXPECT_EQ(docs::RenderSchema(r, true),
            "## Schema\n"
            "\n### Required\n\n"
            "- `name` (String, Forces replacement) Name\n"
            "\n### Optional\n\n"
            "- `disk` (Block List) Disks (see [below for nested schema](#nestedblock--disk))\n"
            "- `secret` (String, Sensitive) Key. Conflicts with `tags` and `timeout`.\n"
            "- `tags` (Map of String) Tags\n"
            "- `timeout` (Number) Minutes. Defaults to `3`.\n"
            "\n### Read-Only\n\n"
            "- `gid` (Number) Group ID\n"
            "- `id` (String) The thing's ID.\n"
            "- `old` (String, Deprecated) Never set. Deprecated: use name\n"
            "\n<a id=\"nestedblock--disk\"></a>\n### Nested Schema for `disk`\n"
            "\nRequired:\n\n"
            "- `image_id` (Number) The image\n"
            "\nOptional:\n\n"
            "- `limits` (Block List, Max: 1) Limits (see [below for nested schema](#nestedblock--disk--limits))\n"
            "\nRead-Only:\n\n"
            "- `disk_id` (Number) The disk's index\n"
            "\n<a id=\"nestedblock--disk--limits\"></a>\n### Nested Schema for `disk.limits`\n"
            "\nOptional:\n\n"
            "- `cpu` (Number) CPU quota.\n");
  // A data source's page marks no replacement; an attribute without a
  // description is reported by its path.
  EXPECT_NE(docs::RenderSchema(r, false).find("- `name` (String) Name\n"), std::string::npos);
  // r's disk attribute shares this block through its pointer, so the new attribute reaches r as
  // well. It has to come after the RenderSchema checks, whose expected text has no target.
  block->Schema["target"] = Schema{.Type = ValueType::TypeString, .Optional = true};
  plugin::Provider p;
  p.ResourcesMap["corvane_thing"] = r;
  p.ResourcesMap["corvane_thing"].Description = "A thing.";
  EXPECT_EQ(docs::UndescribedAttributes(p), (std::vector<std::string>{"corvane_thing: disk.target"}));
}

// A list of objects that users configure renders as blocks whether the host
// sees a block or an optional and computed attribute of objects (both are
// written in block syntax); one that only the provider fills is an attribute.
TEST(DocsTest, ConfigurableObjectListsRenderAsBlocksOneWay) {
  auto elem = std::make_shared<plugin::Resource>();
  elem->Schema["ip"] = Schema{.Type = ValueType::TypeString, .Optional = true, .Description = "Address"};
  plugin::Resource r;
  r.IDDescription = "ID.";
  r.Schema["nic"] = Schema{.Type = ValueType::TypeList, .Optional = true, .Computed = true, .Description = "NICs",
                           .ElemResource = elem};
  r.Schema["rule"] = Schema{.Type = ValueType::TypeSet, .Optional = true, .Description = "Rules", .ElemResource = elem};
  r.Schema["seen"] = Schema{.Type = ValueType::TypeList, .Computed = true, .Description = "Seen", .ElemResource = elem};
  const std::string page = docs::RenderSchema(r, true);
  EXPECT_NE(page.find("- `nic` (Block List) NICs (see [below for nested schema](#nestedblock--nic))\n"),
            std::string::npos) << page;
  EXPECT_NE(page.find("- `rule` (Block Set) Rules (see [below for nested schema](#nestedblock--rule))\n"),
            std::string::npos) << page;
  EXPECT_NE(page.find("- `seen` (List of Object) Seen (see [below for nested schema](#nestedatt--seen))\n"),
            std::string::npos) << page;
  EXPECT_NE(page.find("<a id=\"nestedblock--nic\"></a>\n### Nested Schema for `nic`\n"), std::string::npos) << page;
}

TEST(DocsTest, UpdatePageReplacesOnlyTheGeneratedParts) {
  const std::string begin = docs::kBeginMarker, end = docs::kEndMarker;
  const std::string page = "# corvane_thing (Resource)\n\nHand-written.\n\n## Example Usage\n\n```terraform\nold\n```\n\n" +
                           begin + "\nold lists\n" + end + "\n\n## Import\n\n```shell\nold import\n```\n\nNotes.\n";
  // The parts are given in the order schema, example, import. The example and import texts bring
  // the newline before their closing fence, and the schema text is followed by one more newline,
  // hence the blank line before the end marker.
  auto updated = docs::UpdatePage(page, {"## Schema\nnew lists\n", "new example\n", "new import\n"});
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(*updated, "# corvane_thing (Resource)\n\nHand-written.\n\n## Example Usage\n\n```terraform\nnew example\n```\n\n" +
                          begin + "\n## Schema\nnew lists\n\n" + end +
                          "\n\n## Import\n\n```shell\nnew import\n```\n\nNotes.\n");
  // Updating twice changes nothing more.
  EXPECT_EQ(*docs::UpdatePage(*updated, {"## Schema\nnew lists\n", "new example\n", "new import\n"}), *updated);

  // The markers are checked first: "# x" lacks the example section too, but the marker error is
  // the one reported. In the last case the code block must be found before the next heading.
  const struct {
    std::string page;
    std::string error;
  } cases[] = {
      {"# x\n", "the page lacks the markers of its generated schema"},
      {begin + "\n" + end + "\n", "the page has no \"## Example Usage\" section"},
      {"x\n## Example Usage\n\nno block\n\n## Import\n" + begin + "\n" + end + "\n",
       "the \"## Example Usage\" section has no ```terraform block"},
  };
  for (const auto& c : cases) {
    auto r = docs::UpdatePage(c.page, {"## Schema\n", "example\n", ""});
    ASSERT_FALSE(r.ok()) << c.page;
    // Only the start of the message is compared, so UpdatePage may add details after it.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
}

// The front matter's description is the type's own, the text the registry shows
// in its lists: a description over several lines becomes the one line; the
// rest of the front matter stays.
TEST(DocsTest, UpdatePageWritesTheFrontMattersDescription) {
  const std::string body = "# corvane_thing (Resource)\n\nText.\n\n" + std::string(docs::kBeginMarker) + "\n" +
                           docs::kEndMarker + "\n";
  const std::string page = "---\npage_title: \"corvane_thing\"\nsubcategory: \"\"\ndescription: |-\n  Old text\n"
                           "  on two lines.\n---\n\n" + body;
  auto updated = docs::UpdatePage(page, {"## Schema\n", "", "", "A thing."});
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(*updated, "---\npage_title: \"corvane_thing\"\nsubcategory: \"\"\ndescription: |-\n  A thing.\n---\n\n" +
                          body.substr(0, body.find(docs::kBeginMarker)) + docs::kBeginMarker + "\n## Schema\n\n" +
                          docs::kEndMarker + "\n");
  auto missing = docs::UpdatePage(body, {"## Schema\n", "", "", "A thing."});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the page lacks its front matter's description (---, description: |-, ---)");
}

}  // namespace
}  // namespace corvane
