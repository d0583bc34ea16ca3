// One declaration per attribute that an entity keeps as a single pair of its
// template: the attribute, the key, the conversion and what absence means.
// The builder (addTemplateKeys), the update (updateTemplateKeys) and the
// reader (readTemplateKeys) walk the same list, so a key written is a key read.
// The declarations are constants; the functions keep no state.
#pragma once

#include <string>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace corvane {

enum class KeyConv {
  kText,    // the text as it is
  kInt,     // a decimal integer
  kCPU,     // a number with six decimals (0.5 is "0.500000")
  kIDs,     // a list of integers joined by "," (empty pieces read as nothing: "0,,5" is [0, 5])
};
enum class WhenAbsent {
  kRemove,  // an empty attribute writes no key; a missing key reads as empty
  kCloud,   // the cloud chooses: a missing key leaves the attribute as it is
};
struct TemplateKey {
  const char* attr;
  const char* key;
  KeyConv conv = KeyConv::kText;
  WhenAbsent absent = WhenAbsent::kRemove;
};
// `description` as every resource that has one keeps it: the DESCRIPTION
// pair, removed when the attribute is taken out. Its schema: Optional (absence
// means no description), texts the cloud can store.
extern const TemplateKey kDescriptionKey;
plugin::Schema descriptionSchema(std::string description);

// Adds a pair for each declared attribute that is set.
void addTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                     const std::vector<TemplateKey>& keys);
// For each declared attribute that has a change: its pairs are deleted and,
// when set, written again. Returns whether any attribute changed.
bool updateTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                        const std::vector<TemplateKey>& keys);
// Sets each declared attribute from the last pair with its key (absence as
// declared). Returns the first error of setting an attribute that the schema
// declares; attributes a data source does not declare are skipped.
plugin::Status readTemplateKeys(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                                const std::vector<TemplateKey>& keys);
// The keys of a declaration, for readTags' `all_but`.
std::vector<std::string> keysOf(const std::vector<TemplateKey>& keys);

}  // namespace corvane
