// The page at "/": what the stand-in has received, newest first, refreshed
// on reload. Every value came from a client, so all of it is escaped.
#include <string>

#include "devserver/server.hpp"
#include "devserver/wire.hpp"

using json = nlohmann::json;

namespace dorvane::tools::devserver {

namespace {

// Strings are shown without JSON quotes and null as an empty cell; other values appear as JSON
// text, such as 12 or true. The result is already escaped and must not be escaped again.
std::string Text(const json& v) {
  if (v.is_string()) return HTMLEscape(v.get<std::string>());
  if (v.is_null()) return "";
  return HTMLEscape(v.dump());
}

// A table of the newest `limit` entries of `list`, one column per key.
std::string Table(const json& list, const std::vector<std::pair<std::string, std::string>>& cols, size_t limit = 100) {
  if (!list.is_array() || list.empty()) return "<p class=\"none\">nada ainda</p>\n";
  std::string h = "<table><tr>";
  for (const auto& c : cols) h += "<th>" + HTMLEscape(c.second) + "</th>";
  h += "</tr>\n";
  size_t shown = 0;
  // New entries stand at the end of the list, so walking it backwards puts the newest on top.
  for (auto it = list.rbegin(); it != list.rend() && shown < limit; ++it, ++shown) {
    h += "<tr>";
    for (const auto& c : cols) {
      const json* v = &*it;
      // "a.b" reaches into a nested object.
      std::string key = c.first;
      // Each pass handles one part before a dot. For "record.level", v moves from the entry to its
      // "record" object and key shrinks to "level", which the cell below looks up. A missing part
      // sets v to null and ends the walk.
      for (size_t dot; (dot = key.find('.')) != std::string::npos && v->is_object();) {
        // contains comes first because operator[] on a const json does not create a missing member
        // and must not be called for one.
        v = v->contains(key.substr(0, dot)) ? &(*v)[key.substr(0, dot)] : nullptr;
        key = key.substr(dot + 1);
        if (!v) break;
      }
      // A null v, a value that is not an object and a missing member all give an empty cell, so
      // entries need not have the same members.
      h += "<td>" + (v && v->is_object() && v->contains(key) ? Text((*v)[key]) : std::string()) + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</table>\n";
  // With 130 entries and a limit of 100 this reports 30 older ones.
  if (list.size() > limit) h += "<p class=\"none\">(" + std::to_string(list.size() - limit) + " mais antigos)</p>\n";
  return h;
}

// Only the title is escaped. The id and the body go in as they are, so the body must be finished
// HTML whose values have been through Text or HTMLEscape. The count is passed separately because
// the body may show fewer rows.
std::string Section(const std::string& id, const std::string& title, size_t count, const std::string& body) {
  return "<section id=\"" + id + "\"><h2>" + HTMLEscape(title) + " <span class=\"count\">" + std::to_string(count) +
         "</span></h2>\n" + body + "</section>\n";
}

}  // namespace

std::string Server::Page() const {
  // The whole page is built from this one snapshot, so a section's count and its rows cannot drift
  // apart while requests keep arriving.
  json s = State();
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Dorvane — serviço local</title>\n"
      "<style>body{font-family:sans-serif;margin:1.5em;color:#222}h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.4em}"
      "table{border-collapse:collapse;font-size:.85em}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;"
      "vertical-align:top}th{background:#eee}.count{background:#246;color:#fff;border-radius:8px;padding:0 7px;"
      "font-size:.8em}.none{color:#888}pre{background:#f6f6f6;padding:4px;font-size:.8em}.fault{color:#b00}</style>"
      "</head><body>\n<h1>Dorvane — serviço de documentos local</h1>\n<p>Endereço: " +
      Text(s["url"]) + " · relatório de erros solicitado: <b>" + (s["triggerReport"].get<bool>() ? "sim" : "não") +
      "</b> · estado em JSON: <a href=\"/admin/state\">/admin/state</a> · alterações (POST /admin/...) "
      "exigem o cabeçalho <code>X-Dorvane-Admin: 1</code></p>\n";

  std::string faults;
  // A fault that is switched off stays listed once it has been hit, so its count can still be read
  // afterwards.
  for (const auto& [name, f] : s["faults"].items())
    if (f["mode"] != "off" || f["hits"].get<uint64_t>() > 0)
      faults += "<li class=\"fault\">" + HTMLEscape(name) + ": " + Text(f["mode"]) + " (" + Text(f["hits"]) + " vezes)</li>";
  if (!faults.empty()) h += "<ul>" + faults + "</ul>\n";

  h += Section("uploads", "Arquivos recebidos", s["uploads"].size(),
               Table(s["uploads"], {{"time", "quando"}, {"account", "conta"}, {"batch", "lote"}, {"part", "parte"},
                                    {"fileName", "arquivo"}, {"size", "bytes"}, {"md5", "md5"}}));
  // The queue is kept per account, as an object from e-mail to a list. It is flattened into one
  // array, with the e-mail added to each document, so that Table can show it. The rows therefore
  // follow the accounts, not one common order in time.
  json queued = json::array();
  for (const auto& [email, list] : s["queued"].items())
    for (auto d : list) {
      // d is a copy, so the added member does not reach the snapshot.
      d["account"] = email;
      queued.push_back(d);
    }
  h += Section("queued", "Documentos na fila de download", queued.size(),
               Table(queued, {{"account", "conta"}, {"Key", "chave"}, {"DocumentType", "tipo"}, {"Folder", "pasta"},
                              {"Filename", "arquivo"}, {"offered", "oferecido"}}));
  h += Section("confirmed", "Downloads confirmados", s["confirmed"].size(),
               Table(s["confirmed"], {{"time", "quando"}, {"account", "conta"}, {"Key", "chave"}, {"FileName", "arquivo"},
                                      {"FilePath", "pasta"}, {"Type", "tipo"}}));

  std::string stats;
  // back() on an empty array is undefined, hence the check. Only the newest entry is written out,
  // while the section's count covers the full list.
  if (!s["statistics"].empty()) {
    const json& last = s["statistics"].back();
    stats = "<p>Último: " + Text(last["time"]) + " · versão " + Text(last["clientVersion"]) + "</p><table>";
    // Each field is an array with its label at index 0 and its value at index 1.
    for (const auto& f : last["fields"]) stats += "<tr><th>" + Text(f[0]) + "</th><td>" + Text(f[1]) + "</td></tr>";
    stats += "</table>\n";
  } else {
    stats = "<p class=\"none\">nada ainda</p>\n";
  }
  h += Section("statistics", "Estatísticas", s["statistics"].size(), stats);
  // Shows at most ten rows, but the count is that of the full list.
  h += Section("health", "Sinais de vida", s["health"].size(), Table(s["health"], {{"time", "quando"}, {"account", "conta"}}, 10));

  std::string reports;
  for (auto it = s["reports"].rbegin(); it != s["reports"].rend(); ++it) {
    reports += "<p>" + Text((*it)["time"]) + " · " + Text((*it)["fileName"]) + " · " + Text((*it)["size"]) + " bytes</p><pre>";
    // Each line is escaped on its own; the line breaks keep their effect because they stand inside
    // a pre element.
    for (const auto& l : (*it)["lines"]) reports += Text(l) + "\n";
    reports += "</pre>\n";
  }
  h += Section("reports", "Relatórios de erros", s["reports"].size(), reports.empty() ? "<p class=\"none\">nada ainda</p>\n" : reports);
  // The count comes from the separate logRecords number and not from the size of the list. The
  // entries hold their data in a nested "record" object, which the dotted column keys reach into.
  h += Section("logs", "Registros de log", s["logRecords"].get<uint64_t>(),
               Table(s["logs"], {{"record.timestamp", "quando"}, {"record.level", "nível"}, {"record.message", "mensagem"},
                                 {"record.error", "erro"}}, 50));
  h += Section("logins", "Autenticações", s["logins"].size(),
               Table(s["logins"], {{"time", "quando"}, {"email", "e-mail"}, {"macAddress", "mac"}, {"accepted", "aceita"}}, 20));
  h += Section("refused", "Pedidos recusados", s["refused"].size(),
               Table(s["refused"], {{"time", "quando"}, {"endpoint", "serviço"}, {"status", "status"}, {"reason", "motivo"}}, 20));
  h += "</body></html>\n";
  return h;
}

}  // namespace dorvane::tools::devserver
