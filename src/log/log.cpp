#include "log/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <mutex>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace velkor::logging {
namespace fs = std::filesystem;

namespace {
std::mutex g_log_mutex;
fs::path g_folder;  // under g_log_mutex

const char* level_text(Level l) {
  switch (l) {
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}
}  // namespace

std::string format_line(std::uint64_t timestamp_ms, Level level, std::string_view key,
                        std::string_view fields) {
  std::string line = std::to_string(timestamp_ms);
  line += " [";
  line += level_text(level);
  line += "] ";
  line += key;
  if (!fields.empty()) {
    line += ' ';
    for (char c : fields) {
      if (c == '\r') line += "\\r";
      else if (c == '\n') line += "\\n";
      else line += c;
    }
  }
  line += '\n';
  return line;
}

void set_log_folder(std::filesystem::path data_folder) {
  std::lock_guard g(g_log_mutex);
  g_folder = std::move(data_folder);
}

void write_log(Level level, std::string_view key, std::string_view fields) {
  try {
    std::string line = format_line(platform::now_unix_ms(), level, key, fields);
    std::string err_line = "[velkor] " + line;
    std::fwrite(err_line.data(), 1, err_line.size(), stderr);
    std::fflush(stderr);

    std::lock_guard g(g_log_mutex);
    if (g_folder.empty()) return;
    fs::path dir = g_folder / "logs";
    platform::create_private_folders(dir);
    fs::path file = dir / "velkor.log";
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (!ec && size > kRotateBytes) {
      fs::rename(file, dir / "velkor.log.1", ec);
    }
    platform::append_file(file, line);
  } catch (...) {
    // A log line that cannot be written is dropped; the caller goes on.
  }
}

std::optional<std::filesystem::path> log_folder() {
  std::lock_guard g(g_log_mutex);
  if (g_folder.empty()) return std::nullopt;
  return g_folder / "logs";
}

std::vector<std::string> last_lines(std::size_t n) {
  std::vector<std::string> out;
  try {
    std::lock_guard g(g_log_mutex);  // no rotation between the two reads
    if (g_folder.empty() || n == 0) return out;
    const fs::path dir = g_folder / "logs";
    // The newest file first; the older generation only when the newest holds too few.
    for (const char* name : {"velkor.log", "velkor.log.1"}) {
      auto bytes = platform::read_file(dir / name, kRotateBytes * 4);
      if (!bytes) continue;
      auto all = text::lines(*bytes);
      std::size_t take = std::min(all.size(), n - out.size());
      std::vector<std::string> part;
      for (std::size_t i = all.size() - take; i < all.size(); ++i) {
        std::string_view l = all[i];
        part.emplace_back(l.size() > kLongestReportedLine ? std::string(l.substr(0, kLongestReportedLine)) + "…" : std::string(l));
      }
      out.insert(out.begin(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
      if (out.size() == n) break;
    }
  } catch (...) {
    // A log that cannot be read gives what was read so far.
  }
  return out;
}

}  // namespace velkor::logging
