#include "common/json.h"

#include <set>
#include <vector>

namespace velkor {
namespace {

// One scan before anything is built: syntax, UTF-8, depth and duplicate keys. It
// stops at the first level too deep, so hostile nesting costs neither stack nor memory.
class Checker {
 public:
  explicit Checker(int max_depth) : max_depth_(max_depth) {}
  std::string error;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    keys_.emplace_back();
    return open();
  }
  bool key(std::string& k) {
    if (keys_.back().insert(k).second) return true;
    error = "duplicate key";
    return false;
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return open(); }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  bool open() {
    if (++depth_ <= max_depth_) return true;
    error = kJsonTooDeep;
    return false;
  }
  int max_depth_;
  int depth_ = 0;
  std::vector<std::set<std::string>> keys_;  // one per open object
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// Just past the string token that opens at i.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// Just past the value that starts at i; containers by counting brackets, so depth costs nothing.
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t open = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        if (i == std::string_view::npos) break;
        continue;
      }
      if (c == '{' || c == '[') ++open;
      else if ((c == '}' || c == ']') && --open == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  }
  std::size_t j = i;
  while (j < t.size() && std::string_view(",:{}[]\" \t\r\n").find(t[j]) == std::string_view::npos) ++j;
  return j == i ? std::string_view::npos : j;
}

bool key_is(std::string_view token, std::string_view key) {
  if (token.find('\\') == std::string_view::npos) return token.substr(1, token.size() - 2) == key;
  json decoded = json::parse(token.begin(), token.end(), nullptr, /*allow_exceptions=*/false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

Result<json> parse_json_strict(std::string_view text, int max_depth) {
  Checker check(max_depth);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &check)) return fail(check.error);
    return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  constexpr auto npos = std::string_view::npos;
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skip_space(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    std::size_t end = skip_string(text, i);
    if (end == npos) break;
    std::string_view name = text.substr(i, end - i);
    i = skip_space(text, end);
    if (i >= text.size() || text[i] != ':') break;
    i = skip_space(text, i + 1);
    std::size_t value_end = skip_value(text, i);
    if (value_end == npos) break;
    if (key_is(name, key)) return text.substr(i, value_end - i);
    i = skip_space(text, value_end);
    if (i >= text.size() || text[i] != ',') break;
    i = skip_space(text, i + 1);
  }
  return std::nullopt;
}

std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::int64_t> as_int64(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace velkor
