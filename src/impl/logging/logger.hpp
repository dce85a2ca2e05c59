// The process-wide structured, levelled logger.
//
//   auto log = logging::WithFields({{"hostname", host}, {"version", v}});   // a base context
//   log.WithFields({{"took", 0.12}, {"path", p}}).WithError(err).Info("File indexed");
//   logging::Infof("Service starting with root directory: %s", root);
//
// A Logger owns the level, the text output (standard error) and the hooks; an
// Entry is an immutable log context (a logger and fixed fields) that is cheap
// to copy and safe to share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "errors/errors.hpp"
#include "util/duration.hpp"
#include "util/format.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::logging {

// From most to least severe; the numbers are part of the configuration.
enum class Level : uint32_t { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// "panic" ... "trace"; "unknown" for a number outside the table.
std::string_view LevelName(Level l);
// All seven levels, most severe first.
const std::vector<Level>& AllLevels();

class Value;

namespace detail {
// Keeps nlohmann::json dependent so that this header needs only its forward
// declaration; the record types that log themselves include the full header.
template <class T>
struct JsonOf {
  using type = nlohmann::json;
};
template <class T>
concept HasToJson = requires(typename JsonOf<T>::type& j, const T& v) { to_json(j, v); };
template <class T>
concept IsList = requires(const T& v) {
  v.begin();
  v.end();
} && !std::is_convertible_v<const T&, std::string_view> && !HasToJson<T>;
template <class T>
concept IsDuration = requires(const T& v) { std::chrono::duration_cast<std::chrono::nanoseconds>(v); };
}  // namespace detail

// A field's value. Texts, integers, floats and booleans keep their kind;
// durations become duration texts ("1m30s"), times RFC 3339 texts, error
// values stay errors (written as their text); containers become lists; a
// record type with a `to_json(nlohmann::json&, const T&)` found by ADL is kept
// as a JSON object. Anything else is kept as its default text.
class Value {
 public:
  enum class Kind { Null, String, Int, Uint, Float, Bool, Error, List, Json };

  Value() = default;
  Value(std::nullptr_t) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Value>)
  Value(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      v_ = v;
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
      if constexpr (std::is_pointer_v<std::remove_cvref_t<T>>) {
        if (!v) return;  // a null C string is no value
      }
      v_ = std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<D, char>) {
      v_ = std::string(1, v);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      v_ = static_cast<int64_t>(v);
    } else if constexpr (std::is_integral_v<D>) {
      v_ = static_cast<uint64_t>(v);
    } else if constexpr (std::is_enum_v<D>) {
      v_ = static_cast<int64_t>(v);
    } else if constexpr (std::is_floating_point_v<D>) {
      v_ = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, errors::error>) {
      v_ = v;
    } else if constexpr (std::is_same_v<D, util::Time>) {
      v_ = util::FormatRFC3339Nano(v);
    } else if constexpr (detail::IsDuration<D>) {
      v_ = util::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
    } else if constexpr (std::is_same_v<D, typename detail::JsonOf<D>::type>) {
      v_ = std::shared_ptr<const D>(std::make_shared<D>(v));
    } else if constexpr (detail::HasToJson<D>) {
      using J = typename detail::JsonOf<D>::type;
      auto j = std::make_shared<J>();
      to_json(*j, v);
      v_ = std::shared_ptr<const J>(std::move(j));
    } else if constexpr (requires { v.has_value(); *v; }) {
      if (v.has_value()) *this = Value(*v);
    } else if constexpr (detail::IsList<D>) {
      auto list = std::make_shared<std::vector<Value>>();
      for (const auto& e : v) list->emplace_back(e);
      v_ = std::shared_ptr<const std::vector<Value>>(std::move(list));
    } else {
      v_ = util::ToText(v);
    }
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsError() const { return kind() == Kind::Error; }
  // Accessors; each is valid only for its kind.
  const std::string& Str() const { return std::get<std::string>(v_); }
  int64_t Int() const { return std::get<int64_t>(v_); }
  uint64_t Uint() const { return std::get<uint64_t>(v_); }
  double Float() const { return std::get<double>(v_); }
  bool Bool() const { return std::get<bool>(v_); }
  const errors::error& Err() const { return std::get<errors::error>(v_); }
  const std::vector<Value>& List() const { return *std::get<ListPtr>(v_); }
  const nlohmann::json& Json() const { return *std::get<JsonPtr>(v_); }

