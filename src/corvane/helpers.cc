/*
 * Turns provider values into the cloud's template text and back, and finds, regroups or forgets
 * the cloud entity behind a resource. Lists become text by being printed and then split again;
 * tags and single-key attributes share that printing on the way out and are parsed again on the
 * way in. Entity lookups start from the resource ID and fall back to its name, and the group
 * changes build on those lookups. Failed reads end either in an error or in a cleared ID, which is
 * how the existence test learns that an entity is gone. The validators catch bad keys and texts
 * before a template is built. Nothing here keeps state between calls: results go into the accessor
 * or template passed in, or are returned.
 */
#include "corvane/helpers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "plugin/log.h"

namespace corvane {

namespace {

// Compares bytes directly, so the locale plays no part and a negative char, such as a byte of a
// UTF-8 sequence, is simply not white space; std::isspace would need a cast first.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The printed list split at runs of white space, joined by `sep`, with the
// brackets stripped from both ends.
std::string JoinPrinted(const std::string& printed, std::string_view sep) {
  std::string out;
  bool first = true;
  size_t i = 0;
  while (i < printed.size()) {
    while (i < printed.size() && IsSpace(printed[i])) ++i;
    // White space at the end of the input stops the loop here, before a separator is added for a
    // piece that does not exist.
    if (i >= printed.size()) break;
    size_t j = i;
    while (j < printed.size() && !IsSpace(printed[j])) ++j;
    if (!first) out.append(sep);
    out.append(printed, i, j - i);
    first = false;
    i = j;
  }
  // Stripping comes after joining and takes every bracket at either end, not just one pair: "[[1
  // 2]]" with "," is first joined to "[[1,2]]" and then cut to "1,2". For "[]" the two ends meet
  // and the result is empty.
  size_t b = 0, e = out.size();
  while (b < e && (out[b] == '[' || out[b] == ']')) ++b;
  while (e > b && (out[e - 1] == '[' || out[e - 1] == ']')) --e;
  return out.substr(b, e - b);
}

// Builds the form that JoinPrinted takes apart again: brackets outside, one space between
// elements. An empty vector gives "[]", which JoinPrinted turns into an empty text.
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

// Shared by both integer parsers so that their messages read alike. Quoting escapes control
// characters, so odd input stays visible in the message.
plugin::Error ParseError(std::string_view text, const char* why) {
  return plugin::Error{fmt::format("cannot parse {} as an integer: {}", Quote(text), why)};
}

}  // namespace

// Gives the index of the first equal entry, or -1. Index 0 is a match, so callers must test for >=
// 0 and not for truth. The comparison is case-sensitive, which is why callers pass names in the
// case the list uses.
int inArray(std::string_view text, const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  return -1;
}

// Recurses into lists and maps: the numbers 1 and 2 in a list print as "[1 2]", a map from a to 1
// as "map[a:1]". Unknown and null are dealt with first, at every level, so the typed accessors
// below only meet values that are present.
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
      // A known value that still has the dynamic kind has no form of its own and prints like a
      // null.
      break;
  }
  return "<nil>";
}

// Goes through the printed form: 1, 2, 3 with "," becomes "[1 2 3]" and then "1,2,3". A null list
// comes out as "<nil>", not as an empty text, so callers should check for null first.
std::string ArrayToString(const plugin::Value& list, std::string_view sep) {
  return JoinPrinted(DefaultForm(list), sep);
}

std::string ArrayToString(const std::vector<int64_t>& values, std::string_view sep) {
  return JoinPrinted(PrintList(values, [](int64_t i) { return std::to_string(i); }), sep);
}

// The texts are printed without quotes, so "a" and "b" with "," give "[a b]" and then "a,b".
std::string ArrayToString(const std::vector<std::string>& values, std::string_view sep) {
  return JoinPrinted(PrintList(values, [](const std::string& s) { return s; }), sep);
}

