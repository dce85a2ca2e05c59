#include "impl/storage/client/db_client.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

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

// True when path names something that is not a directory.
bool exists(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return false;
  // Any other failure to look (access denied) counts as present: the read
  // that follows reports it.
  return !std::filesystem::is_directory(st);
}

struct fileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

errors::Result<std::string> readFile(const std::string& path) {
  errno = 0;
  filePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return {{}, errors::New("open " + path + ": " + sysText(errno))};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  if (std::ferror(f.get())) return {{}, errors::New("read " + path + ": " + sysText(errno))};
  return {std::move(out), {}};
}

// Creates or truncates the file (mode 0666 less the umask on POSIX systems).
error writeFile(const std::string& path, const std::string& data) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return errors::New("open " + path + ": " + sysText(errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int werr = errno;
  if (std::fclose(f) != 0 && ok) return errors::New("close " + path + ": " + sysText(errno));
  if (!ok) return errors::New("write " + path + ": " + sysText(werr));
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
  auto [text, err] = readFile(path);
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
