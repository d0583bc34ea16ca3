#include "corvane/provider.h"

#include <chrono>
#include <memory>
#include <string>

#include "corvane/resource_corvane_acl.h"
#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "plugin/clock.h"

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

// How long a call may go without any data from the front end, in seconds.
plugin::Schema StallSetting() {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeInt;
  s.Optional = true;
  s.DefaultEnv = "CORVANE_STALL_TIMEOUT";
  s.Description =
      "Seconds a call to the Corvane front end may go without receiving any data before it fails "
      "(a bound on silence, not on the call's total time); default 60";
  s.ValidateFunc = [](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (v.IsKnown() && !v.IsNull() && v.AsInt() < 1)
      r.errors.push_back("\"" + key + "\" must be at least 1 (seconds), got " + std::to_string(v.AsInt()));
    return r;
  };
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
      {"stall_timeout", StallSetting()},
  };

  // Data sources, then resources; each is registered together with its builder.
  p.ResourcesMap["corvane_acl"] = resourceCorvaneACL();

  p.ConfigureFunc = providerConfigure;
  return p;
}

plugin::Result<plugin::Meta> providerConfigure(plugin::ResourceAccessor& d) {
  std::string username = TextSetting(d, "username");
  std::string password = TextSetting(d, "password");
  std::string endpoint = TextSetting(d, "endpoint");
  crvapi::Config config = crvapi::NewConfig(username, password, endpoint);
  crvapi::TransportOptions options;
  if (auto [stall, set] = d.GetOk("stall_timeout"); set && stall.IsKnown() && stall.AsInt() >= 1)
    options.StallTimeout = std::chrono::seconds(stall.AsInt());
  // The host's Stop ends the calls in flight, as it ends the waits.
  auto cancel = std::make_shared<crvapi::CancellationToken>();
  options.Cancellation = cancel;
  plugin::ProcessStopSignal()
      .OnRequest([weak = std::weak_ptr<crvapi::CancellationToken>(cancel)] {
        if (auto token = weak.lock()) token->Cancel();
      })
      .Detach();
  auto client = crvapi::NewClient(config, options);
  return plugin::Meta(std::make_shared<crvapi::Controller>(crvapi::NewController(client)));
}

}  // namespace corvane
