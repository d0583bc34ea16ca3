// Walking the children of a pool document one child at a time. A light scan
// finds the byte range of each child element of the root (tags, comments,
// CDATA sections and processing instructions; quoted attribute values); each
// range is then parsed on its own, inside a copy of the root's start and end
// tag, so that only one child's tree is ever in memory. Any shape the scan
// does not handle (a DOCTYPE, text outside the root, an unterminated
// construct, a NUL byte) sends the whole text to the full parser instead, before any
// child is visited, so the result is always the full parser's.
//
// The scan first takes each child's end from the first closing tag of the
// child's name after its start tag, without reading what lies between. That
// cut can only be early (the true end is such a closing tag), and an early
// cut stops inside something left open (a comment, a CDATA section, a quoted
// attribute, a nested element of the same name), which the parse of the
// child then rejects. So the children before a rejected cut are exactly the
// document's; from the rejected one on, the rest of the text is walked again
// with the exact scan, which counts tag depth through every construct.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crvapi/schemas/internal/fields.h"

namespace crvapi::schemas::internal {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class Kind { kStart, kEnd, kSkip, kUnknown };

struct Markup {
  Kind kind = Kind::kUnknown;
  std::size_t end = kNone;   // index after the construct
  bool self_closing = false;  // <X/>
};

// The index of the first byte from `i` on that is one of the `N` bytes of
// `set`, or `n` when there is none. The constructs searched are short, and a
// library search costs more per call than it saves; 16 bytes are compared at
// a time where the platform has SSE2.
template <std::size_t N>
inline std::size_t FindAny(const char* p, std::size_t i, std::size_t n, const char (&set)[N]) {
  static_assert(N >= 2 && N <= 4, "one to three bytes, and the terminating NUL");
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmpeq_epi8(block, _mm_set1_epi8(set[0]));
    if constexpr (N > 2) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(set[1])));
    if constexpr (N > 3) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(set[2])));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == set[0] || (N > 2 && c == set[1]) || (N > 3 && c == set[2])) return i;
  }
  return n;
}

// The tag starting at x[i] == '<' ends at the first '>' outside quotes.
inline Markup Tag(std::string_view x, std::size_t i, Kind kind) {
  const char* const p = x.data();
  const std::size_t n = x.size();
  std::size_t j = i + 1;
  while (true) {
    j = FindAny(p, j, n, ">\"'");
    if (j == n) return {};
    if (p[j] == '>') return Markup{kind, j + 1, p[j - 1] == '/'};
    const char quote[2] = {p[j], '\0'};
    j = FindAny(p, j + 1, n, quote);  // the quoted value's end
    if (j == n) return {};
    ++j;
  }
}

// The next '<' from `i`, or kNone.
inline std::size_t FindOpen(std::string_view x, std::size_t i) {
  if (i >= x.size()) return kNone;
  const std::size_t j = FindAny(x.data(), i, x.size(), "<");
  return j == x.size() ? kNone : j;
}

// The construct ending with `close` (two or three bytes), searched from
// `from`: the first occurrence, as std::string_view::find would find it.
inline Markup SkipTo(std::string_view x, std::size_t from, std::string_view close) {
  const char* const p = x.data();
  const std::size_t n = x.size();
  const char first[2] = {close[0], '\0'};
  for (std::size_t j = from; j < n;) {
    j = FindAny(p, j, n, first);
    if (j == n || n - j < close.size()) return {};
    if (p[j + 1] == close[1] && (close.size() == 2 || p[j + 2] == close[2])) {
      return Markup{Kind::kSkip, j + close.size(), false};
    }
    ++j;
  }
  return {};
}

// The construct that starts at x[i] == '<'.
inline Markup Next(std::string_view x, std::size_t i) {
  const char c = i + 1 < x.size() ? x[i + 1] : '\0';
  if (c == '/') return Tag(x, i, Kind::kEnd);
  if (c == '?') return SkipTo(x, i + 2, "?>");
  if (c != '!') return Tag(x, i, Kind::kStart);
  const std::size_t left = x.size() - i;
  if (left >= 9 && std::memcmp(x.data() + i, "<![CDATA[", 9) == 0) return SkipTo(x, i + 9, "]]>");
  if (left >= 4 && std::memcmp(x.data() + i, "<!--", 4) == 0) return SkipTo(x, i + 4, "-->");
  return {};
}

