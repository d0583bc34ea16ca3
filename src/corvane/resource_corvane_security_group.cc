#include "corvane/resource_corvane_security_group.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "corvane/checked_writes.h"
#include "corvane/validators.h"
#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/delete_waits.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/template_declarations.h"
#include "corvane/values.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "corvane/shared_schemas.h"
#include "crvapi/securitygroup.h"
#include "plugin/log.h"

namespace corvane {

// The validators made by OneOf keep a reference to these vectors, so they must stay at namespace
// scope. Their order is the order in which error messages list the choices.
const std::vector<std::string> securityGroupProtocols = {"ALL", "TCP", "UDP", "ICMP", "IPSEC"};
const std::vector<std::string> securityGroupRuleTypes = {"INBOUND", "OUTBOUND"};

namespace {
using plugin::Schema;
using plugin::ValueType;

constexpr char kRuleAttr[] = "rule", kCommitAttr[] = "commit", kOutdatedVMsAttr[] = "outdated_vms";
namespace rule_attr {
constexpr char kProtocol[] = "protocol", kRuleType[] = "rule_type", kIP[] = "ip", kSize[] = "size",
               kRange[] = "range", kICMPType[] = "icmp_type", kNetworkID[] = "network_id";
}  // namespace rule_attr

// The group's single keys: its description.
const std::vector<TemplateKey> kGroupKeys = {
    described(kDescriptionKey, "Description of the Security Group Rule Set. Left out, the group has none.")};

// The rule block, a RULE vector per rule: each member, a text, is the pair
// of its key in the vector. A member left out of the configuration (or
// empty) is left out of the vector, which the cloud reads as "any" (every
// port, every address); a key the vector lacks reads back as no value.
const BlockDecl kRule{
    .attr = kRuleAttr,
    .vector = "RULE",
    .fields = {{.attr = rule_attr::kProtocol, .key = "PROTOCOL", .presence = Presence::kRequired,
                .description = "Protocol of the rule: ALL, TCP, UDP, ICMP or IPSEC",
                .validate = validateOneOf("Protocol", securityGroupProtocols)},
               {.attr = rule_attr::kRuleType, .key = "RULE_TYPE", .presence = Presence::kRequired,
                .description = "Direction of the traffic flow: INBOUND or OUTBOUND",
                .validate = validateOneOf("Rule type", securityGroupRuleTypes)},
               {.attr = rule_attr::kIP, .key = "IP", .presence = Presence::kOptional,
                .description = "IP (or starting IP with `size`) the rule applies to. Left out: every address."},
               {.attr = rule_attr::kSize, .key = "SIZE", .presence = Presence::kOptional,
                .description = "Number of IPs the rule applies to, starting with `ip`. Left out: every address from `ip`."},
               {.attr = rule_attr::kRange, .key = "RANGE", .presence = Presence::kOptional,
                .description = "Comma separated list of ports and port ranges. Left out: every port."},
               {.attr = rule_attr::kICMPType, .key = "ICMP_TYPE", .presence = Presence::kOptional,
                .description = "Type of ICMP traffic the rule applies to. Left out: every type."},
               {.attr = rule_attr::kNetworkID, .key = "NETWORK_ID", .presence = Presence::kOptional,
                .description = "VNET ID used as the source/destination IP addresses. Left out: no network."}},
    // A set: the cloud matches rules by their content, so an order of the
    // blocks in the configuration is no change.
    .description = "List of rules to be in the Security Group. A set: rules are matched to the cloud's by their content, so their order is no change.",
    .type = ValueType::TypeSet,
    .presence = Presence::kRequired,
    .min_items = 1,
    .absent_is_null = true};

plugin::Status securityGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);
plugin::Status CheckRules(const plugin::Value& rules);
std::vector<int64_t> pendingVMs(const crvapi::schemas::securitygroup::SecurityGroup& group);
}  // namespace

