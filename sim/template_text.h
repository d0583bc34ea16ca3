// The cloud's template text as the simulator keeps it: an ordered list of
// pairs (KEY="value") and vectors (KEY=[ A="1", B="2" ]), parsed from the
// text that callers send and written out as the XML form of entity records.
// Plain values; not synchronised (the store's lock guards them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sim {

struct TplPair {
  std::string key;
  std::string value;
  friend bool operator==(const TplPair&, const TplPair&) = default;
};

struct TplElem {
  std::string key;
  bool is_vector = false;
  std::string value;            // pairs
  std::vector<TplPair> pairs;   // vectors
  friend bool operator==(const TplElem&, const TplElem&) = default;

  // The value of the vector's first pair with `key`, or null.
  const std::string* Get(std::string_view key) const;
  void Set(std::string_view key, std::string value);
};

class Tpl {
 public:
  std::vector<TplElem> elems;

  // The value of the first pair with `key`, or null.
  const std::string* Get(std::string_view key) const;
  std::string GetOr(std::string_view key, std::string_view fallback = "") const;
  // Replaces every pair with `key` by one pair appended at the end, or keeps
  // the position of the first when there is one.
  void Set(std::string_view key, std::string value);
  void Erase(std::string_view key);
  std::vector<TplElem*> Vectors(std::string_view key);
  std::vector<const TplElem*> Vectors(std::string_view key) const;
  bool Empty() const { return elems.empty(); }
  friend bool operator==(const Tpl&, const Tpl&) = default;
};

// Parses template text: pairs KEY="value" or KEY=value one per line, vectors
// KEY=[ K="v", ... ] across lines, "#" comments. Keys are upper-cased. A
// quoted value ends at the first quote that no backslash escapes: "\\" reads
// as a backslash and "\"" as a quote, and every other byte (line feeds and
// "]" too) stands for itself, so values may hold quotes and line feeds but
// never end early. The error text names the line and column.
base::Result<Tpl, std::string> ParseTemplate(std::string_view text);

// Update semantics: merge replaces, for every key of `update`, all elements
// of `base` with that key by the update's elements, and keeps the rest.
void MergeTemplate(Tpl& base, const Tpl& update);

// Appends <root>...</root> with one element per pair (value in CDATA) and per
// vector (one child per pair).
void AppendTemplateXml(std::string& out, const Tpl& t, std::string_view root);
// One text value as element content: CDATA when it can be, escaped otherwise.
void AppendCData(std::string& out, std::string_view value);

// A value as it goes between the quotes: "\\" and "\"" for a backslash and
// a quote, every other byte as it is.
void AppendQuoted(std::string& out, std::string_view value);

// The text form: KEY="value" lines and KEY=[ ... ] vectors.
std::string TemplateText(const Tpl& t);

}  // namespace sim
