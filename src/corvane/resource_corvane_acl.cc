#include "corvane/resource_corvane_acl.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/values.h"
#include "crvapi/acl.h"
#include "crvapi/zone.h"
#include "plugin/log.h"
#include "plugin/resource_data.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kResourceAttr[] = "resource", kRightsAttr[] = "rights", kUserAttr[] = "user", kZoneAttr[] = "zone";

}  // namespace

namespace {
using Encoder = plugin::Result<uint64_t> (*)(std::string_view);
using Formatter = std::optional<std::string> (*)(uint64_t);
plugin::Schema ACLComponent(std::string description, Encoder encode);
plugin::Result<int64_t> ResourceIDNumber(const plugin::ResourceAccessor& d);
plugin::Status flattenACLRule(plugin::ResourceAccessor& d, const crvapi::schemas::acl::ACL& rule);
std::optional<std::string> OwnZone(const crvapi::Controller& c);
void RememberOwnZone(const crvapi::Controller& c, const std::string& zone);
std::optional<std::string> OnlyZone(const crvapi::Controller& c);
}  // namespace

plugin::Resource resourceCorvaneACL() {
  plugin::Resource r;
  r.Description = "An access-control rule of the cloud, written in ACL string syntax.";
  r.IDDescription = "The rule's ID, the decimal text of the cloud's integer ID.";
  r.Schema[kUserAttr] =
      ACLComponent("User component of the new rule. ACL String Syntax is expected.", aclUsersValue);
  r.Schema[kResourceAttr] =
      ACLComponent("Resource component of the new rule. ACL String Syntax is expected.", aclResourcesValue);
  r.Schema[kRightsAttr] =
      ACLComponent("Rights component of the new rule. ACL String Syntax is expected.", aclRightsValue);
  r.Schema[kZoneAttr] = ACLComponent(
      "Zone the rule applies in: the cloud's zone ID (such as `\"0\"`), or `*` for every zone. Left out, the cloud "
      "chooses its own zone (the local one), also for the new rule of a replacement: declare `zone` to keep a rule "
      "for every zone. The plan shows that zone where the cloud has only one (else it is known after the apply). "
      "Changing this forces a new rule.",
      aclZoneValue);
  r.Schema[kZoneAttr].Required = false;
  r.Schema[kZoneAttr].Optional = true;
  r.Schema[kZoneAttr].Computed = true;
  r.Create = resourceCorvaneACLCreate;
  r.Read = resourceCorvaneACLRead;
  r.Delete = resourceCorvaneACLDelete;
  r.CustomizeDiff = resourceCorvaneACLCustomizeDiff;
  r.ImportPassthrough = true;
  return r;
}

