#include "dev/obfuscation.h"

#include <cstdint>
#include <iterator>
#include <map>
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

struct HeaderRange {
  std::uint32_t low, high;
};

// "100" or "100-200" (blanks around the dash allowed), low not above high.
std::optional<HeaderRange> header_value(std::string_view s) {
  auto dash = s.find('-');
  if (dash == std::string_view::npos) {
    auto n = whole_number(s);
    if (!n) return std::nullopt;
    return HeaderRange{*n, *n};
  }
  auto low = whole_number(text::trim(s.substr(0, dash)));
  auto high = whole_number(text::trim(s.substr(dash + 1)));
  if (!low || !high || *low > *high) return std::nullopt;
  return HeaderRange{*low, *high};
}

}  // namespace

bool is_obfuscated(std::string_view conf) {
  for (const auto& s : interface_settings(conf))
    if (!s.value.empty()) return true;
  return false;
}

Result<void> check_obfuscation(std::string_view conf) {
  // The last line of a key is the one the engine keeps.
  std::map<std::string, std::uint32_t> count;
  std::map<std::string, HeaderRange> header;
  for (const auto& s : interface_settings(conf)) {
    const std::string name = s.key->name;
    if (s.key->kind == Kind::count) {
      auto n = whole_number(s.value);
      if (!n) return fail("مقدار " + name + " در کانفیگ عدد صحیح نیست");
      count[name] = *n;
    } else if (s.key->kind == Kind::header) {
      auto r = header_value(s.value);
      if (!r) return fail("مقدار " + name + " در کانفیگ نه عدد است نه بازه");
      header[name] = *r;
    }
  }
  auto value = [&](const char* name) -> std::optional<std::uint32_t> {
    auto it = count.find(name);
    return it == count.end() ? std::nullopt : std::optional(it->second);
  };
  // AmneziaWG's published limits: a handshake packet with its padding must fit 1280
  // bytes (148 + S1, 92 + S2), and the two sizes must differ, as the size tells them apart.
  for (const auto& [name, limit] : {std::pair{"Jc", kMaxJunkPackets}, std::pair{"Jmax", kMaxJunkSize},
                                    std::pair{"S1", kMaxInitPadding}, std::pair{"S2", kMaxResponsePadding}})
    if (auto v = value(name); v && *v > limit)
      return fail(std::string("مقدار ") + name + " در کانفیگ از " + std::to_string(limit) + " بیشتر است");
  auto jmin = value("Jmin"), jmax = value("Jmax");
  if (jmin && jmax && *jmin > *jmax) return fail("در کانفیگ Jmin از Jmax بزرگ‌تر است");
  auto s1 = value("S1"), s2 = value("S2");
  if (s1 && s2 && *s1 + 56 == *s2) return fail("در کانفیگ S2 برابر S1 به‌علاوهٔ 56 است");
  // Each header value names one kind of packet: no value may stand for two.
  for (auto a = header.begin(); a != header.end(); ++a)
    for (auto b = std::next(a); b != header.end(); ++b)
      if (a->second.low <= b->second.high && b->second.low <= a->second.high)
        return fail("مقدار " + b->first + " در کانفیگ با " + a->first + " یکی است یا با آن هم‌پوشانی دارد");
  return {};
}

}  // namespace velkor::dev
