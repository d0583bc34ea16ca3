#include <charconv>
#include <cmath>
#include <cstdlib>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::shared {
namespace {

using internal::F;
using internal::Field;
using internal::ReadFields;

constexpr std::array<Field<EntitiesID>, 1> kEntitiesID = {F<EntitiesID, &EntitiesID::ID>("ID")};

using P = Permissions;
constexpr std::array<Field<P>, 9> kPermissions = {
    F<P, &P::OwnerU>("OWNER_U"), F<P, &P::OwnerM>("OWNER_M"), F<P, &P::OwnerA>("OWNER_A"),
    F<P, &P::GroupU>("GROUP_U"), F<P, &P::GroupM>("GROUP_M"), F<P, &P::GroupA>("GROUP_A"),
    F<P, &P::OtherU>("OTHER_U"), F<P, &P::OtherM>("OTHER_M"), F<P, &P::OtherA>("OTHER_A"),
};

constexpr std::array<Field<Lock>, 4> kLock = {
    F<Lock, &Lock::Locked>("LOCKED"),
    F<Lock, &Lock::Owner>("OWNER"),
    F<Lock, &Lock::Time>("TIME"),
    F<Lock, &Lock::ReqID>("REQ_ID"),
};

using S = Snapshot;
constexpr std::array<Field<S>, 7> kSnapshot = {
    F<S, &S::Children>("CHILDREN"), F<S, &S::Active>("ACTIVE"), F<S, &S::Date>("DATE"),
    F<S, &S::ID>("ID"),             F<S, &S::Name>("NAME"),     F<S, &S::Parent>("PARENT"),
    F<S, &S::Size>("SIZE"),
};

using DS = DiskSnapshot;
constexpr std::array<Field<DS>, 4> kDiskSnapshot = {
    F<DS, &DS::AllowOrphans>("ALLOW_ORPHANS"),
    F<DS, &DS::CurrentBase>("CURRENT_BASE"),
    F<DS, &DS::NextSnapshot>("NEXT_SNAPSHOT"),
    F<DS, &DS::Snapshots>("SNAPSHOT"),
};

using DQ = DatastoreQuota;
constexpr std::array<Field<DQ>, 5> kDatastoreQuota = {
    F<DQ, &DQ::ID>("ID"),   F<DQ, &DQ::Images>("IMAGES"),       F<DQ, &DQ::ImagesUsed>("IMAGES_USED"),
    F<DQ, &DQ::Size>("SIZE"), F<DQ, &DQ::SizeUsed>("SIZE_USED"),
};

using NQ = NetworkQuota;
constexpr std::array<Field<NQ>, 3> kNetworkQuota = {
    F<NQ, &NQ::ID>("ID"), F<NQ, &NQ::Leases>("LEASES"), F<NQ, &NQ::LeasesUsed>("LEASES_USED")};

using IQ = ImageQuota;
constexpr std::array<Field<IQ>, 3> kImageQuota = {
    F<IQ, &IQ::ID>("ID"), F<IQ, &IQ::RVMs>("RVMS"), F<IQ, &IQ::RVMsUsed>("RVMS_USED")};

using VQ = VMQuota;
constexpr std::array<Field<VQ>, 14> kVMQuota = {
    F<VQ, &VQ::CPU>("CPU"),
    F<VQ, &VQ::CPUUsed>("CPU_USED"),
    F<VQ, &VQ::Memory>("MEMORY"),
    F<VQ, &VQ::MemoryUsed>("MEMORY_USED"),
    F<VQ, &VQ::RunningCPU>("RUNNING_CPU"),
    F<VQ, &VQ::RunningCPUUsed>("RUNNING_CPU_USED"),
    F<VQ, &VQ::RunningMemory>("RUNNING_MEMORY"),
    F<VQ, &VQ::RunningMemoryUsed>("RUNNING_MEMORY_USED"),
    F<VQ, &VQ::RunningVMs>("RUNNING_VMS"),
    F<VQ, &VQ::RunningVMsUsed>("RUNNING_VMS_USED"),
    F<VQ, &VQ::SystemDiskSize>("SYSTEM_DISK_SIZE"),
    F<VQ, &VQ::SystemDiskSizeUsed>("SYSTEM_DISK_SIZE_USED"),
    F<VQ, &VQ::VMs>("VMS"),
    F<VQ, &VQ::VMsUsed>("VMS_USED"),
};

constexpr auto kQuotasList = internal::QuotaListFields<QuotasList>();
constexpr auto kQuotas = internal::Concat(std::array<Field<Quotas>, 1>{F<Quotas, &Quotas::ID>("ID")},
                                          internal::QuotaListFields<Quotas>());

// --- Encoding -------------------------------------------------------------

void Put(std::string& out, const char* name, std::string_view text) {
  out.append("<").append(name).append(">").append(text).append("</").append(name).append(">");
}
void Put(std::string& out, const char* name, int64_t v) { Put(out, name, std::to_string(v)); }
void Put(std::string& out, const char* name, float v) { Put(out, name, FormatFloat32(v)); }
// Fields marked "left out when zero".
template <class T>
void PutNonZero(std::string& out, const char* name, T v) {
  if (v != 0) Put(out, name, v);
}

void Open(std::string& out, const char* name) { out.append("<").append(name).append(">"); }
void Close(std::string& out, const char* name) { out.append("</").append(name).append(">"); }

void EncodeVMQuota(std::string& out, const VMQuota& q) {
  Open(out, "VM_QUOTA");
  Open(out, "VM");
  Put(out, "CPU", q.CPU);
  PutNonZero(out, "CPU_USED", q.CPUUsed);
  Put(out, "MEMORY", q.Memory);
  PutNonZero(out, "MEMORY_USED", q.MemoryUsed);
  Put(out, "RUNNING_CPU", q.RunningCPU);
  PutNonZero(out, "RUNNING_CPU_USED", q.RunningCPUUsed);
  Put(out, "RUNNING_MEMORY", q.RunningMemory);
  Put(out, "RUNNING_MEMORY_USED", q.RunningMemoryUsed);
  Put(out, "RUNNING_VMS", q.RunningVMs);
  PutNonZero(out, "RUNNING_VMS_USED", q.RunningVMsUsed);
  Put(out, "SYSTEM_DISK_SIZE", q.SystemDiskSize);
  PutNonZero(out, "SYSTEM_DISK_SIZE_USED", q.SystemDiskSizeUsed);
  Put(out, "VMS", q.VMs);
  Put(out, "VMS_USED", q.VMsUsed);
  Close(out, "VM");
  Close(out, "VM_QUOTA");
}

}  // namespace

