/*
 * Turns the text of pugixml elements into strings, integers and floats, and parses whole answers
 * into documents. The readers first gather an element's own text with OwnText; the numeric ones
 * take no text as zero, otherwise trim it, drop a plus sign and require all the rest to be a
 * number. A bad number gives an error naming the element's path and leaves the output untouched.
 * The parse functions succeed only with a root element.
 */
#include "crvapi/schemas/internal/fields.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "crvapi/schemas/shared/quotas.h"

namespace crvapi::schemas::internal {
namespace {

// The element's character data. A single run is returned in place; several
// runs are joined into `buf`.
std::string_view OwnText(pugi::xml_node element, std::string& buf) {
  // Text inside child elements is passed over; text a, CDATA b and text c give abc. The result
  // points into the document or into `buf`, so both must outlive it.
  std::string_view first;
  int runs = 0;
  for (dynamic::NodeView c = dynamic::NodeView(element).first_child(); !c.empty(); c = c.next_sibling()) {
    const pugi::xml_node_type t = c.type();
    if (t != pugi::node_pcdata && t != pugi::node_cdata) continue;
    if (runs == 0) {
      first = c.value();
    } else {
      // The first run is copied only when a second turns up, so a single run needs no copy.
      if (runs == 1) buf.assign(first);
      buf.append(c.value());
    }
    ++runs;
  }
  return runs > 1 ? std::string_view(buf) : first;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Bounded quote of a bad value, so that a huge element cannot flood a message.
std::string Quote(std::string_view s) {
  constexpr std::size_t kMax = 64;
  if (s.size() <= kMax) return fmt::format("\"{}\"", s);
  return fmt::format("\"{}...\"", s.substr(0, kMax));
}

// A leading '+' is accepted as decimal parsers commonly do; from_chars does not.
std::string_view SkipPlus(std::string_view s) {
  // "+7" becomes "7", but "+-7" keeps its plus so that from_chars refuses it instead of reading
  // -7.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

template <class I>
Outcome ReadInteger(pugi::xml_node node, I& out, const char* what) {
  std::string buf;
  const std::string_view raw = OwnText(node, buf);
  // Only an element without any text reads as 0; white space alone trims to nothing and fails
  // below.
  if (raw.empty()) {
    out = 0;
    return {};
  }
  const std::string_view s = SkipPlus(TrimSpace(raw));
  I v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing characters, as in "12x"; `ec` also reports a value outside the
  // range of I, such as 300 for int8_t.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return ElementError(node, fmt::format("invalid {} {}", what, Quote(raw)));
  }
  out = v;
  return {};
}

}  // namespace

Error ElementError(pugi::xml_node node, std::string_view what) {
  std::string path;
  // Climbs to the document node, putting each name in front: NAME in VM in VM_POOL gives
  // VM_POOL>VM>NAME.
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    path.insert(0, path.empty() ? std::string(n.name()) : std::string(n.name()) + ">");
  }
  return Error::Plain(fmt::format("XML decoding: element {}: {}", path, what));
}

Outcome ReadValue(pugi::xml_node node, std::string& out) {
  std::string buf;
  const std::string_view text = OwnText(node, buf);
  // Equal pointers mean the runs were joined in `buf`, which can then be moved out instead of
  // copied.
  if (text.data() == buf.data()) {
    out = std::move(buf);
  } else {
    out.assign(text);
  }
  return {};
}

Outcome ReadValue(pugi::xml_node node, int64_t& out) {
  return ReadInteger(node, out, "64-bit integer");
}

Outcome ReadValue(pugi::xml_node node, int8_t& out) {
  return ReadInteger(node, out, "8-bit integer");
}

Outcome ReadValue(pugi::xml_node node, float& out) {
  std::string buf;
  const std::string_view raw = OwnText(node, buf);
  if (raw.empty()) {
    out = 0;
    return {};
  }
  const std::string_view s = SkipPlus(TrimSpace(raw));
  float v = 0;
  // The general format takes both 1.5 and 1.5e3, and from_chars ignores the locale.
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return ElementError(node, fmt::format("invalid 32-bit float {}", Quote(raw)));
  }
  out = v;
  return {};
}

void WriteContent(std::string& out, int64_t v) { out.append(std::to_string(v)); }

void WriteContent(std::string& out, float v) { out.append(shared::FormatFloat32(v)); }

Outcome CheckName(pugi::xml_node element, const char* expected) {
  if (std::strcmp(element.name(), expected) == 0) return {};
  return Error::Plain(
      fmt::format("XML decoding: expected element <{}>, found <{}>", expected, element.name()));
}

}  // namespace crvapi::schemas::internal

namespace crvapi::schemas::shared {

Result<std::unique_ptr<pugi::xml_document>> ParseDocument(std::string_view xml) {
  auto doc = std::make_unique<pugi::xml_document>();
  // load_buffer parses a copy, so `xml` need not outlive the document.
  const pugi::xml_parse_result r =
      doc->load_buffer(xml.data(), xml.size(), kParseFlags, pugi::encoding_utf8);
  if (!r) {
    return Error::Plain(
        fmt::format("XML decoding: syntax error at offset {}: {}", r.offset, r.description()));
  }
  if (!doc->document_element()) {
    return Error::Plain("XML decoding: syntax error at offset 0: No document element found");
  }
  return doc;
}

Status ParseDocumentInPlace(pugi::xml_document& doc, std::string& xml) {
  // The tree points into `xml`, which must outlive `doc` without being changed or moved. A failed
  // parse may have overwritten it too.
  const pugi::xml_parse_result r =
      doc.load_buffer_inplace(xml.data(), xml.size(), kParseFlags, pugi::encoding_utf8);
  if (!r) {
    return Error::Plain(
        fmt::format("XML decoding: syntax error at offset {}: {}", r.offset, r.description()));
  }
  if (!doc.document_element()) {
    return Error::Plain("XML decoding: syntax error at offset 0: No document element found");
  }
  return {};
}

std::string ElementText(pugi::xml_node element) {
  // The outcome can be dropped because the string reader has no failing path.
  std::string out;
  (void)internal::ReadValue(element, out);
  return out;
}

}  // namespace crvapi::schemas::shared
