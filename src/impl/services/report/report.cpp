/*
 * Talks to the server about the error report through one endpoint: a GET asks whether a report is
 * wanted, and a POST sends the report file as a multipart form. Both read the configuration before
 * the request, so the header carries the token stored at that moment. A successful upload deletes
 * the file, and a missing file makes UploadReport succeed without sending. Errors are wrapped with
 * the op of the method that met them.
 */
#include "impl/services/report/report.hpp"

#include "impl/filesystem/file/file.hpp"
#include "platform/file.hpp"
#include "contract/contract.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::report {

namespace storage = dorvane::storage;

namespace http = clients::http;
namespace file = filesystem::file;

client::client(std::shared_ptr<storage::config::Storage> configStorage,
               std::shared_ptr<const http::HTTPClient> httpClient, std::string endpoint, std::string reportFilename)
    : configStorage(std::move(configStorage)),
      httpClient(std::move(httpClient)),
      endpoint(std::move(endpoint)),
      reportFilename(std::move(reportFilename)) {}

errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage, std::shared_ptr<const http::HTTPClient> httpClient,
    const std::string& baseURL, std::string reportFilename) {
  if (baseURL.empty()) return {nullptr, errors::New("empty base URL")};
  if (auto err = http::ParseURL(baseURL); err) return {nullptr, err};
  // The base URL is used whole as the endpoint for both requests; no path is added to it.
  return {std::make_shared<client>(std::move(configStorage), std::move(httpClient), baseURL, std::move(reportFilename)),
          {}};
}

errors::Result<bool> DecodeStatusResponse(std::string_view body) {
  // The status member is read like the rest, though nothing uses it.
  util::JSONObject root;
  // Each later step runs only while err is empty, so the first failure is the one reported. An
  // error in Status fails the whole answer, even if Data could have been read.
  error err = util::ParseJSONObject(body, root);
  int32_t code = 0;
  std::string message;
  bool trigger = false;
  if (!err) {
    auto [status, serr] = root.Object("Status");
    err = serr;
    if (!err) err = status.Get("code", code);
    if (!err) err = status.Get("message", message);
  }
  if (!err) {
    auto [data, derr] = root.Object("Data");
    err = derr;
    if (!err) err = data.Get("triggerReport", trigger);
  }
  if (err) {
    return {false, errors::E(errors::Op("report.parseResponse"),
                             errors::New(err.Error() + ": failed to unmarshal http response " + http::BodyPrefix(body)))};
  }
  return {trigger, {}};
}

errors::Result<bool> client::parseResponse(const http::Response& resp) const {
  // The status is checked before the body is decoded, so an error page is reported by its HTTP
  // code and not as bad JSON.
  if (resp.status != contract::kReportStatus.successStatus) {
    return {false, errors::E(errors::Op("report.parseResponse"),
                             errors::Errorf("report status request returned a HTTP status code error: %d", resp.status))};
  }
  return DecodeStatusResponse(resp.body);
}

errors::Result<bool> client::ShouldGenerate() {
  const errors::Op op("report.ShouldGenerate");
  auto [cfg, err] = configStorage->Find();
  if (err) return {false, errors::E(op, err)};
  // Without a stored token the header is still sent, with an empty value.
  auto [resp, derr] = httpClient->Do(
      {.method = "GET",
       .url = endpoint,
       .headers = {{contract::kAuthorizationTokenHeader, cfg.Authentication.AuthToken.value_or("")}}});
  if (derr) return {false, errors::E(op, derr)};
  auto [wanted, perr] = parseResponse(resp);
  if (perr) return {false, errors::E(op, perr)};
  return {wanted, {}};
}

namespace {
// Both separators count: /tmp/report.csv and C:\out\report.csv each give report.csv. A path
// without a separator is returned as it is.
std::string lastElement(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

error client::UploadReport() {
  const errors::Op op("report.UploadReport");
  // A link or anything but a regular file at the name is never sent: it
  // could lead to any file of the machine.
  auto [st, serr] = platform::Lstat(reportFilename);
  // No file means there is nothing to upload, which is a success. This test must stay ahead of the
  // next one, which would turn the missing file into an error.
  if (platform::IsNotExist(serr)) return {};
  if (serr) return errors::E(op, serr);
  if (st.Type != platform::FileType::Regular) {
    return errors::E(op, errors::Errorf("report file %s is not a regular file", reportFilename));
  }
  auto [cfg, err] = configStorage->Find();
  if (err) return errors::E(op, err);

  // The server is told only the last element of the name, while the full path serves to open the
  // file here.
  http::MultipartBody body({http::MultipartPart{.name = "file",
                                                .fileName = lastElement(reportFilename),
                                                .contentType = "application/octet-stream",
                                                .path = reportFilename}});
  // The content type has to come from the body itself, since it names the boundary that separates
  // the parts.
  http::Request req{.method = "POST",
                    .url = endpoint,
                    .headers = {{contract::kAuthorizationTokenHeader, cfg.Authentication.AuthToken.value_or("")},
                                {"Content-Type", body.ContentType()}},
                    .source = body.Source()};
  auto [resp, derr] = httpClient->Do(req);
  if (derr) return errors::E(op, derr);
  // A refused upload returns before the delete, so the file stays for a later call.
  if (resp.status != contract::kReportUpload.successStatus) {
    return errors::E(op, errors::Errorf("upload report file request returned a HTTP status code error: %d and content: %s",
                                        resp.status, http::BodyPrefix(resp.body)));
  }
  // The server has accepted the file by now; an error here concerns only the local delete.
  if (auto rerr = file::Remove(reportFilename); rerr) return errors::E(op, rerr);
  return {};
}

}  // namespace dorvane::impl::services::report
