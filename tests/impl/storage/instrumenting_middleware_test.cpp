// The logging decorators of the five stores, over inner fakes that fail or
// succeed as the test says.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "impl/logging/memory_hook.hpp"
#include "impl/storage/config/instrumenting_middleware.hpp"
#include "impl/storage/file/instrumenting_middleware.hpp"
#include "impl/storage/folder/instrumenting_middleware.hpp"
#include "impl/storage/report/instrumenting_middleware.hpp"
#include "impl/storage/statistic/instrumenting_middleware.hpp"

namespace dorvane::impl::storage {
namespace {

namespace cfgm = dorvane::storage::config;
namespace filem = dorvane::storage::file;
namespace folderm = dorvane::storage::folder;
namespace reportm = dorvane::storage::report;
namespace statm = dorvane::storage::statistic;
using logging::Level;

// What every fake returns; a fake that throws plays an inner call that panics.
struct Outcome {
  // The empty error stands for success, and a fresh Outcome holds it.
  error err;
  bool throws = false;
  error get() const {
    // Thrown before err is looked at, so with throws set the value of err plays no part.
    if (throws) throw std::runtime_error("inner panic");
    return err;
  }
};

// Keeps a reference to the Outcome, not a copy, so a test can change the result after the store
// has been wrapped and the next call follows it. The Outcome must therefore outlive the fake, and
// a temporary must not be passed in. A finding call pairs the error with an empty value.
struct fakeConfig : cfgm::Storage {
  const Outcome& o;
  explicit fakeConfig(const Outcome& o) : o(o) {}
  errors::Result<cfgm::Config> Find() override { return {{}, o.get()}; }
  error Write(const cfgm::Config&) override { return o.get(); }
  error Remove(const cfgm::Config&) override { return o.get(); }
};
// The arguments are dropped unread, so a total or a path in a logged row can only come from the
// decorator's own look at them.
struct fakeFile : filem::Storage {
  const Outcome& o;
  explicit fakeFile(const Outcome& o) : o(o) {}
  errors::Result<std::vector<filem::File>> FindNotSent(int) override { return {{}, o.get()}; }
  error Remove(const std::vector<filem::File>&) override { return o.get(); }
  error Write(const filem::File&) override { return o.get(); }
  error WriteMany(const std::vector<filem::File>&) override { return o.get(); }
};
struct fakeFolder : folderm::Storage {
  const Outcome& o;
  explicit fakeFolder(const Outcome& o) : o(o) {}
  errors::Result<std::vector<folderm::Folder>> FindAll() override { return {{}, o.get()}; }
  errors::Result<std::vector<std::string>> FindPaths() override { return {{}, o.get()}; }
  errors::Result<folderm::Folder> FindByPath(const std::string&) override { return {{}, o.get()}; }
  error Remove(const folderm::Folder&) override { return o.get(); }
  error RemoveAll() override { return o.get(); }
  error ForgetIndexed() override { return o.get(); }
  error Write(const folderm::Folder&) override { return o.get(); }
};
struct fakeReport : reportm::Storage {
  const Outcome& o;
  explicit fakeReport(const Outcome& o) : o(o) {}
  errors::Result<std::vector<reportm::Report>> FindAllOrdered() override { return {{}, o.get()}; }
  error Remove(const std::vector<reportm::Report>&) override { return o.get(); }
  error Write(const reportm::Report&) override { return o.get(); }
};
// Reads and updates answer from the same Outcome, so one assignment in the test turns the whole
// store from failing to succeeding.
struct fakeStatistic : statm::Storage {
  const Outcome& o;
  explicit fakeStatistic(const Outcome& o) : o(o) {}
  errors::Result<statm::Statistic> Find() override { return {{}, o.get()}; }
  error IncrementTotalUnsent() override { return o.get(); }
  error IncrementFailed() override { return o.get(); }
  error IncrementSent(int) override { return o.get(); }
  error IncrementDownloaded(int) override { return o.get(); }
  error SetLastDocumentUploadedAt(std::optional<util::Time>) override { return o.get(); }
  error SetUploadProcessingStatus(const std::string&) override { return o.get(); }
  error SetDownloadProcessingStatus(const std::string&) override { return o.get(); }
  error ClearLastUpdatedAt() override { return o.get(); }
};

// One logged row: level, message, and the fields other than "error" and
// "took" with their plain text. An empty message: nothing is logged.
struct Logged {
  Level level = Level::Debug;
  std::string message;
  // Whether the row must carry a "took" field. Its value changes from run to run, so only its
  // presence and its sign are checked.
  bool took = false;
  std::map<std::string, std::string> fields;

