// A scan of the raw text of a pool answer for the entities with a given NAME,
// without building a tree: the fast path of the lookup by name. Internal to
// crvapi.
#pragma once

#include <string_view>

namespace crvapi::internal {

struct NameScan {
  // False when the text holds something the scan does not handle simply (a
  // comment, a processing instruction, an entity or character reference or a
  // carriage return in a name, text between entities, a malformed tag, ...):
  // the caller must then use the parser on the whole answer. The other
  // fields are meaningful only when true.
  bool handled = false;
  int matches = 0;         // 0, 1, or 2 for two or more
  std::string_view match;  // the first match: its start tag up to its end tag
};

// Scans `xml`, whose root must be `root`, for children named `entity` whose
// first direct NAME child has exactly the text `name` (text and CDATA runs
// joined). The whole text is scanned even after a second match: the result
// is given only for a text that the parser reads without error and in which
// it would find the same entities and names.
NameScan ScanPoolForName(std::string_view xml, std::string_view root, std::string_view entity,
                         std::string_view name);

}  // namespace crvapi::internal
