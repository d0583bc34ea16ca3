/*
 * Creates, reads, changes and deletes a virtual data center through the cloud API and keeps its
 * name, groups and zone members in the resource state. Create registers a text holding just the
 * name, since members can be attached by separate calls once there is an ID. Configured or stored
 * zone blocks become one entry per zone, and a single table of member kinds drives the add and
 * delete calls for them. Create and update both end in the read, so the state takes what the cloud
 * reports. The functions share no mutable state.
 */
#include "corvane/resource_corvane_virtual_data_center.h"

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/vdc.h"
#include "plugin/log.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
namespace zone_attr {
// Keys inside one `zones` block. `id` here is the ID of the zone, not that of the data center,
// which is the resource ID.
constexpr char kID[] = "id", kHostIDs[] = "host_ids", kDatastoreIDs[] = "datastore_ids", kVNetIDs[] = "vnet_ids",
               kClusterIDs[] = "cluster_ids";
}  // namespace zone_attr
constexpr char kGroupIDsAttr[] = "group_ids", kZonesAttr[] = "zones";

}  // namespace

namespace {
using plugin::Value;
using plugin::ValueType;

plugin::Schema IntList(std::string description);
plugin::ValidateResult OneBlockPerZone(const Value& zones, const std::string& key);
std::vector<int64_t> IDs(const Value& list);
plugin::Status addZoneMembers(const crvapi::VDCController& vdc, const vdcZone& zone);
plugin::Status changeZoneMembers(const crvapi::VDCController& vdc, const std::vector<vdcZone>& old_zones,
                                 const std::vector<vdcZone>& new_zones);
Value zonesValue(const std::vector<vdcZone>& zones);
}  // namespace

plugin::Resource resourceCorvaneVirtualDataCenter() {
  plugin::Resource r;
  r.Description = "A virtual data center of the cloud: its groups and, per zone, the resources it hands to them.";
  r.IDDescription = "The virtual data center's ID, the decimal text of the cloud's integer ID.";
  // required
  r.Schema[kNameAttr] = plugin::Schema{.Type = ValueType::TypeString, .Required = true, .Description = "Name of the VDC"};
  // optional
  r.Schema[kGroupIDsAttr] = IntList("List of Group IDs to be added into the VDC. Left out, the data center has no groups. A set: the order is no change.");
  // The schema of one `zones` block. Its keys must match those that zonesFromValue reads and
  // zonesValue writes; a kind added here needs a place in both, in the plan check and in
  // kMemberKinds.
  auto zone = std::make_shared<plugin::Resource>();
  // The default 0 agrees with zonesFromValue and OneBlockPerZone, which both take a block without
  // an ID as zone 0.
  zone->Schema[zone_attr::kID] = plugin::Schema{.Type = ValueType::TypeInt,
                                      .Optional = true,
                                      .Description = "Resources Zone ID (default: 0)",
                                      .Default = Value::Int(0)};
  zone->Schema[zone_attr::kHostIDs] = IntList("List of Host IDs from the Zone to add in the VDC");
  zone->Schema[zone_attr::kDatastoreIDs] = IntList("List of Datastore IDs from the Zone to add in the VDC");
  zone->Schema[zone_attr::kVNetIDs] = IntList("List of VNET IDs from the Zone to add in the VDC");
  zone->Schema[zone_attr::kClusterIDs] = IntList("List of cluster IDs from the Zone to add in the VDC");
  r.Schema[kZonesAttr] = plugin::Schema{.Type = ValueType::TypeSet,
                                     .Optional = true,
                                     .Description = "List of zones to add into the VDC, one block per zone (two blocks of one zone, and a block without members, are refused at plan).",
                                     .ValidateFunc = OneBlockPerZone,
                                     .ElemResource = zone};

  // No attribute of this schema asks for replacement, so Update has to apply a change of the name,
  // the groups or the zones in place.
  r.Create = resourceCorvaneVirtualDataCenterCreate;
  r.Read = resourceCorvaneVirtualDataCenterRead;
  r.Update = resourceCorvaneVirtualDataCenterUpdate;
  r.Delete = resourceCorvaneVirtualDataCenterDelete;
  r.ImportPassthrough = true;
  return r;
}

