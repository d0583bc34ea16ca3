/*
 * Builds diagnostics and renders them and their attribute paths as text. DebugString uses
 * PathString for the location, and HasError lets callers tell failures from mere warnings.
 */
#include "plugin/diagnostics.h"

namespace plugin {

// Only an attribute step adds a dot, and only after earlier text: attribute disk, index 0,
// attribute image gives disk[0].image. An empty path gives an empty string.
std::string PathString(const AttributePath& p) {
  std::string out;
  for (const auto& s : p) {
    switch (s.kind) {
      case PathStep::kAttr:
        if (!out.empty()) out += ".";
        out += s.name;
        break;
      case PathStep::kKey: out += "[\"" + s.name + "\"]"; break;
      case PathStep::kIndex: out += "[" + std::to_string(s.index) + "]"; break;
    }
  }
  return out;
}

bool HasError(const Diagnostics& ds) {
  for (const auto& d : ds) {
    if (d.severity == Diagnostic::kError) return true;
  }
  return false;
}

Diagnostic ErrorDiagnostic(std::string summary, std::string detail, AttributePath path) {
  return Diagnostic{Diagnostic::kError, std::move(summary), std::move(detail), std::move(path)};
}

Diagnostic WarningDiagnostic(std::string summary, std::string detail, AttributePath path) {
  return Diagnostic{Diagnostic::kWarning, std::move(summary), std::move(detail), std::move(path)};
}

// Empty details and paths are left out with their punctuation; every entry ends in a line feed,
// the last included.
std::string DebugString(const Diagnostics& ds) {
  std::string out;
  for (const auto& d : ds) {
    out += d.severity == Diagnostic::kError ? "error: " : "warning: ";
    out += d.summary;
    if (!d.detail.empty()) out += ": " + d.detail;
    if (!d.path.empty()) out += " (at " + PathString(d.path) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace plugin
