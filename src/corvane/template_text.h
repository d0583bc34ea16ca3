// The cloud's template text, as the provider reads it from a `template` attribute and
// writes it: lines of KEY="value" pairs and KEY=[ A="1", B="2" ] vectors. One reader
// (the group's template and the template_decode function both use it), one writer (the
// template_encode function). Stateless; thread-safe.
//
// What the reader takes: white space and line breaks between elements, `#` comments to
// the end of the line, keys of letters, digits, `_` and `-`, a quoted value in which
// `\"` and `\\` stand for `"` and `\` (any other backslash is kept as it is), or a bare
// value to the end of the line (in a vector: to the next `,` or `]`), trailing blanks
// trimmed; vector pairs separated by `,` or line breaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace corvane {

// One element of a template text, keys spelled as written.
struct TemplateTextElement {
  std::string key;
  bool is_vector = false;
  std::string value;                                        // a pair's value
  std::vector<std::pair<std::string, std::string>> pairs;  // a vector's pairs, in order
};

// Where and why a text does not read: line and column count from 1 (columns in bytes).
struct TemplateTextError {
  size_t line = 0, column = 0;
  std::string message;
  // "line 2, column 7: <message>"
  std::string String() const;
};

base::Result<std::vector<TemplateTextElement>, TemplateTextError> ParseTemplateText(std::string_view text);

// The text of elements: pairs as KEY="value" with `"` and `\` escaped (the form every
// resource writes), vectors as KEY=[ ... ] with one pair a line, elements joined by line
// feeds. Keys are written as given; the caller checks them.
std::string WriteTemplateText(const std::vector<TemplateTextElement>& elements);

}  // namespace corvane
