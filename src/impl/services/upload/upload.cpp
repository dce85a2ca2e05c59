#include "impl/services/upload/upload.hpp"

#include "impl/filesystem/file/file.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::upload {

namespace http = clients::http;
using dorvane::storage::file::File;

namespace {

error mustNotBeEmptyString(const std::string& value, const std::string& name) {
  if (value.empty()) return errors::New("empty " + name);
  return {};
}

// The last element of a path; both separators count, as on the machines the
// files come from.
std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A plain error whose text may be empty: the server's Message is the cause
// even when it says nothing, and an empty cause must still be a failure.
error messageError(const std::string& text) {
  return error(std::make_shared<const errors::detail::PlainError>(text));
}

}  // namespace

errors::Result<response> DecodeResponse(std::string_view body) {
  auto fail = [&](const error& cause) {
    return errors::Result<response>{
        {},
        errors::E(errors::Op("upload.parseResponse"),
                  errors::ConcatErrors(cause, errors::Errorf("failed to unmarshal http response %s",
                                                             http::BodyPrefix(body))))};
  };
  util::JSONObject obj;
  response out;
  if (auto err = util::ParseJSONObject(body, obj)) return fail(err);
  if (auto err = obj.Get("Success", out.Success)) return fail(err);
  if (auto err = obj.Get("Code", out.Code)) return fail(err);
  if (auto err = obj.Get("Message", out.Message)) return fail(err);
  return {std::move(out), {}};
}

errors::Result<std::shared_ptr<svc::Service>> NewClient(std::shared_ptr<const svc::HTTPClient> httpClient,
                                                        const std::string& endpoint) {
  if (auto err = mustNotBeEmptyString(endpoint, "base URL")) return {nullptr, err};
  if (auto err = http::ParseURL(endpoint)) return {nullptr, err};
  return {std::make_shared<client>(std::move(httpClient), endpoint), {}};
}

error client::UploadMany(const std::vector<File>& files, const dorvane::storage::config::Auth& auth) {
  const errors::Op op("upload.UploadMany");

  std::vector<http::MultipartPart> parts;
  for (const auto& f : files) {
    if (!filesystem::file::Exists(f.Path)) continue;
    // A file that vanishes after this check is left out like the ones gone
    // before it (the statistics decorator reports it); any other failure to
    // read a file whole fails the request, so that the server never accepts
    // an empty or truncated document.
    parts.push_back(http::MultipartPart{.name = "file-",
                                        .fileName = baseName(f.Path),
                                        .contentType = "application/octet-stream",
                                        .path = f.Path,
                                        .skipWhenMissing = true,
                                        .numbered = true});
  }
  if (parts.empty()) return {};
  parts.push_back({.name = "mac", .value = auth.Mac});
  parts.push_back({.name = "hash", .value = auth.Hash});
  parts.push_back({.name = "pairing_token", .value = auth.PairingToken});

  http::MultipartBody body(std::move(parts));
  http::Request req{.method = "POST", .url = endpoint, .headers = {{"Content-Type", body.ContentType()}}};
  req.source = body.Source();

  auto [resp, err] = httpClient->Do(req);
  if (err) return errors::E(op, err);
  if (resp.status != 200) {
    return errors::E(op, errors::Errorf("upload files request returned a HTTP status code error: %d", resp.status));
  }
  auto [r, perr] = DecodeResponse(resp.body);
  if (perr) return errors::E(op, perr);
  if (r.Code == 403) return errors::E(op, svc::ErrNoUploadPermission);
  if (r.Success) return {};
  return errors::E(op, messageError(r.Message), errors::Code(std::to_string(r.Code)));
}

}  // namespace dorvane::impl::services::upload