  // The value's plain text: texts as they are, errors as their text, lists
  // as "[a b]", records as compact JSON, no value as "<nil>".
  std::string String() const;

 private:
  using ListPtr = std::shared_ptr<const std::vector<Value>>;
  using JsonPtr = std::shared_ptr<const nlohmann::json>;
  std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool, errors::error, ListPtr, JsonPtr> v_;
};

// Named fields; a later value for the same name replaces the earlier one.
using Fields = std::map<std::string, Value, std::less<>>;

// One log record as the outputs see it.
struct Record {
  util::Time Time;
  logging::Level Level = Level::Info;
  std::string Message;
  std::shared_ptr<const Fields> data;
  // The statement that logged the record (file "???" when unknown).
  std::source_location Caller;

  const Fields& Data() const;
  // The field's value, or nullptr.
  const Value* Field(std::string_view key) const;
};

// Turns a record into the bytes of one output line.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the record's line (with its line break) to out.
  virtual error Format(const Record& r, std::string& out) const = 0;
};

// An output that receives the records of some levels.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual error Fire(const Record& r) = 0;
};

// Where the logger writes its text lines.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual error Write(std::string_view bytes) = 0;
};
std::shared_ptr<Writer> StderrWriter();
std::shared_ptr<Writer> DiscardWriter();

// Thrown by a record of level panic after it has been written.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Entry;

// Message text for the formatting calls (Infof ...), which also notes the
// calling statement.
struct Fmt {
  std::string_view text;
  std::source_location loc;
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Fmt(const S& s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
};

class Logger : public std::enable_shared_from_this<Logger> {
 public:
  // A logger at level info writing text lines to standard error.
  static std::shared_ptr<Logger> New();

  void SetLevel(Level l) { level_.store(static_cast<uint32_t>(l), std::memory_order_relaxed); }
  Level GetLevel() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  bool IsLevelEnabled(Level l) const { return static_cast<uint32_t>(l) <= level_.load(std::memory_order_relaxed); }

  void SetOutput(std::shared_ptr<Writer> w);
  void SetFormatter(std::shared_ptr<const Formatter> f);
  // Called with status 1 after a fatal record has reached every output;
  // ends the process by default (without static destructors). It runs with
  // the logger's lock held, so it must not log.
  void SetExitFunc(std::function<void(int)> f);
  // Registers the hook for each of its levels.
  void AddHook(std::shared_ptr<Hook> h);
  // Removes every hook (tests, and a logger that is being reconfigured).
  void ClearHooks();

  Entry WithField(std::string key, Value v);
  Entry WithFields(Fields f);
  Entry WithError(const error& err);
  Entry Base();

  // Writes the record and hands it to the hooks of its level; ends the
  // process after a fatal record and throws PanicError after a panic record.
  void Write(Record r);

 private:
  Logger();
  std::atomic<uint32_t> level_{static_cast<uint32_t>(Level::Info)};
  std::mutex mu_;  // one record at a time through the output and the hooks
  std::shared_ptr<Writer> out_;
  std::shared_ptr<const Formatter> formatter_;
  std::function<void(int)> exit_;
  std::map<Level, std::vector<std::shared_ptr<Hook>>> hooks_;
  std::string buf_;
};

// A log context: a logger with fixed fields. Immutable; the With* calls give
// a new context with more fields.
class Entry {
 public:
  Entry();  // a context of the process-wide logger without fields
  explicit Entry(std::shared_ptr<Logger> l, std::shared_ptr<const Fields> f = nullptr);

  Entry WithField(std::string key, Value v) const;
  Entry WithFields(const Fields& f) const;
  // Adds the field "error".
  Entry WithError(const error& err) const;
  // Fixes the time of the records (otherwise the local time of each call).
  Entry WithTime(const util::Time& t) const;

  const Fields& Data() const;
  const std::shared_ptr<Logger>& GetLogger() const { return logger_; }