  // The constructor below suppresses the implicit default one, and the table needs it: {} there
  // gives the empty message that means no row is expected.
  Logged() = default;
  Logged(Level level, std::string message, bool took = false, std::map<std::string, std::string> fields = {})
      : level(level), message(std::move(message)), took(took), fields(std::move(fields)) {}
};

// Wraps each fake in its logging decorator, with all of them writing to one capturing logger and
// obeying one outcome. Members are initialised in the order they are declared, so log and outcome
// have to stay above the stores that use them. Destruction runs the other way, so the fakes do not
// outlive the outcome they refer to through these pointers.
class InstrumentingTest : public ::testing::Test {
 protected:
  logging::CapturingLogger log = logging::NewCapturingLogger();
  Outcome outcome;
  std::shared_ptr<cfgm::Storage> config = config::WrapLogger(std::make_shared<fakeConfig>(outcome), log.logger->Base());
  std::shared_ptr<filem::Storage> file = file::WrapLogger(std::make_shared<fakeFile>(outcome), log.logger->Base());
  std::shared_ptr<folderm::Storage> folder =
      folder::WrapLogger(std::make_shared<fakeFolder>(outcome), log.logger->Base());
  std::shared_ptr<reportm::Storage> report =
      report::WrapLogger(std::make_shared<fakeReport>(outcome), log.logger->Base());
  std::shared_ptr<statm::Storage> statistic =
      statistic::WrapLogger(std::make_shared<fakeStatistic>(outcome), log.logger->Base());

