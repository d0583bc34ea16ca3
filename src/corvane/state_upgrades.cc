#include "corvane/state_upgrades.h"

#include <memory>
#include <string>
#include <utility>

#include "plugin/upgrade.h"

namespace corvane {
namespace {

// The resources whose shape changed since the first release.
const char* const kChangedSinceFirstRelease[] = {
    "corvane_group",         "corvane_image",           "corvane_security_group", "corvane_template",
    "corvane_virtual_data_center", "corvane_virtual_machine", "corvane_virtual_network",
};

// Whether a stored quotas element holds no quota: every list in it is empty (or absent).
bool HoldsNoQuota(const nlohmann::json& element) {
  if (!element.is_object()) return false;
  for (const auto& [k, v] : element.items()) {
    if (!v.is_null() && !(v.is_array() && v.empty())) return false;
  }
  return true;
}

}  // namespace

void addStateUpgrades(plugin::Provider& p) {
  for (const char* type : kChangedSinceFirstRelease) {
    auto it = p.ResourcesMap.find(type);
    if (it == p.ResourcesMap.end()) continue;
    plugin::Resource& r = it->second;
    // The upgrader reads the schema it upgrades to; definitions are built once and only
    // read after, so a copy made now is the schema the host sees.
    auto schema = std::make_shared<const plugin::SchemaMap>(r.Schema);
    const bool group = std::string(type) == "corvane_group";
    r.SchemaVersion = 1;
    r.StateUpgraders.push_back(plugin::StateUpgrader{
        .Version = 0,
        .Upgrade = [schema, group](nlohmann::json attrs) -> plugin::Result<nlohmann::json> {
          if (group) {
            auto q = attrs.find("quotas");
            if (q != attrs.end() && q->is_array()) {
              nlohmann::json kept = nlohmann::json::array();
              for (nlohmann::json& e : *q) {
                if (!HoldsNoQuota(e)) kept.push_back(std::move(e));
              }
              *q = std::move(kept);
            }
          }
          plugin::NullEmptyOptionals(*schema, attrs);
          return attrs;
        }});
  }
}

}  // namespace corvane
