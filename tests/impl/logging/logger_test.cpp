/*
 * Logs records through Logger and Entry, or builds them by hand, and compares what reaches the
 * formatters, hooks and output with exact expected text. The formatter tests stamp records with
 * one fixed time so that whole lines can be compared. The later tests look at the flow of a
 * record: the level check, then hooks and the output line, with a failure in one not stopping the
 * others. Fatal is checked twice, with an exit function that returns and in a child process that
 * really ends. Panic and LogStep are checked for what they log around an exception.
 */
#include "impl/logging/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "impl/logging/file/rotate_file_hook.hpp"
#include "impl/logging/formatters.hpp"
#include "impl/logging/memory_hook.hpp"
#include "support/temp_dir.hpp"
#include "platform/platform.hpp"

namespace dorvane::impl::logging {
namespace {

using namespace std::chrono_literals;

// A record type of another package that logs itself as a JSON object.
struct reportRow {
  std::string Datetime, Path, Reason;
};
// nlohmann::json finds this by argument-dependent lookup, so it has to stay in the namespace of
// reportRow.
void to_json(nlohmann::json& j, const reportRow& r) {
  j = nlohmann::json{{"Datetime", r.Datetime}, {"Path", r.Path}, {"Reason", r.Reason}};
}

// The input has half a second that the expected lines lack: both formatters print whole seconds
// and keep the -03:00 offset.
util::Time fixedTime() {
  auto [t, err] = util::ParseRFC3339("2020-02-17T10:04:05.5-03:00");
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // that returns one.
  EXPECT_FALSE(err);
  return t;
}

std::string jsonLine(const Record& r) {
  std::string out;
  EXPECT_FALSE(JSONFormatter().Format(r, out));
  return out;
}

std::string textLine(const Record& r) {
  std::string out;
  EXPECT_FALSE(TextFormatter().Format(r, out));
  return out;
}

// Keeps all written text in one string without a lock, so it suits only tests that log and read
// from a single thread.
class stringWriter final : public Writer {
 public:
  error Write(std::string_view b) override {
    text += b;
    return {};
  }
  std::string text;
};

TEST(LoggerTest, JSONLineOfBaseContextAndExtraField) {
  auto cap = NewCapturingLogger();
  Entry base = cap.logger->WithFields(
      {{"hostname", "pc<1>"}, {"architecture", "unknown"}, {"version", "1.2.3"}, {"accountId", 42}});
  // The field msg clashes with the record's own message and comes out as fields.msg. The error
  // value is written as its operation, a colon and the inner text.
  base.WithTime(fixedTime())
      .WithFields({{"took", 0.125},
                   {"msg", "shadow & co"},
                   {"interval", 5min},
                   {"report", reportRow{"2020-02-17", "C:\\a&b.xml", "XML inválido"}},
                   {"sent", std::vector<int>{1, 2}},
                   {"ok", true}})
      .WithError(errors::E(errors::Op("indexer.IndexFile"), errors::New("bad <root>")))
      .Info("File indexed");

  auto recs = cap.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  // Keys come out sorted, and the angle brackets and ampersand become Unicode escapes even inside
  // the nested report, while accented letters stay as they are.
  EXPECT_EQ(jsonLine(recs[0]),
            R"({"accountId":42,"architecture":"unknown","error":"indexer.IndexFile: bad \u003croot\u003e",)"
            R"("fields.msg":"shadow \u0026 co","hostname":"pc\u003c1\u003e","interval":"5m0s","level":"info",)"
            R"("msg":"File indexed","ok":true,"report":{"Datetime":"2020-02-17","Path":"C:\\a\u0026b.xml",)"
            R"("Reason":"XML inválido"},"sent":[1,2],"time":"2020-02-17T10:04:05-03:00","took":0.125,)"
            R"("version":"1.2.3"})"
            "\n");
  // The base context is unchanged by the richer ones made from it.
  EXPECT_EQ(base.Data().size(), 4u);
}

TEST(LoggerTest, JSONStringEscapes) {
  // The length 4 covers the three letters and the control byte after them. A byte that is not
  // valid UTF-8 becomes the escaped replacement character, and the line separator U+2028 is
  // escaped although JSON itself would allow it.
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("nul\x01", 4), R"("nul\u0001")"},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"sep\u2028", R"("sep\u2028")"},
      {"ação", "\"ação\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendJSONString(out, in);
    EXPECT_EQ(out, want) << in;
  }
  // Very small and very large numbers switch to an exponent: 0.000123 stays a plain decimal, but
  // 1e-7 does not. A whole float such as 1.0 loses its fraction.
  const std::pair<double, std::string> floats[] = {{1.0, "1"}, {0.000123, "0.000123"}, {1e-7, "1e-7"}, {1e21, "1e+21"}};
  for (const auto& [in, want] : floats) {
    std::string out;
    EXPECT_FALSE(AppendJSONValue(out, Value(in)));
    EXPECT_EQ(out, want);
  }
}

