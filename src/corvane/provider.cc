#include "corvane/provider.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/checked_writes.h"
#include "corvane/create.h"
#include "corvane/validators.h"
#include "corvane/data_corvane_cluster.h"
#include "corvane/data_corvane_datastore.h"
#include "corvane/data_corvane_group.h"
#include "corvane/data_corvane_host.h"
#include "corvane/data_corvane_images.h"
#include "corvane/data_corvane_templates.h"
#include "corvane/data_corvane_user.h"
#include "corvane/data_corvane_virtual_data_center.h"
#include "corvane/data_corvane_virtual_machine.h"
#include "corvane/data_corvane_virtual_machines.h"
#include "corvane/data_corvane_zone.h"
#include "corvane/controllers.h"
#include "corvane/functions.h"
#include "corvane/resource_corvane_acl.h"
#include "corvane/resource_corvane_group.h"
#include "corvane/data_corvane_image.h"
#include "corvane/resource_corvane_image.h"
#include "corvane/data_corvane_security_group.h"
#include "corvane/resource_corvane_security_group.h"
#include "corvane/data_corvane_template.h"
#include "corvane/resource_corvane_template.h"
#include "corvane/resource_corvane_virtual_data_center.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "corvane/data_corvane_virtual_machine_group.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "corvane/data_corvane_virtual_network.h"
#include "corvane/resource_corvane_virtual_network.h"
#include "corvane/state_upgrades.h"
#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "plugin/clock.h"
#include "plugin/log.h"

namespace corvane {
namespace {

// How long after its sending a pool answer serves the later reads of the same
// command: a plan of 5,000 rules then reads the rule pool twice, not 500
// times, and sees a change made outside meanwhile at most this much later.
constexpr std::chrono::seconds kPoolAnswerAge{10};

// Every setting built here is a required text that names an environment variable as its default.
// The sensitive flag is passed in because just the password needs it.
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
    // Unknown and null values pass, since there is no number to compare yet. The lower bound is 1,
    // so 0 cannot be used to switch the limit off.
    if (v.IsKnown() && !v.IsNull() && v.AsInt() < 1)
      r.errors.push_back("\"" + key + "\" must be at least 1 (seconds), got " + std::to_string(v.AsInt()));
    return r;
  };
  return s;
}

// Missing, null and unknown values all come back as an empty text, so a caller cannot tell them
// apart. providerConfigure therefore rules out unknown settings before it calls this.
std::string TextSetting(plugin::ResourceAccessor& d, const std::string& key) {
  auto [v, ok] = d.GetOk(key);
  if (!ok || v.IsNull() || !v.IsKnown()) return {};
  return v.AsString();
}

// Where a text setting's value came from, as the log says it: the provider
// block (a literal or a variable, which the host has resolved), or the
// environment variable that filled it; empty when it has no value.
std::string SettingSource(plugin::ResourceAccessor& d, const std::string& key, const char* env) {
  auto [configured, value] = d.GetChange(key);
  if (value.IsNull() || !value.IsKnown() || value.AsString().empty()) return {};
  if (!configured.IsNull() && configured.IsKnown() && !configured.AsString().empty())
    return "the provider's " + key + " argument";
  return env;
}

// The settings and the environment variable each falls back to when left out.
const std::pair<const char*, const char*> kSettings[] = {{"endpoint", "CORVANE_ENDPOINT"},
                                                         {"username", "CORVANE_USERNAME"},
                                                         {"password", "CORVANE_PASSWORD"},
                                                         {"stall_timeout", "CORVANE_STALL_TIMEOUT"}};

// Why the client cannot be built yet, naming the settings whose values are known
// only after apply; empty when every setting is known.
std::string UnknownSettingsMessage(const plugin::ResourceAccessor& d) {
  // The two lists are filled in step, so the variables appear in the message in the same order as
  // their settings.
  std::vector<std::string> names, envs;
  for (const auto& [name, env] : kSettings) {
    if (!d.IsUnknown(name)) continue;
    names.push_back(fmt::format("\"{}\"", name));
    envs.push_back(env);
  }
  // The empty text is the signal to go on: providerConfigure stops just when the message is not
  // empty.
  if (names.empty()) return {};
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    // The last item is joined with "and", earlier ones with commas: three names read "a", "b" and
    // "c", and two read "a" and "b".
    for (size_t i = 0; i < v.size(); ++i) out += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + v[i];
    return out;
  };
  // Picks singular or plural wording throughout the message, whose placeholders are filled
  // strictly in order; changing the sentence means keeping the argument list below in step.
  const bool one = names.size() == 1;
  return fmt::format(
      "the provider setting{} {} {} not known until apply: {} from a value that is known only after apply (such "
      "as an attribute of a resource not yet created), and the provider does not fall back to {} or a default "
      "for {}. Give {} a value known at plan (a literal or a variable, or leave {} out and set {}), or create what "
      "{} on first with `terraform apply -target=ADDRESS`",
      one ? "" : "s", join(names), one ? "is" : "are", one ? "it comes" : "they come", join(envs),
      one ? "it" : "them", one ? "it" : "them", one ? "it" : "them", join(envs), one ? "it depends" : "they depend");
}

}  // namespace

