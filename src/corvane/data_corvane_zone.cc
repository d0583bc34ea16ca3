/*
 * Describes a lookup of one zone and does the read behind it. The read lists the zones once, lets
 * lookupOne choose an ID among them, and takes the name, the endpoint and the servers from the
 * matching record of that same listing. The schema's keys and the values set in the read have to
 * change together.
 */
#include "corvane/data_corvane_zone.h"

#include <string>
#include <vector>

#include "corvane/common_attributes.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/zone.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kEndpointAttr[] = "endpoint", kServersAttr[] = "servers";

}  // namespace

namespace {
// Declared ahead because the builder stores it in r.Read before the definition below.
plugin::Status dataCorvaneZoneRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneZone() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing zone up by ID, name or tags: its endpoint and servers.";
  addLookupArguments(r.Schema, kZoneKind);
  r.Schema[kEndpointAttr] = computedAttribute(ValueType::TypeString, "XML-RPC endpoint of the zone's front end");
  // The three keys of a server object; the read builds its objects with the same names and types.
  r.Schema[kServersAttr] = computedObjects(
      {{"id", computedAttribute(ValueType::TypeInt, "ID of the server in the zone")},
       {"name", computedAttribute(ValueType::TypeString, "Name of the server")},
       {"endpoint", computedAttribute(ValueType::TypeString, "XML-RPC endpoint of the server")}},
      "Front-end servers of the zone (empty for a zone of a single server)");
  r.Read = dataCorvaneZoneRead;
  return r;
}

namespace {

plugin::Status dataCorvaneZoneRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Zones().Info();
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  // Each candidate is given the address of a template inside pool, so the pool has to outlive the
  // lookup.
  for (const auto& z : pool->Zones) candidates.push_back(lookupCandidate(z.ID, z.Name, &z.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kZoneKind, q, candidates));
  for (const auto& z : pool->Zones) {
    if (z.ID != id) continue;
    // Local to the matching zone, so it can be moved into the attribute below. A zone whose
    // ServerPool is empty yields an empty list, not an error.
    std::vector<plugin::Value> servers;
    for (const auto& s : z.ServerPool) {
      servers.push_back(plugin::Value::Object({{"id", plugin::Value::Int(s.ID)},
                                               {"name", plugin::Value::String(s.Name)},
                                               {"endpoint", plugin::Value::String(s.Endpoint)}}));
    }
    RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(z.Name)));
    // This endpoint comes from the zone's template, while each server object above carries an
    // endpoint of its own.
    RETURN_IF_ERROR(d.Set(kEndpointAttr, plugin::Value::String(z.Template.Endpoint())));
    RETURN_IF_ERROR(d.Set(kServersAttr, plugin::Value::List(std::move(servers))));
    // Set after the attributes, so a failed Set returns before the ID is given.
    d.SetId(std::to_string(z.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
