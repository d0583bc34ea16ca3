// The records the simulator keeps for every entity kind, and their JSON form
// for the state file. Plain values; the store's lock guards them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/template_text.h"

namespace sim {

using Perms = std::array<int, 9>;  // owner u,m,a; group u,m,a; other u,m,a
inline constexpr Perms kDefaultPerms = {1, 1, 0, 0, 0, 0, 0, 0, 0};

// What every owned entity carries.
struct Base {
  int64_t id = 0;
  std::string name;
  int64_t uid = 0;
  int64_t gid = 0;
  Perms perms = kDefaultPerms;
  int64_t regtime = 0;  // seconds since the epoch
  int lock = 0;         // 0 unlocked, else 1 use, 2 manage, 3 admin, 4 all
  int64_t lock_time = 0;
  Tpl tmpl;
};



struct DatastoreQuota {
  int64_t id = 0;
  int64_t images = -1;
  int64_t size = -1;
};
struct NetworkQuota {
  int64_t id = 0;
  int64_t leases = -1;
};
struct ImageQuota {
  int64_t id = 0;
  int64_t rvms = -1;
};
struct VmQuota {
  bool set = false;
  std::string cpu = "-1", running_cpu = "-1";  // kept as the text given
  int64_t memory = -1, running_memory = -1, running_vms = -1, system_disk_size = -1, vms = -1;
};
struct Quotas {
  std::vector<DatastoreQuota> datastore;
  std::vector<NetworkQuota> network;
  std::vector<ImageQuota> image;
  VmQuota vm;
};

struct User : Base {
  std::vector<int64_t> groups;  // every group, the primary one (gid) first
  std::string auth_driver = "core";
  int enabled = 1;
  Quotas quotas;
};

struct Group : Base {
  std::vector<int64_t> admins;
  Quotas quotas;
};

struct Cluster : Base {
  std::vector<int64_t> hosts, datastores, vnets;
};

struct Datastore : Base {
  int ds_type = 0;  // 0 images, 1 system, 2 files
  std::string ds_mad, tm_mad;
  int64_t total_mb = 1048576;
};

struct Zone : Base {
  std::string endpoint;
};

struct Host : Base {
  int64_t cluster_id = 0;
  std::string im_mad = "kvm", vm_mad = "kvm";
};

struct Acl {
  int64_t id = 0;
  uint64_t user = 0, resource = 0, rights = 0, zone = 0;
};

struct Image : Base {
  int type = 0;  // 0 OS, 1 CDROM, 2 DATABLOCK, 3 KERNEL, 4 RAMDISK, 5 CONTEXT
  int persistent = 0;
  std::string path, source, fstype;
  int64_t size = 0;
  int64_t ds_id = 1;
  int state = 4;      // the stored state; USED states are derived at read time
  int64_t since = 0;  // milliseconds: when `state` was entered
  int64_t cloning_id = -1;
  std::vector<int64_t> clones;
  std::string fail_message;  // requested: the copy ends in ERROR with this text
};

struct SecGroup : Base {
  std::vector<int64_t> outdated;  // machines whose rules predate the last update, until a commit
};
struct VmTemplate : Base {};

struct VdcMember {
  int64_t zone = 0;
  int64_t id = 0;
  friend bool operator==(const VdcMember&, const VdcMember&) = default;
};
struct Vdc : Base {
  std::vector<int64_t> groups;
  std::vector<VdcMember> clusters, hosts, datastores, vnets;
};

// One used address of a range: on hold (vm and vnet -1), taken by a machine
// or handed to a reservation network.
struct Lease {
  int64_t index = 0;  // offset from the first address of the range
  int64_t vm = -1;
  int64_t vnet = -1;
};
struct AddressRange {
  int64_t id = 0;
  std::string type;  // IP4, IP6, IP4_6, IP6_STATIC, IP4_6_STATIC, ETHER
  std::string ip, mac, ip6, global_prefix, ula_prefix, prefix_length;
  int64_t size = 0;
  int64_t parent_ar = -1;     // reservations: the range and first index in the parent
  int64_t parent_index = -1;
  std::vector<Lease> leases;
};
struct Vnet : Base {
  std::string bridge, bridge_type, vn_mad, phydev, vlan_id, outer_vlan_id;
  bool vlan_auto = false;
  int64_t parent = -1;
  std::vector<AddressRange> ars;
  int64_t next_ar = 0;
};

struct Vm : Base {
  Tpl user_tmpl;
  int state = 1, lcm = 0, prev_state = 1, prev_lcm = 0;
  int64_t since = 0;  // milliseconds: when the current state was entered
  int64_t stime = 0, etime = 0;
  int64_t template_id = -1;
  int64_t host_id = -1;
  bool fail_boot = false;
  std::string fail_message;
  bool fail_epilog = false;
  bool ignore_poweroff = false;  // the guest ignores a graceful poweroff: back to RUNNING
};

struct Role {
  int64_t id = 0;
  std::string name, host_affined, host_anti_affined, policy;
};
struct VmGroup : Base {
  std::vector<Role> roles;
};

struct NextIds {
  int64_t user = 0, group = 0, cluster = 0, datastore = 0, zone = 0, host = 0, acl = 0, image = 0,
          secgroup = 0, vmtemplate = 0, vdc = 0, vnet = 0, vm = 0, vmgroup = 0;
};

// The whole state of the cloud.
struct Db {
  std::map<int64_t, User> users;
  std::map<int64_t, Group> groups;
  std::map<int64_t, Cluster> clusters;
  std::map<int64_t, Datastore> datastores;
  std::map<int64_t, Zone> zones;
  std::map<int64_t, Host> hosts;
  std::map<int64_t, Acl> acls;
  std::map<int64_t, Image> images;
  std::map<int64_t, SecGroup> secgroups;
  std::map<int64_t, VmTemplate> vmtemplates;
  std::map<int64_t, Vdc> vdcs;
  std::map<int64_t, Vnet> vnets;
  std::map<int64_t, Vm> vms;
  std::map<int64_t, VmGroup> vmgroups;
  NextIds next;
};

// JSON of the state file. FromJson throws nlohmann exceptions; callers catch.
nlohmann::json ToJson(const Db& db);
Db DbFromJson(const nlohmann::json& j);

}  // namespace sim
