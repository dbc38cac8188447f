#pragma once
// JSON helpers: strict parsing (duplicate keys, bad UTF-8, depth) and the two output forms.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velkor {

using json = nlohmann::ordered_json;

// Copying, comparing and printing a value recurse once per level: anything we accept
// stays far from the stack's end.
constexpr int kMaxJsonDepth = 64;
// The failure text of parse_json_strict for input nested deeper than allowed.
inline constexpr const char* kJsonTooDeep = "nested too deep";

// One JSON value and nothing but white space after it; a key given twice in
// one object, invalid UTF-8, any syntax error or nesting deeper than max_depth
// fails. Depth is checked while scanning, before a deeper value is built; the
// cost is linear in the text, however many keys an object has.
Result<json> parse_json_strict(std::string_view text, int max_depth = kMaxJsonDepth);

// The text of a top-level member of a JSON object exactly as written (numbers keep
// their digits), found without building anything; nothing when text is not an
// object or has no such member. Tolerates broken text (it never reads past it), so
// it may name a member of a document that does not parse.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

// Compact form for results sent to the page; invalid UTF-8 is replaced, never thrown.
std::string dump_compact(const json& value);
// Two-space indented form of the data files; no trailing newline.
std::string dump_pretty(const json& value);

// A whole number that fits a signed 64-bit integer, or nothing.
std::optional<std::int64_t> as_int64(const json& value);

}  // namespace velkor
