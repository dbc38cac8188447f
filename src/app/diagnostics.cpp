#include "app/diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/text.h"
#include "wiresock/engine.h"

namespace velkor::app {

namespace {
constexpr std::string_view kRedacted = "[redacted]";

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return alnum(c) || c == '_' || c == '-'; }
bool blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Copies text, replacing the spans it is told of; spans come in order and never overlap.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) {}
  void replace(std::size_t begin, std::size_t end, std::string_view with = kRedacted) {
    out_.append(text_.substr(copied_, begin - copied_));
    out_.append(with);
    copied_ = end;
  }
  std::string finish() {
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t copied_ = 0;
};

enum class Name : std::uint8_t { none, value, header, equals_only };

// What a name says of the value after it. Letters and digits only, in lower case, so
// "X-Api-Key", "api_key" and "apiKey" read alike.
Name secret_name(std::string_view word) {
  std::string n;
  for (char c : word)
    if (alnum(c)) n += lower(c);
  auto ends = [&](std::string_view tail) {
    return n.size() >= tail.size() && std::string_view(n).substr(n.size() - tail.size()) == tail;
  };
  if (n == "authorization" || n == "proxyauthorization" || n == "cookie" || n == "setcookie") return Name::header;
  for (std::string_view tail : {"token", "password", "passwd", "pwd", "passphrase", "secret", "apikey", "privatekey",
                                "presharedkey", "phone", "phonenumber", "mobile", "email", "referral", "referralcode",
                                "verificationcode", "otp"})
    if (ends(tail)) return Name::value;
  // "exit code: 1" is what support reads; only "code=" and "code": hold a code.
  if (n == "code" || n == "ref") return Name::equals_only;
  return Name::none;
}

// The value after a secret name: quoted, to the end of a header, or one word.
std::size_t value_end(std::string_view s, std::size_t at, Name kind, char quote, bool escaped_quote) {
  if (escaped_quote) {
    auto end = s.find("\\\"", at);
    return end == std::string_view::npos ? s.size() : end;
  }
  if (quote) {
    std::size_t i = at;
    while (i < s.size() && s[i] != quote) i += s[i] == '\\' ? 2 : 1;
    return std::min(i, s.size());
  }
  if (at < s.size() && s[at] == '[') return at;  // "[redacted]" already
  std::size_t i = at;
  if (kind == Name::header) {
    while (i < s.size() && s[i] != '"' && s[i] != '\n') ++i;
    return i;
  }
  auto stop = [](char c) {
    return blank(c) || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '&' || c == '"' || c == '\'' ||
           c == '[' || c == '\\';
  };
  // "Bearer abc" and "Basic abc" are one value.
  for (std::string_view scheme : {"bearer", "basic"}) {
    if (s.size() - i > scheme.size() && text::iequals_ascii(s.substr(i, scheme.size()), scheme) &&
        blank(s[i + scheme.size()])) {
      i += scheme.size();
      while (i < s.size() && blank(s[i])) ++i;
      break;
    }
  }
  while (i < s.size() && !stop(s[i])) ++i;
  return i;
}

