// Reading JSON answers the way the remote service's clients must: members
// matched to fields without regard to letter case (the last matching member
// wins), unknown members ignored, null leaves a field as it was, and numbers
// range-checked against the field's type.
//
//   util::JSONObject obj; if (auto err = util::ParseJSONObject(body, obj); err) ...
//   bool ok = false; int32_t code = 0; std::string msg;
//   if (auto err = obj.Get("Success", ok); err) ...      // error names the member
//   obj.Get("Code", code); obj.Get("Message", msg);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/errors.hpp"

namespace dorvane::util {

class JSONObject {
 public:
  JSONObject() = default;
  explicit JSONObject(nlohmann::ordered_json j) : j_(std::move(j)) {}

  // The last member whose name equals `name` without regard to ASCII case;
  // nullptr when there is none.
  const nlohmann::ordered_json* Member(std::string_view name) const;

  // Each leaves `out` unchanged when the member is missing or null, and
  // fails with a text naming the member when it has another JSON type or a
  // number outside the field's range.
  error Get(std::string_view name, bool& out) const;
  error Get(std::string_view name, int32_t& out) const;
  error Get(std::string_view name, int64_t& out) const;
  error Get(std::string_view name, double& out) const;
  error Get(std::string_view name, std::string& out) const;
  // A nested object (missing or null: an empty object).
  errors::Result<JSONObject> Object(std::string_view name) const;

  const nlohmann::ordered_json& raw() const { return j_; }

 private:
  nlohmann::ordered_json j_ = nlohmann::ordered_json::object();
};

// Parses `text` as one JSON object, members kept in document order. The
// error text is the parser's message.
error ParseJSONObject(std::string_view text, JSONObject& out);

}  // namespace dorvane::util
