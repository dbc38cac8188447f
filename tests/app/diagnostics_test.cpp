// The support report leaves the machine: nothing private goes with it, and what support
// needs stays readable.
#include <gtest/gtest.h>

#include "app/diagnostics.h"

namespace velkor::testing {
namespace {

const std::string kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

// Every shape of secret a log line may carry, as a line and as the report writes it.
TEST(ReportRedaction, SecretShapes) {
  const std::string hex = "c8099ce5314fe95dc95ded7b6e1eb7ce530dabe85dab61a8b2102781d8077e69";
  const std::string url_key = "yAnz5TF-lXXJte14tji3zlMNq-hd2rYUIgJBgB3fBmk=";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIwOTEyIn0.c2lnbmF0dXJlX2hlcmU";
  struct Case {
    const char* shape;
    std::string line, reported;
  };
  const Case cases[] = {
      {"token=", "x token=abc.def next=1", "x token=[redacted] next=1"},
      {"name ending in Token:", "x verificationToken: 0912-secret", "x verificationToken: [redacted]"},
      {"JSON token", R"(body {"access_token":"eyJ.x.y","name":"n"})", R"(body {"access_token":"[redacted]","name":"n"})"},
      {"JSON inside a quoted log value", R"(body="{\"password\":\"hunter2\",\"n\":1}")",
       R"(body="{\"password\":\"[redacted]\",\"n\":1}")"},
      {"Password =", "x Password = hunter2, user=u", "x Password = [redacted], user=u"},
      {"passwd=", "x passwd=hunter2", "x passwd=[redacted]"},
      {"pwd=", "login?user=u&pwd=hunter2&next=1", "login?user=u&pwd=[redacted]&next=1"},
      {"passphrase=", "x passphrase='correct horse'", "x passphrase='[redacted]'"},
      {"client_secret=", "x client_secret=s3cr3t", "x client_secret=[redacted]"},
      {"api_key=", "x api_key=AKIA1234", "x api_key=[redacted]"},
      {"X-Api-Key:", "x X-Api-Key: AKIA1234", "x X-Api-Key: [redacted]"},
      {"Authorization: Bearer", "x Authorization: Bearer abc.def", "x Authorization: [redacted]"},
      {"bearer alone", "x sent bearer abc-123", "x sent bearer [redacted]"},
      {"Cookie:", "x Cookie: session=abc; theme=dark", "x Cookie: [redacted]"},
      {"user:pass@ in an address", "x uri=https://ali:hunter2@api.example.com/v1", "x uri=https://[redacted]@api.example.com/v1"},
      {"bare JWT", "x got " + jwt + " back", "x got [redacted] back"},
      {"e-mail address", "x user ali.rezaei+vpn@mail.example.co is in", "x user [redacted] is in"},
      {"mobile number", "x phone 09121234567 sent", "x phone [redacted] sent"},
      {"mobile number, grouped", "x sms to 0912 123 4567.", "x sms to [redacted]."},
      {"international number", "x sms to +98 912-123-4567, ok", "x sms to [redacted], ok"},
      {"referral code", R"(x {"referralCode":"REZA-2024"})", R"(x {"referralCode":"[redacted]"})"},
      {"code=", "x verify?phone_id=7&code=482913", "x verify?phone_id=7&code=[redacted]"},
      {"PrivateKey =", "x PrivateKey = " + kKey, "x PrivateKey = [redacted]"},
      {"bare key, standard base64", "x peer " + kKey + " up", "x peer [redacted] up"},
      {"bare key, url-safe base64", "x peer " + url_key + " up", "x peer [redacted] up"},
      {"hex key", "x set private_key=" + hex, "x set private_key= [redacted]"},
      {"key split by an escaped line break", "x detail=bad " + kKey.substr(0, 20) + "\\n" + kKey.substr(20),
       "x detail=bad [redacted]\\n[redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string once = app::redact_secrets(c.line);
    EXPECT_EQ(once, c.reported);
    EXPECT_EQ(app::redact_secrets(once), once);
  }
}

// What support reads stays as it is: versions, platform, engine state, endpoints, keys,
// times, exit codes, sizes.
TEST(ReportRedaction, KeepsWhatSupportNeeds) {
  const std::string lines[] = {
      "1766039148123 [INFO] app.start version=1.2.1 backend=https://api.example.com",
      R"(1766039148124 [INFO] engine.present path=C:\Program Files\WireSock Secure Connect\command-line\wiresock-connect-cli.exe version=3.4.8.1 service_running=true)",
      "1766039148125 [INFO] connect.config_ready server_id=3 endpoint=203.0.113.7 config_bytes=270",
      "1766039148126 [INFO] connect.start server_id=12 endpoint=vpn-de.example.com:51820 apps=a.exe, b.exe",
      "1766039148127 [INFO] tunnel.connect.start endpoint=2001:db8::1 port=443",
      R"(1766039148128 [INFO] tunnel.engine.disconnect status="exit code: 0" detail=Disconnected)",
      "1766039148129 [ERROR] tunnel.engine.timeout timeout_ms=25000",
      "1766039148130 [INFO] engine.download.started status=200 bytes=12345678",
      R"(1766039148131 [WARN] tunnel.route_domain_resolution_failure domain=cdn.example error="no usable address")",
      "1766039148132 [ERROR] connect.engine_failure موتور اتصال پاسخ نداد.",
      "1766039148133 [INFO] tunnel.profile.write path=~/.local/share/velkor/velkor.conf config_bytes=312",
      "1766039148134 [INFO] update.check platform=windows-x86_64 version=1.2.2 at=2026-12-18 06:25:48",
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l);
    EXPECT_EQ(app::redact_secrets(l), l);
  }
}

// The report redacts over its whole text before it cuts: a key at the cut or split over
// two lines goes whole, and the cut never leaves part of a secret or of a character.
TEST(ReportRedaction, WholeTextFirstThenTheCut) {
  constexpr std::size_t cut = app::kLongestReportedLine;
  // Dots for filler: a long run of letters would read as a key.
  auto line_with_key_at = [](std::size_t at) { return std::string(at, '.') + kKey + " " + std::string(200, '.'); };
  const std::string persian_at_cut = std::string(cut - 1, '.') + "ب";
  auto out = app::report_lines({line_with_key_at(cut - 20), line_with_key_at(cut - 6), "2 [WARN] k bad " + kKey.substr(0, 20),
                                kKey.substr(20) + " rest", "3 [INFO] k short", persian_at_cut},
                               "", "~");
  ASSERT_EQ(out.size(), 6u);
  for (std::size_t at = 0; at + 6 <= 43; at += 3)
    for (const auto& l : out) EXPECT_EQ(l.find(kKey.substr(at, 6)), std::string::npos) << l;
  // The key straddled the cut: redacted first, the line is cut after it.
  EXPECT_EQ(out[0], std::string(cut - 20, '.') + "[redacted] " + std::string(9, '.') + "…");
  // The marker itself would straddle it: the cut comes before the marker.
  EXPECT_EQ(out[1], std::string(cut - 6, '.') + "…");
  EXPECT_EQ(out[2], "2 [WARN] k bad [redacted]");
  EXPECT_EQ(out[3], "[redacted] rest");
  EXPECT_EQ(out[4], "3 [INFO] k short");
  EXPECT_EQ(out[5], std::string(cut - 1, '.') + "…");  // never half a character
}

// The user's name goes out of every path: the home folder as the system gives it, and
// any user's folder under the usual homes.
TEST(ReportRedaction, HomeFoldersBecomeTheMark) {
  struct Case {
    const char* name;
    std::string home, mark, line, reported;
  };
  const Case cases[] = {
      {"Linux home", "/home/ali", "~", "path=/home/ali/.local/share/velkor/logs", "path=~/.local/share/velkor/logs"},
      {"a longer name is another user", "/home/ali", "~", "path=/home/alice/x", "path=~/x"},
      {"Windows home, any case and separator", R"(C:\Users\Ali)", "%USERPROFILE%",
       R"(path=c:/users/ALI\AppData\Roaming\velkor)", R"(path=%USERPROFILE%\AppData\Roaming\velkor)"},
      {"JSON-escaped Windows path", R"(C:\Users\Ali)", "%USERPROFILE%", R"({"p":"C:\\Users\\Ali\\AppData"})",
       R"({"p":"%USERPROFILE%\\AppData"})"},
      {"a home outside the usual places", "/srv/people/zahra", "~", "from /srv/people/zahra/Downloads/x.exe",
       "from ~/Downloads/x.exe"},
      {"another user's Windows folder", R"(C:\Users\Ali)", "%USERPROFILE%", R"(at D:\Users\Reza\game.exe)",
       R"(at %USERPROFILE%\game.exe)"},
      {"Public stays", "/home/ali", "~", R"(at C:\Users\Public\Desktop)", R"(at C:\Users\Public\Desktop)"},
      {"not a home", "/home/ali", "~", "a/home/ali and /usr/home", "a/home/ali and /usr/home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = app::report_lines({c.line}, c.home, c.mark);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.reported);
  }
}

}  // namespace
}  // namespace velkor::testing
