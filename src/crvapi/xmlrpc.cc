/*
 * Writes method calls as XML-RPC text and turns answer bodies into a Response or an error.
 * Encoding walks the argument tree recursively and appends to one string. Decoding looks for a
 * fault first, then parses the body in place, checks the entire value tree, and reads the first
 * three array entries as success flag, payload and error code. Parsed nodes point into the body's
 * own buffer, so that string must stay untouched until the payload text is taken from it as the
 * last step.
 */
#include "crvapi/xmlrpc.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <pugixml.hpp>

namespace crvapi {
namespace {

using errors::ClientErrCode;
using errors::ClientError;
using errors::HTTPResponse;

// ---------------------------------------------------------------------------
// Encoding

// Appends `s` escaped as XML character data (see the header for the rules).
void AppendEscaped(std::string& out, std::string_view s) {
  // U+FFFD, the Unicode replacement character, in UTF-8.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  size_t i = 0;
  // After a flush `run` must be moved past the byte being replaced, or that byte would be copied
  // as well.
  auto flush = [&](size_t end) { out.append(s.data() + run, end - run); };
  while (i < n) {
    const unsigned char c = p[i];
    // Fast path: plain ASCII just lengthens the pending run, so ordinary text is appended in large
    // blocks.
    if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
      ++i;
      continue;
    }
    std::string_view ref;
    // Stays 1 even for a broken sequence, so the following byte is examined afresh: E2 28 A1
    // becomes a replacement, "(", and another replacement.
    size_t width = 1;
    switch (c) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      case '\t': ref = "&#x9;"; break;
      case '\n': ref = "&#xA;"; break;
      // An XML parser turns a raw carriage return into a line feed; written as a reference it
      // survives.
      case '\r': ref = "&#xD;"; break;
      default:
        if (c < 0x80) {
          ref = kReplacement;  // a control character XML 1.0 cannot carry
          break;
        }
        // A multi-byte sequence: keep it when it is valid UTF-8 of a character
        // XML allows, else replace its first byte.
        {
          uint32_t cp = 0;
          size_t len = 0;
          // C0, C1, F5 to FF and stray continuation bytes start no valid sequence and leave `len`
          // at 0. For E2 82 AC, `cp` starts at 2, becomes 130 and then 0x20AC.
          if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
          else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
          else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
          // The length test comes first so that a sequence cut off by the end of the text is never
          // read past it.
          bool ok = len != 0 && i + len <= n;
          for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
          }
          if (ok) {
            // Smallest code point that needs this length. It rejects overlong forms: E0 80 80
            // decodes to 0, below 0x800.
            const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
                 cp != 0xFFFF;
          }
          if (ok) {
            // Skips the flush, so a valid character joins the pending run unchanged.
            i += len;
            continue;
          }
          ref = kReplacement;
        }
    }
    flush(i);
    out.append(ref);
    i += width;
    run = i;
  }
  flush(n);
}

// Appends arguments to a string owned by the caller, which must outlive the encoder. A failure
// does not stop the walk: the first message is kept in `error`, and the caller has to check it
// before using the text.
struct Encoder {
  std::string& out;
  std::optional<std::string> error;

  void Value(const Arg& a) {
    // Must return before the opening tag is written, as null is a self-closed element.
    if (a.kind() == Arg::Kind::kNull) {
      out += "<value/>";
      return;
    }
    out += "<value>";
    switch (a.kind()) {
      case Arg::Kind::kNull: break;
      case Arg::Kind::kString:
        out += "<string>";
        AppendEscaped(out, a.str());
        out += "</string>";
        break;
      case Arg::Kind::kInt: fmt::format_to(std::back_inserter(out), "<int>{}</int>", a.int_value()); break;
      case Arg::Kind::kUInt: fmt::format_to(std::back_inserter(out), "<i4>{}</i4>", a.uint_value()); break;
      case Arg::Kind::kBool: out += a.bool_value() ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
      case Arg::Kind::kDouble: {
        const double d = a.double_value();
        // XML-RPC has no notation for infinity or NaN. The incomplete element left here does no
        // harm because EncodeCall discards the text once `error` is set.
        if (!std::isfinite(d)) {
          if (!error) error = "xmlrpc encode error: a double must be finite";
          break;
        }
        char buf[400];  // the fixed form of the largest double has 309 digits
        // Gives the shortest digits that read back as the same double, without an exponent, which
        // XML-RPC does not allow: 1e-7 becomes 0.0000001. Tiny values are the longest, 5e-324
        // taking 326 characters, so the buffer always suffices.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        out += "<double>";
        out.append(buf, end);
        out += "</double>";
        break;
      }
      case Arg::Kind::kList:
        out += "<array><data>";
        for (const Arg& e : a.list()) Value(e);
        out += "</data></array>";
        break;
      case Arg::Kind::kMap:
        out += "<struct>";
        for (const auto& [k, v] : a.map()) {
          out += "<member><name>";
          AppendEscaped(out, k);
          out += "</name>";
          Value(v);
          out += "</member>";
        }
        out += "</struct>";
        break;
    }
    out += "</value>";
  }
};

