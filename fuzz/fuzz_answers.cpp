// The JSON answers of the remote service, through the decoding each client
// uses. The first byte chooses the client: authentication (with the token
// unpacked as the client does), upload, download (entries, then their
// base64 gzip contents), remote configuration, report status; and the
// download's two content layers on their own. Every answer ends in a value
// or a clear error.
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "impl/services/auth/auth.hpp"
#include "impl/services/customcfg/customcfg.hpp"
#include "impl/services/download/content.hpp"
#include "impl/services/download/download.hpp"
#include "impl/services/report/report.hpp"
#include "impl/services/upload/upload.hpp"
#include "impl/token/token.hpp"
#include "services/download/download.hpp"
#include "storage/config/config.hpp"
#include "util/duration.hpp"

namespace auth = dorvane::impl::services::auth;
namespace customcfg = dorvane::impl::services::customcfg;
namespace download = dorvane::impl::services::download;
namespace report = dorvane::impl::services::report;
namespace upload = dorvane::impl::services::upload;
namespace config = dorvane::storage::config;

namespace {

// Decodes an authentication answer and, when it carries a token, unpacks that too. An answer
// without a token is accepted as it is.
void authAnswer(std::string_view body) {
  auto [answer, err] = auth::DecodeResponse(body);
  if (err) {
    // Searches for the phrase instead of comparing the whole text, so the error may carry more
    // words around it. The full error is printed if the phrase is absent.
    FUZZ_CHECK(err.Error().find("failed to unmarshal http response: ") != std::string::npos, err.Error());
    return;
  }
  if (answer.token) {
    auto [claims, terr] = dorvane::impl::token::Unpack(*answer.token);
    // A token may be refused, but then neither the hash nor the pairing token may be left partly
    // filled.
    if (terr) FUZZ_CHECK(claims.hash.empty() && claims.pairingToken.empty(), "a refused token gave claims");
  }
}

// Only the error's wording is checked; for an answer that decodes, the run itself is the test.
void uploadAnswer(std::string_view body) {
  auto [answer, err] = upload::DecodeResponse(body);
  if (err) FUZZ_CHECK(err.Error().find("failed to unmarshal http response ") != std::string::npos, err.Error());
}

// Takes an answer through both download steps, the entry list and then the contents, and balances
// the documents that come out against the entries that went in.
void downloadAnswer(std::string_view body) {
  auto [files, err] = download::DecodeResponse(body);
  if (err) {
    FUZZ_CHECK(files.empty() && err.Error().find("failed to unmarshal http response ") != std::string::npos,
               err.Error());
    return;
  }
  // Counted before the move below, which may leave files empty.
  const size_t entries = files.size();
  auto [docs, derr] = download::DecodeDocuments(std::move(files));
  size_t refused = 0;
  if (derr) {
    // A null result means some other kind of error; the check aborts on it, so r can be
    // dereferenced on the next line.
    const auto* r = dorvane::services::download::AsRefusedDocuments(derr);
    FUZZ_CHECK(r != nullptr, "a content failure that is not a refusal: " + derr.Error());
    refused = r->Refused().size();
  }
  // Each entry ends as a document or as a refusal: 3 entries with 1 refused must give 2 documents.
  // Without an error refused stays 0, so every entry must have become a document.
  FUZZ_CHECK(docs.size() + refused == entries, "documents lost or invented");
  for (const auto& d : docs) FUZZ_CHECK(d.Content.size() <= download::kMaxDocumentSize, "document over the limit");
}

void remoteConfig(std::string_view body) {
  // Built once and shared by all runs. The fields set here are not among those copied back below,
  // so an answer that alters one of them fails the comparison.
  static const config::Config local = [] {
    config::Config c = config::NewConfig();
    c.Authentication.Hash = "h";
    c.Authentication.PairingToken = "p";
    c.Authentication.AuthToken = "t";
    c.Upload.Folders = {"C:\\Docs"};
    c.Download.Folder = "D:\\Down";
    c.Authenticated = true;
    return c;
  }();
  std::vector<customcfg::refusal> refused;
  auto [got, err] = customcfg::ApplyResponse(body, local, refused);
  if (err) {
    // Even on failure a record is returned, and it must equal the local one, with no section half
    // applied.
    FUZZ_CHECK(got == local, "a failed answer changed the record");
    return;
  }
  // What the answer may never change.
  config::Config kept = got;
  // Each field an answer may change is put back to its local value, so any difference that remains
  // lies in a field outside this list. If an answer changed Upload.Interval and Upload.Folders,
  // the first would be reset and the second would trip the check. A field newly opened to remote
  // change must be added here, or valid answers will abort.
  kept.Client.WebDetailLink = local.Client.WebDetailLink;
  kept.ConfigChecker.Interval = local.ConfigChecker.Interval;
  kept.ConfigChecker.Timeout = local.ConfigChecker.Timeout;
  kept.HealthChecker.Interval = local.HealthChecker.Interval;
  kept.HealthChecker.Timeout = local.HealthChecker.Timeout;
  kept.HealthChecker.Endpoint = local.HealthChecker.Endpoint;
  kept.StatisticChecker.Interval = local.StatisticChecker.Interval;
  kept.StatisticChecker.Timeout = local.StatisticChecker.Timeout;
  kept.StatisticChecker.Endpoint = local.StatisticChecker.Endpoint;
  kept.Upload.Interval = local.Upload.Interval;
  kept.Upload.Timeout = local.Upload.Timeout;
  kept.Upload.MaxFilesToUpload = local.Upload.MaxFilesToUpload;
  kept.Upload.Endpoint = local.Upload.Endpoint;
  kept.Authentication.Timeout = local.Authentication.Timeout;
  kept.Authentication.Endpoint = local.Authentication.Endpoint;
  kept.Authentication.AccountID = local.Authentication.AccountID;
  kept.Authentication.AccountantID = local.Authentication.AccountantID;
  // The whole section is put back, so no field of it is compared; its interval is still checked
  // below.
  kept.Indexing = local.Indexing;
  kept.Logging.Logstash.BatchSize = local.Logging.Logstash.BatchSize;
  kept.Logging.Logstash.Endpoint = local.Logging.Logstash.Endpoint;
  kept.Logging.File = local.Logging.File;
  kept.ErrorReport.Interval = local.ErrorReport.Interval;
  kept.ErrorReport.Timeout = local.ErrorReport.Timeout;
  kept.ErrorReport.Endpoint = local.ErrorReport.Endpoint;
  kept.ErrorReport.MaxRowsPerReport = local.ErrorReport.MaxRowsPerReport;
  kept.Download.Interval = local.Download.Interval;
  kept.Download.Timeout = local.Download.Timeout;
  kept.Download.Search.Endpoint = local.Download.Search.Endpoint;
  kept.Download.Remove.Endpoint = local.Download.Remove.Endpoint;
  kept.Download.Permission.Endpoint = local.Download.Permission.Endpoint;
  kept.Download.Permission.Timeout = local.Download.Permission.Timeout;
  FUZZ_CHECK(kept == local, "the answer changed a field it may not change");
  // Values that would stop or flood a routine are never taken.
  for (auto d : {got.ConfigChecker.Interval, got.HealthChecker.Interval, got.StatisticChecker.Interval,
                 got.Upload.Interval, got.Indexing.Interval, got.ErrorReport.Interval, got.Download.Interval,
                 got.Upload.Timeout, got.Download.Timeout}) {
    // Reads got, not kept, because kept holds the local values again by now. Zero itself is
    // rejected too.
    FUZZ_CHECK(d > dorvane::util::Duration::zero(), "a duration of zero or less was taken");
  }
  FUZZ_CHECK(got.Upload.MaxFilesToUpload > 0 && got.Logging.Logstash.BatchSize > 0 &&
                 got.ErrorReport.MaxRowsPerReport > 0,
             "a limit of zero or less was taken");
}

void reportStatus(std::string_view body) {
  auto [wanted, err] = report::DecodeStatusResponse(body);
  // On failure the flag must be false, so a caller that looks only at the flag does not send a
  // report.
  if (err) FUZZ_CHECK(!wanted, "a failed answer asked for a report");
}

}  // namespace