// Where the bytes that the depth count looks for stand, 64 at a time: one
// bit per byte of the block at `base` for '<', for '>' and the quotes, and
// for ']'. Finding the next such byte is then a shift and a bit scan.
class Blocks {
 public:
  explicit Blocks(std::string_view x) : p_(x.data()), n_(x.size()) {}

  enum Class { kOpen, kTagStop, kBracket };

  // The first index from `i` on whose byte is of class `c`, or the size.
  std::size_t Find(std::size_t i, Class c) {
    while (i < n_) {
      const std::size_t b = i - i % 64;
      if (b != base_) Load(b);
      const std::uint64_t m = mask_[c] >> (i - b);
      if (m != 0) return i + static_cast<std::size_t>(__builtin_ctzll(m));
      i = b + 64;
    }
    return n_;
  }

 private:
  void Load(std::size_t b) {
    base_ = b;
    std::uint64_t open = 0, stop = 0, bracket = 0;
#if defined(__SSE2__)
    if (b + 64 <= n_) {
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + b + 16 * k));
        const auto bits = [&](__m128i hit) {
          return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
        };
        open |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
        stop |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')))));
        bracket |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
      }
      mask_[kOpen] = open;
      mask_[kTagStop] = stop;
      mask_[kBracket] = bracket;
      return;
    }
#endif
    for (std::size_t j = b; j < n_ && j < b + 64; ++j) {
      const std::uint64_t bit = std::uint64_t{1} << (j - b);
      const char c = p_[j];
      if (c == '<') open |= bit;
      if (c == '>' || c == '"' || c == '\'') stop |= bit;
      if (c == ']') bracket |= bit;
    }
    mask_[kOpen] = open;
    mask_[kTagStop] = stop;
    mask_[kBracket] = bracket;
  }

  const char* p_;
  std::size_t n_;
  std::size_t base_ = kNone;    // start of the block the masks describe
  std::uint64_t mask_[3] = {};  // by Class
};

// Whether the 9 bytes at `p` are "<![CDATA[" (compared as a word and a byte;
// a library compare is a call per section).
inline bool IsCDataStart(const char* p) {
  static constexpr char kOpen[9] = {'<', '!', '[', 'C', 'D', 'A', 'T', 'A', '['};
  std::uint64_t got, want;
  std::memcpy(&got, p, 8);
  std::memcpy(&want, kOpen, 8);
  return got == want && p[8] == '[';
}

// The end of the child element whose start tag (not self-closing) ends at
// `k`, found by counting tag depth, or kNone: what repeating FindOpen and
// Next from `k` would find, with the common constructs (tags and CDATA
// sections) looked up in `blocks`.
std::size_t ChildEnd(std::string_view x, std::size_t k, Blocks& blocks) {
  const char* const p = x.data();
  const std::size_t n = x.size();
  for (int depth = 1; depth > 0;) {
    const std::size_t l = blocks.Find(k, Blocks::kOpen);
    if (l == n) return kNone;
    const char c = l + 1 < n ? p[l + 1] : '\0';
    if (c == '!') {
      if (n - l >= 9 && IsCDataStart(p + l)) {
        std::size_t r = l + 9;
        while (true) {
          r = blocks.Find(r, Blocks::kBracket);
          if (r == n || n - r < 3) return kNone;
          if (p[r + 1] == ']' && p[r + 2] == '>') break;
          ++r;
        }
        k = r + 3;
        continue;
      }
      const Markup t = Next(x, l);  // a comment, or nothing the scan knows
      if (t.kind == Kind::kUnknown) return kNone;
      k = t.end;
      continue;
    }
    if (c == '?') {
      const Markup t = Next(x, l);
      if (t.kind == Kind::kUnknown) return kNone;
      k = t.end;
      continue;
    }
    // A start or end tag: it ends at the first '>' outside quotes.
    std::size_t t = l + 1;
    while (true) {
      t = blocks.Find(t, Blocks::kTagStop);
      if (t == n) return kNone;
      if (p[t] == '>') break;
      const char quote[2] = {p[t], '\0'};
      t = FindAny(p, t + 1, n, quote);  // the quoted value's end
      if (t == n) return kNone;
      ++t;
    }
    if (c == '/') {
      --depth;
    } else if (p[t - 1] != '/') {
      ++depth;
    }
    k = t + 1;
  }
  return k;
}

