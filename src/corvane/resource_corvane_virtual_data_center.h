// The `corvane_virtual_data_center` resource: a virtual data center of the
// cloud, the groups that belong to it and, per zone, the hosts, datastores,
// clusters and virtual networks it hands to them. Updates add and remove
// only the members that changed. The definition is built once and only
// read; the operations keep no state and may run on several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crvapi/schemas/vdc/vdc.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The members of one zone.
struct vdcResources {
  std::vector<int64_t> ClusterIDs;
  std::vector<int64_t> HostIDs;
  std::vector<int64_t> DatastoreIDs;
  std::vector<int64_t> VNetIDs;
};

// One element of `zones`: a zone ID and its members.
struct vdcZone : vdcResources {
  int64_t ID = 0;
};

// The definition of `corvane_virtual_data_center`: create, read, update,
// delete and import by ID.
plugin::Resource resourceCorvaneVirtualDataCenter();

plugin::Status resourceCorvaneVirtualDataCenterCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Also the read of the `corvane_virtual_data_center` data source (no ID: the
// data center is found by `name`).
plugin::Status resourceCorvaneVirtualDataCenterRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVirtualDataCenterUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneVirtualDataCenterDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);

// The allocation text: the one pair NAME with `name`, written as the
// template text grammar requires.
std::string generateVDC(const plugin::ResourceAccessor& d);

// The record's members grouped by zone, zones in ascending ID order (the
// order carries no meaning: `zones` is a set).
std::vector<vdcZone> generateZoneMapFromStructs(const crvapi::schemas::vdc::VDC& record);

// The members of a `zones` value grouped by zone ID (elements of one ID
// merged, repeated IDs once), zones in ascending ID order.
std::vector<vdcZone> zonesFromValue(const plugin::Value& zones);

}  // namespace corvane