// Null, zero, an empty text and an empty collection count as empty. An unknown value does not,
// since it may still turn out to hold something, and neither does false, which cannot be told from
// a deliberate choice.
bool isEmptyValue(const plugin::Value& v) {
  using K = plugin::Type::Kind;
  if (!v.IsKnown()) return false;
  if (v.IsNull()) return true;
  switch (v.type().kind()) {
    case K::kNumber:
      // A whole number is compared as an integer. A big number is ruled out before the float
      // comparison and is never taken for zero.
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

// Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable. Other control
// characters without a short escape become hex: byte 0x01 gives \x01.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  // The loop variable is unsigned so that bytes from 0x80 up do not compare as negative and fall
  // into the control character branch.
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

plugin::Result<uint64_t> ParseUint64(std::string_view text) {
  if (text.empty()) return ParseError(text, "invalid syntax");
  // Checking the digits first keeps the two errors apart: a text of twenty nines followed by "x"
  // is reported as bad syntax, where from_chars alone would report the overflow. It also refuses
  // signs and spaces.
  for (char c : text) {
    if (c < '0' || c > '9') return ParseError(text, "invalid syntax");
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) return ParseError(text, "value out of range");
  if (ec != std::errc() || ptr != text.data() + text.size()) return ParseError(text, "invalid syntax");
  return v;
}

// Takes one optional sign and then digits only. The magnitude is parsed unsigned because the
// lowest value, -9223372036854775808, has a magnitude that does not fit in int64_t.
plugin::Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return ParseError(text, "invalid syntax");
  for (char c : digits) {
    if (c < '0' || c > '9') return ParseError(text, "invalid syntax");
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)ptr;
  // The negative side reaches one further than the positive: 2^63 is allowed after a minus sign,
  // 2^63 - 1 otherwise.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  // Both tests are needed: when the digits overflow even uint64_t, from_chars leaves the magnitude
  // at 0, which would pass the limit.
  if (ec == std::errc::result_out_of_range || magnitude > limit) return ParseError(text, "value out of range");
  // Negates in unsigned arithmetic, where wrapping is defined. For a magnitude of 2^63 the
  // complement plus one is 2^63 again, which converts to the lowest int64_t; negating it as a
  // signed value would overflow.
  if (negative) return static_cast<int64_t>(~magnitude + 1);
  return static_cast<int64_t>(magnitude);
}

// ---- The configured value ---------------------------------------------------

plugin::Result<const crvapi::Controller*> getControllerMeta(const plugin::Meta& meta) {
  // std::any_cast matches the exact stored type, so each way of holding the controller needs its
  // own test, and a pointer to const counts as a different type from a plain pointer. The result
  // is borrowed: it stays valid only as long as the controller that the meta holds or points to.
  const crvapi::Controller* c = nullptr;
  // Settings that are not known yet carry their own message, which says more than the general
  // error at the end.
  if (auto* unknown = std::any_cast<SettingsNotKnown>(&meta)) return plugin::Error{unknown->message};
  if (auto* v = std::any_cast<crvapi::Controller>(&meta)) {
    c = v;
  } else if (auto* p = std::any_cast<crvapi::Controller*>(&meta)) {
    c = *p;
  } else if (auto* cp = std::any_cast<const crvapi::Controller*>(&meta)) {
    c = *cp;
  } else if (auto* sp = std::any_cast<std::shared_ptr<crvapi::Controller>>(&meta)) {
    c = sp->get();
  } else if (auto* csp = std::any_cast<std::shared_ptr<const crvapi::Controller>>(&meta)) {
    c = csp->get();
  }
  // Catches three cases at once: a meta of some other type, a stored null pointer and a controller
  // without a client.
  if (c == nullptr || !c->Client) {
    return plugin::Error{"internal error: the provider is not configured with a Corvane API client"};
  }
  return c;
}

// Only the message survives the conversion. Tests on the kind of error, such as isNoExists, have
// to run on the crvapi error beforehand.
plugin::Error toPluginError(const crvapi::Error& err) { return plugin::Error{err.message()}; }

plugin::Status toPluginStatus(const crvapi::Status& st) {
  if (st.ok()) return {};
  return toPluginError(st.error());
}

// ---- Lock levels ------------------------------------------------------------------

plugin::Result<crvapi::LockLevel> StringToLockLevel(std::string_view text) {
  // The names match in upper case only; "use" is an error.
  if (text == "USE") return crvapi::LockLevel::Use;
  if (text == "MANAGE") return crvapi::LockLevel::Manage;
  if (text == "ADMIN") return crvapi::LockLevel::Admin;
  if (text == "ALL") return crvapi::LockLevel::All;
  return plugin::Error{fmt::format("Unexpected Lock level {}", text)};
}

// A number outside 1 to 4 gives an empty text and not an error, so the caller has to notice it.
std::string LockLevelToString(int64_t level) {
  switch (level) {
    case 1: return "USE";
    case 2: return "MANAGE";
    case 3: return "ADMIN";
    case 4: return "ALL";
  }
  return "";
}

// ---- Entity controllers -------------------------------------------------------------

crvapi::UserController getUserController(int64_t id, const crvapi::Controller& c) { return c.User(id); }

namespace {

// The entity ID of a resource: its ID when it has one, else the ID of the
// entity named `name` as `by_name` finds it.
template <class ByName>
crvapi::Result<int64_t> EntityID(const plugin::ResourceAccessor& d, ByName by_name) {
  // The ID wins over the name, so a resource whose name has changed in the configuration still
  // resolves to the same entity. The name lookup runs only when there is no ID yet.
  const std::string id = d.Id();
  if (id.empty()) return by_name(d.GetString("name"));
  plugin::Result<uint64_t> n = ParseUint64(id);
  if (!n.ok()) return crvapi::Error::Plain(n.error().message);
  // ParseUint64 accepts values up to 2^64 - 1. From 2^63 on, the cast below would turn them into
  // negative IDs, so 9223372036854775808 is refused here.
  if (n.value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return crvapi::Error::Plain(fmt::format("cannot parse {} as an integer: value out of range", Quote(id)));
  }
  return static_cast<int64_t>(n.value());
}

}  // namespace

// A failed ID parse or name lookup returns from here with its error, before a controller is made.
// The other getters of this group work the same way.
crvapi::Result<crvapi::GroupController> getGroupController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c) {
  ASSIGN_OR_RETURN(int64_t id, EntityID(d, [&](const std::string& name) { return c.Groups().ByName(name); }));
  return c.Group(id);
}