Status ReadValue(pugi::xml_node n, EntitiesID& out) { return ReadFields<EntitiesID>(n, kEntitiesID, out); }
Status ReadValue(pugi::xml_node n, Permissions& out) { return ReadFields<P>(n, kPermissions, out); }
Status ReadValue(pugi::xml_node n, Lock& out) { return ReadFields<Lock>(n, kLock, out); }
Status ReadValue(pugi::xml_node n, Snapshot& out) { return ReadFields<S>(n, kSnapshot, out); }
Status ReadValue(pugi::xml_node n, DiskSnapshot& out) { return ReadFields<DS>(n, kDiskSnapshot, out); }
Status ReadValue(pugi::xml_node n, DatastoreQuota& out) { return ReadFields<DQ>(n, kDatastoreQuota, out); }
Status ReadValue(pugi::xml_node n, NetworkQuota& out) { return ReadFields<NQ>(n, kNetworkQuota, out); }
Status ReadValue(pugi::xml_node n, ImageQuota& out) { return ReadFields<IQ>(n, kImageQuota, out); }
Status ReadValue(pugi::xml_node n, VMQuota& out) { return ReadFields<VQ>(n, kVMQuota, out); }
Status ReadValue(pugi::xml_node n, QuotasList& out) { return ReadFields<QuotasList>(n, kQuotasList, out); }
Status ReadValue(pugi::xml_node n, Quotas& out) { return ReadFields<Quotas>(n, kQuotas, out); }

