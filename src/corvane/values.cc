/*
 * Turns host values and strings into message text and answers small questions about them.
 * DefaultForm and isEmptyValue both deal with unknown and null first, and only then choose by kind
 * and read the content. DefaultForm calls itself for the values nested in collections.
 */
#include "corvane/values.h"

#include <fmt/format.h>

namespace corvane {

namespace {

// Elements are not quoted, so a list of "a b" and a list of "a" and "b" both print as [a b]; the
// form cannot be parsed back.
template <class T, class Print>
std::string PrintList(const std::vector<T>& values, Print print) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ' ';
    s += print(values[i]);
  }
  s += ']';
  return s;
}

}  // namespace

int inArray(std::string_view text, const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::string joinTexts(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out.append(sep);
    out += texts[i];
  }
  return out;
}

std::string DefaultForm(const plugin::Value& v) {
  using K = plugin::Type::Kind;
  if (!v.IsKnown()) return "<unknown>";
  if (v.IsNull()) return "<nil>";
  switch (v.type().kind()) {
    case K::kBool:
      return v.AsBool() ? "true" : "false";
    case K::kNumber:
      return v.NumberText();
    case K::kString:
      return v.AsString();
    case K::kList:
    case K::kSet:
    case K::kTuple:
      return PrintList(v.elements(), [](const plugin::Value& e) { return DefaultForm(e); });
    case K::kMap:
    case K::kObject: {
      std::string s = "map[";
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) s += ' ';
        s += k + ":" + DefaultForm(e);
        first = false;
      }
      return s + "]";
    }
    case K::kDynamic:
      break;
  }
  return "<nil>";
}

bool isEmptyValue(const plugin::Value& v) {
  using K = plugin::Type::Kind;
  // An unknown value is not reported as empty, since what it will hold is not settled yet.
  if (!v.IsKnown()) return false;
  if (v.IsNull()) return true;
  switch (v.type().kind()) {
    case K::kNumber:
      // A big number counts as not empty and is never compared as a float.
      return v.IsInt() ? v.AsInt() == 0 : (!v.IsBigNumber() && v.AsFloat() == 0);
    case K::kString:
      return v.AsString().empty();
    case K::kList:
    case K::kSet:
    case K::kMap:
    case K::kTuple:
      return v.size() == 0;
    case K::kBool:
    case K::kObject:
    case K::kDynamic:
      return false;
  }
  return false;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  // With a signed char, bytes from 0x80 up would be negative and fall under the c < 0x20 test; as
  // unsigned they pass through, so UTF-8 text stays readable.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace corvane
