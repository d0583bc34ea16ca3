/*
 * Turns template text into an ordered list of elements and writes that list back as text or as
 * XML. A single forward pass reads the input, upper-cases the names and tracks line and column for
 * its error messages; the result can then be looked up, edited, merged and written out in list
 * order. Duplicate names are legal and keep their places, so lookups answer with the first match.
 * Names are compared byte for byte, so a key must be given in upper case to find a parsed element.
 * Quoting on output mirrors what the reader undoes, so a value survives the round trip.
 */
#include "sim/template_text.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "sim/xmlrpc.h"

namespace sim {

// The pointer leads into `pairs`, so a Set that appends may move the storage and leave it
// dangling.
const std::string* TplElem::Get(std::string_view key) const {
  for (const TplPair& p : pairs) {
    if (p.key == key) return &p.value;
  }
  return nullptr;
}

// Rewrites the first match only. Later duplicates stay in the list and are still written out,
// though Get does not reach them.
void TplElem::Set(std::string_view key, std::string v) {
  for (TplPair& p : pairs) {
    if (p.key == key) {
      p.value = std::move(v);
      return;
    }
  }
  pairs.push_back({std::string(key), std::move(v)});
}

// Vectors are passed over, so a key that names only a vector gives null.
const std::string* Tpl::Get(std::string_view key) const {
  for (const TplElem& e : elems) {
    if (!e.is_vector && e.key == key) return &e.value;
  }
  return nullptr;
}

std::string Tpl::GetOr(std::string_view key, std::string_view fallback) const {
  const std::string* v = Get(key);
  return v ? *v : std::string(fallback);
}

// Rebuilds the list in one pass. Vectors with the same name are kept, and so is the order: setting
// A to 9 in A=1, B=2, A=3 gives A=9, B=2.
void Tpl::Set(std::string_view key, std::string value) {
  bool done = false;
  std::vector<TplElem> out;
  out.reserve(elems.size() + 1);
  for (TplElem& e : elems) {
    if (e.key == key) {
      if (!done && !e.is_vector) {
        e.value = std::move(value);
        out.push_back(std::move(e));
        done = true;
      }
      // Moving `e` out leaves its bool as it was, so this also skips the element just pushed above
      // and keeps it from being pushed twice.
      if (!e.is_vector) continue;
    }
    out.push_back(std::move(e));
  }
  elems = std::move(out);
  if (!done) elems.push_back({std::string(key), false, std::move(value), {}});
}

// Unlike Set, this removes vectors with the key as well as pairs.
void Tpl::Erase(std::string_view key) {
  std::erase_if(elems, [&](const TplElem& e) { return e.key == key; });
}

// The pointers lead into `elems`; adding or erasing elements makes them invalid.
std::vector<TplElem*> Tpl::Vectors(std::string_view key) {
  std::vector<TplElem*> out;
  for (TplElem& e : elems) {
    if (e.is_vector && e.key == key) out.push_back(&e);
  }
  return out;
}

std::vector<const TplElem*> Tpl::Vectors(std::string_view key) const {
  std::vector<const TplElem*> out;
  for (const TplElem& e : elems) {
    if (e.is_vector && e.key == key) out.push_back(&e);
  }
  return out;
}

namespace {

// Limits the elements of a text and, separately, the pairs of each vector.
constexpr size_t kMaxElements = 100000;

bool KeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool KeyChar(char c) { return KeyStart(c) || (c >= '0' && c <= '9') || c == '-'; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  base::Result<Tpl, std::string> Run() {
    Tpl tpl;
    while (true) {
      SkipBlankAndComments();
      if (AtEnd()) break;
      // Tested before the name is read, so the list never grows past the limit.
      if (tpl.elems.size() >= kMaxElements) return Error("too many attributes");
      auto key = Key();
      if (!key.ok()) return base::MakeUnexpected(key.error());
      SkipSpaces();
      if (!Eat('=')) return Error(fmt::format("expecting '=' after {}", *key));
      SkipSpaces();
      TplElem e;
      e.key = Upper(*key);
      if (Eat('[')) {
        e.is_vector = true;
        RETURN_IF_ERROR(VectorBody(e));
      } else {
        auto v = ValueText(false);
        if (!v.ok()) return base::MakeUnexpected(v.error());
        e.value = std::move(v).value();
        SkipSpaces();
        if (!AtEnd() && !Eat('\n')) {
          // Reached only after a quoted value. A bare one runs to the line end, so A=1 # x stores
          // "1 # x".
          if (Peek() == '#') {
            SkipLine();
          } else {
            return Error(fmt::format("unexpected '{}' after the value of {}", Peek(), e.key));
          }
        }
      }
      tpl.elems.push_back(std::move(e));
    }
    return tpl;
  }

 private:
  // Starts just after "[" and stops after "]" and any blanks, leaving the line feed or "#" for Run
  // to skip. Commas and line feeds both separate pairs, and repeated or trailing commas are
  // accepted: [ A="1",, B="2", ] gives two pairs.
  base::Status<std::string> VectorBody(TplElem& e) {
    while (true) {
      SkipBlankAndComments();
      while (Eat(',')) SkipBlankAndComments();
      if (AtEnd()) return Err(fmt::format("unterminated vector {}, expecting ']'", e.key));
      if (Eat(']')) break;
      if (e.pairs.size() >= kMaxElements) return Err("too many attributes in a vector");
      auto key = Key();
      if (!key.ok()) return key.error();
      SkipSpaces();
      if (!Eat('=')) return Err(fmt::format("expecting '=' after {}", *key));
      SkipSpaces();
      // Tested before the value is read, since a bare value would otherwise take "[" as text. A
      // quoted value may start with it.
      if (Peek() == '[') return Err(fmt::format("vector {} inside vector {} is not allowed", Upper(*key), e.key));
      auto v = ValueText(true);
      if (!v.ok()) return v.error();
      e.pairs.push_back({Upper(*key), std::move(v).value()});
      SkipSpaces();
      if (AtEnd()) return Err(fmt::format("unterminated vector {}, expecting ']'", e.key));
      // The separator is only looked at here; the head of the loop consumes it.
      char c = Peek();
      if (c != ',' && c != '\n' && c != ']' && c != '#') {
        return Err(fmt::format("unexpected '{}' in vector {}, expecting ',' or ']'", c, e.key));
      }
    }
    SkipSpaces();
    if (!AtEnd() && Peek() != '\n' && Peek() != '#') {
      return Err(fmt::format("unexpected '{}' after vector {}", Peek(), e.key));
    }
    return {};
  }

  base::Result<std::string, std::string> Key() {
    size_t b = pos_;
    if (AtEnd() || !KeyStart(Peek())) {
      if (AtEnd()) return Error("unexpected end of text, expecting an attribute name");
      return Error(fmt::format("unexpected '{}', expecting an attribute name", Peek()));
    }
    while (!AtEnd() && KeyChar(Peek())) Advance();
    if (pos_ - b > 256) return Error("attribute name too long");
    return std::string(t_.substr(b, pos_ - b));
  }

  // A value: quoted (up to the first quote that no backslash escapes; "\\"
  // reads as "\" and "\"" as a quote, every other byte, line feeds and "]"
  // included, as it is) or bare (up to the line end, or "," / "]" inside a
  // vector).
  base::Result<std::string, std::string> ValueText(bool in_vector) {
    if (Eat('"')) {
      const size_t line = line_, line_start = line_start_, start = pos_;
      std::string v;
      while (true) {
        if (AtEnd()) {
          return base::MakeUnexpected(fmt::format("syntax error, unterminated quoted value at line {}, column {}",
                                                  line, start - line_start + 1));
        }
        char c = Peek();
        Advance();
        if (c == '"') return v;
        // A backslash before any other byte is kept, so \n stays two bytes. At the end of the text
        // Peek gives '\0', and the next turn reports the unterminated value.
        if (c == '\\' && (Peek() == '\\' || Peek() == '"')) {
          c = Peek();
          Advance();
        }
        v += c;
      }
    }
    size_t b = pos_;
    while (!AtEnd()) {
      char c = Peek();
      if (c == '\n' || (in_vector && (c == ',' || c == ']'))) break;
      Advance();
    }
    // Trailing blanks are cut, which also drops the carriage return of a CRLF line end.
    std::string_view v = t_.substr(b, pos_ - b);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return std::string(v);
  }

  void SkipSpaces() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) Advance();
  }
  void SkipLine() {
    while (!AtEnd() && Peek() != '\n') Advance();
  }
  void SkipBlankAndComments() {
    while (!AtEnd()) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Advance();
      } else if (c == '#') {
        SkipLine();
      } else {
        break;
      }
    }
  }

  bool AtEnd() const { return pos_ >= t_.size(); }
  // '\0' at the end, so that no look-ahead can read past the text.
  char Peek() const { return AtEnd() ? '\0' : t_[pos_]; }
  // The other helpers move through this one, so the line count cannot fall behind `pos_`.
  void Advance() {
    if (AtEnd()) return;
    if (t_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }
  bool Eat(char c) {
    if (AtEnd() || Peek() != c) return false;
    Advance();
    return true;
  }

  // Columns start at 1 and count bytes, so a multi-byte UTF-8 character takes several.
  std::string Where() const { return fmt::format("line {}, column {}", line_, pos_ - line_start_ + 1); }
  base::Unexpected<std::string> Error(std::string what) const {
    return base::MakeUnexpected(fmt::format("syntax error, {} at {}", what, Where()));
  }
  // Same text as Error, but as a plain string for VectorBody, which returns a Status.
  std::string Err(std::string what) const { return fmt::format("syntax error, {} at {}", what, Where()); }

  // A view, so the text must outlive the parser; names and values are copied out of it.
  std::string_view t_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
};

}  // namespace

