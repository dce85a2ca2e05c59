#include "routines/report/report.hpp"

#include <limits>

#include "routines/messages.hpp"

namespace dorvane::routines::report {

namespace {
// The store hands out its rows in batches of this size.
constexpr int kBatch = 100;
}  // namespace

int RowsPerReport(int maxRowsPerReport) {
  if (maxRowsPerReport <= kBatch) return kBatch;
  if (maxRowsPerReport > std::numeric_limits<int>::max() - kBatch) return maxRowsPerReport;
  return (maxRowsPerReport + kBatch - 1) / kBatch * kBatch;
}

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kReport,
          .interval = [](const storage::config::Config& c) { return c.ErrorReport.Interval; },
          .action = [this](const storage::config::Config&) { return start(); }};
}

error routine::start() {
  const errors::Op op("reportRoutine.start");
  auto [wanted, err] = reportService->ShouldGenerate();
  if (err) return errors::E(op, err);
  if (!wanted) return {};
  // A file left by an earlier failed upload goes first; until the server
  // has taken it, no new file may replace it.
  if (auto uerr = reportService->UploadReport(); uerr) return errors::E(op, uerr);
  if (auto gerr = generateReport(); gerr) return errors::E(op, gerr);
  return errors::E(op, reportService->UploadReport());
}

error routine::generateReport() {
  const errors::Op op("reportRoutine.generateReport");
  auto [rows, err] = reportStorage->FindOldest(RowsPerReport(maxRowsPerReport));
  if (err) return errors::E(op, err);
  if (rows.empty()) return {};
  if (auto werr = reportGenerator->Write(rows); werr) return errors::E(op, werr);
  // Only rows that are safely in the file leave the store. Should the
  // removal fail, the rows stay in the store as well as in the file and may
  // reach the server twice, but never not at all.
  if (auto rerr = reportStorage->Remove(rows); rerr) return errors::E(op, rerr);
  return {};
}

}  // namespace dorvane::routines::report
