/*
 * Renders provider schemas as Markdown lists and splices them, with examples, import commands and
 * descriptions, into page texts. Pages works only from the provider definition: it names each
 * page's files and carries its rendered lists, while reading and writing those files is the
 * caller's part. The caller then hands the loaded texts to UpdatePage, which edits a copy and
 * returns either the whole new page or an error. Nothing is shared between calls; the recursion
 * over nested blocks carries its anchor and path prefixes as arguments.
 */
#include "corvane/docs_pages.h"

#include "plugin/schema.h"

namespace corvane::docs {
namespace {

using plugin::Schema;
using plugin::ValueType;

// The element kind of a collection of plain values. Without an Elem the elements count as strings,
// and int and float both print as Number, as they do in Kind.
std::string ElementKind(const Schema& s) {
  if (!s.Elem) return "String";
  switch (s.Elem->Type) {
    case ValueType::TypeInt:
    case ValueType::TypeFloat: return "Number";
    case ValueType::TypeBool: return "Boolean";
    default: return "String";
  }
}

// Whether users write the attribute as blocks: a list or set of objects they
// may configure. Whether the host sees it as a block or as an attribute of
// objects (an optional and computed one) is no matter to them, so both render
// alike: "Block List" and a nestedblock anchor. Read-only lists of objects are
// attributes ("List of Object", nestedatt).
bool WrittenAsBlocks(const Schema& s) {
  return s.ElemResource && (s.Type == ValueType::TypeList || s.Type == ValueType::TypeSet) &&
         (s.Required || s.Optional);
}

// The kind as the registry's pages print it.
std::string Kind(const Schema& s) {
  switch (s.Type) {
    case ValueType::TypeString: return "String";
    case ValueType::TypeInt:
    case ValueType::TypeFloat: return "Number";
    case ValueType::TypeBool: return "Boolean";
    case ValueType::TypeMap: return "Map of " + ElementKind(s);
    case ValueType::TypeList:
      // ElemResource is tested before ElementKind, which looks at Elem alone and would print a
      // list of objects without an Elem as "List of String".
      if (s.ElemResource) return WrittenAsBlocks(s) ? "Block List" : "List of Object";
      return "List of " + ElementKind(s);
    case ValueType::TypeSet:
      if (s.ElemResource) return WrittenAsBlocks(s) ? "Block Set" : "Set of Object";
      return "Set of " + ElementKind(s);
    default: return "Unknown";
  }
}

// A default as it stands between the backticks Entry puts around it, so a string comes back
// without quotes. Null is tested first, so the typed accessors below only see a value that is
// there.
std::string DefaultText(const plugin::Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsNumber()) return v.NumberText();
  if (v.type().kind() == plugin::Type::Kind::kBool) return v.AsBool() ? "true" : "false";
  if (v.type().kind() == plugin::Type::Kind::kString) return v.AsString();
  return v.DebugString();
}

enum class Section { kRequired, kOptional, kReadOnly };

// Puts each attribute in exactly one section, so Block lists it once and queues its nested section
// once. Optional is tested before falling through to read-only: an optional and computed attribute
// is listed under Optional.
Section SectionOf(const Schema& s) {
  if (s.Required) return Section::kRequired;
  if (s.Optional) return Section::kOptional;
  return Section::kReadOnly;
}

struct Nested {
  std::string anchor;  // nestedblock--quotas--vm_quotas
  std::string path;    // quotas.vm_quotas
  // Points into the schema map being rendered, which must stay alive and unchanged until Block has
  // written the nested sections.
  const Schema* schema;
};

class Renderer {
 public:
  explicit Renderer(bool for_resource) : for_resource_(for_resource) {}

