#include <gtest/gtest.h>

#include <thread>

#include "log/log.h"
#include "support/data_dir.h"

namespace velkor::logging {
namespace {
namespace fs = std::filesystem;
using testing::read_text;

TEST(LogLine, Format) {
  EXPECT_EQ(format_line(1700000000123, Level::info, "disconnect.start", ""),
            "1700000000123 [INFO] disconnect.start\n");
  EXPECT_EQ(format_line(0, Level::warn, "k", "a\r\nb"), "0 [WARN] k a\\r\\nb\n");
  EXPECT_EQ(format_line(5, Level::error, "k", "موتور\tx\\n"), "5 [ERROR] k موتور\tx\\n\n");
}

// What a value holds never reaches a terminal as a control character, and never reads as
// another field: a hostile endpoint or engine output stays inside its own value.
TEST(LogLine, ValuesStayValues) {
  struct Case {
    const char* name;
    std::string fields, written;
  };
  const Case escaped[] = {
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"ESC sequence", "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"DEL and backspace", "ab\x08\x7f", "ab\\x08\\x7F"},
      {"C1 control (CSI)", "x\xC2\x9B" "2J", "x\\u009B2J"},
      {"not C1: a letter", "caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},
  };
  for (const auto& c : escaped) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_line(1, Level::info, "k", c.fields), "1 [INFO] k " + c.written + "\n");
  }
  const Case quoted[] = {
      {"plain", "127.0.0.1", "endpoint=127.0.0.1"},
      {"fake fields", "127.0.0.1 server_id=999 state=Connected", R"(endpoint="127.0.0.1 server_id=999 state=Connected")"},
      {"an equals sign alone", "a=b", R"(endpoint="a=b")"},
      {"quotes and backslashes", R"(C:\x" y=\)", R"(endpoint="C:\\x\" y=\\")"},
      {"a path with no blank keeps its backslashes", R"(C:\x\y)", R"(endpoint=C:\x\y)"},
      {"control characters", "h\x1b[0m\tx", "endpoint=\"h\x1b[0m\tx\""},
      {"empty", "", R"(endpoint="")"},
  };
  for (const auto& c : quoted) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field("endpoint", c.fields), c.written);
  }
  // Written in a line, the quoted value still holds only itself.
  EXPECT_EQ(format_line(1, Level::info, "connect.config_ready",
                        field("server_id", "3") + " " + field("endpoint", "h\x1b x=1\r\nstate=Connected")),
            "1 [INFO] connect.config_ready server_id=3 endpoint=\"h\\x1B x=1\\r\\nstate=Connected\"\n");
}

class LogFile : public ::testing::Test {
 protected:
  testing::ScopedDataDir dir;
  fs::path log() { return dir.data() / "logs" / "velkor.log"; }
  fs::path old() { return dir.data() / "logs" / "velkor.log.1"; }
  size_t lines(const fs::path& p) {
    std::string t = read_text(p);
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  }
};

TEST_F(LogFile, RotatesOnlyAboveTwoMebibytes) {
  info("first");
  fs::resize_file(log(), kRotateBytes);
  info("appended");
  EXPECT_FALSE(fs::exists(old()));
  // Present-day timestamps have 13 digits.
  EXPECT_EQ(fs::file_size(log()), kRotateBytes + format_line(1000000000000, Level::info, "appended", "").size());
  testing::write_text(old(), "older generation");
  info("rotated");
  EXPECT_TRUE(fs::exists(old()));
  EXPECT_GT(fs::file_size(old()), kRotateBytes);
  EXPECT_EQ(lines(log()), 1u);
  EXPECT_NE(read_text(log()).find("[INFO] rotated"), std::string::npos);
}

TEST_F(LogFile, RecreatesDeletedFolderAndSurvivesUnwritableOne) {
  info("a");
  fs::remove_all(dir.data() / "logs");
  info("b", "x=1");
  EXPECT_NE(read_text(log()).find("[INFO] b x=1\n"), std::string::npos);

  // A plain file where the folder should be: every call still returns.
  fs::remove_all(dir.data() / "logs");
  testing::write_text(dir.data() / "logs", "");
  for (int i = 0; i < 3; ++i) error("c", "still fine");
  SUCCEED();
}

TEST_F(LogFile, ConcurrentWritersProduceWholeLines) {
  const std::string big(1000, 'x');  // 800 lines stay under the rotation size
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) info("t" + std::to_string(t), big);
    });
  for (auto& th : threads) th.join();
  std::string text = read_text(log());
  size_t count = 0, start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(start, nl - start);
    EXPECT_EQ(line.size() - line.find(" x"), big.size() + 1) << "torn line";
    start = nl + 1;
    ++count;
  }
  EXPECT_EQ(count, 800u);
}

// The end of the log for a support report: the newest file first, the older generation for
// what it lacks, long lines cut.
TEST_F(LogFile, LastLinesReachIntoTheOlderGenerationOnlyForWhatIsMissing) {
  auto numbered = [](const char* prefix, int count) {
    std::string t;
    for (int i = 1; i <= count; ++i) t += prefix + std::to_string(i) + "\n";
    return t;
  };
  EXPECT_EQ(log_folder(), dir.data() / "logs");
  EXPECT_TRUE(last_lines(200).empty());  // no log yet
  fs::create_directories(log().parent_path());
  testing::write_text(old(), numbered("old ", 150));
  EXPECT_EQ(last_lines(2), (std::vector<std::string>{"old 149", "old 150"}));  // only the older file
  testing::write_text(log(), numbered("new ", 99) + std::string(5000, 'y') + "\r\n");
  struct Case {
    std::size_t n;
    std::string first, last;
    std::size_t size;
  };
  const std::string cut(5000, 'y');  // whole: a report cuts after redacting
  for (const Case& c : {Case{1, cut, cut, 1}, Case{100, "new 1", cut, 100}, Case{200, "old 51", cut, 200},
                        Case{1000, "old 1", cut, 250}}) {
    SCOPED_TRACE(c.n);
    auto got = last_lines(c.n);
    ASSERT_EQ(got.size(), c.size);
    EXPECT_EQ(got.front(), c.first);
    EXPECT_EQ(got.back(), c.last);
  }
  EXPECT_EQ(last_lines(200)[99], "old 150");
  EXPECT_EQ(last_lines(200)[100], "new 1");
}

}  // namespace
}  // namespace velkor::logging
