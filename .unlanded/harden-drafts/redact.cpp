namespace {
constexpr std::string_view kRedacted = "[redacted]";
// A WireGuard key is 43 base64 digits and "=", or 64 hex digits; any run this long of
// the digits they are written in is taken for one, whatever it is glued to.
constexpr std::size_t kKeyDigits = 43;

bool base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The line with its secret-key value cut; the engine may echo a profile line back,
// in the profile's form or the "private_key=" form of the kernel's interface.
std::string redact_key_line(std::string_view line) {
  const std::string lower = text::ascii_lower(line);
  std::size_t cut = std::string::npos;
  for (std::string_view name : {"privatekey", "presharedkey", "private_key", "preshared_key"}) {
    for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      auto sep = lower.find_first_of("=:", at + name.size());
      if (sep == std::string::npos) break;
      if (!text::trim(lower.substr(at + name.size(), sep - at - name.size())).empty()) continue;
      cut = std::min(cut, sep);
      break;
    }
  }
  if (cut == std::string::npos) return std::string(line);
  return std::string(line.substr(0, cut + 1)) + " " + std::string(kRedacted);
}

struct Run {
  std::size_t begin, end;  // base64 digits and the "=" after them
  std::size_t digits;
};

// Where the run that ends at i continues on the next line: past the line break and the
// blanks around it, when a run starts there.
std::optional<std::size_t> continues_at(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  if (i >= s.size() || s[i] != '\n') return std::nullopt;
  ++i;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && base64_digit(s[i])) return i;
  return std::nullopt;
}

// Every run of key digits as long as a key, also when a line break splits it.
std::string redact_bare_keys(std::string_view s) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < s.size();) {
    if (!base64_digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && base64_digit(s[j])) ++j;
    std::size_t end = j;
    while (end < s.size() && s[end] == '=') ++end;
    runs.push_back({i, end, j - i});
    i = end;
  }
  std::vector<bool> secret(runs.size(), false);
  for (std::size_t a = 0; a < runs.size();) {
    // The runs that follow each other across line breaks, taken together.
    std::size_t b = a, digits = runs[a].digits;
    while (b + 1 < runs.size() && continues_at(s, runs[b].end) == runs[b + 1].begin) digits += runs[++b].digits;
    if (digits >= kKeyDigits)
      for (std::size_t k = a; k <= b; ++k) secret[k] = true;
    a = b + 1;
  }
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (!secret[k]) continue;
    out.append(s.substr(at, runs[k].begin - at));
    out.append(kRedacted);
    at = runs[k].end;
  }
  out.append(s.substr(at));
  return out;
}

// Every place a known secret stands.
std::string redact_known(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.size() < kMinKnownSecret) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}
}  // namespace

std::string redact_keys(std::string_view text, const std::vector<std::string>& secrets) {
  std::string known = redact_known(std::string(text), secrets);
  std::string lines;
  lines.reserve(known.size());
  std::size_t start = 0;
  while (start < known.size()) {
    auto nl = known.find('\n', start);
    auto end = nl == std::string::npos ? known.size() : nl;
    lines += redact_key_line(std::string_view(known).substr(start, end - start));
    if (nl == std::string::npos) break;
    lines += '\n';
    start = nl + 1;
  }
  return redact_bare_keys(lines);
}