  // The three lists of a block, then the sections of its nested blocks (each followed
  // by the sections of its own); `id_entry` is the implicit id's entry, if any.
  std::string Block(const plugin::SchemaMap& m, const std::string& id_entry, bool top,
                    const std::string& anchor_prefix, const std::string& path_prefix) {
    // Filled by Entry while the lists are written, so the nested sections follow the order of the
    // entries: those of required attributes first, then optional, then read-only.
    std::vector<Nested> nested;
    std::string out;
    const struct {
      Section section;
      const char* heading;
      const char* label;
    } sections[] = {{Section::kRequired, "### Required", "Required:"},
                    {Section::kOptional, "### Optional", "Optional:"},
                    {Section::kReadOnly, "### Read-Only", "Read-Only:"}};
    for (const auto& sec : sections) {
      std::string entries;
      // Starts out true when there is no implicit id to place: no entry was given, the schema
      // declares its own "id", or this is not the read-only list.
      bool id_done = id_entry.empty() || m.count("id") > 0 || sec.section != Section::kReadOnly;
      for (const auto& [name, s] : m) {
        // Puts the id where its name sorts, which relies on the map iterating in name order. With
        // the read-only attributes "gid" and "state", the entry goes in before "state". The test
        // runs for attributes of every section, which does not disturb the order within this one.
        if (!id_done && name > "id") {
          entries += id_entry;
          id_done = true;
        }
        if (SectionOf(s) == sec.section) entries += Entry(name, s, anchor_prefix, path_prefix, &nested);
      }
      // No attribute sorts after "id", or the map is empty, so the id closes the list.
      if (!id_done) entries += id_entry;
      // A section without entries gets no heading either.
      if (entries.empty()) continue;
      out += std::string("\n") + (top ? sec.heading : sec.label) + "\n\n" + entries;
    }
    for (const Nested& n : nested) {
      out += "\n<a id=\"" + n.anchor + "\"></a>\n### Nested Schema for `" + n.path + "`\n";
      // Nested blocks have no implicit id, hence the empty entry. For anchor nestedblock--quotas
      // and path quotas, the children get the prefixes "nestedblock--quotas--" and "quotas.".
      out += Block(n.schema->ElemResource->Schema, "", false, n.anchor + "--", n.path + ".");
    }
    return out;
  }

 private:
  // One list entry: "- `name` (Kind, flags) description".
  std::string Entry(const std::string& name, const Schema& s, const std::string& anchor_prefix,
                    const std::string& path_prefix, std::vector<Nested>* nested) {
    std::string flags = Kind(s);
    if (s.Sensitive) flags += ", Sensitive";
    if (s.WriteOnly) flags += ", Write-only";
    // Left out for read-only attributes, which users cannot change, and on provider and data
    // source pages, where nothing is replaced.
    if (for_resource_ && s.ForceNew && SectionOf(s) != Section::kReadOnly) flags += ", Forces replacement";
    if (!s.Deprecated.empty()) flags += ", Deprecated";
    if (s.MinItems > 0) flags += ", Min: " + std::to_string(s.MinItems);
    if (s.MaxItems > 0) flags += ", Max: " + std::to_string(s.MaxItems);
    std::string text = s.Description;
    // Appends a sentence and closes the previous one if its full stop is missing: "Size in MB"
    // with a default of 10 becomes "Size in MB. Defaults to `10`.". An empty text gets no
    // separator.
    auto add = [&](const std::string& more) {
      if (!text.empty()) text += text.back() == '.' ? " " : ". ";
      text += more;
    };
    if (s.Default.has_value()) add("Defaults to `" + DefaultText(*s.Default) + "`.");
    if (!s.DefaultEnv.empty()) add("Defaults to the environment variable `" + s.DefaultEnv + "`.");
    if (!s.ConflictsWith.empty()) {
      std::string names;
      for (size_t i = 0; i < s.ConflictsWith.size(); ++i) {
        // Two names join as `a` and `b`, three as `a`, `b` and `c`. The first name is tested
        // first, so a single one gets no "and".
        names += (i == 0 ? "" : i + 1 == s.ConflictsWith.size() ? " and " : ", ") + ("`" + s.ConflictsWith[i] + "`");
      }
      add("Conflicts with " + names + ".");
    }
    if (!s.Deprecated.empty()) add("Deprecated: " + s.Deprecated);
    // An object without attributes gets neither link nor section. Only a top-level attribute picks
    // nestedblock or nestedatt; deeper ones extend their parent's anchor, so a read-only list
    // inside a block still starts with nestedblock.
    if (s.ElemResource && !s.ElemResource->Schema.empty()) {
      // As the registry's pages do: nestedblock--disk, then nestedblock--disk--limits.
      const std::string anchor =
          anchor_prefix.empty() ? (WrittenAsBlocks(s) ? "nestedblock--" : "nestedatt--") + name : anchor_prefix + name;
      // Queued with the same anchor the link uses, so the link has its target once Block writes
      // the section.
      nested->push_back({anchor, path_prefix + name, &s});
      text += std::string(text.empty() ? "" : " ") + "(see [below for nested schema](#" + anchor + "))";
    }
    return "- `" + name + "` (" + flags + ")" + (text.empty() ? "" : " " + text) + "\n";
  }

