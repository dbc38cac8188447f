#pragma once
// JSON helpers: strict parsing (duplicate keys, bad UTF-8) and the two output forms.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velkor {

using json = nlohmann::ordered_json;

// One JSON value and nothing but white space after it; a key given twice in
// one object, invalid UTF-8 or any syntax error fails.
Result<json> parse_json_strict(std::string_view text);

// Compact form for results sent to the page; invalid UTF-8 is replaced, never thrown.
std::string dump_compact(const json& value);
// Two-space indented form of the data files; no trailing newline.
std::string dump_pretty(const json& value);

// A whole number that fits a signed 64-bit integer, or nothing.
std::optional<std::int64_t> as_int64(const json& value);

}  // namespace velkor