// The first index from `i` on where the `m` bytes of `needle` (2 to 4 of
// them) stand, or `n`. Where the platform has SSE2, 16 positions at a time
// are tested for the needle's last two bytes (the rare ones: a name's), and
// only those hits are checked in full.
inline std::size_t FindShort(const char* p, std::size_t i, std::size_t n, const char* needle, std::size_t m) {
#if defined(__SSE2__)
  const __m128i c0 = _mm_set1_epi8(needle[m - 2]), c1 = _mm_set1_epi8(needle[m - 1]);
  for (; i + m + 15 <= n; i += 16) {
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 2)), c0);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1)), c1);
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b))); mask != 0;
         mask &= mask - 1) {
      const std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(mask));
      std::size_t j = 0;
      while (j + 2 < m && p[k + j] == needle[j]) ++j;
      if (j + 2 == m) return k;
    }
  }
#endif
  for (; i + m <= n; ++i) {
    if (std::memcmp(p + i, needle, m) == 0) return i;
  }
  return n;
}

// The end of the child named `name` whose start tag ends at `k`, taken from
// the first "</name>" (white space allowed before the '>') from there on,
// or kNone: where the child ends unless that closing tag stands inside it
// (see the top of the file).
std::size_t ChildEndByName(std::string_view x, std::size_t k, std::string_view name) {
  const char* const p = x.data();
  const std::size_t n = x.size();
  char head[4] = {'<', '/', 0, 0};  // the first bytes of "</name", searched for
  const std::size_t m = std::min<std::size_t>(4, 2 + name.size());
  std::memcpy(head + 2, name.data(), m - 2);
  while (true) {
    const std::size_t l = FindShort(p, k, n, head, m);
    if (l == n) return kNone;
    std::size_t t = l + 2 + name.size();
    if (t < n && std::memcmp(p + l + 2, name.data(), name.size()) == 0) {
      while (t < n && IsSpace(p[t])) ++t;
      if (t < n && p[t] == '>') return t + 1;
    }
    k = l + 1;
  }
}

std::string_view TagName(std::string_view x, std::size_t i) {
  std::size_t b = i + 1;
  if (b < x.size() && x[b] == '/') ++b;
  std::size_t e = b;
  while (e < x.size() && !IsSpace(x[e]) && x[e] != '/' && x[e] != '>') ++e;
  return x.substr(b, e - b);
}

// Skips white space, comments and processing instructions from `i`; kNone
// when something else stands there before `x` ends.
std::size_t SkipMisc(std::string_view x, std::size_t i) {
  while (true) {
    while (i < x.size() && IsSpace(x[i])) ++i;
    if (i == x.size() || x[i] != '<') return i;
    const Markup m = Next(x, i);
    if (m.kind != Kind::kSkip || x.substr(i).starts_with("<![CDATA[")) return i;
    i = m.end;
  }
}

// Whether the parser accepts `text` as a document. The parts of the answer
// that belong to no child (the prolog, the root's start tag, what stands
// between children, the epilog) are checked with it, so that the scan accepts
// no more than the full parser would.
bool Parses(std::string text) {
  pugi::xml_document doc;
  return static_cast<bool>(
      doc.load_buffer_inplace(text.data(), text.size(), shared::kParseFlags, pugi::encoding_utf8));
}

