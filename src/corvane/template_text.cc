/*
 * Turns template text into a list of elements and back again. ParseTemplateText makes one pass
 * over the text: a single index moves forward through spaces, keys and values, and the first fault
 * ends the read with its position, so a caller gets either all the elements or one error.
 * WriteTemplateText goes the other way and puts every value in quotes. The reader holds only a
 * view of the text, which must stay alive during the call; the elements own their strings.
 */
#include "corvane/template_text.h"

#include <cctype>
#include <optional>

#include "crvapi/dynamic/dyntemplate.h"

namespace corvane {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  base::Result<std::vector<TemplateTextElement>, TemplateTextError> Read() {
    std::vector<TemplateTextElement> out;
    for (;;) {
      Space(true);
      if (AtEnd()) return out;
      TemplateTextElement e;
      if (!Key(&e.key)) return Fail(i_, "expected a key (letters, digits, _ or -)");
      Space(false);
      if (AtEnd() || text_[i_] != '=') return Fail(i_, "expected = after the key " + e.key);
      ++i_;
      // Line breaks are not skipped here, so KEY= at the end of a line gets an empty value instead
      // of the next line's text. A # at this point starts a comment, while one inside a bare value
      // is kept as text.
      Space(false);
      if (!AtEnd() && text_[i_] == '[') {
        // A missing ] is only noticed at the end of the text, so the position of [ is kept for the
        // error.
        const size_t open = i_++;
        e.is_vector = true;
        for (;;) {
          Space(true);
          if (AtEnd()) return Fail(open, "the vector " + e.key + " has no closing ]");
          if (text_[i_] == ']') {
            ++i_;
            break;
          }
          // Fresh strings for each pair, because Value appends to its output without clearing it.
          std::string k, v;
          if (!Key(&k)) return Fail(i_, "expected a key or ] in the vector " + e.key);
          Space(false);
          if (AtEnd() || text_[i_] != '=') return Fail(i_, "expected = after the key " + e.key + "/" + k);
          ++i_;
          Space(false);
          if (auto err = Value(true, e.key + "/" + k, &v)) return *err;
          e.pairs.emplace_back(std::move(k), std::move(v));
          Space(true);
          // The comma is optional and may also stand before the closing bracket, but a second one
          // in a row fails as a missing key.
          if (!AtEnd() && text_[i_] == ',') ++i_;
        }
      } else if (auto err = Value(false, e.key, &e.value)) {
        return *err;
      }
      // Repeated keys stay separate elements, in the order of the text.
      out.push_back(std::move(e));
    }
  }

 private:
  bool AtEnd() const { return i_ >= text_.size(); }

  // Blanks (and line breaks with `newlines`) and comments.
  void Space(bool newlines) {
    for (;;) {
      while (!AtEnd() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\r' || (newlines && text_[i_] == '\n'))) {
        ++i_;
      }
      if (!AtEnd() && text_[i_] == '#') {
        while (!AtEnd() && text_[i_] != '\n') ++i_;
        continue;
      }
      return;
    }
  }

  bool Key(std::string* out) {
    const size_t start = i_;
    while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(text_[i_])) || text_[i_] == '_' || text_[i_] == '-')) ++i_;
    if (i_ == start) return false;
    *out = std::string(text_.substr(start, i_ - start));
    return true;
  }

  // A quoted value ends at the first quote no backslash escapes; a bare one at the end
  // of the line (in a vector, at "," or "]").
  std::optional<TemplateTextError> Value(bool in_vector, const std::string& what, std::string* out) {
    if (!AtEnd() && text_[i_] == '"') {
      const size_t open = i_;
      for (++i_; !AtEnd() && text_[i_] != '"'; ++i_) {
        // Steps over the backslash so that the next character is appended without the loop's quote
        // test: \" gives a quote, while \n stays two characters.
        if (text_[i_] == '\\' && i_ + 1 < text_.size() && (text_[i_ + 1] == '"' || text_[i_ + 1] == '\\')) ++i_;
        *out += text_[i_];
      }
      if (AtEnd()) return Error(open, "the value of " + what + " has no closing quote");
      ++i_;
      return std::nullopt;
    }
    while (!AtEnd() && text_[i_] != '\n' && !(in_vector && (text_[i_] == ',' || text_[i_] == ']'))) *out += text_[i_++];
    while (!out->empty() && (out->back() == ' ' || out->back() == '\t' || out->back() == '\r')) out->pop_back();
    return std::nullopt;
  }

  TemplateTextError Error(size_t at, std::string message) const {
    TemplateTextError e;
    e.line = 1;
    size_t line_start = 0;
    for (size_t j = 0; j < at && j < text_.size(); ++j) {
      if (text_[j] == '\n') {
        ++e.line;
        line_start = j + 1;
      }
    }
    e.column = at - line_start + 1;
    e.message = std::move(message);
    return e;
  }
  base::Unexpected<TemplateTextError> Fail(size_t at, std::string message) const {
    return base::MakeUnexpected(Error(at, std::move(message)));
  }

  std::string_view text_;
  size_t i_ = 0;
};

}  // namespace

std::string TemplateTextError::String() const {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

base::Result<std::vector<TemplateTextElement>, TemplateTextError> ParseTemplateText(std::string_view text) {
  return Reader(text).Read();
}

std::string WriteTemplateText(const std::vector<TemplateTextElement>& elements) {
  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const TemplateTextElement& e = elements[i];
    if (i > 0) out += '\n';
    out += e.key;
    if (!e.is_vector) {
      out += "=\"";
      crvapi::dynamic::AppendQuotedValue(out, e.value);
      out += '"';
      continue;
    }
    // A vector without pairs still gets both brackets, and the reader takes it back as an empty
    // vector.
    out += "=[\n";
    for (size_t j = 0; j < e.pairs.size(); ++j) {
      out += "    ";
      out += e.pairs[j].first;
      out += "=\"";
      crvapi::dynamic::AppendQuotedValue(out, e.pairs[j].second);
      out += '"';
      if (j + 1 < e.pairs.size()) out += ",\n";
    }
    out += " ]";
  }
  return out;
}

}  // namespace corvane
