// The `corvane_virtual_network` resource: a new virtual network (driver,
// bridge, VLAN, MTU, address ranges, held addresses, clusters) or a
// reservation of addresses carved out of an existing network, and the
// `corvane_virtual_network` data source that looks one up by ID, name or tags.
// The functions keep no state; they may run in several operations at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/template_declarations.h"
#include "crvapi/controller.h"
#include "crvapi/schemas/virtualnetwork/virtualnetwork.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The address-range block; the data source's copy (`computed_only`) is computed only.
plugin::Schema virtualNetworkARBlock(bool computed_only);
// The declaration of the `ar` block (template_declarations.h).
const BlockDecl& virtualNetworkRangeDecl();

// The definition of `corvane_virtual_network`: schema, the plan checks,
// create, read, exists, update, delete and pass-through import.
plugin::Resource resourceCorvaneVirtualNetwork();

plugin::Status resourceCorvaneVirtualNetworkCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVirtualNetworkRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Result<bool> resourceCorvaneVirtualNetworkExists(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVirtualNetworkUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVirtualNetworkDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// The checks that need no cloud call, run when the host plans a change: the
// VLAN and MTU checks, the reservation sizes, the held run, tag keys that
// differ only in letter case, and the attributes that no call can change on
// an existing network. Each error carries the attribute's path.
plugin::Status resourceCorvaneVirtualNetworkCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

// The allocation text: NAME, VN_MAD ("bridge" when empty), the VLAN setting
// of the drivers that need one, BRIDGE and PHYDEV. Fails with "You must
// specify a 'vlan_id' or set the flag 'automatic_vlan_id'" for a VLAN
// driver without either.
plugin::Result<std::string> generateVn(const plugin::ResourceAccessor& d);
// The further template text: MTU, GUEST_MTU, DNS, GATEWAY, NETWORK_MASK,
// DESCRIPTION and the tags. Fails with "Invalid: Guest MTU (%v) is greater
// than MTU (%v)".
plugin::Result<std::string> generateVnTemplate(const plugin::ResourceAccessor& d);
// The text of one "AR" vector from an `ar` block (an object value) and its
// index in the list.
std::string generateAR(const plugin::Value& block, int index);
// The `ar` blocks of the cloud's address ranges, under the block's names.
// A MAC or IPv6 value of `current` (the blocks the state or the plan holds)
// that names the cloud's value in another letter case keeps its spelling.
plugin::Value generateARMapFromStructs(const std::vector<crvapi::schemas::virtualnetwork::AR>& ars,
                                       const plugin::Value& current = plugin::Value());
// The configured clusters, or the single -1 (the cloud's default cluster).
std::vector<int64_t> getVnetClustersValue(const plugin::ResourceAccessor& d);
// Adds the network to every listed cluster that the cluster pool holds.
plugin::Status setVnetClusters(const std::vector<int64_t>& clusters, const crvapi::Controller& c, int64_t id);
// Writes `mtu`, `guest_mtu`, `dns`, `gateway`, `network_mask`,
// `description`, `security_groups` and the configured tags from the template.
plugin::Status flattenVnetTemplate(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl);

// A dotted-decimal IPv4 address as a number, or nullopt.
std::optional<uint32_t> ParseIPv4(std::string_view text);
std::string IPv4Text(uint32_t address);
// The `count` addresses of a held run from `first`, carrying into the higher
// octets (10.0.0.255 is followed by 10.0.1.0). Errors: `first` is not an
// IPv4 address, or the run would pass 255.255.255.255.
plugin::Result<std::vector<std::string>> holdRun(std::string_view first, int64_t count);
// "LEASES=[IP=<address>]"
std::string holdText(std::string_view address);

// The attributes a network keeps as single keys of its template.
const std::vector<TemplateKey>& virtualNetworkTemplateKeys();

}  // namespace corvane
