/*
 * Checks the strict JSON parser, the struct reader built on it, and the pretty writer. Text goes
 * through parse() to a Value, and then a read() overload turns the Value into a struct or map;
 * parse_as<Point> does both steps at once. Expected error texts are compared in full where the
 * position matters, so they fix the reported column as well as the wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace tamberol::core::json {
namespace {

struct Point {
  int32_t x = 0;
  uint8_t y = 0;
  std::optional<std::string> label;
};

// Names given to Record are also the element order of the array form: [1,2,null] fills x, y and
// label. finish() comes last and hands back the first problem met by the chained reads, if there
// was one.
ReadError read(const Value& v, Point& p) {
  Record r(v, "Point", {"x", "y", "label"}, Record::ArrayForm::accepted);
  r.required("x", p.x).required("y", p.y).optional("label", p.label);
  return r.finish();
}

std::string read_error(std::string_view text) {
  auto r = parse_as<Point>(text);
  if (r) return "ok";
  return r.error().text();
}

TEST(JsonParse, RefusesWhatTheLooseParserWouldAccept) {
  struct Case {
    std::string text;
    std::string expect_prefix;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"x\":1,\"y\":2}", "expected value"},
      {R"({"x":1,"y":2} x)", "trailing characters at line 1"},
      {R"({"x":1,"y":2}{})", "trailing characters"},
      {"{\"x\":1,\"y\":2,\"z\":\"\xff\"}", "invalid string"},
      {"", "unexpected end of input"},
      {R"({"x":1,)", "unexpected end of input"},
  };
  // Only the start of each text is compared, so the cases do not depend on the column that follows
  // it.
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_TRUE(v.error().text().starts_with(c.expect_prefix)) << c.text << " -> " << v.error().text();
  }
}

TEST(JsonParse, NestingLimitIs128) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().description, "recursion limit exceeded");
  // A huge run of brackets stops at the limit instead of exhausting the stack or memory.
  EXPECT_FALSE(parse(std::string(2 * 1024 * 1024, '[')));
}

TEST(JsonParse, ErrorsCarryLineAndColumn) {
  auto v = parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().line, 2u);
  EXPECT_GT(v.error().column, 1u);
}

TEST(JsonRecord, ReadingRules) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // For a bad value the column is that of its last character: in {"x":1,"y":256} the digits fill
  // columns 12 to 14, so 14 is reported. A missing field is reported at the closing brace. The
  // array form needs all three elements, with null for an absent label, while the object form may
  // leave label out and may even repeat unknown names.
  const Case cases[] = {
      {R"({"x":-5,"y":255,"unknown":{"deep":[1,2]}})", "ok"},
      {R"([1,2,null])", "ok"},
      {R"({"y":2})", "missing field `x` at line 1 column 7"},
      {R"({"x":1,"x":2,"y":3})", "duplicate field `x` at line 1 column 12"},
      {R"({"x":1,"y":3,"other":1,"other":2})", "ok"},
      {R"([1,2])", "invalid length 2, expected struct Point with 3 elements at line 1 column 5"},
      {R"([1,2,null,4])", "invalid length 4, expected struct Point with 3 elements at line 1 column 12"},
      {R"({"x":1,"y":256})", "invalid value: integer, expected u8 at line 1 column 14"},
      {R"({"x":1,"y":-1})", "invalid value: integer, expected u8 at line 1 column 13"},
      {R"({"x":2147483648,"y":1})", "invalid value: integer, expected i32 at line 1 column 15"},
      {R"({"x":1.0,"y":1})", "invalid type: floating point, expected i32 at line 1 column 8"},
      {R"({"x":1e400,"y":1})", "number out of range at line 1 column 10"},
      {R"({"x":"secret-value","y":1})", "invalid type: string, expected i32 at line 1 column 19"},
      {R"("text")", "invalid type: string, expected struct Point at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.text;
}

TEST(JsonRecord, ErrorTextsNeverQuoteInput) {
  for (const char* text : {R"({"x":"hunter2","y":1})", R"({"x":1,"y":"hunter2"})", R"({"x":1,"y":2,"label":7})",
                           R"({"x":1, hunter2})", R"(["hunter2"])"}) {
    EXPECT_EQ(read_error(text).find("hunter2"), std::string::npos) << read_error(text);
  }
}

TEST(JsonRecord, MapsRefuseRepeatedKeys) {
  std::map<std::string, int> m;
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  // Repeated keys survive parse() and are refused here, when the Value is read into a map.
  auto e = read(*v, m);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->description, "duplicate key `a`");
}

TEST(JsonWriter, TwoSpaceIndentNoFinalNewline) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["b"] = 1;
  j["a"] = nlohmann::ordered_json::object();
  j["c"] = nullptr;
  // Keys come out in insertion order, b before a, because ordered_json does not sort them. An
  // empty object stays on one line.
  EXPECT_EQ(*to_pretty(j), "{\n  \"b\": 1,\n  \"a\": {},\n  \"c\": null\n}");
  // A byte that is not UTF-8 gives a failed result instead of an exception.
  EXPECT_FALSE(to_pretty(nlohmann::ordered_json("\xff")));
}

}  // namespace
}  // namespace tamberol::core::json
