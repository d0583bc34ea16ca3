// The schema versions of the resources and the upgrades of the states older versions
// stored. The first release (0.1.0) stored every state under version 0; the resources
// whose shape changed since (lists that became sets, blocks that became attributes,
// attributes that were filled from the cloud and are now plain optional) are at
// version 1, and their version-0 states are upgraded:
//   - an empty text or collection of an attribute that is now neither computed nor
//     defaulted becomes null (0.1.0 stored the cloud's "none" there: a group without
//     members had users = [], a data center's zone vnet_ids = []);
//   - a group's quotas element that holds no quota at all is dropped (0.1.0 stored one
//     for every group).
// Upgrades are pure transformations of the stored JSON: no cloud call.
#pragma once

#include "plugin/provider.h"

namespace corvane {

// Sets the versions and upgraders on the provider's resources.
void addStateUpgrades(plugin::Provider& p);

}  // namespace corvane
