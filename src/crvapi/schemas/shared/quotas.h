// Quota records of groups and users: each limit stands beside its usage (the
// element of the same name with the suffix "_USED"). Plain values. `Quotas` is
// also encoded, as the quota text of the group and user quota calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"

namespace crvapi::schemas::shared {

// One "DATASTORE" element.
struct DatastoreQuota {
  int64_t ID = 0;  // datastore ID
  int64_t Images = 0;
  int64_t ImagesUsed = 0;
  int64_t Size = 0;  // megabytes
  int64_t SizeUsed = 0;
};

// One "NETWORK" element.
struct NetworkQuota {
  int64_t ID = 0;  // network ID
  int64_t Leases = 0;
  int64_t LeasesUsed = 0;
};

// One "IMAGE" element.
struct ImageQuota {
  int64_t ID = 0;    // image ID
  int64_t RVMs = 0;  // running virtual machines that use the image
  int64_t RVMsUsed = 0;
};

// One "VM" element. When encoded, CPUUsed, MemoryUsed, RunningCPUUsed,
// RunningVMsUsed and SystemDiskSizeUsed are left out when they are 0.
struct VMQuota {
  float CPU = 0;
  float CPUUsed = 0;
  int64_t Memory = 0;  // megabytes
  int64_t MemoryUsed = 0;
  float RunningCPU = 0;
  float RunningCPUUsed = 0;
  int64_t RunningMemory = 0;  // megabytes
  int64_t RunningMemoryUsed = 0;
  int64_t RunningVMs = 0;
  int64_t RunningVMsUsed = 0;
  int64_t SystemDiskSize = 0;  // megabytes
  int64_t SystemDiskSizeUsed = 0;
  int64_t VMs = 0;
  int64_t VMsUsed = 0;
};

// The four quota lists of a group or user, children of the element that
// holds them: "DATASTORE_QUOTA>DATASTORE", "NETWORK_QUOTA>NETWORK",
// "VM_QUOTA>VM", "IMAGE_QUOTA>IMAGE".
struct QuotasList {
  std::vector<DatastoreQuota> Datastore;
  std::vector<NetworkQuota> Network;
  std::optional<VMQuota> VM;
  std::vector<ImageQuota> Image;
};

// The quotas of one group or user: "ID" followed by the four lists under the
// same parent. Decoded under any element name; encoded as "Quotas".
struct Quotas : QuotasList {
  int64_t ID = 0;  // the group or user ID
};

// The quota text: "<Quotas><ID>..</ID><DATASTORE_QUOTA>..</DATASTORE_QUOTA>
// <NETWORK_QUOTA>..</NETWORK_QUOTA>[<VM_QUOTA><VM>..</VM></VM_QUOTA>]
// <IMAGE_QUOTA>..</IMAGE_QUOTA></Quotas>" on one line, fields in declaration
// order. The three list elements are written even when empty; VM_QUOTA only
// when there is a virtual machine quota. Floats take their shortest text that
// reads back as the same 32-bit value (2.5, -1, 1e+06, 1e-05).
std::string Encode(const Quotas& quotas);

// Decodes a quota record whatever its element's name.
Result<Quotas> DecodeQuotas(std::string_view xml);
Result<Quotas> DecodeQuotasNode(pugi::xml_node element);
// Decodes the four lists from the children of `element` (for example a
// DEFAULT_GROUP_QUOTAS element).
Result<QuotasList> DecodeQuotasListNode(pugi::xml_node element);

// The shortest decimal text that reads back as `value`, in exponent form when
// the decimal exponent is below -4 or at least 6 ("1e+06", "1.5e-05"); "+Inf",
// "-Inf" and "NaN" for the special values.
std::string FormatFloat32(float value);

}  // namespace crvapi::schemas::shared