// The filter narrows the name lookup only; it has no effect when the resource already has an ID.
crvapi::Result<crvapi::ImageController> getImageController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c, std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id,
                   EntityID(d, [&](const std::string& name) { return c.Images().ByName(name, filter); }));
  return c.Image(id);
}

crvapi::Result<crvapi::SecurityGroupController> getSecurityGroupController(const plugin::ResourceAccessor& d,
                                                                           const crvapi::Controller& c,
                                                                           std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id,
                   EntityID(d, [&](const std::string& name) { return c.SecurityGroups().ByName(name, filter); }));
  return c.SecurityGroup(id);
}

crvapi::Result<crvapi::TemplateController> getTemplateController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id,
                   EntityID(d, [&](const std::string& name) { return c.Templates().ByName(name, filter); }));
  return c.Template(id);
}

crvapi::Result<crvapi::VMGroupController> getVMGroupController(const plugin::ResourceAccessor& d,
                                                               const crvapi::Controller& c,
                                                               std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id,
                   EntityID(d, [&](const std::string& name) { return c.VMGroups().ByName(name, filter); }));
  return c.VMGroup(id);
}

crvapi::Result<crvapi::VDCController> getVDCController(const plugin::ResourceAccessor& d,
                                                       const crvapi::Controller& c) {
  ASSIGN_OR_RETURN(int64_t id, EntityID(d, [&](const std::string& name) { return c.VDCs().ByName(name); }));
  return c.VDC(id);
}

crvapi::Result<crvapi::VMController> getVirtualMachineController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter) {
  // Callers can pass the same three-value filter as for the other entities, and the fourth value
  // is filled in here. A filter of any other length goes through unchanged.
  if (filter.size() == 3) filter.push_back(-1);  // any state
  ASSIGN_OR_RETURN(int64_t id, EntityID(d, [&](const std::string& name) { return c.VMs().ByName(name, filter); }));
  return c.VM(id);
}

crvapi::Result<crvapi::VirtualNetworkController> getVirtualNetworkController(const plugin::ResourceAccessor& d,
                                                                             const crvapi::Controller& c,
                                                                             std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id,
                   EntityID(d, [&](const std::string& name) { return c.VirtualNetworks().ByName(name, filter); }));
  return c.VirtualNetwork(id);
}

// ---- Group change -------------------------------------------------------------------

namespace {

// Picks the group ID that ChangeGroup sends when the "group" attribute is empty: 0, or the value
// of the "gid" attribute.
enum class EmptyGroup { kZero, kCurrent };

// Takes the lookup result rather than a controller, so that a failed lookup is reported here and
// each caller stays a single line. The group name is resolved before Chown, so an unknown group
// leaves the entity as it was.
template <class EntityCtl>
plugin::Status ChangeGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                           const crvapi::Result<EntityCtl>& entity, EmptyGroup empty) {
  if (!entity.ok()) return toPluginError(entity.error());
  int64_t gid = 0;
  const std::string group = d.GetString("group");
  if (!group.empty()) {
    crvapi::Result<int64_t> found = c.Groups().ByName(group);
    if (!found.ok()) return toPluginError(found.error());
    gid = found.value();
  } else if (empty == EmptyGroup::kCurrent) {
    gid = d.GetInt("gid");
  }
  return toPluginStatus(entity->Chown(-1, gid));
}

}  // namespace

// Clearing the "group" attribute of an image sends group ID 0, as it does for templates and VM
// groups.
plugin::Status changeImageGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  return ChangeGroup(d, c, getImageController(d, c), EmptyGroup::kZero);
}

plugin::Status changeTemplateGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  return ChangeGroup(d, c, getTemplateController(d, c), EmptyGroup::kZero);
}

plugin::Status changeVMGroupGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  return ChangeGroup(d, c, getVMGroupController(d, c), EmptyGroup::kZero);
}

// Unlike images, an empty "group" attribute here sends the group ID from "gid". Virtual machines
// and virtual networks follow the same rule.
plugin::Status changeSecurityGroupGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  return ChangeGroup(d, c, getSecurityGroupController(d, c), EmptyGroup::kCurrent);
}

plugin::Status changeVmGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  return ChangeGroup(d, c, getVirtualMachineController(d, c), EmptyGroup::kCurrent);
}

plugin::Status changeVNetGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c) {
  return ChangeGroup(d, c, getVirtualNetworkController(d, c), EmptyGroup::kCurrent);
}

