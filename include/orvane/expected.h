#pragma once
// A small value-or-error type: expected failures travel as values and are passed upward
// unchanged. C++20 has no std::expected, so this is the subset the program needs.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

// [[nodiscard]]: a dropped result is a dropped error, so the compiler warns of it.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  using error_type = E;
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Unexpected<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // REQUIRES: has_value().
  T& value() & { return *std::get_if<0>(&state_); }
  const T& value() const& { return *std::get_if<0>(&state_); }
  T&& value() && { return std::move(*std::get_if<0>(&state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !has_value().
  E& error() & { return *std::get_if<1>(&state_); }
  const E& error() const& { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, E> state_;
};

// Success carries nothing; failure carries E.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  using error_type = E;
  Expected() = default;
  Expected(Unexpected<E> failure) : error_(std::move(failure.error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  // REQUIRES: !has_value().
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace orvane
