// Disk and NIC: the typed vector records of a VM template. Each is a handle on
// one vector (see dynamic::TypedVector): a default-constructed record owns a
// new empty vector; records from a template (GetDisks, GetNICs, AddDisk,
// AddNIC) share the template's vector, so changes show there, and the handle
// keeps the vector alive by itself. Not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::schemas::shared {

class Disk : public dynamic::TypedVector {
 public:
  Disk() = default;
  explicit Disk(dynamic::TypedVector v) : dynamic::TypedVector(std::move(v)) {}

  // GetInt of "DISK_ID".
  Result<std::int64_t> ID() const;
  // The value of the single pair with the key, or the lookup's error.
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  // AddPair of the key and the text (a text is never rejected).
  void Add(std::string_view key, std::string_view value);
};

class NIC : public dynamic::TypedVector {
 public:
  NIC() = default;
  explicit NIC(dynamic::TypedVector v) : dynamic::TypedVector(std::move(v)) {}

  // GetInt of "NIC_ID".
  Result<std::int64_t> ID() const;
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  void Add(std::string_view key, std::string_view value);
};

}  // namespace crvapi::schemas::shared
