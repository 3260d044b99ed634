/*
 * Checks the JSON writer and parser: shortest double formatting, escaping in compact and indented
 * output, the numeric kind of each value read, duplicate-key modes, and parse errors.
 */
#include "vandrels/base/json.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vandrels::base::test {

// Whole values keep a ".0"; up to 1e15 they are written in full while 1e16 switches to exponent
// form, and small values stay plain down to 0.00001 but use an exponent from 1e-6. Infinity
// becomes null.
TEST(JsonWriter, DoublesInShortestReadableForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {5.0, "5.0"},        {0.1, "0.1"},         {-2.5, "-2.5"},          {0.0, "0.0"},
      {-0.0, "-0.0"},      {1700000000000.0, "1700000000000.0"},          {1e16, "1e16"},
      {1.5e16, "1.5e16"},  {1e15, "1000000000000000.0"},                  {123.456, "123.456"},
      {0.0001, "0.0001"},  {0.00001, "0.00001"}, {0.000001, "1e-6"},    {1.25e-7, "1.25e-7"},    {1e21, "1e21"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_double(c.value), c.text) << c.value;
}

TEST(JsonWriter, EscapesAndPrettyLayout) {
  Json j = Json::object();
  j.push("text", "a\"b\\c\n\t\x01\x7f é");
  j.push("list", Json::array({Json(1), Json(-1), Json(nullptr)}));
  j.push("empty", Json::object());
  j.push("none", Json::array());
  EXPECT_EQ(to_text(j), "{\"text\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f é\",\"list\":[1,-1,null],\"empty\":{},\"none\":[]}");
  EXPECT_EQ(to_pretty_text(j),
            "{\n  \"text\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f é\",\n  \"list\": [\n    1,\n    -1,\n    null\n  ],\n"
            "  \"empty\": {},\n  \"none\": []\n}");
}

TEST(JsonParser, NumbersKeepTheirKind) {
  // A single number outside double range fails the whole document.
  auto j = parse_json(R"([0, -1, 18446744073709551615, 18446744073709551616, 1.0, -9223372036854775808, 1e400])");
  EXPECT_FALSE(j);  // 1e400 does not fit a double
  auto ok = parse_json(R"([0, -1, 18446744073709551615, 18446744073709551616, 1.0, -9223372036854775808])");
  ASSERT_TRUE(ok) << ok.error().message;
  const auto& a = ok->as_array();
  // Non-negative integers read as UInt and negative ones as Int; one past the uint64 maximum falls
  // back to Float, as does a number written with a decimal point.
  EXPECT_EQ(a[0].kind(), Json::Kind::UInt);
  EXPECT_EQ(a[1].kind(), Json::Kind::Int);
  EXPECT_EQ(a[2].as_uint(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a[3].kind(), Json::Kind::Float);
  EXPECT_EQ(a[4].kind(), Json::Kind::Float);
  EXPECT_EQ(a[5].as_int(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParser, DuplicateModes) {
  // LastWins keeps one entry per key holding the later value, while Keep holds all three members.
  auto last = parse_json(R"({"a":1,"b":2,"a":3})", DuplicateKeys::LastWins);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->as_object().size(), 2u);
  EXPECT_EQ(last->find("a")->as_uint(), 3u);
  auto keep = parse_json(R"({"a":1,"b":2,"a":3})", DuplicateKeys::Keep);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->as_object().size(), 3u);
}

TEST(JsonParser, ErrorsCarryALocation) {
  auto r = parse_json("{\n  \"a\": tru}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("line 2"), std::string::npos) << r.error().message;
  EXPECT_FALSE(parse_json("{} {}"));
  EXPECT_FALSE(parse_json("// comment\n{}"));
  EXPECT_FALSE(parse_json("\"\xc0\xaf\""));  // overlong UTF-8 inside a string
}

}  // namespace vandrels::base::test
