// Helpers that every resource of the provider shares: small conversions,
// the lookup of an entity controller from the resource ID or the name, the
// group change by name, the rule for an entity that is gone, the existence
// test and the user tags kept in an entity's template.
// The functions keep no state; they may run in several operations at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/value.h"

namespace corvane {

// ---- Small conversions -----------------------------------------------------

// The index of the first element equal to `text` (bytes compared), or -1.
int inArray(std::string_view text, const std::vector<std::string>& list);

// The elements printed in their default form, joined by `sep`: the list is
// printed as "[a b c]", split at runs of white space, joined with `sep`, and
// "[" and "]" are stripped from both ends. So 1, 2, 3 with "," give "1,2,3",
// an empty list the empty text; an element that prints with a space is split
// there as well.
std::string ArrayToString(const plugin::Value& list, std::string_view sep);
std::string ArrayToString(const std::vector<int64_t>& values, std::string_view sep);
std::string ArrayToString(const std::vector<std::string>& values, std::string_view sep);

// The default printed form of a value: numbers in decimal (shortest exact
// form), texts unchanged, true/false, lists and sets as "[a b]", maps and
// objects as "map[k:v k2:v2]" (keys in order), null as "<nil>".
std::string DefaultForm(const plugin::Value& v);

// Whether a value counts as empty, by its kind: numbers when 0, texts and
// collections when they have no elements, null when null; booleans and
// records never.
bool isEmptyValue(const plugin::Value& v);
template <class T>
bool isEmptyValue(const T& v);

// `text` in double quotes with the escapes \" \\ \n \t ... and \xNN for other
// control bytes: the form messages use to quote a key or a value.
std::string Quote(std::string_view text);

// Decimal numbers, the whole text. Errors: `cannot parse "<text>" as an
// integer: invalid syntax` or `...: value out of range`.
plugin::Result<uint64_t> ParseUint64(std::string_view text);
plugin::Result<int64_t> ParseInt64(std::string_view text);

// ---- Templates of the header-only parts --------------------------------------

namespace internal {
template <class T, class = void>
struct HasSize : std::false_type {};
template <class T>
struct HasSize<T, std::void_t<decltype(std::declval<const T&>().size())>> : std::true_type {};
template <class T>
struct IsPointerLike : std::false_type {};
template <class T>
struct IsPointerLike<T*> : std::true_type {};
template <class T>
struct IsPointerLike<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsPointerLike<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsPointerLike<std::optional<T>> : std::true_type {};
}  // namespace internal

template <class T>
bool isEmptyValue(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return false;
  } else if constexpr (std::is_integral_v<U> || std::is_floating_point_v<U>) {
    return v == 0;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return v == nullptr || *v == '\0';  // a C text: empty when it has no characters
  } else if constexpr (internal::IsPointerLike<U>::value) {
    return !v;
  } else if constexpr (std::is_array_v<U>) {
    return std::extent_v<U> == 0;
  } else if constexpr (internal::HasSize<U>::value) {
    return v.size() == 0;
  } else {
    return false;
  }
}

}  // namespace corvane