plugin::Status resourceCorvaneACLCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(std::string user, aclParseUsers(d.GetOk(kUserAttr).first.AsString()));
  ASSIGN_OR_RETURN(std::string resource, aclParseResources(d.GetOk(kResourceAttr).first.AsString()));
  ASSIGN_OR_RETURN(std::string rights, aclParseRights(d.GetOk(kRightsAttr).first.AsString()));
  // Without a zone the cloud puts the rule in its own zone.
  std::string zone;
  if (auto [text, set] = d.GetOk(kZoneAttr); set) {
    ASSIGN_OR_RETURN(uint64_t number, aclZoneValue(text.AsString()));
    zone = fmt::format("{:x}", number);
  }
  const CreateRequest request{&kACLKind, ruleIdentity(user, resource, rights, zone),
                              fmt::format("(user {}, resource {}, rights {}{})", d.GetString(kUserAttr),
                                          d.GetString(kResourceAttr), d.GetString(kRightsAttr),
                                          zone.empty() ? "" : ", zone " + d.GetString(kZoneAttr)),
                              [&] {
                                return zone.empty() ? c->ACLs().CreateRule(user, resource, rights)
                                                    : c->ACLs().CreateRule(user, resource, rights, zone);
                              },
                              ""};
  ASSIGN_OR_RETURN(int64_t id, createEntity(d, *c, request));
  if (zone.empty()) {
    // The cloud put the rule in its own zone, the same for every create
    // that names none: it is read back from the first such rule only.
    if (std::optional<std::string> own = OwnZone(*c)) {
      zone = *own;
    } else {
      // A pool answer shared with a call that began before the rule was
      // made may lack it; the second call begins after this one returned.
      crvapi::Result<std::shared_ptr<const crvapi::ACLPool>> pool = c->ACLs().Shared();
      for (int attempt = 0; attempt < 2 && pool.ok() && zone.empty(); ++attempt) {
        if (const crvapi::schemas::acl::ACL* made = (*pool)->Find(id)) {
          zone = made->Zone;
        } else if (attempt == 0) {
          pool = c->ACLs().Shared();
        }
      }
      if (zone.empty()) {
        return plugin::Error{fmt::format("ACL rule {} was created, but its zone could not be read back: {}", id,
                                         pool.ok() ? std::string("the rule pool does not list it")
                                                   : pool.error().message())};
      }
      RememberOwnZone(*c, zone);
    }
  }
  // The rule the cloud answered for (or the one found after a lost answer,
  // by these very components) is the rule sent: the state is written from
  // it, without reading the whole pool back.
  crvapi::schemas::acl::ACL rule;
  rule.ID = id;
  rule.User = std::move(user);
  rule.Resource = std::move(resource);
  rule.Rights = std::move(rights);
  rule.Zone = std::move(zone);
  return flattenACLRule(d, rule);
}

plugin::Status resourceCorvaneACLRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  // The pool answer is shared with the reads running at the same moment.
  crvapi::Result<std::shared_ptr<const crvapi::ACLPool>> pool = c->ACLs().Shared();
  if (!pool.ok()) return toPluginError(pool.error());
  ASSIGN_OR_RETURN(int64_t id, ResourceIDNumber(d));
  if (const crvapi::schemas::acl::ACL* rule = (*pool)->Find(id)) return flattenACLRule(d, *rule);
  // Deleted outside the provider: drop it from the state so that the host
  // plans it again, instead of failing every later refresh.
  plugin::Logf("[WARN] Removing ACL rule %s from state because it no longer exists in Corvane", d.Id().c_str());
  d.SetId("");
  return {};
}

