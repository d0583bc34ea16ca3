// The provider definition: the three settings (endpoint, username, password),
// the registries of resource types and data sources, and the configure step
// that builds the one API client every later operation shares. Provider() is
// called once at start-up; the definition it returns is only read afterwards.
#pragma once

#include <string>

#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

plugin::Provider Provider();

// Builds the API client from the settings (makes no call) and logs where the
// endpoint and the credentials came from: the provider block, an environment
// variable or the client's fall-backs. Errors: a user name without a password,
// or a password without a user name (each names the argument and its variable).
// The configured value holds a std::shared_ptr<crvapi::Controller>.
plugin::Result<plugin::Meta> providerConfigure(plugin::ResourceAccessor& d);

// The endpoint URL as configure logs it: user information written into the
// URL ("user:password@") is masked as "***@".
std::string EndpointForLog(const std::string& url);

}  // namespace corvane
