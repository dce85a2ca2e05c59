// The one pattern of every instrumenting decorator: run the wrapped call,
// then log the row that matches its outcome, and hand the results back
// unchanged.
//
//   return logging::Instrument(logger,
//       logging::Row{logging::Level::Error, "An error occurred while writting the file", logging::Took::Yes, {{"file", f.Path}}},
//       logging::Row{logging::Level::Debug, "File successfully indexed", logging::Took::Yes, {{"file", f.Path}}},
//       [&] { return nextService->Write(f); });
//
// The error row gets the field "error" (the error the call returned); a row
// with `took` set gets "took", the seconds the call lasted. When the call
// throws, no error was kept: the success row (if any) is logged and the
// exception goes on to the caller.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "errors/errors.hpp"
#include "impl/logging/logger.hpp"

namespace dorvane::impl::logging {

// Whether a record carries the field "took" (the call's seconds).
enum class Took : bool { No, Yes };

// What one outcome of a call logs.
struct Row {
  Level level;
  std::string message;
  Took took;
  Fields fields;  // the call's own fields (file, folder, total, code, report)

  Row(Level level, std::string message, Took took = Took::No, Fields fields = {})
      : level(level), message(std::move(message)), took(took), fields(std::move(fields)) {}
};

// What a decorator's source brings into scope, with one using-directive.
namespace decorator {
using logging::Level;
using logging::Row;
using logging::Took;
}  // namespace decorator

namespace detail {
inline const error& OutcomeError(const error& err) { return err; }
template <class T>
const error& OutcomeError(const errors::Result<T>& r) {
  return r.err;
}

void LogRow(const Entry& log, const Row& row, const error& err, double took,
            std::source_location loc = std::source_location::current());
}  // namespace detail

// Runs call() and logs onError when it returned an error, onSuccess
// otherwise (also when it threw); an absent row logs nothing. The records
// name the decorator's statement as their caller.
template <class F>
auto Instrument(const Entry& log, std::optional<Row> onError, std::optional<Row> onSuccess, F&& call,
                std::source_location loc = std::source_location::current()) -> std::invoke_result_t<F&> {
  error err;
  LogStep step([&](double took) {
    const std::optional<Row>& row = err ? onError : onSuccess;
    if (row) detail::LogRow(log, *row, err, took, loc);
  });
  auto result = call();
  err = detail::OutcomeError(result);
  return result;
}

namespace decorator {
using logging::Instrument;
}  // namespace decorator

}  // namespace dorvane::impl::logging