TEST(LoggerTest, TextLineQuoting) {
  // Quotes appear once a value holds a blank, a backslash, a quote or a control character; an
  // empty string stays bare, giving "k=" and nothing after it. The null pointers are cast to a
  // type because a bare nullptr would not say which kind of pointer is meant.
  const std::pair<Value, std::string> cases[] = {
      {"plain-1.2/x@y^z_w+v", "plain-1.2/x@y^z_w+v"},
      {"", ""},
      {"two words", R"("two words")"},
      {"C:\\ProgramData\\Dorvane", R"("C:\\ProgramData\\Dorvane")"},
      {"say \"hi\"\n", R"("say \"hi\"\n")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {90s, "1m30s"},
      {-3, "-3"},
      {errors::New("boom: gone"), R"("boom: gone")"},
      {"next\u0085line\u2028sep", R"("next\u0085line\u2028sep")"},
      {static_cast<const char*>(nullptr), "\"<nil>\""},
      {static_cast<const int*>(nullptr), "\"<nil>\""},
  };
  for (const auto& [v, want] : cases) {
    Record r{fixedTime(), Level::Info, "m", std::make_shared<Fields>(Fields{{"k", v}}), {}};
    std::string line = textLine(r);
    EXPECT_EQ(line, "time=\"2020-02-17T10:04:05-03:00\" level=info msg=m k=" + want + "\n") << v.String();
  }
  // time, level and msg lead the line in that order, and the fields follow sorted by key, so alpha
  // precedes zeta although it was given last.
  Record r{fixedTime(), Level::Warning, "service.workdir: /srv/x",
           std::make_shared<Fields>(Fields{{"zeta", 1}, {"level", "x"}, {"alpha", true}}), {}};
  EXPECT_EQ(textLine(r),
            "time=\"2020-02-17T10:04:05-03:00\" level=warning msg=\"service.workdir: /srv/x\" alpha=true "
            "fields.level=x zeta=1\n");
}

TEST(LoggerTest, RenamedFieldReplacesOneOfItsNewName) {
  // Renaming msg gives a key the caller also set. The renamed value wins, so "own" replaces
  // "given" and the key appears once.
  Record r{fixedTime(), Level::Info, "m",
           std::make_shared<Fields>(Fields{{"msg", "own"}, {"fields.msg", "given"}, {"fields.x", 1}}), {}};
  EXPECT_EQ(jsonLine(r), R"({"fields.msg":"own","fields.x":1,"level":"info","msg":"m",)"
                         R"("time":"2020-02-17T10:04:05-03:00"})"
                         "\n");
  EXPECT_EQ(textLine(r), "time=\"2020-02-17T10:04:05-03:00\" level=info msg=m fields.msg=own fields.x=1\n");
}

TEST(LoggerTest, LevelFiltersRecordsAndHookLevels) {
  auto logger = Logger::New();
  logger->SetOutput(DiscardWriter());
  // Two filters apply in turn: the logger's level stops Trace before any hook sees it, then each
  // hook gets only the levels it lists, so infoUp misses the debug record.
  logger->SetLevel(Level::Debug);
  auto all = std::make_shared<MemoryHook>();
  auto infoUp = std::make_shared<MemoryHook>(std::vector<Level>{Level::Error, Level::Warning, Level::Info});
  logger->AddHook(all);
  logger->AddHook(infoUp);
  auto log = logger->Base();
  log.Trace("t");
  log.Debug("d");
  log.Info("i");
  log.Warn("w");
  log.Errorf("e %d", 7);

  auto messages = [](const std::vector<Record>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.Message);
    return out;
  };
  EXPECT_THAT(messages(all->Records()), ::testing::ElementsAre("d", "i", "w", "e 7"));
  EXPECT_THAT(messages(infoUp->Records()), ::testing::ElementsAre("i", "w", "e 7"));
  // Records 2 and 3 come from Warn and Errorf, so those two calls must stay on neighbouring lines
  // for this to hold.
  EXPECT_EQ(all->Records()[3].Caller.line(), all->Records()[2].Caller.line() + 1);
}

class failingHook final : public Hook {
 public:
  std::vector<Level> Levels() const override { return AllLevels(); }
  error Fire(const Record&) override { return errors::New("disk on fire"); }
};

TEST(LoggerTest, FailedHookIsReportedAndLoggingGoesOn) {
  auto logger = Logger::New();
  auto out = std::make_shared<stringWriter>();
  logger->SetOutput(out);
  auto mem = std::make_shared<MemoryHook>();
  // Added before mem, so the two records in mem show that a failing hook does not keep a later one
  // from running.
  logger->AddHook(std::make_shared<failingHook>());
  logger->AddHook(mem);
  logger->SetFormatter(std::make_shared<JSONFormatter>());
  // A float JSON cannot hold fails the formatter of the standard error line.
  logger->WithField("ratio", std::nan("")).Info("first");
  logger->Base().Info("second");

  // The first record reached mem although its output line could not be formatted: hooks do not
  // depend on the output's formatter.
  EXPECT_EQ(mem->Records().size(), 2u);
  EXPECT_THAT(out->text, ::testing::HasSubstr("Failed to obtain reader, "));
  EXPECT_THAT(out->text, ::testing::HasSubstr("json: unsupported value: NaN"));
  EXPECT_THAT(out->text, ::testing::HasSubstr("Failed to fire hook: disk on fire\n"));
  EXPECT_THAT(out->text, ::testing::HasSubstr("\"msg\":\"second\""));
}