// Writes the group name only if the attribute is already in use or the resource is being imported.
// Otherwise a group assigned by the cloud would appear in state for an attribute the user never
// set.
void readGroup(plugin::ResourceAccessor& d, const std::string& gname, bool imported) {
  if (imported || !d.GetString("group").empty()) (void)d.Set("group", plugin::Value::String(gname));
}

// ---- Entity gone ---------------------------------------------------------------

const char* goneWarning(EntityKind kind) {
  // Each text is a printf format to which removeFromState passes one string, so a new text must
  // hold exactly one %s. The switch has no default, which lets the compiler warn when an entity
  // kind is added without a text.
  switch (kind) {
    case EntityKind::kGroup:
      return "[WARN] Removing group %s from state because it no longer exists in Corvane";
    case EntityKind::kImage:
      return "[WARN] Removing image %s from state because it no longer exists in Corvane";
    case EntityKind::kSecurityGroup:
      return "[WARN] Removing security group %s from state because it no longer exists in Corvane";
    case EntityKind::kTemplate:
      return "[WARN] Removing virtual machine template %s from state because it no longer exists in Corvane";
    case EntityKind::kVMGroup:
      return "[WARN] Removing virtual machine group %s from state because it no longer exists in Corvane";
    case EntityKind::kVDC:
      return "[WARN] Removing virtual data center %s from state because it no longer exists in Corvane";
    case EntityKind::kVirtualMachine:
      return "[WARN] Removing virtual machine %s from state because it no longer exists in Corvane";
    case EntityKind::kVirtualNetwork:
      return "[WARN] Removing virtual network %s from state because it no longer exists in Corvane";
  }
  // Reached only for a value outside the named kinds.
  return "[WARN] Removing %s from state because it no longer exists in Corvane";
}

// The status code is reachable only through a client error of the HTTP response kind, and even
// then the response can be null, so each step is checked before the next one.
bool isHTTPNotFound(const crvapi::Error& err) {
  const crvapi::errors::ClientError* ce = err.AsClientError();
  if (ce == nullptr || ce->Code != crvapi::errors::ClientErrCode::RESPONSE_HTTP) return false;
  const crvapi::errors::HTTPResponse* resp = ce->GetHTTPResponse();
  return resp != nullptr && resp->StatusCode == 404;
}

// Tests the API's own error code, which is separate from the HTTP status that isHTTPNotFound looks
// at.
bool isNoExists(const crvapi::Error& err) { return err.IsCrvCode(crvapi::errors::CrvErrCode::NO_EXISTS); }

// An entity that is already gone counts as deleted, so a repeated delete succeeds.
plugin::Status deleteFailed(const crvapi::Status& st) {
  if (st.ok() || isNoExists(st.error())) return {};
  return toPluginError(st.error());
}

void removeFromState(plugin::ResourceAccessor& d, EntityKind kind) {
  // The name is read for the log line while the resource still has its ID.
  const std::string name = d.GetString("name");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format comes from goneWarning and is not a literal, hence the warning switched off around
  // this one call.
  plugin::Logf(goneWarning(kind), name.c_str());
#pragma GCC diagnostic pop
  // The empty ID is the sign that the entity is gone; resourceExists tests for exactly this.
  d.SetId("");
}

// Only an HTTP 404 removes the resource from state. Any other lookup error is passed on and the ID
// stays, so a passing failure does not make the provider forget an entity.
plugin::Status readLookupFailed(plugin::ResourceAccessor& d, EntityKind kind, const crvapi::Error& err) {
  if (isHTTPNotFound(err)) {
    removeFromState(d, kind);
    return {};
  }
  return toPluginError(err);
}

// Needs an ID as well as the "no exists" code: without an ID there is no state entry to drop, so
// the caller gets the error instead.
plugin::Status readInfoFailed(plugin::ResourceAccessor& d, EntityKind kind, const crvapi::Error& err) {
  if (!d.Id().empty() && isNoExists(err)) {
    removeFromState(d, kind);
    return {};
  }
  return toPluginError(err);
}

// ---- Existence test --------------------------------------------------------------

plugin::Result<bool> resourceExists(const ReadFunc& read, plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  // The read has to come first, since it is what clears the ID of a vanished entity. It also
  // updates the accessor, so this test has side effects on it.
  plugin::Status st = read(d, meta);
  if (!st.ok()) return std::move(st).error();
  return !d.Id().empty();
}

// ---- Template keys and texts: the checks made at plan ---------------------------

