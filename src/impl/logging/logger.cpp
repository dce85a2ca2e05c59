/*
 * Carries a log call from an entry to the outputs. An entry builds a record from its fields, the
 * message and the time, and passes it to its logger, which formats it, writes the line and fires
 * the hooks of that level, all under one lock. Entries and records share field maps that are never
 * changed once attached; adding a field copies the map. Fatal and panic records then end the
 * process or throw. The end of the file holds the process-wide logger and the timed log step.
 */
#include "impl/logging/logger.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "impl/logging/formatters.hpp"

namespace dorvane::impl::logging {

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

const std::vector<Level>& AllLevels() {
  static const std::vector<Level> all{Level::Panic, Level::Fatal, Level::Error, Level::Warning,
                                      Level::Info,  Level::Debug, Level::Trace};
  return all;
}

std::string Value::String() const {
  switch (kind()) {
    case Kind::Null: return "<nil>";
    case Kind::String: return Str();
    case Kind::Int: return std::to_string(Int());
    case Kind::Uint: return std::to_string(Uint());
    case Kind::Float: return util::FormatFloat(Float());
    case Kind::Bool: return Bool() ? "true" : "false";
    case Kind::Error: return Err() ? Err().Error() : "<nil>";
    case Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : List()) {
        if (!first) out += ' ';
        first = false;
        out += e.String();
      }
      return out + "]";
    }
    // Replaces invalid UTF-8 instead of throwing, which dump() does by default, so a bad byte in a
    // record cannot make a log call fail.
    case Kind::Json: return Json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return {};
}

namespace {
// Gives callers a valid reference when an entry or record has no field map.
const Fields& emptyFields() {
  static const Fields empty;
  return empty;
}

class stderrWriter final : public Writer {
 public:
  error Write(std::string_view b) override {
    if (std::fwrite(b.data(), 1, b.size(), stderr) != b.size()) return errors::New("write to standard error failed");
    return {};
  }
};

class discardWriter final : public Writer {
 public:
  error Write(std::string_view) override { return {}; }
};
}  // namespace

const Fields& Record::Data() const { return data ? *data : emptyFields(); }

// The pointer leads into the record's shared field map and is valid only while that map is alive.
const Value* Record::Field(std::string_view key) const {
  const Fields& d = Data();
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

std::shared_ptr<Writer> StderrWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<stderrWriter>();
  return w;
}

std::shared_ptr<Writer> DiscardWriter() { return std::make_shared<discardWriter>(); }

Logger::Logger()
    : out_(StderrWriter()),
      formatter_(std::make_shared<TextFormatter>()),
      exit_([](int code) {
        // Every output has the record by now (the hooks write through);
        // what stdio still buffers is written out.
        std::fflush(nullptr);
        // Other threads keep running; leaving without static destructors
        // keeps them from touching destroyed objects (the logger, the
        // database, the executor).
        std::_Exit(code);
      }) {}

// Uses new because std::make_shared cannot reach the private constructor. The logger must be owned
// by a shared_ptr, since Base() calls shared_from_this().
std::shared_ptr<Logger> Logger::New() { return std::shared_ptr<Logger>(new Logger()); }

void Logger::SetOutput(std::shared_ptr<Writer> w) {
  std::lock_guard lock(mu_);
  // A null writer silences the text output, so out_ is never null; the two setters below ignore an
  // empty argument and keep the current one.
  out_ = w ? std::move(w) : DiscardWriter();
}

void Logger::SetFormatter(std::shared_ptr<const Formatter> f) {
  std::lock_guard lock(mu_);
  if (f) formatter_ = std::move(f);
}

void Logger::SetExitFunc(std::function<void(int)> f) {
  std::lock_guard lock(mu_);
  if (f) exit_ = std::move(f);
}

void Logger::AddHook(std::shared_ptr<Hook> h) {
  if (!h) return;
  std::lock_guard lock(mu_);
  // Hooks of a level fire in the order they were added, and one added twice fires twice.
  for (Level l : h->Levels()) hooks_[l].push_back(h);
}

void Logger::ClearHooks() {
  std::lock_guard lock(mu_);
  hooks_.clear();
}

