// The template of a security group record and its RULE vectors. Template is
// a value type (copying deep-copies); Rule is a handle sharing its vector
// (see dynamic::TypedVector). Not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::schemas::securitygroup {

class Rule : public dynamic::TypedVector {
 public:
  Rule() = default;
  explicit Rule(dynamic::TypedVector v) : dynamic::TypedVector(std::move(v)) {}

  // The value of the single pair with the key, or the lookup's error.
  Result<std::string> Get(std::string_view key) const;
  // AddPair of the key and the text.
  void Add(std::string_view key, std::string_view value);
};

class Template : public dynamic::Template {
 public:
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  void Add(std::string_view key, std::string_view value);

  // Appends a new empty typed RULE vector and returns it for filling. It
  // prints like any vector but GetRules does not find it.
  Rule AddRule();
  // Every plain RULE vector (as read from XML), in order, sharing storage.
  std::vector<Rule> GetRules() const;
};

}  // namespace crvapi::schemas::securitygroup
