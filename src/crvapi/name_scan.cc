// The raw scan behind the lookup by name. It accepts a plain subset of XML:
// start tags with ASCII names and quoted attribute values, end tags that
// close the open element, character data, CDATA sections. Every text in that
// subset is read by the parser without error, with the same elements and the
// same NAME texts; anything outside it makes the scan give up, and the caller
// parses instead. So the scan never decides a case the parser would decide
// differently.
#include "crvapi/internal/name_scan.h"

#include <cstring>
#include <vector>

namespace crvapi::internal {
namespace {

constexpr std::size_t kFail = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

class Scanner {
 public:
  explicit Scanner(std::string_view x) : p_(x.data()), n_(x.size()) {}

  // The index after the white space from `i`.
  std::size_t SkipSpace(std::size_t i) const {
    while (i < n_ && IsSpace(p_[i])) ++i;
    return i;
  }

  // The next '<' from `i`, or kFail.
  std::size_t FindOpen(std::size_t i) const {
    if (i >= n_) return kFail;
    const void* q = std::memchr(p_ + i, '<', n_ - i);
    return q == nullptr ? kFail : static_cast<std::size_t>(static_cast<const char*>(q) - p_);
  }

  // The name that starts at `i` (empty when none); `i` moves past it.
  std::string_view Name(std::size_t& i) const {
    const std::size_t b = i;
    if (i < n_ && IsNameStart(p_[i])) {
      ++i;
      while (i < n_ && IsNameChar(p_[i])) ++i;
    }
    return {p_ + b, i - b};
  }

  struct Tag {
    std::string_view name;
    std::size_t end = kFail;  // after the '>'; kFail: not a plain start tag
    bool self_closing = false;
  };

  // The start tag at p_[i] == '<': a name, then attributes `name="value"`
  // (or single quotes) each after white space, then '>' or "/>". A value
  // holding '<' is left to the parser.
  Tag StartTag(std::size_t i) const {
    Tag t;
    ++i;
    t.name = Name(i);
    if (t.name.empty()) return t;
    while (true) {
      const std::size_t s = SkipSpace(i);
      if (s >= n_) return t;
      if (p_[s] == '>') {
        t.end = s + 1;
        return t;
      }
      if (p_[s] == '/') {
        if (s + 1 < n_ && p_[s + 1] == '>') {
          t.end = s + 2;
          t.self_closing = true;
        }
        return t;
      }
      if (s == i) return t;  // an attribute needs white space before it
      i = s;
      if (Name(i).empty()) return t;
      i = SkipSpace(i);
      if (i >= n_ || p_[i] != '=') return t;
      i = SkipSpace(i + 1);
      if (i >= n_ || (p_[i] != '"' && p_[i] != '\'')) return t;
      const char quote = p_[i++];
      while (i < n_ && p_[i] != quote) {
        if (p_[i] == '<') return t;
        ++i;
      }
      if (i >= n_) return t;
      ++i;
    }
  }

  // The end tag at p_[i] == '<' if it is "</name>" (white space allowed
  // before the '>'): the index after it, or kFail.
  std::size_t EndTag(std::size_t i, std::string_view name) const {
    if (n_ - i < name.size() + 3 || p_[i + 1] != '/' || std::memcmp(p_ + i + 2, name.data(), name.size()) != 0) {
      return kFail;
    }
    i = SkipSpace(i + 2 + name.size());
    return i < n_ && p_[i] == '>' ? i + 1 : kFail;
  }

  // The CDATA section at p_[i] == '<' (the index after its "]]>"), or kFail
  // when there is none or it does not end.
  std::size_t CData(std::size_t i) const {
    if (n_ - i < 12 || std::memcmp(p_ + i, "<![CDATA[", 9) != 0) return kFail;
    for (i += 9; i + 3 <= n_; ++i) {
      const void* q = std::memchr(p_ + i, ']', n_ - i);
      if (q == nullptr) return kFail;
      i = static_cast<std::size_t>(static_cast<const char*>(q) - p_);
      if (i + 3 <= n_ && p_[i + 1] == ']' && p_[i + 2] == '>') return i + 3;
    }
    return kFail;
  }

