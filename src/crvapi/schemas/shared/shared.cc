/*
 * Reads the record pieces that several schemas share, writes the quota text and formats
 * permissions and floats. Each type has a constexpr table of element names and members; its
 * ReadValue overload runs that table, and tables that hold nested types build on the others. The
 * quota tables also drive the writers behind Encode, so a change to one of them affects both
 * decoding and the text sent out. The tables are constant and the functions keep no state between
 * calls.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::shared {

using internal::Outcome;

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
    F<S, &S::Children>("CHILDREN"), F<S, &S::Active>("ACTIVE"),
    F<S, &S::Date>("DATE"),         F<S, &S::ID>("ID"),
    F<S, &S::Name>("NAME"),         F<S, &S::Parent>("PARENT"),
    F<S, &S::Size>("SIZE"),
};

using DS = DiskSnapshot;
constexpr std::array<Field<DS>, 4> kDiskSnapshot = {
    F<DS, &DS::AllowOrphans>("ALLOW_ORPHANS"),
    F<DS, &DS::CurrentBase>("CURRENT_BASE"),
    F<DS, &DS::NextSnapshot>("NEXT_SNAPSHOT"),
    F<DS, &DS::Snapshots>("SNAPSHOT"),
};

using internal::FE;
using internal::FEZ;

using DQ = DatastoreQuota;
constexpr std::array<Field<DQ>, 5> kDatastoreQuota = {
    FE<DQ, &DQ::ID>("ID"),
    FE<DQ, &DQ::Images>("IMAGES"),
    FE<DQ, &DQ::ImagesUsed>("IMAGES_USED"),
    FE<DQ, &DQ::Size>("SIZE"),
    FE<DQ, &DQ::SizeUsed>("SIZE_USED"),
};

using NQ = NetworkQuota;
constexpr std::array<Field<NQ>, 3> kNetworkQuota = {
    FE<NQ, &NQ::ID>("ID"), FE<NQ, &NQ::Leases>("LEASES"), FE<NQ, &NQ::LeasesUsed>("LEASES_USED")};

using IQ = ImageQuota;
constexpr std::array<Field<IQ>, 3> kImageQuota = {FE<IQ, &IQ::ID>("ID"), FE<IQ, &IQ::RVMs>("RVMS"),
                                                  FE<IQ, &IQ::RVMsUsed>("RVMS_USED")};

// FEZ: the usages that are left out of the quota text when they are 0.
using VQ = VMQuota;
// RUNNING_MEMORY_USED and VMS_USED are plain FE rows, so they are written even at 0, unlike the
// other usages here.
constexpr std::array<Field<VQ>, 14> kVMQuota = {
    FE<VQ, &VQ::CPU>("CPU"),
    FEZ<VQ, &VQ::CPUUsed>("CPU_USED"),
    FE<VQ, &VQ::Memory>("MEMORY"),
    FEZ<VQ, &VQ::MemoryUsed>("MEMORY_USED"),
    FE<VQ, &VQ::RunningCPU>("RUNNING_CPU"),
    FEZ<VQ, &VQ::RunningCPUUsed>("RUNNING_CPU_USED"),
    FE<VQ, &VQ::RunningMemory>("RUNNING_MEMORY"),
    FE<VQ, &VQ::RunningMemoryUsed>("RUNNING_MEMORY_USED"),
    FE<VQ, &VQ::RunningVMs>("RUNNING_VMS"),
    FEZ<VQ, &VQ::RunningVMsUsed>("RUNNING_VMS_USED"),
    FE<VQ, &VQ::SystemDiskSize>("SYSTEM_DISK_SIZE"),
    FEZ<VQ, &VQ::SystemDiskSizeUsed>("SYSTEM_DISK_SIZE_USED"),
    FE<VQ, &VQ::VMs>("VMS"),
    FE<VQ, &VQ::VMsUsed>("VMS_USED"),
};

// The list rows are instantiated once per record type because they hold pointers to members of
// that type. In kQuotas the ID row stays first, since the quota text starts with <ID>.
constexpr auto kQuotasList = internal::QuotaListFields<QuotasList>();
constexpr auto kQuotas = internal::Concat(std::to_array({FE<Quotas, &Quotas::ID>("ID")}),
                                          internal::QuotaListFields<Quotas>());

}  // namespace

// These overloads stand outside the unnamed namespace, so they have external linkage and record
// tables in other files can use them, while the field tables stay private to this one.
Outcome ReadValue(pugi::xml_node n, EntitiesID& out) {
  return ReadFields<EntitiesID>(n, kEntitiesID, out);
}
Outcome ReadValue(pugi::xml_node n, Permissions& out) { return ReadFields<P>(n, kPermissions, out); }
Outcome ReadValue(pugi::xml_node n, Lock& out) { return ReadFields<Lock>(n, kLock, out); }
Outcome ReadValue(pugi::xml_node n, Snapshot& out) { return ReadFields<S>(n, kSnapshot, out); }
Outcome ReadValue(pugi::xml_node n, DiskSnapshot& out) {
  return ReadFields<DS>(n, kDiskSnapshot, out);
}
Outcome ReadValue(pugi::xml_node n, DatastoreQuota& out) {
  return ReadFields<DQ>(n, kDatastoreQuota, out);
}
Outcome ReadValue(pugi::xml_node n, NetworkQuota& out) {
  return ReadFields<NQ>(n, kNetworkQuota, out);
}
Outcome ReadValue(pugi::xml_node n, ImageQuota& out) { return ReadFields<IQ>(n, kImageQuota, out); }
Outcome ReadValue(pugi::xml_node n, VMQuota& out) { return ReadFields<VQ>(n, kVMQuota, out); }
Outcome ReadValue(pugi::xml_node n, QuotasList& out) {
  return ReadFields<QuotasList>(n, kQuotasList, out);
}
Outcome ReadValue(pugi::xml_node n, Quotas& out) { return ReadFields<Quotas>(n, kQuotas, out); }

// Only the types that go into the quota text get a writer. QuotasList needs none, because Quotas
// carries the list rows in its own table.
CRVAPI_SCHEMAS_WRITER(DatastoreQuota, kDatastoreQuota)
CRVAPI_SCHEMAS_WRITER(NetworkQuota, kNetworkQuota)
CRVAPI_SCHEMAS_WRITER(ImageQuota, kImageQuota)
CRVAPI_SCHEMAS_WRITER(VMQuota, kVMQuota)
CRVAPI_SCHEMAS_WRITER(Quotas, kQuotas)

std::string Permissions::String() const {
  // Indexed by the three flags as bits: use 4, manage 2, admin 1. Use and manage without admin
  // give 4 + 2 = 6, "um-". Reordering the entries breaks this mapping.
  static constexpr const char* kGroups[8] = {"---", "--a", "-m-", "-ma",
                                             "u--", "u-a", "um-", "uma"};
  // Comparing with 0 keeps the index within 0 to 7 whatever the flag holds, negative values
  // included.
  auto group = [](int8_t u, int8_t m, int8_t a) {
    return kGroups[(u != 0 ? 4 : 0) + (m != 0 ? 2 : 0) + (a != 0 ? 1 : 0)];
  };
  std::string out;
  out.append(group(OwnerU, OwnerM, OwnerA));
  out.append(group(GroupU, GroupM, GroupA));
  out.append(group(OtherU, OtherM, OtherA));
  return out;
}

// Passes the raw values on: a flag read as 2 stays 2 here, although String shows it as set.
std::array<int8_t, 9> Permissions::ToArgs() const {
  return {OwnerU, OwnerM, OwnerA, GroupU, GroupM, GroupA, OtherU, OtherM, OtherA};
}

std::string FormatFloat32(float value) {
  // NaN and the infinities must leave first, because their text has no exponent for the code below
  // to split at.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits, in exponent form: [-]d[.ddd]e(+|-)XX.
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back exactly. A
  // float needs at most 15 characters in this form, as in "-1.17549435e-38", so the buffer cannot
  // run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  const std::size_t e = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e);
  // atoi needs a terminated string, which a view into buf is not, hence the copy. It accepts the
  // sign and leading zero: "+06" gives 6.
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // 1000000 has exponent 6 and stays "1e+06"; 100000 has exponent 5 and goes on to become
  // "100000".
  if (exp < -4 || exp >= 6) return std::string(sci);
  const bool negative = mantissa.front() == '-';
  std::string digits;
  // Drops the point and the sign, leaving bare digits: "-1.5" gives "15". The sign was noted above
  // and is put back first.
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  if (exp < 0) {
    // The point moves left past -exp - 1 zeros: 0.00015 is "1.5e-04", so three zeros and "15" give
    // "0.00015". For 0.5 the count is 0.
    out.append("0.").append(static_cast<std::size_t>(-exp - 1), '0').append(digits);
    return out;
  }
  // The integer part has exp + 1 digits. 1200 is "1.2e+03", so "12" is padded to four digits,
  // "1200"; 2.5 has exponent 0, so "25" is split after one digit. Zero, "0e+00", comes out as "0".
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
  internal::WriteElement(out, "Quotas", quotas);
  return out;
}

Result<Quotas> DecodeQuotas(std::string_view xml) {
  // The nullptr stands where other decoders give the expected root name, so any element name is
  // accepted.
  return internal::DecodeDocument<Quotas>(xml, nullptr, kQuotas);
}
Result<Quotas> DecodeQuotasNode(pugi::xml_node element) {
  return internal::DecodeElement<Quotas>(element, nullptr, kQuotas);
}
Result<QuotasList> DecodeQuotasListNode(pugi::xml_node element) {
  return internal::DecodeElement<QuotasList>(element, nullptr, kQuotasList);
}

}  // namespace crvapi::schemas::shared
