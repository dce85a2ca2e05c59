// The error report routine: when the server asks for a report, hands it the
// rows of the error report store as a CSV file.
//
// A row leaves the store only once it is in a report file on disk, and a
// report file is replaced only once the server has accepted it: a file left
// by a failed upload is sent first, and a new one is written only after
// that upload succeeded.
#pragma once

#include <memory>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/report/report.hpp"
#include "storage/config/config.hpp"
#include "storage/report/report.hpp"

namespace dorvane::routines::report {

namespace logging = impl::logging;

class routine final : public routines::loop::PeriodicRoutine {
 public:
  routine(std::shared_ptr<storage::report::Storage> reportStorage,
          std::shared_ptr<storage::config::Storage> configStorage,
          std::shared_ptr<services::report::Generator> reportGenerator,
          std::shared_ptr<services::report::Service> reportService, int maxRowsPerReport, logging::Entry logger,
          routines::loop::LoopOptions loop = {})
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        reportStorage(std::move(reportStorage)),
        reportGenerator(std::move(reportGenerator)),
        reportService(std::move(reportService)),
        maxRowsPerReport(maxRowsPerReport) {}

  error start();
  // Writes the oldest rows (up to the row limit, in whole hundreds) to the
  // report file and then removes exactly those rows from the store.
  error generateReport();

 private:
  routines::loop::RoutineSteps steps() override;

  std::shared_ptr<storage::report::Storage> reportStorage;
  std::shared_ptr<services::report::Generator> reportGenerator;
  std::shared_ptr<services::report::Service> reportService;
  int maxRowsPerReport;
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

// How many rows one report takes: the row limit rounded up to whole batches
// of 100, at least one batch.
int RowsPerReport(int maxRowsPerReport);

}  // namespace dorvane::routines::report
