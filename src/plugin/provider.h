// Provider and resource definitions: the schema and callbacks a provider hands to the
// host framework. Built once by the provider's factory and then only read, so they may
// be shared between the threads that serve the host's calls.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/diagnostics.h"
#include "plugin/schema.h"
#include "plugin/value.h"

namespace plugin {

class ResourceAccessor;  // resource_data.h
class DiffAccessor;      // resource_data.h
using Meta = std::any;   // the configured value (the provider puts its own pointer type in it)

// One step of a resource's state upgrade: turns the attributes of a state stored under
// schema version `Version` (JSON, as the host stores them) into those of version
// Version + 1. A failure is the error the host shows for that resource.
struct StateUpgrader {
  int Version = 0;
  std::function<Result<nlohmann::json>(nlohmann::json)> Upgrade{};
};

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
  // The version of the schema's shape, stored with every state; a state stored under an
  // older one goes through the StateUpgraders from its version on, in order, before it
  // is read as the current schema's.
  int SchemaVersion = 0;
  std::vector<StateUpgrader> StateUpgraders{};
};

// A provider function (hosts from Terraform 1.8 call them as provider::<name>::<f>(...)).
// The host checks the arguments against the parameter types (converting where its type
// system allows) and, unless a parameter allows them, never passes null or unknown
// values; Call gets exactly one value per parameter, of the parameter's type (a Dynamic
// parameter: of the argument's own type). Pure: no cloud call, no configured meta.
struct FunctionParameter {
  std::string Name{};
  ::plugin::Type Type{};
  std::string Description{};
  bool AllowNullValue = false;
  bool AllowUnknownValues = false;
};
// Why a call failed: the text the host shows, and the argument it is about (0-based).
struct FunctionError {
  std::string Text{};
  std::optional<int> Argument{};
};
struct Function {
  std::vector<FunctionParameter> Parameters{};
  Type Return{};
  std::string Summary{};
  std::string Description{};  // Markdown
  std::function<base::Result<Value, FunctionError>(const std::vector<Value>&)> Call{};
};

struct Provider {
  SchemaMap Schema{};
  std::map<std::string, Resource> ResourcesMap{};
  std::map<std::string, Resource> DataSourcesMap{};
  std::map<std::string, Function> Functions{};
  std::function<Result<Meta>(ResourceAccessor&)> ConfigureFunc{};
};

}  // namespace plugin
