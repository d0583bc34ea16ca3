#include "corvane/data_corvane_group.h"

#include <memory>
#include <utility>

#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_group.h"

namespace corvane {

namespace {

plugin::Schema Computed(plugin::ValueType type, std::string description) {
  plugin::Schema s;
  s.Type = type;
  s.Computed = true;
  s.Description = std::move(description);
  return s;
}

plugin::Schema ComputedBlocks(plugin::ValueType type, plugin::SchemaMap members, std::string description) {
  plugin::Schema s = Computed(type, std::move(description));
  s.ElemResource = std::make_shared<plugin::Resource>();
  s.ElemResource->Schema = std::move(members);
  return s;
}

plugin::Schema ComputedIntList(std::string description) {
  plugin::Schema s = Computed(plugin::ValueType::TypeList, std::move(description));
  s.Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = plugin::ValueType::TypeInt});
  return s;
}

}  // namespace

plugin::Resource dataCorvaneGroup() {
  using plugin::ValueType;
  auto integer = [](const char* description) { return Computed(ValueType::TypeInt, description); };
  // The CPU quotas are numbers with their fractions, as the group resource
  // declares them: a quota of 2.5 shows 2.5.
  auto number = [](const char* description) { return Computed(ValueType::TypeFloat, description); };

  plugin::Resource r;
  r.Description = "Looks an existing group up by ID, name or tags: its members and quotas.";
  r.IDDescription = "The group's ID, the decimal text of the cloud's integer ID.";
  r.Schema["name"] = plugin::Schema{.Type = ValueType::TypeString, .Required = true, .Description = "Name of the group"};
  r.Schema["users"] = ComputedIntList("List of user IDs part of the group");
  r.Schema["admins"] = ComputedIntList("List of Admin user IDs part of the group");
  r.Schema["quotas"] = ComputedBlocks(
      ValueType::TypeSet,
      {{"datastore_quotas",
        ComputedBlocks(ValueType::TypeList,
                       {{"id", integer("Datastore ID")},
                        {"images", integer("Maximum number of Images allowed (default: default quota)")},
                        {"size", integer("Maximum size in MB allowed on the datastore (default: default quota)")}},
                       "Datastore quotas")},
       {"network_quotas",
        ComputedBlocks(
            ValueType::TypeList,
            {{"id", integer("Network ID")},
             {"leases", integer("Maximum number of Leases allowed for this network (default: default quota)")}},
            "Network quotas")},
       {"image_quotas",
        ComputedBlocks(
            ValueType::TypeList,
            {{"id", integer("Image ID")},
             {"running_vms", integer("Maximum number of Running VMs allowed for this image (default: default quota)")}},
            "Image quotas")},
       {"vm_quotas",
        ComputedBlocks(ValueType::TypeSet,
                       {{"cpu", number("Maximum number of CPU allowed (default: default quota)")},
                        {"memory", integer("Maximum Memory (MB) allowed (default: default quota)")},
                        {"running_cpu", number("Maximum number of 'running' CPUs allowed (default: default quota)")},
                        {"running_memory", integer("'Running' Memory (MB) allowed (default: default quota)")},
                        {"running_vms", integer("Maximum number of Running VMs allowed (default: default quota)")},
                        {"system_disk_size",
                         integer("Maximum System Disk size (MB) allowed (default: default quota)")},
                        {"vms", integer("Maximum number of VMs allowed (default: default quota)")}},
                       "VM quotas")}},
      "Define group quota: one block with the four lists below (empty lists for a group without quotas).");
  // Found by id, name or tags, with the errors of the shared lookup.
  lookUpWith(r, kGroupKind, resourceCorvaneGroupRead);
  return r;
}

}  // namespace corvane