bool isTemplateKey(std::string_view key) {
  // The cloud's parser reads a key only from a letter or `_` on.
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  // The ranges are spelled out so that only ASCII passes, whatever the locale. "_1" and "a1" are
  // keys; "a-b" and any text with an accented letter are not.
  for (unsigned char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Returns an empty text if everything can be stored, else the first problem found, worded to
// follow a subject: validateText puts the attribute name in front of "holds the control character
// ...".
std::string unstorableText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // A carriage return is refused too, so text with Windows line endings does not pass.
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
        return fmt::format("holds the control character {}, which the cloud cannot store as written (only tab and "
                           "line feed can be kept)",
                           Quote(std::string(1, static_cast<char>(c))));
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: decoded, so that a non-character is named by its code point.
    const size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Keeps the payload bits of the lead byte: the shift gives the mask 0x1F, 0x0F or 0x07 for 2,
    // 3 or 4 bytes. For E2 82 AC the code point grows from 0x2 to 0x82 and then to 0x20AC.
    uint32_t cp = len == 0 ? 0 : c & (0x7Fu >> len);
    // The length is checked before any following byte is read, so a sequence cut off at the end of
    // the text is reported and not read past.
    bool valid = len != 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Right byte patterns are not enough. Also refused are overlong forms (C0 80 decodes to 0,
    // which needs one byte only), surrogates and values above U+10FFFF.
    valid = valid && !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                       cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF));
    if (!valid) {
      return fmt::format("holds a byte sequence that is not UTF-8 at byte {}, which the cloud cannot store", i);
    }
    // The 66 non-characters: U+FDD0 to U+FDEF and the last two code points of every plane.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) {
      // The mask in the test ignores the plane and the lowest bit: 0x1FFFF & 0xFFFE is 0xFFFE, so
      // one comparison covers the last two code points of every plane.
      return fmt::format("holds the non-character U+{:04X}, which the cloud cannot store as written", cp);
    }
    i += len;
  }
  return "";
}

namespace {

// Known and non-null are tested before the kind. Validators skip whatever fails this, so a value
// still unknown at plan raises no error.
bool IsKnownText(const plugin::Value& v) {
  return v.IsKnown() && !v.IsNull() && v.type().kind() == plugin::Type::Kind::kString;
}
bool IsKnownNumber(const plugin::Value& v) { return v.IsKnown() && !v.IsNull() && v.IsNumber(); }

}  // namespace

// The returned function holds its own copy of the flag, as it outlives this call. An unset
// attribute passes even when non_empty is true, since null is skipped; only a text that is present
// and empty is refused.
plugin::ValidateFunc validateText(bool non_empty) {
  return [non_empty](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownText(v)) return r;
    const std::string& text = v.AsString();
    if (non_empty && text.empty()) r.errors.push_back(fmt::format("{} must not be empty", key));
    if (std::string why = unstorableText(text); !why.empty()) r.errors.push_back(fmt::format("{} {}", key, why));
    return r;
  };
}

// For whole numbers the upper bound can never be exceeded, so only the lower one matters; a larger
// number that arrives as a float is still refused by it.
plugin::ValidateFunc validateIntAtLeast(int64_t at_least) {
  return validateIntBetween(at_least, std::numeric_limits<int64_t>::max());
}

// Both ends are inclusive: with 1 and 10, both 1 and 10 pass, and 0 and 11 do not.
plugin::ValidateFunc validateIntBetween(int64_t at_least, int64_t at_most) {
  return [at_least, at_most](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownNumber(v)) return r;
    const std::string shown = v.NumberText();
    // A number beyond the 64-bit range arrives as text or as a float.
    const bool below = v.IsInt() ? v.AsInt() < at_least : v.AsFloat() < static_cast<double>(at_least);
    // Whole numbers are compared as integers because a double cannot hold every integer above 2^53
    // exactly.
    const bool above = v.IsInt() ? v.AsInt() > at_most : v.AsFloat() > static_cast<double>(at_most);
    if (below) {
      r.errors.push_back(fmt::format("{} must be at least {}, got {}", key, at_least, shown));
    } else if (above) {
      r.errors.push_back(fmt::format("{} must be at most {}, got {}", key, at_most, shown));
    }
    return r;
  };
}

// The bound itself is refused: with 0, the value 0 fails and 0.1 passes.
plugin::ValidateFunc validateFloatAbove(double above) {
  return [above](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownNumber(v)) return r;
    // Written as a negated "greater than" so that NaN, for which every comparison is false, is
    // refused as well.
    if (!(v.AsFloat() > above)) {
      r.errors.push_back(fmt::format("{} must be greater than {}, got {}", key, above, v.NumberText()));
    }
    return r;
  };
}

