#include "impl/storage/client/db_client.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/file.hpp"

namespace dorvane::impl::storage::client {
namespace {

using ordered = nlohmann::ordered_json;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

const char* kindOf(const ordered& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  return "null";
}

error typeError(const ordered& v, std::string_view field, std::string_view type) {
  return errors::Errorf("json: cannot unmarshal %s into field %s of type %s", kindOf(v), field, type);
}

// A null value leaves the field as it is.
error readText(const ordered& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, field, "string");
  out = v.get<std::string>();
  return {};
}

error readPID(const ordered& v, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return typeError(v, "Server.PID", "int");
    }
    out = v.get<int64_t>();
    return {};
  }
  return typeError(v, "Server.PID", "int");
}

// System error texts in lower case, as the rest of the service writes them.
std::string sysText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The file is a few dozen bytes; anything much larger is not ours.
constexpr int64_t kMaxFileBytes = 64 * 1024;

// True when path names something that is not a directory. A link is not
// followed: it counts as present, and the read that follows refuses it.
bool exists(const std::string& path) {
  auto [st, err] = platform::Lstat(path);
  if (err) return !platform::IsNotExist(err);  // access denied: the read says why
  return st.Type != platform::FileType::Directory;
}

// "open /srv/client.bin: permission denied", whatever step of the layer
// failed, so the start-up message names the file itself.
error fileError(const char* op, const std::string& path, const error& cause) {
  int code = platform::ErrnoOf(cause);
  return code ? errors::New(std::string(op) + " " + path + ": " + sysText(code)) : cause;
}

// Replaces the file atomically, never writing through a link or into a FIFO
// at its name. A regular file that the service may not write stays as it is:
// the owner made it read-only on purpose.
error writeFile(const std::string& path, const std::string& data) {
  auto [st, serr] = platform::Lstat(path);
  if (!serr && st.Type == platform::FileType::Directory) return errors::New("open " + path + ": " + sysText(EISDIR));
  if (!serr && st.Type == platform::FileType::Regular) {
    auto [probe, perr] = platform::OpenAppend(path, 0666);
    if (perr) return fileError("open", path, perr);
  }
  if (auto err = platform::ReplaceFile(path, data, 0666); err) return fileError("open", path, err);
  return {};
}

}  // namespace

std::string encodeInformation(const store::Information& information) {
  ordered j;
  j["MacAddress"] = information.MacAddress;
  j["CurrentVersion"] = information.CurrentVersion;
  j["Server"] = ordered{{"PID", information.Server.PID}};
  // Invalid UTF-8 becomes U+FFFD rather than failing the start-up.
  std::string raw = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Escape the HTML-significant characters, as JSON encoders commonly do, so
  // the text is safe to paste anywhere.
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    switch (ch) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += ch;
    }
  }
  return out;
}

errors::Result<store::Information> decodeInformation(const std::string& text) {
  ordered j;
  try {
    j = ordered::parse(text);
  } catch (const std::exception& e) {
    return {{}, errors::New(e.what())};
  }
  store::Information info;
  if (j.is_null()) return {info, {}};
  if (!j.is_object()) return {{}, errors::Errorf("json: cannot unmarshal %s into value of type client.Information", kindOf(j))};
  error firstErr;
  auto keep = [&](error err) {
    if (err && !firstErr) firstErr = err;
  };
  // Later keys win over earlier ones that name the same field.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const ordered& v = it.value();
    if (equalFold(key, "MacAddress")) {
      keep(readText(v, "MacAddress", info.MacAddress));
    } else if (equalFold(key, "CurrentVersion")) {
      keep(readText(v, "CurrentVersion", info.CurrentVersion));
    } else if (equalFold(key, "Server")) {
      if (v.is_null()) continue;
      if (!v.is_object()) {
        keep(typeError(v, "Server", "client.Server"));
        continue;
      }
      for (auto s = v.begin(); s != v.end(); ++s) {
        if (equalFold(s.key(), "PID")) keep(readPID(s.value(), info.Server.PID));
      }
    }
  }
  if (firstErr) return {{}, firstErr};
  return {info, {}};
}

errors::Result<store::Information> dbClient::Read(const std::string& path) const {
  const errors::Op op("client.Read");
  if (!exists(path)) return {{}, errors::E(op, errors::Errorf("client database not found: %s", path))};
  auto [text, err] = platform::ReadAll(path, kMaxFileBytes);
  if (err) return {{}, errors::E(op, err)};
  auto [info, derr] = decodeInformation(text);
  if (derr) return {{}, errors::E(op, derr)};
  return {info, {}};
}

error dbClient::Write(const std::string& path, const store::Information& information) const {
  std::string text;
  try {
    text = encodeInformation(information);
  } catch (const std::exception& e) {
    return errors::E(errors::Op("client.Write"), errors::New(e.what()));
  }
  return errors::E(errors::Op("client.Write"), writeFile(path, text));
}

}  // namespace dorvane::impl::storage::client