plugin::Status resourceCorvaneVirtualDataCenterCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  // The text carries no members: they are attached below, by calls on the controller of the new
  // ID.
  const std::string text = generateVDC(d);
  ASSIGN_OR_RETURN(const int64_t id, createEntity(d, *c, textCreate(kVDCKind, d.GetString(kNameAttr), text, [&](const std::string& sent) {
                     // Sends the text the helper hands in rather than the local `text`, so
                     // whatever createEntity or textCreate passes on is what the cloud gets.
                     return c->VDCs().Create(sent, -1);
                   })));
  const crvapi::VDCController vdc = c->VDC(id);
  // Zone members first, then the groups.
  for (const vdcZone& zone : zonesFromValue(d.Get(kZonesAttr))) RETURN_IF_ERROR(addZoneMembers(vdc, zone));
  // The first call that fails ends the create with its error; members and groups added before it
  // stay on the cloud.
  for (int64_t group : IDs(d.Get(kGroupIDsAttr))) RETURN_IF_ERROR(toPluginStatus(vdc.AddGroup(group)));
  return resourceCorvaneVirtualDataCenterRead(d, meta);
}

plugin::Status resourceCorvaneVirtualDataCenterRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::VDCController> vdc = getVDCController(d, *c);
  if (!vdc.ok()) return readLookupFailed(d, kVDCKind, vdc.error());
  crvapi::Result<crvapi::schemas::vdc::VDC> record = vdc->Info(false);
  if (!record.ok()) return readInfoFailed(d, kVDCKind, record.error());

  // Everything below comes from the cloud's record, not from the configuration, so members changed
  // outside show up as a difference in the next plan.
  d.SetId(std::to_string(record->ID));
  RETURN_IF_ERROR(d.Set(kNameAttr, Value::String(record->Name)));
  RETURN_IF_ERROR(d.Set(kZonesAttr, zonesValue(generateZoneMapFromStructs(*record))));
  std::vector<Value> groups;
  for (int64_t id : record->Groups.ID) groups.push_back(Value::Int(id));
  // Written even when the record has no groups: the attribute is then an empty list.
  return d.Set(kGroupIDsAttr, Value::List(std::move(groups)));
}

plugin::Status resourceCorvaneVirtualDataCenterUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::VDCController> vdc = getVDCController(d, *c);
  if (!vdc.ok()) return toPluginError(vdc.error());

  if (d.HasChange(kNameAttr)) RETURN_IF_ERROR(toPluginStatus(vdc->Rename(d.GetString(kNameAttr))));
  if (d.HasChange(kGroupIDsAttr)) {
    // Only the difference is sent. With old groups 1, 2 and new groups 2, 5, group 1 is removed,
    // group 5 is added and group 2 is left alone. When the attribute is taken out of the
    // configuration, IDs turns the null into an empty list and every old group is removed.
    auto [old_groups, new_groups] = d.GetChange(kGroupIDsAttr);
    auto [add, del] = getAddDelIntList(IDs(new_groups), IDs(old_groups));
    for (int64_t group : del) RETURN_IF_ERROR(toPluginStatus(vdc->DelGroup(group)));
    for (int64_t group : add) RETURN_IF_ERROR(toPluginStatus(vdc->AddGroup(group)));
  }
  if (d.HasChange(kZonesAttr)) {
    // The old side is the prior state and the new side the plan; both pass through zonesFromValue,
    // so the two are compared as one entry per zone.
    auto [old_zones, new_zones] = d.GetChange(kZonesAttr);
    RETURN_IF_ERROR(changeZoneMembers(*vdc, zonesFromValue(old_zones), zonesFromValue(new_zones)));
  }
  return resourceCorvaneVirtualDataCenterRead(d, meta);
}

plugin::Status resourceCorvaneVirtualDataCenterDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  crvapi::Result<crvapi::VDCController> vdc = getVDCController(d, *c);
  if (!vdc.ok()) return toPluginError(vdc.error());
  crvapi::Status st = vdc->Delete();
  // A data center that vanished between the lookup and this call counts as deleted; other failures
  // are returned.
  if (!st.ok() && isGone(st.error())) return {};  // gone already
  return toPluginStatus(st);
}

std::string generateVDC(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  (void)tpl.AddPair("NAME", d.GetString(kNameAttr));  // a text is never refused
  std::string text = tpl.String();
  plugin::Logf("[INFO] VDC definition: %s", text.c_str());
  return text;
}

