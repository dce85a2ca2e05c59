/*
 * Checks how typed members are read out of a parsed JSON object. A literal is parsed into a
 * JSONObject, then Get or Object is called; the returned error is false on success, and the target
 * variable shows whether a value was stored.
 */
#include "util/json_fields.hpp"

#include <gtest/gtest.h>

using dorvane::util::JSONObject;
using dorvane::util::ParseJSONObject;

TEST(JSONFieldsTest, MembersMatchWithoutCaseAndTheLastOneWins) {
  JSONObject o;
  ASSERT_FALSE(ParseJSONObject(R"({"success":true,"CODE":403,"Success":false,"message":null,"extra":[1]})", o));
  // Starts as true, so it turns false only if the later of the two members is the one stored.
  bool ok = true;
  int32_t code = 0;
  std::string msg = "kept";
  EXPECT_FALSE(o.Get("Success", ok));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(o.Get("Code", code));
  EXPECT_EQ(code, 403);
  EXPECT_FALSE(o.Get("Message", msg));
  EXPECT_EQ(msg, "kept");  // null leaves the field as it was
  EXPECT_FALSE(o.Get("Missing", msg));
}

TEST(JSONFieldsTest, WrongTypesAndOutOfRangeNumbersAreErrorsNamingTheMember) {
  JSONObject o;
  // 2147483648 is one above the int32_t maximum, -2147483649 one below its minimum, and
  // 18446744073709551615 exceeds int64_t.
  ASSERT_FALSE(ParseJSONObject(
      R"({"big":2147483648,"neg":-2147483649,"huge":18446744073709551615,"frac":1.5,"text":"1","flag":1})", o));
  int32_t i32 = 7;
  int64_t i64 = 7;
  bool b = false;
  std::string s;
  // The Get calls run while this array is built, so the checks for 7 after the loop cover the
  // failed integer reads together.
  struct {
    dorvane::error err;
    const char* member;
  } cases[] = {{o.Get("big", i32), "big"},   {o.Get("neg", i32), "neg"},   {o.Get("huge", i64), "huge"},
               {o.Get("frac", i64), "frac"}, {o.Get("text", i32), "text"}, {o.Get("flag", b), "flag"},
               {o.Get("big", s), "big"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err) << c.member;
    EXPECT_NE(c.err.Error().find(c.member), std::string::npos) << c.err.Error();
  }
  EXPECT_EQ(i32, 7);
  EXPECT_EQ(i64, 7);
  // The same member fits int64_t: the range is judged by the target type.
  EXPECT_FALSE(o.Get("big", i64));
  EXPECT_EQ(i64, 2147483648);
}

TEST(JSONFieldsTest, OnlyObjectsParse) {
  JSONObject o;
  for (const char* text : {"", "<html>", "[1,2]", "\"x\"", "{\"a\":"}) EXPECT_TRUE(ParseJSONObject(text, o)) << text;
  ASSERT_FALSE(ParseJSONObject(R"({"Data":{"Upload":{"Interval":"5s"}}})", o));
  auto [data, err] = o.Object("data");
  ASSERT_FALSE(err);
  auto [up, err2] = data.Object("UPLOAD");
  std::string iv;
  EXPECT_FALSE(up.Get("interval", iv));
  EXPECT_EQ(iv, "5s");
}
