// The `corvane_security_group` resource: a named set of firewall rules that
// networks and machines refer to by ID, kept as RULE vectors in the group's
// template together with its description and tags. Rule changes are pushed
// to the machines that use the group unless `commit` is false. Its read also
// serves the `corvane_security_group` data source. The functions keep no
// state; they may run in several operations at once.
#pragma once

#include <string>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"
#include "plugin/value.h"

namespace corvane {

// The protocols and directions of a rule, in the order messages list them.
extern const std::vector<std::string> securityGroupProtocols;
extern const std::vector<std::string> securityGroupRuleTypes;

// The rule block; the data source's copy (`computed_only`) is computed only.
std::shared_ptr<plugin::Resource> securityGroupRuleBlock(bool computed_only);

// The definition of `corvane_security_group`: schema, create, read, exists,
// update, delete and pass-through import.
plugin::Resource resourceCorvaneSecurityGroup();

// The registration text: NAME only.
std::string generateSecurityGroup(const plugin::ResourceAccessor& d);
// Appends one RULE vector per configured `rule` block, holding the block's
// non-empty attributes under their template keys.
void generateSecurityGroupRules(const plugin::ResourceAccessor& d, crvapi::dynamic::Template& tpl);
// The rules, the DESCRIPTION (when not empty) and the tags.
std::string generateSecurityGroupTemplate(const plugin::ResourceAccessor& d);
// The RULE vectors as `rule` blocks: one object per vector, holding the
// block attributes whose template key the vector has (the others null).
plugin::Value generateSecurityGroupMapFromStructs(const crvapi::dynamic::Template& tpl);
// The declaration of the `rule` block (template_declarations.h).
const BlockDecl& securityGroupRuleDecl();
// The declaration of its single template keys.
const std::vector<TemplateKey>& securityGroupTemplateKeys();

plugin::Status resourceCorvaneSecurityGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneSecurityGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Result<bool> resourceCorvaneSecurityGroupExists(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneSecurityGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneSecurityGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);

}  // namespace corvane
