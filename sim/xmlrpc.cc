/*
 * Turns the XML text of an XML-RPC call into a method name and typed parameter values, and writes
 * results and faults back out as XML text. DecodeCall parses the body into a document tree and
 * hands the value of each parameter to DecodeValue, which calls itself for arrays and structs. The
 * first error ends decoding and travels up as a Fault, so a caller gets either a complete call or
 * none. The encoders build their output by appending to a string, without a document tree, and
 * pass free text through AppendEscaped. No state is kept between calls.
 */
#include "sim/xmlrpc.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace sim {
namespace {

// Bounds the recursion of DecodeValue, so deeply nested input gets a fault instead of exhausting
// the stack. Parameters start at depth 0 and depth 64 still passes: a scalar inside 64 arrays
// decodes, inside 65 it is refused.
constexpr int kMaxDepth = 64;

base::Unexpected<Fault> Bad(int code, std::string message) {
  return base::MakeUnexpected(Fault{code, std::move(message)});
}

// The result is a view into the argument's storage, so the text behind it must outlive the result.
// Blank input gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// All character data directly inside `node` (text and CDATA runs joined).
std::string CharData(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// The only element child of `node`, or an empty node when there is none.
// Fails when there are several or when text sits beside the element.
base::Result<pugi::xml_node, Fault> OnlyElement(pugi::xml_node node, std::string_view where) {
  pugi::xml_node found;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    // Text, CDATA and comment nodes are skipped here; whitespace between tags also arrives as text
    // nodes because DecodeCall parses with parse_ws_pcdata.
    if (c.type() == pugi::node_element) {
      if (found) return Bad(kFaultInvalidRequest, fmt::format("{} holds more than one element", where));
      found = c;
    }
  }
  return found;
}

// XML 1.0 can carry neither these control characters nor invalid UTF-8; a
// string holding one could not be answered back, so it is refused on entry.
bool CarriableText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an invalid
    // lead. The bounds check that follows keeps the inner loop from reading past the end of a
    // truncated sequence.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps only the payload bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F, leaving
    // 3; the next byte adds 0x29, giving 0xE9.
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms (C0 80 would decode to 0, which fits in one byte), surrogates, values
    // beyond Unicode's range and the two noncharacters XML excludes.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

base::Result<Value, Fault> DecodeText(std::string text) {
  if (!CarriableText(text)) {
    return Bad(kFaultInvalidRequest, "a string holds a character that XML cannot carry (control character or invalid UTF-8)");
  }
  return Value::String(std::move(text));
}

// Picks the decoder by the element name inside the value. String content keeps its surrounding
// whitespace, while numbers and booleans are trimmed first. An empty value element becomes an
// empty string.
base::Result<Value, Fault> DecodeValue(pugi::xml_node value, int depth) {
  if (depth > kMaxDepth) return Bad(kFaultInvalidRequest, "values nested too deeply");
  ASSIGN_OR_RETURN(pugi::xml_node typed, OnlyElement(value, "<value>"));
  if (!typed) return DecodeText(CharData(value));  // untyped: a string
  std::string_view type = typed.name();
  if (type == "string") {
    // CharData passes over child elements, so without this check "a<b>x</b>c" would quietly decode
    // as "ac".
    for (pugi::xml_node c = typed.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) return Bad(kFaultInvalidRequest, "<string> holds an element");
    }
    return DecodeText(CharData(typed));
  }
  if (type == "int" || type == "i4" || type == "i8") {
    // The string needs a name of its own because the trimmed view points into it.
    std::string text = CharData(typed);
    std::string_view t = Trim(text);
    // std::from_chars accepts a minus sign but no leading plus.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Comparing the end pointer refuses trailing characters, as in "12abc"; the error code covers
    // missing digits and 64-bit overflow.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
      return Bad(kFaultInvalidRequest, fmt::format("<{}> holds no valid integer", type));
    }
    // Only i4 is held to 32 bits: 2147483648 is refused there but accepted in int or i8.
    if (type == "i4" && (v < INT32_MIN || v > INT32_MAX)) {
      return Bad(kFaultInvalidRequest, "<i4> value out of the 32-bit range");
    }
    return Value::Int(v);
  }
  if (type == "boolean") {
    std::string text = CharData(typed);
    std::string_view t = Trim(text);
    if (t == "1") return Value::Bool(true);
    if (t == "0") return Value::Bool(false);
    return Bad(kFaultInvalidRequest, "<boolean> must hold 0 or 1");
  }
  if (type == "double") {
    std::string text(Trim(CharData(typed)));
    if (text.empty()) return Bad(kFaultInvalidRequest, "<double> holds no number");
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a leftover ERANGE would make a
    // good number fail.
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) {
      return Bad(kFaultInvalidRequest, "<double> holds no valid number");
    }
    return Value::Double(d);
  }
  if (type == "array") {
    pugi::xml_node data = typed.child("data");
    if (!data) return Bad(kFaultInvalidRequest, "<array> without <data>");
    Value::Array items;
    // An empty data element yields an empty array. Siblings with other names are passed over.
    for (pugi::xml_node v = data.child("value"); v; v = v.next_sibling("value")) {
      ASSIGN_OR_RETURN(Value item, DecodeValue(v, depth + 1));
      items.push_back(std::move(item));
    }
    return Value::MakeArray(std::move(items));
  }
  if (type == "struct") {
    Value::Struct members;
    for (pugi::xml_node m = typed.child("member"); m; m = m.next_sibling("member")) {
      pugi::xml_node name = m.child("name");
      pugi::xml_node v = m.child("value");
      if (!name || !v) return Bad(kFaultInvalidRequest, "<member> needs <name> and <value>");
      ASSIGN_OR_RETURN(Value item, DecodeValue(v, depth + 1));
      // When a member name repeats, the later value replaces the earlier one.
      members[CharData(name)] = std::move(item);
    }
    return Value::MakeStruct(std::move(members));
  }
  // These types are accepted, but only the type name is kept; the content is dropped.
  if (type == "nil" || type == "base64" || type == "dateTime.iso8601") return Value::Other(std::string(type));
  return Bad(kFaultInvalidRequest, fmt::format("unknown value type <{}>", type));
}

}  // namespace