TEST(LoggerTest, FatalEndsWithStatusOneAfterOutputsHaveTheRecord) {
  auto logger = Logger::New();
  auto out = std::make_shared<stringWriter>();
  logger->SetOutput(out);
  auto mem = std::make_shared<MemoryHook>();
  logger->AddHook(mem);
  int code = -1;
  size_t seenByHook = 0;
  bool outHadIt = false;
  // The state is sampled inside the exit function, since checks made after Fatal returns could not
  // tell whether the record was stored before or after the exit call.
  logger->SetExitFunc([&](int c) {
    code = c;
    seenByHook = mem->Records().size();
    outHadIt = out->text.find("level=fatal") != std::string::npos;
  });
  logger->WithError(errors::New("no db")).Fatal("An error occurred while migrating the database");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(seenByHook, 1u);
  EXPECT_TRUE(outHadIt);
}

// Leaves a file behind when static destructors run.
struct staticDestructorWitness {
  std::string path;
  ~staticDestructorWitness() { std::ofstream(path) << "static destructors ran\n"; }
};

// In the child process: threads keep logging while another thread logs a
// fatal record to standard error and a log file.
void fatalFromWorkerThread(const std::string& dir) {
  // A function-local static is destroyed during an ordinary exit, so its file would show that the
  // process ended that way, with the busy threads still running.
  static staticDestructorWitness witness{dir + "/static-destructors-ran"};
  auto logger = Logger::New();
  logger->AddHook(std::make_shared<file::RotateFileHook>(
      file::RotateFileConfig{dir + "/logs/backend.log", 0, 0, 0, std::make_shared<JSONFormatter>()}, AllLevels()));
  // These loops have no end and keep competing for the same outputs, so the fatal record must get
  // through while other threads are writing.
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i) {
    busy.emplace_back([logger] {
      for (;;) {
        logger->Base().Info("busy");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // Gives the busy threads time to be in the middle of logging when the fatal record arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread([logger] {
    logger->WithError(errors::New("no db")).Fatal("An error occurred while migrating the database");
  }).join();
  for (auto& t : busy) t.join();  // not reached: the fatal record ends the process
}

TEST(LoggerDeathTest, FatalFromAWorkerThreadEndsTheProcessAfterEveryOutputHasTheRecord) {
  // This style starts the test program anew for the child instead of continuing from a fork of a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the folder here.
  constexpr const char* kDirVar = "DORVANE_FATAL_TEST_DIR";
  std::optional<dorvane::testing::TempDir> made;
  // Only the parent finds the variable unset and makes the folder; the child inherits the variable
  // and writes where the parent will read.
  if (!getenv(kDirVar)) {
    made.emplace();
    dorvane::platform::SetEnv(kDirVar, made->Path().c_str());
  }
  const std::string dir = getenv(kDirVar);
  // The closing $ requires the fatal line to be the last text on standard error, so a busy record
  // written after it fails the test.
  EXPECT_EXIT(fatalFromWorkerThread(dir), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"An error occurred while migrating the database\" error=\"no db\"\n$");
  // Cleared only after the child has ended, because the child reads it on its way here.
  dorvane::platform::SetEnv(kDirVar, std::nullopt);

  std::ifstream in(dir + "/logs/backend.log");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  // Each read overwrites last, so it ends up holding the final line, which must be the fatal
  // record here too.
  EXPECT_THAT(last, ::testing::HasSubstr(R"("level":"fatal","msg":"An error occurred while migrating the database")"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/static-destructors-ran"));
}

TEST(LoggerTest, PanicThrowsAfterHooks) {
  auto cap = NewCapturingLogger();
  EXPECT_THROW(cap.logger->Base().Panic("routine broke"), PanicError);
  ASSERT_EQ(cap.hook->Records().size(), 1u);
  EXPECT_EQ(cap.hook->Records()[0].Level, Level::Panic);
}

TEST(LoggerTest, LogStepRunsWhenTheCallThrows) {
  auto cap = NewCapturingLogger();
  auto log = cap.logger->Base();
  auto call = [&] {
    error err;
    // Declared after err so that it is destroyed first: its callback reads err while the stack
    // unwinds.
    LogStep step([&](double took) {
      if (err) {
        log.WithFields({{"error", err}, {"took", took}}).Error("failed");
      } else {
        log.WithField("took", took).Debug("File successfully indexed");
      }
    });
    throw std::runtime_error("wrapped call panicked");
  };
  EXPECT_THROW(call(), std::runtime_error);
  auto recs = cap.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  // The throw leaves err unset, so the callback takes its success branch even though the call
  // failed.
  EXPECT_EQ(recs[0].Message, "File successfully indexed");
  const Value* took = recs[0].Field("took");
  ASSERT_NE(took, nullptr);
  EXPECT_EQ(took->kind(), Value::Kind::Float);
  EXPECT_GE(took->Float(), 0.0);
}

}  // namespace
}  // namespace dorvane::impl::logging