// Checks each key for its form, then against the reserved names, and then for clashes with other
// keys. Entries in `reserved` must be upper case, because the upper-case form of the key is what
// gets looked up. All problems are collected, so the user sees them in one go.
plugin::ValidateFunc validateTemplateKeyMap(std::string what, std::vector<std::string> reserved) {
  return [what = std::move(what), reserved = std::move(reserved)](const plugin::Value& m, const std::string& attr) {
    plugin::ValidateResult r;
    if (!m.IsKnown() || m.IsNull() || m.type().kind() != plugin::Type::Kind::kMap) return r;
    std::map<std::string, std::vector<std::string>> by_upper;  // keys are sorted within each group
    for (const auto& [key, value] : m.entries()) {
      const std::string upper = crvapi::dynamic::ToUpper(key);
      if (!isTemplateKey(key)) {
        r.errors.push_back(fmt::format("{}: the {} key {} is not a template key: use letters, digits and _ only, starting with a letter or _",
                                       attr, what, Quote(key)));
        // A key that has failed one check skips the rest, so it is reported once and takes no part
        // in the clash check.
        continue;
      }
      if (inArray(upper, reserved) >= 0) {
        r.errors.push_back(fmt::format("{}: the {} key {} names the template key {}, which the resource or the "
                                       "cloud uses itself; use another key",
                                       attr, what, Quote(key), upper));
        continue;
      }
      // Tags are written under upper-case names, so "env" and "Env" would end up as one template
      // key; grouping by that name finds such pairs.
      by_upper[upper].push_back(key);
      if (IsKnownText(value)) {
        if (std::string why = unstorableText(value.AsString()); !why.empty()) {
          r.errors.push_back(fmt::format("{}: the value of {} {}", attr, Quote(key), why));
        }
      }
    }
    for (const auto& [upper, keys] : by_upper) {
      if (keys.size() < 2) continue;
      std::string names;
      for (size_t i = 0; i < keys.size(); ++i) {
        // Joins the names as in a sentence: three keys read "ENV", "Env" and "env", two keys just
        // have " and " between them.
        if (i > 0) names += i + 1 == keys.size() ? " and " : ", ";
        names += Quote(keys[i]);
      }
      r.errors.push_back(
          fmt::format("{}: keys {} name the same template key {}; keep one of them", attr, names, upper));
    }
    return r;
  };
}

// ---- Tags ------------------------------------------------------------------------

namespace {

plugin::Status AddTagPairs(crvapi::dynamic::Template& tpl, const plugin::Value& tags, bool replace) {
  for (const auto& [key, value] : tags.entries()) {
    const std::string upper = crvapi::dynamic::ToUpper(key);
    // A template can hold several pairs with the same key, so the old ones have to go first or
    // they would remain beside the new value.
    if (replace) tpl.Del(upper);
    // Texts are taken as they are; other kinds are written in their printed form, so a true
    // becomes "true".
    const std::string text = value.type().kind() == plugin::Type::Kind::kString ? value.AsString() : DefaultForm(value);
    crvapi::Status st = tpl.AddPair(upper, text);
    // Stops at the first failure; tags added before it stay in the template.
    if (!st.ok()) return toPluginError(st.error());
  }
  return {};
}

}  // namespace

plugin::Status addTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags) {
  return AddTagPairs(tpl, tags, false);
}

plugin::Status updateTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags) {
  return AddTagPairs(tpl, tags, true);
}

// Removes tags that are stored but no longer planned, then writes the planned ones. Template keys
// in neither map are left alone. The result tells only whether a key was removed: a changed value
// alone returns false.
bool replaceTags(crvapi::dynamic::Template& tpl, const plugin::Value& stored, const plugin::Value& planned) {
  std::set<std::string> kept;
  // Compared in upper case, so renaming a tag from "env" to "ENV" does not count as a removal.
  for (const auto& [key, value] : planned.entries()) kept.insert(crvapi::dynamic::ToUpper(key));
  bool removed = false;
  for (const auto& [key, value] : stored.entries()) {
    const std::string upper = crvapi::dynamic::ToUpper(key);
    // A stored tag that the template no longer holds is skipped, so it does not make the result
    // true.
    if (kept.count(upper) != 0 || tpl.GetPairs(upper).empty()) continue;
    tpl.Del(upper);
    removed = true;
  }
  (void)updateTags(tpl, planned);
  return removed;
}

// Reads back only the configured tags, under the spelling used in the configuration: a pair ENV is
// stored as "env" if that is the configured key. If none is found, the attribute keeps its old
// value.
plugin::Status flattenTagsScan(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl) {
  const plugin::Value configured = d.Get("tags");
  std::map<std::string, std::string> upper_keys;  // configured key -> its upper-case form
  for (const auto& [key, value] : configured.entries()) upper_keys[key] = crvapi::dynamic::ToUpper(key);
  std::map<std::string, plugin::Value> found;
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Kind() != crvapi::dynamic::ElementKind::kPair) continue;
    const auto& pair = static_cast<const crvapi::dynamic::Pair&>(e);
    // Walks all configured keys without stopping at a match, since two spellings can share one
    // upper-case form.
    for (const auto& [key, upper] : upper_keys) {
      if (upper == pair.Key()) found[key] = plugin::Value::String(pair.Value);
    }
  }
  if (found.empty()) return {};
  return d.Set("tags", plugin::Value::Map(plugin::Type::String(), std::move(found)));
}

