/*
 * Builds the configuration in layers, each overriding the one before: the defaults, the bootstrap
 * file, the environment variables, then the command-line flags. Load works on a local record and
 * hands it over only when every layer has succeeded. Variable and flag names are derived from the
 * leaf paths, and Usage lists the same leaves. The process arguments are kept separately behind a
 * mutex; Load reads only the arguments in its options.
 */
#include "storage/config/loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "storage/config/fields.hpp"
#include "storage/config/json.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"
#include "util/format.hpp"

namespace dorvane::storage::config {

// Comes back from Load once the usage listing has been written, so a help request also ends the
// load and leaves the caller's record untouched.
const error ErrHelp = errors::New("flag: help requested");

namespace {

// Changes the case of ASCII letters only. The path Upload.CanUpload becomes UPLOAD_CANUPLOAD for
// the environment and upload-canupload for the flags.
std::string join(const std::vector<std::string>& names, char sep, bool upper) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += sep;
    for (char c : n) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out += c;
    }
  }
  return out;
}

std::optional<std::string> processEnv(const std::string& name) { return platform::GetEnv(name); }

// A bootstrap file far larger than any configuration is not one.
constexpr int64_t kMaxConfigFile = 16 << 20;

error loadFile(Config& cfg, const std::string& path) {
  auto [st, serr] = platform::Lstat(path);
  // A missing file is normal and leaves the defaults in place; any other failure to look at it
  // stops the load.
  if (serr && platform::IsNotExist(serr)) return {};
  if (serr) return errors::Errorf("config file %s: %v", path, serr);
  // Only a regular file is a bootstrap file; a folder of that name is not,
  // and neither is a link, which could hand over any file of the machine.
  if (st.Type != platform::FileType::Regular) return {};
  auto [text, rerr] = platform::ReadAll(path, kMaxConfigFile);
  if (rerr) return errors::Errorf("config file %s: %v", path, rerr);
  if (auto err = FromJSON(text, cfg); err) return errors::Errorf("config file %s: %v", path, err);
  return {};
}

error loadEnv(std::vector<Leaf>& leaves, const EnvLookup& lookup) {
  for (const Leaf& leaf : leaves) {
    const std::string name = EnvName(leaf.Names);
    auto value = lookup(name);
    // An empty variable counts as unset, so the environment cannot blank a text setting; a flag
    // such as -client-useremail= can.
    if (!value || value->empty()) continue;
    if (auto err = SetFromText(leaf, *value); err)
      return errors::Errorf("environment variable %s: %v", name, err);
  }
  return {};
}

bool isBool(const Leaf& leaf) { return std::holds_alternative<bool*>(leaf.Ref); }

// The usual flag grammar: -name, --name, -name=value, -name value (not for
// booleans); "--" ends the flags, as does the first argument that is not one.
error loadFlags(std::vector<Leaf>& leaves, const std::vector<std::string>& args, std::ostream& out) {
  std::map<std::string, const Leaf*, std::less<>> byName;
  // The map points into `leaves`, which must not grow or move while the flags are read.
  for (const Leaf& leaf : leaves) byName.emplace(FlagName(leaf.Names), &leaf);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return errors::Errorf("bad flag syntax: %s", arg);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = byName.find(name);
    if (it == byName.end()) {
      // Tested only after the lookup fails, so a field with the flag name "h" or "help" would take
      // precedence.
      if (name == "h" || name == "help") {
        out << Usage();
        return ErrHelp;
      }
      return errors::Errorf("flag provided but not defined: -%s", name);
    }
    const Leaf& leaf = *it->second;
    // A boolean never takes the next argument: in "-upload-canupload false" the flag is set to
    // true, and "false" then ends the flags. Turning it off takes "-upload-canupload=false".
    if (isBool(leaf) && !value) {
      value = "true";
    } else if (!value) {
      if (i + 1 >= args.size()) return errors::Errorf("flag needs an argument: -%s", name);
      // The next argument is taken whatever it looks like, even with a leading dash, so negative
      // numbers work.
      value = args[++i];
    }
    if (auto err = SetFromText(leaf, *value); err)
      return errors::Errorf("invalid value %q for flag -%s: %v", *value, name, err);
  }
  return {};
}

std::mutex argsMu;
std::vector<std::string>& argsStore() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

std::string EnvName(const std::vector<std::string>& names) { return join(names, '_', true); }
std::string FlagName(const std::vector<std::string>& names) { return join(names, '-', false); }

error Load(Config& cfg, const LoaderOptions& options) {
  Config c = NewConfig();
  if (options.File && !options.File->empty()) {
    if (auto err = loadFile(c, *options.File); err) return err;
  }
  // The leaves point into `c`, so they are taken after the file is read, and `c` is moved out only
  // when both layers that write through them are done.
  auto leaves = Leaves(c);
  if (auto err = loadEnv(leaves, options.Env ? options.Env : EnvLookup(processEnv)); err) return err;
  if (auto err = loadFlags(leaves, options.Args, options.Out ? *options.Out : std::cout); err) return err;
  cfg = std::move(c);
  return {};
}

std::string Usage() {
  // An all-zero record is enough, as the listing takes its default texts from the table and not
  // from the members.
  Config c;
  auto leaves = Leaves(c);
  struct Row {
    std::string flag, env, type, def;
  };
  std::vector<Row> rows;
  size_t wFlag = 0, wEnv = 0, wType = 0;
  for (const Leaf& leaf : leaves) {
    Row r{std::string(1, '-').append(FlagName(leaf.Names)), EnvName(leaf.Names), TypeName(leaf.Ref), ""};
    if (!leaf.Options.showDefault) r.def = "(hidden)";
    else if (!leaf.Default.empty()) r.def = util::Quote(leaf.Default);
    // Comes last so that it replaces any default text: SetFromText skips these types without an
    // error.
    if (std::holds_alternative<std::vector<std::string>*>(leaf.Ref) || r.type.starts_with("optional"))
      r.def = "(no text form; ignored)";
    wFlag = std::max(wFlag, r.flag.size());
    wEnv = std::max(wEnv, r.env.size());
    wType = std::max(wType, r.type.size());
    rows.push_back(std::move(r));
  }
  // Each width is the largest of its column, so the subtraction cannot wrap; the 2 is the gap
  // between columns.
  auto pad = [](const std::string& s, size_t w) { return s + std::string(w - s.size() + 2, ' '); };
  std::string out = "Configuration fields (flag, environment variable, type, default):\n";
  for (const Row& r : rows) {
    std::string line = "  " + pad(r.flag, wFlag) + pad(r.env, wEnv) + pad(r.type, wType) + r.def;
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

void SetProcessArgs(std::vector<std::string> args) {
  std::lock_guard lock(argsMu);
  argsStore() = std::move(args);
}

std::vector<std::string> ProcessArgs() {
  // The returned copy is made before the lock is released.
  std::lock_guard lock(argsMu);
  return argsStore();
}

}  // namespace dorvane::storage::config