plugin::Resource resourceCorvaneSecurityGroup() {
  plugin::Resource r;
  r.Description = "A security group: a named set of firewall rules for virtual networks and machines.";
  r.IDDescription = "The security group's ID, the decimal text of the cloud's integer ID.";
  auto& s = r.Schema;
  // required
  s[kNameAttr] = Schema{.Type = ValueType::TypeString, .Required = true, .Description = "Name of the Security Group"};
  s[kRuleAttr] = blockSchema(kRule);
  // optional
  addKeySchemas(s, kGroupKeys);
  s[kCommitAttr] = Schema{.Type = ValueType::TypeBool, .Optional = true,
                       .Description = "Should changes to the Security Group rules be commited to running Virtual "
                                      "Machines?",
                       .Default = plugin::Value::Bool(true)};
  s[kTagsAttr] = tagsSchema();
  // computed
  s[kOutdatedVMsAttr] = Schema{.Type = ValueType::TypeList, .Computed = true,
                             .Description = "IDs of the virtual machines that use the Security Group and do not have "
                                            "its current rules yet (the cloud lists them as outdated or in error); "
                                            "while `commit` is true, a plan shows them and the apply commits the "
                                            "rules to them",
                             .Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeInt})};

  r.Create = resourceCorvaneSecurityGroupCreate;
  r.Read = resourceCorvaneSecurityGroupRead;
  r.Exists = resourceCorvaneSecurityGroupExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneSecurityGroupUpdate;
  r.Delete = resourceCorvaneSecurityGroupDelete;
  r.CustomizeDiff = securityGroupCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kSecurityGroupKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

std::shared_ptr<plugin::Resource> securityGroupRuleBlock(bool computed_only) {
  auto block = std::make_shared<plugin::Resource>();
  block->Schema = blockMembers(kRule, computed_only);
  return block;
}

plugin::Status resourceCorvaneSecurityGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  const std::string text = generateSecurityGroup(d);
  plugin::Result<int64_t> id = createEntity(
      d, *c, textCreate(kSecurityGroupKind, d.GetString(kNameAttr), text,
                        [&](const std::string& sent) { return c->SecurityGroups().Create(sent); }));
  if (!id.ok()) {
    plugin::Logf("[ERROR] Security group creation failed, error: %s", id.error().message.c_str());
    return id.error();
  }
  // Tracked from here on: a failure of the template update keeps the ID, so
  // the host records (and taints) the group instead of leaving it behind.
  const crvapi::SecurityGroupController sg = c->SecurityGroup(id.value());
  RETURN_IF_ERROR(toPluginStatus(sg.Update(generateSecurityGroupTemplate(d), crvapi::UpdateType::Merge)));

  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kSecurityGroupKind, id.value()));
  return resourceCorvaneSecurityGroupRead(d, meta);
}

plugin::Status resourceCorvaneSecurityGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto sg = getSecurityGroupController(d, *c, ReadFilter());
  if (!sg.ok()) return readLookupFailed(d, kSecurityGroupKind, sg.error());
  auto record = sg->Info(false);
  if (!record.ok()) return readInfoFailed(d, kSecurityGroupKind, record.error());
  const auto& group = record.value();

  d.SetId(std::to_string(group.ID));
  RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(group.Name)));
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(group)));
  RETURN_IF_ERROR(readTemplateKeys(d, group.Template, kGroupKeys));
  // `commit` lives only in the state: an import starts from its default.
  if (d.IsNull(kCommitAttr)) RETURN_IF_ERROR(setIfDeclared(d, kCommitAttr, plugin::Value::Bool(true)));
  RETURN_IF_ERROR(setIfDeclared(d, kOutdatedVMsAttr, intListValue(pendingVMs(group))));

  plugin::Status rules = d.Set(kRuleAttr, generateSecurityGroupMapFromStructs(group.Template));
  if (!rules.ok()) {
    plugin::Logf("[WARN] Error setting rule for Security Group %llx, error: %s",
                 static_cast<unsigned long long>(group.ID), rules.error().message.c_str());
  }
  return readTags(d, group.Template);
}

// Has no lookup of its own: resourceExists is given the read and derives the answer from it.
plugin::Result<bool> resourceCorvaneSecurityGroupExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  return resourceExists(resourceCorvaneSecurityGroupRead, d, meta);
}

plugin::Status resourceCorvaneSecurityGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  // A failure part-way keeps in the state only what was made.
  d.Partial(true);
  auto sg = getSecurityGroupController(d, *c);
  if (!sg.ok()) return toPluginError(sg.error());
  auto record = sg->Info(false);
  if (!record.ok()) return toPluginError(record.error());
  const std::string& name = record->Name;

  // The template is replaced as a whole: it starts from the group's own, so
  // that every key the configuration does not manage is sent back unchanged.
  crvapi::dynamic::Template tpl = record->Template;
  const bool rules_changed = d.HasChange(kRuleAttr);
  const bool tags_changed = d.HasChange(kTagsAttr);
  const bool description_changed = d.HasChange(kDescriptionKey.attr);
  if (rules_changed) {
    tpl.Del(kRule.vector);
    generateSecurityGroupRules(d, tpl);
  }
  if (tags_changed) {
    auto [before, after] = d.GetChange(kTagsAttr);
    (void)replaceTags(tpl, before, after);
  }
  if (description_changed) (void)updateTemplateKeys(tpl, d, kGroupKeys);
  const bool template_changed = rules_changed || tags_changed || description_changed;
  if (template_changed) {
    RETURN_IF_ERROR(toPluginStatus(sg->Update(tpl.String(), crvapi::UpdateType::Replace)));
    plugin::Logf("[INFO] Successfully updated Security Group template %s\n", name.c_str());
    d.SetPartial(kRuleAttr);
    d.SetPartial(kTagsAttr);
    d.SetPartial(kDescriptionKey.attr);
  }
  d.SetPartial(kCommitAttr);
  // The commit also reaches machines that an earlier failed commit (or an
  // update with commit = false) left outdated: the cloud's list says which.
  if (d.GetBool(kCommitAttr) && (template_changed || !pendingVMs(record.value()).empty())) {
    RETURN_IF_ERROR(toPluginStatus(sg->Commit(true)));
    plugin::Logf("[INFO] Successfully commited Security Group %s changes to outdated Virtual Machines\n",
                 name.c_str());
  }
  if (d.HasChange(kNameAttr)) {
    RETURN_IF_ERROR(toPluginStatus(sg->Rename(d.GetString(kNameAttr))));
    d.SetPartial(kNameAttr);
    plugin::Logf("[INFO] Successfully updated name for SecurityGroup %s\n", name.c_str());
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kSecurityGroupKind, record->ID));
  d.Partial(false);
  // The owner's names, the machines' state: what the cloud holds now.
  return resourceCorvaneSecurityGroupRead(d, meta);
}

plugin::Status resourceCorvaneSecurityGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto sg = getSecurityGroupController(d, *c);
  if (!sg.ok()) return toPluginError(sg.error());
  // Machines that are being deleted with it use it until they are gone.
  UsersWait users;
  users.Users = [group = *sg]() -> crvapi::Result<std::vector<int64_t>> {
    auto now = group.Info(false);
    if (!now.ok()) return now.error();
    std::vector<int64_t> out;
    for (const auto* list : {&now->UpdatedVMs, &now->OutdatedVMs, &now->UpdatingVMs, &now->ErrorVMs})
      for (int64_t id : list->ID)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
  };
  crvapi::Result<std::vector<int64_t>> using_now = users.Users();
  if (!using_now.ok()) return isGone(using_now.error()) ? plugin::Status{} : toPluginError(using_now.error());
  const crvapi::SecurityGroupController group = *sg;
  RETURN_IF_ERROR(deleteAfterUsers(*c, users, !using_now->empty(), [&] { return group.Delete(); }));
  plugin::Logf("[INFO] Successfully deleted Security Group ID %s\n", d.Id().c_str());
  return {};
}

std::string generateSecurityGroup(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString(kNameAttr));
  const std::string text = tpl.String();
  plugin::Logf("[INFO] Security Group definition: %s", text.c_str());
  return text;
}

void generateSecurityGroupRules(const plugin::ResourceAccessor& d, crvapi::dynamic::Template& tpl) {
  const plugin::Value& rules = d.Get(kRuleAttr);
  plugin::Logf("Number of Security Group rules: %d", static_cast<int>(rules.size()));
  for (const plugin::Value& rule : rules.elements()) writeBlockPairs(tpl.AddVector(kRule.vector), kRule, rule);
}

std::string generateSecurityGroupTemplate(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  generateSecurityGroupRules(d, tpl);
  addTemplateKeys(tpl, d, kGroupKeys);
  (void)addTags(tpl, d.Get(kTagsAttr));
  const std::string text = tpl.String();
  plugin::Logf("[INFO] Security Group template: %s", text.c_str());
  return text;
}

plugin::Value generateSecurityGroupMapFromStructs(const crvapi::dynamic::Template& tpl) {
  return readBlocks(tpl, kRule);
}