  bool for_resource_;
};

std::string IdEntry(const plugin::Resource& r) {
  return "- `id` (String) " + r.IDDescription + "\n";
}

// Adds "type: dotted.path" for each attribute without a description. It descends into objects
// whether or not the object itself is described.
void Walk(const plugin::SchemaMap& m, const std::string& type, const std::string& prefix,
          std::vector<std::string>* out) {
  for (const auto& [name, s] : m) {
    if (s.Description.empty()) out->push_back(type + ": " + prefix + name);
    if (s.ElemResource) Walk(s.ElemResource->Schema, type, prefix + name + ".", out);
  }
}

}  // namespace

// The id entry is passed in every case; Block drops it when the schema declares an "id" of its
// own.
std::string RenderSchema(const plugin::Resource& r, bool for_resource) {
  return "## Schema\n" + Renderer(for_resource).Block(r.Schema, IdEntry(r), true, "", "");
}

std::string RenderProviderSchema(const plugin::Provider& p) {
  return "## Schema\n" + Renderer(false).Block(p.Schema, "", true, "", "");
}

// One pass over the parameters builds both the signature and the argument list, which is numbered
// from 1. A function without parameters gets empty parentheses and an empty list.
std::string RenderFunction(const std::string& name, const plugin::Function& f) {
  std::string params, args;
  for (size_t i = 0; i < f.Parameters.size(); ++i) {
    const plugin::FunctionParameter& p = f.Parameters[i];
    params += (i == 0 ? "" : ", ") + p.Name + " " + p.Type.DebugString();
    std::string flags = p.Type.DebugString();
    if (p.AllowNullValue) flags += ", Nullable";
    args += std::to_string(i + 1) + ". `" + p.Name + "` (" + flags + ")" + (p.Description.empty() ? "" : " " + p.Description) + "\n";
  }
  return "## Signature\n\n```text\n" + name + "(" + params + ") " + f.Return.DebugString() + "\n```\n\n" +
         f.Description + "\n\n## Arguments\n\n" + args;
}

namespace {

// Replaces the body of the first fenced block of `fence` after `heading`.
base::Status<std::string> ReplaceFence(std::string& page, const std::string& heading, const std::string& fence,
                                       const std::string& body) {
  // Matches the heading as a whole line, so a longer heading that starts the same is not taken for
  // it. The leading newline means a heading on the page's very first line is not found.
  size_t h = page.find("\n" + heading + "\n");
  if (h == std::string::npos) return "the page has no \"" + heading + "\" section";
  size_t open = page.find("\n" + fence + "\n", h);
  // Searches from the newline that ends the heading line, so a heading directly below counts too.
  // A fence beyond it belongs to another section and must not be overwritten; "### " subheadings
  // do not end the section.
  size_t next_heading = page.find("\n## ", h + heading.size() + 1);
  if (open == std::string::npos || (next_heading != std::string::npos && open > next_heading)) {
    return "the \"" + heading + "\" section has no " + fence + " block";
  }
  // Skips the newline before the fence, the fence and the newline after it: for "```shell", 8
  // characters long, the content starts at open + 10.
  size_t start = open + fence.size() + 2;
  // Starts one character back, at the newline ending the opening fence, so that an empty block,
  // closed on the very next line, is found as well.
  size_t close = page.find("\n```", start - 1);
  if (close == std::string::npos) return "the " + fence + " block of \"" + heading + "\" is not closed";
  // The newline before the closing fence is replaced too, so the body must end with its own
  // newline or the closing fence would join its last line.
  page.replace(start, close + 1 - start, body);
  return {};
}

}  // namespace

