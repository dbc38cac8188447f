#pragma once
// Text rules shared by the areas: Unicode white space, case, UTF-8 repair.
#include <string>
#include <string_view>
#include <vector>

namespace velkor::text {

// Removes Unicode white space (White_Space property) at both ends.
std::string_view trim(std::string_view s);
// ASCII-only case folding for comparisons.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Full upper-case mapping of UTF-8 text (invalid bytes are kept as they are).
std::string to_upper(std::string_view s);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
bool valid_utf8(std::string_view s);
// Appends one code point in UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Lines split at LF with a CR before the LF dropped; a final line without LF counts.
std::vector<std::string_view> lines(std::string_view s);
// Pieces between separators, each trimmed, empty pieces dropped.
std::vector<std::string> split_list(std::string_view s, char sep = ',');
// True when the text holds a control character (C0, DEL, C1) or a Unicode line or
// paragraph separator: anything that could start a new line where one text is meant.
bool has_control_chars(std::string_view s);
// The number written with Persian digits ("۴۰۴"), for numbers inside Persian sentences.
std::string persian_digits(long long n);

}  // namespace velkor::text