// ---------------------------------------------------------------------------
// Decoding

constexpr int kMaxDepth = 200;  // nesting of arrays and structs in an answer

enum class Kind { kBool, kInt, kString, kDouble, kArray, kStruct };

// What a value element decodes to. Texts are not copied: `text` names the
// element whose character data is the text (`trim` for untyped values).
struct Decoded {
  Kind kind = Kind::kString;
  bool b = false;
  int64_t i = 0;
  // Usable only while the document and the buffer it was parsed from are intact.
  pugi::xml_node text;
  bool trim = false;
};

Error DecodeError(std::string_view what) { return Error::Plain(fmt::format("xmlrpc decode error: {}", what)); }

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

std::string_view TrimSpace(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The character data of a scalar type element (small: numbers and flags).
Result<std::string> ScalarText(pugi::xml_node type) {
  // Text may come in several nodes, for example around a CDATA section, so the pieces are joined
  // before parsing.
  std::string s;
  for (pugi::xml_node c : type.children()) {
    if (!IsText(c)) return DecodeError(fmt::format("unexpected element in <{}>", type.name()));
    s += c.value();
  }
  return s;
}

Result<int64_t> ParseInt(std::string_view s, std::string_view type) {
  s = TrimSpace(s);
  // std::from_chars accepts a minus sign but no plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requires the whole text to be consumed, so "12x" fails, as do an empty text and a number
  // beyond int64_t.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    return DecodeError(fmt::format("invalid <{}> value", type));
  return v;
}

Status DecodeValue(pugi::xml_node value, int depth, Decoded* out);

Status DecodeArray(pugi::xml_node array, int depth) {
  pugi::xml_node data;
  for (pugi::xml_node c : array.children()) {
    if (c.type() == pugi::node_element && std::strcmp(c.name(), "data") == 0 && !data) data = c;
    else return DecodeError("an <array> holds one <data> element");
  }
  for (pugi::xml_node v : data.children()) {
    if (v.type() != pugi::node_element || std::strcmp(v.name(), "value") != 0)
      return DecodeError("<data> holds only <value> elements");
    // A null `out` asks for checking alone; the result of a nested value is not needed here. An
    // array with no child at all passes as empty.
    RETURN_IF_ERROR(DecodeValue(v, depth + 1, nullptr));
  }
  return {};
}

// Calls `f(name node, value node)` for each member of a struct.
template <class F>
Status ForEachMember(pugi::xml_node st, F&& f) {
  for (pugi::xml_node m : st.children()) {
    if (m.type() != pugi::node_element || std::strcmp(m.name(), "member") != 0)
      return DecodeError("<struct> holds only <member> elements");
    pugi::xml_node name = m.child("name");
    pugi::xml_node value = m.child("value");
    if (!name || !value) return DecodeError("a <member> needs a <name> and a <value>");
    // The first error from `f` ends the walk, so later members are not visited.
    RETURN_IF_ERROR(f(name, value));
  }
  return {};
}

// Checks the whole value (nested values included) and, when `out` is given,
// fills in its kind and scalar content.
Status DecodeValue(pugi::xml_node value, int depth, Decoded* out) {
  if (depth > kMaxDepth) return DecodeError("values nested too deeply");
  pugi::xml_node type;
  bool has_text = false;
  for (pugi::xml_node c : value.children()) {
    if (c.type() == pugi::node_element) {
      if (type) return DecodeError("a <value> holds one type element");
      type = c;
    } else if (IsText(c)) {
      // Blank text around the type element is mere layout and is tolerated.
      has_text = has_text || !TrimSpace(c.value()).empty();
    }
  }
  Decoded d;
  // XML-RPC reads an untyped value as a string. "<value> hi </value>" gives "hi", whereas blanks
  // inside a <string> element are kept.
  if (!type) {
    d.kind = Kind::kString;  // no type element: the text itself, trimmed
    d.text = value;
    d.trim = true;
    if (out != nullptr) *out = d;
    return {};
  }
  if (has_text) return DecodeError("text beside the type element of a <value>");
  std::string_view name = type.name();
  if (name == "string") {
    for (pugi::xml_node c : type.children())
      if (!IsText(c)) return DecodeError("unexpected element in <string>");
    d.kind = Kind::kString;
    d.text = type;
  } else if (name == "int" || name == "i4" || name == "i8") {
    ASSIGN_OR_RETURN(std::string s, ScalarText(type));
    ASSIGN_OR_RETURN(d.i, ParseInt(s, name));
    d.kind = Kind::kInt;
  } else if (name == "boolean") {
    ASSIGN_OR_RETURN(std::string s, ScalarText(type));
    std::string_view t = TrimSpace(s);
    // Accepts the words as well as the digits 1 and 0.
    if (t == "1" || t == "true") d.b = true;
    else if (t == "0" || t == "false") d.b = false;
    else return DecodeError("invalid <boolean> value");
    d.kind = Kind::kBool;
  } else if (name == "double") {
    ASSIGN_OR_RETURN(std::string s, ScalarText(type));
    std::string_view t = TrimSpace(s);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // Checked for syntax but not stored: DecodeAnswer accepts a double in none of its three
    // positions.
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return DecodeError("invalid <double> value");
    d.kind = Kind::kDouble;
  } else if (name == "array") {
    // `depth` goes in unchanged because DecodeArray adds the one level itself; the struct branch
    // adds it in its lambda.
    RETURN_IF_ERROR(DecodeArray(type, depth));
    d.kind = Kind::kArray;
  } else if (name == "struct") {
    RETURN_IF_ERROR(ForEachMember(type, [&](pugi::xml_node, pugi::xml_node v) {
      return DecodeValue(v, depth + 1, nullptr);
    }));
    d.kind = Kind::kStruct;
  } else {
    return DecodeError(fmt::format("unsupported value type <{}>", name));
  }
  // Written only on success, so a failed decode leaves the caller's `*out` as it was.
  if (out != nullptr) *out = d;
  return {};
}

// The concatenated character data of `holder` (trimmed when asked), copied.
std::string CopyText(pugi::xml_node holder, bool trim) {
  std::string s;
  for (pugi::xml_node c : holder.children())
    if (IsText(c)) s += c.value();
  return trim ? std::string(TrimSpace(s)) : s;
}

// The concatenated character data of `holder`, moved to the front of
// `buffer` (the buffer the document was parsed from, in place) and returned
// in that same storage. The pieces lie in the buffer in increasing order, so
// each move goes towards the front and never overwrites a piece not yet moved.
// The document must not be used afterwards.
std::string TakeText(std::string& buffer, pugi::xml_node holder, bool trim) {
  char* const base = buffer.data();
  // Positions and lengths are collected before anything moves, since moving text would overwrite
  // the terminators and node data the walk reads.
  std::vector<std::pair<char*, size_t>> pieces;
  for (pugi::xml_node c : holder.children()) {
    if (!IsText(c)) continue;
    char* v = const_cast<char*>(c.value());
    size_t len = std::strlen(v);
    if (v < base || v + len > base + buffer.size()) return CopyText(holder, trim);  // not in the buffer
    pieces.emplace_back(v, len);
  }
  size_t total = 0;
  for (auto [v, len] : pieces) {
    // With "ab" at offset 30 and "cd" at 45, the buffer ends up starting with "abcd". Source and
    // target may overlap, hence memmove.
    std::memmove(base + total, v, len);
    total += len;
  }
  buffer.resize(total);
  if (trim) {
    std::string_view t = TrimSpace(buffer);
    size_t start = static_cast<size_t>(t.data() - buffer.data());
    if (t.empty()) start = 0;
    // The tail goes first, while `start` still fits: "  ok " has start 2 and size 2, is cut to "
    // ok", then to "ok".
    buffer.erase(start + t.size());
    buffer.erase(0, start);
  }
  // Escaped text shrinks when decoded; only a text far smaller than the
  // answer (a short message in a long document) is worth a copy of its own.
  if (buffer.size() * 8 < buffer.capacity() && buffer.capacity() > 65536) return std::string(buffer);
  // `buffer` is a reference, so the cast is needed to hand over its storage; the caller's string
  // has no defined content afterwards.
  return std::move(buffer);
}

// The type element of a value already checked by DecodeValue.
pugi::xml_node TypeElement(pugi::xml_node value) {
  for (pugi::xml_node c : value.children())
    if (c.type() == pugi::node_element) return c;
  return {};
}

pugi::xml_node FirstValue(const pugi::xml_document& doc) {
  // The search is depth first in document order, so it finds the outermost value before those
  // nested in it.
  return doc.find_node([](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::strcmp(n.name(), "value") == 0;
  });
}

// True when the text holds "<fault>", at least one character, "</fault>".
bool HasFault(std::string_view body) {
  size_t open = body.find("<fault>");
  if (open == std::string_view::npos) return false;
  size_t close = body.rfind("</fault>");
  // "<fault>" has 7 characters, so 8 demands one more in between: in "<fault></fault>" the end tag
  // is at 7 and the answer is false.
  return close != std::string_view::npos && close >= open + 8;
}

Result<pugi::xml_node> ParseDocument(pugi::xml_document& doc, pugi::xml_parse_result r) {
  if (!r) return DecodeError(fmt::format("XML syntax error at offset {}: {}", r.offset, r.description()));
  pugi::xml_node v = FirstValue(doc);
  if (!v) return DecodeError("no <value> element");
  return v;
}

// The fault's own error, or the error of decoding it.
Error DecodeFault(const std::string& body) {
  pugi::xml_document doc;
  // Parses a copy, unlike DecodeAnswer's in-place parse, because the caller still puts the
  // unaltered body into the error.
  auto parsed = ParseDocument(doc, doc.load_buffer(body.data(), body.size(), pugi::parse_default,
                                                   pugi::encoding_utf8));
  if (!parsed.ok()) return parsed.error();
  Decoded d;
  Status st = DecodeValue(*parsed, 0, &d);
  if (!st.ok()) return st.error();
  if (d.kind != Kind::kStruct) return DecodeError("fault: <struct> expected");
  int64_t code = 0;
  std::string text;
  st = ForEachMember(TypeElement(*parsed), [&](pugi::xml_node name, pugi::xml_node value) -> Status {
    std::string n = CopyText(name, false);
    Decoded m;
    // Decoded again because the check above kept nothing of nested values; depth 1 is their true
    // level.
    RETURN_IF_ERROR(DecodeValue(value, 1, &m));
    // Members may come in any order and unknown ones are ignored. A missing code stays 0, a
    // missing text stays empty, and a repeated member overrides the earlier one.
    if (n == "faultCode") {
      if (m.kind != Kind::kInt) return DecodeError("fault: faultCode: integer expected");
      code = m.i;
    } else if (n == "faultString") {
      if (m.kind != Kind::kString) return DecodeError("fault: faultString: text expected");
      text = CopyText(m.text, m.trim);
    }
    return {};
  });
  if (!st.ok()) return st.error();
  return Error::Plain(fmt::format("Fault({}): {}", code, errors::Shortened(text)));
}

Error ClientFailure(ClientErrCode code, std::string msg, std::shared_ptr<const HTTPResponse> http,
                    std::optional<Error> cause = std::nullopt) {
  std::shared_ptr<const Error> err;
  if (cause) err = std::make_shared<const Error>(std::move(*cause));
  return ClientError{code, std::move(msg), std::move(http), std::move(err)};
}

}  // namespace

