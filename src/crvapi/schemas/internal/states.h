// Name tables of the state enumerations: index = value, "" = no name.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crvapi/errors/errors.h"

namespace crvapi::schemas::internal {

// The name of `value`; the empty text outside the table or in a gap.
inline std::string_view NameOf(std::span<const std::string_view> names, int64_t value) {
  if (value < 0 || value >= static_cast<int64_t>(names.size())) return {};
  return names[static_cast<std::size_t>(value)];
}

// True when `value` has a name in the table.
inline bool Named(std::span<const std::string_view> names, int64_t value) {
  return !NameOf(names, value).empty();
}

// The error of a state value that no name covers: "<what>: this state value
// is not currently handled: <value>\n".
inline Error UnhandledState(std::string_view what, int64_t value) {
  return Error::Plain(
      fmt::format("{}: this state value is not currently handled: {}\n", what, value));
}

// State of a record whose every table entry is named: the value, or the
// unhandled-state error with `what` ("Image State").
template <class E>
Result<E> StateOf(std::span<const std::string_view> names, int64_t raw, std::string_view what) {
  if (!Named(names, raw)) return UnhandledState(what, raw);
  return static_cast<E>(raw);
}

// StateString of such a record: the name, or the error with `what`.
inline Result<std::string> StateNameOf(std::span<const std::string_view> names, int64_t raw,
                                       std::string_view what) {
  if (!Named(names, raw)) return UnhandledState(what, raw);
  return std::string(NameOf(names, raw));
}

}  // namespace crvapi::schemas::internal