Entry Logger::Base() { return Entry(shared_from_this()); }
Entry Logger::WithField(std::string key, Value v) { return Base().WithField(std::move(key), std::move(v)); }
Entry Logger::WithFields(Fields f) { return Base().WithFields(f); }
Entry Logger::WithError(const error& err) { return Base().WithError(err); }

void Logger::Write(Record r) {
  // Checked before the lock and before any effect: with the level set to panic (0), a fatal record
  // (1) is dropped here and does not end the process. A panic record always passes, as no level is
  // below 0.
  if (!IsLevelEnabled(r.Level)) return;
  {
    // The mutex is not recursive, so a formatter, writer or hook that logs an enabled record to
    // this same logger would deadlock.
    std::lock_guard lock(mu_);
    buf_.clear();
    if (auto err = formatter_->Format(r, buf_); err) {
      // The message replaces any partial line in buf_. The hooks below still get the record, as
      // they work from it and not from the text.
      buf_ = "Failed to obtain reader, " + err.Error() + "\n";
    }
    // The text output is best effort: a failed write to standard error has
    // nowhere to be reported.
    (void)out_->Write(buf_);
    auto it = hooks_.find(r.Level);
    if (it != hooks_.end()) {
      for (const auto& h : it->second) {
        // A failing hook is reported on the text output only, and the remaining hooks still run.
        if (auto err = h->Fire(r); err) (void)out_->Write("Failed to fire hook: " + err.Error() + "\n");
      }
    }
    // Still holding the lock: a record of another thread cannot follow the
    // fatal one into any output before the process ends.
    if (r.Level == Level::Fatal) exit_(1);
  }
  // Thrown after the lock is released, so code that handles the exception can log again.
  if (r.Level == Level::Panic) throw PanicError(r.Message);
}

Entry::Entry() : logger_(StandardLogger()) {}

// A null logger falls back to the process-wide one, so the log calls can use logger_ without a
// check.
Entry::Entry(std::shared_ptr<Logger> l, std::shared_ptr<const Fields> f)
    : logger_(l ? std::move(l) : StandardLogger()), fields_(std::move(f)) {}

const Fields& Entry::Data() const { return fields_ ? *fields_ : emptyFields(); }

Entry Entry::WithField(std::string key, Value v) const {
  // Copies the whole map, so entries and records that share the old one do not see the new field.
  auto f = std::make_shared<Fields>(Data());
  f->insert_or_assign(std::move(key), std::move(v));
  Entry e = *this;
  e.fields_ = std::move(f);
  return e;
}

Entry Entry::WithFields(const Fields& add) const {
  auto f = std::make_shared<Fields>(Data());
  for (const auto& [k, v] : add) f->insert_or_assign(k, v);
  // Copying the entry also carries over its logger and any fixed time.
  Entry e = *this;
  e.fields_ = std::move(f);
  return e;
}

Entry Entry::WithError(const error& err) const { return WithField("error", Value(err)); }

Entry Entry::WithTime(const util::Time& t) const {
  Entry e = *this;
  e.hasTime_ = true;
  e.time_ = t;
  return e;
}

void Entry::Log(Level l, std::string msg, std::source_location loc) const {
  // Tested here as well as in Logger::Write, so a disabled call reads no clock and builds no
  // record.
  if (!logger_->IsLevelEnabled(l)) return;
  Record r;
  r.Time = hasTime_ ? time_ : util::Now();
  r.Level = l;
  r.Message = std::move(msg);
  r.data = fields_;
  r.Caller = loc;
  logger_->Write(std::move(r));
}

const std::shared_ptr<Logger>& StandardLogger() {
  // Never destroyed: threads may still log while the process exits.
  static const auto* logger = new std::shared_ptr<Logger>(Logger::New());
  return *logger;
}

void ReportTaskFailure(const std::string& task, const std::string& what) {
  try {
    WithFields({{"task", task}, {"error", what}}).Error("A task ended by an unexpected failure");
  } catch (...) {
    // Nothing is left to tell it to.
  }
}

// The steady clock keeps the duration right when the system time is changed during the call.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Destructors are noexcept by default, so an exception leaving this one would terminate the
// process. The catch also swallows the PanicError of a panic record logged by the step.
LogStep::~LogStep() {
  try {
    if (step_) step_(SecondsSince(start_));
  } catch (...) {
    // A log step must not turn a return into a crash.
  }
}

}  // namespace dorvane::impl::logging