plugin::Status resourceCorvaneACLCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta) {
  // A replacement is planned as a create too (by the host, with no prior state).
  if (!d.IsCreate() || !d.GetRawConfig(kZoneAttr).IsNull()) return {};
  plugin::Result<const crvapi::Controller*> c = getControllerMeta(meta);
  if (!c.ok()) return {};
  // A cloud of one zone puts a rule that names none in that zone. Where the
  // pool cannot be read, or lists more zones, the zone is the apply's.
  std::optional<std::string> only = OnlyZone(**c);
  if (!only) return {};
  return d.SetNew(kZoneAttr, plugin::Value::String(*only));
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

constexpr uint64_t kUserFlag = 0x100000000ULL;     // "#<id>"
constexpr uint64_t kGroupFlag = 0x200000000ULL;    // "@<id>"
constexpr uint64_t kAllFlag = 0x400000000ULL;      // "*"
constexpr uint64_t kClusterFlag = 0x800000000ULL;  // "%<id>"
constexpr uint64_t kIDFlags = 0xF00000000ULL;
constexpr uint64_t kIDField = 0xFFFFFFFFULL;  // the rule's 32-bit ID field
constexpr uint64_t kIDComponent = kIDFlags | kIDField;

// Longer texts are cut in messages, so that a pasted blob stays readable.
constexpr size_t kQuotedMax = 64;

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

// Names of a table in the order of their bits, which is the order the cloud
// prints them in.
std::vector<std::pair<uint64_t, std::string>> ByBit(const std::map<std::string, uint64_t>& table) {
  std::vector<std::pair<uint64_t, std::string>> out;
  for (const auto& [name, bit] : table) out.emplace_back(bit, name);
  std::sort(out.begin(), out.end());
  return out;
}

// The bits of "+"-joined names; a name named twice counts once.
plugin::Result<uint64_t> NameBits(std::string_view names, const std::map<std::string, uint64_t>& table,
                                  std::string_view whole, const char* component, const char* kind,
                                  const char* unknown) {
  uint64_t bits = 0;
  for (std::string_view name : Split(names, '+')) {
    if (name.empty()) {
      return plugin::Error{fmt::format("{} {} malformed: empty {}", component, aclQuote(whole), kind)};
    }
    auto it = table.find(AsciiUpper(name));
    if (it == table.end()) return plugin::Error{fmt::format("{} {} does not exist.", unknown, aclQuote(name))};
    bits |= it->second;
  }
  return bits;
}

// "a+b+c" of the names whose bits `bits` holds; nullopt when a bit has no name.
std::optional<std::string> BitNames(uint64_t bits, const std::vector<std::pair<uint64_t, std::string>>& names) {
  std::string out;
  for (const auto& [bit, name] : names) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += '+';
    out += name;
    bits &= ~bit;
  }
  if (bits != 0 || out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string aclQuote(std::string_view text) {
  if (text.size() <= kQuotedMax) return Quote(text);
  size_t cut = kQuotedMax;
  // Do not split a UTF-8 sequence: back up to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} bytes)", Quote(text.substr(0, cut)), text.size());
}

plugin::Result<uint64_t> aclCalculateIDs(std::string_view text) {
  if (!IsIDComponent(text)) {
    // Digits alone are most likely a user ID without its "#".
    const bool digits = !text.empty() && text.size() <= 20 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return plugin::Error{fmt::format("ID String {} malformed: an ID is written #<ID> (a user), @<ID> (a group), "
                                     "%<ID> (a cluster) or * (all){}",
                                     aclQuote(text), digits ? fmt::format(", such as \"#{}\"", text) : "")};
  }
  uint64_t flag = 0;
  switch (text[0]) {
    case '*':
      return kAllFlag;
    case '#':
      flag = kUserFlag;
      break;
    case '@':
      flag = kGroupFlag;
      break;
    default:
      flag = kClusterFlag;
  }
  // The number fills the rule's 32-bit ID field; a larger one would spill
  // into the flag bits and name another kind of ID.
  plugin::Result<uint64_t> n = ParseUint64(text.substr(1));
  if (!n.ok() || *n > kIDField) {
    return plugin::Error{
        fmt::format("ID String {} out of range: the ID must be at most {}", aclQuote(text), kIDField)};
  }
  return flag | *n;
}

plugin::Result<uint64_t> aclUsersValue(std::string_view text) { return aclCalculateIDs(text); }

plugin::Result<uint64_t> aclResourcesValue(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '/');
  if (parts.size() != 2) {
    return plugin::Error{fmt::format("Resource {} malformed", aclQuote(text))};
  }
  ASSIGN_OR_RETURN(uint64_t bits, NameBits(parts[0], aclResourceValues, text, "Resource", "resource kind", "Resource"));
  ASSIGN_OR_RETURN(uint64_t id, aclCalculateIDs(parts[1]));
  return bits | id;
}

plugin::Result<uint64_t> aclRightsValue(std::string_view text) {
  return NameBits(text, aclRightValues, text, "Rights", "right", "Right");
}

plugin::Result<std::string> aclParseUsers(std::string_view text) {
  ASSIGN_OR_RETURN(uint64_t v, aclUsersValue(text));
  return fmt::format("{:X}", v);
}

plugin::Result<std::string> aclParseResources(std::string_view text) {
  ASSIGN_OR_RETURN(uint64_t v, aclResourcesValue(text));
  return fmt::format("{:x}", v);
}

plugin::Result<std::string> aclParseRights(std::string_view text) {
  ASSIGN_OR_RETURN(uint64_t v, aclRightsValue(text));
  return fmt::format("{:x}", v);
}

std::optional<std::string> aclFormatID(uint64_t value) {
  const uint64_t id = value & kIDField;
  switch (value & ~kIDField) {
    case kUserFlag:
      return fmt::format("#{}", id);
    case kGroupFlag:
      return fmt::format("@{}", id);
    case kAllFlag:
      if (id == 0) return std::string("*");
      return std::nullopt;
    case kClusterFlag:
      return fmt::format("%{}", id);
  }
  return std::nullopt;
}

std::optional<std::string> aclFormatUsers(uint64_t value) { return aclFormatID(value); }

plugin::Result<uint64_t> aclZoneValue(std::string_view text) {
  if (text == "*") return kAllFlag;
  uint64_t id = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 10);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || id > kIDField) {
    return plugin::Error{fmt::format("Zone {} malformed: give the zone's ID, such as \"0\", or \"*\" for every zone",
                                     aclQuote(text))};
  }
  return kUserFlag | id;
}