// Collects every pair whose key is not listed in `not_tags`, leaving out vectors. The listed names
// must match the case of the template's keys. If a key occurs more than once, the last pair wins.
std::map<std::string, std::string> tagsOf(const crvapi::dynamic::Template& tpl,
                                          const std::vector<std::string>& not_tags) {
  std::map<std::string, std::string> found;
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Kind() != crvapi::dynamic::ElementKind::kPair || inArray(e.Key(), not_tags) >= 0) continue;
    found[e.Key()] = static_cast<const crvapi::dynamic::Pair&>(e).Value;
  }
  return found;
}

void dropTagsOf(crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags) {
  // tagsOf returns a separate map, so deleting from the template does not disturb the loop.
  for (const auto& [key, value] : tagsOf(tpl, not_tags)) tpl.Del(key);
}

plugin::Value tagsValue(const crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags) {
  std::map<std::string, plugin::Value> out;
  for (auto& [key, value] : tagsOf(tpl, not_tags)) out.emplace(key, plugin::Value::String(std::move(value)));
  return plugin::Value::Map(plugin::Type::String(), std::move(out));
}

plugin::Status readAllTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                           const std::vector<std::string>& not_tags) {
  // Does nothing for a schema without this attribute, so callers need not check for it.
  if (d.schema().count(kAllTags) == 0) return {};
  return d.Set(kAllTags, tagsValue(tpl, not_tags));
}

// Works in two modes. With `all_but` given, every pair except those keys becomes a tag under its
// template name; without it, only configured tags are read, under their configured spelling.
plugin::Status readTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                        const std::vector<std::string>* all_but) {
  const plugin::Value configured = d.Get("tags");
  std::map<std::string, plugin::Value> found;
  if (all_but != nullptr) {
    for (auto& [key, value] : tagsOf(tpl, *all_but)) found[key] = plugin::Value::String(std::move(value));
    if (found.empty()) return {};
    return d.Set("tags", plugin::Value::Map(plugin::Type::String(), std::move(found)));
  }
  // With no tags configured the attribute is left alone, so tags set by others in the cloud do not
  // show up as a difference.
  if (configured.size() == 0) return {};
  std::map<std::string, std::string> upper_keys;  // configured key -> its upper-case form
  for (const auto& [key, value] : configured.entries()) upper_keys[key] = crvapi::dynamic::ToUpper(key);
  for (const crvapi::dynamic::Element& e : tpl.Elements()) {
    if (e.Kind() != crvapi::dynamic::ElementKind::kPair) continue;
    const auto& pair = static_cast<const crvapi::dynamic::Pair&>(e);
    for (const auto& [key, upper] : upper_keys) {
      if (upper == pair.Key()) found[key] = plugin::Value::String(pair.Value);
    }
  }
  // Set even if nothing was found, unlike in flattenTagsScan, so tags deleted outside Terraform
  // show up as missing.
  return d.Set("tags", plugin::Value::Map(plugin::Type::String(), std::move(found)));
}

// ---- Attributes kept as single template keys ---------------------------------------

const TemplateKey kDescriptionKey{"description", "DESCRIPTION", KeyConv::kText, WhenAbsent::kRemove};

plugin::Schema descriptionSchema(std::string description) {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeString;
  s.Optional = true;
  s.Description = std::move(description);
  // An empty description is allowed; only characters that the cloud cannot store are refused.
  s.ValidateFunc = validateText(false);
  return s;
}

namespace {

// The pair text of a set attribute, or nullopt when the attribute is not set.
std::optional<std::string> KeyText(const plugin::ResourceAccessor& d, const TemplateKey& k) {
  auto [v, set] = d.GetOk(k.attr);
  if (!set) return std::nullopt;
  switch (k.conv) {
    case KeyConv::kText: return v.AsString();
    case KeyConv::kInt: return std::to_string(v.AsInt());
    // Six decimals in every case: 0.5 is written as "0.500000".
    case KeyConv::kCPU: return fmt::format("{:.6f}", v.AsFloat());
    // The order of the list is kept: 3 and 1 give "3,1".
    case KeyConv::kIDs: return ArrayToString(v, ",");
  }
  return std::nullopt;
}

// The attribute value of a pair text; null when the text does not convert.
plugin::Value KeyValue(const std::string& text, KeyConv conv) {
  switch (conv) {
    case KeyConv::kText: return plugin::Value::String(text);
    case KeyConv::kInt: {
      auto n = ParseInt64(text);
      return n.ok() ? plugin::Value::Int(n.value()) : plugin::Value();
    }
    case KeyConv::kCPU: {
      char* end = nullptr;
      // strtod sets errno on a range error but never clears it, so an old value would look like a
      // failure of this call.
      errno = 0;
      const double f = std::strtod(text.c_str(), &end);
      // The empty text needs its own test: strtod stops at its start, which is also its end, and
      // it would pass as 0. The end check refuses trailing characters, as in "1.5x".
      if (text.empty() || end != text.c_str() + text.size() || errno != 0) return plugin::Value();
      return plugin::Value::Float(f);
    }
    case KeyConv::kIDs: {
      std::vector<plugin::Value> ids;
      std::string_view rest = text;
      for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        // Empty pieces are skipped, so "1,,2," gives 1 and 2, and an empty text gives an empty
        // list rather than null. A piece that is not a number makes the whole value null.
        if (!piece.empty()) {
          auto n = ParseInt64(piece);
          if (!n.ok()) return plugin::Value();
          ids.push_back(plugin::Value::Int(n.value()));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      return plugin::Value::List(std::move(ids));
    }
  }
  return plugin::Value();
}

}  // namespace

// Attributes that are not set add nothing. Pairs already in the template are not removed, so for
// an existing template updateTemplateKeys is the one to use.
void addTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                     const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) {
    if (auto text = KeyText(d, k)) (void)tpl.AddPair(k.key, *text);
  }
}

