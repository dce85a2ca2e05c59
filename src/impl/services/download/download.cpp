/*
 * Fetches waiting documents over HTTP, decodes them in stages and reports stored ones back. A
 * fetch answer goes through DecodeResponse, which yields entries with base64 content, and
 * DecodeDocuments, which turns that content into gzip bytes; UnpackDocument inflates one document
 * when asked. Both requests look up the configuration first and send its token. A malformed answer
 * fails whole, while a document with bad content is left out and reported beside the good ones.
 */
#include "impl/services/download/download.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "impl/services/download/content.hpp"
#include "contract/contract.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::download {

namespace storage = dorvane::storage;

namespace http = clients::http;

namespace {

error mustNotBeEmptyString(const std::string& value, const std::string& name) {
  if (value.empty()) return errors::New("empty " + name);
  return {};
}

std::string tokenOf(const storage::config::Config& cfg) {
  return cfg.Authentication.AuthToken.value_or("");
}

error readFile(const nlohmann::ordered_json& j, file& f) {
  // A null entry is kept as a file with empty members; its empty content then makes
  // DecodeDocuments refuse it under an empty key, and the rest of the batch goes on.
  if (j.is_null()) return {};
  if (!j.is_object()) return errors::New("json: a document is not an object");
  util::JSONObject o(j);
  for (auto [name, out] : {std::pair{"Key", &f.Key}, {"DocumentType", &f.DocumentType}, {"Folder", &f.Folder},
                           {"Filename", &f.Filename}, {"Content", &f.Content}}) {
    if (auto err = o.Get(name, *out)) return err;
  }
  return {};
}

// The gzip stream of a wire content, inflated only when the document is
// written.
errors::Result<std::string> decodeContent(std::string_view base64) {
  auto [packed, err] = DecodeBase64(base64);
  if (err) return {{}, err};
  if (auto herr = CheckGzipHeader(packed)) return {{}, herr};
  return {std::move(packed), {}};
}

}  // namespace

errors::Result<std::vector<file>> DecodeResponse(std::string_view body) {
  auto fail = [&](const error& cause) {
    return errors::Result<std::vector<file>>{
        {},
        errors::E(errors::Op("impl.services.download.parseResponse"),
                  errors::ConcatErrors(cause, errors::Errorf("failed to unmarshal http response %s",
                                                             http::BodyPrefix(body))))};
  };
  util::JSONObject obj;
  if (auto err = util::ParseJSONObject(body, obj)) return fail(err);
  auto [data, derr] = obj.Object("Data");
  if (derr) return fail(derr);
  int64_t total = 0;  // read for its type, not used
  if (auto err = data.Get("Total", total)) return fail(err);
  std::vector<file> out;
  const nlohmann::ordered_json* docs = data.Member("Documents");
  // No Documents member, or a null one, gives an empty list and no error.
  if (!docs || docs->is_null()) return {std::move(out), {}};
  if (!docs->is_array()) return fail(errors::New("json: Documents is not a list"));
  for (const auto& j : *docs) {
    file f;
    // An entry of the wrong shape fails the whole answer, unlike content that does not decode,
    // which costs just its own document.
    if (auto err = readFile(j, f)) return fail(err);
    out.push_back(std::move(f));
  }
  return {std::move(out), {}};
}

errors::Result<std::vector<Document>> DecodeDocuments(std::vector<file> files) {
  // One undecodable document does not hold back the others: it is left out
  // (and so never confirmed) and named in the error that comes with them.
  std::vector<Document> docs;
  std::vector<api::RefusedDocuments::Refusal> refused;
  for (auto& f : files) {
    auto [packed, derr] = decodeContent(f.Content);
    // The swap frees the buffer at once, where clear() would keep its capacity; the text is about
    // a third larger than the bytes decoded from it.
    std::string().swap(f.Content);
    if (derr) {
      refused.push_back({f.Key, derr});
      continue;
    }
    // The initialisers are positional: the empty string stands for Content, which UnpackDocument
    // fills later from Packed.
    docs.push_back(Document{std::move(f.Key), std::move(f.DocumentType), std::move(f.Folder),
                            std::move(f.Filename), std::string(), std::move(packed)});
  }
  if (!refused.empty()) {
    return {std::move(docs), error(std::make_shared<const api::RefusedDocuments>(std::move(refused)))};
  }
  return {std::move(docs), {}};
}