// For kOther the view points into this value's own string, so it must not outlive the value.
std::string_view Value::TypeName() const {
  switch (kind_) {
    case Kind::kNil: return "nil";
    case Kind::kString: return "string";
    case Kind::kInt: return "int";
    case Kind::kBool: return "boolean";
    case Kind::kDouble: return "double";
    case Kind::kArray: return "array";
    case Kind::kStruct: return "struct";
    case Kind::kOther: return str_;
  }
  return "unknown";
}

base::Result<MethodCall, Fault> DecodeCall(std::string_view body) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    return Bad(kFaultParse, fmt::format("parse error. not well formed: {} at offset {}", parsed.description(),
                                        static_cast<long long>(parsed.offset)));
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "methodCall") {
    return Bad(kFaultInvalidRequest, "server error. invalid xml-rpc call: root element must be <methodCall>");
  }
  pugi::xml_node name = root.child("methodName");
  if (!name) return Bad(kFaultInvalidRequest, "server error. invalid xml-rpc call: no <methodName>");
  MethodCall call;
  call.method = std::string(Trim(CharData(name)));
  if (call.method.empty() || call.method.size() > 256 || !CarriableText(call.method)) {
    return Bad(kFaultInvalidRequest, "server error. invalid xml-rpc call: bad method name");
  }
  if (pugi::xml_node params = root.child("params")) {
    for (pugi::xml_node p = params.child("param"); p; p = p.next_sibling("param")) {
      pugi::xml_node v = p.child("value");
      if (!v) return Bad(kFaultInvalidRequest, "server error. invalid xml-rpc call: <param> without <value>");
      auto decoded = DecodeValue(v, 0);
      if (!decoded.ok()) {
        Fault f = decoded.error();
        // Parameters are numbered from 1. With two already decoded, size() is 2 and the message
        // names param 3.
        f.message = fmt::format("server error. invalid xml-rpc. param {}: {}", call.params.size() + 1, f.message);
        return base::MakeUnexpected(std::move(f));
      }
      call.params.push_back(std::move(decoded).value());
    }
  }
  return call;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // XML parsers turn a raw carriage return into a newline; a character reference survives
      // that.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

namespace {
// Every tag opened here is closed in kTail in reverse order, so the two must change together.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<methodResponse><params><param><value><array><data>";
constexpr std::string_view kTail = "</data></array></value></param></params></methodResponse>\n";
}  // namespace

// The result is one array of three values in fixed order: success flag, body, code.
std::string EncodeResponse(bool ok, std::string_view body, int64_t code) {
  std::string out;
  // The eighth of the body size is room for escapes. This is only an estimate; the string still
  // grows if more is needed.
  out.reserve(kHead.size() + kTail.size() + body.size() + body.size() / 8 + 96);
  out += kHead;
  out += ok ? "<value><boolean>1</boolean></value>" : "<value><boolean>0</boolean></value>";
  out += "<value><string>";
  AppendEscaped(out, body);
  out += "</string></value>";
  out += fmt::format("<value><i4>{}</i4></value>", code);
  out += kTail;
  return out;
}

std::string EncodeResponseInt(int64_t body, int64_t code) {
  std::string out(kHead);
  out += "<value><boolean>1</boolean></value>";
  // Chooses the narrowest type that fits: 2147483647 goes out as i4, 2147483648 as i8.
  const char* type = body >= INT32_MIN && body <= INT32_MAX ? "i4" : "i8";
  out += fmt::format("<value><{0}>{1}</{0}></value><value><i4>{2}</i4></value>", type, body, code);
  out += kTail;
  return out;
}

// A fault takes the place of the params element and carries a struct with faultCode and
// faultString, so kHead and kTail do not apply.
std::string EncodeFault(int code, std::string_view message) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<methodResponse><fault><value><struct>"
      "<member><name>faultCode</name><value><int>";
  out += std::to_string(code);
  out += "</int></value></member><member><name>faultString</name><value><string>";
  AppendEscaped(out, message);
  out += "</string></value></member></struct></value></fault></methodResponse>\n";
  return out;
}

}  // namespace sim
