#include "corvane/provider.h"

#include <memory>
#include <string>

#include "corvane/resource_corvane_acl.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "crvapi/client.h"
#include "crvapi/controller.h"

namespace corvane {
namespace {

plugin::Schema Setting(const char* env, const char* description, bool sensitive) {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeString;
  s.Required = true;
  s.DefaultEnv = env;
  s.Description = description;
  s.Sensitive = sensitive;
  return s;
}

std::string TextSetting(plugin::ResourceAccessor& d, const std::string& key) {
  auto [v, ok] = d.GetOk(key);
  if (!ok || v.IsNull() || !v.IsKnown()) return {};
  return v.AsString();
}

}  // namespace

plugin::Provider Provider() {
  plugin::Provider p;
  p.Schema = {
      {"endpoint", Setting("CORVANE_ENDPOINT", "The URL to your public or private Corvane", false)},
      {"username", Setting("CORVANE_USERNAME", "The ID of the user to identify as", false)},
      {"password", Setting("CORVANE_PASSWORD", "The password for the user", true)},
  };

  // Data sources, then resources; each is registered together with its builder.
  p.ResourcesMap["corvane_acl"] = resourceCorvaneACL();
  p.ResourcesMap["corvane_virtual_machine"] = resourceCorvaneVirtualMachine();

  p.ConfigureFunc = providerConfigure;
  return p;
}

plugin::Result<plugin::Meta> providerConfigure(plugin::ResourceAccessor& d) {
  std::string username = TextSetting(d, "username");
  std::string password = TextSetting(d, "password");
  std::string endpoint = TextSetting(d, "endpoint");
  crvapi::Config config = crvapi::NewConfig(username, password, endpoint);
  auto client = crvapi::NewDefaultClient(config);
  return plugin::Meta(std::make_shared<crvapi::Controller>(crvapi::NewController(client)));
}

}  // namespace corvane
