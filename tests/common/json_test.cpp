// Strict parsing limits and reading a member's text as written.
#include <gtest/gtest.h>

#include "common/json.h"

namespace velkor {
namespace {

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(StrictJson, RefusesNestingPastTheLimitBeforeBuildingIt) {
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)));
  auto deeper = parse_json_strict(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), kJsonTooDeep);
  // Far deeper than any stack would survive copying, and unclosed.
  auto hostile = parse_json_strict("{\"a\":" + std::string(1'000'000, '['));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), kJsonTooDeep);
  // Other faults keep their own messages.
  EXPECT_EQ(parse_json_strict(R"({"k":1,"k":2})").error(), "duplicate key");
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])"));
  EXPECT_FALSE(parse_json_strict("[1] x"));
}

TEST(MemberText, FindsTheValueAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"id": 18446744073709551616, "cmd": "x"})", "18446744073709551616"},
      {R"({"cmd":"x","id":-0})", "-0"},
      {R"({"cmd":"}\"id\":1","id":1e400})", "1e400"},
      {R"({ "a" : {"id": 1, "b": ["]"]} , "id" : "seven" })", "\"seven\""},
      {R"({"\u0069d":[1,{"x":2}]})", "[1,{\"x\":2}]"},
      {"{\"id\":7,\"args\":" + nested(100'000), "7"},  // broken after the id: still found
      {R"({"idx":1})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"id":)", std::nullopt},
      {R"({"id" 1})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto got = member_text(c.text, "id");
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.id);
  }
}

}  // namespace
}  // namespace velkor
