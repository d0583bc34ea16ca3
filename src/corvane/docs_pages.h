// The documentation pages of the provider's resources and data sources, and of the
// provider itself, keep their argument and attribute lists in a generated part: the
// lists are rendered from the schema (each attribute's kind, flags and description),
// so that a page cannot say something the schema does not. The rest of a page (its
// prose, the notes after the lists, the import section's text) is written by hand;
// its example and import commands are the files under examples/.
//
// Pure functions over a provider definition and page texts; safe to call from any
// thread.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "plugin/provider.h"

namespace corvane::docs {

// The markers around a page's generated lists.
inline constexpr const char* kBeginMarker =
    "<!-- schema generated from the provider's schema by scripts/docs.sh: edit the descriptions "
    "in src/corvane/, not here -->";
inline constexpr const char* kEndMarker = "<!-- end of the generated schema -->";

// The "## Schema" section of a resource's (with_id) or data source's page: Required,
// Optional and Read-Only lists, then one "Nested Schema" section per block.
// for_resource adds "Forces replacement" where an argument replaces the resource.
std::string RenderSchema(const plugin::Resource& r, bool for_resource);
// The same for the provider's settings (no id).
std::string RenderProviderSchema(const plugin::Provider& p);
// The generated part of a function's page: its signature, its description and the list
// of its arguments with their types.
std::string RenderFunction(const std::string& name, const plugin::Function& f);

// What a page is made from besides its hand-written text.
struct PageParts {
  std::string schema;       // RenderSchema's text
  std::string example;      // the example configuration; empty: the page keeps its own
  std::string import_sh;    // the import commands; empty: the page keeps its own
  std::string description{};  // the front matter's description (one line); empty: the page keeps its own
};

// The page with its generated parts replaced: the lists between the markers, the
// first ```terraform block after "## Example Usage", the first ```shell block
// after "## Import", and the `description: |-` text of the front matter (the
// registry shows it in its lists). An error names what the page lacks (a marker,
// a section, the front matter's description).
base::Result<std::string, std::string> UpdatePage(const std::string& page, const PageParts& parts);

// One page of the provider: where it lives (relative to the source tree) and what
// fills it.
struct Page {
  std::string path;         // docs/resources/image.md
  std::string example;      // examples/resources/corvane_image/resource.tf (empty: none)
  std::string import_sh;    // examples/resources/corvane_image/import.sh (empty: none)
  std::string schema;       // the rendered lists
  std::string description{};  // the front matter's: the type's description (empty: the page's own)
};
// Every page of a provider: one per resource, data source and function
// (docs/functions/<name>.md, example examples/functions/<name>/function.tf), and
// docs/index.md.
std::vector<Page> Pages(const plugin::Provider& p);

// Each attribute (nested ones by their dotted path, "id" included) and function
// parameter whose description is empty, as "corvane_image: disk.size".
std::vector<std::string> UndescribedAttributes(const plugin::Provider& p);

}  // namespace corvane::docs
