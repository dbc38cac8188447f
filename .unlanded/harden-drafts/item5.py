root='/work/wt/harden/'
def edit(p, old, new):
    s=open(root+p).read(); assert old in s, (p, old[:70]); s=s.replace(old,new,1); open(root+p,'w').write(s)
red=open('/tmp/harden/redact.cpp').read()
p='src/wiresock/engine.cpp'; s=open(root+p).read()
a=s.index('namespace {\nconstexpr std::string_view kRedacted'); b=s.index('std::string exit_status_text(int code)')
s=s[:a]+red+'\n'+s[b:]
s=s.replace('''std::string output_detail(std::string_view out, std::string_view err) {
  std::string text = text::utf8_lossy(out);
  if (text::trim(text).empty()) text = text::utf8_lossy(err);
  auto ls = text::lines(text);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    auto t = text::trim(*it);
    if (!t.empty()) return redact_keys(t);
  }
  return {};
}''','''std::string output_detail(std::string_view out, std::string_view err, const std::vector<std::string>& secrets) {
  std::string text = text::utf8_lossy(out);
  if (text::trim(text).empty()) text = text::utf8_lossy(err);
  // The whole text first: a key split over the last two lines is seen whole.
  const std::string redacted = redact_keys(text, secrets);
  auto ls = text::lines(redacted);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    auto t = text::trim(*it);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::vector<std::string> profile_secrets(std::string_view conf) {
  std::vector<std::string> out;
  for (auto line : text::lines(conf)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = text::ascii_lower(text::trim(line.substr(0, eq)));
    if (name != "privatekey" && name != "presharedkey") continue;
    auto value = text::trim(line.substr(eq + 1));
    if (value.size() >= kMinKnownSecret) out.emplace_back(value);
  }
  return out;
}''')
open(root+p,'w').write(s)
p='src/wiresock/engine.h'
edit(p,'''// The last non-blank line of stdout, or of stderr when stdout is blank; trimmed and
// with key values redacted (it goes into the log and into error texts).
std::string output_detail(std::string_view out, std::string_view err);
// WireGuard key values replaced by "[redacted]": the value of a PrivateKey or
// PresharedKey line, and every 44-character base64 key (43 digits and "=").
std::string redact_keys(std::string_view text);''','''// The last non-blank line of stdout, or of stderr when stdout is blank; trimmed and
// with key values redacted (it goes into the log and into error texts).
std::string output_detail(std::string_view out, std::string_view err, const std::vector<std::string>& secrets = {});
// Known secrets shorter than this are not looked for (they would hit ordinary words).
inline constexpr std::size_t kMinKnownSecret = 8;
// Key values replaced by "[redacted]": every place one of the known secrets stands; the
// value of a PrivateKey, PresharedKey, private_key or preshared_key line; and every run
// of base64 digits as long as a key (43) or longer, with its "=" padding: a key with or
// without padding, in hex, glued to a word, or split over a line break. Applied twice
// it gives the same text.
std::string redact_keys(std::string_view text, const std::vector<std::string>& secrets = {});
// The PrivateKey and PresharedKey values of a configuration text.
std::vector<std::string> profile_secrets(std::string_view conf);''')