base::Result<Tpl, std::string> ParseTemplate(std::string_view text) { return Parser(text).Run(); }

// The update's elements go to the end in their own order: A=1, B=2 merged with A=3 gives B=2, A=3.
// The two arguments must be different objects, since the erase would empty `update` before it is
// copied.
void MergeTemplate(Tpl& base, const Tpl& update) {
  std::set<std::string> keys;
  for (const TplElem& e : update.elems) keys.insert(e.key);
  std::erase_if(base.elems, [&](const TplElem& e) { return keys.count(e.key) > 0; });
  for (const TplElem& e : update.elems) base.elems.push_back(e);
}

void AppendCData(std::string& out, std::string_view value) {
  // A CDATA section can hold neither its own end nor a carriage return
  // (line ends are normalised inside it); such values are escaped instead.
  if (value.find("]]>") == std::string_view::npos && value.find('\r') == std::string_view::npos) {
    out += "<![CDATA[";
    out += value;
    out += "]]>";
  } else {
    AppendEscaped(out, value);
  }
}

// Keys go out as tag names without escaping. Parsed keys hold just letters, digits, "_" and "-",
// so keys added by Set must keep to that too.
void AppendTemplateXml(std::string& out, const Tpl& t, std::string_view root) {
  out += '<';
  out += root;
  out += '>';
  for (const TplElem& e : t.elems) {
    out += '<';
    out += e.key;
    out += '>';
    if (e.is_vector) {
      for (const TplPair& p : e.pairs) {
        out += '<';
        out += p.key;
        out += '>';
        AppendCData(out, p.value);
        out += "</";
        out += p.key;
        out += '>';
      }
    } else {
      AppendCData(out, e.value);
    }
    out += "</";
    out += e.key;
    out += '>';
  }
  out += "</";
  out += root;
  out += '>';
}

void AppendQuoted(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

// Values are written quoted even if they were read bare. An empty vector becomes "[", a line feed
// and " ]", which the parser reads back as a vector without pairs.
std::string TemplateText(const Tpl& t) {
  std::string out;
  for (size_t i = 0; i < t.elems.size(); ++i) {
    const TplElem& e = t.elems[i];
    if (i) out += '\n';
    if (e.is_vector) {
      out += e.key + "=[\n";
      for (size_t j = 0; j < e.pairs.size(); ++j) {
        out += "    " + e.pairs[j].key + "=\"";
        AppendQuoted(out, e.pairs[j].value);
        out += '"';
        if (j + 1 < e.pairs.size()) out += ",\n";
      }
      out += " ]";
    } else {
      out += e.key + "=\"";
      AppendQuoted(out, e.value);
      out += '"';
    }
  }
  return out;
}

}  // namespace sim
