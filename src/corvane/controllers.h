// Finding the cloud client and an entity's controller from what the host
// hands an operation: the configured value, the resource ID or, without an
// ID, the entity's name; and the existence test. The functions keep no
// state; they may run in several operations at once.
//
// The shape of a resource read with these and the entity-gone rule
// (errors.h):
//
//   ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
//   auto image = getImageController(d, *c, ReadFilter());
//   if (!image.ok()) return readLookupFailed(d, kImageKind, image.error());
//   auto record = image->Info(false);
//   if (!record.ok()) return readInfoFailed(d, kImageKind, record.error());
//   ... write the attributes, then d.SetId(std::to_string(record->ID)) ...
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvane/kinds.h"
#include "crvapi/controller.h"
#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/user.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "crvapi/errors/errors.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// ---- The configured value ---------------------------------------------------

// The API client's root that configure put into the configured value (a
// Controller, a pointer to one or a shared pointer to one). Any other value is
// an internal fault, reported as an error instead of a crash.
plugin::Result<const crvapi::Controller*> getControllerMeta(const plugin::Meta& meta);
// The configured value when a setting the client needs is known only after apply:
// every operation that needs the cloud fails with `message` (which names the
// settings) instead of calling an endpoint the settings do not name.
struct SettingsNotKnown {
  std::string message;
};

// ---- Entity controllers -------------------------------------------------------------

// The controller of user `id`; makes no call and never fails.
crvapi::UserController getUserController(int64_t id, const crvapi::Controller& c);

// The ID of a resource's entity. With a resource ID: the ID parsed as an
// unsigned decimal number (the parser's error otherwise), and no call; an
// entity that no longer exists shows only in the next call. IDs beyond the
// signed 64-bit range are refused as out of range instead of wrapping into
// the cloud's special negative IDs. Without an ID: `name` looked up with the
// kind's ByName and `filter` (reads pass ReadFilter(); everyone else
// nothing, which the pool turns into -3, -1, -1); its error ("resource not
// found", "multiple resources with that name", or the call's error) is
// returned unchanged.
crvapi::Result<int64_t> entityID(const plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                 const EntityKind& kind, const std::vector<int>& filter = {});

// The get-controller family: the entity controller for entityID.
crvapi::Result<crvapi::GroupController> getGroupController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c);
crvapi::Result<crvapi::ImageController> getImageController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c,
                                                           std::vector<int> filter = {});
crvapi::Result<crvapi::SecurityGroupController> getSecurityGroupController(const plugin::ResourceAccessor& d,
                                                                           const crvapi::Controller& c,
                                                                           std::vector<int> filter = {});
crvapi::Result<crvapi::TemplateController> getTemplateController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter = {});
crvapi::Result<crvapi::VMGroupController> getVMGroupController(const plugin::ResourceAccessor& d,
                                                               const crvapi::Controller& c,
                                                               std::vector<int> filter = {});
crvapi::Result<crvapi::VDCController> getVDCController(const plugin::ResourceAccessor& d,
                                                       const crvapi::Controller& c);
// The name lookup adds the state filter -1 to a full (three-number) filter.
crvapi::Result<crvapi::VMController> getVirtualMachineController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter = {});
crvapi::Result<crvapi::VirtualNetworkController> getVirtualNetworkController(const plugin::ResourceAccessor& d,
                                                                             const crvapi::Controller& c,
                                                                             std::vector<int> filter = {});

// The read filter of the name lookups: every entity a read must find.
inline std::vector<int> ReadFilter() { return {-2, -1, -1}; }

// ---- Existence test and import --------------------------------------------------------

using ReadFunc = std::function<plugin::Status(plugin::ResourceAccessor&, const plugin::Meta&)>;
// Runs `read`: its error is returned; a read that cleared the ID answers
// false; otherwise true.
plugin::Result<bool> resourceExists(const ReadFunc& read, plugin::ResourceAccessor& d, const plugin::Meta& meta);

// Whether a read runs right after an import: the resource has an ID while
// `attr`, which every create and read writes, is still null in the state.
bool importing(const plugin::ResourceAccessor& d, const std::string& attr = "name");

}  // namespace corvane
