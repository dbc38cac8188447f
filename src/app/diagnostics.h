#pragma once
// What a user copies for support from the settings dialog: the program, the system and
// the end of the diagnostics log.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::app {

// Log lines a report carries, the newest last.
inline constexpr std::size_t kDiagnosticsLines = 200;
// A report line longer than this is cut there (after redacting, at a character's
// start) and ends in "…".
inline constexpr std::size_t kLongestReportedLine = 4096;

// The line with everything private replaced by "[redacted]": WireGuard keys; values of
// secret names (tokens, passwords and pass phrases, secrets, API keys, authorization and
// cookie headers, codes, phone numbers, e-mail and referral fields); bearer values; bare
// JWTs, e-mail addresses and phone numbers; the user and password of an address. The
// log never receives them; a report leaves the machine, so it is checked once more.
// What support needs stays: versions, platform, log keys and times, server endpoints.
// Applied twice it gives the same text.
std::string redact_secrets(std::string_view line);

// The report's lines: redacted over the whole text first (a key split over two lines
// goes whole), the user's home folder written as home_mark ("~" or "%USERPROFILE%")
// wherever a path names it or any user's home folder, then each line cut.
std::vector<std::string> report_lines(const std::vector<std::string>& lines, std::string_view home,
                                      std::string_view home_mark);

}  // namespace velkor::app
