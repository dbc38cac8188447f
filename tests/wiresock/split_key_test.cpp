// A key the engine printed across several lines: no piece of it survives the redaction,
// however many lines it takes.
#include <gtest/gtest.h>

#include "wiresock/engine.h"

namespace velkor::testing {
namespace {

const std::string kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk";  // 43 digits, "=" left off
const std::string kHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The key cut into pieces of the given lengths, in order.
std::vector<std::string> cut(const std::string& key, const std::vector<std::size_t>& lengths) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (auto n : lengths) {
    out.push_back(key.substr(at, n));
    at += n;
  }
  EXPECT_EQ(at, key.size());
  return out;
}

TEST(SplitKey, NoPieceSurvivesOnAnyNumberOfLines) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string first, join, last;  // before the first piece, between pieces, after the last
  } cases[] = {
      {"two lines", cut(kKey, {20, 23}), "bad peer key:\n", "\n", "=\n"},
      {"three lines", cut(kKey, {15, 15, 13}), "bad peer key:\n", "\n", "=\n"},
      {"four lines", cut(kKey, {11, 11, 11, 10}), "bad peer key:\n", "\n", "=\n"},
      {"five lines", cut(kKey, {9, 9, 9, 8, 8}), "bad peer key:\n", "\n", "= rejected\n"},
      {"three lines, CRLF and indented", cut(kKey, {15, 15, 13}), "bad peer key:\r\n  ", "\r\n  ", "=\r\n"},
      {"hex over three lines", cut(kHex, {22, 21, 21}), "peer\n", "\n", " rejected\n"},
      {"last lines of a longer text", cut(kKey, {14, 14, 15}), "connect failed.\nhandshake with\n", "\n", "="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.first;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) text += (i ? c.join : "") + c.pieces[i];
    text += c.last;
    const std::string redacted = wiresock::redact_keys(text);
    const std::string detail = wiresock::output_detail("", text);
    for (const auto& piece : c.pieces) {
      EXPECT_EQ(redacted.find(piece), std::string::npos) << piece << " in\n" << redacted;
      EXPECT_EQ(detail.find(piece), std::string::npos) << piece << " in " << detail;
    }
    EXPECT_EQ(wiresock::redact_keys(redacted), redacted);
  }
}

}  // namespace
}  // namespace velkor::testing