// name=value, name: value, "name":"value" and name="value", for secret names.
std::string redact_named(std::string_view s) {
  Rewriter out(s);
  for (std::size_t i = 0; i < s.size();) {
    if (!word_char(s[i]) || (i > 0 && word_char(s[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t w = i;
    while (w < s.size() && word_char(s[w])) ++w;
    const Name kind = secret_name(s.substr(i, w - i));
    std::size_t j = w;
    bool quoted_name = false;
    if (j + 1 < s.size() && s[j] == '\\' && s[j + 1] == '"') {
      j += 2;
      quoted_name = true;
    } else if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
      ++j;
      quoted_name = true;
    }
    while (j < s.size() && blank(s[j])) ++j;
    const bool sep = j < s.size() && (s[j] == '=' || (s[j] == ':' && (kind != Name::equals_only || quoted_name)));
    if (kind == Name::none || !sep) {
      i = w;
      continue;
    }
    ++j;
    while (j < s.size() && blank(s[j])) ++j;
    char quote = 0;
    bool escaped_quote = false;
    if (j + 1 < s.size() && s[j] == '\\' && s[j + 1] == '"') {
      escaped_quote = true;
      j += 2;
    } else if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
      quote = s[j++];
    }
    const std::size_t end = value_end(s, j, kind, quote, escaped_quote);
    if (end > j && s.substr(j, end - j) != kRedacted) out.replace(j, end);
    i = std::max(end, w);
  }
  return out.finish();
}

// "bearer abc" wherever it stands.
std::string redact_bearer(std::string_view s) {
  Rewriter out(s);
  for (std::size_t i = 0; i + 6 < s.size(); ++i) {
    if ((i > 0 && word_char(s[i - 1])) || !text::iequals_ascii(s.substr(i, 6), "bearer") || !blank(s[i + 6])) continue;
    std::size_t j = i + 6;
    while (j < s.size() && blank(s[j])) ++j;
    std::size_t end = j;
    while (end < s.size() && (alnum(s[end]) || std::string_view("._~+/=-").find(s[end]) != std::string_view::npos))
      ++end;
    if (end == j) continue;
    out.replace(j, end);
    i = end;
  }
  return out.finish();
}

// The user and password of an address: "https://user:pass@host/" keeps its host.
std::string redact_user_info(std::string_view s) {
  Rewriter out(s);
  for (auto at = s.find("://"); at != std::string_view::npos; at = s.find("://", at + 3)) {
    const std::size_t begin = at + 3;
    std::size_t end = begin;
    while (end < s.size() && std::string_view("/?#\"' \t\\").find(s[end]) == std::string_view::npos) ++end;
    auto auth = s.substr(begin, end - begin);
    auto last = auth.rfind('@');
    if (last == std::string_view::npos || last == 0 || auth.substr(0, last) == kRedacted) continue;
    out.replace(begin, begin + last);
    at = end > 3 ? end - 3 : end;
  }
  return out.finish();
}

bool url_digit(char c) { return alnum(c) || c == '_' || c == '-'; }

// A key in url-safe base64: 43 digits of that alphabet, one of them "-" or "_" (a key in
// the standard alphabet is redact_keys' to find), with its "=" padding.
std::string redact_url_safe_keys(std::string_view s) {
  Rewriter out(s);
  for (std::size_t i = 0; i < s.size();) {
    if (!url_digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && url_digit(s[j])) ++j;
    auto run = s.substr(i, j - i);
    std::size_t end = j;
    while (end < s.size() && s[end] == '=') ++end;
    if (run.size() == 43 && run.find_first_of("-_") != std::string_view::npos &&
        (j >= s.size() || !(s[j] == '+' || s[j] == '/')) && (i == 0 || !(s[i - 1] == '+' || s[i - 1] == '/')))
      out.replace(i, end);
    i = end;
  }
  return out.finish();
}

// A JWT on its own: three base64url parts, the first an encoded "{" ("eyJ").
std::string redact_jwts(std::string_view s) {
  Rewriter out(s);
  for (auto at = s.find("eyJ"); at != std::string_view::npos; at = s.find("eyJ", at + 1)) {
    if (at > 0 && url_digit(s[at - 1])) continue;
    std::size_t i = at;
    int parts = 0;
    for (;;) {
      std::size_t b = i;
      while (i < s.size() && url_digit(s[i])) ++i;
      if (i - b < 4 && parts < 2) break;
      ++parts;
      if (parts == 3 || i >= s.size() || s[i] != '.') break;
      ++i;
    }
    if (parts < 2) continue;
    out.replace(at, i);
    at = i;
  }
  return out.finish();
}

// local@domain.tld
std::string redact_emails(std::string_view s) {
  auto local_char = [](char c) { return alnum(c) || std::string_view("._%+-").find(c) != std::string_view::npos; };
  auto domain_char = [](char c) { return alnum(c) || c == '.' || c == '-'; };
  Rewriter out(s);
  std::size_t done = 0;
  for (auto at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
    std::size_t b = at;
    while (b > done && local_char(s[b - 1])) --b;
    std::size_t e = at + 1;
    while (e < s.size() && domain_char(s[e])) ++e;
    while (e > at + 1 && s[e - 1] == '.') --e;
    auto domain = s.substr(at + 1, e - at - 1);
    auto dot = domain.rfind('.');
    if (b == at || dot == std::string_view::npos || dot + 3 > domain.size() || dot == 0) continue;
    auto tld = domain.substr(dot + 1);
    if (!std::all_of(tld.begin(), tld.end(), [](char c) { return alnum(c) && !digit(c); })) continue;
    out.replace(b, e);
    done = e;
    at = e - 1;
  }
  return out.finish();
}

// Whether these digits are a phone number: an Iranian mobile in any of its forms, or any
// number written with an international "+".
bool phone_digits(std::string_view d, bool plus) {
  auto starts = [&](std::string_view p) { return d.substr(0, p.size()) == p; };
  if (plus) return d.size() >= 8 && d.size() <= 15;
  return (d.size() == 11 && starts("09")) || (d.size() == 12 && starts("989")) || (d.size() == 14 && starts("00989"));
}

// Phone numbers, their digits grouped by blanks or dashes or not: the longest reading
// that is one.
std::string redact_phones(std::string_view s) {
  Rewriter out(s);
  for (std::size_t i = 0; i < s.size();) {
    const bool plus = s[i] == '+';
    const bool starts = (plus && i + 1 < s.size() && digit(s[i + 1])) || digit(s[i]);
    if (!starts || (i > 0 && (alnum(s[i - 1]) || s[i - 1] == '.' || s[i - 1] == '_' || s[i - 1] == '+'))) {
      ++i;
      continue;
    }
    std::string digits;
    std::size_t j = plus ? i + 1 : i;
    std::optional<std::size_t> match;
    std::size_t first_group = 0;
    while (j < s.size() && digits.size() <= 15) {
      while (j < s.size() && digit(s[j])) digits += s[j++];
      if (first_group == 0) first_group = j;
      // A group ends here; a letter, a dot and a digit or "_" after it make it part of
      // something else (a version, an address, a name).
      const bool alone = j >= s.size() || !(alnum(s[j]) || s[j] == '_' || (s[j] == '.' && j + 1 < s.size() && digit(s[j + 1])));
      if (alone && phone_digits(digits, plus)) match = j;
      if (j + 1 < s.size() && (s[j] == ' ' || s[j] == '-') && digit(s[j + 1])) {
        ++j;
        continue;
      }
      break;
    }
    if (match) {
      out.replace(i, *match);
      i = *match;
    } else {
      i = std::max(first_group, i + 1);  // a number may start after the first group
    }
  }
  return out.finish();
}

bool separator(char c) { return c == '/' || c == '\\'; }

// The user's home folder as written in the text, with "/" and "\" (one or doubled, as
// JSON writes it) alike, and the case of letters too for a Windows path: where it ends.
std::optional<std::size_t> home_at(std::string_view s, std::size_t at, std::string_view home, bool any_case) {
  std::size_t i = at;
  for (std::size_t k = 0; k < home.size(); ++k) {
    if (i >= s.size()) return std::nullopt;
    if (separator(home[k])) {
      if (!separator(s[i])) return std::nullopt;
      while (k + 1 < home.size() && separator(home[k + 1])) ++k;
      while (i < s.size() && separator(s[i])) ++i;
      continue;
    }
    if (any_case ? lower(s[i]) != lower(home[k]) : s[i] != home[k]) return std::nullopt;
    ++i;
  }
  // The whole last name: "/home/al" is not in "/home/alice".
  if (i < s.size() && !separator(s[i]) && (word_char(s[i]) || s[i] == '.' || static_cast<unsigned char>(s[i]) >= 0x80))
    return std::nullopt;
  return i;
}

// A user's folder under the usual homes: "C:\Users\name" (Wine writes "users"),
// "/home/name" and "/Users/name". Where its name ends, or nothing.
std::optional<std::size_t> any_home_at(std::string_view s, std::size_t at, bool& windows) {
  auto name_end = [&](std::size_t i) -> std::optional<std::size_t> {
    std::size_t b = i;
    while (i < s.size() && !separator(s[i]) && std::string_view("\"' \t,;:*?<>|").find(s[i]) == std::string_view::npos)
      ++i;
    if (i == b) return std::nullopt;
    std::string name;
    for (char c : s.substr(b, i - b)) name += lower(c);
    if (name == "public" || name == "default" || name == "all" || name == "shared") return std::nullopt;
    return i;
  };
  if (at + 3 < s.size() && alnum(s[at]) && s[at + 1] == ':' && separator(s[at + 2]) &&
      (at == 0 || !word_char(s[at - 1]))) {
    std::size_t i = at + 2;
    while (i < s.size() && separator(s[i])) ++i;
    if (s.size() - i > 6 && text::iequals_ascii(s.substr(i, 5), "users") && separator(s[i + 5])) {
      i += 5;
      while (i < s.size() && separator(s[i])) ++i;
      windows = true;
      return name_end(i);
    }
    return std::nullopt;
  }
  if (s[at] == '/' && (at == 0 || !(word_char(s[at - 1]) || s[at - 1] == '.' || s[at - 1] == '/'))) {
    for (std::string_view top : {"home/", "Users/"}) {
      if (s.substr(at + 1, top.size()) == top) {
        windows = false;
        return name_end(at + 1 + top.size());
      }
    }
  }
  return std::nullopt;
}

std::string redact_homes(std::string_view s, std::string_view home, std::string_view home_mark) {
  while (!home.empty() && separator(home.back())) home.remove_suffix(1);
  const bool home_windows = home.size() > 1 && (home[1] == ':' || home.find('\\') != std::string_view::npos);
  // A home of one letter or the root names nothing worth hiding and everything else.
  const bool known = home.size() > 3;
  Rewriter out(s);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (known && (i == 0 || !(word_char(s[i - 1]) || s[i - 1] == '.'))) {
      if (auto end = home_at(s, i, home, home_windows)) {
        out.replace(i, *end, home_mark);
        i = *end - 1;
        continue;
      }
    }
    bool windows = false;
    if (auto end = any_home_at(s, i, windows)) {
      out.replace(i, *end, windows ? "%USERPROFILE%" : "~");
      i = *end - 1;
    }
  }
  return out.finish();
}

// The line cut to its longest, at a character's start and never inside "[redacted]".
std::string cut_line(std::string line) {
  if (line.size() <= kLongestReportedLine) return line;
  std::size_t cut = kLongestReportedLine;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  auto open = line.rfind('[', cut);
  if (open != std::string::npos && open + kRedacted.size() > cut && line.compare(open, kRedacted.size(), kRedacted) == 0)
    cut = open;
  line.resize(cut);
  return line + "…";
}
}  // namespace

std::string redact_secrets(std::string_view line) {
  std::string out = wiresock::redact_keys(line);
  out = redact_named(out);
  out = redact_bearer(out);
  out = redact_url_safe_keys(out);
  out = redact_user_info(out);
  out = redact_jwts(out);
  out = redact_emails(out);
  return redact_phones(out);
}

std::vector<std::string> report_lines(const std::vector<std::string>& lines, std::string_view home,
                                      std::string_view home_mark) {
  // Keys first over the whole text: one split over two lines is seen whole.
  std::string whole;
  for (const auto& l : lines) {
    whole += l;
    whole += '\n';
  }
  const std::string keyless = wiresock::redact_keys(whole);
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto l : text::lines(keyless)) {
    if (out.size() == lines.size()) break;
    out.push_back(cut_line(redact_homes(redact_secrets(l), home, home_mark)));
  }
  return out;
}

}  // namespace velkor::app