  // Compares what was logged since the last check with the one row wanted, and empties the hook
  // for the next. It has to run after each store call whose rows matter, or two calls' rows would
  // pile up and the count of 1 would fail. The err argument is the error the row must carry; an
  // empty one means that the row must have no "error" field.
  void expectLogged(const Logged& want, const error& err, const std::string& what) {
    // A copy, taken before Reset clears the hook.
    auto records = log.hook->Records();
    log.hook->Reset();
    if (want.message.empty()) {
      // The streamed text is evaluated only when the check fails, so records[0] is not reached on
      // an empty list.
      EXPECT_TRUE(records.empty()) << what << ": logged " << records[0].Message;
      return;
    }
    // ASSERT leaves the function on a mismatch, which keeps the index below within range.
    ASSERT_EQ(records.size(), 1u) << what;
    const auto& r = records[0];
    EXPECT_EQ(r.Message, want.message) << what;
    EXPECT_EQ(r.Level, want.level) << what;
    std::map<std::string, std::string> fields;
    for (const auto& [k, v] : r.Data()) {
      if (k == "error") {
        // IsError comes first so that Err is asked only of a field that holds an error. The field
        // must hold the very error the call returned, not just some text.
        EXPECT_TRUE(v.IsError() && v.Err() == err) << what;
      } else if (k == "took") {
        EXPECT_TRUE(want.took) << what << ": unexpected took";
        EXPECT_GE(v.Float(), 0.0);
      } else {
        // Whatever is neither "error" nor "took" is gathered here and compared as a whole below,
        // so an extra field fails the test just as a missing one does.
        fields[k] = v.String();
      }
    }
    // The loop judges only the fields it meets. These two counts catch a field that is absent
    // though wanted, such as a failing call whose row has no "error", or present though not
    // wanted.
    EXPECT_EQ(r.Data().count("error"), err ? 1u : 0u) << what;
    EXPECT_EQ(r.Data().count("took"), want.took ? 1u : 0u) << what;
    EXPECT_EQ(fields, want.fields) << what;
  }
};

// Calls each listed operation twice, once failing and once succeeding, and compares the logged row
// exactly. Level, wording, fields and the presence of "took" differ from one operation to the
// next, so a change in a decorator's row needs the same change in its table entry. With one file,
// WriteMany reports a total of 1 when it fails but the file's path when it succeeds.
TEST_F(InstrumentingTest, EachCallLogsTheRowOfItsOutcome) {
  const reportm::Report rep{util::Time{1715360587, 0, 0}, "C:\\a.xml", "motivo"};
  // The zero offset is written as Z, and 1715360587 is 17:03:07 UTC on that day. JSON escapes the
  // backslash, so the single one in the path appears twice in this raw string.
  const std::string repJSON = R"({"Datetime":"2024-05-10T17:03:07Z","Path":"C:\\a.xml","Reason":"motivo"})";
  const Level E = Level::Error, D = Level::Debug;
  struct Case {
    std::string name;
    // Reduced to the error alone, so that calls returning a Result and calls returning a plain
    // error fit in one table. The lambdas capture by reference and run while the fixture and rep
    // are still alive.
    std::function<error()> call;
    Logged onError;
    // Left as {} for operations that stay silent when they succeed, as the finding calls do. For
    // report.Write success is a Warning, since the row tells of the invalid file that has just
    // been recorded.
    Logged onSuccess;
  } cases[] = {
      {"config.Find", [&] { return config->Find().err; }, {E, "An error occurred while getting the config", true}, {}},
      {"config.Write", [&] { return config->Write({}); }, {E, "An error occurred while writting the config", true}, {}},
      {"file.FindNotSent", [&] { return file->FindNotSent(5).err; },
       {E, "An error occurred while finding files not sent"}, {}},
      {"file.Remove", [&] { return file->Remove({{}, {}, {}}); }, {E, "An error occurred while removing files"},
       {D, "Files was successfully removed", true, {{"total", "3"}}}},
      {"file.Write", [&] { return file->Write({"t", "C:\\a.xml"}); },
       {E, "An error occurred while writting the file", true},
       {D, "File successfully indexed", true, {{"file", "C:\\a.xml"}}}},
      {"file.WriteMany", [&] { return file->WriteMany({{"t", "C:\\a.xml"}}); },
       {E, "An error occurred while writting the file", true, {{"total", "1"}}},
       {D, "File successfully indexed", true, {{"file", "C:\\a.xml"}}}},
      {"folder.FindAll", [&] { return folder->FindAll().err; }, {E, "An error occurred while finding all folders"}, {}},
      {"folder.FindPaths", [&] { return folder->FindPaths().err; }, {E, "An error occurred while finding all folders"}, {}},
      {"folder.Remove", [&] { return folder->Remove({"t", "C:\\N"}); },
       {E, "An error occurred while removing the folder"},
       {D, "Folder was successfully removed", true, {{"folder", "C:\\N"}}}},
      {"folder.RemoveAll", [&] { return folder->RemoveAll(); }, {E, "An error occurred while removing all folders"},
       {D, "All folders were removed with success", true}},
      {"folder.ForgetIndexed", [&] { return folder->ForgetIndexed(); },
       {E, "An error occurred while marking the folders to be walked again"},
       {Level::Info, "Every folder will be walked again", true}},
      {"folder.Write", [&] { return folder->Write({"t", "C:\\N"}); },
       {E, "An error occurred while writting the folder", true, {{"folder", "C:\\N"}}}, {}},
      {"report.FindAllOrdered", [&] { return report->FindAllOrdered().err; },
       {E, "An error occurred while getting error reports", true}, {}},
      {"report.Remove", [&] { return report->Remove({rep}); }, {E, "An error occurred while removing reports", true},
       {}},
      {"report.Write", [&] { return report->Write(rep); },
       {E, "An error occurred while writing the error report", false, {{"report", repJSON}}},
       {Level::Warning, "The file is not valid", true, {{"report", repJSON}}}},
      {"statistic.ClearLastUpdatedAt", [&] { return statistic->ClearLastUpdatedAt(); },
       {E, "An error occurred while clearing last updated statistic", true}, {}},
      {"statistic.Find", [&] { return statistic->Find().err; },
       {E, "An error occurred while finding statistic", true}, {}},
      {"statistic.IncrementDownloaded", [&] { return statistic->IncrementDownloaded(4); },
       {E, "An error occurred while incrementing total downloaded statistic", true, {{"total", "4"}}}, {}},
      {"statistic.IncrementFailed", [&] { return statistic->IncrementFailed(); },
       {E, "An error occurred while incrementing total failed statistic", true}, {}},
      {"statistic.IncrementSent", [&] { return statistic->IncrementSent(3); },
       {E, "An error occurred while incrementing total sent statistic", true, {{"total", "3"}}}, {}},
      {"statistic.IncrementTotalUnsent", [&] { return statistic->IncrementTotalUnsent(); },
       {E, "An error occurred while updating total unsent statistic", true}, {}},
      {"statistic.SetDownloadProcessingStatus", [&] { return statistic->SetDownloadProcessingStatus("STATUS_FINISHED"); },
       {E, "An error occurred while setting processing download status code statistic", true,
        {{"code", "STATUS_FINISHED"}}},
       {}},
      {"statistic.SetLastDocumentUploadedAt", [&] { return statistic->SetLastDocumentUploadedAt(std::nullopt); },
       {E, "An error occurred while setting is_last_uploaded_at statistic", true}, {}},
      {"statistic.SetUploadProcessingStatus", [&] { return statistic->SetUploadProcessingStatus("STATUS_PROCESSING"); },
       {E, "An error occurred while setting processing upload status code statistic", true,
        {{"code", "STATUS_PROCESSING"}}},
       {}},
  };
  // One error serves the whole table, so the returned error and the logged field can both be
  // compared with it.
  const error failure = errors::New("disk I/O error");
  for (const auto& c : cases) {
    // The fakes see this through their reference. The assignment replaces the whole Outcome, so
    // throws goes back to false too.
    outcome = {failure};
    EXPECT_EQ(c.call(), failure) << c.name << ": the error is handed back unchanged";
    // Checked before the succeeding call is made, since both calls write to the same hook.
    expectLogged(c.onError, failure, c.name + " failing");
    outcome = {};
    EXPECT_FALSE(c.call()) << c.name;
    // The empty error makes expectLogged insist that the success row has no "error" field.
    expectLogged(c.onSuccess, {}, c.name + " succeeding");
  }
}

// An exception passes through the decorator without an error ever being returned, so the row
// written on the way out is the one for success, with its "took" field.
TEST_F(InstrumentingTest, PanickingInnerCallStillLogsItsSuccessRow) {
  outcome.throws = true;
  // The exception must reach the caller with its type intact; the decorator may log but not
  // swallow it.
  EXPECT_THROW(file->Write({"t", "C:\\a.xml"}), std::runtime_error);
  expectLogged({Level::Debug, "File successfully indexed", true, {{"file", "C:\\a.xml"}}}, {}, "file.Write");
  // An operation with only an error row logs nothing.
  EXPECT_THROW(config->Write({}), std::runtime_error);
  // The check above emptied the hook, so a row found here could only come from config->Write.
  expectLogged({}, {}, "config.Write");
}

}  // namespace
}  // namespace dorvane::impl::storage