bool AllSpace(std::string_view s) {
  for (char c : s) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// "</name>" with optional white space before the '>'.
bool IsEndTagOf(std::string_view tag, std::string_view name) {
  if (!tag.starts_with("</") || !tag.substr(2).starts_with(name)) return false;
  for (char c : tag.substr(2 + name.size(), tag.size() - 3 - name.size())) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

struct Span {
  std::size_t begin, end;
};

// The root's name and the ranges of its child elements, or nothing when the
// text needs the full parser. Unless `exact`, each child's end is taken from
// its closing tag (ChildEndByName), which the parse of the child confirms.
std::optional<std::vector<Span>> ScanChildren(std::string_view x, std::string_view& root, bool exact) {
  // The parser stops at a NUL byte wherever it stands; leave such text to it.
  if (x.find('\0') != kNone) return std::nullopt;
  const std::size_t bom = x.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t i = SkipMisc(x, bom);
  if (i >= x.size() || x[i] != '<') return std::nullopt;
  const Markup start = Next(x, i);
  if (start.kind != Kind::kStart) return std::nullopt;
  root = TagName(x, i);
  const std::string name(root);
  const std::string_view prolog = x.substr(bom, i - bom);
  if (!AllSpace(prolog) && !Parses(std::string(prolog) + "<" + name + "/>")) return std::nullopt;
  std::string tag(x.substr(i, start.end - i));
  if (!start.self_closing) tag.append("</").append(name).append(">");
  if (!Parses(std::move(tag))) return std::nullopt;
  std::vector<Span> spans;
  Blocks blocks(x);
  i = start.end;
  if (!start.self_closing) {
    std::size_t gap = i;  // where the text since the last child began
    auto gap_ok = [&](std::size_t end) {
      const std::string_view g = x.substr(gap, end - gap);
      return AllSpace(g) || Parses("<" + name + ">" + std::string(g) + "</" + name + ">");
    };
    while (true) {
      const std::size_t j = FindOpen(x, i);
      if (j == kNone) return std::nullopt;
      const Markup m = Next(x, j);
      if (m.kind == Kind::kUnknown) return std::nullopt;
      if (m.kind == Kind::kSkip) {
        i = m.end;
        continue;
      }
      if (!gap_ok(j)) return std::nullopt;
      if (m.kind == Kind::kEnd) {
        if (!IsEndTagOf(x.substr(j, m.end - j), root)) return std::nullopt;
        i = m.end;
        break;
      }
      // A child element: find where it ends by its closing tag, or by
      // counting tag depth.
      std::size_t k = m.end;
      if (!m.self_closing) {
        k = exact ? kNone : ChildEndByName(x, m.end, TagName(x, j));
        if (k == kNone) k = ChildEnd(x, m.end, blocks);
      }
      if (k == kNone) return std::nullopt;
      spans.push_back(Span{j, k});
      i = gap = k;
    }
  }
  const std::string_view epilog = x.substr(i);
  if (SkipMisc(x, i) != x.size()) return std::nullopt;
  if (!AllSpace(epilog) && !Parses("<" + name + "/>" + std::string(epilog))) return std::nullopt;
  return spans;
}

// The whole text through the full parser; `base` is where `xml` starts in
// the answer, `lead` how many bytes of `xml` stand for none of it (a root
// start tag put before the rest of the answer), for the offsets of errors.
Outcome WalkWholeDocument(std::string_view xml, const char* root,
                          const std::function<Outcome(pugi::xml_node)>& visit,
                          const std::function<void(std::size_t)>& count, std::size_t base = 0,
                          std::size_t lead = 0) {
  Result<std::unique_ptr<pugi::xml_document>> parsed = shared::ParseDocument(xml);
  if (!parsed.ok() && (base != 0 || lead != 0)) {
    auto doc = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result r = doc->load_buffer(xml.data(), xml.size(), shared::kParseFlags, pugi::encoding_utf8);
    const std::size_t offset = static_cast<std::size_t>(r.offset);
    return Error::Plain(fmt::format("XML decoding: syntax error at offset {}: {}",
                                    base + (offset > lead ? offset - lead : 0), r.description()));
  }
  ASSIGN_OR_RETURN(auto doc, std::move(parsed));
  const pugi::xml_node element = doc->document_element();
  RETURN_IF_ERROR(CheckName(element, root));
  if (count) {
    std::size_t n = 0;
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) n += c.type() == pugi::node_element;
    count(n);
  }
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) RETURN_IF_ERROR(visit(c));
  }
  return {};
}