error UnpackDocument(Document& document, size_t limit) {
  // The caller can lower the ceiling but not raise it: 10 MiB stays 10 MiB, 128 MiB becomes 64
  // MiB.
  auto [content, err] = Gunzip(document.Packed, std::min(limit, kMaxDocumentSize));
  // Released before the error check, so on failure too; a second call for the same document finds
  // nothing packed and fails with "gzip: empty content".
  std::string().swap(document.Packed);
  if (err) return errors::E(errors::Op("impl.services.download.Unpack"), err);
  document.Content = std::move(content);
  return {};
}

errors::Result<std::shared_ptr<api::Service>> NewClient(std::shared_ptr<storage::config::Storage> configStorage,
                                                        std::shared_ptr<const api::HTTPClient> httpClient,
                                                        const std::string& searchURL, const std::string& removeURL) {
  if (auto err = mustNotBeEmptyString(searchURL, "download URL")) return {nullptr, err};
  if (auto err = http::ParseURL(searchURL)) return {nullptr, err};
  if (auto err = mustNotBeEmptyString(removeURL, "remove URL")) return {nullptr, err};
  if (auto err = http::ParseURL(removeURL)) return {nullptr, err};
  return {std::make_shared<client>(std::move(configStorage), searchURL, removeURL, std::move(httpClient)), {}};
}

errors::Result<std::vector<Document>> client::GetDocuments() {
  const errors::Op op("impl.services.download.GetDocuments");
  auto [cfg, cerr] = configStorage->Find();
  if (cerr) return {{}, errors::E(op, cerr)};

  http::Request req{.method = "GET",
                    .url = searchEndpoint,
                    .headers = {{dorvane::contract::kAuthorizationTokenHeader, tokenOf(cfg)}}};
  auto [resp, err] = httpClient->Do(req);
  if (err) return {{}, errors::E(op, err)};
  if (resp.status == 401) return {{}, errors::E(op, api::ErrUserNotAuthorized)};
  if (resp.status == 403) return {{}, errors::E(op, api::ErrNoDownloadPermission)};
  // Other 2xx codes such as 204 count as failures too, since only the body of a 200 is decoded.
  if (resp.status != 200) {
    return {{},
            errors::E(op, errors::Errorf("get documents request returned a HTTP status code error: %d and content: %s",
                                         resp.status, http::BodyPrefix(resp.body)))};
  }

  auto [files, perr] = DecodeResponse(resp.body);
  if (perr) return {{}, errors::E(op, perr)};
  resp.body = std::string();  // the encoded batch is no longer needed

  auto [docs, derr] = DecodeDocuments(std::move(files));
  // Documents and error go back together, so a caller that stops at the error loses the good
  // documents.
  if (derr) return {std::move(docs), errors::E(op, derr)};
  return {std::move(docs), {}};
}

error client::RemoveDocuments(const std::vector<Document>& documents) {
  const errors::Op op("impl.services.download.RemoveDocuments");
  auto [cfg, cerr] = configStorage->Find();
  if (cerr) return errors::E(op, cerr);

  // Starting from an explicit array makes an empty document list go out as [] rather than null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& d : documents) {
    nlohmann::ordered_json info;
    info["Key"] = d.Key;
    info["FileName"] = d.FileName;
    info["FilePath"] = api::SlashJoin({cfg.Download.Folder, d.Folder});
    info["Type"] = d.Type;
    list.push_back(std::move(info));
  }
  std::string body;
  try {
    // With the replace handler a name that is not valid UTF-8 gets U+FFFD for its bad bytes; the
    // default handler would throw, and one such name would stop the confirmation of the whole
    // list.
    body = list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return errors::E(op, errors::New(e.what()));
  }

  http::Request req{.method = "POST",
                    .url = removeEndpoint,
                    .headers = {{dorvane::contract::kAuthorizationTokenHeader, tokenOf(cfg)},
                                {"Content-Type", "application/json"}},
                    .body = std::move(body)};
  auto [resp, err] = httpClient->Do(req);
  if (err) return errors::E(op, err);
  // 204 is the sole success here; even a 200 is reported as an error with its status and body
  // prefix.
  if (resp.status != 204) {
    return errors::E(op, errors::Errorf("remove documents request returned a HTTP status code error: %d and content: %s",
                                        resp.status, http::BodyPrefix(resp.body)));
  }
  return {};
}

}  // namespace dorvane::impl::services::download
