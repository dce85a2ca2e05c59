#include "impl/services/upload/upload.hpp"

#include "platform/file.hpp"
#include "util/timestamp.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::upload {

namespace storage = dorvane::storage;

namespace http = clients::http;
using storage::file::File;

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

errors::Result<std::shared_ptr<api::Service>> NewClient(std::shared_ptr<const api::HTTPClient> httpClient,
                                                        const std::string& endpoint) {
  if (auto err = mustNotBeEmptyString(endpoint, "base URL")) return {nullptr, err};
  if (auto err = http::ParseURL(endpoint)) return {nullptr, err};
  return {std::make_shared<client>(std::move(httpClient), endpoint), {}};
}

namespace {

// Whether the open file is still the one that was recorded: the same
// identity, size and modification time. What a row does not hold is not
// compared (rows recorded before identities were kept).
bool isRecordedFile(const File& f, const platform::FileStat& st) {
  if (f.Device && f.Inode && (*f.Device != st.Device || *f.Inode != st.Inode)) return false;
  if (f.Size && *f.Size != st.Size) return false;
  auto [recorded, perr] = util::ParseRFC3339(f.LastIndexed);
  if (!perr && (recorded.unix != st.MtimeSec || recorded.nsec != st.MtimeNsec)) return false;
  return true;
}

}  // namespace

error client::UploadMany(const std::vector<File>& files, const storage::config::Auth& auth,
                         api::Outcome* outcome) {
  const errors::Op op("upload.UploadMany");
  api::Outcome local;
  api::Outcome& out = outcome ? *outcome : local;
  out.states.assign(files.size(), api::FileState::Sent);
  out.reasons.assign(files.size(), error());

  // Every file is opened and checked before the body starts: one that
  // cannot be sent is left out here instead of aborting the request, and
  // what the body carries is decided now.
  std::vector<http::MultipartPart> parts;
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    auto [h, oerr] = platform::OpenRead(f.Path);
    if (oerr) {
      out.states[i] = platform::IsNotExist(oerr) ? api::FileState::Missing : api::FileState::Unreadable;
      out.reasons[i] = oerr;
      continue;
    }
    auto [st, serr] = h.Stat();
    if (serr) {
      out.states[i] = api::FileState::Unreadable;
      out.reasons[i] = serr;
      continue;
    }
    if (!isRecordedFile(f, st)) {
      out.states[i] = api::FileState::Changed;
      out.reasons[i] = errors::Errorf("%s changed since it was recorded", f.Path);
      continue;
    }
    parts.push_back(http::MultipartPart{.name = "file-",
                                        .fileName = baseName(f.Path),
                                        .contentType = "application/octet-stream",
                                        .file = std::make_shared<const platform::FileHandle>(std::move(h)),
                                        .fileState = st,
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
  if (r.Code == 403) return errors::E(op, api::ErrNoUploadPermission);
  if (r.Success) return {};
  return errors::E(op, messageError(r.Message), errors::Code(std::to_string(r.Code)));
}

}  // namespace dorvane::impl::services::upload
