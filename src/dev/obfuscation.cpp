#include "dev/obfuscation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace velkor::dev {

namespace {

enum class Kind { count, header, signature };

struct Key {
  const char* name;
  Kind kind;
};

constexpr Key kKeys[] = {{"Jc", Kind::count},     {"Jmin", Kind::count},    {"Jmax", Kind::count},
                         {"S1", Kind::count},     {"S2", Kind::count},      {"S3", Kind::count},
                         {"S4", Kind::count},     {"H1", Kind::header},     {"H2", Kind::header},
                         {"H3", Kind::header},    {"H4", Kind::header},     {"I1", Kind::signature},
                         {"I2", Kind::signature}, {"I3", Kind::signature},  {"I4", Kind::signature},
                         {"I5", Kind::signature}};

struct Setting {
  const Key* key;
  std::string_view value;
};

// The obfuscation lines of [Interface], in the order written.
std::vector<Setting> interface_settings(std::string_view conf) {
  std::vector<Setting> out;
  bool in_interface = false;
  for (auto line : text::lines(conf)) {
    auto t = text::trim(line);
    if (!t.empty() && t.front() == '[') {
      in_interface = text::iequals_ascii(t, "[interface]");
      continue;
    }
    auto eq = t.find('=');
    if (!in_interface || eq == std::string_view::npos) continue;
    auto name = text::trim(t.substr(0, eq));
    for (const auto& k : kKeys)
      if (text::iequals_ascii(name, k.name)) out.push_back({&k, text::trim(t.substr(eq + 1))});
  }
  return out;
}

// Decimal digits only, within 32 bits: the engine's fields are 32-bit.
std::optional<std::uint32_t> whole_number(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// "100" or "100-200" (blanks around the dash allowed), low not above high.
bool header_value(std::string_view s) {
  auto dash = s.find('-');
  if (dash == std::string_view::npos) return whole_number(s).has_value();
  auto low = whole_number(text::trim(s.substr(0, dash)));
  auto high = whole_number(text::trim(s.substr(dash + 1)));
  return low && high && *low <= *high;
}

}  // namespace

bool is_obfuscated(std::string_view conf) {
  for (const auto& s : interface_settings(conf))
    if (!s.value.empty()) return true;
  return false;
}

Result<void> check_obfuscation(std::string_view conf) {
  std::optional<std::uint32_t> jmin, jmax;
  for (const auto& s : interface_settings(conf)) {
    const std::string name = s.key->name;
    if (s.key->kind == Kind::count) {
      auto n = whole_number(s.value);
      if (!n) return fail("مقدار " + name + " در کانفیگ عدد صحیح نیست");
      if (name == "Jmin") jmin = n;
      if (name == "Jmax") jmax = n;
    } else if (s.key->kind == Kind::header && !header_value(s.value)) {
      return fail("مقدار " + name + " در کانفیگ نه عدد است نه بازه");
    }
  }
  if (jmax && *jmax > kMaxJunkSize) return fail("مقدار Jmax در کانفیگ از 1280 بیشتر است");
  if (jmin && jmax && *jmin > *jmax) return fail("در کانفیگ Jmin از Jmax بزرگ‌تر است");
  return {};
}

}  // namespace velkor::dev
