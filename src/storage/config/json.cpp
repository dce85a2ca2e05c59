/*
 * Converts a record to and from JSON by walking its flattened leaves, so no section needs code of
 * its own. Build creates the nested objects from each leaf's path, and the two writers differ only
 * in how they print its result. FromJSON walks the same paths through the parsed text, finds each
 * member with Member and hands it to Assign, which checks the JSON type against the type of the
 * field. Leaves marked as not in JSON are skipped in both directions.
 */
#include "storage/config/json.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "storage/config/fields.hpp"

namespace dorvane::storage::config {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json Build(const T& record) {
  Json root = Json::object();
  // Leaves needs mutable references; nothing is written through them here.
  for (const Leaf& leaf : Leaves(const_cast<T&>(record))) {
    // Skipping on writing goes with the same test in FromJSON: such a field is neither stored nor
    // taken from a file.
    if (!leaf.Options.json) continue;
    Json* node = &root;
    // Indexing a missing name adds a null member, which becomes an object when it is indexed in
    // turn. The walk restarts at the root for each leaf because ordered_json keeps members in a
    // vector, so a pointer kept from an earlier leaf could dangle after an insertion.
    for (size_t i = 0; i + 1 < leaf.Names.size(); ++i) node = &(*node)[leaf.Names[i]];
    Json& slot = (*node)[leaf.Names.back()];
    std::visit(
        [&](auto* p) {
          using V = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<V, util::Duration>) {
            slot = static_cast<int64_t>(p->count());
          } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
            // An empty list is written as null, not [], and Assign reads null back as an empty
            // list, so the round trip holds.
            slot = p->empty() ? Json(nullptr) : Json(*p);
          } else if constexpr (std::is_same_v<V, std::optional<int64_t>> ||
                               std::is_same_v<V, std::optional<std::string>>) {
            slot = p->has_value() ? Json(**p) : Json(nullptr);
          } else {
            slot = *p;
          }
        },
        leaf.Ref);
  }
  return root;
}

// Folds ASCII letters only, without regard to the locale; other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member for a field: when several names match without regard to letter
// case, the last one wins, as if the members were applied in order.
const Json* Member(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), name)) found = &it.value();
  }
  return found;
}

error TypeError(const Json& value, const std::string& path, const char* want) {
  return errors::New("json: cannot read " + std::string(value.type_name()) + " into field " + path + " (want " +
                     want + ")");
}

errors::Result<int64_t> Int64(const Json& value, const std::string& path, const char* want) {
  // Unsigned values are tested first because is_number_integer is true for them too, and
  // get<int64_t> would wrap a large one. So 9223372036854775808 is reported as out of range. A
  // number with a fraction or exponent, such as 1.0, is held as floating point and ends in the
  // type error.
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return {0, errors::New("json: number " + value.dump() + " out of range for field " + path)};
    return {static_cast<int64_t>(u), {}};
  }
  if (value.is_number_integer()) return {value.get<int64_t>(), {}};
  return {0, TypeError(value, path, want)};
}

error Assign(const Leaf& leaf, const Json& value, const std::string& path) {
  return std::visit(
      [&](auto* p) -> error {
        using V = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          if (value.is_null()) {
            p->clear();
            return {};
          }
          if (!value.is_array()) return TypeError(value, path, "array of strings");
          // Filled aside and moved in at the end, so a wrong element does not leave half a list in
          // the field.
          std::vector<std::string> list;
          list.reserve(value.size());
          for (const auto& e : value) {
            if (!e.is_string()) return TypeError(e, path + "[]", "string");
            list.push_back(e.get<std::string>());
          }
          *p = std::move(list);
        } else if constexpr (std::is_same_v<V, std::optional<int64_t>>) {
          if (value.is_null()) {
            p->reset();
            return {};
          }
          auto [n, err] = Int64(value, path, "integer or null");
          if (err) return err;
          *p = n;
        } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
          if (value.is_null()) {
            p->reset();
            return {};
          }
          if (!value.is_string()) return TypeError(value, path, "string or null");
          *p = value.get<std::string>();
        } else {
          if (value.is_null()) return {};  // a plain value keeps what it had
          if constexpr (std::is_same_v<V, util::Duration>) {
            auto [n, err] = Int64(value, path, "integer nanoseconds");
            if (err) return err;
            *p = util::Duration(n);
          } else if constexpr (std::is_same_v<V, int>) {
            auto [n, err] = Int64(value, path, "integer");
            if (err) return err;
            // Int64 has only checked the 64-bit range; without this test the cast would change the
            // value of a larger number.
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
              return errors::New("json: number " + value.dump() + " out of range for field " + path);
            *p = static_cast<int>(n);
          } else if constexpr (std::is_same_v<V, bool>) {
            if (!value.is_boolean()) return TypeError(value, path, "boolean");
            *p = value.get<bool>();
          } else {
            if (!value.is_string()) return TypeError(value, path, "string");
            *p = value.get<std::string>();
          }
        }
        return {};
      },
      leaf.Ref);
}

}  // namespace

