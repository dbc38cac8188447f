// The headless host's lines: bounded reading, parsing and answers that echo ids as sent.
#include <gtest/gtest.h>

#include <sstream>

#include "app/protocol.h"

namespace velkor::app {
namespace {

TEST(Protocol, ParsesAndAnswersLines) {
  struct Case {
    std::string line;
    Request::Kind kind;
    std::string id, name, args;
  };
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const Case cases[] = {
      {R"({"id":18446744073709551616,"cmd":"get_settings"})", Request::Kind::command, "18446744073709551616",
       "get_settings", "null"},
      {R"({"cmd":"save_selection","args":{"gameId":2},"id":1.50})", Request::Kind::command, "1.50", "save_selection",
       R"({"gameId":2})"},
      {R"({"tray":"quit"})", Request::Kind::tray, "null", "quit", "null"},
      {R"({"id":"a","args":{}})", Request::Kind::refused, "\"a\"", "", "null"},
      {"{\"id\":9,\"cmd\":\"x\",\"args\":" + deep + "}", Request::Kind::refused, "9", "", "null"},
      {"{\"id\":" + deep + ",\"cmd\":\"x\"}", Request::Kind::refused, "null", "", "null"},
      {R"({"id":3,"cmd":"x")", Request::Kind::refused, "3", "", "null"},
      {R"([{"id":3}])", Request::Kind::refused, "null", "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    Request r = parse_request(c.line);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.args.dump(), c.args);
    EXPECT_EQ(r.error.empty(), c.kind != Request::Kind::refused);
  }
  EXPECT_EQ(parse_request("{\"id\":1,\"args\":" + deep + "}").error, "ورودی بیش از ۶۴ لایهٔ تودرتو دارد.");
  EXPECT_EQ(answer_line("18446744073709551616", Reply::success(json{{"a", 1}})),
            R"({"id":18446744073709551616,"ok":{"a":1}})");
  EXPECT_EQ(answer_line("null", Reply::failure("نه")), R"({"id":null,"err":"نه"})");
}

TEST(Protocol, OverlongLinesAreSkippedWithBoundedMemory) {
  const std::size_t max = 40'000;  // more than one read buffer
  std::istringstream in("short\n" + std::string(max, 'a') + "\n" + std::string(max + 1, 'b') + "\n" +
                        std::string(3 * max, 'c') + "\nafter\n\nlast");
  std::string line;
  std::vector<std::pair<LineStatus, std::size_t>> got;
  for (LineStatus st; (st = read_line(in, line, max)) != LineStatus::end;) {
    got.emplace_back(st, line.size());
    EXPECT_LE(line.capacity(), 2 * max);
  }
  const std::vector<std::pair<LineStatus, std::size_t>> want = {
      {LineStatus::line, 5},     {LineStatus::line, max}, {LineStatus::too_long, 0}, {LineStatus::too_long, 0},
      {LineStatus::line, 5},     {LineStatus::line, 0},   {LineStatus::line, 4},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velkor::app
