// Result<T, E>: a value of type T or an error of type E, never both.
// A plain value type: copyable and movable when T and E are; not synchronised.
// Every layer names its own alias (crvapi::Result<T>, plugin::...), so that
// errors stay values and no exception crosses a public function.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// Wraps an error so that Result's constructors stay unambiguous when T and E
// convert into each other.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected<std::decay_t<E>> MakeUnexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit by design
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  Result(const E& e) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, e) {}  // NOLINT
  Result(E&& e) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Status {
 public:
  Status() = default;  // success; builds no E, so it costs nothing
  Status(const E& e) : e_(e) {}  // NOLINT
  Status(E&& e) : e_(std::move(e)) {}  // NOLINT
  template <class G>
  Status(Unexpected<G> u) : e_(std::move(u.error)) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace base

#define BASE_CONCAT_INNER_(a, b) a##b
#define BASE_CONCAT_(a, b) BASE_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Result or Status) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                   \
  do {                                                          \
    auto&& base_status_ = (expr);                               \
    if (!base_status_.ok()) return ::base::MakeUnexpected(std::move(base_status_).error()); \
  } while (0)

// `lhs` = the value of `expr` (a Result), or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL_(BASE_CONCAT_(base_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                       \
  auto tmp = (expr);                                                 \
  if (!tmp.ok()) return ::base::MakeUnexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
