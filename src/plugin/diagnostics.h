// Diagnostics (errors and warnings with an attribute path) and the error type of provider
// callbacks. Plain value types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace plugin {

// Attribute path: steps of attribute name / element key (string) / element index (int64).
struct PathStep {
  enum Kind { kAttr, kKey, kIndex } kind;
  std::string name;
  int64_t index = 0;

  static PathStep Attr(std::string n) { return {kAttr, std::move(n), 0}; }
  static PathStep Key(std::string k) { return {kKey, std::move(k), 0}; }
  static PathStep Index(int64_t i) { return {kIndex, {}, i}; }
  bool operator==(const PathStep& o) const {
    return kind == o.kind && name == o.name && index == o.index;
  }
};
using AttributePath = std::vector<PathStep>;
// Display form: disk.0.image, tags["k"] ... (used in messages and tests).
std::string PathString(const AttributePath& p);

struct Diagnostic {
  enum Severity { kError, kWarning } severity;
  std::string summary, detail;
  AttributePath path;
};
using Diagnostics = std::vector<Diagnostic>;
bool HasError(const Diagnostics&);
Diagnostic ErrorDiagnostic(std::string summary, std::string detail = {}, AttributePath path = {});
Diagnostic WarningDiagnostic(std::string summary, std::string detail = {}, AttributePath path = {});
// One line per diagnostic: "error: summary: detail (at path)" (for logs and tests).
std::string DebugString(const Diagnostics&);

// The error value of provider callbacks: a message for the user, and the
// attribute it is about (empty: the resource as a whole). The plan puts the
// path on its diagnostic, so the host points at that attribute.
struct Error {
  std::string message;
  AttributePath path{};
};
using Status = base::Status<Error>;  // callbacks' "error or nothing"
template <class T>
using Result = base::Result<T, Error>;

}  // namespace plugin
