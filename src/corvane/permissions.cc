/*
 * Translates permission flags to octal text and back, checks such a text, and maps lock levels
 * between names and numbers. Both permission conversions work one digit at a time, through a pair
 * of helpers that must agree on the bit order. Reading a text is lenient and has no failure
 * result, so rejecting a malformed one is left to validatePermissions.
 */
#include "corvane/permissions.h"

#include <fmt/format.h>

#include "corvane/values.h"

namespace corvane {

namespace {

// Expects flags of 0 or 1: use 1, manage 1, admin 0 gives 4 + 2 + 0 = 6.
int FlagsDigit(int8_t use, int8_t manage, int8_t admin) { return use * 4 + manage * 2 + admin; }

// use, manage and admin of one octal digit.
void DigitFlags(int digit, int8_t& use, int8_t& manage, int8_t& admin) {
  // The reverse split: 6 is binary 110, so use 1, manage 1, admin 0. Higher bits are dropped, so a
  // 9 sets admin alone.
  use = static_cast<int8_t>((digit >> 2) & 1);
  manage = static_cast<int8_t>((digit >> 1) & 1);
  admin = static_cast<int8_t>(digit & 1);
}

}  // namespace

std::string permissionsUnixString(const crvapi::schemas::shared::Permissions& p) {
  const int owner = FlagsDigit(p.OwnerU, p.OwnerM, p.OwnerA);
  const int group = FlagsDigit(p.GroupU, p.GroupM, p.GroupA);
  const int other = FlagsDigit(p.OtherU, p.OtherM, p.OtherA);
  return std::to_string(owner * 100 + group * 10 + other);
}

crvapi::schemas::shared::Permissions permissionUnix(const std::string& text) {
  int digits[3] = {0, 0, 0};
  for (size_t i = 0; i < 3 && i < text.size(); ++i) {
    const char c = text[i];
    digits[i] = (c >= '0' && c <= '9') ? c - '0' : 0;
  }
  crvapi::schemas::shared::Permissions p;
  DigitFlags(digits[0], p.OwnerU, p.OwnerM, p.OwnerA);
  DigitFlags(digits[1], p.GroupU, p.GroupM, p.GroupA);
  DigitFlags(digits[2], p.OtherU, p.OtherM, p.OtherA);
  return p;
}

plugin::ValidateResult validatePermissions(const plugin::Value& v, const std::string& key) {
  plugin::ValidateResult res;
  // Returns at once, so that AsString below only sees a known, non-null string.
  if (v.type().kind() != plugin::Type::Kind::kString || v.IsNull() || !v.IsKnown()) {
    res.errors.push_back(fmt::format("expected type of {} to be string", Quote(key)));
    return res;
  }
  const std::string& text = v.AsString();
  if (text.size() != 3) {
    // There is no return here, so "89" gets both this message and the one below.
    res.errors.push_back(fmt::format("{} must have 3 permission sets: owner-group-other", Quote(key)));
  }
  for (char c : text) {
    if (c < '0' || c > '7') {
      res.errors.push_back(fmt::format(
          "Each character in {} should specify a Unix-like permission set with a number from 0 to 7",
          Quote(key)));
      // One message covers the text, however many characters are wrong.
      break;
    }
  }
  return res;
}

// ---- Lock levels ------------------------------------------------------------------

plugin::Result<crvapi::LockLevel> StringToLockLevel(std::string_view text) {
  if (text == "USE") return crvapi::LockLevel::Use;
  if (text == "MANAGE") return crvapi::LockLevel::Manage;
  if (text == "ADMIN") return crvapi::LockLevel::Admin;
  if (text == "ALL") return crvapi::LockLevel::All;
  return plugin::Error{fmt::format("Unexpected Lock level {}", text)};
}

std::string LockLevelToString(int64_t level) {
  switch (level) {
    case 1: return "USE";
    case 2: return "MANAGE";
    case 3: return "ADMIN";
    case 4: return "ALL";
  }
  return "";
}

}  // namespace corvane