// The walk over `xml`; with `writable` (the same bytes, which may be
// overwritten) each child is parsed where it stands, otherwise from a copy.
// Either way the visited child's parent is an element named `root`, so that
// error paths name the pool ("VM_POOL>VM>ID"). `base` and `lead` place `xml`
// in the answer for the offsets of errors (see WalkWholeDocument); `exact`
// asks for the exact scan from the start.
Outcome Walk(std::string_view xml, char* writable, const char* root,
             const std::function<Outcome(pugi::xml_node)>& visit,
             const std::function<void(std::size_t)>& count, std::size_t base = 0, std::size_t lead = 0,
             bool exact = false) {
  std::string_view found;
  const std::optional<std::vector<Span>> spans = ScanChildren(xml, found, exact);
  if (!spans) return WalkWholeDocument(xml, root, visit, count, base, lead);
  if (found != root) {
    return Error::Plain(fmt::format("XML decoding: expected element <{}>, found <{}>", root, found));
  }
  if (count) count(spans->size());
  const std::string open = fmt::format("<{}>", root);
  const std::string close = fmt::format("</{}>", root);
  // One document for every child: its first memory page lives in the
  // document itself and is reused; the one copy buffer is reused as well.
  pugi::xml_document doc;
  std::string buf;
  std::string saved;  // the child's bytes before an in-place parse of a cut not yet confirmed
  for (const Span& s : *spans) {
    doc.reset();
    pugi::xml_parse_result r;
    std::size_t skip = 0;  // bytes before the child in the parsed buffer
    if (writable != nullptr) {
      if (!exact) saved.assign(writable + s.begin, s.end - s.begin);
      r = doc.load_buffer_inplace(writable + s.begin, s.end - s.begin, shared::kParseFlags, pugi::encoding_utf8);
    } else {
      buf.assign(open).append(xml.substr(s.begin, s.end - s.begin)).append(close);
      r = doc.load_buffer_inplace(buf.data(), buf.size(), shared::kParseFlags, pugi::encoding_utf8);
      skip = open.size();
    }
    if (!r && !exact) {
      // The cut may have been early: the rest of the answer, from this child
      // on and behind the root's start tag, goes through the exact scan.
      if (writable != nullptr) std::memcpy(writable + s.begin, saved.data(), saved.size());
      std::string rest = open;
      rest.append(xml.substr(s.begin));
      return Walk(rest, rest.data(), root, visit, {}, base + s.begin - lead, open.size(), true);
    }
    if (!r) {
      const std::size_t offset = static_cast<std::size_t>(r.offset);
      const std::size_t at = offset > skip ? s.begin + (offset - skip) : s.begin;
      return Error::Plain(fmt::format("XML decoding: syntax error at offset {}: {}", base + at - lead,
                                      r.description()));
    }
    pugi::xml_node child;
    if (writable != nullptr) {
      // The child parsed alone; moved under an element standing for the root.
      child = doc.document_element();
      pugi::xml_node parent = doc.prepend_child(root);
      if (!parent || !parent.append_move(child)) return Error::Plain("XML decoding: out of memory");
    } else {
      child = doc.document_element().first_child();
    }
    RETURN_IF_ERROR(visit(child));
  }
  return {};
}

}  // namespace

Outcome WalkChildren(std::string_view xml, const char* root,
                     const std::function<Outcome(pugi::xml_node)>& visit,
                     const std::function<void(std::size_t)>& count) {
  return Walk(xml, nullptr, root, visit, count);
}

Outcome WalkChildrenInPlace(std::string& xml, const char* root,
                            const std::function<Outcome(pugi::xml_node)>& visit,
                            const std::function<void(std::size_t)>& count) {
  return Walk(xml, xml.data(), root, visit, count);
}

}  // namespace crvapi::schemas::internal

namespace crvapi::schemas::shared {

Status ForEachChild(std::string_view xml, const char* root,
                    const std::function<Status(pugi::xml_node)>& visit) {
  internal::Outcome r = internal::WalkChildren(xml, root, [&](pugi::xml_node n) -> internal::Outcome {
    Status s = visit(n);
    if (!s.ok()) return std::move(s).error();
    return {};
  });
  if (!r.ok()) return std::move(r).error();
  return {};
}

}  // namespace crvapi::schemas::shared
