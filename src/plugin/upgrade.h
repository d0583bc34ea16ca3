// The state upgrade (UpgradeResourceState): the attributes the host stored for a
// resource, under the schema version it stored with them, read as the current schema's
// object. Pure functions; thread-safe; no cloud call (hosts upgrade before configuring).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "plugin/provider.h"
#include "plugin/value.h"

namespace plugin {

// Runs the resource's upgraders from `version` on (the host's stored version; a newer
// one than the resource's is an error), then decodes the result as the current schema's
// object: attributes the schema no longer has are dropped, missing ones are null, block
// collections are never null and write-only attributes always are.
base::Result<Value, std::string> UpgradeState(const Resource& r, int64_t version, std::string_view json);

// The attributes of a state stored in the flat form of hosts before 0.12 (a map of
// dotted keys: "name", "disk.#" and "disk.0.size" for lists, "tags.%" and "tags.env"
// for maps, set elements under any key), read by the schema into the JSON form. Keys
// the schema lacks are left out; the placeholder of an unknown value reads as null.
nlohmann::json FlatmapToJSON(const SchemaMap& m, const std::map<std::string, std::string>& flat);

// Block lists and sets are empty collections, never null, in every object the provider
// hands back (the host rejects null block collections): `obj` with each null block
// collection, at any depth, made empty.
Value NormalizeBlocks(const SchemaMap& m, const Value& obj);

// A step for older states: where the stored value of an optional attribute that the
// current schema neither computes nor defaults is empty ("" or an empty list, set or map), it
// becomes null, at any depth of the schema's blocks (blocks themselves stay as they
// are). An older schema that filled such attributes from the cloud stored "" or [] for
// "none"; the current one plans null for an attribute the configuration leaves out, and
// the host takes no other value there.
void NullEmptyOptionals(const SchemaMap& m, nlohmann::json& attrs);

}  // namespace plugin
