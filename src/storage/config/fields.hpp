// The field table of a record flattened into leaves: one entry per field with
// its path, a reference to the member and its default text. The JSON form,
// the defaults, the environment, the flags and the usage listing all work on
// this list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"
#include "util/duration.hpp"

namespace dorvane::storage::config {

using FieldRef = std::variant<util::Duration*, int*, bool*, std::string*, std::vector<std::string>*,
                              std::optional<int64_t>*, std::optional<std::string>*>;

struct Leaf {
  std::vector<std::string> Names;  // path from the record given to Leaves
  FieldRef Ref;
  std::string Default;  // empty: no default
  FieldOptions Options;

  // "Upload.Interval"
  std::string Path() const;
};

namespace detail {
class LeafCollector {
 public:
  explicit LeafCollector(std::vector<Leaf>& out) : out_(out) {}

  template <class T>
  void Field(std::string_view name, T& member, std::string def, FieldOptions options = {}) {
    Leaf leaf{prefix_, FieldRef(&member), std::move(def), options};
    leaf.Names.emplace_back(name);
    out_.push_back(std::move(leaf));
  }

  // A nested record, listed by its own table or by Table's.
  template <class Table = void, class T>
  void Section(std::string_view name, T& record) {
    prefix_.emplace_back(name);
    if constexpr (std::is_void_v<Table>) {
      T::Fields(record, *this);
    } else {
      Table::Fields(record, *this);
    }
    prefix_.pop_back();
  }

 private:
  std::vector<Leaf>& out_;
  std::vector<std::string> prefix_;
};
}  // namespace detail

// The leaves of a record or section, in record order. The references point
// into `record`, which must outlive the list.
template <class T>
std::vector<Leaf> Leaves(T& record) {
  std::vector<Leaf> out;
  detail::LeafCollector c(out);
  T::Fields(record, c);
  return out;
}

// Text forms of the layered loading.
errors::Result<bool> ParseBoolText(std::string_view text);
// Decimal, or with a 0x, 0o or 0b prefix (either letter case), optional sign.
errors::Result<int64_t> ParseIntText(std::string_view text);

// Sets a leaf from its text form. Lists and optional values have no text
// form: they are left as they are and `accepted` reports false.
error SetFromText(const Leaf& leaf, std::string_view text, bool* accepted = nullptr);

// A short name of the leaf's type for messages and the usage listing.
std::string TypeName(const FieldRef& ref);

}  // namespace dorvane::storage::config
