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
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto c = static_cast<unsigned char>(fields[i]);
      if (c == '\r') {
        line += "\\r";
      } else if (c == '\n') {
        line += "\\n";
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        line += "\\x";
        line += kHex[c >> 4];
        line += kHex[c & 15];
      } else if (c == 0xC2 && i + 1 < fields.size() && (static_cast<unsigned char>(fields[i + 1]) & 0xE0) == 0x80) {
        // U+0080 to U+009F, the C1 controls: a terminal acts on them as on ESC sequences.
        const auto d = static_cast<unsigned char>(fields[++i]);
        line += "\\u00";
        line += kHex[d >> 4];
        line += kHex[d & 15];
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  line += '\n';
  return line;
}

std::string field(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F || c == '=' || c == '"' || c == 0xC2;
  });
  if (plain) {
    out += value;
    return out;
  }
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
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
      std::vector<std::string> part(all.begin() + static_cast<std::ptrdiff_t>(all.size() - take), all.end());
      out.insert(out.begin(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
      if (out.size() == n) break;
    }
  } catch (...) {
    // A log that cannot be read gives what was read so far.
  }
  return out;
}

}  // namespace velkor::logging
