#pragma once
// Typed errors of the core libraries: a cause with a chain of contexts in front
// of it. Written out, the chain is the contexts then the cause, joined by ": ".
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex {

class Error {
 public:
  Error() = default;
  explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

  // Puts a context in front of everything already in the chain.
  Error& context(std::string msg) & {
    chain_.insert(chain_.begin(), std::move(msg));
    return *this;
  }
  Error&& context(std::string msg) && {
    chain_.insert(chain_.begin(), std::move(msg));
    return std::move(*this);
  }

  // Outermost context first, the root cause last.
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& outermost() const { return chain_.front(); }
  const std::string& cause() const { return chain_.back(); }

  // The whole chain joined by ": ".
  std::string message() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
};

// A value or an error (an Error unless a library names its own error type).
// Minimal stand-in for std::expected (not in C++20).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E err) : v_(std::in_place_index<1>, std::move(err)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E err) : err_(std::move(err)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { assert(!ok()); return *err_; }
  E&& error() && { assert(!ok()); return std::move(*err_); }

 private:
  std::optional<E> err_;
};

inline Result<void> ok() { return {}; }

}  // namespace quorvex