Result<std::string> EncodeCall(std::string_view method, const std::vector<Arg>& params) {
  std::string out;
  // An estimate to avoid regrowing the string, with an eighth extra for escapes: an 800-byte
  // string adds 800 + 100 + 40. Too low a guess costs only a reallocation.
  size_t guess = 128 + method.size();
  for (const Arg& a : params)
    if (a.kind() == Arg::Kind::kString) guess += a.str().size() + a.str().size() / 8 + 40;
    else guess += 48;
  out.reserve(guess);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>";
  // Appended without escaping, so the method name must hold no XML special characters.
  out += method;
  out += "</methodName><params>";
  Encoder enc{out, std::nullopt};
  for (const Arg& a : params) {
    out += "<param>";
    enc.Value(a);
    out += "</param>";
  }
  out += "</params></methodCall>";
  if (enc.error) return Error::Plain(*enc.error);
  return out;
}

Result<Response> DecodeAnswer(std::string body, HTTPResponse head) {
  // Of the errors built below, just the fault carries the body; the others get the rest of the
  // head with an empty one.
  head.Body.clear();
  // Has to come before the in-place parse, which rewrites `body`.
  if (HasFault(body)) {
    Error fault = DecodeFault(body);
    head.Body = std::move(body);
    return ClientFailure(ClientErrCode::RESPONSE_XMLRPC_FAULT, "server response",
                         std::make_shared<const HTTPResponse>(std::move(head)), std::move(fault));
  }
  // Moves `head` away, so it may run once per call; each use sits in a return statement.
  auto http = [&head] { return std::make_shared<const HTTPResponse>(std::move(head)); };

  pugi::xml_document doc;
  // Parsing writes into `body`, and the nodes then point into it.
  auto first = ParseDocument(doc, doc.load_buffer_inplace(body.data(), body.size(), pugi::parse_default,
                                                          pugi::encoding_utf8));
  if (!first.ok()) return ClientFailure(ClientErrCode::RESPONSE_XMLRPC_PARSE, "unmarshal xmlrpc", http(), first.error());
  Decoded top;
  Status st = DecodeValue(*first, 0, &top);
  if (st.ok() && top.kind != Kind::kArray) st = DecodeError("the answer's value is not an <array>");
  if (!st.ok()) return ClientFailure(ClientErrCode::RESPONSE_XMLRPC_PARSE, "unmarshal xmlrpc", http(), st.error());

  // The array was checked whole above; decode its first three values.
  std::vector<pugi::xml_node> values;
  for (pugi::xml_node v : TypeElement(*first).child("data").children()) {
    values.push_back(v);
    // Further values are ignored, though the check above has already required them to be well
    // formed.
    if (values.size() == 3) break;
  }
  if (values.size() < 3) {
    size_t n = values.size();
    return ClientFailure(ClientErrCode::RESPONSE_CRV_PARSE,
                         fmt::format("answer array: 3 values expected, got {}", n), http());
  }
  Decoded flag, payload, code;
  for (auto [node, d] : {std::pair{values[0], &flag}, {values[1], &payload}, {values[2], &code}}) {
    Status s = DecodeValue(node, 1, d);
    if (!s.ok()) return ClientFailure(ClientErrCode::RESPONSE_XMLRPC_PARSE, "unmarshal xmlrpc", http(), s.error());
  }
  // The types are verified before the flag is acted on, so a malformed answer is reported as such
  // even when it signals failure.
  if (flag.kind != Kind::kBool) return ClientFailure(ClientErrCode::RESPONSE_CRV_PARSE, "index 0: boolean expected", http());
  if (payload.kind != Kind::kString && payload.kind != Kind::kInt)
    return ClientFailure(ClientErrCode::RESPONSE_CRV_PARSE, "index 1: int or string expected", http());
  if (code.kind != Kind::kInt) return ClientFailure(ClientErrCode::RESPONSE_CRV_PARSE, "index 2: int expected", http());
  // Keeps the cast to the error enum below from receiving a value outside 32 bits, such as
  // 2147483648.
  if (code.i < INT32_MIN || code.i > INT32_MAX)
    return ClientFailure(ClientErrCode::RESPONSE_CRV_PARSE, "index 2: error code out of range", http());

  std::string text;
  int64_t number = 0;
  if (payload.kind == Kind::kString) text = TakeText(body, payload.text, payload.trim);  // last use of the document
  else number = payload.i;
  // On failure the payload text becomes the error's message; an integer payload leaves it empty.
  if (!flag.b) return Error(errors::ResponseError{static_cast<errors::CrvErrCode>(code.i), std::move(text)});
  // One of the two is filled: a text payload leaves `number` at 0, an integer leaves `text` empty.
  return Response(std::move(text), number);
}

}  // namespace crvapi