std::optional<std::string> aclFormatZone(uint64_t value) {
  if (value == kAllFlag) return std::string("*");
  if ((value & ~kIDField) == kUserFlag) return std::to_string(value & kIDField);
  return std::nullopt;
}

std::optional<std::string> aclFormatResources(uint64_t value) {
  static const std::vector<std::pair<uint64_t, std::string>> names = ByBit(aclResourceValues);
  std::optional<std::string> kinds = BitNames(value & ~kIDComponent, names);
  std::optional<std::string> id = aclFormatID(value & kIDComponent);
  if (!kinds || !id) return std::nullopt;
  return *kinds + "/" + *id;
}

std::optional<std::string> aclFormatRights(uint64_t value) {
  static const std::vector<std::pair<uint64_t, std::string>> names = ByBit(aclRightValues);
  return BitNames(value, names);
}

namespace {

// What a configured client learnt of the cloud's zones, kept for the
// client's life: no call of the provider adds or removes a zone. `own` is the
// cloud's own zone (the rule record's hexadecimal zone), the same for every
// rule created without a zone, read back from the first one; `only` the ID
// of the one zone the pool lists ("" when it lists more), read by the first
// plan of such a rule. Shared by the calls of a run; a client gone is
// forgotten.
struct ClientZones {
  std::weak_ptr<const crvapi::RPCCaller> client;
  std::optional<std::string> own, only;
};
struct KnownZones {
  std::mutex mu;
  std::map<const crvapi::RPCCaller*, ClientZones> zones;
};
KnownZones& knownZones() {
  static KnownZones z;
  return z;
}

// The client's entry, made anew when the client at that address is another
// one; under the lock.
ClientZones& zonesOf(KnownZones& z, const crvapi::Controller& c) {
  std::erase_if(z.zones, [](const auto& e) { return e.second.client.expired(); });
  ClientZones& e = z.zones[c.Client.get()];
  if (e.client.lock() != c.Client) e = ClientZones{c.Client, std::nullopt, std::nullopt};
  return e;
}

std::optional<std::string> OwnZone(const crvapi::Controller& c) {
  KnownZones& z = knownZones();
  std::lock_guard<std::mutex> lock(z.mu);
  return zonesOf(z, c).own;
}

void RememberOwnZone(const crvapi::Controller& c, const std::string& zone) {
  KnownZones& z = knownZones();
  std::lock_guard<std::mutex> lock(z.mu);
  zonesOf(z, c).own = zone;
}

// The ID of the cloud's only zone; none when the pool lists more than one or
// cannot be read (a failed read is tried again by the next plan).
std::optional<std::string> OnlyZone(const crvapi::Controller& c) {
  KnownZones& z = knownZones();
  {
    std::lock_guard<std::mutex> lock(z.mu);
    if (const std::optional<std::string>& only = zonesOf(z, c).only) {
      if (only->empty()) return std::nullopt;
      return only;
    }
  }
  crvapi::Result<std::shared_ptr<const crvapi::schemas::zone::Pool>> zones = c.Zones().Shared();
  if (!zones.ok()) return std::nullopt;
  const std::string only = (*zones)->Zones.size() == 1 ? std::to_string((*zones)->Zones.front().ID) : "";
  std::lock_guard<std::mutex> lock(z.mu);
  zonesOf(z, c).only = only;
  if (only.empty()) return std::nullopt;
  return only;
}

// Whether two texts name the same rule component.
bool SameComponent(Encoder encode, std::string_view a, std::string_view b) {
  plugin::Result<uint64_t> x = encode(a), y = encode(b);
  return x.ok() && y.ok() && *x == *y;
}

plugin::Schema ACLComponent(std::string description, Encoder encode) {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeString;
  s.Required = true;
  s.ForceNew = true;
  s.Description = std::move(description);
  // A malformed component is refused at plan, before any cloud call.
  s.ValidateFunc = [encode](const plugin::Value& v, const std::string&) {
    plugin::ValidateResult r;
    if (!v.IsNull() && v.IsKnown() && v.type().kind() == plugin::Type::Kind::kString) {
      plugin::Result<uint64_t> n = encode(v.AsString());
      if (!n.ok()) r.errors.push_back(n.error().message);
    }
    return r;
  };
  // "vm+net/@1" and "NET+VM/@1" are one rule: no replacement between them.
  s.DiffSuppressFunc = [encode](const std::string&, const plugin::Value& old_value, const plugin::Value& new_value) {
    return old_value.type().kind() == plugin::Type::Kind::kString &&
           new_value.type().kind() == plugin::Type::Kind::kString &&
           SameComponent(encode, old_value.AsString(), new_value.AsString());
  };
  return s;
}

// The hexadecimal number of a rule record's component.
std::optional<uint64_t> RecordNumber(std::string_view hex) {
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
  if (ec != std::errc() || ptr != hex.data() + hex.size()) return std::nullopt;
  return v;
}

// Writes one component back in ACL string syntax. A text in the state that
// names the same number (another letter case or order) is kept as written.
plugin::Status flattenComponent(plugin::ResourceAccessor& d, const char* key, std::string_view hex, Encoder encode,
                                Formatter format, int64_t id) {
  std::optional<uint64_t> number = RecordNumber(hex);
  std::optional<std::string> text = number ? format(*number) : std::nullopt;
  if (!text) {
    plugin::Logf("[WARN] ACL rule %lld: the %s component %s has no ACL string form; the state keeps its value",
                 static_cast<long long>(id), key, Quote(hex).c_str());
    return {};
  }
  plugin::Result<uint64_t> current = encode(d.GetString(key));
  if (current.ok() && *current == *number) return {};
  return d.Set(key, plugin::Value::String(*text));
}

plugin::Status flattenACLRule(plugin::ResourceAccessor& d, const crvapi::schemas::acl::ACL& rule) {
  RETURN_IF_ERROR(flattenComponent(d, kUserAttr, rule.User, aclUsersValue, aclFormatUsers, rule.ID));
  RETURN_IF_ERROR(flattenComponent(d, kResourceAttr, rule.Resource, aclResourcesValue, aclFormatResources, rule.ID));
  RETURN_IF_ERROR(flattenComponent(d, kRightsAttr, rule.Rights, aclRightsValue, aclFormatRights, rule.ID));
  // A cloud whose records carry no zone leaves the attribute as it is.
  if (rule.Zone.empty()) return {};
  return flattenComponent(d, kZoneAttr, rule.Zone, aclZoneValue, aclFormatZone, rule.ID);
}

plugin::Result<int64_t> ResourceIDNumber(const plugin::ResourceAccessor& d) {
  const std::string id = d.Id();
  plugin::Result<int64_t> n = ParseInt64(id);
  if (!n.ok()) return plugin::Error{fmt::format("Failed to convert {} to integer: {}", id, n.error().message)};
  return n;
}

}  // namespace

}  // namespace corvane
