/*
 * Reads and fills virtual network templates and their AR vectors by forwarding keys to the dynamic
 * base classes.
 */
#include "crvapi/schemas/virtualnetwork/template.h"

namespace crvapi::schemas::virtualnetwork {

Result<std::int64_t> AddressRange::ID() const { return GetInt("AR_ID"); }
Result<std::string> AddressRange::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> AddressRange::GetI(std::string_view key) const { return GetInt(key); }
// The outcome of AddPair is dropped, so the caller gets no sign of a failure.
void AddressRange::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

Result<std::string> Template::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Template::GetI(std::string_view key) const { return GetInt(key); }
void Template::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

AddressRange Template::AddAddressRange() { return AddressRange(AddTypedVector("AR")); }

// A range made by AddAddressRange is a typed vector and does not appear here.
std::vector<AddressRange> Template::GetARs() const {
  std::vector<AddressRange> out;
  for (auto& v : ShareVectors("AR")) out.emplace_back(std::move(v));
  return out;
}

}  // namespace crvapi::schemas::virtualnetwork
