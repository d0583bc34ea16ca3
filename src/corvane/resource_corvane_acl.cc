#include "corvane/resource_corvane_acl.h"

#include <fmt/format.h>

#include "corvane/helpers.h"
#include "crvapi/acl.h"
#include "plugin/log.h"
#include "plugin/resource_data.h"

namespace corvane {

namespace {
plugin::Schema ACLComponent(std::string description);
plugin::Result<int64_t> ResourceIDNumber(const plugin::ResourceAccessor& d);
}  // namespace

plugin::Resource resourceCorvaneACL() {
  plugin::Resource r;
  r.Description = "An access-control rule of the cloud, written in ACL string syntax.";
  r.Schema["user"] = ACLComponent("User component of the new rule. ACL String Syntax is expected.");
  r.Schema["resource"] = ACLComponent("Resource component of the new rule. ACL String Syntax is expected.");
  r.Schema["rights"] = ACLComponent("Rights component of the new rule. ACL String Syntax is expected.");
  r.Create = resourceCorvaneACLCreate;
  r.Read = resourceCorvaneACLRead;
  r.Delete = resourceCorvaneACLDelete;
  r.ImportPassthrough = true;
  return r;
}

plugin::Status resourceCorvaneACLCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(std::string user, aclParseUsers(d.GetOk("user").first.AsString()));
  ASSIGN_OR_RETURN(std::string resource, aclParseResources(d.GetOk("resource").first.AsString()));
  ASSIGN_OR_RETURN(std::string rights, aclParseRights(d.GetOk("rights").first.AsString()));
  crvapi::Result<int64_t> id = c->ACLs().CreateRule(user, resource, rights);
  if (!id.ok()) return toPluginError(id.error());
  const std::string created = std::to_string(id.value());
  d.SetId(created);
  RETURN_IF_ERROR(resourceCorvaneACLRead(d, meta));
  if (d.Id().empty()) {
    // The new rule is not in the pool: keep its ID, so that the host keeps
    // track of it, and report the failure.
    d.SetId(created);
    return plugin::Error{fmt::format("ACL with ID '{}' not found.", created)};
  }
  return {};
}

plugin::Status resourceCorvaneACLRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::schemas::acl::Pool> pool = c->ACLs().Info();
  if (!pool.ok()) return toPluginError(pool.error());
  ASSIGN_OR_RETURN(int64_t id, ResourceIDNumber(d));
  for (const crvapi::schemas::acl::ACL& rule : pool->ACLs) {
    if (rule.ID == id) return {};
  }
  // Deleted outside the provider: drop it from the state so that the host
  // plans it again, instead of failing every later refresh.
  plugin::Logf("[WARN] Removing ACL rule %s from state because it no longer exists in Corvane", d.Id().c_str());
  d.SetId("");
  return {};
}

plugin::Status resourceCorvaneACLDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(int64_t id, ResourceIDNumber(d));
  return deleteFailed(c->ACLs().DeleteRule(id));
}

// Filled during static initialisation, before any request; read-only after.
const std::map<std::string, uint64_t> aclResourceValues = {
    {"VM", 0x1000000000ULL},
    {"HOST", 0x2000000000ULL},
    {"NET", 0x4000000000ULL},
    {"IMAGE", 0x8000000000ULL},
    {"USER", 0x10000000000ULL},
    {"TEMPLATE", 0x20000000000ULL},
    {"GROUP", 0x40000000000ULL},
    // bit 43 (0x80000000000) has no name
    {"DATASTORE", 0x100000000000ULL},
    {"CLUSTER", 0x200000000000ULL},
    {"DOCUMENT", 0x400000000000ULL},
    {"ZONE", 0x800000000000ULL},
    {"SECGROUP", 0x1000000000000ULL},
    {"VDC", 0x2000000000000ULL},
    {"VROUTER", 0x4000000000000ULL},
    {"MARKETPLACE", 0x8000000000000ULL},
    {"MARKETPLACEAPP", 0x10000000000000ULL},
    {"VMGROUP", 0x20000000000000ULL},
    {"VNTEMPLATE", 0x40000000000000ULL},
};

const std::map<std::string, uint64_t> aclRightValues = {
    {"USE", 0x1},
    {"MANAGE", 0x2},
    {"ADMIN", 0x4},
    {"CREATE", 0x8},
};

namespace {

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Whole-text match of ^([#@%]\d+|\*)$ with ASCII digits.
bool IsIDComponent(std::string_view s) {
  if (s == "*") return true;
  if (s.size() < 2 || (s[0] != '#' && s[0] != '@' && s[0] != '%')) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The flag bit of an ID component's prefix, plus its number.
plugin::Result<uint64_t> PrefixedNumber(std::string_view text, uint64_t flag) {
  size_t skip = 0;
  while (skip < text.size() && text[skip] == text[0]) ++skip;
  ASSIGN_OR_RETURN(int64_t n, ParseInt64(text.substr(skip)));
  return flag + static_cast<uint64_t>(n);
}

}  // namespace

plugin::Result<uint64_t> aclCalculateIDs(std::string_view text) {
  if (!IsIDComponent(text)) {
    return plugin::Error{fmt::format("ID String {} malformed", text)};
  }
  switch (text[0]) {
    case '#':
      return PrefixedNumber(text, 0x100000000ULL);
    case '@':
      return PrefixedNumber(text, 0x200000000ULL);
    case '*':
      return uint64_t{0x400000000ULL};
    case '%':
      return PrefixedNumber(text, 0x800000000ULL);
  }
  return uint64_t{0};
}

plugin::Result<std::string> aclParseUsers(std::string_view text) {
  ASSIGN_OR_RETURN(uint64_t v, aclCalculateIDs(text));
  return fmt::format("{:X}", v);
}

plugin::Result<std::string> aclParseResources(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '/');
  if (parts.size() != 2) {
    return plugin::Error{fmt::format("Resource '{}' malformed", text)};
  }
  uint64_t sum = 0;
  for (std::string_view name : Split(parts[0], '+')) {
    auto it = aclResourceValues.find(AsciiUpper(name));
    if (it == aclResourceValues.end()) {
      return plugin::Error{fmt::format("Resource '{}' does not exist.", name)};
    }
    sum += it->second;
  }
  ASSIGN_OR_RETURN(uint64_t id, aclCalculateIDs(parts[1]));
  return fmt::format("{:x}", sum + id);
}

plugin::Result<std::string> aclParseRights(std::string_view text) {
  uint64_t sum = 0;
  for (std::string_view name : Split(text, '+')) {
    auto it = aclRightValues.find(AsciiUpper(name));
    if (it == aclRightValues.end()) {
      return plugin::Error{fmt::format("Right '{}' does not exist.", name)};
    }
    sum += it->second;
  }
  return fmt::format("{:x}", sum);
}

namespace {

plugin::Schema ACLComponent(std::string description) {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeString;
  s.Required = true;
  s.ForceNew = true;
  s.Description = std::move(description);
  return s;
}

plugin::Result<int64_t> ResourceIDNumber(const plugin::ResourceAccessor& d) {
  const std::string id = d.Id();
  plugin::Result<int64_t> n = ParseInt64(id);
  if (!n.ok()) return plugin::Error{fmt::format("Failed to convert {} to integer: {}", id, n.error().message)};
  return n;
}

}  // namespace

}  // namespace corvane
