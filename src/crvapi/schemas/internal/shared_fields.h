// Readers of the shared pieces, for the tables of the records that hold them
// (found by argument-dependent lookup from ReadValue of internal/fields.h),
// and the quota-list rows that group, user and quota records share.
#pragma once

#include <array>
#include <string>

#include <pugixml.hpp>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/shared/shared.h"

namespace crvapi::schemas::shared {

internal::Outcome ReadValue(pugi::xml_node node, EntitiesID& out);
internal::Outcome ReadValue(pugi::xml_node node, Permissions& out);
internal::Outcome ReadValue(pugi::xml_node node, Lock& out);
internal::Outcome ReadValue(pugi::xml_node node, Snapshot& out);
internal::Outcome ReadValue(pugi::xml_node node, DiskSnapshot& out);
internal::Outcome ReadValue(pugi::xml_node node, DatastoreQuota& out);
internal::Outcome ReadValue(pugi::xml_node node, NetworkQuota& out);
internal::Outcome ReadValue(pugi::xml_node node, ImageQuota& out);
internal::Outcome ReadValue(pugi::xml_node node, VMQuota& out);
internal::Outcome ReadValue(pugi::xml_node node, QuotasList& out);
internal::Outcome ReadValue(pugi::xml_node node, Quotas& out);

void WriteContent(std::string& out, const DatastoreQuota& v);
void WriteContent(std::string& out, const NetworkQuota& v);
void WriteContent(std::string& out, const ImageQuota& v);
void WriteContent(std::string& out, const VMQuota& v);
void WriteContent(std::string& out, const Quotas& v);

}  // namespace crvapi::schemas::shared

namespace crvapi::schemas::internal {

// The four quota lists directly under the element of a record R that derives
// from shared::QuotasList.
template <class R>
constexpr std::array<Field<R>, 4> QuotaListFields() {
  return {
      FE<R, &R::Datastore>("DATASTORE_QUOTA", "DATASTORE"),
      FE<R, &R::Network>("NETWORK_QUOTA", "NETWORK"),
      FE<R, &R::VM>("VM_QUOTA", "VM"),
      FE<R, &R::Image>("IMAGE_QUOTA", "IMAGE"),
  };
}

}  // namespace crvapi::schemas::internal