  // The content of the NAME element whose start tag ends at `i`, compared to
  // `want`: text runs and CDATA sections up to "</NAME>", as the parser joins
  // them. Gives the index after the end tag, or kFail for anything the parser
  // would rewrite (a reference, a carriage return) or any other markup.
  std::size_t NameText(std::size_t i, std::string_view want, bool& equal) const {
    std::size_t pos = 0;  // of `want`, compared so far
    equal = true;
    auto run = [&](std::size_t b, std::size_t e) {
      if (std::memchr(p_ + b, '\r', e - b) != nullptr) return false;
      const std::size_t len = e - b;
      if (equal && (len > want.size() - pos || std::memcmp(p_ + b, want.data() + pos, len) != 0)) equal = false;
      pos += len;
      return true;
    };
    while (true) {
      const std::size_t l = FindOpen(i);
      if (l == kFail) return kFail;
      if (std::memchr(p_ + i, '&', l - i) != nullptr || !run(i, l)) return kFail;
      if (const std::size_t c = CData(l); c != kFail) {
        if (!run(l + 9, c - 3)) return kFail;
        i = c;
        continue;
      }
      const std::size_t e = EndTag(l, "NAME");
      if (e == kFail) return kFail;
      equal = equal && pos == want.size();
      return e;
    }
  }

  // The child element of the root at p_[i] == '<': the index after it, or
  // kFail. Sets `matched` when it is an `entity` whose first direct NAME
  // child has the text `want`.
  std::size_t Child(std::size_t i, std::string_view entity, std::string_view want, bool& matched) {
    matched = false;
    const Tag top = StartTag(i);
    if (top.end == kFail) return kFail;
    if (top.self_closing) return top.end;
    bool look = top.name == entity;  // still looking for the first NAME
    open_.assign(1, top.name);
    i = top.end;
    while (true) {
      const std::size_t l = FindOpen(i);
      if (l == kFail || l + 1 >= n_) return kFail;
      const char c = p_[l + 1];
      if (c == '/') {
        i = EndTag(l, open_.back());
        if (i == kFail) return kFail;
        open_.pop_back();
        if (open_.empty()) return i;
      } else if (c == '!') {
        i = CData(l);  // comments and the rest go to the parser
        if (i == kFail) return kFail;
      } else if (c == '?') {
        return kFail;
      } else {
        const Tag t = StartTag(l);
        if (t.end == kFail) return kFail;
        i = t.end;
        if (look && open_.size() == 1 && t.name == "NAME") {
          look = false;
          bool equal = want.empty();  // <NAME/> has the empty text
          if (!t.self_closing) {
            i = NameText(i, want, equal);
            if (i == kFail) return kFail;
          }
          matched = equal;
        } else if (!t.self_closing) {
          open_.push_back(t.name);
        }
      }
    }
  }

 private:
  const char* p_;
  std::size_t n_;
  std::vector<std::string_view> open_;  // names of the open elements of a child
};

}  // namespace

NameScan ScanPoolForName(std::string_view xml, std::string_view root, std::string_view entity,
                         std::string_view name) {
  NameScan out;
  // The parser stops at a NUL byte wherever it stands; leave such text to it.
  if (xml.empty() || std::memchr(xml.data(), '\0', xml.size()) != nullptr) return out;
  Scanner s(xml);
  std::size_t i = s.SkipSpace(0);  // a prolog (a declaration, a BOM) goes to the parser
  if (i >= xml.size() || xml[i] != '<') return out;
  const Scanner::Tag start = s.StartTag(i);
  if (start.end == kFail || start.name != root) return out;
  i = start.end;
  if (!start.self_closing) {
    while (true) {
      i = s.SkipSpace(i);  // only white space between children
      if (i + 1 >= xml.size() || xml[i] != '<') return out;
      if (xml[i + 1] == '/') {
        i = s.EndTag(i, root);
        if (i == kFail) return out;
        break;
      }
      if (xml[i + 1] == '!' || xml[i + 1] == '?') return out;
      bool matched = false;
      const std::size_t end = s.Child(i, entity, name, matched);
      if (end == kFail) return out;
      if (matched && out.matches++ == 0) out.match = xml.substr(i, end - i);
      if (out.matches > 2) out.matches = 2;
      i = end;
    }
  }
  if (s.SkipSpace(i) != xml.size()) return out;
  out.handled = true;
  return out;
}

}  // namespace crvapi::internal