std::vector<vdcZone> generateZoneMapFromStructs(const crvapi::schemas::vdc::VDC& record) {
  // Keyed by zone ID, so the result comes out in ascending zone order whatever the order of the
  // record's lists.
  std::map<int64_t, vdcZone> zones;
  // Finds or creates the entry of a zone. The record has one flat list per kind, each element
  // naming its zone: cluster 5 of zone 0, host 7 of zone 2 and host 3 of zone 0 give zone 0 with
  // cluster 5 and host 3, then zone 2 with host 7. A zone no element names gets no entry.
  auto zone = [&](int64_t id) -> vdcZone& {
    vdcZone& z = zones[id];
    z.ID = id;
    return z;
  };
  for (const auto& m : record.Clusters) zone(m.ZoneID).ClusterIDs.push_back(m.ClusterID);
  for (const auto& m : record.Hosts) zone(m.ZoneID).HostIDs.push_back(m.HostID);
  for (const auto& m : record.Datastores) zone(m.ZoneID).DatastoreIDs.push_back(m.DatastoreID);
  for (const auto& m : record.VNets) zone(m.ZoneID).VNetIDs.push_back(m.VnetID);
  std::vector<vdcZone> out;
  // Moving out of the map is fine because it is local and not read again.
  for (auto& [id, z] : zones) out.push_back(std::move(z));
  return out;
}

std::vector<vdcZone> zonesFromValue(const Value& zones) {
  std::map<int64_t, vdcZone> by_id;
  // An unknown or null value yields no zones; in an update that means every member of the other
  // side is added or removed.
  if (zones.IsKnown() && !zones.IsNull()) {
    for (const Value& e : zones.elements()) {
      const Value* id = e.Attr(zone_attr::kID);
      vdcZone& z = by_id[id ? id->AsInt() : 0];
      z.ID = id ? id->AsInt() : 0;
      // Merges blocks of one zone and drops repeated members, keeping the first position: host
      // lists 1, 2 and 2, 3 for zone 0 become 1, 2, 3. Callers can therefore rely on one entry per
      // zone and on no member being sent twice.
      auto append = [&](std::vector<int64_t>& into, const char* key) {
        const Value* list = e.Attr(key);
        if (list == nullptr) return;
        for (int64_t m : IDs(*list)) {
          if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
        }
      };
      append(z.HostIDs, zone_attr::kHostIDs);
      append(z.DatastoreIDs, zone_attr::kDatastoreIDs);
      append(z.ClusterIDs, zone_attr::kClusterIDs);
      append(z.VNetIDs, zone_attr::kVNetIDs);
    }
  }
  std::vector<vdcZone> out;
  for (auto& [id, z] : by_id) out.push_back(std::move(z));
  return out;
}

namespace {

// Members: a set, as the cloud lists them by ID; left out, none.
plugin::Schema IntList(std::string description) {
  return plugin::Schema{.Type = ValueType::TypeSet,
                        .Optional = true,
                        .Description = std::move(description),
                        .Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = ValueType::TypeInt})};
}

// Null and unknown lists give no IDs, and elements that are not numbers are skipped, so callers
// need no checks of their own.
std::vector<int64_t> IDs(const Value& list) {
  std::vector<int64_t> out;
  if (!list.IsKnown() || list.IsNull()) return out;
  for (const Value& v : list.elements()) {
    if (v.IsNumber()) out.push_back(v.AsInt());
  }
  return out;
}

// The cloud reads a zone's members back as one block: two blocks of one zone
// would plan a change forever, so they are refused at plan.
plugin::ValidateResult OneBlockPerZone(const Value& zones, const std::string& key) {
  // Both tests run for each block and errors are collected, so one plan shows them all. Two empty
  // blocks of zone 3 give three errors: one for the repeated zone and one per empty block.
  plugin::ValidateResult r;
  std::map<int64_t, int> seen;
  for (const Value& e : zones.elements()) {
    const Value* id = e.Attr(zone_attr::kID);
    const int64_t zone = id && id->IsNumber() ? id->AsInt() : 0;  // unset: the default zone 0
    // Equality with 2, not "more than 1", reports a zone once even when it has three or more
    // blocks.
    if (++seen[zone] == 2) {
      r.errors.push_back(fmt::format("{}: zone {} is declared in more than one block; declare each zone once, "
                                     "with all its members",
                                     key, zone));
    }
    // The cloud keeps no zone without members: such a block would read back
    // as none and plan a change forever.
    bool members = !e.IsKnown();
    // One kind with members is enough. A list still unknown at plan counts as having members,
    // since its content may be settled only at apply.
    for (const char* kind : {zone_attr::kHostIDs, zone_attr::kDatastoreIDs, zone_attr::kVNetIDs, zone_attr::kClusterIDs}) {
      const Value* ids = e.Attr(kind);
      members = members || (ids != nullptr && (!ids->IsKnown() || ids->size() > 0));
    }
    if (!members) {
      r.errors.push_back(fmt::format("{}: the block of zone {} names no host, datastore, network or cluster (a zone "
                                     "without members is no part of the data center): give its members or take the "
                                     "block out",
                                     key, zone));
    }
  }
  return r;
}

