#include "platform/autostart.h"

#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {
// A control character would end the entry's line and start another.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::optional<fs::path> entry_path(std::string_view name) {
  auto config = user_config_folder();
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(name) + ".desktop");
}

// One Exec argument: in double quotes when it holds a character the entry format
// reserves, with '"', '`', '$' and '\' escaped by a backslash inside them; then every
// '\' doubled, as each string value of the entry is unescaped once, and '%' doubled
// so no field code is read into it.
std::string exec_argument(std::string_view a) {
  std::string arg(a);
  if (a.empty() || a.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos) {
    arg = "\"";
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  std::string out;
  for (char c : arg) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// The Exec line's value, as the last Exec line of [Desktop Entry] holds it.
std::optional<std::string> exec_value(std::string_view entry) {
  std::optional<std::string> found;
  bool in_entry = false;
  std::size_t at = 0;
  while (at < entry.size()) {
    auto end = entry.find('\n', at);
    if (end == std::string_view::npos) end = entry.size();
    auto line = entry.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.front() == '[') in_entry = line == "[Desktop Entry]";
    else if (in_entry && line.rfind("Exec=", 0) == 0) found = std::string(line.substr(5));
  }
  return found;
}
}  // namespace

Result<std::string> autostart_command(const fs::path& program, const std::vector<std::string>& args) {
  const std::string path = path_utf8(program);
  std::string out = exec_argument(path);
  if (has_control(out)) return fail("control character in the program path");
  // GLib looks the program up before it turns "%%" back into "%", so a program whose
  // path holds one is never found; started through env, it is only an argument.
  if (path.find('%') != std::string::npos) out = "/usr/bin/env " + out;
  for (const auto& a : args) {
    if (has_control(a)) return fail("control character in an argument");
    out += ' ';
    out += exec_argument(a);
  }
  return out;
}

Result<void> set_autostart(std::string_view name, const fs::path& program, const std::vector<std::string>& args) {
  auto path = entry_path(name);
  if (!path) return fail("no configuration folder");
  auto command = autostart_command(program, args);
  if (!command) return fail(command.error());
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + *command +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(ec.message());
  return write_file_atomic(*path, entry);
}

std::optional<std::string> read_autostart(std::string_view name) {
  auto path = entry_path(name);
  if (!path) return std::nullopt;
  auto entry = read_file(*path, 1 << 16);
  if (!entry) return std::nullopt;
  return exec_value(*entry);
}

Result<void> remove_autostart(std::string_view name) {
  auto path = entry_path(name);
  if (!path) return {};
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace velkor::platform