// The first byte modulo 7 picks the decoder and the rest is its text: a first byte of 9 gives 2,
// the download answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is nothing to choose by, and size - 1 would wrap round to a huge
  // length.
  if (size == 0) return 0;
  const std::string_view body = fuzzsupport::AsText(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: authAnswer(body); break;
    case 1: uploadAnswer(body); break;
    case 2: downloadAnswer(body); break;
    case 3: remoteConfig(body); break;
    case 4: reportStatus(body); break;
    case 5: {  // a document's content, base64 layer
      auto [bytes, err] = download::DecodeBase64(body);
      // Four base64 characters carry at most three bytes. The division comes first and drops an
      // incomplete group: 8 characters allow 6 bytes, and so do 10.
      if (!err) FUZZ_CHECK(bytes.size() <= body.size() / 4 * 3, "base64 grew");
      break;
    }
    case 6: {  // a document's content, gzip layer, with a small limit
      // 1048576 bytes. A short gzip body can expand enormously, so the limit is passed in and the
      // size of the output is then held against it.
      constexpr size_t kLimit = 1 << 20;
      auto [bytes, err] = download::Gunzip(body, kLimit);
      if (!err) FUZZ_CHECK(bytes.size() <= kLimit, "gzip output over the limit");
      break;
    }
  }
  return 0;
}