// One zone's member calls: the four kinds in the order create adds them.
struct MemberKind {
  // Selects the ID list by pointer to member, so the loops below handle the four kinds with the
  // same code.
  std::vector<int64_t> vdcResources::*ids;
  // Both calls take the zone ID first and the member ID second. The two have the same type, so the
  // compiler does not notice a swap.
  crvapi::Status (crvapi::VDCController::*add)(int64_t, int64_t) const;
  crvapi::Status (crvapi::VDCController::*del)(int64_t, int64_t) const;
};
// Used by create and update alike: a kind without a row here would be neither added nor removed,
// even if the schema offers it and the read shows it.
constexpr MemberKind kMemberKinds[] = {
    {&vdcResources::HostIDs, &crvapi::VDCController::AddHost, &crvapi::VDCController::DelHost},
    {&vdcResources::DatastoreIDs, &crvapi::VDCController::AddDatastore, &crvapi::VDCController::DelDatastore},
    {&vdcResources::ClusterIDs, &crvapi::VDCController::AddCluster, &crvapi::VDCController::DelCluster},
    {&vdcResources::VNetIDs, &crvapi::VDCController::AddVnet, &crvapi::VDCController::DelVnet},
};

plugin::Status addZoneMembers(const crvapi::VDCController& vdc, const vdcZone& zone) {
  for (const MemberKind& k : kMemberKinds) {
    for (int64_t id : zone.*k.ids) RETURN_IF_ERROR(toPluginStatus((vdc.*k.add)(zone.ID, id)));
  }
  return {};
}

// Per zone and kind, removes the members the new zones lack, then adds the
// ones the old zones lack; members in both are not touched, so a failing
// call leaves every unchanged member in place.
plugin::Status changeZoneMembers(const crvapi::VDCController& vdc, const std::vector<vdcZone>& old_zones,
                                 const std::vector<vdcZone>& new_zones) {
  std::map<int64_t, std::pair<vdcZone, vdcZone>> zones;  // zone ID -> (old, new)
  for (const vdcZone& z : old_zones) zones[z.ID].first = z;
  // Assignment replaces rather than merges, which loses nothing because zonesFromValue gives one
  // entry per zone. A zone on one side only keeps an empty entry on the other: a dropped zone has
  // all its members removed, a new one has all added.
  for (const vdcZone& z : new_zones) zones[z.ID].second = z;
  for (const auto& [zone_id, change] : zones) {
    for (const MemberKind& k : kMemberKinds) {
      // For hosts 1, 2 before and 2, 3 after, host 1 is removed and host 3 added. The calls use
      // the map's key as the zone, since the entry of an absent side never had its ID set.
      auto [add, del] = getAddDelIntList(change.second.*k.ids, change.first.*k.ids);
      for (int64_t id : del) RETURN_IF_ERROR(toPluginStatus((vdc.*k.del)(zone_id, id)));
      for (int64_t id : add) RETURN_IF_ERROR(toPluginStatus((vdc.*k.add)(zone_id, id)));
    }
  }
  return {};
}

// The `zones` elements, one per zone.
Value zonesValue(const std::vector<vdcZone>& zones) {
  // A kind without members becomes an empty list, not null.
  auto list = [](const std::vector<int64_t>& ids) {
    std::vector<Value> out;
    for (int64_t id : ids) out.push_back(Value::Int(id));
    return Value::List(std::move(out));
  };
  std::vector<Value> out;
  for (const vdcZone& z : zones) {
    out.push_back(Value::Object({{zone_attr::kID, Value::Int(z.ID)},
                                 {zone_attr::kHostIDs, list(z.HostIDs)},
                                 {zone_attr::kDatastoreIDs, list(z.DatastoreIDs)},
                                 {zone_attr::kClusterIDs, list(z.ClusterIDs)},
                                 {zone_attr::kVNetIDs, list(z.VNetIDs)}}));
  }
  return Value::List(std::move(out));
}

}  // namespace

}  // namespace corvane