  void Log(Level l, std::string msg, std::source_location loc = std::source_location::current()) const;
  void Trace(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Trace, std::move(msg), loc); }
  void Debug(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Debug, std::move(msg), loc); }
  void Info(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Info, std::move(msg), loc); }
  void Warn(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Warning, std::move(msg), loc); }
  void Warning(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Warning, std::move(msg), loc); }
  void Error(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Error, std::move(msg), loc); }
  void Fatal(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Fatal, std::move(msg), loc); }
  void Panic(std::string msg, std::source_location loc = std::source_location::current()) const { Log(Level::Panic, std::move(msg), loc); }

  template <class... A>
  void Logf(Level l, Fmt f, const A&... args) const {
    if (logger_->IsLevelEnabled(l)) Log(l, util::Sprintf(f.text, args...), f.loc);
  }
  template <class... A> void Tracef(Fmt f, const A&... a) const { Logf(Level::Trace, f, a...); }
  template <class... A> void Debugf(Fmt f, const A&... a) const { Logf(Level::Debug, f, a...); }
  template <class... A> void Infof(Fmt f, const A&... a) const { Logf(Level::Info, f, a...); }
  template <class... A> void Warnf(Fmt f, const A&... a) const { Logf(Level::Warning, f, a...); }
  template <class... A> void Errorf(Fmt f, const A&... a) const { Logf(Level::Error, f, a...); }
  template <class... A> void Fatalf(Fmt f, const A&... a) const { Logf(Level::Fatal, f, a...); }
  template <class... A> void Panicf(Fmt f, const A&... a) const { Logf(Level::Panic, f, a...); }

 private:
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<const Fields> fields_;
  bool hasTime_ = false;
  util::Time time_;
};

// The process-wide logger (level info, text lines to standard error, no hooks
// until the service sets them up).
const std::shared_ptr<Logger>& StandardLogger();

// Shorthands for the process-wide logger.
inline void SetLevel(Level l) { StandardLogger()->SetLevel(l); }
inline void AddHook(std::shared_ptr<Hook> h) { StandardLogger()->AddHook(std::move(h)); }
inline Entry WithField(std::string key, Value v) { return Entry().WithField(std::move(key), std::move(v)); }
inline Entry WithFields(const Fields& f) { return Entry().WithFields(f); }
inline Entry WithError(const error& err) { return Entry().WithError(err); }
inline void Trace(std::string m, std::source_location l = std::source_location::current()) { Entry().Log(Level::Trace, std::move(m), l); }
inline void Debug(std::string m, std::source_location l = std::source_location::current()) { Entry().Log(Level::Debug, std::move(m), l); }
inline void Info(std::string m, std::source_location l = std::source_location::current()) { Entry().Log(Level::Info, std::move(m), l); }
inline void Warn(std::string m, std::source_location l = std::source_location::current()) { Entry().Log(Level::Warning, std::move(m), l); }
inline void Error(std::string m, std::source_location l = std::source_location::current()) { Entry().Log(Level::Error, std::move(m), l); }
inline void Fatal(std::string m, std::source_location l = std::source_location::current()) { Entry().Log(Level::Fatal, std::move(m), l); }
template <class... A> void Debugf(Fmt f, const A&... a) { Entry().Logf(Level::Debug, f, a...); }
template <class... A> void Infof(Fmt f, const A&... a) { Entry().Logf(Level::Info, f, a...); }
template <class... A> void Warnf(Fmt f, const A&... a) { Entry().Logf(Level::Warning, f, a...); }
template <class... A> void Errorf(Fmt f, const A&... a) { Entry().Logf(Level::Error, f, a...); }
template <class... A> void Fatalf(Fmt f, const A&... a) { Entry().Logf(Level::Fatal, f, a...); }

// Logs a task that ended by an unexpected failure (the report that the
// service's task groups are given).
void ReportTaskFailure(const std::string& task, const std::string& what);

// Seconds since start, as the decorators report a call's "took".
double SecondsSince(std::chrono::steady_clock::time_point start);

// Runs a log step when the scope ends, on every way out (also when the
// scope is left by an exception), with the seconds since construction:
//
//   error err;
//   logging::LogStep step([&](double took) {
//     if (err) log.WithFields({{"error", err}, {"took", took}}).Error("An error occurred ...");
//   });
//   err = next->Write(f);
//   return err;
class LogStep {
 public:
  explicit LogStep(std::function<void(double took)> step)
      : step_(std::move(step)), start_(std::chrono::steady_clock::now()) {}
  ~LogStep();
  LogStep(const LogStep&) = delete;
  LogStep& operator=(const LogStep&) = delete;

 private:
  std::function<void(double)> step_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace dorvane::impl::logging