const BlockDecl& securityGroupRuleDecl() { return kRule; }
const std::vector<TemplateKey>& securityGroupTemplateKeys() { return kGroupKeys; }

namespace {

// What the cloud refuses in a rule, found at plan: ports for a protocol
// without them (only TCP and UDP rules have `range`), a `range` that is not a
// list of ports and port ranges, and an `ip` that is not one address (a
// network is `ip` and `size`, not a CIDR text).
plugin::Status CheckRules(const plugin::Value& rules) {
  const auto text = [](const plugin::Value& rule, const char* key) {
    const plugin::Value* v = rule.Attr(key);
    return v != nullptr && v->IsKnown() && !v->IsNull() ? std::optional<std::string>(v->AsString()) : std::nullopt;
  };
  for (const plugin::Value& rule : rules.elements()) {
    const plugin::Value* protocol_value = rule.Attr(rule_attr::kProtocol);
    if (protocol_value == nullptr || !protocol_value->IsKnown()) continue;
    const std::string protocol = crvapi::dynamic::ToUpper(text(rule, rule_attr::kProtocol).value_or(""));
    const std::string where = fmt::format("rule {} {}", Quote(text(rule, rule_attr::kProtocol).value_or("")),
                                          Quote(text(rule, rule_attr::kRuleType).value_or("")));
    const plugin::AttributePath at = {plugin::PathStep::Attr(kRuleAttr)};
    if (std::optional<std::string> range = text(rule, rule_attr::kRange)) {
      if (protocol != "TCP" && protocol != "UDP") {
        return plugin::Error{fmt::format("{}: range {} is only allowed for TCP and UDP rules: take range out "
                                         "(a {} rule applies to every port)",
                                         where, Quote(*range), protocol),
                             at};
      }
      if (range->empty() || range->find_first_not_of("0123456789:,") != std::string::npos) {
        return plugin::Error{fmt::format("{}: range {} is not a list of ports and port ranges, such as \"22,80,"
                                         "1000:2000\"",
                                         where, Quote(*range)),
                             at};
      }
    }
    if (std::optional<std::string> ip = text(rule, rule_attr::kIP)) {
      in_addr v4{};
      in6_addr v6{};
      if (inet_pton(AF_INET, ip->c_str(), &v4) != 1 && inet_pton(AF_INET6, ip->c_str(), &v6) != 1) {
        return plugin::Error{fmt::format("{}: ip {} is not one IPv4 or IPv6 address: give the first address in ip "
                                         "and the number of addresses in size (10.0.0.0/24 is ip = \"10.0.0.0\", "
                                         "size = \"256\")",
                                         where, Quote(*ip)),
                             at};
      }
    }
  }
  return {};
}

// Machines that do not have the group's current rules: outdated ones and
// those whose last update failed. A commit (with recovery) reaches both.
std::vector<int64_t> pendingVMs(const crvapi::schemas::securitygroup::SecurityGroup& group) {
  // Outdated machines come first, then those in error: 4 and 7 outdated with 9 in error gives 4,
  // 7, 9. Nothing is deduplicated, and callers rely only on whether the result is empty or store
  // it as it is.
  std::vector<int64_t> out = group.OutdatedVMs.ID;
  out.insert(out.end(), group.ErrorVMs.ID.begin(), group.ErrorVMs.ID.end());
  return out;
}

// A commit that has not reached every machine stays pending: while `commit`
// is true, machines without the current rules plan a change of
// `outdated_vms`, which the update answers with the commit. A template
// change makes the machines outdated again, so the value is known only after
// the apply.
plugin::Status securityGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  RETURN_IF_ERROR(CheckRules(d.GetRawConfig(kRuleAttr)));
  if (d.IsCreate()) return {};
  const bool template_changes = d.HasChange(kRuleAttr) || d.HasChange(kTagsAttr) || d.HasChange(kDescriptionKey.attr);
  const plugin::Value* commit = d.planned().Attr(kCommitAttr);
  const bool committing = commit == nullptr || !commit->IsKnown() || commit->IsNull() || commit->AsBool();
  const plugin::Value* pending = d.planned().Attr(kOutdatedVMsAttr);
  const bool outdated = pending != nullptr && pending->IsKnown() && !pending->IsNull() && pending->size() > 0;
  if (template_changes || (committing && outdated)) return d.SetNewComputed(kOutdatedVMsAttr);
  return {};
}

}  // namespace

}  // namespace corvane