bool updateTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                        const std::vector<TemplateKey>& keys) {
  bool changed = false;
  for (const TemplateKey& k : keys) {
    if (!d.HasChange(k.attr)) continue;
    changed = true;
    // Deleting before the set check means that an attribute that was unset loses its key, and one
    // that changed does not end up with two pairs.
    tpl.Del(k.key);
    if (auto text = KeyText(d, k)) (void)tpl.AddPair(k.key, *text);
  }
  return changed;
}

// A missing key and a text that does not convert both come out as null. Null is then written to
// the attribute, except for keys marked kCloud, where the attribute keeps its value.
plugin::Status readTemplateKeys(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                                const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) {
    // Lets one key list serve several schemas, including those that lack some of the attributes.
    if (d.schema().count(k.attr) == 0) continue;
    auto pairs = tpl.GetPairs(k.key);
    // With several pairs under one key the last one counts, as it does for tags.
    plugin::Value v = pairs.empty() ? plugin::Value() : KeyValue(pairs.back()->Value, k.conv);
    if (v.IsNull() && k.absent == WhenAbsent::kCloud) continue;
    RETURN_IF_ERROR(d.Set(k.attr, v));
  }
  return {};
}

// Gives the names in the form that tagsOf and its callers take, so that keys with their own
// attribute can be kept out of the tags.
std::vector<std::string> keysOf(const std::vector<TemplateKey>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const TemplateKey& k : keys) out.emplace_back(k.key);
  return out;
}

// ---- Import and waits -----------------------------------------------

bool importing(const plugin::ResourceAccessor& d, const std::string& attr) {
  // A schema without the attribute (a data source's) is never imported.
  return !d.Id().empty() && d.schema().count(attr) != 0 && d.IsNull(attr);
}

// Replaces the first placeholder only and keeps the text around it: with the state "RUNNING" it
// becomes "last state: 'RUNNING'". A message without the placeholder is returned unchanged.
std::string replaceLastState(const std::string& message, const std::string& state) {
  static constexpr std::string_view kPlaceholder = "last state: 'anythingelse'";
  std::string out = message;
  if (size_t at = out.find(kPlaceholder); at != std::string::npos) {
    out.replace(at, kPlaceholder.size(), "last state: '" + state + "'");
  }
  return out;
}

// ---- ID lists -----------------------------------------------------------------------

plugin::Value keepOrderOfSameIDs(const plugin::Value& current, const std::vector<int64_t>& read) {
  // Keeps the current order if the cloud returned the same IDs in another one, so that order alone
  // is no difference: current 3, 1 and read 1, 3 give 3, 1, but read 1, 4 gives 1, 4. A null or
  // unknown current value counts as empty.
  std::vector<int64_t> have;
  if (current.IsKnown() && !current.IsNull()) {
    for (const plugin::Value& v : current.elements()) have.push_back(v.AsInt());
  }
  // Copies are sorted because the original orders are still needed for the result. Duplicates
  // count: 1, 1, 3 is not the same as 1, 3.
  std::vector<int64_t> a = have, b = read;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const std::vector<int64_t>& order = a == b ? have : read;
  std::vector<plugin::Value> out;
  out.reserve(order.size());
  for (int64_t id : order) out.push_back(plugin::Value::Int(id));
  return plugin::Value::List(std::move(out));
}

// The first list holds the IDs to add, the second those to delete. New 1, 2, 4 against old 2, 3
// gives 1, 4 and 3. Each keeps the order of its source, and an ID repeated in one list but absent
// from the other is repeated in the result.
std::pair<std::vector<int64_t>, std::vector<int64_t>> getAddDelIntList(const std::vector<int64_t>& new_list,
                                                                       const std::vector<int64_t>& old_list) {
  auto missing_from = [](const std::vector<int64_t>& from, const std::vector<int64_t>& in) {
    std::vector<int64_t> out;
    for (int64_t id : from) {
      if (std::find(in.begin(), in.end(), id) == in.end()) out.push_back(id);
    }
    return out;
  };
  return {missing_from(new_list, old_list), missing_from(old_list, new_list)};
}

}  // namespace corvane
