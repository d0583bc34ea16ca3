// Provider and resource definitions: the schema and callbacks a provider hands to the
// host framework. Built once by the provider's factory and then only read, so they may
// be shared between the threads that serve the host's calls.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "plugin/diagnostics.h"
#include "plugin/schema.h"

namespace plugin {

class ResourceAccessor;  // resource_data.h
class DiffAccessor;      // resource_data.h
using Meta = std::any;   // the configured value (the provider puts its own pointer type in it)

struct Resource {
  SchemaMap Schema{};
  std::string Description{};
  // The description of the implicit "id" attribute that the host sees (a schema that
  // declares "id" itself describes it there).
  std::string IDDescription{};
  std::function<Status(ResourceAccessor&, const Meta&)> Create{}, Read{}, Update{}, Delete{};
  std::function<Result<bool>(ResourceAccessor&, const Meta&)> Exists{};
  // Whether Exists reads the remote object into the accessor the way Read
  // does, so that its "exists" leaves the refreshed state behind: a refresh
  // then takes that state and does not call Read (one read of the remote
  // object per refresh instead of two).
  bool ExistsReads = false;
  std::function<Status(DiffAccessor&, const Meta&)> CustomizeDiff{};
  bool ImportPassthrough = false;  // importer, pass-through form
  int SchemaVersion = 0;
};

struct Provider {
  SchemaMap Schema{};
  std::map<std::string, Resource> ResourcesMap{};
  std::map<std::string, Resource> DataSourcesMap{};
  std::function<Result<Meta>(ResourceAccessor&)> ConfigureFunc{};
};

}  // namespace plugin