template <class T>
std::string ToJSON(const T& record) {
  // An indent of -1 prints on one line. The replace handler puts U+FFFD in place of invalid UTF-8,
  // where the default handler would throw; a string member assigned directly has not passed the
  // UTF-8 check of SetFromText.
  return Build(record).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class T>
std::string ToIndentedJSON(const T& record) {
  return Build(record).dump(2, ' ', false, Json::error_handler_t::replace);
}

template <class T>
error FromJSON(std::string_view text, T& record) {
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return errors::New(std::string("json: invalid JSON: ") + e.what());
  }
  // The text "null" counts as a success that changes nothing, as a null section does below.
  if (root.is_null()) return {};
  if (!root.is_object()) return errors::New("json: cannot read " + std::string(root.type_name()) + " into a record");
  // Values go into a copy that replaces the record only after every leaf has been read, so an
  // error at a late field does not leave the earlier ones applied.
  T out = record;
  for (const Leaf& leaf : Leaves(out)) {
    if (!leaf.Options.json) continue;
    const Json* node = &root;
    std::string path;
    bool present = true;
    // For {"Logging":{"File":{"MaxSize":20}}} the leaf Logging.File.MaxSize passes through two
    // objects and stops at 20, while Logging.File.MaxAge finds no member and keeps its value. A
    // step that is neither null nor an object, as in {"Logging":5}, is an error that names the
    // path so far.
    for (size_t i = 0; i < leaf.Names.size(); ++i) {
      if (!path.empty()) path += '.';
      path += leaf.Names[i];
      node = Member(*node, leaf.Names[i]);
      if (node == nullptr) {
        present = false;
        break;
      }
      if (i + 1 == leaf.Names.size()) break;
      if (node->is_null()) {  // a null record leaves its fields as they were
        present = false;
        break;
      }
      if (!node->is_object()) return TypeError(*node, path, "object");
    }
    if (!present) continue;
    if (auto err = Assign(leaf, *node, path); err) return err;
  }
  record = std::move(out);
  return {};
}

// The templates are defined in this source file, so other files can link only against the
// instantiations listed here. A new section type that is converted on its own needs a line below.
#define DORVANE_CONFIG_JSON(T)                           \
  template std::string ToJSON<T>(const T&);              \
  template std::string ToIndentedJSON<T>(const T&);      \
  template error FromJSON<T>(std::string_view, T&);

DORVANE_CONFIG_JSON(Config)
DORVANE_CONFIG_JSON(Auth)
DORVANE_CONFIG_JSON(ConfigCheckerConfig)
DORVANE_CONFIG_JSON(HealthCheckerConfig)
DORVANE_CONFIG_JSON(StatisticCheckerConfig)
DORVANE_CONFIG_JSON(UploadConfig)
DORVANE_CONFIG_JSON(AuthenticationConfig)
DORVANE_CONFIG_JSON(IndexingConfig)
DORVANE_CONFIG_JSON(LoggingConfig)
DORVANE_CONFIG_JSON(LogstashConfig)
DORVANE_CONFIG_JSON(LogFileConfig)
DORVANE_CONFIG_JSON(ErrorReportConfig)
DORVANE_CONFIG_JSON(ClientConfig)
DORVANE_CONFIG_JSON(DownloadConfig)

#undef DORVANE_CONFIG_JSON

}  // namespace dorvane::storage::config
