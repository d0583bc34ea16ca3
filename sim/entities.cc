/*
 * Converts the simulator's records to JSON and back through to_json and from_json pairs that
 * nlohmann finds by argument type, so converting a Db pulls in its records, and they in turn their
 * templates and lists. Templates have a compact hand-written form that is strict on load: a
 * missing part throws. The other records use macros that are lenient: a missing key takes the
 * member's default.
 */
#include "sim/entities.h"

namespace sim {

void to_json(nlohmann::json& j, const TplPair& p) { j = nlohmann::json::array({p.key, p.value}); }
void from_json(const nlohmann::json& j, TplPair& p) {
  // at() throws when the array is too short, so half a pair never loads with an empty value;
  // elements past the second are ignored.
  p.key = j.at(0).get<std::string>();
  p.value = j.at(1).get<std::string>();
}
void to_json(nlohmann::json& j, const TplElem& e) {
  // The key name carries is_vector. A vector A holding B=1 becomes {"k":"A","p":[["B","1"]]}.
  if (e.is_vector) {
    j = {{"k", e.key}, {"p", e.pairs}};
  } else {
    j = {{"k", e.key}, {"v", e.value}};
  }
}
void from_json(const nlohmann::json& j, TplElem& e) {
  e.key = j.at("k").get<std::string>();
  // "p" wins if "v" is there too. The other branch leaves is_vector and pairs as they were, so e
  // must arrive freshly constructed.
  if (j.contains("p")) {
    e.is_vector = true;
    e.pairs = j.at("p").get<std::vector<TplPair>>();
  } else {
    e.value = j.at("v").get<std::string>();
  }
}
// A bare array keeps the order of the elements and any repeated keys, which an object keyed by
// name would lose.
void to_json(nlohmann::json& j, const Tpl& t) { j = t.elems; }
void from_json(const nlohmann::json& j, Tpl& t) { t.elems = j.get<std::vector<TplElem>>(); }

// These names are both members and JSON keys, so a rename changes the state file. A member added
// to Base but not listed here is dropped on save.
#define SIM_BASE_FIELDS id, name, uid, gid, perms, regtime, lock, lock_time, tmpl
// Absent keys come from a default-constructed record: {"id":3,"size":500} loads with images at -1,
// not 0. Nested types stand before their holders so that their converters are already declared.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DatastoreQuota, id, images, size)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NetworkQuota, id, leases)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ImageQuota, id, rvms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(VmQuota, set, cpu, running_cpu, memory, running_memory, running_vms,
                                                system_disk_size, vms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Quotas, datastore, network, image, vm)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(User, SIM_BASE_FIELDS, groups, auth_driver, enabled, quotas)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Group, SIM_BASE_FIELDS, admins, quotas)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Cluster, SIM_BASE_FIELDS, hosts, datastores, vnets)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Datastore, SIM_BASE_FIELDS, ds_type, ds_mad, tm_mad, total_mb)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Zone, SIM_BASE_FIELDS, endpoint)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Host, SIM_BASE_FIELDS, cluster_id, im_mad, vm_mad)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Acl, id, user, resource, rights, zone)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Image, SIM_BASE_FIELDS, type, persistent, path, source, fstype, size,
                                                ds_id, state, since, cloning_id, clones, fail_message)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SecGroup, SIM_BASE_FIELDS, outdated)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(VmTemplate, SIM_BASE_FIELDS)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(VdcMember, zone, id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Vdc, SIM_BASE_FIELDS, groups, clusters, hosts, datastores, vnets)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Lease, index, vm, vnet)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AddressRange, id, type, ip, mac, ip6, global_prefix, ula_prefix,
                                                prefix_length, size, parent_ar, parent_index, leases)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Vnet, SIM_BASE_FIELDS, bridge, bridge_type, vn_mad, phydev, vlan_id,
                                                outer_vlan_id, vlan_auto, parent, ars, next_ar)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Vm, SIM_BASE_FIELDS, user_tmpl, state, lcm, prev_state, prev_lcm,
                                                since, stime, etime, template_id, host_id, fail_boot, fail_message,
                                                fail_epilog, ignore_poweroff)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Role, id, name, host_affined, host_anti_affined, policy)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(VmGroup, SIM_BASE_FIELDS, roles)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NextIds, user, group, cluster, datastore, zone, host, acl, image,
                                                secgroup, vmtemplate, vdc, vnet, vm, vmgroup)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Db, users, groups, clusters, datastores, zones, hosts, acls, images,
                                                secgroups, vmtemplates, vdcs, vnets, vms, vmgroups, next)
#undef SIM_BASE_FIELDS

nlohmann::json ToJson(const Db& db) {
  // Maps with integer keys become arrays of [id, record] pairs, as JSON object keys must be
  // strings.
  nlohmann::json j = db;
  j["format"] = 1;
  return j;
}

// An empty object gives an empty Db with its counters at 0.
Db DbFromJson(const nlohmann::json& j) { return j.get<Db>(); }

}  // namespace sim
