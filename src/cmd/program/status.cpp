// `dorvane status`: whether the agent does its job, for an administrator
// (Portuguese labels) or a monitoring tool (--json). It reads the database
// read-only with a short busy wait and takes no lock of the root, so it
// works beside a running service and when none runs.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cmd/program/program.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/file.hpp"
#include "platform/service_status.hpp"
#include "storage/client/client.hpp"
#include "storage/config/files.hpp"
#include "storage/config/loader.hpp"
#include "util/u8path.hpp"

namespace dorvane::cmd::program {

namespace {

namespace sqlite3 = impl::clients::sqlite3;
using json = nlohmann::ordered_json;

// A file waiting longer than this means uploads are not happening.
constexpr auto kOldestWaitLimit = std::chrono::hours(24);
// Bound as the LIMIT of the newest-rows query; the full number of rows is counted separately in
// reportRows.
constexpr int kReportRowsShown = 5;

struct reportRow {
  std::string path, when, reason;
};

// All that one status run found. collect fills it; toJSON and printText only read it. The exit
// status depends on problems alone, so a finding that should raise the alarm has to be added
// there.
struct statusReport {
  std::string version = storage::client::kDefaultVersion;
  std::string root;
  platform::ServiceState service;
  // True when the service manager says so or when another process holds the root's lock.
  bool running = false;
  std::string serviceProblem;  // the query failed
  bool configFound = false;
  std::string configProblem;
  std::string email;
  bool authenticated = false;
  std::vector<std::string> uploadFolders;
  std::string downloadFolder;
  bool databaseFound = false;
  // Holds one failure, the first met: the ping, the stored configuration or a query.
  std::string databaseProblem;
  int64_t waiting = 0;
  // Stays empty when nothing waits, which also keeps the waiting-limit check from firing.
  std::optional<util::Time> oldestWaiting;
  std::optional<util::Time> lastUpload, lastDownload;
  int64_t sentToday = 0, failedToday = 0, downloadedToday = 0;
  std::string uploadStatus, downloadStatus;
  int64_t reportRows = 0;
  std::vector<reportRow> lastReportRows;
  std::vector<std::string> problems;
};

std::string localText(const std::optional<util::Time>& t) {
  if (!t) return "";
  // "2024-05-10 14:03:07-03:00": the fraction is noise for a person.
  std::string s = util::FormatRFC3339(t->Local());
  // Index 10 is the separator right after the ten characters of "2024-05-10"; the size check comes
  // first so that a shorter text is not read past its end.
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  return s;
}

// Unlike localText this keeps the zone the time carries, and an absent time becomes null, so the
// key is there either way. Both branches are spelled as json to give the conditional one type.
json timeJSON(const std::optional<util::Time>& t) {
  return t ? json(util::FormatRFC3339(*t)) : json(nullptr);
}

// Loads the layered configuration first and then, when there is a database, replaces it as a whole
// by the stored one. On an early return the account and folder fields keep their empty defaults.
void readConfig(statusReport& r, const std::shared_ptr<sqlite3::DB>& db) {
  storage::config::Config cfg{};
  // The layered loading reads the process's flags: status has none of its own.
  storage::config::SetProcessArgs({});
  if (auto err = impl::storage::config::setupConfig(cfg, impl::storage::config::BootstrapFile());
      err) {
    r.configProblem = err.Error();
    return;
  }
  if (db) {
    try {
      auto [stored, ferr] = impl::storage::config::NewSqlite3Storage(db)->Find();
      if (ferr) {
        // cfg still holds the layered values here, so the account and the folders are shown even
        // though the stored configuration could not be read.
        r.databaseProblem = ferr.Error();
      } else {
        cfg = std::move(stored);
      }
    } catch (const impl::storage::config::SetupConfigPanic& e) {
      r.configProblem = e.what();
      return;
    }
  }
  r.email = cfg.Client.UserEmail;
  r.authenticated = cfg.IsAuthenticated();
  r.uploadFolders = cfg.Upload.Folders;
  r.downloadFolder = cfg.Download.Folder;
}

// The queue, today's counters and the report; what a query cannot read is
// named in databaseProblem and the rest is still shown.
void readDatabase(statusReport& r, sqlite3::DB& db) {
  // One deadline is shared by all the queries below: if the first takes four seconds, about one is
  // left for the rest together.
  auto dl = sqlite3::DeadlineIn(std::chrono::seconds(5));
  // Keeps the first error only; later ones are often just its consequence.
  auto note = [&](const error& err) {
    if (err && r.databaseProblem.empty()) r.databaseProblem = err.Error();
  };
  {
    // An aggregate without GROUP BY gives one row even for an empty table: a count of 0 and a NULL
    // minimum, hence the NULL check below.
    auto rows = db.Query(dl, "SELECT COUNT(*), MIN(lastIndexed) FROM file");
    if (rows.Next()) {
      r.waiting = rows.Int64(0);
      if (!rows.IsNull(1)) r.oldestWaiting = rows.Time(1);
    }
    note(rows.Err());
  }
  {
    // A day that has passed without a report: today's counts wait in the
    // next_day_ columns.
    auto rows = db.Query(
        dl,
        "SELECT CASE WHEN last_refresh_at < DATE('now') THEN next_day_sent ELSE total_sent END, "
        "CASE WHEN last_refresh_at < DATE('now') THEN next_day_indexed_failed "
        "ELSE total_indexed_failed END, "
        "CASE WHEN last_refresh_at < DATE('now') THEN next_day_downloaded ELSE total_downloaded "
        "END, "
        "upload_processing_status, download_processing_status FROM statistic LIMIT 1");
    if (rows.Next()) {
      // With last_refresh_at "2024-05-09" on "2024-05-10", next_day_sent 7 is taken over
      // total_sent 120, so sentToday is 7. DATE('now') is in UTC, so the switch follows the UTC
      // day and not the local one. Without a row the counters stay 0.
      r.sentToday = rows.Int64(0);
      r.failedToday = rows.Int64(1);
      r.downloadedToday = rows.Int64(2);
      r.uploadStatus = rows.Text(3);
      r.downloadStatus = rows.Text(4);
    }
    note(rows.Err());
  }
  {
    // Absent until the service has run this version's migrations.
    auto rows = db.Query(dl, "SELECT last_sent_at, last_downloaded_at FROM statistic LIMIT 1");
    // The error of this query is not passed to note: where the columns do not exist yet, both
    // times stay empty and no problem is reported.
    if (rows.Next()) {
      if (!rows.IsNull(0)) r.lastUpload = rows.Time(0);
      if (!rows.IsNull(1)) r.lastDownload = rows.Time(1);
    }
  }
  {
    auto rows = db.Query(dl, "SELECT COUNT(*) FROM error_report");
    if (rows.Next()) r.reportRows = rows.Int64(0);
    note(rows.Err());
  }
  {
    auto rows = db.Query(
        dl, "SELECT path, datetime, reason FROM error_report ORDER BY datetime DESC LIMIT ?",
        kReportRowsShown);
    while (rows.Next()) {
      reportRow row{rows.Text(0), rows.IsNull(1) ? "" : localText(rows.Time(1)), rows.Text(2)};
      // A date that is present but gives no readable time is shown as stored, so the row does not
      // look undated.
      if (row.when.empty() && !rows.IsNull(1)) row.when = rows.Text(1);
      r.lastReportRows.push_back(std::move(row));
    }
    note(rows.Err());
  }
}

// Gathers first and judges last. The database is opened before the configuration is read, because
// readConfig prefers the stored one, and the problems are derived once everything is known. It may
// change the process's working directory, which suits a command that ends right after.
statusReport collect() {
  statusReport r;
  r.root = internal::pkg::servicepaths::RootDir();
  const std::string root = util::U8String(util::U8Path(r.root));
  const auto inRoot = [&](const char* name) { return util::U8String(util::U8Path(root) / name); };

  auto [svc, serr] = platform::QueryService(serviceConfig(r.root).Name);
  r.service = svc;
  if (serr) r.serviceProblem = serr.Error();
  // A service started by hand is unknown to the service manager but holds the root's lock, so the
  // lock finds it.
  auto [held, lerr] = platform::LockHeldElsewhere(inRoot(storage::config::kLockFileName));
  // The manager's error takes precedence; a lock error is kept only when there is no other.
  if (lerr && r.serviceProblem.empty()) r.serviceProblem = lerr.Error();
  r.running = r.service.Running || held;

  std::error_code ec;
  // With an error code the call does not throw; a file that cannot be examined counts as not
  // found.
  r.configFound = std::filesystem::is_regular_file(
      util::U8Path(inRoot(impl::storage::config::BootstrapFile().c_str())), ec);
  const std::string dbPath = inRoot("db");
  r.databaseFound = std::filesystem::is_regular_file(util::U8Path(dbPath), ec);

  std::shared_ptr<sqlite3::DB> db;
  if (r.databaseFound) {
    db = std::make_shared<sqlite3::DB>(dbPath, sqlite3::Access::ReadOnly);
    if (auto err = db->Ping(); err) {
      r.databaseProblem = err.Error();
      // Dropping the handle makes both readers below skip the database, so the ping's error is the
      // one that gets reported.
      db.reset();
    }
  }
  if (r.configFound) {
    // The configuration's relative names are the root's, as for the service.
    std::filesystem::current_path(util::U8Path(root), ec);
    if (ec) {
      r.configProblem = util::Sprintf("chdir %s: %s", root, ec.message());
    } else {
      readConfig(r, db);
    }
  }
  // Runs even without a config.json, so the queue and the counters are still shown then.
  if (db) readDatabase(r, *db);

  // At most one configuration problem is listed. A missing or unreadable file leaves authenticated
  // at false, and blaming the login as well would mislead.
  if (!r.configFound) {
    r.problems.push_back(
        util::Sprintf("config.json não encontrado em %s: execute o dorvane-setup", r.root));
  } else if (!r.configProblem.empty()) {
    r.problems.push_back("config.json não pôde ser lido: " + r.configProblem);
  } else if (!r.authenticated) {
    r.problems.push_back("o cliente não está autenticado: execute o dorvane-setup");
  }
  // A failed query matters only while running is false: if the lock is held, the service is known
  // to run, and the manager's error is shown but not counted as a problem.
  if (!r.running && !r.serviceProblem.empty()) {
    // Not readable (another user's root, say): say so rather than guess.
    r.problems.push_back("não foi possível saber se o serviço está em execução: " + r.serviceProblem);
  } else if (!r.running) {
    r.problems.push_back("o serviço não está em execução");
  }
  if (!r.databaseProblem.empty())
    r.problems.push_back("o banco de dados não pôde ser lido: " + r.databaseProblem);
  // The comparison is strict: a file waiting 25 hours is a problem, one waiting exactly 24 is not.
  if (r.oldestWaiting && util::Now().Sub(*r.oldestWaiting) > kOldestWaitLimit) {
    r.problems.push_back(
        util::Sprintf("há arquivos aguardando envio desde %s", localText(r.oldestWaiting)));
  }
  return r;
}

// The ordered json type keeps the keys in the order written here. A braced list made up of pairs
// that start with a string becomes an object.
json toJSON(const statusReport& r) {
  // Made an array explicitly, so a report without rows comes out as [] and not as null.
  json reportRows = json::array();
  for (const auto& row : r.lastReportRows) {
    reportRows.push_back({{"path", row.path}, {"datetime", row.when}, {"reason", row.reason}});
  }
  return {
      {"ok", r.problems.empty()},
      {"problems", r.problems},
      {"version", r.version},
      {"root", r.root},
      {"service",
       {{"installed", r.service.Installed}, {"running", r.running}, {"error", r.serviceProblem}}},
      {"config", {{"found", r.configFound}, {"error", r.configProblem}}},
      {"account", {{"email", r.email}, {"authenticated", r.authenticated}}},
      {"folders", {{"upload", r.uploadFolders}, {"download", r.downloadFolder}}},
      {"database", {{"found", r.databaseFound}, {"error", r.databaseProblem}}},
      {"queue", {{"waiting", r.waiting}, {"oldestWaitingSince", timeJSON(r.oldestWaiting)}}},
      {"lastUpload", timeJSON(r.lastUpload)},
      {"lastDownload", timeJSON(r.lastDownload)},
      {"today",
       {{"sent", r.sentToday}, {"failed", r.failedToday}, {"downloaded", r.downloadedToday}}},
      {"processing", {{"upload", r.uploadStatus}, {"download", r.downloadStatus}}},
      {"errorReport", {{"rows", r.reportRows}, {"last", reportRows}}},
  };
}

std::string yesNo(bool b) { return b ? "sim" : "não"; }
std::string orNever(const std::optional<util::Time>& t) { return t ? localText(t) : "nunca"; }

void printText(const statusReport& r, std::FILE* out) {
  auto line = [&](const std::string& label, const std::string& value) {
    // Padded by characters, not bytes: the labels are UTF-8 Portuguese.
    size_t width = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "Versão:" has 8 bytes but 7
    // characters, so 14 spaces follow it and its value lines up with the others.
    for (unsigned char c : label) width += (c & 0xC0) != 0x80;
    // width is unsigned, so 21 - width would wrap round for a longer label; the comparison gives
    // no padding instead.
    std::fprintf(out, "%s%*s %s\n", label.c_str(), static_cast<int>(width < 21 ? 21 - width : 0),
                 "", value.c_str());
  };
  // Installed and running are independent: a service started by hand reads "não instalado, em
  // execução".
  std::string service = r.service.Installed ? "instalado" : "não instalado";
  service += r.running ? ", em execução" : ", parado";
  if (!r.serviceProblem.empty()) service += " (" + r.serviceProblem + ")";
  line("Versão:", r.version);
  line("Serviço:", service);
  line("Diretório raiz:", r.root);
  line("Conta:", r.email.empty() ? "-" : r.email);
  line("Autenticado:", yesNo(r.authenticated));
  std::string uploads;
  for (const auto& f : r.uploadFolders) uploads += (uploads.empty() ? "" : ", ") + f;
  line("Pastas de envio:", uploads.empty() ? "-" : uploads);
  line("Pasta de download:", r.downloadFolder.empty() ? "-" : r.downloadFolder);
  std::string queue = util::Sprintf("%d arquivo(s) aguardando envio", r.waiting);
  if (r.oldestWaiting) queue += ", o mais antigo desde " + localText(r.oldestWaiting);
  line("Fila:", queue);
  line("Último envio:", orNever(r.lastUpload));
  line("Último download:", orNever(r.lastDownload));
  line("Hoje:", util::Sprintf("%d enviado(s), %d recusado(s), %d baixado(s)", r.sentToday,
                              r.failedToday, r.downloadedToday));
  line("Estado do envio:", r.uploadStatus.empty() ? "-" : r.uploadStatus);
  line("Estado do download:", r.downloadStatus.empty() ? "-" : r.downloadStatus);
  line("Relatório de erros:", util::Sprintf("%d linha(s)", r.reportRows));
  for (const auto& row : r.lastReportRows) {
    std::fprintf(out, "  %s  %s  %s\n", row.when.c_str(), row.path.c_str(), row.reason.c_str());
  }
  if (r.problems.empty()) {
    std::fprintf(out, "Situação: OK\n");
  } else {
    std::fprintf(out, "Situação: com problemas\n");
    for (const auto& p : r.problems) std::fprintf(out, "  - %s\n", p.c_str());
  }
}

}  // namespace

// args starts at the command itself, without the program's name.
bool isStatusCommand(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "status";
}

int statusCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* errOut) {
  bool asJSON = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json" || args[i] == "-json") {
      asJSON = true;
    } else {
      std::fprintf(errOut, "status: unknown argument %s (usage: dorvane status [--json])\n",
                   args[i].c_str());
      // Arguments are checked before anything is collected, so bad usage prints nothing on out.
      return 2;
    }
  }
  const statusReport r = collect();
  if (asJSON) {
    // Two spaces of indent, with non-ASCII letters left as they are. Text that is not valid UTF-8,
    // such as an odd file path, gets replacement characters; the default handler would throw
    // instead.
    std::fprintf(out, "%s\n",
                 toJSON(r).dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else {
    printText(r, out);
  }
  std::fflush(out);
  return r.problems.empty() ? 0 : 1;
}

}  // namespace dorvane::cmd::program
