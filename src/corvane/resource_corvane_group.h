// The `corvane_group` resource: a group of the cloud with its template, the
// users and administrators added to it, and its quotas on datastores,
// networks, images and virtual machines. The quota block is sent as the
// quota text (an encoded Quotas record) and read back from the group record.
// The definition is built once and only read; the operations keep no state
// and may run on several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/controller.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/group/group.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The definition of `corvane_group`: create, read, update, delete and import
// by ID. A change of `name` replaces the group: the cloud has no call that
// renames a group. Users and administrators are added and taken out in place.
plugin::Resource resourceCorvaneGroup();

plugin::Status resourceCorvaneGroupCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Also the read of the `corvane_group` data source (no ID: the group is found
// by `name`); writes the data source does not declare are ignored. Writes
// every attribute but `template`, which the configuration supplies.
plugin::Status resourceCorvaneGroupRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneGroupUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Removes the group from the cloud only when `delete_on_destruction` is true.
plugin::Status resourceCorvaneGroupDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// The plan checks of the quota entries: one entry per datastore, network or
// image, each with a limit of its own. Each error names its list.
plugin::Status resourceCorvaneGroupCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

// The quota text of the first element of `quotas`. Entries of the prior
// value that the new one lacks (`removed`, the prior `quotas` value; null
// for none) are sent with every limit -1, back to the default quota.
std::string generateGroupQuotas(const plugin::ResourceAccessor& d, const plugin::Value& removed = {});
// Writes `quotas` from the group record: one element with the four lists.
plugin::Status flattenQuotasMapFromStructs(plugin::ResourceAccessor& d, const crvapi::schemas::group::Group& group);
// The declarations of the four entry lists of `quotas` (datastore_quotas,
// network_quotas, image_quotas, vm_quotas; template_declarations.h).
const std::vector<const BlockDecl*>& groupQuotaDecls();

// A group template's text (KEY=value and KEY="value" pairs, KEY=[ ... ]
// vectors, "#" comments; keys upper-cased) as a template; nullopt when it is
// not such a text.
std::optional<crvapi::dynamic::Template> parseGroupTemplate(std::string_view text);
// The same for a text in either form: XML (starting with "<") or text.
std::optional<crvapi::dynamic::Template> readGroupTemplate(std::string_view text);
// What the read writes to `template`: nothing (nullopt) while the state's
// text, in either form, says what the cloud's template holds or cannot be
// read; otherwise the cloud's template as text.
std::optional<std::string> flattenGroupTemplate(std::string_view stated, const crvapi::dynamic::Template& cloud);

}  // namespace corvane
