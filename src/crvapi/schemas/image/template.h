// The template of a image record: the template model with keyed accessors.
// A value type (copying deep-copies); not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::schemas::image {

class Template : public dynamic::Template {
 public:
  // The value of the single pair with the key, or GetPair's error.
  Result<std::string> Get(std::string_view key) const;
  // GetInt of the key.
  Result<std::int64_t> GetI(std::string_view key) const;
  // AddPair of the key and the text (a text is never rejected).
  void Add(std::string_view key, std::string_view value);

  // Replaces the value of the single TYPE pair in place, or appends a TYPE
  // pair when there is none or several.
  void SetType(std::string_view type);
};

}  // namespace crvapi::schemas::image