plugin::Provider Provider() {
  plugin::Provider p;
  p.Schema = {
      {"endpoint", Setting("CORVANE_ENDPOINT", "The URL to your public or private Corvane", false)},
      {"username", Setting("CORVANE_USERNAME", "The name of the user to identify as", false)},
      {"password", Setting("CORVANE_PASSWORD", "The password for the user", true)},
      {"stall_timeout", StallSetting()},
  };

  // Data sources, then resources; each is registered together with its builder.
  p.Functions = providerFunctions();
  p.DataSourcesMap["corvane_cluster"] = dataCorvaneCluster();
  p.DataSourcesMap["corvane_datastore"] = dataCorvaneDatastore();
  p.DataSourcesMap["corvane_group"] = dataCorvaneGroup();
  p.DataSourcesMap["corvane_host"] = dataCorvaneHost();
  p.DataSourcesMap["corvane_image"] = dataCorvaneImage();
  p.DataSourcesMap["corvane_images"] = dataCorvaneImages();
  p.DataSourcesMap["corvane_security_group"] = dataCorvaneSecurityGroup();
  p.DataSourcesMap["corvane_template"] = dataCorvaneTemplate();
  p.DataSourcesMap["corvane_templates"] = dataCorvaneTemplates();
  p.DataSourcesMap["corvane_user"] = dataCorvaneUser();
  p.DataSourcesMap["corvane_virtual_data_center"] = dataCorvaneVirtualDataCenter();
  p.DataSourcesMap["corvane_virtual_machine"] = dataCorvaneVirtualMachine();
  p.DataSourcesMap["corvane_virtual_machines"] = dataCorvaneVirtualMachines();
  p.DataSourcesMap["corvane_virtual_network"] = dataCorvaneVirtualNetwork();
  p.DataSourcesMap["corvane_virtual_machine_group"] = dataCorvaneVMGroup();
  p.DataSourcesMap["corvane_zone"] = dataCorvaneZone();
  p.ResourcesMap["corvane_acl"] = resourceCorvaneACL();
  p.ResourcesMap["corvane_group"] = resourceCorvaneGroup();
  p.ResourcesMap["corvane_image"] = resourceCorvaneImage();
  p.ResourcesMap["corvane_security_group"] = resourceCorvaneSecurityGroup();
  p.ResourcesMap["corvane_template"] = resourceCorvaneTemplate();
  p.ResourcesMap["corvane_virtual_data_center"] = resourceCorvaneVirtualDataCenter();
  p.ResourcesMap["corvane_virtual_machine"] = resourceCorvaneVirtualMachine();
  p.ResourcesMap["corvane_virtual_network"] = resourceCorvaneVirtualNetwork();
  p.ResourcesMap["corvane_virtual_machine_group"] = resourceCorvaneVMGroup();
  // Every create leaves a state that the next refresh resolves when its
  // answer was lost (see create.h), every name is checked at plan, and every
  // write into the state is checked (see checked_writes.h).
  for (auto& [type, resource] : p.ResourcesMap) {
    resource = checkedWrites(type, withNameCheck(resolvingLostCreates(std::move(resource))));
  }
  for (auto& [type, source] : p.DataSourcesMap) source = checkedWrites("data source " + type, std::move(source));
  addStateUpgrades(p);

  p.ConfigureFunc = providerConfigure;
  return p;
}

plugin::Result<plugin::Meta> providerConfigure(plugin::ResourceAccessor& d) {
  // A setting known only after apply is never replaced by its environment variable
  // or default: that would read one cloud at plan and write another at apply.
  if (std::string message = UnknownSettingsMessage(d); !message.empty()) {
    plugin::Logf("[WARN] %s", message.c_str());
    return plugin::Meta(SettingsNotKnown{std::move(message)});
  }
  std::string username = TextSetting(d, "username");
  std::string password = TextSetting(d, "password");
  std::string endpoint = TextSetting(d, "endpoint");
  const std::string user_from = SettingSource(d, "username", "CORVANE_USERNAME");
  // A user without a password is never sent: every call would fail with the
  // cloud's authentication error, which names neither.
  if (!username.empty() && password.empty()) {
    return plugin::Error{fmt::format(
        "no password for user \"{}\" (from {}): set the provider's password argument or the environment variable "
        "CORVANE_PASSWORD",
        username, user_from)};
  }
  if (username.empty() && !password.empty()) {
    return plugin::Error{
        "a password but no user name: set the provider's username argument or the environment variable "
        "CORVANE_USERNAME"};
  }
  crvapi::ConfigSources sources;
  crvapi::Config config = crvapi::NewConfig(username, password, endpoint, &sources);
  std::string endpoint_from = SettingSource(d, "endpoint", "CORVANE_ENDPOINT");
  if (endpoint_from.empty()) endpoint_from = sources.Endpoint;
  std::string credentials_from = sources.Token;
  if (!username.empty()) {
    credentials_from = "the user name from " + user_from + " and the password from " +
                       SettingSource(d, "password", "CORVANE_PASSWORD");
  }
  plugin::Logf("[INFO] Corvane endpoint %s (from %s); credentials: %s", EndpointForLog(config.Endpoint).c_str(),
               endpoint_from.c_str(), credentials_from.c_str());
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
  auto controller = std::make_shared<crvapi::Controller>(crvapi::NewController(client));
  // A refresh reads the whole pool for each of its rules, hundreds at once:
  // the reads of one host command share an answer for a few seconds (never
  // one from before a change this provider made).
  controller->PoolAnswerAge = kPoolAnswerAge;
  return plugin::Meta(std::move(controller));
}

std::string EndpointForLog(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  // Searches backwards from the end of the host part, so an @ in the path or query is ignored.
  // Taking the last @ masks a password that itself contains one as a whole.
  size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  // No @ within the host part means there is nothing to mask, and the URL is returned unchanged.
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + "***@" + url.substr(at + 1);
}

}  // namespace corvane
