/*
 * Gives the disk and network vectors of a VM template keyed access by forwarding to
 * dynamic::TypedVector. The two classes differ only in the key that ID reads, and a failed lookup
 * or number conversion comes back as the Result's error.
 */
#include "crvapi/schemas/shared/template_vectors.h"

namespace crvapi::schemas::shared {

Result<std::int64_t> Disk::ID() const { return GetInt("DISK_ID"); }
Result<std::string> Disk::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Disk::GetI(std::string_view key) const { return GetInt(key); }
void Disk::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

Result<std::int64_t> NIC::ID() const { return GetInt("NIC_ID"); }
Result<std::string> NIC::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> NIC::GetI(std::string_view key) const { return GetInt(key); }
void NIC::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

}  // namespace crvapi::schemas::shared
