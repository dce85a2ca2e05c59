/*
 * Exercises the error values built by E, New, Errorf and the concatenation helpers, mostly through
 * the text they print. E reads its arguments from left to right into one record: an operation,
 * key-value pairs, a status and a cause, where a later cause replaces an earlier one and an absent
 * error changes nothing. Records nest, and printing walks from the outermost operation to the
 * innermost cause.
 */
#include "errors/errors.hpp"

#include <gtest/gtest.h>

namespace dorvane::errors {
namespace {

// Builds the inner record that the table nests inside an outer E call, with optional pairs of its
// own.
error record(const char* op, const char* text, std::vector<KeyValue> kvs = {}) {
  return E(Op(op), kvs, text);
}

TEST(ETest, TableOfResultsAndTexts) {
  struct Case {
    const char* name;
    error got;
    const char* text;  // nullptr: no error
  };
  // In the second row the outer k=1 and the inner j=v are gathered into one list at the end of the
  // text, not printed beside their operations. A cause that is absent or empty yields no error at
  // all, even when an operation was given.
  const Case cases[] = {
      {"nested", E(Op("config.Write"), record("folder.Write", "disk full")), "config.Write: folder.Write: disk full"},
      {"pairs collected outermost first",
       E(Op("config.Write"), KeyValue("k", 1), record("folder.Write", "disk full", {KeyValue("j", "v")})),
       "config.Write: folder.Write: disk full [k=1,j=v]"},
      {"text only", E("disk full"), "disk full"},
      {"absent error", E(Op("config.Write"), error()), nullptr},
      {"absent error after an error keeps it", E(Op("x.Y"), New("disk full"), error()), "x.Y: disk full"},
      {"absent error after a text keeps it", E(Op("x.Y"), "cause", error()), "x.Y: cause"},
      {"null pointer ignored", E(Op("config.Write"), nullptr), nullptr},
      {"empty text", E(Op("config.Write"), ""), nullptr},
      {"later text replaces", E(Op("config.Write"), "first", "second"), "config.Write: second"},
      {"record passed by value", E(Op("a.B"), *record("c.D", "root").Record()), "a.B: c.D: root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text) {
      EXPECT_FALSE(c.got);
      continue;
    }
    ASSERT_TRUE(c.got);
    EXPECT_EQ(c.got.Error(), c.text);
  }
}

// An argument of a type E does not read is a mistake at the call: a result
// passed where its error was meant would read as success. It does not
// compile, while an absent (null) argument is still ignored.
template <class T>
constexpr bool eTakes = requires(const T& v) { E(Op("x.Y"), v); };
// A requires expression sees only whether the call resolves, so E has to reject the type in its
// declaration; a failure inside its body would break the build here instead of giving false.
static_assert(!eTakes<int>);
static_assert(!eTakes<double>);
static_assert(!eTakes<Result<int>>);
static_assert(eTakes<std::nullptr_t>);
static_assert(eTakes<error>);
static_assert(eTakes<KeyValue>);

TEST(ETest, LaterPlainErrorReplacesTextAndKeepsIdentity) {
  error disk = New("disk full");
  error got = E("first", disk);
  ASSERT_TRUE(got.Record());
  // The record holds the very error passed in, not a copy of its text, so callers can still
  // compare against it.
  EXPECT_TRUE(got.Record()->Err == disk);
  EXPECT_EQ(got.Record()->Op.text, "");
  EXPECT_EQ(got.Error(), "disk full");
}

TEST(ETest, HTTPStatusCarriedButNotPrinted) {
  error got = E(Op("customcfg.GetCustom"), HTTPStatus(401), Code("X"), Severity("high"), "unauthorized credential");
  ASSERT_TRUE(got.Record());
  EXPECT_EQ(got.Record()->HTTPStatus.Int(), 401);
  EXPECT_EQ(got.Record()->Code.String(), "X");
  EXPECT_EQ(got.Record()->Severity.String(), "high");
  EXPECT_EQ(got.Error(), "customcfg.GetCustom: unauthorized credential");
}

TEST(ETest, ZeroArgumentsNamesCallSite) {
  // The expected line is counted back from __LINE__, two lines below this call. Nothing may be
  // inserted between the two, comments included.
  error got = E();
  ASSERT_TRUE(got);
  int line = __LINE__ - 2;
  EXPECT_EQ(got.Error(), std::string("errors.E called with 0 args - ") + __FILE__ + ":" + std::to_string(line));
}

TEST(ErrorsTest, HelpersForPlainErrors) {
  EXPECT_FALSE(New(""));
  EXPECT_EQ(New("x").Error(), "x");
  EXPECT_FALSE(Errorf(""));
  EXPECT_EQ(Errorf("routine already exists: %v", "health").Error(), "routine already exists: health");
  EXPECT_EQ(Errorf("%s: %w (%d)", "a", New("b"), 3).Error(), "a: b (3)");
  EXPECT_EQ(Errorf("%v", static_cast<const char*>(nullptr)).Error(), "<nil>");
  EXPECT_EQ(ConcatErrorsMessage(New("a"), New("b")), "a: b");
  EXPECT_FALSE(ConcatErrors(std::vector<error>{}));
  // The joined causes become one text, "lower: an error occurred while migrating steps", and E
  // then puts its operation in front.
  error joined = E(Op("main.migrateDatabase"), ConcatErrors(New("lower"), New("an error occurred while migrating steps")));
  EXPECT_EQ(joined.Error(), "main.migrateDatabase: lower: an error occurred while migrating steps");
}

TEST(ErrorsTest, GetRootErrorAndIdentity) {
  error x = New("x");
  // Two records surround x, and the search goes through both of them; a plain error is its own
  // root.
  error wrapped = E(Op("a.B"), E(Op("c.D"), x));
  EXPECT_TRUE(GetRootError(wrapped) == x);
  EXPECT_TRUE(GetRootError(x) == x);
  EXPECT_FALSE(GetRootError(error()));
  EXPECT_FALSE(New("x") == x);  // same text, different error
}

TEST(ErrorsTest, HTTPStatusAndKeyValueTexts) {
  EXPECT_EQ(HTTPStatus(401).String(), "Unauthorized");
  EXPECT_EQ(HTTPStatus(404).String(), "Not Found");
  // A code without a known reason phrase gives an empty text, not a failure.
  EXPECT_EQ(HTTPStatus(999).String(), "");
  EXPECT_EQ(KeyValue("took", 1.5).String(), "took=1.5");
  EXPECT_EQ(KeyValue("ok", true).String(), "ok=true");
  EXPECT_EQ(KeyValue("k", nullptr).String(), "k=<nil>");
  EXPECT_EQ(KeyValue("k", static_cast<const char*>(nullptr)).String(), "k=<nil>");
}

}  // namespace
}  // namespace dorvane::errors
