// The template of a virtual router record. A value type (copying
// deep-copies); the NIC records share their vectors. Not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/shared/template_vectors.h"

namespace crvapi::schemas::virtualrouter {

class Template : public dynamic::Template {
 public:
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  void Add(std::string_view key, std::string_view value);

  // Appends a new empty typed NIC vector and returns it for filling.
  shared::NIC AddNIC();
  // Every plain NIC vector, in order, sharing storage.
  std::vector<shared::NIC> GetNICs() const;
};

}  // namespace crvapi::schemas::virtualrouter
