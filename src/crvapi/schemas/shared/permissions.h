// The permission flags of an entity: use, manage and admin for the owner, the
// owner's group and all others, each 0 or 1. A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace crvapi::schemas::shared {

struct Permissions {
  int8_t OwnerU = 0;
  int8_t OwnerM = 0;
  int8_t OwnerA = 0;
  int8_t GroupU = 0;
  int8_t GroupM = 0;
  int8_t GroupA = 0;
  int8_t OtherU = 0;
  int8_t OtherM = 0;
  int8_t OtherA = 0;

  // Letter form, three groups of "u"/"-", "m"/"-", "a"/"-" for owner, group
  // and other: owner use and manage plus group use give "um-u-----". A flag
  // other than 0 counts as set, so a malformed answer cannot break the text.
  std::string String() const;
  // The nine flags in field order: the arguments of every change-mode call
  // after the entity ID.
  std::array<int8_t, 9> ToArgs() const;

  friend bool operator==(const Permissions&, const Permissions&) = default;
};

}  // namespace crvapi::schemas::shared
