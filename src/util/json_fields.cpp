/*
 * Reads typed fields out of a parsed JSON object. ParseJSONObject turns text into a JSONObject;
 * each Get overload then finds its member through Member, treats a missing or null one as success,
 * and checks the JSON type before converting. The integer overloads share GetInt, which adds a
 * range check, and Mismatch words the type errors. An output is written only once its value has
 * passed these checks, so defaults set by the caller survive an error.
 */
#include "util/json_fields.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace dorvane::util {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  // std::equal gets no end for b, so the sizes must be compared first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* TypeName(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::string: return "string";
    case nlohmann::ordered_json::value_t::boolean: return "bool";
    case nlohmann::ordered_json::value_t::object: return "object";
    case nlohmann::ordered_json::value_t::array: return "array";
    case nlohmann::ordered_json::value_t::number_float:
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return "number";
    default: return "value";
  }
}

error Mismatch(std::string_view name, const nlohmann::ordered_json& j, const char* want) {
  return errors::New("json: cannot unmarshal " + std::string(TypeName(j)) + " into field " + std::string(name) +
                     " of type " + want);
}

// A float such as 1.0, or an integer too large for 64 bits, which the parser stores as a float,
// passes neither integer test and ends in Mismatch.
template <class T>
error GetInt(const JSONObject& o, std::string_view name, T& out, const char* want) {
  const nlohmann::ordered_json* m = o.Member(name);
  if (!m || m->is_null()) return {};
  // is_number_integer is true for unsigned values too, so this branch must come first or values
  // above the int64_t maximum would be read as signed.
  if (m->is_number_unsigned()) {
    auto v = m->get<uint64_t>();
    // Compared before narrowing: 2147483648 for an int32_t exceeds 2147483647 and fails instead of
    // wrapping.
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return errors::New("json: number " + m->dump() + " overflows field " + std::string(name) + " of type " + want);
    out = static_cast<T>(v);
    return {};
  }
  if (m->is_number_integer()) {
    auto v = m->get<int64_t>();
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return errors::New("json: number " + m->dump() + " overflows field " + std::string(name) + " of type " + want);
    out = static_cast<T>(v);
    return {};
  }
  return Mismatch(name, *m, want);
}

}  // namespace

const nlohmann::ordered_json* JSONObject::Member(std::string_view name) const {
  if (!j_.is_object()) return nullptr;
  // The scan does not stop at the first match, so {"Code":1,"code":2} yields 2. The pointer leads
  // into j_ and must not outlive it.
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = j_.begin(); it != j_.end(); ++it)
    if (IEquals(it.key(), name)) found = &it.value();
  return found;
}

error JSONObject::Get(std::string_view name, bool& out) const {
  const nlohmann::ordered_json* m = Member(name);
  if (!m || m->is_null()) return {};
  if (!m->is_boolean()) return Mismatch(name, *m, "bool");
  out = m->get<bool>();
  return {};
}

error JSONObject::Get(std::string_view name, int32_t& out) const { return GetInt(*this, name, out, "int32"); }
error JSONObject::Get(std::string_view name, int64_t& out) const { return GetInt(*this, name, out, "int64"); }

error JSONObject::Get(std::string_view name, double& out) const {
  const nlohmann::ordered_json* m = Member(name);
  if (!m || m->is_null()) return {};
  if (!m->is_number()) return Mismatch(name, *m, "float64");
  out = m->get<double>();
  return {};
}

error JSONObject::Get(std::string_view name, std::string& out) const {
  const nlohmann::ordered_json* m = Member(name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return Mismatch(name, *m, "string");
  out = m->get<std::string>();
  return {};
}

errors::Result<JSONObject> JSONObject::Object(std::string_view name) const {
  const nlohmann::ordered_json* m = Member(name);
  if (!m || m->is_null()) return {JSONObject(), {}};
  if (!m->is_object()) return {JSONObject(), Mismatch(name, *m, "object")};
  // The nested value is copied, so the result does not depend on this object's lifetime.
  return {JSONObject(*m), {}};
}

error ParseJSONObject(std::string_view text, JSONObject& out) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const std::exception& e) {
    return errors::New(e.what());
  }
  // Text such as [1] is valid JSON and parses, so the top-level type needs its own check.
  if (!j.is_object()) return errors::New("json: cannot unmarshal " + std::string(TypeName(j)) + " into an object");
  out = JSONObject(std::move(j));
  return {};
}

}  // namespace dorvane::util
