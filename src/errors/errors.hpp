// The error record shared by both programs, and the nullable error value that
// every operation returns.
//
//   errors::error Do() { if (auto err = Lower(); err) return errors::E(errors::Op("pkg.Do"), err); return {}; }
//   errors::Result<int> Count();           // auto [n, err] = Count();
//   if (errors::GetRootError(err) == ErrSomething) ...   // identity comparison
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/format.hpp"

namespace dorvane::errors {

// Anything that can be an error: a plain error or an Error record.
class Base {
 public:
  virtual ~Base() = default;
  virtual std::string Text() const = 0;
};

struct Error;

// A nullable, immutable, cheaply copied error value. Two values are equal when
// they refer to the same error object (or both are absent).
class error {
 public:
  error() = default;
  error(std::nullptr_t) {}
  explicit error(std::shared_ptr<const Base> p) : p_(std::move(p)) {}

  explicit operator bool() const { return p_ != nullptr; }
  // The error's text; empty when absent.
  std::string Error() const { return p_ ? p_->Text() : std::string(); }
  // The record when this error is an Error record, else nullptr.
  const errors::Error* Record() const;
  const Base* get() const { return p_.get(); }

  friend bool operator==(const error& a, const error& b) { return a.p_ == b.p_; }
  friend bool operator==(const error& a, std::nullptr_t) { return !a.p_; }

 private:
  std::shared_ptr<const Base> p_;
};

// An operation's value together with its error, for structured bindings:
//   auto [value, err] = store.Find();
template <class T>
struct Result {
  T value{};
  error err;
};

// Distinct text types so that E can tell an argument's role from its type.
struct Severity {
  std::string text;
  Severity() = default;
  explicit Severity(std::string t) : text(std::move(t)) {}
  const std::string& String() const { return text; }
  bool operator==(const Severity&) const = default;
};
struct Code {
  std::string text;
  Code() = default;
  explicit Code(std::string t) : text(std::move(t)) {}
  const std::string& String() const { return text; }
  bool operator==(const Code&) const = default;
};
struct Op {
  std::string text;
  Op() = default;
  explicit Op(std::string t) : text(std::move(t)) {}
  const std::string& String() const { return text; }
  bool operator==(const Op&) const = default;
};
struct HTTPStatus {
  int code = 0;
  HTTPStatus() = default;
  explicit HTTPStatus(int c) : code(c) {}
  int Int() const { return code; }
  // The standard reason phrase; empty for a code without one.
  std::string String() const;
  bool operator==(const HTTPStatus&) const = default;
};

struct KeyValue {
  std::string Key;
  std::string Value;
  KeyValue() = default;
  template <class K, class V>
  KeyValue(const K& k, const V& v) : Key(util::ToText(k)), Value(util::ToText(v)) {}
  std::string String() const { return Key + "=" + Value; }
};

// The error record. Immutable once built by E.
struct Error final : Base {
  errors::Severity Severity;
  errors::error Err;
  errors::Code Code;
  errors::Op Op;
  errors::HTTPStatus HTTPStatus;
  std::vector<KeyValue> KVs;

  // The record's text (a member cannot share the record's name, so Go's
  // Error() is Text() here; error::Error() gives the same text).
  std::string Text() const override;
  std::string String() const { return Text(); }
};

error New(std::string_view text);

namespace detail {
class PlainError final : public Base {
 public:
  explicit PlainError(std::string t) : text_(std::move(t)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

inline void Apply(Error& r, const errors::Op& v) { r.Op = v; }
inline void Apply(Error& r, const errors::Code& v) { r.Code = v; }
inline void Apply(Error& r, const errors::Severity& v) { r.Severity = v; }
inline void Apply(Error& r, const errors::HTTPStatus& v) { r.HTTPStatus = v; }
inline void Apply(Error& r, const KeyValue& v) { r.KVs.push_back(v); }
inline void Apply(Error& r, const std::vector<KeyValue>& v) { r.KVs.insert(r.KVs.end(), v.begin(), v.end()); }
// An absent error is ignored like a null argument: it must not clear a cause
// given before it, or a failure would read as success.
inline void Apply(Error& r, const error& v) {
  if (v) r.Err = v;
}
inline void Apply(Error& r, const Error& v) { r.Err = error(std::make_shared<const Error>(v)); }
inline void Apply(Error& r, std::string_view v) { r.Err = New(v); }
inline void Apply(Error& r, const std::string& v) { r.Err = New(v); }
inline void Apply(Error& r, const char* v) {
  if (v) r.Err = New(v);
}
// An absent argument is ignored.
inline void Apply(Error&, std::nullptr_t) {}
// Any other type is a mistake at the call (a result passed where its error
// was meant would read as success), so it does not compile.
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_convertible_v<const T&, error> &&
           !std::is_base_of_v<Error, T>)
void Apply(Error&, const T&) = delete;

error Finish(Error&& r);

// The argument types E reads.
template <class T>
concept Applicable = requires(Error& r, const T& v) { Apply(r, v); };
}  // namespace detail

// Builds an error record from arguments read by type. Returns no error when
// the record ends up without a cause. An argument of a type it does not read
// does not compile.
template <class A, class... R>
  requires(detail::Applicable<A> && (detail::Applicable<R> && ...))
error E(const A& first, const R&... rest) {
  Error r;
  detail::Apply(r, first);
  (detail::Apply(r, rest), ...);
  return detail::Finish(std::move(r));
}
// Called without arguments: a record naming the calling file and line.
error E(std::source_location loc = std::source_location::current());

template <class... A>
error Errorf(std::string_view format, const A&... args) {
  if (format.empty()) return {};
  return New(util::Sprintf(format, args...));
}

// The texts of the errors joined by ": ".
template <class... A>
std::string ConcatErrorsMessage(const A&... errs) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : ": "), out += errs.Error(), first = false), ...);
  return out;
}
std::string ConcatErrorsMessage(const std::vector<error>& errs);

template <class... A>
error ConcatErrors(const A&... errs) {
  return New(ConcatErrorsMessage(errs...));
}
error ConcatErrors(const std::vector<error>& errs);

// The innermost cause.
error GetRootError(const error& err);

}  // namespace dorvane::errors

namespace dorvane {
using errors::error;
}