base::Result<std::string, std::string> UpdatePage(const std::string& page, const PageParts& parts) {
  std::string out = page;
  size_t begin = out.find(kBeginMarker);
  size_t end = out.find(kEndMarker);
  // The order check also keeps the length end - body from wrapping around when the markers are
  // swapped.
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return base::MakeUnexpected(std::string("the page lacks the markers of its generated schema (") + kBeginMarker +
                                " ... " + kEndMarker + ")");
  }
  const size_t body = begin + std::string(kBeginMarker).size();
  // Both markers stay in place, so the next run finds them again, and an unchanged schema gives
  // back the same text.
  out.replace(body, end - body, "\n" + parts.schema + "\n");
  if (!parts.example.empty()) {
    auto s = ReplaceFence(out, "## Example Usage", "```terraform", parts.example);
    if (!s.ok()) return base::MakeUnexpected(s.error());
  }
  if (!parts.import_sh.empty()) {
    auto s = ReplaceFence(out, "## Import", "```shell", parts.import_sh);
    if (!s.ok()) return base::MakeUnexpected(s.error());
  }
  if (!parts.description.empty()) {
    // The front matter: "---\n" ... "description: |-\n" and its indented lines ... "---\n".
    const std::string key = "\ndescription: |-\n";
    // The closing --- is the last such line before the first "# " heading; without a heading the
    // search covers the whole page. Going backwards from there finds the description key nearest
    // to it.
    const size_t close = out.rfind("\n---\n", out.find("\n# "));
    const size_t at = out.rfind(key, close);
    // The rfind from position 0 tests whether the page starts with ---. A missing close is caught
    // here, before it is used in arithmetic.
    if (out.rfind("---\n", 0) != 0 || close == std::string::npos || at == std::string::npos) {
      return base::MakeUnexpected(std::string("the page lacks its front matter's description (---, description: |-, ---)"));
    }
    const size_t text = at + key.size();
    // Replaces everything up to the closing ---, so the description has to be the last key of the
    // front matter. Only one indent is written, which is why the text must be a single line.
    out.replace(text, close + 1 - text, "  " + parts.description + "\n");
  }
  return out;
}

std::vector<Page> Pages(const plugin::Provider& p) {
  std::vector<Page> pages;
  pages.push_back({"docs/index.md", "examples/provider/provider.tf", "", RenderProviderSchema(p)});
  // Drops the 8 characters of "corvane_": corvane_image gives docs/resources/image.md, while the
  // example paths keep the full type name. Other names pass through unchanged.
  auto short_name = [](const std::string& type) {
    return type.rfind("corvane_", 0) == 0 ? type.substr(8) : type;
  };
  // Import commands are expected only of resources with ImportPassthrough; for the others the
  // empty path leaves the page's import section alone.
  for (const auto& [type, r] : p.ResourcesMap) {
    pages.push_back({"docs/resources/" + short_name(type) + ".md", "examples/resources/" + type + "/resource.tf",
                     r.ImportPassthrough ? "examples/resources/" + type + "/import.sh" : "",
                     RenderSchema(r, true), r.Description});
  }
  for (const auto& [type, r] : p.DataSourcesMap) {
    pages.push_back({"docs/data-sources/" + short_name(type) + ".md",
                     "examples/data-sources/" + type + "/data-source.tf", "", RenderSchema(r, false), r.Description});
  }
  // No description is given here, as for the index page, so UpdatePage leaves the front matter of
  // these pages untouched.
  for (const auto& [name, f] : p.Functions) {
    pages.push_back({"docs/functions/" + name + ".md", "examples/functions/" + name + "/function.tf", "",
                     RenderFunction(name, f)});
  }
  return pages;
}

std::vector<std::string> UndescribedAttributes(const plugin::Provider& p) {
  std::vector<std::string> out;
  Walk(p.Schema, "provider", "", &out);
  for (const auto* map : {&p.ResourcesMap, &p.DataSourcesMap}) {
    for (const auto& [type, r] : *map) {
      // The implicit id is in no schema map, so Walk cannot report it; a declared "id" is left to
      // Walk and not reported twice.
      if (!r.Schema.count("id") && r.IDDescription.empty()) out.push_back(type + ": id");
      if (r.Description.empty()) out.push_back(type + ": (the type's own description)");
      Walk(r.Schema, type, "", &out);
    }
  }
  for (const auto& [name, f] : p.Functions) {
    // One entry stands for both texts, whether the summary, the description or both are empty.
    if (f.Summary.empty() || f.Description.empty()) out.push_back("function " + name + ": (its own description)");
    for (const plugin::FunctionParameter& param : f.Parameters) {
      if (param.Description.empty()) out.push_back("function " + name + ": " + param.Name);
    }
  }
  return out;
}

}  // namespace corvane::docs
