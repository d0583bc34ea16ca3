// The root of the API client: it holds the XML-RPC caller and hands out the
// pool and entity controllers of every entity kind (declared in the kind's
// own header: vm.h for VMsController and VMController, and so on). A
// Controller is a small value (a shared pointer and a setting); copies share
// the caller.
// It is immutable, so one Controller may serve any number of threads.
// Building a controller makes no call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "crvapi/client.h"

namespace crvapi {

class ACLsController;
class ClusterController;
class ClustersController;
class DatastoreController;
class DatastoresController;
class GroupController;
class GroupsController;
class HostController;
class HostsController;
class ImageController;
class ImagesController;
class SecurityGroupController;
class SecurityGroupsController;
class TemplateController;
class TemplatesController;
class UserController;
class UsersController;
class VDCController;
class VDCsController;
class VirtualNetworkController;
class VirtualNetworksController;
class VMController;
class VMsController;
class VMGroupController;
class VMGroupsController;
class ZoneController;
class ZonesController;

// The mode of every update call.
enum class UpdateType : int {
  Replace = 0,  // the given text replaces the whole template
  Merge = 1,    // the given text is merged into the template
};

// The level of a lock call.
enum class LockLevel : int { Use = 1, Manage = 2, Admin = 3, All = 4 };

class Controller {
 public:
  Controller() = default;
  explicit Controller(std::shared_ptr<const RPCCaller> client) : Client(std::move(client)) {}

  // Pool controllers (calls about all entities of a kind) and entity
  // controllers (calls about the entity with the given ID; nothing checks
  // that it exists until a call is made). Include the kind's header to use
  // one: acl.h, cluster.h, datastore.h, group.h, host.h, user.h, image.h, securitygroup.h,
  // template.h, vdc.h, virtualnetwork.h, vm.h, vmgroup.h, zone.h.
  ACLsController ACLs() const;
  ClustersController Clusters() const;
  ClusterController Cluster(int64_t id) const;
  DatastoresController Datastores() const;
  DatastoreController Datastore(int64_t id) const;
  GroupsController Groups() const;
  GroupController Group(int64_t id) const;
  HostsController Hosts() const;
  HostController Host(int64_t id) const;
  ImagesController Images() const;
  ImageController Image(int64_t id) const;
  SecurityGroupsController SecurityGroups() const;
  SecurityGroupController SecurityGroup(int64_t id) const;
  TemplatesController Templates() const;
  TemplateController Template(int64_t id) const;
  UsersController Users() const;
  UserController User(int64_t id) const;
  VDCsController VDCs() const;
  VDCController VDC(int64_t id) const;
  VirtualNetworksController VirtualNetworks() const;
  VirtualNetworkController VirtualNetwork(int64_t id) const;
  VMsController VMs() const;
  VMController VM(int64_t id) const;
  VMGroupsController VMGroups() const;
  VMGroupController VMGroup(int64_t id) const;
  ZonesController Zones() const;
  ZoneController Zone(int64_t id) const;

  // The caller every controller's operations go through.
  std::shared_ptr<const RPCCaller> Client;
  // How old a pool answer ("crv.acl.info", "crv.vmpool.info", ...) may be and
  // still serve a read of this controller (or a copy) after its call ended,
  // as long as no write of this process finished since it was sent. Zero,
  // the default: a read is served only by a call on the wire or the next one.
  // A program that reads the same pool for many objects in a short moment
  // (a plan's refresh) sets a few seconds, and sees outside changes that much
  // later.
  std::chrono::steady_clock::duration PoolAnswerAge{};
};

// A Controller over `client` (a Client, or a fake in tests).
Controller NewController(std::shared_ptr<const RPCCaller> client);

}  // namespace crvapi
