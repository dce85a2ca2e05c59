/*
 * Turns the command line into a values record. One option table drives both the parser and the
 * help text, each row pointing at the member it fills. parseFlags starts from defaults under the
 * root folder and overwrites what the arguments name. It leaves exitStatus unset when run may go
 * on; a help request sets it to 0 and a bad argument to 2.
 */
#include <filesystem>
#include <ostream>

#include "cmd/setup/setup.hpp"
#include "dorvane/settings.hpp"
#include "contract/contract.hpp"
#include "util/format.hpp"
#include "util/u8path.hpp"

namespace dorvane::cmd::setup {

namespace {

struct option {
  const char* name;
  const char* help;
  // A row sets exactly one of the two pointers: parseFlags treats a null flag as a text option and
  // then writes through text without a check.
  std::string values::*text = nullptr;  // a text option
  bool values::*flag = nullptr;         // a boolean option
};

const option kOptions[] = {
    {"email", "Email para autenticação", &values::email},
    {"password", "Senha para autenticação", &values::password},
    {"password-stdin", "Lê a senha da primeira linha da entrada padrão (não aparece na lista de processos)", nullptr,
     &values::passwordStdin},
    {"upload-dir", "Diretório de upload", &values::uploadDir},
    {"download-dir", "Diretório de download", &values::downloadDir},
    {"config-dir", "Diretório de configuração", &values::configDir},
    {"data-dir", "Diretório de dados", &values::dataDir},
    {"non-interactive", "Modo não-interativo (para automação)", nullptr, &values::nonInteractive},
    {"auth-endpoint", "Endpoint de autenticação", &values::authEndpoint},
};

values defaults(const std::string& rootDir) {
  namespace fs = std::filesystem;
  values v;
  v.uploadDir = util::U8String(util::U8Path(rootDir) / "upload");
  v.downloadDir = util::U8String(util::U8Path(rootDir) / "download");
  v.configDir = util::U8String(util::U8Path(rootDir) / "config");
  // The data folder is the root itself, so by default configFilePath places config.json directly
  // in it, beside the upload and download folders.
  v.dataDir = rootDir;
  v.authEndpoint = std::string(settings::kAPIHost) + contract::kAuthenticate.path;
  return v;
}

const option* find(std::string_view name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Spellings must match exactly: "True" is accepted, "tRUE" and "yes" give nullopt, which
// parseFlags reports as an error instead of reading it as false.
std::optional<bool> parseBool(std::string_view s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string usage(const std::string& rootDir) {
  // Built from fresh defaults, so the help shows none of the values given on the command line.
  values d = defaults(rootDir);
  std::string out = "Uso: dorvane-setup [opções]\n";
  for (const auto& o : kOptions) {
    out += "  -";
    out += o.name;
    if (o.text) out += " texto";
    out += "\n    \t";
    out += o.help;
    if (o.text && !(d.*o.text).empty()) out += " (padrão " + util::Quote(d.*o.text) + ")";
    out += "\n";
  }
  return out;
}

flagsResult parseFlags(const std::vector<std::string>& args, const std::string& rootDir, std::ostream& out,
                       std::ostream& errOut) {
  flagsResult r;
  r.v = defaults(rootDir);
  auto fail = [&](const std::string& msg) {
    errOut << msg << "\n" << usage(rootDir) << std::flush;
    r.exitStatus = 2;
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Parsing stops at the first argument that is not an option; "--" ends
    // the options and is itself consumed.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;
    std::string_view body = a.substr(dashes);
    // Refuses a third dash and a missing name, as in "---email" or "-=x".
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + std::string(a));
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const option* o = find(body);
    if (!o) {
      if (body == "h" || body == "help") {
        out << usage(rootDir) << std::flush;
        r.exitStatus = 0;
        return r;
      }
      return fail("flag provided but not defined: -" + std::string(body));
    }
    if (o->flag) {
      // A flag takes a value only after "=". With "-non-interactive false" the flag becomes true,
      // and "false" then ends the parsing as a plain argument.
      if (!value) {
        r.v.*o->flag = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) {
        return fail("invalid boolean value " + util::Quote(std::string(*value)) + " for -" + std::string(body) +
                    ": parse error");
      }
      r.v.*o->flag = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(body));
      // The next argument is taken whatever it looks like: "-email -password" stores "-password"
      // as the email.
      value = args[++i];
    }
    r.v.*o->text = std::string(*value);
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (r.v.passwordStdin && !r.v.password.empty()) return fail("-password e -password-stdin não podem ser usados juntos");
  return r;
}

}  // namespace dorvane::cmd::setup
