#pragma once
// The diagnostics log: "logs/velkor.log" in the data folder, one line per event,
// copied to stderr with a "[velkor] " prefix. Never fails.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::logging {

enum class Level { info, warn, error };

// The data folder whose "logs" folder receives the file; until it is set, lines
// go to stderr only.
void set_log_folder(std::filesystem::path data_folder);
// The "logs" folder, once the data folder is set.
std::optional<std::filesystem::path> log_folder();

// The last n lines of velkor.log, reaching into velkor.log.1 when the newest file holds
// fewer; oldest first, whole, as written (a caller that cuts them does so after taking
// out what must not leave the machine). Nothing when there is no log.
std::vector<std::string> last_lines(std::size_t n);

// Control characters in fields are escaped: CR and LF as "\r" and "\n", the others but
// tab as "\xHH" (C1 characters as "\u00HH"), so that a line stays one line and no
// terminal acts on what a value holds.
void write_log(Level level, std::string_view key, std::string_view fields = {});

// "name=value", the value in double quotes (a quote and a backslash in it escaped with a
// backslash) when it is empty or holds a blank, "=", a quote or a control character:
// whatever it holds, one value never reads as another field.
std::string field(std::string_view name, std::string_view value);

inline void info(std::string_view key, std::string_view fields = {}) { write_log(Level::info, key, fields); }
inline void warn(std::string_view key, std::string_view fields = {}) { write_log(Level::warn, key, fields); }
inline void error(std::string_view key, std::string_view fields = {}) { write_log(Level::error, key, fields); }

// The line as written (without the stderr prefix), for a given timestamp.
std::string format_line(std::uint64_t timestamp_ms, Level level, std::string_view key,
                        std::string_view fields);

// Size above which velkor.log becomes velkor.log.1 before the next line.
inline constexpr std::uintmax_t kRotateBytes = 2'097'152;

}  // namespace velkor::logging
