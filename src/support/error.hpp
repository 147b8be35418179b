#pragma once
// Errors as values: a message plus the short context texts added on the way up, and Result<T> for functions that
// can fail. The outermost text comes first: Error("connection refused").context("connect relay") prints as
// "connect relay: connection refused" in full, and its top-level text is "connect relay".
#include <any>
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pelko {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps the error in one more context text (the new top level).
  // GCC 12 sees the moved string's small buffer as overrun once this is inlined (a known false positive of its
  // std::string, reported as coming from here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  Error& context(std::string text) & {
    chain_.insert(chain_.begin(), std::move(text));
    return *this;
  }
#pragma GCC diagnostic pop
  Error&& context(std::string text) && { return std::move(context(std::move(text))); }

  // Attaches a typed detail that callers can test for (an API error, a refused ticket).
  template <class T>
  Error& with_detail(T detail) & {
    detail_ = std::move(detail);
    return *this;
  }
  template <class T>
  Error&& with_detail(T detail) && {
    return std::move(with_detail(std::move(detail)));
  }
  template <class T>
  const T* detail() const {
    return std::any_cast<T>(&detail_);
  }

  // The outermost text alone.
  const std::string& text() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  // The innermost (original) message.
  const std::string& root() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  // Every text, outermost first, joined by ": ".
  std::string full() const {
    std::string out;
    for (const auto& t : chain_) {
      if (!out.empty()) out += ": ";
      out += t;
    }
    return out;
  }
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
  std::any detail_;
};

// A value or an error. E defaults to Error; commands use a plain text as their rejection.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, E> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  // An empty error; only for frameworks that need a default value before the real one is assigned.
  Result() : v_(std::in_place_index<1>, E{}) {}
  // A value, said explicitly: needed when T and E are the same type, where a bare T would be taken as the error.
  static Result success(T value) {
    Result r;
    r.v_.template emplace<0>(std::move(value));
    return r;
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace pelko
