/*
 * Turns what the host hands an operation into something that can call the cloud. The configured
 * value is first unwrapped to a borrowed client root. With that root, entityID settles which
 * entity is meant, and the resource-based getters wrap the resulting number in a controller of the
 * matching type. A failure in entityID ends the getter early with that same error, so no
 * controller is built from a bad ID. The last two functions judge a resource by its ID and
 * attributes around a read.
 */
#include "corvane/controllers.h"

#include <any>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "corvane/kinds.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/values.h"

namespace corvane {

// ---- The configured value ---------------------------------------------------

plugin::Result<const crvapi::Controller*> getControllerMeta(const plugin::Meta& meta) {
  // Stays null when no type below matches and when a matching pointer is itself null, so the
  // single check at the end covers both.
  const crvapi::Controller* c = nullptr;
  // Tested on its own so that its message, which names the settings, reaches the user instead of
  // the general internal error at the end.
  if (auto* unknown = std::any_cast<SettingsNotKnown>(&meta)) return plugin::Error{unknown->message};
  // The pointer form of any_cast gives null on a mismatch instead of throwing, and it matches the
  // exact type only. That is why const and non-const pointers each need a branch. For a Controller
  // held by value, the result points into `meta`, which must outlive it.
  if (auto* v = std::any_cast<crvapi::Controller>(&meta)) {
    c = v;
  } else if (auto* p = std::any_cast<crvapi::Controller*>(&meta)) {
    c = *p;
  } else if (auto* cp = std::any_cast<const crvapi::Controller*>(&meta)) {
    c = *cp;
  } else if (auto* sp = std::any_cast<std::shared_ptr<crvapi::Controller>>(&meta)) {
    // Borrows without adding a reference: the shared pointer inside `meta` keeps the client alive.
    c = sp->get();
  } else if (auto* csp = std::any_cast<std::shared_ptr<const crvapi::Controller>>(&meta)) {
    c = csp->get();
  }
  if (c == nullptr || !c->Client) {
    return plugin::Error{"internal error: the provider is not configured with a Corvane API client"};
  }
  return c;
}

// ---- Entity controllers -------------------------------------------------------------

crvapi::UserController getUserController(int64_t id, const crvapi::Controller& c) { return c.User(id); }

crvapi::Result<int64_t> entityID(const plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                 const EntityKind& kind, const std::vector<int>& filter) {
  const std::string id = d.Id();
  // The only use of `filter`: once the resource has an ID, the filter has no effect.
  if (id.empty()) return kind.ByName(c, d.GetString("name"), filter);
  plugin::Result<uint64_t> n = ParseUint64(id);
  if (!n.ok()) return crvapi::Error::Plain(n.error().message);
  // The check must precede the cast: 18446744073709551615 fits the unsigned parse but would turn
  // into -1, while 9223372036854775807 still passes.
  if (n.value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return crvapi::Error::Plain(fmt::format("cannot parse {} as an integer: value out of range", Quote(id)));
  }
  return static_cast<int64_t>(n.value());
}

// Takes no filter, so a lookup by name uses entityID's empty default, also during a read.
crvapi::Result<crvapi::GroupController> getGroupController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kGroupKind));
  return c.Group(id);
}

crvapi::Result<crvapi::ImageController> getImageController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c, std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kImageKind, filter));
  return c.Image(id);
}

crvapi::Result<crvapi::SecurityGroupController> getSecurityGroupController(const plugin::ResourceAccessor& d,
                                                                           const crvapi::Controller& c,
                                                                           std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kSecurityGroupKind, filter));
  return c.SecurityGroup(id);
}

crvapi::Result<crvapi::TemplateController> getTemplateController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kTemplateKind, filter));
  return c.Template(id);
}

crvapi::Result<crvapi::VMGroupController> getVMGroupController(const plugin::ResourceAccessor& d,
                                                               const crvapi::Controller& c,
                                                               std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kVMGroupKind, filter));
  return c.VMGroup(id);
}

crvapi::Result<crvapi::VDCController> getVDCController(const plugin::ResourceAccessor& d,
                                                       const crvapi::Controller& c) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kVDCKind));
  return c.VDC(id);
}

crvapi::Result<crvapi::VMController> getVirtualMachineController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kVirtualMachineKind, filter));
  return c.VM(id);
}

crvapi::Result<crvapi::VirtualNetworkController> getVirtualNetworkController(const plugin::ResourceAccessor& d,
                                                                             const crvapi::Controller& c,
                                                                             std::vector<int> filter) {
  ASSIGN_OR_RETURN(int64_t id, entityID(d, c, kVirtualNetworkKind, filter));
  return c.VirtualNetwork(id);
}

// ---- Existence test and import --------------------------------------------------------

plugin::Result<bool> resourceExists(const ReadFunc& read, plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  // The status is examined before the ID, because a failed read says nothing about existence. The
  // read works on `d` itself, so its changes remain there for the caller.
  plugin::Status st = read(d, meta);
  if (!st.ok()) return std::move(st).error();
  return !d.Id().empty();
}

// The schema test comes before IsNull, so an undeclared attribute is never queried. With ID "42",
// a null `name` gives true and a stored name gives false.
bool importing(const plugin::ResourceAccessor& d, const std::string& attr) {
  // A schema without the attribute (a data source's) is never imported.
  return !d.Id().empty() && d.schema().count(attr) != 0 && d.IsNull(attr);
}

}  // namespace corvane
