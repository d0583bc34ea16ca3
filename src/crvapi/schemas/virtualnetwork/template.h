// The template of a virtual network record and its AR (address range)
// vectors. Template is a value type (copying deep-copies); AddressRange is a
// handle sharing its vector (see dynamic::TypedVector). Not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::schemas::virtualnetwork {

class AddressRange : public dynamic::TypedVector {
 public:
  AddressRange() = default;
  explicit AddressRange(dynamic::TypedVector v) : dynamic::TypedVector(std::move(v)) {}

  // GetInt of "AR_ID".
  Result<std::int64_t> ID() const;
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  void Add(std::string_view key, std::string_view value);
};

class Template : public dynamic::Template {
 public:
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  void Add(std::string_view key, std::string_view value);

  // Appends a new empty typed AR vector and returns it for filling.
  AddressRange AddAddressRange();
  // Every plain AR vector, in order, sharing storage.
  std::vector<AddressRange> GetARs() const;
};

}  // namespace crvapi::schemas::virtualnetwork
