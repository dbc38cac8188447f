#include "common/json.h"

#include <unordered_set>
#include <vector>

namespace velkor {
namespace {

// No object we read has anywhere near this many members; refusing more at once keeps a
// hostile one from costing more than a small one.
constexpr std::size_t kMaxObjectKeys = 10'000;

// Builds the value in one pass, checking syntax, UTF-8, depth and duplicate keys as it
// goes. It stops at the first level too deep, so hostile nesting costs neither stack nor
// memory. Members are appended to the ordered object directly: the library's own
// insert looks each key up in a list, which makes an object of n keys cost n squared.
class Builder {
 public:
  explicit Builder(int max_depth) : max_depth_(max_depth) {}
  json root;
  std::string error;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return put(json(v)); }
  bool string(std::string& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(std::string& k) {
    auto& top = open_.back();
    if (top.keys.size() >= kMaxObjectKeys) {
      error = "too many keys";
      return false;
    }
    if (!top.keys.insert(k).second) {
      error = "duplicate key";
      return false;
    }
    top.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  struct Open {
    json* value;
    std::unordered_set<std::string> keys;  // objects only
    std::string key;                       // the member whose value comes next
  };

  // Where a finished value goes: the root, the open array, or the open object's member.
  json* place(json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    auto& top = open_.back();
    if (top.value->is_array()) {
      auto& arr = top.value->get_ref<json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    auto& members = static_cast<json::object_t::Container&>(top.value->get_ref<json::object_t&>());
    members.emplace_back(std::move(top.key), std::move(v));
    return &members.back().second;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json empty) {
    if (static_cast<int>(open_.size()) >= max_depth_) {
      error = kJsonTooDeep;
      return false;
    }
    // The pointer stays valid: a container grows only while it is the innermost open one.
    open_.push_back({place(std::move(empty)), {}, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  int max_depth_;
  std::vector<Open> open_;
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
  Builder build(max_depth);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &build)) return fail(build.error);
    return std::move(build.root);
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