std::string Permissions::String() const {
  static constexpr const char* kGroups[8] = {"---", "--a", "-m-", "-ma",
                                             "u--", "u-a", "um-", "uma"};
  auto group = [](int8_t u, int8_t m, int8_t a) {
    return kGroups[(u != 0 ? 4 : 0) + (m != 0 ? 2 : 0) + (a != 0 ? 1 : 0)];
  };
  std::string out;
  out.append(group(OwnerU, OwnerM, OwnerA));
  out.append(group(GroupU, GroupM, GroupA));
  out.append(group(OtherU, OtherM, OtherA));
  return out;
}

std::array<int8_t, 9> Permissions::ToArgs() const {
  return {OwnerU, OwnerM, OwnerA, GroupU, GroupM, GroupA, OtherU, OtherM, OtherA};
}

std::string FormatFloat32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits, in exponent form: [-]d[.ddd]e(+|-)XX.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  const std::size_t e = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e);
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) return std::string(sci);
  const bool negative = mantissa.front() == '-';
  std::string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  if (exp < 0) {
    out.append("0.").append(static_cast<std::size_t>(-exp - 1), '0').append(digits);
    return out;
  }
  const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out.append(digits).append(int_len - digits.size(), '0');
  } else {
    out.append(digits.substr(0, int_len)).append(".").append(digits.substr(int_len));
  }
  return out;
}

std::string Encode(const Quotas& quotas) {
  std::string out;
  Open(out, "Quotas");
  Put(out, "ID", quotas.ID);
  Open(out, "DATASTORE_QUOTA");
  for (const DatastoreQuota& q : quotas.Datastore) {
    Open(out, "DATASTORE");
    Put(out, "ID", q.ID);
    Put(out, "IMAGES", q.Images);
    Put(out, "IMAGES_USED", q.ImagesUsed);
    Put(out, "SIZE", q.Size);
    Put(out, "SIZE_USED", q.SizeUsed);
    Close(out, "DATASTORE");
  }
  Close(out, "DATASTORE_QUOTA");
  Open(out, "NETWORK_QUOTA");
  for (const NetworkQuota& q : quotas.Network) {
    Open(out, "NETWORK");
    Put(out, "ID", q.ID);
    Put(out, "LEASES", q.Leases);
    Put(out, "LEASES_USED", q.LeasesUsed);
    Close(out, "NETWORK");
  }
  Close(out, "NETWORK_QUOTA");
  if (quotas.VM) EncodeVMQuota(out, *quotas.VM);
  Open(out, "IMAGE_QUOTA");
  for (const ImageQuota& q : quotas.Image) {
    Open(out, "IMAGE");
    Put(out, "ID", q.ID);
    Put(out, "RVMS", q.RVMs);
    Put(out, "RVMS_USED", q.RVMsUsed);
    Close(out, "IMAGE");
  }
  Close(out, "IMAGE_QUOTA");
  Close(out, "Quotas");
  return out;
}

Result<Quotas> DecodeQuotas(std::string_view xml) {
  return internal::DecodeDocument<Quotas>(xml, nullptr, kQuotas);
}
Result<Quotas> DecodeQuotasNode(pugi::xml_node element) {
  return internal::DecodeElement<Quotas>(element, nullptr, kQuotas);
}
Result<QuotasList> DecodeQuotasListNode(pugi::xml_node element) {
  return internal::DecodeElement<QuotasList>(element, nullptr, kQuotasList);
}

}  // namespace crvapi::schemas::shared
